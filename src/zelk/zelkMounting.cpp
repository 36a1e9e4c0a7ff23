#include "zelkMounting.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "zelkLimits.h"
#include "zelkMessages.h"

namespace zelk {
namespace {

// --- Value rules -------------------------------------------------------------

// The class in which two scalar kinds meet; it decides how an operator
// computes. Null never reaches here: every operand is read with a default.
enum class TValueClass { Empty, Integer, Int64, Number, Text, Boolean };

// Operands are read with one of two defaults, which also stand in for arrays,
// missing values and Null. The numeric default is the unsigned 8-bit 0.
TVariant NumberOperand(const TVar& operand) {
  return GetVarValue(operand, TVariant::Byte(0));
}
// The text default is made only where it stands in: making it costs more
// than the copy of the scalar read.
TVariant TextOperand(const TVar& operand) {
  if (operand.IsScalar() && !operand.Scalar().IsNull()) return operand.Scalar();
  return TVariant::String("");
}

// The symmetric table of value classes, indexed by kind in the order Empty,
// Integer, Int64, Double, String, Boolean.
TValueClass ClassOf(const TVariant& left, const TVariant& right) {
  using C = TValueClass;
  static constexpr C table[6][6] = {
      // Empty    Integer     Int64     Double     String     Boolean
      {C::Empty, C::Integer, C::Int64, C::Number, C::Text, C::Boolean},       // Empty
      {C::Integer, C::Integer, C::Int64, C::Number, C::Number, C::Integer},   // Integer
      {C::Int64, C::Int64, C::Int64, C::Number, C::Number, C::Int64},         // Int64
      {C::Number, C::Number, C::Number, C::Number, C::Number, C::Number},     // Double
      {C::Text, C::Number, C::Number, C::Number, C::Text, C::Boolean},        // String
      {C::Boolean, C::Integer, C::Int64, C::Number, C::Boolean, C::Boolean},  // Boolean
  };
  auto index = [](const TVariant& value) -> int {
    switch (value.Type()) {
      case TVarType::Empty:
        return 0;
      case TVarType::Integer:
        return 1;
      case TVarType::Int64:
        return 2;
      case TVarType::Double:
        return 3;
      case TVarType::String:
        return 4;
      case TVarType::Boolean:
        return 5;
      case TVarType::Null:
        break;
    }
    throw EValueTypeError(Message(TMessageId::OperandTypeMismatch));
  };
  return table[index(left)][index(right)];
}

// The 64-bit integer value of an operand of the int64 class: true counts -1,
// Empty 0, unsigned widths their unsigned value.
int64_t Int64Value(const TVariant& value) {
  switch (value.Type()) {
    case TVarType::Boolean:
      return value.AsBoolean() ? -1 : 0;
    case TVarType::Integer:
    case TVarType::Int64:
      return value.AsInteger();
    default:
      return 0;
  }
}

enum class TBitwise { And, Or, Xor };

[[noreturn]] void RaiseFault(TMessageId id) {
  throw Exception(Message(id));
}

// A Double result that left the Double range although its operands were in
// it is the overflow fault.
double CheckedDouble(double result, double left, double right) {
  if (std::isinf(result) && std::isfinite(left) && std::isfinite(right)) {
    RaiseFault(TMessageId::FloatOverflow);
  }
  return result;
}

double ApplyDouble(TArithmetic operation, double left, double right) {
  switch (operation) {
    case TArithmetic::Add:
      return CheckedDouble(left + right, left, right);
    case TArithmetic::Subtract:
      return CheckedDouble(left - right, left, right);
    case TArithmetic::Multiply:
      return CheckedDouble(left * right, left, right);
  }
  return 0;
}

// The floating-point division: a zero divisor is the division-by-zero fault,
// 0 / 0 the invalid-operation fault.
double DivideNumbers(double left, double right) {
  if (right == 0) {
    RaiseFault(left == 0 || std::isnan(left) ? TMessageId::InvalidFloatOperation
                                             : TMessageId::DivisionByZero);
  }
  return CheckedDouble(left / right, left, right);
}

// "+", "-" and "*" by the class of the pair.
TVariant Arithmetic(TArithmetic operation, const TVariant& left, const TVariant& right) {
  switch (ClassOf(left, right)) {
    case TValueClass::Empty:
      return TVariant::Empty();
    case TValueClass::Integer: {
      // Computed in 64 bits; a result outside 32 bits is done again on Doubles.
      const int64_t l = left.ToInt32();
      const int64_t r = right.ToInt32();
      const int64_t wide = operation == TArithmetic::Add        ? l + r
                           : operation == TArithmetic::Subtract ? l - r
                                                                : l * r;
      if (wide >= INT32_MIN && wide <= INT32_MAX) {
        return TVariant::Integer(static_cast<int32_t>(wide));
      }
      return TVariant::Double(
          ApplyDouble(operation, static_cast<double>(l), static_cast<double>(r)));
    }
    case TValueClass::Int64: {
      // Unsigned arithmetic wraps around instead of overflowing.
      const uint64_t l = static_cast<uint64_t>(Int64Value(left));
      const uint64_t r = static_cast<uint64_t>(Int64Value(right));
      const uint64_t wrapped = operation == TArithmetic::Add        ? l + r
                               : operation == TArithmetic::Subtract ? l - r
                                                                    : l * r;
      return TVariant::Int64(static_cast<int64_t>(wrapped));
    }
    case TValueClass::Text:
      if (operation == TArithmetic::Add) return TVariant::Concat(left, right);
      [[fallthrough]];
    case TValueClass::Number:
    case TValueClass::Boolean:
      return TVariant::Double(ApplyDouble(operation, left.ToNumber(), right.ToNumber()));
  }
  return TVariant::Empty();
}

// "/" by the class of the pair: a Double quotient, or the division-by-zero
// fault for two empty operands.
double Quotient(const TVariant& left, const TVariant& right) {
  if (ClassOf(left, right) == TValueClass::Empty) RaiseFault(TMessageId::DivisionByZero);
  return DivideNumbers(left.ToNumber(), right.ToNumber());
}

// "&", "|" and "^" by the class of the pair.
TVariant Bitwise(TBitwise operation, const TVariant& left, const TVariant& right) {
  // On two bools the bitwise operations are the logical ones.
  auto apply = [operation](auto l, auto r) -> decltype(l) {
    switch (operation) {
      case TBitwise::And:
        return static_cast<decltype(l)>(l & r);
      case TBitwise::Or:
        return static_cast<decltype(l)>(l | r);
      case TBitwise::Xor:
        return static_cast<decltype(l)>(l ^ r);
    }
    return l;
  };
  switch (ClassOf(left, right)) {
    case TValueClass::Empty:
      return TVariant::Empty();
    case TValueClass::Int64:
      return TVariant::Int64(apply(Int64Value(left), Int64Value(right)));
    case TValueClass::Boolean:
      return TVariant::Boolean(apply(left.ToBoolean(), right.ToBoolean()));
    case TValueClass::Integer:
    case TValueClass::Number:
    case TValueClass::Text:
      return TVariant::Integer(apply(left.ToInt32(), right.ToInt32()));
  }
  return TVariant::Empty();
}

// The text of a String or of Empty, the kinds of the text class.
std::string_view TextOf(const TVariant& value) {
  return value.Type() == TVarType::String ? value.AsString() : std::string_view();
}

// Three-way comparison by the class of the pair: negative, zero or positive.
int Compare(const TVariant& left, const TVariant& right) {
  auto order = [](auto l, auto r) { return l < r ? -1 : (r < l ? 1 : 0); };
  switch (ClassOf(left, right)) {
    case TValueClass::Empty:
      return 0;
    case TValueClass::Integer:
      return order(left.ToInt32(), right.ToInt32());
    case TValueClass::Int64:
      return order(Int64Value(left), Int64Value(right));
    case TValueClass::Number:
      return order(left.ToNumber(), right.ToNumber());
    case TValueClass::Text:
      // Both are texts or Empty; the bytes compare as unsigned, as memcmp does.
      return TextOf(left).compare(TextOf(right));
    case TValueClass::Boolean:
      return order(left.ToBoolean(), right.ToBoolean());
  }
  return 0;
}

bool IsInteger(const TVariant& value) {
  return value.Type() == TVarType::Integer || value.Type() == TVarType::Int64;
}

bool IsNumberKind(const TVariant& value) {
  return IsInteger(value) || value.Type() == TVarType::Double;
}

// "==" on two scalars: equal when their texts are equal, otherwise when their
// class compares them equal. A conversion that fails makes them unequal.
bool EqualScalars(const TVar& left, const TVar& right) {
  if (left.IsScalar() && right.IsScalar()) {
    const TVariant& l = left.Scalar();
    const TVariant& r = right.Scalar();
    if (IsNumberKind(l) && IsNumberKind(r)) {
      if (IsInteger(l) && IsInteger(r)) return l.AsInteger() == r.AsInteger();
      // A Double against a number: equal numbers compare equal whatever
      // their texts. A text of 15 significant digits is within 1E-14 of its
      // number, and an integer converted to a Double within 2^-53, so pairs
      // farther apart than 1E-12 of the larger have different texts and
      // compare unequal; only the pairs in between need their texts.
      const double a = l.ToNumber();
      const double b = r.ToNumber();
      if (std::isfinite(a) && std::isfinite(b)) {
        if (a == b) return true;
        if (std::fabs(a - b) > 1e-12 * std::max(std::fabs(a), std::fabs(b))) return false;
      }
    }
  }
  try {
    const TVariant l = TextOperand(left);
    const TVariant r = TextOperand(right);
    if (IsInteger(l) && IsInteger(r)) {
      // Integer texts are equal exactly when the numbers are, and integers
      // whose texts differ compare unequal in both integer classes: no text
      // needs to be made.
      return l.AsInteger() == r.AsInteger();
    }
    if (l.Type() == TVarType::String && r.Type() == TVarType::String &&
        l.AsString() == r.AsString()) {
      return true;
    }
    if (l.Type() == TVarType::Double && r.Type() == TVarType::Double &&
        std::isfinite(l.AsDouble()) && std::isfinite(r.AsDouble())) {
      // Equal Doubles have equal texts. Texts of 15 significant digits can
      // only be equal for Doubles closer than 1E-13 of the larger one; farther
      // apart, neither the texts nor the numbers are equal.
      const double a = l.AsDouble();
      const double b = r.AsDouble();
      if (a == b) return true;
      if (std::fabs(a - b) > 1e-12 * std::max(std::fabs(a), std::fabs(b))) return false;
    }
    if (l.ToText() == r.ToText()) return true;
    return Compare(l, r) == 0;
  } catch (const ERunLimit&) {
    throw;  // the run's limit, not a conversion that failed
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return false;
  }
}

// "==" on two values: arrays element by element by position, keys ignored;
// scalars by EqualScalars. Nested arrays are walked with a list of pairs
// still to compare rather than by recursion, so that arrays nested however
// deeply cannot exhaust the stack; pairs are compared in the order the
// element-by-element walk would reach them. Arrays share their nested blocks,
// so a value of n small blocks can have 2^n leaves: the walk counts its work
// against the run's budget, which ends it on a deadline or a cancellation.
bool Equal(const TVar& left, const TVar& right) {
  if (!left.IsArray() && !right.IsArray()) {
    // Two scalars, the common case, without the list of pairs.
    SpendWork(1);
    return EqualScalars(left, right);
  }
  std::vector<std::pair<const TVar*, const TVar*>> pending{{&left, &right}};
  while (!pending.empty()) {
    SpendWork(1);
    const auto [l, r] = pending.back();
    pending.pop_back();
    if (l->IsArray() != r->IsArray()) return false;
    if (!l->IsArray()) {
      if (!EqualScalars(*l, *r)) return false;
      continue;
    }
    const TVarArray& leftItems = l->Items();
    const TVarArray& rightItems = r->Items();
    if (leftItems.size() != rightItems.size()) return false;
    for (size_t i = leftItems.size(); i-- > 0;) pending.emplace_back(&leftItems[i], &rightItems[i]);
  }
  return true;
}

// "!" on a value of the Integer or Int64 kind: the complement in the width and
// signedness the value was made with.
TVariant ComplementInteger(const TVariant& value) {
  const int64_t bits = ~value.AsInteger();
  switch (value.Width()) {
    case TIntWidth::Unsigned8:
      return TVariant::Byte(static_cast<uint8_t>(bits));
    case TIntWidth::Signed8:
      return TVariant::ShortInt(static_cast<int8_t>(bits));
    case TIntWidth::Signed32:
      return TVariant::Integer(static_cast<int32_t>(bits));
    case TIntWidth::Unsigned32:
      return TVariant::LongWord(static_cast<uint32_t>(bits));
    case TIntWidth::Signed64:
      break;
  }
  return TVariant::Int64(bits);
}

// The general ways, for the pairs no direct path takes. They stay out of line
// so that the direct paths, which make no TVariant of their own, need no stack
// frame for the temporaries these make and release.
[[gnu::noinline]] void StoreArithmeticGeneral(TArithmetic operation, const TVar& left,
                                              const TVar& right, TVar& result) {
  const TVariant value = Arithmetic(operation, NumberOperand(left), NumberOperand(right));
  SetVarValue(result, value);
}

[[gnu::noinline]] void StoreStepGeneral(TArithmetic operation, const TVar& left, TVar& result) {
  const TVariant value = Arithmetic(operation, NumberOperand(left), TVariant::Byte(1));
  SetVarValue(result, value);
}

[[gnu::noinline]] int CompareGeneral(const TVar& left, const TVar& right) {
  return Compare(NumberOperand(left), NumberOperand(right));
}

template <TArithmetic Operation>
void StoreArithmetic(const TVar& left, const TVar& right, TVar& result) {
  if (!StoreNumbers<Operation>(left, right, result)) {
    StoreArithmeticGeneral(Operation, left, right, result);
  }
}

void StoreBitwise(TBitwise operation, const TVar& left, const TVar& right, TVar& result) {
  const TVariant value = Bitwise(operation, NumberOperand(left), NumberOperand(right));
  SetVarValue(result, value);
}

template <typename Predicate>
void StoreComparison(Predicate holds, const TVar& left, const TVar& right, TVar& result) {
  bool value = false;
  if (!CompareNumbers(holds, left, right, value)) value = holds(CompareGeneral(left, right));
  SetVarBoolean(result, value);
}

// Arguments are counted before a call, so every declared one is there; a
// missing one reads as a value-less TVar all the same.
const TVar& Argument(const TFunctionArgument& args, size_t index) {
  static const TVar none;
  return index < args.size() ? args[index] : none;
}

}  // namespace

// --- Operator routines -----------------------------------------------------------
// Every routine computes its value completely before it writes Result: Left
// and Result are the same TVar when a variable is incremented.

void OpDivide(const TVar& left, const TVar& right, TVar& result) {
  const double value = Quotient(NumberOperand(left), NumberOperand(right));
  SetVarValue(result, TVariant::Double(value));
}

void OpMultiply(const TVar& left, const TVar& right, TVar& result) {
  StoreArithmetic<TArithmetic::Multiply>(left, right, result);
}

void OpAdd(const TVar& left, const TVar& right, TVar& result) {
  StoreArithmetic<TArithmetic::Add>(left, right, result);
}

void OpSubtract(const TVar& left, const TVar& right, TVar& result) {
  StoreArithmetic<TArithmetic::Subtract>(left, right, result);
}

// The left text grows in place when nothing else can see the bytes appended
// (see TVariant::Concat): ‘$s .= "x"’ and a chain ‘$a . "b" . "c"’, whose
// left operands after the first are fresh results, cost only what they add.
// The operands are read where they lie, not copied: the result is made
// before `result`, which may be one of them, is written.
void OpConcat(const TVar& left, const TVar& right, TVar& result) {
  static const TVariant emptyText = TVariant::String(AnsiString());  // holds no block
  const auto text = [](const TVar& operand) -> const TVariant& {
    return operand.IsScalar() && !operand.Scalar().IsNull() ? operand.Scalar() : emptyText;
  };
  const TVariant value = TVariant::Concat(text(left), text(right));
  SetVarValue(result, value);
}

// The quotient rounded half to even (7 \ 2 gives 4, 5 \ 2 gives 2); a rounded
// quotient outside the 64-bit range is the invalid-operation fault.
void OpIntDivide(const TVar& left, const TVar& right, TVar& result) {
  const double rounded = RoundHalfEven(Quotient(NumberOperand(left), NumberOperand(right)));
  // 2^63 is exactly representable; every Double below it and at or above
  // -2^63 converts to int64_t.
  constexpr double limit = 9223372036854775808.0;
  if (!(rounded >= -limit && rounded < limit)) RaiseFault(TMessageId::InvalidFloatOperation);
  SetVarValue(result, TVariant::Int64(static_cast<int64_t>(rounded)));
}

namespace {

template <TArithmetic Operation>
void StoreStep(const TVar& left, TVar& result) {
  if (!StoreNumberStep<Operation>(left, result)) StoreStepGeneral(Operation, left, result);
}

}  // namespace

void OpIncrement(const TVar& left, const TVar&, TVar& result) {
  StoreStep<TArithmetic::Add>(left, result);
}

void OpDecrement(const TVar& left, const TVar&, TVar& result) {
  StoreStep<TArithmetic::Subtract>(left, result);
}

void OpAssign(const TVar&, const TVar& right, TVar& result) {
  AssignVar(result, right);
}

void OpAddAssign(const TVar& left, const TVar& right, TVar& result) {
  OpAdd(left, right, result);
}

void OpSubtractAssign(const TVar& left, const TVar& right, TVar& result) {
  OpSubtract(left, right, result);
}

void OpConcatAssign(const TVar& left, const TVar& right, TVar& result) {
  OpConcat(left, right, result);
}

void OpLess(const TVar& left, const TVar& right, TVar& result) {
  StoreComparison([](int order) { return order < 0; }, left, right, result);
}

void OpGreater(const TVar& left, const TVar& right, TVar& result) {
  StoreComparison([](int order) { return order > 0; }, left, right, result);
}

void OpLessEqual(const TVar& left, const TVar& right, TVar& result) {
  StoreComparison([](int order) { return order <= 0; }, left, right, result);
}

void OpGreaterEqual(const TVar& left, const TVar& right, TVar& result) {
  StoreComparison([](int order) { return order >= 0; }, left, right, result);
}

void OpEqual(const TVar& left, const TVar& right, TVar& result) {
  const bool value = Equal(left, right);
  SetVarValue(result, TVariant::Boolean(value));
}

void OpNotEqual(const TVar& left, const TVar& right, TVar& result) {
  const bool value = !Equal(left, right);
  SetVarValue(result, TVariant::Boolean(value));
}

// A logical not only for Booleans; numbers are complemented bitwise (!0 gives
// -1, !1 gives -2), texts by what they read as.
void OpNot(const TVar&, const TVar& right, TVar& result) {
  const TVariant operand = NumberOperand(right);
  TVariant value;
  switch (operand.Type()) {
    case TVarType::Boolean:
      value = TVariant::Boolean(!operand.AsBoolean());
      break;
    case TVarType::Integer:
    case TVarType::Int64:
      value = ComplementInteger(operand);
      break;
    case TVarType::Double: {
      const double rounded = RoundHalfEven(operand.AsDouble());
      constexpr double limit = 9223372036854775808.0;
      if (!(rounded >= -limit && rounded < limit)) RaiseFault(TMessageId::InvalidFloatOperation);
      const int64_t bits = ~static_cast<int64_t>(rounded);
      value = bits >= INT32_MIN && bits <= INT32_MAX ? TVariant::Integer(static_cast<int32_t>(bits))
                                                     : TVariant::Int64(bits);
      break;
    }
    case TVarType::String: {
      double number = 0;
      if (ParseNumber(operand.AsString(), number)) {
        // What ToInt32 of the text gives, without reading the text again.
        value = TVariant::Integer(~TVariant::Double(number).ToInt32());
      } else {
        value = TVariant::Boolean(!operand.ToBoolean());  // a Boolean word, or the error
      }
      break;
    }
    case TVarType::Empty:
      value = TVariant::ShortInt(-1);
      break;
    case TVarType::Null:
      throw EValueTypeError(Message(TMessageId::OperandTypeMismatch));
  }
  SetVarValue(result, value);
}

void OpOr(const TVar& left, const TVar& right, TVar& result) {
  StoreBitwise(TBitwise::Or, left, right, result);
}

void OpAnd(const TVar& left, const TVar& right, TVar& result) {
  StoreBitwise(TBitwise::And, left, right, result);
}

void OpXor(const TVar& left, const TVar& right, TVar& result) {
  StoreBitwise(TBitwise::Xor, left, right, result);
}

void OpSizeof(const TVar&, const TVar& right, TVar& result) {
  const TVariant value = right.IsArray()
                             ? TVariant::Integer(static_cast<int32_t>(GetArrayItems(right).size()))
                             : TVariant::LongWord(16);
  SetVarValue(result, value);
}

// --- Built-in functions ------------------------------------------------------------

// unset(array, key): a copy of the array without the first element keyed
// exactly `key` (a number key is found under its text form). Other keys are
// not renumbered; anything but an array passes through unchanged.
void FnUnset(const TFunctionArgument& args, TVar& result) {
  const TVar& source = Argument(args, 0);
  if (!source.IsArray()) {
    AssignVar(result, source);
    return;
  }
  const AnsiString key = TextOperand(Argument(args, 1)).ToText();
  TVar copy = source;
  TVarArray& items = copy.MutableItems();
  for (auto item = items.begin(); item != items.end(); ++item) {
    if (item->Name == key) {
      items.erase(item);
      break;
    }
  }
  AssignVar(result, copy);
}

void FnIsArray(const TFunctionArgument& args, TVar& result) {
  const bool value = Argument(args, 0).IsArray();
  SetVarValue(result, TVariant::Boolean(value));
}

void FnNull(const TFunctionArgument&, TVar& result) {
  SetVarValue(result, TVariant::Null());
}

// array(values...): deep copies of the arguments keyed "0", "1", ... in order.
void FnArray(const TFunctionArgument& args, TVar& result) {
  TVarArray items(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    AssignVar(items[i], args[i]);
    items[i].Name = std::to_string(i);
  }
  TVar array;
  NewArrayVar(array, "", std::move(items));
  AssignVar(result, array);
}

// --- Registration ----------------------------------------------------------------

namespace {

struct TOperatorRow {
  const char* Name;
  TOperatorHandler Handler;
  int32_t Fixity;
  uint8_t Priority;
  int32_t OperandMode;
};

// The operators in registration order. Level 0 ("*", "/", "\", and the unary
// operators) is reduced first; "+", "-", "." share level 1; the comparisons
// are levels 2 and 3; "|", "&", "^" share level 4; the assignments, reduced
// right to left, are last.
constexpr TOperatorRow kOperatorRows[] = {
    {"/", OpDivide, fxBinary, 0, omValues},
    {"*", OpMultiply, fxBinary, 0, omValues},
    {"+", OpAdd, fxBinary, 1, omValues},
    {"-", OpSubtract, fxBinary, 1, omValues},
    {".", OpConcat, fxBinary, 1, omValues},
    {"\\", OpIntDivide, fxBinary, 0, omValues},
    {"++", OpIncrement, fxPostfix, 0, omIncrement},
    {"--", OpDecrement, fxPostfix, 0, omIncrement},
    {"=", OpAssign, fxBinaryRightToLeft, 5, omAssign},
    {"+=", OpAddAssign, fxBinaryRightToLeft, 5, omAssign},
    {"-=", OpSubtractAssign, fxBinaryRightToLeft, 5, omAssign},
    {".=", OpConcatAssign, fxBinaryRightToLeft, 5, omAssign},
    {"<", OpLess, fxBinary, 2, omValues},
    {">", OpGreater, fxBinary, 2, omValues},
    {"<=", OpLessEqual, fxBinary, 2, omValues},
    {">=", OpGreaterEqual, fxBinary, 2, omValues},
    {"==", OpEqual, fxBinary, 3, omValues},
    {"!=", OpNotEqual, fxBinary, 3, omValues},
    {"!", OpNot, fxPrefix, 0, omValues},
    {"|", OpOr, fxBinary, 4, omValues},
    {"&", OpAnd, fxBinary, 4, omValues},
    {"^", OpXor, fxBinary, 4, omValues},
    {"sizeof", OpSizeof, fxPrefix, 0, omValues},
};

struct TFunctionRow {
  const char* Name;
  int32_t ArgCount;  // -1: one or more
  void (*Handler)(const TFunctionArgument&, TVar&);
};

constexpr TFunctionRow kFunctionRows[] = {
    {"unset", 2, FnUnset},
    {"isarray", 1, FnIsArray},
    {"null", 0, FnNull},
    {"array", -1, FnArray},
};

}  // namespace

void RegisterBuiltinLibrary(TOperators& operators, TFunctions& functions) {
  for (const TOperatorRow& row : kOperatorRows) {
    operators.AddOperator(row.Name, row.Handler, row.Fixity, row.Priority, row.OperandMode);
  }
  for (const TFunctionRow& row : kFunctionRows) {
    functions.AddFunction(row.Name, row.ArgCount, row.Handler);
  }
}

namespace {

// The built-in tables, created together on first use: the joining pass's
// symbol registry exists before (registering the operators creates it at the
// latest), then the operators, then the functions. Members are destroyed in
// reverse order at exit.
struct TBuiltinTables {
  TOperators Operators;
  TFunctions Functions;

  TBuiltinTables() {
    OperatorSymbols();
    RegisterBuiltinLibrary(Operators, Functions);
  }
};

const TBuiltinTables& BuiltinTables() {
  static const TBuiltinTables tables;
  return tables;
}

}  // namespace

const TOperators& GlobalOperators() {
  return BuiltinTables().Operators;
}
const TFunctions& BuiltinFunctions() {
  return BuiltinTables().Functions;
}

}  // namespace zelk
