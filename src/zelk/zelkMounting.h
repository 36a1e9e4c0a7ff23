// The built-in library: the routine behind every operator of the language and
// the four built-in functions, and their registration at start-up.
#pragma once

#include <cmath>
#include <cstdint>

#include "zelkConsts.h"

namespace zelk {

// Registers the 23 operator rows, in their order, and then the functions
// "unset", "isarray", "null" and "array". Called once, when the built-in
// tables are created.
void RegisterBuiltinLibrary(TOperators& operators, TFunctions& functions);

// The operators of the language and the built-in functions: built together on
// first use (thread-safe), after the joining pass's symbol registry, and only
// read afterwards, so that engines on every thread share them.
const TOperators& GlobalOperators();
const TFunctions& BuiltinFunctions();

// Operator routines.
void OpDivide(const TVar& left, const TVar& right, TVar& result);
void OpMultiply(const TVar& left, const TVar& right, TVar& result);
void OpAdd(const TVar& left, const TVar& right, TVar& result);
void OpSubtract(const TVar& left, const TVar& right, TVar& result);
void OpConcat(const TVar& left, const TVar& right, TVar& result);
void OpIntDivide(const TVar& left, const TVar& right, TVar& result);
void OpIncrement(const TVar& left, const TVar& right, TVar& result);
void OpDecrement(const TVar& left, const TVar& right, TVar& result);
void OpAssign(const TVar& left, const TVar& right, TVar& result);
void OpAddAssign(const TVar& left, const TVar& right, TVar& result);
void OpSubtractAssign(const TVar& left, const TVar& right, TVar& result);
void OpConcatAssign(const TVar& left, const TVar& right, TVar& result);
void OpLess(const TVar& left, const TVar& right, TVar& result);
void OpGreater(const TVar& left, const TVar& right, TVar& result);
void OpLessEqual(const TVar& left, const TVar& right, TVar& result);
void OpGreaterEqual(const TVar& left, const TVar& right, TVar& result);
void OpEqual(const TVar& left, const TVar& right, TVar& result);
void OpNotEqual(const TVar& left, const TVar& right, TVar& result);
void OpNot(const TVar& left, const TVar& right, TVar& result);
void OpOr(const TVar& left, const TVar& right, TVar& result);
void OpAnd(const TVar& left, const TVar& right, TVar& result);
void OpXor(const TVar& left, const TVar& right, TVar& result);
void OpSizeof(const TVar& left, const TVar& right, TVar& result);

// Built-in functions.
void FnUnset(const TFunctionArgument& args, TVar& result);
void FnIsArray(const TFunctionArgument& args, TVar& result);
void FnNull(const TFunctionArgument& args, TVar& result);
void FnArray(const TFunctionArgument& args, TVar& result);

// --- Number pairs ------------------------------------------------------------
// The direct paths of the arithmetic and comparison operators, shared by
// their routines and by the quick forms of the expression plans, which
// compute on numbers without calling a routine. They take the pairs of
// scalars that counters, sums and loop bounds are made of and compute what
// the class of the pair computes, reading the numbers in place (no operand is
// read through its default into a TVariant of its own); every other pair,
// and every result that is a fault or leaves its class, takes the general way
// of the routine, which computes it again and raises what it raises. Number
// literals are Doubles, so most pairs are two Doubles, or a Double and a
// number of the Integer kind (a counter made by "++" from nothing, an
// operator's default).

enum class TArithmetic { Add, Subtract, Multiply };

// How a pair of scalars meets on a direct path.
enum class TNumberPair { Other, Doubles, Integers, Int64s };

// The pair's way, and its numbers: `Doubles` fills `ld` and `rd` (the pair's
// class is Number: a Double with a Double or an integer of either kind),
// `Integers` fills `l` and `r` with the 32-bit numbers of two values of the
// Integer kind (the Integer class, whatever their widths), `Int64s` fills them
// with the 64-bit numbers of two integers at least one of the Int64 kind (the
// Int64 class).
[[gnu::always_inline]] inline TNumberPair ReadNumberPair(const TVar& left, const TVar& right,
                                                         double& ld, double& rd, int64_t& l,
                                                         int64_t& r) {
  if (!left.IsScalar() || !right.IsScalar()) return TNumberPair::Other;
  const TVariant& a = left.Scalar();
  const TVariant& b = right.Scalar();
  const TVarType aType = a.Type();
  const TVarType bType = b.Type();
  if (aType == TVarType::Double) {
    if (bType == TVarType::Double) {
      ld = a.AsDouble();
      rd = b.AsDouble();
      return TNumberPair::Doubles;
    }
    if (bType == TVarType::Integer || bType == TVarType::Int64) {
      ld = a.AsDouble();
      rd = static_cast<double>(b.AsInteger());
      return TNumberPair::Doubles;
    }
    return TNumberPair::Other;
  }
  const bool aInteger = aType == TVarType::Integer || aType == TVarType::Int64;
  const bool bInteger = bType == TVarType::Integer || bType == TVarType::Int64;
  if (aInteger && bType == TVarType::Double) {
    ld = static_cast<double>(a.AsInteger());
    rd = b.AsDouble();
    return TNumberPair::Doubles;
  }
  if (!aInteger || !bInteger) return TNumberPair::Other;
  l = a.AsInteger();
  r = b.AsInteger();
  if (aType == TVarType::Integer && bType == TVarType::Integer) {
    // Every Integer-kind value is within 32 bits in its own width: it is its
    // own 32-bit number, as ToInt32 reads it.
    return TNumberPair::Integers;
  }
  return TNumberPair::Int64s;
}

template <TArithmetic Operation, typename TNumber>
TNumber ApplyArithmetic(TNumber l, TNumber r) {
  if constexpr (Operation == TArithmetic::Add) {
    return l + r;
  } else if constexpr (Operation == TArithmetic::Subtract) {
    return l - r;
  } else {
    return l * r;
  }
}

// Stores `l OP r` (or `ld OP rd`) by the class the pair meets in, as
// ReadNumberPair sorts it; false, with `result` untouched, for a pair the
// general way takes: Other, Integers whose result leaves 32 bits (done again
// on Doubles there) and Doubles whose result overflows (the fault is raised
// there).
template <TArithmetic Operation>
[[gnu::always_inline]] inline bool StoreNumberPair(TNumberPair pair, double ld, double rd,
                                                   int64_t l, int64_t r, TVar& result) {
  switch (pair) {
    case TNumberPair::Doubles: {
      const double value = ApplyArithmetic<Operation>(ld, rd);
      if (std::isinf(value) && std::isfinite(ld) && std::isfinite(rd)) return false;
      SetVarDouble(result, value);
      return true;
    }
    case TNumberPair::Integers: {
      // Computed in 64 bits.
      const int64_t wide = ApplyArithmetic<Operation>(l, r);
      if (wide < INT32_MIN || wide > INT32_MAX) return false;
      SetVarNumber(result, TVarType::Integer, TIntWidth::Signed32, wide);
      return true;
    }
    case TNumberPair::Int64s:
      // Unsigned arithmetic wraps around instead of overflowing.
      SetVarNumber(result, TVarType::Int64, TIntWidth::Signed64,
                   static_cast<int64_t>(ApplyArithmetic<Operation>(static_cast<uint64_t>(l),
                                                                   static_cast<uint64_t>(r))));
      return true;
    case TNumberPair::Other:
      break;
  }
  return false;
}

// `left OP right` of a number pair into `result` (which keeps its Name), as
// OpAdd, OpSubtract and OpMultiply compute it; false, with `result`
// untouched, where their general way decides.
template <TArithmetic Operation>
[[gnu::always_inline]] inline bool StoreNumbers(const TVar& left, const TVar& right, TVar& result) {
  double ld = 0;
  double rd = 0;
  int64_t l = 0;
  int64_t r = 0;
  const TNumberPair pair = ReadNumberPair(left, right, ld, rd, l, r);
  return StoreNumberPair<Operation>(pair, ld, rd, l, r, result);
}

// "++" and "--" of a number into `result`, as OpIncrement and OpDecrement
// step it: by the class a Double or an integer meets the step (the unsigned
// 8-bit 1) in. False, with `result` untouched, for every other value (one
// without value or Null becomes the Integer 1 there) and an Integer that
// leaves 32 bits.
template <TArithmetic Operation>
[[gnu::always_inline]] inline bool StoreNumberStep(const TVar& left, TVar& result) {
  if (!left.IsScalar()) return false;
  const TVariant& value = left.Scalar();
  switch (value.Type()) {
    case TVarType::Double:
      return StoreNumberPair<Operation>(TNumberPair::Doubles, value.AsDouble(), 1.0, 0, 0, result);
    case TVarType::Integer:
      return StoreNumberPair<Operation>(TNumberPair::Integers, 0, 0, value.AsInteger(), 1, result);
    case TVarType::Int64:
      return StoreNumberPair<Operation>(TNumberPair::Int64s, 0, 0, value.AsInteger(), 1, result);
    default:
      return false;
  }
}

// StoreNumbers and StoreNumberStep with the variable `left` as the result,
// as ‘$v += n’ and ‘$v++’ store: where the result has the kind the variable
// holds, only its number is written (ReplaceVarDouble, ReplaceVarInteger).
template <TArithmetic Operation>
[[gnu::always_inline]] inline bool StoreNumbersOver(TVar& left, const TVar& right) {
  double ld = 0;
  double rd = 0;
  int64_t l = 0;
  int64_t r = 0;
  const TNumberPair pair = ReadNumberPair(left, right, ld, rd, l, r);
  const TVarType leftType = pair != TNumberPair::Other ? left.Scalar().Type() : TVarType::Null;
  switch (pair) {
    case TNumberPair::Doubles: {
      const double value = ApplyArithmetic<Operation>(ld, rd);
      if (std::isinf(value) && std::isfinite(ld) && std::isfinite(rd)) return false;
      if (leftType == TVarType::Double) {
        ReplaceVarDouble(left, value);
      } else {
        SetVarDouble(left, value);
      }
      return true;
    }
    case TNumberPair::Integers: {
      const int64_t wide = ApplyArithmetic<Operation>(l, r);
      if (wide < INT32_MIN || wide > INT32_MAX) return false;
      ReplaceVarInteger(left, TIntWidth::Signed32, wide);
      return true;
    }
    case TNumberPair::Int64s: {
      const int64_t value = static_cast<int64_t>(
          ApplyArithmetic<Operation>(static_cast<uint64_t>(l), static_cast<uint64_t>(r)));
      if (leftType == TVarType::Int64) {
        ReplaceVarInteger(left, TIntWidth::Signed64, value);
      } else {
        SetVarNumber(left, TVarType::Int64, TIntWidth::Signed64, value);
      }
      return true;
    }
    case TNumberPair::Other:
      break;
  }
  return false;
}

template <TArithmetic Operation>
[[gnu::always_inline]] inline bool StepNumberOver(TVar& variable) {
  if (!variable.IsScalar()) return false;
  const TVariant& held = variable.Scalar();
  switch (held.Type()) {
    case TVarType::Double: {
      // A finite number and 1 never overflow: the routine's fault cannot
      // arise here.
      ReplaceVarDouble(variable, ApplyArithmetic<Operation>(held.AsDouble(), 1.0));
      return true;
    }
    case TVarType::Integer: {
      const int64_t wide = ApplyArithmetic<Operation>(held.AsInteger(), int64_t{1});
      if (wide < INT32_MIN || wide > INT32_MAX) return false;
      ReplaceVarInteger(variable, TIntWidth::Signed32, wide);
      return true;
    }
    case TVarType::Int64:
      ReplaceVarInteger(variable, TIntWidth::Signed64,
                        static_cast<int64_t>(ApplyArithmetic<Operation>(
                            static_cast<uint64_t>(held.AsInteger()), uint64_t{1})));
      return true;
    default:
      return false;
  }
}

// The three-way order of two numbers of one kind; NaN is neither below nor
// above anything, so it orders as equal.
template <typename TNumber>
int Order(TNumber l, TNumber r) {
  return l < r ? -1 : (r < l ? 1 : 0);
}

// Whether `holds` takes the order of a number pair, into `truth`; false for
// a pair the general way compares.
template <typename Predicate>
[[gnu::always_inline]] inline bool CompareNumbers(Predicate holds, const TVar& left,
                                                  const TVar& right, bool& truth) {
  double ld = 0;
  double rd = 0;
  int64_t l = 0;
  int64_t r = 0;
  switch (ReadNumberPair(left, right, ld, rd, l, r)) {
    case TNumberPair::Doubles:
      truth = holds(Order(ld, rd));
      return true;
    case TNumberPair::Integers:
    case TNumberPair::Int64s:
      truth = holds(Order(l, r));
      return true;
    case TNumberPair::Other:
      break;
  }
  return false;
}

}  // namespace zelk
