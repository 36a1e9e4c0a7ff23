// The built-in library: the value rules of every operator as tables of
// (left, right, expected result or fault), the four built-in functions and
// their registration.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "zelkMessages.h"
#include "zelkMounting.h"
#include "zelkRunContext.h"

namespace zelk {
namespace {

// --- Operands --------------------------------------------------------------------

TVar Scalar(const TVariant& value, const AnsiString& name = "") {
  TVar var;
  NewVar(var, name, value);
  return var;
}

// Script number literals are Doubles; integers arise from results.
TVar Num(double value) {
  return Scalar(TVariant::Double(value));
}
// The helper chooses the class a case runs in, not just the number: Num(1) + Num(2) is the Double
// 3, Int(2) + Int(3) the Integer 5 and Big(5) + Int(2) the Int64 7.
TVar Int(int32_t value) {
  return Scalar(TVariant::Integer(value));
}
TVar Big(int64_t value) {
  return Scalar(TVariant::Int64(value));
}
TVar Str(const char* text) {
  return Scalar(TVariant::String(text));
}
TVar Bool(bool value) {
  return Scalar(TVariant::Boolean(value));
}
// Empty is a kind of its own beside Null and no value: complementing it gives the signed 8-bit -1,
// where the other two give the unsigned 8-bit 255.
TVar EmptyValue() {
  return Scalar(TVariant::Empty());
}
TVar NullValue() {
  return Scalar(TVariant::Null());
}
// Besides being an operand under test, this fills the side an operator does not use: Left for "!"
// and "sizeof", Right for "++" and "--".
TVar Missing() {
  return TVar();
}  // holds no value

// An array keyed "0", "1", ... like the function "array" builds it.
TVar ArrayOf(std::initializer_list<TVar> values) {
  TVarArray items;
  for (const TVar& value : values) {
    items.push_back(value);
    // The push has already counted the new element, hence the - 1: the first gets "0". A name the
    // value had before is overwritten in the copy.
    items.back().Name = std::to_string(items.size() - 1);
  }
  TVar var;
  NewArrayVar(var, "", std::move(items));
  return var;
}

// --- Expected results ---------------------------------------------------------------

enum class TFault { None, ValueType, DivisionByZero, InvalidOperation, Overflow, Other };

// With a fault other than None the remaining fields do not matter, since Result is then compared
// with what it held before. Otherwise type and text are compared separately, because the Integer 5
// and the Double 5 share a text.
struct TExpect {
  TFault Fault = TFault::None;
  TVarType Type = TVarType::Null;
  TIntWidth Width = TIntWidth::Signed32;  // checked for the integer kinds only
  // Compared with ToText, so a Double is written as the script shows it, with up to 15 digits:
  // 2^53 is "9.00719925474099E15".
  AnsiString Text;
};

TExpect Integer(const char* text) {
  return {TFault::None, TVarType::Integer, TIntWidth::Signed32, text};
}
// An 8-bit value has the type Integer too, and only the width tells it from a 32-bit one.
TExpect Byte(const char* text) {
  return {TFault::None, TVarType::Integer, TIntWidth::Unsigned8, text};
}
TExpect ShortInt(const char* text) {
  return {TFault::None, TVarType::Integer, TIntWidth::Signed8, text};
}
TExpect Int64(const char* text) {
  return {TFault::None, TVarType::Int64, TIntWidth::Signed64, text};
}
// Unsigned 32-bit values have the type Int64, which is why sums with them are worked out in 64
// bits.
TExpect LongWord(const char* text) {
  return {TFault::None, TVarType::Int64, TIntWidth::Unsigned32, text};
}
TExpect Double(const char* text) {
  return {TFault::None, TVarType::Double, TIntWidth::Signed32, text};
}
TExpect String(const char* text) {
  return {TFault::None, TVarType::String, TIntWidth::Signed32, text};
}
TExpect Boolean(bool value) {
  return {TFault::None, TVarType::Boolean, TIntWidth::Signed32, value ? "True" : "False"};
}
TExpect Empty() {
  return {TFault::None, TVarType::Empty, TIntWidth::Signed32, ""};
}
TExpect Fails(TFault fault) {
  return {fault, TVarType::Null, TIntWidth::Signed32, ""};
}
const TExpect kValueType = Fails(TFault::ValueType);
const TExpect kDivisionByZero = Fails(TFault::DivisionByZero);
const TExpect kInvalidOperation = Fails(TFault::InvalidOperation);
const TExpect kOverflow = Fails(TFault::Overflow);

// Names instead of enum values make a failed comparison readable. The switch has no default, so a
// compiler can warn about a new enumerator without a name; the return after it serves values
// outside the list.
const char* FaultName(TFault fault) {
  switch (fault) {
    case TFault::None:
      return "none";
    case TFault::ValueType:
      return "value type error";
    case TFault::DivisionByZero:
      return "division by zero";
    case TFault::InvalidOperation:
      return "invalid operation";
    case TFault::Overflow:
      return "overflow";
    case TFault::Other:
      return "other";
  }
  return "?";
}

struct TOperatorCase {
  const char* Label;
  TOperatorHandler Handler;
  TVar Left;
  TVar Right;
  TExpect Expected;
};

// Runs one case into a named Result that already holds a value: a text, whose
// block storing over it has to give back, and a number, which a store only
// overwrites. A routine that succeeds keeps Result's name; one that fails
// leaves Result untouched.
void CheckInto(const TOperatorCase& c, const TVariant& before) {
  TVar result = Scalar(before, "result");
  TFault fault = TFault::None;
  try {
    // Exception has to be the last handler below, because as the base it would take the script
    // errors as well.
    c.Handler(c.Left, c.Right, result);
  } catch (const EValueTypeError&) {
    fault = TFault::ValueType;
  } catch (const ETokenError&) {
    fault = TFault::Other;
  } catch (const Exception& error) {
    // The arithmetic faults arrive as plain Exception objects and differ only in their text, so
    // the text is compared with the message table. A different text ends up as Other, which no row
    // expects.
    if (error.Message() == Message(TMessageId::DivisionByZero)) {
      fault = TFault::DivisionByZero;
    } else if (error.Message() == Message(TMessageId::InvalidFloatOperation)) {
      fault = TFault::InvalidOperation;
    } else if (error.Message() == Message(TMessageId::FloatOverflow)) {
      fault = TFault::Overflow;
    } else {
      fault = TFault::Other;
    }
  }
  EXPECT_STREQ(FaultName(fault), FaultName(c.Expected.Fault));
  EXPECT_EQ(result.Name, "result");
  // Fatal, because the checks below read a scalar. The value put in before is one, and so are the
  // results of the operators run through here; "=", which can yield an array, has its own test.
  ASSERT_TRUE(result.IsScalar());
  // This branch is also taken when only one side has a fault. The mismatch is reported above, and
  // comparing type and text would add nothing to it.
  if (fault != TFault::None || c.Expected.Fault != TFault::None) {
    EXPECT_EQ(result.Scalar(), before);
    return;
  }
  const TVariant& value = result.Scalar();
  EXPECT_EQ(value.Type(), c.Expected.Type);
  if (value.Type() == TVarType::Integer || value.Type() == TVarType::Int64) {
    EXPECT_EQ(value.Width(), c.Expected.Width);
  }
  if (!value.IsNull()) {
    EXPECT_EQ(value.ToText(), c.Expected.Text);
  }
}

void Check(const TOperatorCase& c) {
  SCOPED_TRACE(c.Label);
  for (const TVariant& before : {TVariant::String("before"), TVariant::Double(7)}) {
    SCOPED_TRACE(before.ToText());
    CheckInto(c, before);
  }
}

void CheckAll(const std::vector<TOperatorCase>& cases) {
  for (const TOperatorCase& c : cases) Check(c);
}

// --- Arithmetic ------------------------------------------------------------------------

TEST(OperatorTest, AddSubtractMultiplyByClass) {
  // The kinds of both operands choose the class. A Double with a number, a Boolean or a numeric
  // text gives a Double; true counts as -1, so true + 0.5 is -0.5. Two texts are joined by "+" but
  // read as numbers by "-" and "*". Integer max + 1 leaves 32 bits and is redone as the Double
  // 2147483648, while the Int64 class wraps: 2^62 * 4 is 2^64, so 0. Byte 200 + Byte 100 is 300,
  // because narrow operands are computed in 32 bits.
  CheckAll({
      // number class
      {"1 + 2", OpAdd, Num(1), Num(2), Double("3")},
      {"0.1 + 0.2", OpAdd, Num(0.1), Num(0.2), Double("0.3")},
      {"5 - 7.5", OpSubtract, Num(5), Num(7.5), Double("-2.5")},
      {"1.5 * 4", OpMultiply, Num(1.5), Num(4), Double("6")},
      {"\"1\" + 2", OpAdd, Str("1"), Num(2), Double("3")},
      {"Integer 2 + \"3\"", OpAdd, Int(2), Str("3"), Double("5")},
      {"Int64 2 + 0.5", OpAdd, Big(2), Num(0.5), Double("2.5")},
      {"Integer 2 + 0.5", OpAdd, Int(2), Num(0.5), Double("2.5")},
      {"0.5 - Integer 2", OpSubtract, Num(0.5), Int(2), Double("-1.5")},
      {"Byte 200 * 1.5", OpMultiply, Scalar(TVariant::Byte(200)), Num(1.5), Double("300")},
      {"true + 0.5", OpAdd, Bool(true), Num(0.5), Double("-0.5")},
      {"\"a\" + 1", OpAdd, Str("a"), Num(1), kValueType},
      {"\" 4 \" * 2", OpMultiply, Str(" 4 "), Num(2), Double("8")},
      {"1E308 + 1E308", OpAdd, Num(1e308), Num(1e308), kOverflow},
      {"-1E308 - 1E308", OpSubtract, Num(-1e308), Num(1e308), kOverflow},
      {"1E308 * 10", OpMultiply, Num(1e308), Num(10), kOverflow},
      // integer class: 32-bit, redone on Doubles on overflow
      {"Integer 2 + Integer 3", OpAdd, Int(2), Int(3), Integer("5")},
      {"Integer 2 * Integer -3", OpMultiply, Int(2), Int(-3), Integer("-6")},
      {"Integer max + 1", OpAdd, Int(INT32_MAX), Int(1), Double("2147483648")},
      {"Integer min - 1", OpSubtract, Int(INT32_MIN), Int(1), Double("-2147483649")},
      {"Integer 65536 * 65536", OpMultiply, Int(65536), Int(65536), Double("4294967296")},
      {"Integer 2 + true", OpAdd, Int(2), Bool(true), Integer("1")},
      {"Byte 200 + Byte 100", OpAdd, Scalar(TVariant::Byte(200)), Scalar(TVariant::Byte(100)),
       Integer("300")},
      {"ShortInt -128 - Integer 1", OpSubtract, Scalar(TVariant::ShortInt(-128)), Int(1),
       Integer("-129")},
      {"Empty + Integer 3", OpAdd, EmptyValue(), Int(3), Integer("3")},
      // int64 class: 64-bit, wrapping
      {"Int64 5 + Integer 2", OpAdd, Big(5), Int(2), Int64("7")},
      {"Int64 max + 1", OpAdd, Big(INT64_MAX), Int(1), Int64("-9223372036854775808")},
      {"Int64 min - 1", OpSubtract, Big(INT64_MIN), Int(1), Int64("9223372036854775807")},
      {"Int64 3 * true", OpMultiply, Big(3), Bool(true), Int64("-3")},
      {"Int64 2^62 * 4", OpMultiply, Big(1LL << 62), Int(4), Int64("0")},
      {"LongWord 16 + Integer 1", OpAdd, Scalar(TVariant::LongWord(16)), Int(1), Int64("17")},
      {"Empty - Int64 1", OpSubtract, EmptyValue(), Big(1), Int64("-1")},
      // text class
      {"\"1\" + \"2\"", OpAdd, Str("1"), Str("2"), String("12")},
      {"Empty + \"a\"", OpAdd, EmptyValue(), Str("a"), String("a")},
      {"\"6\" - \"2\"", OpSubtract, Str("6"), Str("2"), Double("4")},
      {"\"6\" * \"x\"", OpMultiply, Str("6"), Str("x"), kValueType},
      {"\"1E308\" * \"10\"", OpMultiply, Str("1E308"), Str("10"), kOverflow},
      // boolean class
      {"true + true", OpAdd, Bool(true), Bool(true), Double("-2")},
      {"true * false", OpMultiply, Bool(true), Bool(false), Double("0")},
      {"true + \"2\"", OpAdd, Bool(true), Str("2"), Double("1")},
      {"true + \"x\"", OpAdd, Bool(true), Str("x"), kValueType},
      {"Empty + true", OpAdd, EmptyValue(), Bool(true), Double("-1")},
      // empty class
      {"Empty + Empty", OpAdd, EmptyValue(), EmptyValue(), Empty()},
      {"Empty * Empty", OpMultiply, EmptyValue(), EmptyValue(), Empty()},
      // defaults: the unsigned 8-bit 0 for missing, Null and arrays
      {"missing + missing", OpAdd, Missing(), Missing(), Integer("0")},
      {"missing + 1", OpAdd, Missing(), Num(1), Double("1")},
      {"Null + Integer 4", OpAdd, NullValue(), Int(4), Integer("4")},
      {"array - Integer 4", OpSubtract, ArrayOf({Num(9)}), Int(4), Integer("-4")},
      {"\"a\" + missing", OpAdd, Str("a"), Missing(), kValueType},
  });
}

// Both divisions work on Doubles whatever the operands are, so Integer 7 / Integer 2 is 3.5. "\"
// then rounds that quotient, a tie going to the even neighbour: 3.5 to 4, 2.5 to 2, 4.5 to 4 and
// -3.5 to -4.
TEST(OperatorTest, DivideAndIntDivide) {
  // A zero divisor gives two different faults: division by zero for a non-zero dividend, invalid
  // operation for 0 / 0. Missing, Null, arrays and false read as 0 and follow that rule, but Empty
  // with Empty is a division by zero. For "\" the quotient must fit into an Int64: -2^63 is its
  // lowest value and passes, while 2^63 is one past its highest and is an invalid operation.
  CheckAll({
      {"7 / 2", OpDivide, Num(7), Num(2), Double("3.5")},
      {"Integer 7 / Integer 2", OpDivide, Int(7), Int(2), Double("3.5")},
      {"Int64 7 / Integer 2", OpDivide, Big(7), Int(2), Double("3.5")},
      {"\"9\" / \"3\"", OpDivide, Str("9"), Str("3"), Double("3")},
      {"\"9\" / \"a\"", OpDivide, Str("9"), Str("a"), kValueType},
      {"true / 2", OpDivide, Bool(true), Num(2), Double("-0.5")},
      {"Empty / 2", OpDivide, EmptyValue(), Num(2), Double("0")},
      {"1 / 0", OpDivide, Num(1), Num(0), kDivisionByZero},
      {"0 / 0", OpDivide, Num(0), Num(0), kInvalidOperation},
      {"1 / missing", OpDivide, Num(1), Missing(), kDivisionByZero},
      {"1 / Null", OpDivide, Num(1), NullValue(), kDivisionByZero},
      {"1 / array", OpDivide, Num(1), ArrayOf({Num(2)}), kDivisionByZero},
      {"1 / false", OpDivide, Num(1), Bool(false), kDivisionByZero},
      {"missing / missing", OpDivide, Missing(), Missing(), kInvalidOperation},
      {"Empty / Empty", OpDivide, EmptyValue(), EmptyValue(), kDivisionByZero},
      {"1E308 / 1E-308", OpDivide, Num(1e308), Num(1e-308), kOverflow},
      // "\": the quotient rounded half to even, as an Int64
      {"7 \\ 2", OpIntDivide, Num(7), Num(2), Int64("4")},
      {"5 \\ 2", OpIntDivide, Num(5), Num(2), Int64("2")},
      {"-7 \\ 2", OpIntDivide, Num(-7), Num(2), Int64("-4")},
      {"7.4 \\ 1", OpIntDivide, Num(7.4), Num(1), Int64("7")},
      {"Integer 9 \\ Integer 3", OpIntDivide, Int(9), Int(3), Int64("3")},
      {"\"9\" \\ \"2\"", OpIntDivide, Str("9"), Str("2"), Int64("4")},
      {"-2^63 \\ 1", OpIntDivide, Num(-9223372036854775808.0), Num(1),
       Int64("-9223372036854775808")},
      {"2^63 \\ 1", OpIntDivide, Num(9223372036854775808.0), Num(1), kInvalidOperation},
      {"1E300 \\ 1", OpIntDivide, Num(1e300), Num(1), kInvalidOperation},
      {"1 \\ 0", OpIntDivide, Num(1), Num(0), kDivisionByZero},
      {"0 \\ 0", OpIntDivide, Num(0), Num(0), kInvalidOperation},
      {"Empty \\ Empty", OpIntDivide, EmptyValue(), EmptyValue(), kDivisionByZero},
      {"\"a\" \\ 1", OpIntDivide, Str("a"), Num(1), kValueType},
  });
}

// Doubles are first rounded half to even to a 32-bit Integer: 2.5 becomes 2 and 3.5 becomes 4, so
// 3.5 & 7 is 4. A Double beyond 32 bits, such as 3E9, is a value type error and is not widened,
// though an Int64 operand puts the operation into 64 bits.
TEST(OperatorTest, BitwiseByClass) {
  // Beside a number the Boolean true counts as -1 but the text "true" as 1: true | 0 is -1, and
  // "true" & 3 is 1, where -1 would give 3. A Boolean with a Boolean, a text or Empty stays
  // Boolean; the text is then read as one, whatever the case of its letters, with "0" as false.
  CheckAll({
      {"5 & 3", OpAnd, Num(5), Num(3), Integer("1")},
      {"5 | 3", OpOr, Num(5), Num(3), Integer("7")},
      {"5 ^ 3", OpXor, Num(5), Num(3), Integer("6")},
      {"2.5 & 3", OpAnd, Num(2.5), Num(3), Integer("2")},
      {"3.5 & 7", OpAnd, Num(3.5), Num(7), Integer("4")},
      {"true | 0", OpOr, Bool(true), Num(0), Integer("-1")},
      {"3E9 & 1", OpAnd, Num(3e9), Num(1), kValueType},
      {"\"true\" & 3", OpAnd, Str("true"), Num(3), Integer("1")},
      {"\"abc\" & 1", OpAnd, Str("abc"), Num(1), kValueType},
      {"Integer 12 & Integer 10", OpAnd, Int(12), Int(10), Integer("8")},
      {"true | Integer 0", OpOr, Bool(true), Int(0), Integer("-1")},
      {"Int64 2^32 | Integer 1", OpOr, Big(1LL << 32), Int(1), Int64("4294967297")},
      {"Int64 -1 ^ true", OpXor, Big(-1), Bool(true), Int64("0")},
      {"\"12\" & \"10\"", OpAnd, Str("12"), Str("10"), Integer("8")},
      {"\"x\" | \"1\"", OpOr, Str("x"), Str("1"), kValueType},
      {"true & false", OpAnd, Bool(true), Bool(false), Boolean(false)},
      {"true | false", OpOr, Bool(true), Bool(false), Boolean(true)},
      {"true ^ true", OpXor, Bool(true), Bool(true), Boolean(false)},
      {"true & \"false\"", OpAnd, Bool(true), Str("FALSE"), Boolean(false)},
      {"true ^ \"0\"", OpXor, Bool(true), Str("0"), Boolean(true)},
      {"true & \"x\"", OpAnd, Bool(true), Str("x"), kValueType},
      {"Empty & true", OpAnd, EmptyValue(), Bool(true), Boolean(false)},
      {"Empty | Empty", OpOr, EmptyValue(), EmptyValue(), Empty()},
      {"missing | 5", OpOr, Missing(), Num(5), Integer("5")},
      {"array ^ Integer 6", OpXor, ArrayOf({Num(1)}), Int(6), Integer("6")},
  });
}

// Both sides are turned into texts first, and a value that has none adds nothing, arrays included.
// No separator goes between them: 1E20 and 0.5 give "1E200.5", and -5 with 4294967295 gives
// "-54294967295".
TEST(OperatorTest, ConcatNeverRaises) {
  CheckAll({
      {"\"a\" . 1", OpConcat, Str("a"), Num(1), String("a1")},
      {"1 . 2", OpConcat, Num(1), Num(2), String("12")},
      {"true . \"\"", OpConcat, Bool(true), Str(""), String("True")},
      {"false . Integer -3", OpConcat, Bool(false), Int(-3), String("False-3")},
      {"Null . \"x\"", OpConcat, NullValue(), Str("x"), String("x")},
      {"array . \"x\"", OpConcat, ArrayOf({Str("a")}), Str("x"), String("x")},
      {"missing . missing", OpConcat, Missing(), Missing(), String("")},
      {"Empty . \"x\"", OpConcat, EmptyValue(), Str("x"), String("x")},
      {"1E20 . 0.5", OpConcat, Num(1e20), Num(0.5), String("1E200.5")},
      {"Int64 . LongWord", OpConcat, Big(-5), Scalar(TVariant::LongWord(4294967295u)),
       String("-54294967295")},
      {"\"a\" .= \"b\"", OpConcatAssign, Str("a"), Str("b"), String("ab")},
      {"array .= \"x\"", OpConcatAssign, ArrayOf({Str("a")}), Str("x"), String("x")},
  });
}

// Right holds no value here and would count as 0, so the 1 comes from the routine itself. Being
// only 8 bits wide, it leaves the choice of the class to the operand: 1.5 steps to a Double,
// Integers and Int64s to their own kind while they fit.
TEST(OperatorTest, IncrementAndDecrementStepByUnsignedOne) {
  // Narrow operands do not wrap at their own width: Byte 255 becomes the Integer 256 and LongWord
  // 0 the Int64 -1. Near 1E308 neighbouring Doubles lie so far apart that adding 1 changes
  // nothing, so no overflow arises. true is -1 and steps to 0.
  CheckAll({
      {"missing ++", OpIncrement, Missing(), Missing(), Integer("1")},
      {"missing --", OpDecrement, Missing(), Missing(), Integer("-1")},
      {"Null ++", OpIncrement, NullValue(), Missing(), Integer("1")},
      {"array ++", OpIncrement, ArrayOf({Num(5)}), Missing(), Integer("1")},
      {"1.5 ++", OpIncrement, Num(1.5), Missing(), Double("2.5")},
      {"-0.5 --", OpDecrement, Num(-0.5), Missing(), Double("-1.5")},
      {"\"5\" ++", OpIncrement, Str("5"), Missing(), Double("6")},
      {"\"5\" --", OpDecrement, Str("5"), Missing(), Double("4")},
      {"\"abc\" ++", OpIncrement, Str("abc"), Missing(), kValueType},
      {"true ++", OpIncrement, Bool(true), Missing(), Integer("0")},
      {"Empty ++", OpIncrement, EmptyValue(), Missing(), Integer("1")},
      {"Integer max ++", OpIncrement, Int(INT32_MAX), Missing(), Double("2147483648")},
      {"Integer min --", OpDecrement, Int(INT32_MIN), Missing(), Double("-2147483649")},
      {"Byte 255 ++", OpIncrement, Scalar(TVariant::Byte(255)), Missing(), Integer("256")},
      {"1E308 ++ stays finite", OpIncrement, Num(1e308), Missing(), Double("1E308")},
      {"Int64 41 ++", OpIncrement, Big(41), Missing(), Int64("42")},
      {"LongWord 0 --", OpDecrement, Scalar(TVariant::LongWord(0)), Missing(), Int64("-1")},
  });
}

// The pairs of numbers the routines compute without reading their operands
// through the defaults: two Doubles, a Double with an integer of either kind,
// two of the Integer kind, two integers one of the Int64 kind; at the edges
// of each, where the class of the pair decides kind, width and overflow.
TEST(OperatorTest, NumberPairsAtTheEdgesOfTheirClass) {
  // NaN is neither below nor above a number, and "<=" answers as the negation of ">": NaN <= 1 is
  // therefore true while NaN < 1 is false. The C++ comparison "<=" on doubles would be false here,
  // so it cannot simply take the place of that negation.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Overflow means that finite operands gave an infinite result. An operand that is infinite
  // already passes through, so INF + 1 is INF without a fault, but 1E308 * 10 raises.
  const double infinity = std::numeric_limits<double>::infinity();
  // This is 2^32 - 1. Twice the value is 8589934590, which shows that such pairs do not wrap at 32
  // bits.
  const TVar longWordMax = Scalar(TVariant::LongWord(4294967295u));
  // Integer min * -1 is 2147483648, one more than 32 bits hold, and comes back as a Double; Int64
  // min * -1 has no such way out and wraps to itself. 2^53 + 1.0 lies halfway between two Doubles
  // and rounds to 2^53, and likewise Int64 2^53 + 1 is not greater than the Double 2^53. A
  // carriage return after the digit makes a text no number, so the last row raises.
  CheckAll({
      // a Double with an integer: the number class, a Double
      {"0.5 * Int64 4", OpMultiply, Num(0.5), Big(4), Double("2")},
      {"Int64 2^53 + 1.0", OpAdd, Big(1LL << 53), Num(1), Double("9.00719925474099E15")},
      {"LongWord max - 0.5", OpSubtract, longWordMax, Num(0.5), Double("4294967294.5")},
      {"ShortInt -128 * 0.5", OpMultiply, Scalar(TVariant::ShortInt(-128)), Num(0.5),
       Double("-64")},
      {"1E308 * Integer 10", OpMultiply, Num(1e308), Int(10), kOverflow},
      {"Int64 max * 1E300", OpMultiply, Big(INT64_MAX), Num(1e300), kOverflow},
      {"INF + 1 (already out of range)", OpAdd, Num(infinity), Num(1), Double("INF")},
      {"NaN - Integer 1", OpSubtract, Num(nan), Int(1), Double("NAN")},
      // two of the Integer kind: a signed 32-bit Integer whatever the widths,
      // back on Doubles past 32 bits
      {"Integer max + Integer 0", OpAdd, Int(INT32_MAX), Int(0), Integer("2147483647")},
      {"Integer min * Integer -1", OpMultiply, Int(INT32_MIN), Int(-1), Double("2147483648")},
      {"Integer max * Integer -1", OpMultiply, Int(INT32_MAX), Int(-1), Integer("-2147483647")},
      {"Integer min + Integer max", OpAdd, Int(INT32_MIN), Int(INT32_MAX), Integer("-1")},
      {"Byte 255 - Byte 255", OpSubtract, Scalar(TVariant::Byte(255)), Scalar(TVariant::Byte(255)),
       Integer("0")},
      {"ShortInt -1 * Byte 255", OpMultiply, Scalar(TVariant::ShortInt(-1)),
       Scalar(TVariant::Byte(255)), Integer("-255")},
      // integers, one of the Int64 kind: a signed 64-bit Int64, wrapping
      {"Int64 max + Int64 max", OpAdd, Big(INT64_MAX), Big(INT64_MAX), Int64("-2")},
      {"Int64 min * Int64 -1", OpMultiply, Big(INT64_MIN), Big(-1), Int64("-9223372036854775808")},
      {"Integer 1 - Int64 min", OpSubtract, Int(1), Big(INT64_MIN), Int64("-9223372036854775807")},
      {"LongWord max + LongWord max", OpAdd, longWordMax, longWordMax, Int64("8589934590")},
      {"Byte 1 - LongWord max", OpSubtract, Scalar(TVariant::Byte(1)), longWordMax,
       Int64("-4294967294")},
      // steps by the unsigned 8-bit 1 in the same classes
      {"Integer max - 1 ++", OpIncrement, Int(INT32_MAX - 1), Missing(), Integer("2147483647")},
      {"ShortInt -128 --", OpDecrement, Scalar(TVariant::ShortInt(-128)), Missing(),
       Integer("-129")},
      {"Byte 0 --", OpDecrement, Scalar(TVariant::Byte(0)), Missing(), Integer("-1")},
      {"Int64 max ++", OpIncrement, Big(INT64_MAX), Missing(), Int64("-9223372036854775808")},
      {"Int64 min --", OpDecrement, Big(INT64_MIN), Missing(), Int64("9223372036854775807")},
      {"LongWord max ++", OpIncrement, longWordMax, Missing(), Int64("4294967296")},
      {"-1E308 -- stays finite", OpDecrement, Num(-1e308), Missing(), Double("-1E308")},
      {"INF ++", OpIncrement, Num(infinity), Missing(), Double("INF")},
      {"NaN --", OpDecrement, Num(nan), Missing(), Double("NAN")},
      // comparisons on the same pairs; NaN is neither below nor above
      {"Int64 max > Integer max", OpGreater, Big(INT64_MAX), Int(INT32_MAX), Boolean(true)},
      {"Int64 min < Int64 max", OpLess, Big(INT64_MIN), Big(INT64_MAX), Boolean(true)},
      {"LongWord max > Integer -1", OpGreater, longWordMax, Int(-1), Boolean(true)},
      {"LongWord max <= Int64 4294967295", OpLessEqual, longWordMax, Big(4294967295LL),
       Boolean(true)},
      {"Int64 2^53 + 1 > 2^53 (as Doubles)", OpGreater, Big((1LL << 53) + 1),
       Num(9007199254740992.0), Boolean(false)},
      {"0.5 < Int64 1", OpLess, Num(0.5), Big(1), Boolean(true)},
      {"Byte 255 > ShortInt 127", OpGreater, Scalar(TVariant::Byte(255)),
       Scalar(TVariant::ShortInt(127)), Boolean(true)},
      {"Integer min >= Integer max", OpGreaterEqual, Int(INT32_MIN), Int(INT32_MAX),
       Boolean(false)},
      {"NaN < 1", OpLess, Num(nan), Num(1), Boolean(false)},
      {"NaN > Integer 1", OpGreater, Num(nan), Int(1), Boolean(false)},
      {"NaN <= 1", OpLessEqual, Num(nan), Num(1), Boolean(true)},
      {"-INF < Int64 min", OpLess, Num(-infinity), Big(INT64_MIN), Boolean(true)},
      // texts that read as numbers stay on the general way
      {"\"2\" + Integer 3", OpAdd, Str("2"), Int(3), Double("5")},
      {"Int64 2 * \" 3\"", OpMultiply, Big(2), Str(" 3"), Double("6")},
      {"\"10\" > Integer 9", OpGreater, Str("10"), Int(9), Boolean(true)},
      {"\"9\" ++", OpIncrement, Str("9"), Missing(), Double("10")},
      {"\"1\\r\" + 1", OpAdd, Str("1\r"), Num(1), kValueType},
  });
}

TEST(OperatorTest, CompoundAssignmentsComputeLikeTheirOperators) {
  // The left side is read like an ordinary operand: an array counts as 0, so array += 2 gives 2
  // and appends nothing, and a missing target less 1 is -1. The routine writes its answer to
  // Result, here a separate variable, and leaves Left alone.
  CheckAll({
      {"array += 2", OpAddAssign, ArrayOf({Num(1)}), Num(2), Double("2")},
      {"array -= Integer 2", OpSubtractAssign, ArrayOf({Num(1)}), Int(2), Integer("-2")},
      {"\"a\" += \"b\"", OpAddAssign, Str("a"), Str("b"), String("ab")},
      {"missing -= 1", OpSubtractAssign, Missing(), Num(1), Double("-1")},
      {"\"a\" -= 1", OpSubtractAssign, Str("a"), Num(1), kValueType},
      {"1E308 += 1E308", OpAddAssign, Num(1e308), Num(1e308), kOverflow},
  });
}

// Two texts are compared byte by byte, so "2" < "10" is false because "2" sorts after "1"; with a
// number on one side the comparison is numeric and "2" < 10 is true. Bytes count as unsigned,
// which puts 0x82 above "z". Of "ab" and "abc" the shorter one is smaller.
TEST(OperatorTest, ComparisonsByClass) {
  // Booleans have two orders. Among themselves, or against a text read as a Boolean, false is
  // below true, but against a number true counts as -1, so true < 0 holds. Missing, Null and
  // arrays take part as 0, whatever the array contains.
  CheckAll({
      {"2 < 10", OpLess, Num(2), Num(10), Boolean(true)},
      {"\"2\" < \"10\"", OpLess, Str("2"), Str("10"), Boolean(false)},
      {"\"2\" < 10", OpLess, Str("2"), Num(10), Boolean(true)},
      {"true < 0", OpLess, Bool(true), Num(0), Boolean(true)},
      {"missing < 1", OpLess, Missing(), Num(1), Boolean(true)},
      {"\"a\" < 1", OpLess, Str("a"), Num(1), kValueType},
      {"2 <= 2", OpLessEqual, Num(2), Num(2), Boolean(true)},
      {"2 >= 3", OpGreaterEqual, Num(2), Num(3), Boolean(false)},
      {"3 > 2", OpGreater, Num(3), Num(2), Boolean(true)},
      {"Integer 3 > true", OpGreater, Int(3), Bool(true), Boolean(true)},
      {"Integer 3 < Integer 4", OpLess, Int(3), Int(4), Boolean(true)},
      {"Integer 3 < 3.5", OpLess, Int(3), Num(3.5), Boolean(true)},
      {"3.5 <= Integer 3", OpLessEqual, Num(3.5), Int(3), Boolean(false)},
      {"Byte 200 > ShortInt -1", OpGreater, Scalar(TVariant::Byte(200)),
       Scalar(TVariant::ShortInt(-1)), Boolean(true)},
      {"Int64 5 > Integer 4", OpGreater, Big(5), Int(4), Boolean(true)},
      {"Int64 min < LongWord 0", OpLess, Big(INT64_MIN), Scalar(TVariant::LongWord(0)),
       Boolean(true)},
      {"\"abc\" < \"abd\"", OpLess, Str("abc"), Str("abd"), Boolean(true)},
      {"\"ab\" < \"abc\"", OpLess, Str("ab"), Str("abc"), Boolean(true)},
      {"\"B\" < \"a\"", OpLess, Str("B"), Str("a"), Boolean(true)},
      {"lead byte above ASCII", OpGreater, Str("\x82\xa0"), Str("z"), Boolean(true)},
      {"Empty < \"a\"", OpLess, EmptyValue(), Str("a"), Boolean(true)},
      {"false < true", OpLess, Bool(false), Bool(true), Boolean(true)},
      {"true > \"false\"", OpGreater, Bool(true), Str("false"), Boolean(true)},
      {"true < \"x\"", OpLess, Bool(true), Str("x"), kValueType},
      {"Empty < Empty", OpLess, EmptyValue(), EmptyValue(), Boolean(false)},
      {"Empty <= Empty", OpLessEqual, EmptyValue(), EmptyValue(), Boolean(true)},
      {"Null >= 0", OpGreaterEqual, NullValue(), Num(0), Boolean(true)},
      {"array > -1", OpGreater, ArrayOf({Num(5)}), Num(-1), Boolean(true)},
  });
}

// "==" and "!=" never raise; each row is checked through both.
TEST(OperatorTest, EqualAndNotEqual) {
  struct TCase {
    const char* Label;
    TVar Left;
    TVar Right;
    bool Equal;
  };
  // For two scalars equal texts settle the answer; otherwise the class of the pair does. "1.0" and
  // the number 1 differ as texts but are equal as numbers, whereas "1" and "1.0" are both texts
  // and stay different. "abc" == 0 is false, where "<" would raise. Null equals the empty text but
  // not 0, although "<" and ">=" read it as 0. Arrays need the same length and equal elements at
  // each depth, and do not equal a scalar or a missing value.
  const TCase cases[] = {
      // equal texts
      {"1 == \"1\"", Num(1), Str("1"), true},
      {"Integer 1 == 1.0", Int(1), Num(1.0), true},
      {"Null == \"\"", NullValue(), Str(""), true},
      {"missing == Null", Missing(), NullValue(), true},
      {"missing == Empty", Missing(), EmptyValue(), true},
      {"Int64 5 == 5", Big(5), Num(5), true},
      {"\"True\" == true", Str("True"), Bool(true), true},
      // texts differ: compared by the class of the pair
      {"\"1.0\" == 1", Str("1.0"), Num(1), true},
      {"\" 5\" == 5", Str(" 5"), Num(5), true},
      {"true == -1", Bool(true), Num(-1), true},
      {"Integer 0 == false", Int(0), Bool(false), true},
      {"true == \"true\"", Bool(true), Str("true"), true},
      {"1 == 2", Num(1), Num(2), false},
      {"\"a\" == \"b\"", Str("a"), Str("b"), false},
      {"\"a\" == \"A\"", Str("a"), Str("A"), false},
      {"\"1\" == \"1.0\"", Str("1"), Str("1.0"), false},
      {"\"abc\" == 0", Str("abc"), Num(0), false},
      {"Null == 0", NullValue(), Num(0), false},
      {"\"abc\" == true", Str("abc"), Bool(true), false},
      // a line break beside the digits makes the text no number
      {"\"1\\r\" == 1", Str("1\r"), Num(1), false},
      {"\"1\\n\" == 1", Str("1\n"), Num(1), false},
      {"\"\\t1 \" == 1", Str("\t1 "), Num(1), true},
      // arrays: by position, keys ignored
      {"same elements", ArrayOf({Num(1), Str("x")}), ArrayOf({Num(1), Str("x")}), true},
      {"elements equal as values", ArrayOf({Num(1)}), ArrayOf({Str("1")}), true},
      {"different lengths", ArrayOf({Num(1), Num(2)}), ArrayOf({Num(1)}), false},
      {"different element", ArrayOf({Num(1), Num(2)}), ArrayOf({Num(1), Num(3)}), false},
      {"nested equal", ArrayOf({ArrayOf({Num(2)})}), ArrayOf({ArrayOf({Str("2")})}), true},
      {"nested differ", ArrayOf({ArrayOf({Num(2)})}), ArrayOf({ArrayOf({Num(3)})}), false},
      {"nested against scalar", ArrayOf({ArrayOf({})}), ArrayOf({Str("")}), false},
      {"empty arrays", ArrayOf({}), ArrayOf({}), true},
      {"array == scalar", ArrayOf({Num(1)}), Num(1), false},
      {"empty array == missing", ArrayOf({}), Missing(), false},
      {"scalar == array", Str(""), ArrayOf({}), false},
  };
  for (const TCase& c : cases) {
    Check({c.Label, OpEqual, c.Left, c.Right, Boolean(c.Equal)});
    Check({c.Label, OpNotEqual, c.Left, c.Right, Boolean(!c.Equal)});
  }

  // Keys are not compared.
  TVar keyed = ArrayOf({Num(1), Num(2)});
  // ArrayOf has named the elements "0" and "1". Renaming them leaves values and positions alone,
  // so the two sides differ in their keys only.
  keyed.MutableItems()[0].Name = "x";
  keyed.MutableItems()[1].Name = "y";
  Check({"different keys", OpEqual, keyed, ArrayOf({Num(1), Num(2)}), Boolean(true)});
}

// Two numbers: "==" answers as by their texts, also where the numbers
// differ but their 15-digit texts agree; a Double against an integer is
// also equal where the numbers are.
TEST(OperatorTest, EqualOnNumbers) {
  // Two NaNs are equal here because their texts agree, against the usual floating-point rule. NaN
  // against the Integer 1 is equal too: it is neither below nor above.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double infinity = std::numeric_limits<double>::infinity();
  struct TCase {
    const char* Label;
    TVar Left;
    TVar Right;
    bool Equal;
  };
  // 0.1 + 0.2 is stored a little above 0.3, but with 15 digits both read "0.3"; 1E15 + 1 needs 16
  // digits and so shares the text of 1E15. An integer's text is written in full, so Int64 10^15
  // against a Double is decided by the numbers: equal to 1E15, not to 1E15 + 2. Int64 2^53 + 1
  // equals the Double 2^53 because no Double lies between them to hold the integer exactly.
  const TCase cases[] = {
      {"0.1 + 0.2 == 0.3 (equal texts)", Num(0.1 + 0.2), Num(0.3), true},
      {"1E15 == 1E15 + 1 (equal texts)", Num(1e15), Num(1e15 + 1), true},
      {"1 == 1.0000001", Num(1), Num(1.0000001), false},
      {"1E-320 == 2E-320", Num(1e-320), Num(2e-320), false},
      {"-0 == 0", Num(-0.0), Num(0), true},
      {"NaN == NaN (equal texts)", Num(nan), Num(nan), true},
      {"INF == INF", Num(infinity), Num(infinity), true},
      {"INF == -INF", Num(infinity), Num(-infinity), false},
      {"Byte 255 == Integer 255", Scalar(TVariant::Byte(255)), Int(255), true},
      {"ShortInt -1 == Byte 255", Scalar(TVariant::ShortInt(-1)), Scalar(TVariant::Byte(255)),
       false},
      {"Int64 -1 == LongWord 4294967295", Big(-1), Scalar(TVariant::LongWord(4294967295u)), false},
      {"Int64 5 == Integer 5", Big(5), Int(5), true},
      {"Integer 5 == Integer 6", Int(5), Int(6), false},
      // a Double against an integer
      {"2.0 == Integer 2", Num(2.0), Int(2), true},
      {"Integer 2 == 2.0000000000000004 (equal texts)", Int(2), Num(2.0000000000000004), true},
      {"Integer 1 == 1.00000000000001", Int(1), Num(1.00000000000001), false},
      {"Integer 3 == 3.5", Int(3), Num(3.5), false},
      {"Integer 0 == -0", Int(0), Num(-0.0), true},
      {"Int64 2^53+1 == 2^53 (equal as numbers)", Big(9007199254740993LL), Num(9007199254740992.0),
       true},
      {"Int64 10^15 == 1E15", Big(1000000000000000LL), Num(1e15), true},
      {"Int64 10^15 == 1E15 + 2", Big(1000000000000000LL), Num(1e15 + 2), false},
      {"Byte 255 == 255.0", Scalar(TVariant::Byte(255)), Num(255.0), true},
      {"Integer -7 == -7.000001", Int(-7), Num(-7.000001), false},
      {"Integer 1 == NaN (compared by class)", Int(1), Num(nan), true},
  };
  for (const TCase& c : cases) {
    Check({c.Label, OpEqual, c.Left, c.Right, Boolean(c.Equal)});
    // The swapped pair must give the same answer, since the Double may stand on either side of the
    // integer.
    Check({c.Label, OpEqual, c.Right, c.Left, Boolean(c.Equal)});
    Check({c.Label, OpNotEqual, c.Left, c.Right, Boolean(!c.Equal)});
  }
}

// The operand is Right. The left one is not read, so the text "abc" there does not raise.
// Complementing n gives -n - 1 in a signed width, 5 becoming -6, and the highest value less n in
// an unsigned one: LongWord 16 gives 4294967295 - 16 = 4294967279.
TEST(OperatorTest, NotComplementsInTheOperandsWidth) {
  // A Double is rounded half to even first, 2.5 to 2 and so to -3. It becomes an Integer if it
  // fits and otherwise an Int64: 3E9 gives -3000000001, while 1E300 fits neither and is an invalid
  // operation. The text "3E9" gets no 64-bit try and is a value type error. Missing, Null and
  // arrays count as the unsigned 8-bit 0, hence 255.
  CheckAll({
      {"!true", OpNot, Missing(), Bool(true), Boolean(false)},
      {"!false", OpNot, Missing(), Bool(false), Boolean(true)},
      {"!0", OpNot, Missing(), Num(0), Integer("-1")},
      {"!1", OpNot, Missing(), Num(1), Integer("-2")},
      {"!-1", OpNot, Missing(), Num(-1), Integer("0")},
      {"!2.5", OpNot, Missing(), Num(2.5), Integer("-3")},
      {"!3E9", OpNot, Missing(), Num(3e9), Int64("-3000000001")},
      {"!1E300", OpNot, Missing(), Num(1e300), kInvalidOperation},
      {"!Integer 5", OpNot, Missing(), Int(5), Integer("-6")},
      {"!Int64 0", OpNot, Missing(), Big(0), Int64("-1")},
      {"!Byte 255", OpNot, Missing(), Scalar(TVariant::Byte(255)), Byte("0")},
      {"!ShortInt -1", OpNot, Missing(), Scalar(TVariant::ShortInt(-1)), ShortInt("0")},
      {"!LongWord 16", OpNot, Missing(), Scalar(TVariant::LongWord(16)), LongWord("4294967279")},
      {"!missing", OpNot, Missing(), Missing(), Byte("255")},
      {"!Null", OpNot, Missing(), NullValue(), Byte("255")},
      {"!array", OpNot, Missing(), ArrayOf({Num(0)}), Byte("255")},
      {"!Empty", OpNot, Missing(), EmptyValue(), ShortInt("-1")},
      {"!\"5\"", OpNot, Missing(), Str("5"), Integer("-6")},
      {"!\"2.5\"", OpNot, Missing(), Str("2.5"), Integer("-3")},
      {"!\"3E9\"", OpNot, Missing(), Str("3E9"), kValueType},
      {"!\"TRUE\"", OpNot, Missing(), Str("TRUE"), Boolean(false)},
      {"!\"false\"", OpNot, Missing(), Str("false"), Boolean(true)},
      {"!\"abc\"", OpNot, Missing(), Str("abc"), kValueType},
      {"left is ignored", OpNot, Str("abc"), Num(0), Integer("-1")},
  });
}

TEST(OperatorTest, SizeofCountsArraysOnly) {
  // An array gives its element count as an Integer. The other operands give the same unsigned
  // 32-bit 16 whatever they hold, so the result for "abc" says nothing about its length.
  CheckAll({
      {"sizeof array of three", OpSizeof, Missing(), ArrayOf({Num(1), Num(2), Num(3)}),
       Integer("3")},
      {"sizeof empty array", OpSizeof, Missing(), ArrayOf({}), Integer("0")},
      {"sizeof 5", OpSizeof, Missing(), Num(5), LongWord("16")},
      {"sizeof \"abc\"", OpSizeof, Missing(), Str("abc"), LongWord("16")},
      {"sizeof missing", OpSizeof, Missing(), Missing(), LongWord("16")},
      {"sizeof Null", OpSizeof, Missing(), NullValue(), LongWord("16")},
  });
}

// --- Assignment and aliasing ----------------------------------------------------------

TEST(OperatorTest, AssignCopiesDeeplyAndKeepsTheTargetName) {
  TVar source = ArrayOf({ArrayOf({Str("deep")}), Num(2)});
  TVar target = Scalar(TVariant::Integer(1), "a");
  // The target is passed both as Left and as Result. Its old Integer gives way to an array while
  // its name stays.
  OpAssign(target, source, target);
  EXPECT_EQ(target.Name, "a");
  ASSERT_TRUE(target.IsArray());
  ASSERT_EQ(target.Items().size(), 2u);
  EXPECT_EQ(target.Items()[1].Name, "1");
  // The change goes through both levels of the copy. Had either level been shared, the text in
  // source would change with it.
  SetVarValue(target.MutableItems()[0].MutableItems()[0], TVariant::String("changed"));
  EXPECT_EQ(source.Items()[0].Items()[0].Scalar(), TVariant::String("deep"));

  // Assigning a variable without a value takes the value away, but not the name.
  OpAssign(target, Missing(), target);
  EXPECT_EQ(target.Name, "a");
  EXPECT_FALSE(target.HasValue());

  // The right operand may be an element of the target itself.
  TVar holder = ArrayOf({ArrayOf({Num(7)})});
  holder.Name = "h";
  // The right operand lies inside the value being replaced. Dropping the old array before the copy
  // is made would destroy the operand; ((7)) has to become (7).
  OpAssign(holder, holder.Items()[0], holder);
  EXPECT_EQ(holder.Name, "h");
  ASSERT_TRUE(holder.IsArray());
  EXPECT_EQ(holder.Items()[0].Scalar(), TVariant::Double(7));
}

// Increment is called with Left and Result the same variable.
TEST(OperatorTest, RoutinesReadTheirOperandsBeforeWritingResult) {
  TVar variable = Scalar(TVariant::Integer(5), "i");
  OpIncrement(variable, TVar(), variable);
  EXPECT_EQ(variable.Name, "i");
  EXPECT_EQ(variable.Scalar(), TVariant::Integer(6));

  TVar text = Scalar(TVariant::String("ab"), "t");
  // Left, Right and Result are one variable, so both operands must be read in full before the
  // joined text is stored.
  OpConcatAssign(text, text, text);
  EXPECT_EQ(text.Scalar(), TVariant::String("abab"));

  TVar array = ArrayOf({Num(1), Num(2)});
  // The elements have to be counted before the Integer replaces the array.
  OpSizeof(TVar(), array, array);
  EXPECT_EQ(array.Scalar(), TVariant::Integer(2));

  TVar same = ArrayOf({Num(1)});
  // Both operands would be gone if the Boolean were stored before the comparison ended.
  OpEqual(same, same, same);
  EXPECT_EQ(same.Scalar(), TVariant::Boolean(true));
}

// ‘$s .= x’ as the engine runs it: the target's value is copied into the
// operand, the routine writes the result (which the statement keeps), and the
// result is stored into the target. Two variables that share a text, and the
// results kept of earlier statements, each keep their own text.
TEST(OperatorTest, ConcatAssignLeavesSharedTextsApart) {
  const auto concatAssign = [](TVar& target, const TVar& right) {
    TVar operand;
    AssignVar(operand, target);
    TVar result;
    OpConcatAssign(operand, right, result);
    AssignVar(target, result);
    // The returned value stands for the result a statement keeps. The target was assigned from it,
    // so a later append must not show up here even if the two share one text.
    return result;
  };
  TVar first = Scalar(TVariant::String("ab"), "a");
  // Copied before the first append, so both variables start from the same "ab" and must part into
  // "abc" and "abd".
  TVar second = first;
  const TVar firstResult = concatAssign(first, Str("c"));
  const TVar secondResult = concatAssign(second, Str("d"));
  const TVar again = concatAssign(first, Num(1));
  TVar chained;
  OpConcat(first, Str("e"), chained);
  // Left and Result are the same here. chained grows from "abc1e" to "abc1ef", while first, from
  // which it began, must keep "abc1".
  OpConcat(chained, Str("f"), chained);
  const TVar thenFirst = concatAssign(first, Str("g"));
  EXPECT_EQ(first.Scalar(), TVariant::String("abc1g"));
  EXPECT_EQ(second.Scalar(), TVariant::String("abd"));
  EXPECT_EQ(firstResult.Scalar(), TVariant::String("abc"));
  EXPECT_EQ(secondResult.Scalar(), TVariant::String("abd"));
  EXPECT_EQ(again.Scalar(), TVariant::String("abc1"));
  EXPECT_EQ(chained.Scalar(), TVariant::String("abc1ef"));
  EXPECT_EQ(thenFirst.Scalar(), TVariant::String("abc1g"));
  EXPECT_EQ(first.Name, "a");
}

// --- Built-in functions ---------------------------------------------------------------

std::vector<AnsiString> Keys(const TVar& array) {
  // The order and duplicates are kept, since the test of "unset" has to see which of two equal
  // keys is gone.
  std::vector<AnsiString> keys;
  for (const TVar& item : array.Items()) keys.push_back(item.Name);
  return keys;
}

TEST(FunctionTest, ArrayKeysItsArgumentsInOrder) {
  TVar result = Scalar(TVariant::Integer(0), "r");
  FnArray({Str("a"), Str("b"), Str("c")}, result);
  EXPECT_EQ(result.Name, "r");
  ASSERT_TRUE(result.IsArray());
  EXPECT_EQ(Keys(result), (std::vector<AnsiString>{"0", "1", "2"}));
  EXPECT_EQ(result.Items()[2].Scalar(), TVariant::String("c"));

  TVar named = Str("named");
  // An argument's own name must not become its key; by its position this one gets "3".
  named.Name = "ignored";
  // Result still holds the three elements of the first call. They have to go, so that the keys
  // start at "0" again. The argument without a value still takes a place, which is why the one
  // after it is "3" and not "2".
  FnArray({Num(1), ArrayOf({Num(2), Num(3)}), Missing(), named}, result);
  EXPECT_EQ(Keys(result), (std::vector<AnsiString>{"0", "1", "2", "3"}));
  ASSERT_TRUE(result.Items()[1].IsArray());
  EXPECT_EQ(result.Items()[1].Items()[0].Name, "0");
  EXPECT_EQ(result.Items()[1].Items()[0].Scalar(), TVariant::Double(2));
  EXPECT_FALSE(result.Items()[2].HasValue());
  EXPECT_EQ(result.Items()[3].Scalar(), TVariant::String("named"));
}

TEST(FunctionTest, UnsetRemovesTheFirstElementWithTheKey) {
  struct TCase {
    const char* Label;
    TVar Array;
    TVar Key;
    std::vector<AnsiString> Keys;
  };
  TVar duplicates = ArrayOf({Num(1), Num(2), Num(3)});
  // The keys are now "0", "1", "0". Removing "0" must leave "1", "0"; the order "0", "1" would
  // mean that the last one went instead.
  duplicates.MutableItems()[2].Name = "0";
  TVar textKeys = ArrayOf({Num(1), Num(2), Num(3)});
  textKeys.MutableItems()[0].Name = "";
  textKeys.MutableItems()[1].Name = "1.5";
  textKeys.MutableItems()[2].Name = "A";
  // The key is turned into its text and matched exactly: the Double 1 finds "1" and 1.5 finds
  // "1.5", but "01" finds nothing and "a" does not find "A". Null and an array have an empty text
  // as keys, so they remove the element with the empty name, even when the array contains "A". The
  // keys left are not renumbered: taking "1" out of three leaves "0" and "2".
  const TCase cases[] = {
      {"middle element", ArrayOf({Str("a"), Str("b"), Str("c")}), Num(1), {"0", "2"}},
      {"last element", ArrayOf({Num(7)}), Num(0), {}},
      {"absent key", ArrayOf({Num(7), Num(8)}), Str("9"), {"0", "1"}},
      {"key text, not number", ArrayOf({Num(7), Num(8)}), Str("01"), {"0", "1"}},
      {"first of two", duplicates, Str("0"), {"1", "0"}},
      {"Double key", textKeys, Num(1.5), {"", "A"}},
      {"Null key", textKeys, NullValue(), {"1.5", "A"}},
      {"array key", textKeys, ArrayOf({Str("A")}), {"1.5", "A"}},
      {"case-sensitive", textKeys, Str("a"), {"", "1.5", "A"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TVar result = Scalar(TVariant::Integer(0), "r");
    FnUnset({c.Array, c.Key}, result);
    EXPECT_EQ(result.Name, "r");
    ASSERT_TRUE(result.IsArray());
    EXPECT_EQ(Keys(result), c.Keys);
  }

  TVar result;
  FnUnset({ArrayOf({Str("a"), Str("b"), Str("c")}), Num(1)}, result);
  // The rows above look at keys only. This checks that the right value went too: "c" has moved up
  // to position 1.
  EXPECT_EQ(result.Items()[1].Scalar(), TVariant::String("c"));
}

TEST(FunctionTest, UnsetPassesANonArrayThrough) {
  TVar result = Scalar(TVariant::Integer(0), "r");
  FnUnset({Num(5), Num(0)}, result);
  EXPECT_EQ(result.Name, "r");
  EXPECT_EQ(result.Scalar(), TVariant::Double(5));

  // Result holds 5 from the call before, so a routine that left it alone for a missing argument
  // would be noticed.
  FnUnset({Missing(), Num(0)}, result);
  EXPECT_EQ(result.Name, "r");
  EXPECT_FALSE(result.HasValue());
}

TEST(FunctionTest, UnsetOfTheLastElementLeavesAnEmptyArray) {
  TVar unsetResult;
  // Removing the only element must leave an array of no elements, not a missing value: "sizeof"
  // then gives the Integer 0 and not the 16 of a non-array.
  FnUnset({ArrayOf({Num(7)}), Num(0)}, unsetResult);
  TVar isArray;
  FnIsArray({unsetResult}, isArray);
  EXPECT_EQ(isArray.Scalar(), TVariant::Boolean(true));
  TVar size;
  OpSizeof(TVar(), unsetResult, size);
  EXPECT_EQ(size.Scalar(), TVariant::Integer(0));
}

TEST(FunctionTest, IsArrayAndNull) {
  const std::pair<TVar, bool> cases[] = {
      {Num(5), false},       {NullValue(), false}, {Missing(), false},
      {Str("array"), false}, {ArrayOf({}), true},  {ArrayOf({Num(1)}), true},
  };
  const std::string name = "r";
  for (const auto& [argument, expected] : cases) {
    // Result begins as an array, so a routine that looked at Result instead of its argument would
    // fail the rows that expect false.
    TVar result = ArrayOf({Num(1)});
    result.Name = name;
    FnIsArray({argument}, result);
    EXPECT_EQ(result.Name, name);
    EXPECT_EQ(result.Scalar(), TVariant::Boolean(expected));
  }

  TVar result = ArrayOf({Num(1)});
  result.Name = "r";
  FnNull({}, result);
  EXPECT_EQ(result.Name, "r");
  ASSERT_TRUE(result.IsScalar());
  EXPECT_TRUE(result.Scalar().IsNull());
  // Null reads as each operator's default.
  Check({"null() + 1", OpAdd, result, Num(1), Double("1")});
  // The same variable counted as 0 for "+" above and is an empty text for ".".
  Check({"null() . \"x\"", OpConcat, result, Str("x"), String("x")});
}

// --- Registration -------------------------------------------------------------------

TEST(RegistrationTest, GlobalOperatorsHoldTheTwentyThreeRowsInOrder) {
  struct TRow {
    const char* Name;
    TOperatorHandler Handler;
    // The rows form four groups by this number: 0 for operators between two operands, 1 for the
    // assignments, 2 for "!" and "sizeof", which read Right, and 3 for "++" and "--", which read
    // Left.
    int32_t Fixity;
    // Operators of one level share a number: 0 for the divisions, "*" and the one-operand
    // operators, 1 for "+", "-" and ".", 2 for the ordering comparisons, 3 for "==" and "!=", 4
    // for the bitwise ones, 5 for the assignments.
    uint8_t Priority;
    int32_t OperandMode;
  };
  // The position is part of the check: row i must be entry i of the table. A new operator needs
  // its row at the same place, and both 23s below raised.
  const TRow rows[] = {
      {"/", OpDivide, 0, 0, 0},
      {"*", OpMultiply, 0, 0, 0},
      {"+", OpAdd, 0, 1, 0},
      {"-", OpSubtract, 0, 1, 0},
      {".", OpConcat, 0, 1, 0},
      {"\\", OpIntDivide, 0, 0, 0},
      {"++", OpIncrement, 3, 0, 2},
      {"--", OpDecrement, 3, 0, 2},
      {"=", OpAssign, 1, 5, 1},
      {"+=", OpAddAssign, 1, 5, 1},
      {"-=", OpSubtractAssign, 1, 5, 1},
      {".=", OpConcatAssign, 1, 5, 1},
      {"<", OpLess, 0, 2, 0},
      {">", OpGreater, 0, 2, 0},
      {"<=", OpLessEqual, 0, 2, 0},
      {">=", OpGreaterEqual, 0, 2, 0},
      {"==", OpEqual, 0, 3, 0},
      {"!=", OpNotEqual, 0, 3, 0},
      {"!", OpNot, 2, 0, 0},
      {"|", OpOr, 0, 4, 0},
      {"&", OpAnd, 0, 4, 0},
      {"^", OpXor, 0, 4, 0},
      {"sizeof", OpSizeof, 2, 0, 0},
  };
  const TOperators& operators = GlobalOperators();
  // Fatal, so that the loop does not ask for entries a shorter table lacks.
  ASSERT_EQ(operators.Count(), 23);
  for (int32_t i = 0; i < 23; ++i) {
    const TOperationData& entry = operators.Item(i);
    const TRow& row = rows[i];
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(entry.Name, row.Name);
    EXPECT_EQ(entry.Handler, row.Handler);
    EXPECT_EQ(entry.Fixity, row.Fixity);
    EXPECT_EQ(entry.Priority, row.Priority);
    EXPECT_EQ(entry.OperandMode, row.OperandMode);
    // Looking the name up has to lead back to the same entry, so "+" must not find "++" or "+=".
    EXPECT_EQ(operators.IndexOf(row.Name), i);
  }
}

TEST(RegistrationTest, GlobalFunctionsFindTheFourBuiltins) {
  struct TRow {
    const char* Name;
    int32_t ArgCount;
  };
  // The entries are looked up by name, so the order of this list carries no meaning. "array" has
  // -1 because it takes no fixed number of arguments; the calls above pass three and four.
  const TRow rows[] = {{"unset", 2}, {"isarray", 1}, {"null", 0}, {"array", -1}};
  const TFunctions& functions = GlobalFunctions();
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    const TFunctionData& entry = functions.FindFunction(row.Name);
    EXPECT_EQ(entry.Name, row.Name);
    EXPECT_EQ(entry.ArgCount, row.ArgCount);
    EXPECT_FALSE(entry.IsUser);
    EXPECT_TRUE(static_cast<bool>(entry.Handler));
  }
  // The handlers are the library's own: "array" builds a keyed array.
  TVar result;
  functions.FindFunction("array").Handler({Str("x")}, result);
  ASSERT_TRUE(result.IsArray());
  EXPECT_EQ(Keys(result), std::vector<AnsiString>{"0"});
}

}  // namespace
}  // namespace zelk
