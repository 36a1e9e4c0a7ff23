// The statement layer and the engine component: scripts run through TZelk,
// with their result code, result value and the variables they leave; the
// measure-only dispatch; the truth rule; user function definitions and calls;
// the engine's tables across SetScript/SetTokens; and the execution budget.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "zelk.h"
#include "zelkMessages.h"

namespace zelk {
namespace {

// The display text of a value: a scalar's text (Null and no value give ""),
// an array as "(key->value, ...)".
std::string Display(const TVar& value) {
  if (!value.IsArray()) return AnsiToUtf8(GetVarValue(value, TVariant::String("")).ToText());
  std::string text = "(";
  for (size_t i = 0; i < value.Items().size(); ++i) {
    const TVar& item = value.Items()[i];
    if (i > 0) text += ", ";
    if (!item.Name.empty()) text += AnsiToUtf8(item.Name) + "->";
    text += Display(item);
  }
  return text + ")";
}

// Every variable of the engine's memory in creation order, "name=value; ...".
std::string MemoryText(const TZelk& engine) {
  std::string text;
  for (int32_t i = 0; i < engine.Memory.Count(); ++i) {
    const TVar& variable = engine.Memory.Items()[static_cast<size_t>(i)];
    if (i > 0) text += "; ";
    text += AnsiToUtf8(variable.Name) + "=" + Display(variable);
  }
  return text;
}

enum class TPhase { None, SetScript, Execute };

// What one run left: the code, the result, the variables, and the script error
// (message, token, position, line in UTF-8) when one ended it.
struct TOutcome {
  TPhase FailedIn = TPhase::None;
  int32_t Code = 0;
  std::string Result;
  std::string Memory;
  std::string Message;
  std::string Token;
  int32_t Position = 0;
  int32_t Line = 0;
  std::string OtherError;  // an exception that is no script error
};

TOutcome RunScript(TZelk& engine, std::u16string_view script) {
  TOutcome outcome;
  TVar result;
  TPhase phase = TPhase::SetScript;
  try {
    engine.SetScript(WideString(script));
    phase = TPhase::Execute;
    outcome.Code = engine.Execute(result);
  } catch (const ETokenError& error) {
    outcome.FailedIn = phase;
    outcome.Message = AnsiToUtf8(error.Message());
    outcome.Token = AnsiToUtf8(error.TokenText);
    outcome.Position = error.Position;
    outcome.Line = error.Line;
  } catch (const std::exception& error) {
    outcome.FailedIn = phase;
    outcome.OtherError = error.what();
  }
  outcome.Result = Display(result);
  outcome.Memory = MemoryText(engine);
  return outcome;
}

TOutcome RunScript(std::u16string_view script) {
  TZelk engine;
  return RunScript(engine, script);
}

std::string Utf8(std::u16string_view text) {
  return WideToUtf8(text);
}

// --- Scripts that run to an end ----------------------------------------------

struct TRunCase {
  const char16_t* Script;
  int32_t Code;
  const char* Result;
  const char* Memory;
};

void ExpectRuns(const std::vector<TRunCase>& cases) {
  for (const TRunCase& row : cases) {
    SCOPED_TRACE(Utf8(row.Script));
    const TOutcome outcome = RunScript(row.Script);
    EXPECT_EQ(outcome.FailedIn, TPhase::None) << outcome.Message << outcome.OtherError;
    EXPECT_EQ(outcome.Code, row.Code);
    EXPECT_EQ(outcome.Result, row.Result);
    EXPECT_EQ(outcome.Memory, row.Memory);
  }
}

TEST(Statements, SimpleStatementsCodesAndResult) {
  ExpectRuns({
      {u"", srDone, "", ""},
      {u"  \r\n\t\r\n  ", srDone, "", ""},
      // A statement at index 0 needs no ";".
      {u"$a = 1", srDone, "1", "a=1"},
      {u"$a = 1; $b = $a + 2;", srDone, "3", "a=1; b=3"},
      {u"break; $a = 1;", srBreak, "", ""},
      // "exit" ends the script and leaves the result as it was.
      {u"$a = 5; exit; $b = 1;", srReturn, "5", "a=5"},
      {u"exit ;", srReturn, "", ""},
      {u"exit\r\n;", srReturn, "", ""},
      {u"Exit;", srReturn, "", ""},
      {u"$a = 5; return;", srReturn, "", "a=5"},
      {u"RETURN 3;", srReturn, "3", ""},
      // Entering a block resets the result.
      {u"$a = 5; { }", srDone, "", "a=5"},
      {u"$a = 5; if ($a) exit;", srReturn, "5", "a=5"},
      {u"$a = 5; if ($a) { exit; }", srReturn, "", "a=5"},
      // "break" outside any loop ends the whole script, from inside a block too.
      {u"{ $a = 1; break; $a = 2; } $a = 3;", srBreak, "1", "a=1"},
      // A brace inside a string literal does not count.
      {u"{ $s = '}'; } $a = 1;", srDone, "1", "s=}; a=1"},
  });
}

TEST(Statements, Conditionals) {
  ExpectRuns({
      {u"if (0) $a = 1; else $a = 2;", srDone, "2", "a=2"},
      {u"if (\"abc\") $a = 1; else $a = 2;", srDone, "1", "a=1"},
      {u"$a = array(1); if ($a) $r = 1; else $r = 2;", srDone, "2", "a=(0->1); r=2"},
      // A blank after "(" does no harm in an "if" condition.
      {u"if ( $i < 3 ) $a = 1;", srDone, "1", "i=; a=1"},
      // "else" is found across two blank tokens: end of line, start of next.
      {u"if (0) { $a = 1; }  \r\n  else { $a = 2; }", srDone, "2", "a=2"},
      // Conditions do not write the result.
      {u"$r = 7; if ($q = 0) $x = 1;", srDone, "7", "r=7; q=0"},
      {u"$r = 7; while ($q = 0) $x = 1;", srDone, "7", "r=7; q=0"},
  });
}

TEST(Statements, WhileAndFor) {
  ExpectRuns({
      {u"$i = 0; while ($i < 3) { $i++; } return $i;", srReturn, "3", "i=3"},
      {u"while ($i < 3 ) { $i++; }", srDone, "2", "i=3"},
      // The clauses with and without blanks after their ";".
      {u"for ($i = 0; $i < 3; $i++) { $s .= $i; }", srDone, "012", "i=3; s=012"},
      {u"for ($i=0;$i<3;$i++) { $s .= $i; }", srDone, "012", "i=3; s=012"},
      {u"for ($i = 0; $i < 0; $i++) { $a = 1; } $b = 2;", srDone, "2", "i=0; b=2"},
      // The first clause runs as an expression statement and writes the result.
      {u"for ($i = 5; $i < 0; $i++) { }", srDone, "5", "i=5"},
      // An empty condition never runs the body.
      {u"for (;;) { $a = 1; } $b = 2;", srDone, "2", "b=2"},
      {u"for ($i = 0; ; $i++) { $a = 1; }", srDone, "0", "i=0"},
      // "break" in a block ends only the loop; "return" ends every loop.
      {u"$i = 0; while (1) { $i++; if ($i == 3) { break; } } $after = 1;", srDone, "1",
       "i=3; after=1"},
      {u"while (1) { while (1) { return 7; } } $x = 1;", srReturn, "7", ""},
      // A branch that is not taken is only measured: its "break" does nothing.
      {u"$i = 0; while ($i < 2) { if (0) break; $i++; }", srDone, "1", "i=2"},
  });
}

TEST(Statements, Foreach) {
  ExpectRuns({
      {u"$arr['a'] = 1; $arr['b'] = 2; foreach ($arr AS $k => $v) { $s .= $k . $v; }", srDone,
       "a1b2", "arr=(a->1, b->2); k=b; v=2; s=a1b2"},
      {u"$a = array(1, 2, 3); foreach ($a as $v) { if ($v == 3) break; $sum += $v; }", srDone, "",
       "a=(0->1, 1->2, 2->3); v=3; sum=3"},
      // A scalar gives no iteration; missing variables are created.
      {u"$a = 5; foreach ($a as $v) { $n = 1; }", srDone, "5", "a=5; v="},
      {u"foreach ($none as $k => $v) { $n = 1; }", srDone, "", "none=; k=; v="},
      // The loop walks the elements as they were when it started.
      {u"$a = array(1, 2); foreach ($a as $v) { $a[] = 9; $s .= $v; }", srDone, "12",
       "a=(0->1, 1->2, 2->9, 3->9); v=2; s=12"},
      {u"$a = array(1, 2); foreach ($a as $v) { $a[1] = 5; $s .= $v; }", srDone, "12",
       "a=(0->1, 1->5); v=2; s=12"},
      {u"$a = array(1, 2, 3); foreach ($a as $v) { $a = 0; $s .= $v; }", srDone, "123",
       "a=0; v=3; s=123"},
      {u"$a = array(1, 2); foreach ($a as $a) { $s .= $a; }", srDone, "12", "a=2; s=12"},
      // Loop variables at an empty key live in the elements it created.
      {u"$a = array(1, 2); foreach ($a as $k[''] => $v['']) { $n++; }", srDone, "1",
       "a=(0->1, 1->2); k=(0->1); v=(0->2); n=2"},
      // No body at the very end of the script: the head is still resolved.
      {u"if (1) foreach ($v as $z)", srDone, "", "v=; z="},
  });
}

TEST(Functions, DefinitionsAndCalls) {
  ExpectRuns({
      {u"function fact($n) { if ($n <= 1) return 1; return $n * fact($n - 1); } return fact(5);",
       srReturn, "120", ""},
      {u"function sub($a, $b) { return $a - $b; } return sub(10, 4);", srReturn, "6", ""},
      // The body sees none of the caller's variables, and its own stay inside.
      {u"$x = 5; function f() { $y = 1; return $x; } $r = f();", srDone, "", "x=5; r="},
      // Arguments are copies.
      {u"function f($a) { $a[0] = 9; return $a[0]; } $x = array(1); $r = f($x);", srDone, "9",
       "x=(0->1); r=9"},
      // Definitions are recorded before the run, also in branches never run.
      {u"$r = f(); function f() { return 1; }", srDone, "1", "r=1"},
      {u"if (0) { function g() { return 2; } } return g();", srReturn, "2", ""},
      {u"function f() { return 1; } function f() { return 2; } return f();", srReturn, "1", ""},
      {u"FUNCTION F($x) { return $x; } return f(2);", srReturn, "2", ""},
      {u"function f($a, ) { return $a; } return f(4);", srReturn, "4", ""},
      // A function defined inside a body exists during the call, behind the
      // engine's own functions.
      {u"function outer() { function inner() { return 3; } return inner(); } return outer();",
       srReturn, "3", ""},
      {u"function f() { function g() { return 'inner'; } return g(); } "
       u"function g() { return 'outer'; } return f();",
       srReturn, "outer", ""},
      // The value of a call is the last expression or "return" of the body;
      // "break" and "exit" end only the call.
      {u"function f() { 5; } return f();", srReturn, "5", ""},
      {u"function f() { $a = 1; break; return 2; } $r = f(); $z = 3;", srDone, "3", "r=1; z=3"},
      {u"function f() { $q = 4; exit; } $r = f();", srDone, "4", "r=4"},
      {u"function f() { break; } $i = 0; while ($i < 3) { f(); $i++; }", srDone, "2", "i=3"},
  });
}

// --- Scripts that end in a script error --------------------------------------

struct TErrorCase {
  TPhase Phase;
  const char16_t* Script;
  const char* Message;
  const char* Token;
  int32_t Position;
  int32_t Line;
  const char* Memory;  // the variables at the fault
};

constexpr const char* kInvalidSyntax = "不正な構文";

TEST(Statements, ScriptErrors) {
  const std::vector<TErrorCase> cases = {
      {TPhase::Execute, u" $a = 1", kInvalidSyntax, "$", 2, 0, ""},
      {TPhase::Execute, u"$a = 1; $b = 2", kInvalidSyntax, "$", 9, 0, "a=1"},
      {TPhase::Execute, u"exit 1;", kInvalidSyntax, "exit", 1, 0, ""},
      {TPhase::Execute, u"$a = 1;\r\nbreak", kInvalidSyntax, "break", 10, 1, "a=1"},
      {TPhase::Execute, u"return 1", kInvalidSyntax, "return", 1, 0, ""},
      {TPhase::Execute, u"{ $a = 1;", kInvalidSyntax, "{", 1, 0, ""},
      // A "while" condition runs as a statement of its own: a leading blank
      // keeps it from index 0.
      {TPhase::Execute, u"while ( $i < 3 ) { $i++; }", kInvalidSyntax, "$", 9, 0, ""},
      {TPhase::Execute, u"while 1 { }", kInvalidSyntax, "while", 1, 0, ""},
      {TPhase::Execute, u"if (1 { }", "\")\"が必要です", "(", 4, 0, ""},
      // The "for" condition keeps its ";" only when a blank follows it.
      {TPhase::Execute, u"for ($i = 0; \r\n $i < 3;$i++) { }", kInvalidSyntax, "$", 17, 1, "i=0"},
      // With three blank tokens before it, "else" starts the next statement.
      {TPhase::Execute, u"if (0) { $a = 1; }  \r\n  \r\n  else { $a = 2; }", "未定義の識別子",
       "else", 29, 2, ""},
      {TPhase::Execute, u"foreach ($a) { }", kInvalidSyntax, "foreach", 1, 0, ""},
      {TPhase::Execute, u"foreach (1 as $v) { }", kInvalidSyntax, "foreach", 1, 0, ""},
      {TPhase::Execute, u"foreach ($a as $k => $v + 1) { }", kInvalidSyntax, "foreach", 1, 0,
       "a=; k="},
      // In a run the head is resolved, creating its variables, before the
      // body is measured; a malformed head is reported before the body.
      {TPhase::Execute, u"$n = 1; foreach ($arr as $k => $v) {", kInvalidSyntax, "{", 36, 0,
       "n=1; arr=; k=; v="},
      {TPhase::Execute, u"foreach (1 as $v) {", kInvalidSyntax, "foreach", 1, 0, ""},
      {TPhase::Execute, u"foreach ($a as $k => 1) {", kInvalidSyntax, "foreach", 1, 0, "a=; k="},
      // Measured only, the head is not looked at and nothing is created.
      {TPhase::Execute, u"if (0) foreach (1 as $v) {", kInvalidSyntax, "{", 26, 0, ""},
      // Recorded by the scan, rejected when the statement loop reaches it.
      {TPhase::Execute, u"$r = f(1); function f ($a) { return $a; }", kInvalidSyntax, "function",
       12, 0, "r=1"},
      {TPhase::SetScript, u"function foo { }", "不正な文字", "{", 14, 0, ""},
      {TPhase::SetScript, u"function foo(a) { }", "関数の実装文がありません", ")", 15, 0, ""},
      {TPhase::SetScript, u"function f() { $a = 1;", kInvalidSyntax, "{", 14, 0, ""},
      // A fault in a body is reported at the call.
      {TPhase::Execute, u"function f() { return 1 +; } f();", "関数実行エラー\r\n式がありません",
       "f()", 30, 0, ""},
      // Functions defined inside a body are gone once the call returned.
      {TPhase::Execute,
       u"function outer() { function inner() { return 3; } return inner(); } "
       u"$r = outer(); inner();",
       "未定義の識別子", "inner", 83, 0, "r=3"},
  };
  for (const TErrorCase& row : cases) {
    SCOPED_TRACE(Utf8(row.Script));
    const TOutcome outcome = RunScript(row.Script);
    EXPECT_EQ(outcome.FailedIn, row.Phase) << outcome.OtherError;
    EXPECT_EQ(outcome.Message, row.Message);
    EXPECT_EQ(outcome.Token, row.Token);
    EXPECT_EQ(outcome.Position, row.Position);
    EXPECT_EQ(outcome.Line, row.Line);
    EXPECT_EQ(outcome.Memory, row.Memory);
  }
}

// --- The dispatcher, called directly -----------------------------------------

// Each script ends with the token "x", where the statement at index 0 must end.
struct TStatementCase {
  const char16_t* Script;
  bool Skip;
  int32_t Code;
  const char* Result;
};

TEST(Statements, ExecuteStatementMeasuresAndRuns) {
  const std::vector<TStatementCase> cases = {
      {u"$a = 1; x", true, srDone, "kept"},
      {u"  $a = 1; x", true, srDone, "kept"},
      {u"{ $a = 1; { } } x", true, srDone, "kept"},
      {u"if (1) { $a = 1; } else { $a = 2; } x", true, srDone, "kept"},
      {u"if (1) $a = 1; x", true, srDone, "kept"},
      {u"while ($i < 3) { $i++; } x", true, srDone, "kept"},
      {u"for ($i = 0; $i < 3; $i++) { } x", true, srDone, "kept"},
      {u"foreach ($a as $k => $v) { } x", true, srDone, "kept"},
      // When measuring, the "foreach" head is not examined.
      {u"foreach (1 + 2) { } x", true, srDone, "kept"},
      {u"function f($a) { return $a; } x", true, srDone, "kept"},
      {u"return 1 + 2; x", true, srDone, "kept"},
      {u"break ; x", true, srDone, "kept"},
      {u"exit; x", true, srDone, "kept"},
      {u"break; x", false, srBreak, "kept"},
      {u"exit ; x", false, srReturn, "kept"},
      {u"return 2; x", false, srReturn, "2"},
  };
  for (const TStatementCase& row : cases) {
    SCOPED_TRACE(Utf8(row.Script));
    TZelk engine;
    engine.SetScript(row.Script);
    const TTokenRun tokens(engine.Tokens());
    ASSERT_EQ(tokens.back().Text, u"x");
    TVar result;
    NewVar(result, "", TVariant::String("kept"));
    int32_t length = -1;
    // Measuring needs no memory at all.
    TRunContext run;
    const int32_t code = ExecuteStatement(run, tokens, 0, length, result,
                                          row.Skip ? nullptr : &engine.Memory, row.Skip);
    EXPECT_EQ(code, row.Code);
    EXPECT_EQ(length, static_cast<int32_t>(tokens.size()) - 1);
    EXPECT_EQ(Display(result), row.Result);
  }
}

TEST(Statements, IsTrue) {
  struct TCase {
    TVariant Value;
    bool Expected;
  };
  const std::vector<TCase> cases = {
      {TVariant::Null(), false},       {TVariant::Empty(), false},
      {TVariant::Boolean(true), true}, {TVariant::Boolean(false), false},
      {TVariant::Integer(0), false},   {TVariant::Integer(-1), true},
      {TVariant::Byte(0), false},      {TVariant::Int64(0), false},
      {TVariant::Int64(5), true},      {TVariant::Double(0), false},
      {TVariant::Double(0.5), true},   {TVariant::String(""), false},
      {TVariant::String("0"), false},  {TVariant::String("0.0"), true},
      {TVariant::String("00"), true},  {TVariant::String(" 0"), true},
      {TVariant::String("1"), true},   {TVariant::String("abc"), true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(IsTrue(cases[i].Value), cases[i].Expected);
  }
}

// --- Definitions -------------------------------------------------------------

TEST(Functions, MalformedParameterListAbortsSilently) {
  TZelk engine;
  const std::u16string script = u"function g() { } function f($a $b) { } function h() { }";
  EXPECT_THROW(engine.SetScript(script), ESilentAbort);
  // The text is stored; the definitions before the faulty one stay.
  EXPECT_EQ(engine.Script(), script);
  EXPECT_EQ(engine.Functions.Count(), 1);
  EXPECT_EQ(engine.Functions.IndexOf("g"), 0);
}

TEST(Functions, ParameterLimit) {
  auto definition = [](int count) {
    std::u16string script = u"function f(";
    for (int i = 0; i < count; ++i) {
      if (i > 0) script += u", ";
      script += u"$p" + Utf8ToWide(std::to_string(i));
    }
    return script + u") { }";
  };

  TZelk engine;
  engine.SetScript(definition(MaxParameters));
  ASSERT_EQ(engine.Functions.Count(), 1);
  EXPECT_EQ(engine.Functions.Item(0).ArgCount, MaxParameters);
  ASSERT_EQ(engine.Functions.Item(0).ArgNames.size(), static_cast<size_t>(MaxParameters));
  EXPECT_EQ(engine.Functions.Item(0).ArgNames.back(), "p127");

  const std::u16string script = definition(MaxParameters + 1);
  try {
    engine.SetScript(script);
    ADD_FAILURE() << "129 parameters were accepted";
  } catch (const ETokenError& error) {
    // The 129th parameter: its "$" or its name.
    const int32_t dollar = static_cast<int32_t>(script.find(u"$p128")) + 1;
    EXPECT_TRUE(error.Position == dollar || error.Position == dollar + 1) << error.Position;
    EXPECT_EQ(error.Line, 0);
  }
}

TEST(Functions, DefinitionCutOffByTheEndOfTheTokens) {
  for (const char16_t* script :
       {u"function", u"function ", u"function f", u"function f(", u"function f($", u"function f($a",
        u"function f($a,", u"function f($a)", u"function f($a) "}) {
    SCOPED_TRACE(Utf8(script));
    TZelk engine;
    EXPECT_THROW(engine.SetScript(script), ETokenError);
  }
}

// --- Calls of user functions -------------------------------------------------

TEST(Functions, FailingBodyLeavesTheRegistryLinksAsTheyWere) {
  TZelk engine;
  engine.SetScript(
      u"function g() { function h() { } return 1 +; } function f() { return g(); } f();");
  const std::vector<TFunctions*> before = GlobalFunctions().Links();
  TVar result;
  EXPECT_THROW(engine.Execute(result), ETokenError);
  EXPECT_EQ(GlobalFunctions().Links(), before);
}

TEST(Functions, EndlessRecursionEndsInAnOrderlyError) {
  TZelk engine;
  engine.SetScript(u"function f() { return f(); } $a = 1; f();");
  const std::vector<TFunctions*> before = GlobalFunctions().Links();
  TVar result;
  try {
    engine.Execute(result);
    ADD_FAILURE() << "the recursion ended without error";
  } catch (const ETokenError& error) {
    const AnsiString& prefix = Message(TMessageId::CallFailedPrefix);
    EXPECT_EQ(error.Message().substr(0, prefix.size()), prefix);
    EXPECT_EQ(AnsiToUtf8(error.TokenText), "f()");
  }
  EXPECT_EQ(GlobalFunctions().Links(), before);
  EXPECT_EQ(MemoryText(engine), "a=1");
}

// --- The engine's tables -----------------------------------------------------

TEST(Engine, SetScriptTwiceKeepsVariablesAndReplacesFunctions) {
  TZelk engine;
  EXPECT_EQ(RunScript(engine, u"function f() { return 1; } $a = f();").Memory, "a=1");
  EXPECT_EQ(engine.Functions.Count(), 1);
  const TOutcome second = RunScript(engine, u"$b = $a + 1;");
  EXPECT_EQ(second.Memory, "a=1; b=2");
  EXPECT_EQ(engine.Functions.Count(), 0);
  ASSERT_NE(engine.FindVariable("b"), nullptr);
  EXPECT_EQ(GetVarValue(*engine.FindVariable("b"), TVariant::Null()).ToText(), "2");
}

void ReturnHost(const TFunctionArgument&, TVar& result) {
  SetVarValue(result, TVariant::String("host"));
}

TEST(Engine, SetScriptDropsHostFunctions) {
  TZelk engine;
  engine.SetScript(u"$a = 1;");
  engine.RegisterFunction("hostfn", 0, ReturnHost);
  const TOutcome outcome = RunScript(engine, u"return hostfn();");
  EXPECT_EQ(outcome.FailedIn, TPhase::Execute);
  EXPECT_EQ(outcome.Message, "未定義の識別子");
  EXPECT_EQ(outcome.Token, "hostfn");
  EXPECT_EQ(outcome.Position, 8);
}

TEST(Engine, HostFunctionHidesBuiltinAndUserFunctionHidesHost) {
  const struct {
    const char16_t* Script;
    const char* Result;
  } cases[] = {
      {u"return array(1);", "host"},
      {u"function array($x) { return 'user'; } return array(1);", "user"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(Utf8(row.Script));
    TZelk engine;
    engine.SetScript(row.Script);
    engine.RegisterFunction("ARRAY", -1, ReturnHost);
    TVar result;
    EXPECT_EQ(engine.Execute(result), srReturn);
    EXPECT_EQ(Display(result), row.Result);
  }
}

TEST(Engine, SetTokensRunsTheTokensWithoutJoining) {
  TZelk engine;
  // "+" and "=" as two tokens: "+" takes "=" as its right operand, which
  // then has no left operand.
  engine.SetTokens(SplitWordTokens(u"$a+=1;"));
  EXPECT_EQ(engine.Script(), u"$a+=1;");
  TVar result;
  try {
    engine.Execute(result);
    ADD_FAILURE() << "the unjoined tokens ran as \"+=\"";
  } catch (const ETokenError& error) {
    EXPECT_EQ(AnsiToUtf8(error.Message()), "式がありません");
    EXPECT_EQ(AnsiToUtf8(error.TokenText), "=");
    EXPECT_EQ(error.Position, 4);
  }

  engine.SetTokens(JoinWordTokens(SplitWordTokens(u"function f() { return 1; }\r\n$a += f();")));
  EXPECT_EQ(engine.Script(), u"function f() { return 1; }$a += f();");
  EXPECT_EQ(engine.Functions.Count(), 1);
  EXPECT_EQ(engine.Execute(result), srDone);
  EXPECT_EQ(MemoryText(engine), "a=1");
}

// --- The execution budget ----------------------------------------------------

TEST(Engine, StepLimitEndsTheRun) {
  TZelk engine;
  engine.MaxSteps = 1000;
  engine.SetScript(u"$i = 0; while ($i < 20000) { $i++; }");
  TVar result;
  try {
    engine.Execute(result);
    ADD_FAILURE() << "the loop ran to its end";
  } catch (const ETokenError& error) {
    EXPECT_EQ(error.Message(), Message(TMessageId::StepLimitExceeded));
  }
  // The variables keep what the run had done.
  ASSERT_NE(engine.FindVariable("i"), nullptr);
  const double i = GetVarValue(*engine.FindVariable("i"), TVariant::Double(-1)).ToNumber();
  EXPECT_GT(i, 0);
  EXPECT_LT(i, 1000);
}

TEST(Engine, CancelCheckEndsTheRun) {
  TZelk engine;
  int calls = 0;
  engine.CancelCheck = [&calls] { return ++calls > 50; };
  engine.SetScript(u"$i = 0; while ($i < 20000) { $i++; }");
  TVar result;
  try {
    engine.Execute(result);
    ADD_FAILURE() << "the loop ran to its end";
  } catch (const ETokenError& error) {
    EXPECT_EQ(error.Message(), Message(TMessageId::ExecutionCancelled));
  }
  EXPECT_EQ(calls, 51);
  ASSERT_NE(engine.FindVariable("i"), nullptr);
  EXPECT_LT(GetVarValue(*engine.FindVariable("i"), TVariant::Double(-1)).ToNumber(), 50);
}

// --- Sharing functions between engines ----------------------------------------

// What `caller` sees of `lender`'s functions: the result of calling "lent",
// or the error a run without it gives.
std::string CallLent(TZelk& caller) {
  const TOutcome outcome = RunScript(caller, u"return lent();");
  return outcome.FailedIn == TPhase::None ? outcome.Result : outcome.Message;
}

TEST(Engine, EnginesOfOneThreadShareFunctionsUnlessIsolated) {
  const struct {
    TIsolation Lender;
    TIsolation Caller;
    const char* Seen;
  } cases[] = {
      {TIsolation::Shared, TIsolation::Shared, "lender"},
      {TIsolation::Isolated, TIsolation::Shared, "未定義の識別子"},  // does not lend
      {TIsolation::Shared, TIsolation::Isolated, "未定義の識別子"},  // does not find
      {TIsolation::Isolated, TIsolation::Isolated, "未定義の識別子"},
  };
  for (const auto& row : cases) {
    TZelk lender(row.Lender);
    lender.SetScript(u"function lent() { return 'lender'; }");
    TZelk caller(row.Caller);
    EXPECT_EQ(CallLent(caller), row.Seen);
  }
}

TEST(Engine, TheEngineCreatedFirstWinsANameBothDefine) {
  TZelk first;
  first.SetScript(u"function who() { return 'first'; }");
  TZelk second;
  EXPECT_EQ(RunScript(second, u"function who() { return 'second'; } return who();").Result,
            "first");
  // An isolated engine finds its own, and the built-in functions.
  TZelk isolated(TIsolation::Isolated);
  EXPECT_EQ(
      RunScript(isolated, u"function who() { return 'own'; } return who() . isarray(1);").Result,
      "ownFalse");
}

TEST(Engine, AnEngineOnAnotherThreadIsNotFound) {
  TZelk here;
  here.SetScript(u"function lent() { return 'here'; }");
  std::string seen;
  std::thread other([&seen] {
    TZelk there;
    seen = CallLent(there);
  });
  other.join();
  EXPECT_EQ(seen, "未定義の識別子");
  TZelk alsoHere;
  EXPECT_EQ(CallLent(alsoHere), "here");
}

// --- Error traces ---------------------------------------------------------------

std::string TraceText(const ETokenError& error) {
  std::string text;
  for (const TTraceFrame& frame : error.Trace) {
    text += AnsiToUtf8(frame.FunctionName) + " " + AnsiToUtf8(frame.TokenText) + " @" +
            std::to_string(frame.Position) + " line " + std::to_string(frame.Line) + " column " +
            std::to_string(frame.Column) + "; ";
  }
  return text;
}

TEST(Engine, AFaultInsideUserFunctionsCarriesItsTrace) {
  const struct {
    const char16_t* Script;
    const char* Message;
    const char* Token;
    const char* Trace;
  } cases[] = {
      // The fault at top level has no trace.
      {u"$b = 1 + ;", "式がありません", "+", ""},
      {u"function f($x) {\r\n  return $x + ;\r\n}\r\n$b = f(1);",
       "関数実行エラー\r\n式がありません", "f(1)", "f + @31 line 1 column 13; "},
      // Innermost first; each frame names the token in that function's body.
      {u"function f() { return 1 +; }\nfunction g() {\n\treturn f();\n}\nreturn g();",
       "関数実行エラー\r\n関数実行エラー\r\n式がありません", "g()",
       "f + @25 line 0 column 25; g f() @55 line 2 column 9; "},
      // A host function's failure arose in no script: no frame for it.
      {u"function f() { return fail(); } return f();", "関数実行エラー\r\n関数実行エラー\r\nboom",
       "f()", "f fail() @23 line 0 column 23; "},
      // Lines before count as CR LF pairs, whatever the script wrote.
      {u"\n\rfunction F() {\n return ${}; }\nF();", "関数実行エラー\r\n変数名がありません", "F()",
       "F $ @29 line 3 column 9; "},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(Utf8(row.Script));
    TZelk engine;
    engine.SetScript(row.Script);
    engine.RegisterFunction(
        "fail", 0, [](const TFunctionArgument&, TVar&) { throw Exception(Utf8ToAnsi("boom")); });
    TVar result;
    try {
      engine.Execute(result);
      ADD_FAILURE() << "the script ran without error";
    } catch (const ETokenError& error) {
      EXPECT_EQ(AnsiToUtf8(error.Message()), row.Message);
      EXPECT_EQ(AnsiToUtf8(error.TokenText), row.Token);
      EXPECT_EQ(TraceText(error), row.Trace);
    }
  }
}

}  // namespace
}  // namespace zelk
