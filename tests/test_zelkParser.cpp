// Tests of the expression evaluator: reduction by levels, assignment,
// variable resolution and indexing, function calls with their argument checks,
// string literal expansion, and the script errors each of them raises.
//
// Most cases are rows of a table: a set-up run first (expressions separated by
// ";"), then the expression, then the expected value, and where it matters the
// variables left in memory and the host calls made, in order.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "zelkConsts.h"
#include "zelkParser.h"
namespace zelk {
namespace {

using test_support::Describe;
using test_support::Tokens;

// Every variable of a memory, in creation order: "a=Double 1; b=Null".
std::string Describe(const TVarMemory& memory) {
  std::string text;
  for (int32_t index = 0; index < memory.Count(); ++index) {
    if (!text.empty()) text += "; ";
    const TVar& variable = memory.Items()[static_cast<size_t>(index)];
    text += AnsiToUtf8(variable.Name) + "=" + Describe(variable);
  }
  return text;
}

TVar Evaluate(std::u16string_view text, TVarMemory& memory) {
  const TWordTokenArray tokens = Tokens(text);
  TProcToken result;
  TRunContext run;
  EvaluateTokens(run, tokens, memory, result);
  return result.Value;
}

// Evaluates each ";"-separated part of `setup` in turn.
void RunSetup(std::u16string_view setup, TVarMemory& memory) {
  while (!setup.empty()) {
    const size_t end = setup.find(u';');
    Evaluate(setup.substr(0, end), memory);
    setup = end == std::u16string_view::npos ? std::u16string_view() : setup.substr(end + 1);
  }
}

// Host calls in the order they were made, as "name(argument,...)".
std::vector<std::string>& CallLog() {
  static std::vector<std::string> log;
  return log;
}

std::string JoinedLog() {
  std::string text;
  for (const std::string& call : CallLog()) text += (text.empty() ? "" : ",") + call;
  return text;
}

// An argument's value; a Name, which arguments must not carry, shows as "name:".
std::string ArgumentText(const TVar& argument) {
  if (!argument.Name.empty()) return AnsiToUtf8(argument.Name) + ":" + Describe(argument);
  if (!argument.HasValue()) return "none";
  if (argument.IsArray()) return Describe(argument);
  if (argument.Scalar().IsNull()) return "null";
  return AnsiToUtf8(argument.Scalar().ToText());
}

// A host function that logs its call and yields the call's text, or `number`
// when one is given.
TFunctionHandler Logged(std::string name, std::optional<double> number = {}) {
  return [name, number](const TFunctionArgument& args, TVar& result) {
    std::string call = name + "(";
    for (size_t index = 0; index < args.size(); ++index) {
      if (index > 0) call += ',';
      call += ArgumentText(args[index]);
    }
    call += ")";
    CallLog().push_back(call);
    SetVarValue(result, number ? TVariant::Double(*number) : TVariant::String(Utf8ToAnsi(call)));
  };
}

// The host functions of these tests, linked into the global registry for one
// test: f takes two arguments, g one or more, h one, n, p, q and r none;
// fail raises "boom"; eval evaluates its argument as an expression of its own,
// so that a failure inside it shows how call failures nest.
class ExpressionTest : public testing::Test {
 protected:
  ExpressionTest() {
    FHost.AddFunction("f", 2, Logged("f"));
    FHost.AddFunction("g", -1, Logged("g"));
    FHost.AddFunction("h", 1, Logged("h"));
    FHost.AddFunction("n", 0, Logged("n"));
    FHost.AddFunction("p", 0, Logged("p", 1));
    FHost.AddFunction("q", 0, Logged("q", 2));
    FHost.AddFunction("r", 0, Logged("r", 3));
    FHost.AddFunction("fail", 1, [](const TFunctionArgument&, TVar&) { throw Exception("boom"); });
    FHost.AddFunction("alien", 0,
                      [](const TFunctionArgument&, TVar&) { throw std::runtime_error("alien"); });
    FHost.AddFunction("eval", 1, [](const TFunctionArgument& args, TVar& result) {
      TVarMemory memory;
      TVar value =
          Evaluate(AnsiToWide(GetVarValue(args[0], TVariant::String("")).ToText()), memory);
      AssignVar(result, value);
    });
    GlobalFunctions().Link(FHost);
    CallLog().clear();
  }
  ~ExpressionTest() override { GlobalFunctions().Unlink(FHost); }

 private:
  TFunctions FHost;
};

struct TValueCase {
  const char16_t* Setup;
  const char16_t* Expression;
  const char* Expected;          // Describe() of the value
  const char* Memory = nullptr;  // Describe() of the memory afterwards, when checked
  const char* Log = nullptr;     // the host calls made by the expression, when checked
};

void CheckValueCases(const std::vector<TValueCase>& cases) {
  for (const TValueCase& row : cases) {
    SCOPED_TRACE(WideToUtf8(row.Expression));
    TVarMemory memory;
    RunSetup(row.Setup, memory);
    CallLog().clear();
    try {
      EXPECT_EQ(Describe(Evaluate(row.Expression, memory)), row.Expected);
    } catch (const ETokenError& error) {
      ADD_FAILURE() << "raised " << AnsiToUtf8(error.Message()) << " at "
                    << AnsiToUtf8(error.TokenText) << " " << error.Position;
    } catch (const Exception& error) {
      ADD_FAILURE() << "raised " << AnsiToUtf8(error.Message());
    }
    if (row.Memory) {
      EXPECT_EQ(Describe(memory), row.Memory);
    }
    if (row.Log) {
      EXPECT_EQ(JoinedLog(), row.Log);
    }
  }
}

struct TErrorCase {
  const char16_t* Setup;
  const char16_t* Expression;
  const char* Message;  // UTF-8
  const char* Token;    // the token text; nullptr where any token will do
  int32_t Position;
  int32_t Line;
  const char* Memory = nullptr;
  const char* Log = nullptr;
};

void CheckError(const std::function<void()>& action, const TErrorCase& row) {
  try {
    action();
    ADD_FAILURE() << "no error raised; expected " << row.Message;
  } catch (const ETokenError& error) {
    EXPECT_EQ(error.Message(), Utf8ToAnsi(row.Message)) << AnsiToUtf8(error.Message());
    if (row.Token) {
      EXPECT_EQ(error.TokenText, Utf8ToAnsi(row.Token)) << AnsiToUtf8(error.TokenText);
    }
    EXPECT_EQ(error.Position, row.Position);
    EXPECT_EQ(error.Line, row.Line);
  } catch (const Exception& error) {
    ADD_FAILURE() << "not an ETokenError: " << AnsiToUtf8(error.Message());
  }
}

void CheckErrorCases(const std::vector<TErrorCase>& cases) {
  for (const TErrorCase& row : cases) {
    SCOPED_TRACE(WideToUtf8(row.Expression));
    TVarMemory memory;
    RunSetup(row.Setup, memory);
    CallLog().clear();
    CheckError([&] { Evaluate(row.Expression, memory); }, row);
    if (row.Memory) {
      EXPECT_EQ(Describe(memory), row.Memory);
    }
    if (row.Log) {
      EXPECT_EQ(JoinedLog(), row.Log);
    }
  }
}

// --- Reduction by levels and assignment ----------------------------------------

TEST_F(ExpressionTest, ReducesByLevels) {
  CheckValueCases({
      {u"", u"1 + 2 * 3", "Double 7"},
      {u"", u"(1 + 2) * 3", "Double 9"},
      {u"", u"10 - 4 - 3", "Double 3"},
      {u"", u"1 . 2 * 3", "String 16"},
      {u"", u"1 | 2 == 2", "Integer -1"},  // "==" (level 3) before "|" (level 4)
      {u"", u"2 * !0", "Double -2"},       // a prefix operator goes first in its level
      {u"$a = true", u"!!$a", "Boolean True"},
      {u"$a = array(1, 2, 3)", u"sizeof $a", "Integer 3"},
      {u"", u"()", "none"},
      {u"", u"5++", "none"},  // an increment that is not glued removes its operand
      {u"", u"$x", "Null", "x=Null"},
      // Operands are evaluated when their operator is reduced.
      {u"", u"p() + q() * r()", "Double 7", nullptr, "q(),r(),p()"},
  });
}

TEST_F(ExpressionTest, UnaryMinusAppliesBeforeALiteralOrAReducedValue) {
  CheckValueCases({
      {u"", u"-3 * 2", "Double -6"},
      {u"", u"$a = -3", "Double -3", "a=Double -3"},
      {u"", u"1 < -2", "Boolean False"},
  });
  CheckErrorCases({
      {u"", u"2 * -3", "式がありません", "-", 5, 0},
      {u"", u"-$a", "式がありません", "-", 1, 0},
  });
}

TEST_F(ExpressionTest, AssignsRightToLeft) {
  CheckValueCases({
      // The right-hand "=" resolves its target first, so b is created before a.
      {u"", u"$a = $b = 2", "Double 2", "b=Double 2; a=Double 2"},
      {u"$b = 1", u"$a = $b += 1", "Double 2", "b=Double 2; a=Double 2"},
  });
}

TEST_F(ExpressionTest, ReportsMisplacedOperatorsAndOperands) {
  CheckErrorCases({
      {u"", u"1 +", "式がありません", "+", 3, 0},
      {u"", u"+ 1", "式がありません", "+", 1, 0},
      // The target is resolved before the right operand fails.
      {u"", u"$a = 5++", "式がありません", "++", 7, 0, "a=Null"},
      {u"", u"1 2", "不正な文", "1", 1, 0},
      // A group takes over the run of its inner result.
      {u"", u"(1 + 2) 3", "不正な文", "+", 4, 0},
      {u"", u"n() 1", "不正な文", "n", 1, 0, nullptr, "n()"},
      {u"$a = 1", u"$a ++$b", "不正な文", "$", 1, 0, "a=Double 1; b=Integer 1"},
      {u"", u"5 = 1", "代入できません", "=", 3, 0},
      {u"", u"($a) = 1", "代入できません", "=", 6, 0, ""},
      {u"", u"$a + 1 = 2", "代入できません", "=", 8, 0, "a=Null"},
      {u"", u"'a' + 1", "演算する値の型が正しくありません", "+", 5, 0},
      {u"", u"1 / 0", "演算実行実行エラー\r\nFloating point division by zero", "/", 3, 0},
  });
}

TEST_F(ExpressionTest, EmptyExpressionLeavesTheResultUntouched) {
  for (const char16_t* text : {u"", u"   "}) {
    SCOPED_TRACE(WideToUtf8(text));
    TVarMemory memory;
    TProcToken result;
    result.Kind = pkGroup;
    NewVar(result.Value, "", TVariant::String("kept"));
    TRunContext run;
    EvaluateTokens(run, Tokens(text), memory, result);
    EXPECT_EQ(result.Kind, pkGroup);
    EXPECT_EQ(Describe(result.Value), "String kept");
  }
}

TEST_F(ExpressionTest, ResultCarriesTheFinalElementsRun) {
  TVarMemory memory;
  TProcToken result;
  TRunContext run;
  EvaluateTokens(run, Tokens(u"1 + 2"), memory, result);
  EXPECT_EQ(result.Kind, pkValue);
  EXPECT_EQ(WideToUtf8(TokensToText(result.Tokens)), "+");
  EXPECT_EQ(Describe(result.Value), "Double 3");
}

TEST_F(ExpressionTest, ApplyOperatorWrapsHandlerFailuresAtTheRun) {
  const TWordTokenArray run = Tokens(u"\r\n $x + 1");
  TVar one;
  NewVar(one, "", TVariant::Double(1));
  TVar result;
  const TOperationData& plus = GlobalOperators().Item(GlobalOperators().IndexOf("+"));
  ApplyOperator(plus.Handler, one, one, result, run);
  EXPECT_EQ(Describe(result), "Double 2");

  struct TCase {
    TOperatorHandler Handler;
    const char* Message;
  };
  const TCase cases[] = {
      {[](const TVar&, const TVar&, TVar&) { throw EValueTypeError("type"); },
       "演算する値の型が正しくありません"},
      {[](const TVar&, const TVar&, TVar&) { throw Exception("plain"); },
       "演算実行実行エラー\r\nplain"},
      {[](const TVar&, const TVar&, TVar&) { throw ETokenError("inner", "t", 9, 9); },
       "演算実行実行エラー\r\ninner"},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Message);
    // The whole run's text, at its first token (a blank on line 1).
    CheckError([&] { ApplyOperator(row.Handler, one, one, result, run); },
               {u"", u"", row.Message, " $x + 1", 3, 1});
  }
}

// Cases where no particular message is required, but the evaluation must
// end in a script error rather than a crash.
TEST_F(ExpressionTest, MalformedReferencesAndConsumedOperatorsRaiseScriptErrors) {
  struct TCase {
    const char16_t* Setup;
    const char16_t* Expression;
  };
  const TCase cases[] = {
      {u"", u"1 + ++"},                      // "++" takes the "+" away before its turn
      {u"", u"++--$a = 1"},                  // an assignment without a target
      {u"", u"${}"},                         // a brace group that names no variable
      {u"$a = array(7)", u"$a[1][] . 'x'"},  // "[]" with no array to append to
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(WideToUtf8(row.Expression));
    TVarMemory memory;
    RunSetup(row.Setup, memory);
    EXPECT_THROW(Evaluate(row.Expression, memory), ETokenError);
  }
}

TEST_F(ExpressionTest, AssignmentTargetSurvivesChangesToItsArray) {
  // The right operand grows the array that holds the target.
  CheckValueCases({
      {u"$a = array(1)", u"$a[0] = ($a[] = 7)", "Double 7", "a=[0=Double 7,1=Double 7]"},
  });
  // The right operand replaces that array by a scalar: the store is either
  // dropped or goes to the element found anew, but never to released storage.
  TVarMemory memory;
  RunSetup(u"$a = array(1)", memory);
  EXPECT_EQ(Describe(Evaluate(u"$a[0] = ($a = 5)", memory)), "Double 5");
  const std::string after = Describe(memory);
  EXPECT_TRUE(after == "a=Double 5" || after == "a=[0=Double 5]") << after;
}

TEST_F(ExpressionTest, DeepNestingEndsInAScriptError) {
  const std::u16string text = std::u16string(10000, u'(') + u"1" + std::u16string(10000, u')');
  TVarMemory memory;
  try {
    Evaluate(text, memory);
    ADD_FAILURE() << "no error raised";
  } catch (const ETokenError& error) {
    EXPECT_EQ(error.Message(), Message(TMessageId::NestingTooDeep)) << AnsiToUtf8(error.Message());
  }
}

// --- Variable resolution and indexing ------------------------------------------

TEST_F(ExpressionTest, ResolvesVariablesAndElements) {
  CheckValueCases({
      // Reading never creates an element; writing appends it at the end.
      {u"$a = array(0)", u"$a[5]", "none", "a=[0=Double 0]"},
      {u"$a = array(0)", u"$a[5] = 1", "Double 1", "a=[0=Double 0,5=Double 1]"},
      // Reading an index of a scalar turns it into an empty array.
      {u"$s = 'abc'", u"$s[0]", "none", "s=[]"},
      {u"$a[] = 1", u"$a[] = 2", "Double 2", "a=[0=Double 1,1=Double 2]"},
      {u"$a[0] = 'x';$a[2] = 'y'", u"$a[] = 'z'", "String z",
       "a=[0=String x,2=String y,1=String z]"},
      // "[]" appends even when the reference is only read.
      {u"$a = array(7)", u"$a[] . 'x'", "String x", "a=[0=Double 7,1=Null]"},
      {u"", u"$a[1.5] = 1", "Double 1", "a=[1.5=Double 1]"},
      {u"", u"$a[0][1] = 2", "Double 2", "a=[0=[1=Double 2]]"},
      {u"$a['x'] = 1", u"$a[\"x\"] . $a['X']", "String 1", "a=[x=Double 1]"},
      {u"$a = array(4, 5)", u"${a[1]}", "Double 5"},
      {u"$a = array(4, 5)", u"${a}", "[0=Double 4,1=Double 5]"},
  });
}

// A key that finds no element creates one under its own text, except the
// empty key, which creates it under the next free number; a store goes to the
// element created, found again after the right operand or a deeper index ran.
// "1" and "1.0" are different keys.
TEST_F(ExpressionTest, StoresReachTheElementTheKeyCreated) {
  CheckValueCases({
      {u"", u"$a[\"\"] = 'x'", "String x", "a=[0=String x]"},
      {u"$k = ''", u"$a[$k] = 'y'", "String y", "k=String ; a=[0=String y]"},
      {u"", u"$b[''] .= 'z'", "String z", "b=[0=String z]"},
      {u"", u"$c[''] += 2", "Double 2", "c=[0=Double 2]"},
      {u"$a = array(5)", u"$a[''] = 6", "Double 6", "a=[0=Double 5,1=Double 6]"},
      {u"", u"$a[''] = ($a[] = 7)", "Double 7", "a=[0=Double 7,1=Double 7]"},
      {u"", u"$a[''][''] = 1", "Double 1", "a=[0=[0=Double 1]]"},
      {u"", u"$a['']['x'] = 1", "Double 1", "a=[0=[x=Double 1]]"},
      {u"", u"$a[][''] = 1", "Double 1", "a=[0=[0=Double 1]]"},
      {u"", u"$a[''][$i = 'k'] = 1", "Double 1", "a=[0=[k=Double 1]]; i=String k"},
      {u"", u"$a['']++", "Null", "a=[0=Integer 1]"},
      {u"$a['1'] = 'o'", u"$a['1.0'] .= 'p'", "String p", "a=[1=String o,1.0=String p]"},
      {u"$a['1'] = 'o'", u"$a[1.0] .= 'q'", "String oq", "a=[1=String oq]"},
  });
}

TEST_F(ExpressionTest, IncrementsYieldBeforeOrAfterAndCreateWhatTheyName) {
  CheckValueCases({
      {u"$a = 5", u"$a++", "Double 5", "a=Double 6"},
      {u"$a = 5", u"++$a", "Double 6", "a=Double 6"},
      {u"$a = 1", u"++$a++", "Double 2", "a=Double 3"},
      {u"", u"$n--", "Null", "n=Integer -1"},
      {u"", u"$b[3]++", "Null", "b=[3=Integer 1]"},
      {u"$a = array(5)", u"$a[0]++ + 1", "Double 6", "a=[0=Double 6]"},
  });
}

TEST_F(ExpressionTest, ReportsBadIndexesAtTheIndexToken) {
  CheckErrorCases({
      {u"$a = array(7)", u"$a[1][2]", "不正なインデックス指定", "2", 7, 0},
      {u"", u"$a[$n]", "不正なインデックス指定", "$", 4, 0, "a=Null; n=Null"},
      {u"", u"${a }", "予期せぬ文字", " ", 4, 0},
      {u"$s = 'x'", u"$s++", "演算する値の型が正しくありません", nullptr, 1, 0},
  });
}

TEST_F(ExpressionTest, ResolveVariableRefusesARunThatIsNoReference) {
  TVarMemory memory;
  TProcToken token{Tokens(u"5"), pkVariable, {}};
  TRunContext run;
  EXPECT_EQ(ResolveVariable(run, token, memory, true), nullptr);
  EXPECT_EQ(token.Kind, pkVariable);
  EXPECT_EQ(memory.Count(), 0);
}

TEST_F(ExpressionTest, ResolveVariableStripsBracesAndIncrements) {
  TVarMemory memory;
  TProcToken token{Tokens(u"++${a}"), pkVariable, {}};
  TRunContext run;
  TVar* target = ResolveVariable(run, token, memory, false);
  ASSERT_EQ(memory.Count(), 1);
  EXPECT_EQ(target, &memory.Item(0));
  EXPECT_EQ(token.Kind, pkValue);
  EXPECT_EQ(WideToUtf8(TokensToText(token.Tokens)), "$a");
  EXPECT_EQ(Describe(token.Value), "Integer 1");
}

TEST_F(ExpressionTest, FullMemoryIsAPlainErrorNotAScriptError) {
  TVarMemory memory;
  for (int32_t index = 0; index < TVarMemory::MemoryCapacity; ++index)
    memory.GetVar(std::string("v").append(std::to_string(index)));
  try {
    Evaluate(u"$one_too_many", memory);
    ADD_FAILURE() << "no error raised";
  } catch (const ETokenError&) {
    ADD_FAILURE() << "raised as a script error";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), "Memory Over Flow.");
  }
}

// --- Function calls ----------------------------------------------------------

TEST_F(ExpressionTest, CallsFunctionsWithCheckedArguments) {
  CheckValueCases({
      {u"", u"f(1, 2)", "String f(1,2)"},
      {u"", u"g(1, 2, 3)", "String g(1,2,3)"},
      {u"", u"n . n()", "String n()n()", nullptr, "n(),n()"},
      {u"", u"f(g(1, 2), (3))", "String f(g(1,2),3)", nullptr, "g(1,2),f(g(1,2),3)"},
      {u"", u"h(1,)", "String h(1)"},
      {u"", u"h( )", "String h(none)"},
      {u"$a = array(1)", u"h($a)", "String h([0=Double 1])"},
  });
}

TEST_F(ExpressionTest, ReportsArgumentFaultsAtTheCall) {
  CheckErrorCases({
      {u"", u"f(1)", "引数が足りません", "f", 1, 0},
      // Arguments past the count are not evaluated.
      {u"", u"f(1, 2, n())", "引数が多すぎます", "f", 1, 0, nullptr, ""},
      {u"", u"f", "引数を指定してください", "f", 1, 0},
      {u"", u"f (1, 2)", "引数を指定してください", "f", 1, 0},
      {u"", u"f()", "引数が指定されていません", ")", 3, 0},
      {u"", u"f(1,)", "引数が指定されていません", ")", 5, 0},
      {u"", u"g", "引数が足りません", "g", 1, 0},
      {u"", u"g()", "引数が指定されていません", ")", 3, 0},
      {u"", u"g(1,,2)", "引数が指定されていません", ",", 5, 0},
      {u"", u"n(1)", "引数が多すぎます", "n", 1, 0},
      // Arguments given before a fault keep their effects.
      {u"", u"f($y = n())", "引数が足りません", "f", 1, 0, "y=String n()", "n()"},
      // Faults inside an argument pass through unchanged.
      {u"", u"f(1, 'a' + 1)", "演算する値の型が正しくありません", "+", 10, 0},
      // Only parentheses nest: the comma ends the argument inside "[".
      {u"", u"h($a[1, 2])", "未定義の識別子", "[", 5, 0, ""},
  });
}

TEST_F(ExpressionTest, WrapsCallFailuresAtTheCallsName) {
  CheckErrorCases({
      {u"", u"1 +\r\n  fail( 1 )", "関数実行エラー\r\nboom", "fail( 1 )", 8, 1},
      {u"", u"eval('fail(1)')", "関数実行エラー\r\n関数実行エラー\r\nboom", "eval('fail(1)')", 1,
       0},
  });
  TVarMemory memory;
  TProcToken token;
  const TWordTokenArray missing = Tokens(u"nosuch()");
  TRunContext run;
  CheckError([&] { CallFunctionToken(run, missing, memory, token); },
             {u"", u"", "関数実行エラー\r\n関数が存在しません", "nosuch()", 1, 0});
  // Only errors of the engine's exception family are wrapped.
  EXPECT_THROW(Evaluate(u"alien()", memory), std::runtime_error);
}

TEST_F(ExpressionTest, CallFunctionTokenTurnsTheCallIntoAValue) {
  TVarMemory memory;
  const TWordTokenArray call = Tokens(u"h(2)");
  TProcToken token{call, pkFunction, {}};
  TRunContext run;
  CallFunctionToken(run, call, memory, token);
  EXPECT_EQ(token.Kind, pkValue);
  EXPECT_EQ(WideToUtf8(TokensToText(token.Tokens)), "h(2)");
  EXPECT_EQ(Describe(token.Value), "String h(2)");
}

TEST_F(ExpressionTest, EvaluateArgumentStopsAtItsCommaOrParenthesis) {
  TVarMemory memory;
  // g ( 1 _ + _ sizeof _ array ( 2 , _ 3 ) , _ 4 ): the inner comma is nested.
  const TWordTokenArray call = Tokens(u"g(1 + sizeof array(2, 3), 4)");
  int32_t position = 2;
  TRunContext run;
  EXPECT_EQ(Describe(EvaluateArgument(run, position, call, memory)), "Double 3");
  EXPECT_EQ(position, 15);
  position = 16;
  EXPECT_EQ(Describe(EvaluateArgument(run, position, call, memory)), "Double 4");
  EXPECT_EQ(position, 18);

  const TWordTokenArray unfinished = Tokens(u"g(1");
  position = 2;
  CheckError([&] { EvaluateArgument(run, position, unfinished, memory); },
             {u"", u"", "引数が足りません", "1", 3, 0});
}

// A call site cuts the arguments where EvaluateArgument does, once for all
// of them: the run of every argument ends at its "," or at the ")", nested
// parentheses hide their commas, and the list stops at the first ")".
TEST(CallSiteTest, FindsTheNameAndWhereEachArgumentEnds) {
  struct TCase {
    const char16_t* Call;
    const char* Name;
    bool HasArgumentList;
    std::vector<int32_t> Ends;
  };
  const std::vector<TCase> cases = {
      {u"F", "f", false, {}},
      {u"f ", "f", false, {}},
      {u"f()", "f", true, {2}},
      {u"f(1)", "f", true, {3}},
      // f ( a ( 1 , _ 2 ) , _ 3 )
      {u"f(a(1, 2), 3)", "f", true, {9, 12}},
      {u"f(1,)", "f", true, {3, 4}},
      {u"f(,1)", "f", true, {2, 4}},
      {u"f(1,,2)", "f", true, {3, 4, 6}},
      // Only parentheses nest: f ( $ a [ 1 , _ 2 ] )
      {u"f($a[1, 2])", "f", true, {6, 10}},
      // A run no ")" closes: the last argument has no end.
      {u"f(1, (2)", "f", true, {3, -1}},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(WideToUtf8(row.Call));
    const TWordTokenArray tokens = Tokens(row.Call);
    const TCallSite site(tokens);
    EXPECT_EQ(site.Name, row.Name);
    EXPECT_EQ(site.HasArgumentList, row.HasArgumentList);
    EXPECT_EQ(site.ArgumentEnds, row.Ends);
    int32_t position = 2;
    for (const int32_t end : site.ArgumentEnds) {
      EXPECT_EQ(ArgumentEnd(tokens, position), end);
      position = end + 1;
    }
  }
}

TEST_F(ExpressionTest, NegativeArgCountAcceptsAtMost255Arguments) {
  auto call = [](int count) {
    std::u16string text = u"g(";
    for (int index = 0; index < count; ++index) text += index ? u",1" : u"1";
    return text + u")";
  };
  TVarMemory memory;
  const TVar value = Evaluate(call(255), memory);
  std::string expected = "String g(";
  for (int index = 0; index < 255; ++index) expected += index ? ",1" : "1";
  EXPECT_EQ(Describe(value), expected + ")");
  EXPECT_THROW(Evaluate(call(256), memory), ETokenError);
}

// --- String literal expansion ------------------------------------------------

TEST_F(ExpressionTest, ExpandsDoubleQuotedLiterals) {
  CheckValueCases({
      {u"$name = 'World'", u"\"Hello $name!\"", "String Hello World!"},
      {u"$name = 'World'", u"'Hello $name!'", "String Hello $name!"},
      {u"$name = 'World'", u"\"{$name}\"", "String {World}"},
      {u"$name = 'World'", u"\"${name}s\"", "String Worlds"},
      {u"$name = 'World'", u"\"$name$name\"", "String WorldWorld"},
      {u"", u"\"a\\tb\"", "String a\tb"},
      {u"", u"\"C:\\\\x\"", "String C:\\x"},
      {u"", u"'a\\tb'", "String a\\tb"},
      {u"", u"\"ab\\\"", "String ab\\"},  // a backslash at the end stays
      {u"$a = array(4, 5)", u"\"$a[1]|$a\"", "String 5|"},
      {u"", u"\"<$u>\"", "String <>", "u=Null"},
      // An index group needs two tokens after its "[" inside the literal.
      {u"$a = array(7)", u"\"$a[]\"", "String []", "a=[0=Double 7]"},
      // Escapes are replaced after the substitution, in the values too.
      {u"$p = 'C:\\new'", u"\"$p\"", "String C:\new"},
  });
}

TEST_F(ExpressionTest, ReportsLiteralFaultsInsideTheLiteral) {
  CheckErrorCases({
      {u"", u"\"Total: $\"", "不正な文字", "$", 8, 0},
      // Positions and lines count from the start of the literal's inside.
      {u"", u"1 .\r\n \"x $a[$n]\"", "不正なインデックス指定", "$", 6, 0, "a=Null; n=Null"},
      {u"$name = 'World'", u"\"${name\"", "\"}\"が必要です", "{", 2, 0},
  });
}

TEST_F(ExpressionTest, ExpansionHappensOnlyOnce) {
  TVarMemory memory;
  RunSetup(u"$name = 'World'", memory);
  TRunContext run;
  const TWordTokenArray expanded = ExpandStringLiteral(run, Tokens(u"\"Hi $name\""), memory);
  ASSERT_EQ(expanded.size(), 1u);
  EXPECT_EQ(WideToUtf8(expanded[0].Text), "'Hi World'");
  RunSetup(u"$name = 'again'", memory);
  EXPECT_EQ(WideToUtf8(ExpandStringLiteral(run, expanded, memory)[0].Text), "'Hi World'");
  EXPECT_EQ(WideToUtf8(ExpandStringLiteral(run, Tokens(u"'$name'"), memory)[0].Text), "'$name'");
}

TEST(UnescapeTextTest, ReplacesEachEscapeOnce) {
  struct TCase {
    const char16_t* Text;
    const char16_t* Expected;
  };
  const TCase cases[] = {
      {u"", u""},         {u"\\n\\r\\t", u"\n\r\t"}, {u"\\q\\\"", u"q\""},
      {u"\\\\", u"\\"},   {u"a\\\\nb", u"a\\nb"},  // the produced backslash starts no escape
      {u"ab\\", u"ab\\"},                          // nor does the last character
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(WideToUtf8(row.Text));
    EXPECT_EQ(UnescapeText(row.Text), std::u16string(row.Expected));
  }
}

}  // namespace
}  // namespace zelk
