// Hostile scripts: nesting and recursion far past any sensible depth, endless
// loops under a budget or a cancellation, full tables and memories, huge
// lines and strings, binary bytes, invalid UTF-8, NUL characters and texts
// cut off in the middle of a literal or a construct. Each must end with a
// result or an orderly exception, within the time and memory a test may
// take. Sizes shrink in sanitizer builds, which run several times slower.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "zelk.h"
#include "zelkMessages.h"

namespace zelk {
namespace {

using test_support::kSanitized;

// Levels of nesting in the deep cases, ten times the nesting limit.
const int kDeep = 10000;
// What one case may take, from setting the script to the end of the run. The
// bounds tell a run that ends from one that does not (minutes, or never); they
// leave room for a machine busy with other work, so that they never flake.
const double kCaseSeconds = kSanitized ? 120.0 : 60.0;

std::string Repeat(std::string_view text, int count) {
  std::string result;
  result.reserve(text.size() * static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) result += text;
  return result;
}

// The message of a script function's failure seen `levels` calls up.
AnsiString CallFailed(int levels, const AnsiString& message) {
  AnsiString text;
  for (int i = 0; i < levels; ++i) text += Message(TMessageId::CallFailedPrefix);
  return text + message;
}

// The message of a bracket that is never closed: the bracket in double quotes
// and "が必要です".
AnsiString BracketRequired(const char* close) {
  return FormatMessage(TMessageId::BracketRequired, {close});
}

enum class TPhase { None, SetScript, Execute };

// How a run ended.
struct TOutcome {
  TPhase FailedIn = TPhase::None;
  bool IsTokenError = false;
  AnsiString Message;  // code page 932
  AnsiString Token;
  int32_t Position = 0;
  int32_t Line = 0;
  AnsiString Result;  // the display text of the result value
  double Seconds = 0;
};

// Sets the script on a fresh engine with the runner's host functions (unless
// the case fills the engine's table itself), runs it, and records how it
// ended. Only the engine's own exceptions are caught: anything else fails
// the test where it happens.
TOutcome RunScript(const WideString& script, int64_t maxSteps = 0, bool hostFunctions = true) {
  const auto started = std::chrono::steady_clock::now();
  TOutcome outcome;
  TZelk engine;
  engine.MaxSteps = maxSteps;
  TVar result;
  TPhase phase = TPhase::SetScript;
  try {
    engine.SetScript(script);
    if (hostFunctions) RegisterHostFunctions(engine);
    phase = TPhase::Execute;
    engine.Execute(result);
  } catch (const ETokenError& error) {
    outcome.FailedIn = phase;
    outcome.IsTokenError = true;
    outcome.Message = error.Message();
    outcome.Token = error.TokenText;
    outcome.Position = error.Position;
    outcome.Line = error.Line;
  } catch (const Exception& error) {
    outcome.FailedIn = phase;
    outcome.Message = error.Message();
  }
  outcome.Result = ValueText(result);
  outcome.Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return outcome;
}

// --- Scripts that must end with a given result or error ----------------------

// One hostile script and how it must end. A row that expects a result
// expects no exception; a row that expects an error names the phase, the
// message, whether it is a script error, and (when Position is not 0) the
// token it names.
struct TCase {
  const char* Name = "";
  std::function<WideString()> Script;
  TPhase FailedIn = TPhase::None;
  std::function<AnsiString()> Message;  // when FailedIn is not None
  bool IsTokenError = true;
  AnsiString Token;  // checked when Position is not 0
  int32_t Position = 0;
  int32_t Line = 0;
  std::function<AnsiString()> Result;  // when FailedIn is None
  bool HostFunctions = true;           // registers "file" and "array"
};

WideString Utf8(std::string_view text) {
  return Utf8ToWide(text);
}

// A case that ends with the result `result` (code page 932 display text).
TCase Ends(const char* name, std::function<WideString()> script,
           std::function<AnsiString()> result) {
  TCase row;
  row.Name = name;
  row.Script = std::move(script);
  row.Result = std::move(result);
  return row;
}

// A case that ends with the script error `message` in `phase`.
TCase Fails(const char* name, std::function<WideString()> script, TPhase phase,
            std::function<AnsiString()> message) {
  TCase row;
  row.Name = name;
  row.Script = std::move(script);
  row.FailedIn = phase;
  row.Message = std::move(message);
  return row;
}

// The same, naming the token `token` at `position` on `line`.
TCase FailsAt(const char* name, std::function<WideString()> script, TPhase phase,
              std::function<AnsiString()> message, AnsiString token, int32_t position,
              int32_t line = 0) {
  TCase row = Fails(name, std::move(script), phase, std::move(message));
  row.Token = std::move(token);
  row.Position = position;
  row.Line = line;
  return row;
}

std::function<AnsiString()> Text(std::string utf8) {
  return [utf8] { return Utf8ToAnsi(utf8); };
}
std::function<AnsiString()> Msg(TMessageId id) {
  return [id] { return Message(id); };
}

// Nesting of every bracket kind, far past the limit and well inside it. Each
// shallow case computes a value through every level, so the levels really
// nest; each deep one must stop at the nesting limit instead of exhausting
// the stack.
std::vector<TCase> NestingCases() {
  auto parentheses = [](int n) { return Repeat("(", n) + "1" + Repeat(")", n); };
  // $a[0] is 0, so every level indexes with 0 again.
  auto indexes = [](int n) {
    return "$a = array(0); return " + Repeat("$a[", n) + "0" + Repeat("]", n) + ";";
  };
  auto blocks = [](int n) { return Repeat("{", n) + "$x = 1;" + Repeat("}", n); };
  auto braces = [](int n) {
    return "$a = array(0); return " + Repeat("${a[", n) + "0" + Repeat("]}", n) + ";";
  };
  auto literal = [](int n) {
    return "$a = array(0); return \"" + Repeat("${a[", n) + "0" + Repeat("]}", n) + "\";";
  };
  auto ifs = [](int n) { return Repeat("if (1) ", n) + "$x = 1;"; };
  auto whiles = [](int n) { return "$x = 1; " + Repeat("while (0) ", n) + "$x = 2;"; };
  // unset(5, 0) gives 5 back.
  auto arguments = [](int n) { return Repeat("unset(", n) + "5" + Repeat(", 0)", n); };

  const auto tooDeep = Msg(TMessageId::NestingTooDeep);
  const int shallow = 100;
  return {
      Ends(
          "parentheses, shallow", [=] { return Utf8(parentheses(shallow)); }, Text("1")),
      Fails(
          "parentheses, deep", [=] { return Utf8(parentheses(kDeep)); }, TPhase::Execute, tooDeep),
      Ends(
          "index brackets, shallow", [=] { return Utf8(indexes(shallow)); }, Text("0")),
      Fails(
          "index brackets, deep", [=] { return Utf8(indexes(kDeep)); }, TPhase::Execute, tooDeep),
      Ends(
          "block braces, shallow", [=] { return Utf8(blocks(shallow)); }, Text("1")),
      Fails(
          "block braces, deep", [=] { return Utf8(blocks(kDeep)); }, TPhase::Execute, tooDeep),
      Ends(
          "variable braces, shallow", [=] { return Utf8(braces(shallow)); }, Text("0")),
      Fails(
          "variable braces, deep", [=] { return Utf8(braces(kDeep)); }, TPhase::Execute, tooDeep),
      Ends(
          "references in a literal, shallow", [=] { return Utf8(literal(shallow)); }, Text("0")),
      Fails(
          "references in a literal, deep", [=] { return Utf8(literal(kDeep)); }, TPhase::Execute,
          tooDeep),
      Ends(
          "if without braces, shallow", [=] { return Utf8(ifs(shallow)); }, Text("1")),
      Fails(
          "if without braces, deep", [=] { return Utf8(ifs(kDeep)); }, TPhase::Execute, tooDeep),
      // The bodies never run but are measured, which nests as deeply.
      Ends(
          "while without braces, shallow", [=] { return Utf8(whiles(shallow)); }, Text("1")),
      Fails(
          "while without braces, deep", [=] { return Utf8(whiles(kDeep)); }, TPhase::Execute,
          tooDeep),
      Ends(
          "call arguments, shallow", [=] { return Utf8(arguments(shallow)); }, Text("5")),
      Fails(
          "call arguments, deep", [=] { return Utf8(arguments(kDeep)); }, TPhase::Execute, tooDeep),
  };
}

// Script recursion well inside the nesting limit runs (recursion without end
// has a test of its own below).
std::vector<TCase> RecursionCases() {
  return {
      // 100 levels of script recursion are well inside the limit.
      Ends(
          "recursion 100 deep",
          [] {
            return Utf8(
                "function f($n) { if ($n > 0) return f($n - 1) + 1; return 0; } return f(100);");
          },
          Text("100")),
  };
}

// Tables and memories at their capacity and one past it.
std::vector<TCase> CapacityCases() {
  auto variables = [](int count) {
    std::string script;
    for (int i = 1; i <= count; ++i)
      script += "$v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
    return script;
  };
  auto functions = [](int count) {
    std::string script;
    for (int i = 1; i <= count; ++i)
      script += "function f" + std::to_string(i) + "() { return " + std::to_string(i) + "; } ";
    return script;
  };
  auto parameters = [](int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) list += (i > 1 ? ", $p" : "$p") + std::to_string(i);
    return "function f(" + list + ") { return 1; }";
  };
  auto arguments = [](int count) {
    std::string list;
    for (int i = 1; i <= count; ++i) list += (i > 1 ? ", " : "") + std::to_string(i);
    return "$a = array(" + list + "); return sizeof $a;";
  };
  TCase overflow = Fails(
      "65 variables", [=] { return Utf8(variables(65)); }, TPhase::Execute,
      Msg(TMessageId::MemoryOverflow));
  overflow.IsTokenError = false;  // a full memory is no script error
  // The engine's table holds the script's functions and the host's; these
  // two rows leave the host functions out, to fill the table with the
  // script's alone.
  TCase tableFilled = Ends(
      "128 functions", [=] { return Utf8(functions(128) + "return f128();"); }, Text("128"));
  tableFilled.HostFunctions = false;
  TCase tableFull = Fails(
      "129 functions", [=] { return Utf8(functions(129)); }, TPhase::SetScript,
      Msg(TMessageId::FunctionTableFull));
  tableFull.IsTokenError = false;
  tableFull.HostFunctions = false;
  return {
      Ends(
          "64 variables", [=] { return Utf8(variables(64) + "return $v64;"); }, Text("64")),
      overflow,
      // Inside a call the failure is the call's script error.
      Fails(
          "65 variables in a function",
          [=] { return Utf8("function f() { " + variables(65) + "} f();"); }, TPhase::Execute,
          [] { return CallFailed(1, Message(TMessageId::MemoryOverflow)); }),
      tableFilled,
      tableFull,
      // A call table is as large: 129 definitions in a body fail the call.
      Fails(
          "129 functions in a function",
          [=] { return Utf8("function g() { " + functions(129) + "} g();"); }, TPhase::Execute,
          [] { return CallFailed(1, Message(TMessageId::FunctionTableFull)); }),
      Ends(
          "128 parameters", [=] { return Utf8(parameters(128) + " return 1;"); }, Text("1")),
      Fails(
          "129 parameters", [=] { return Utf8(parameters(129)); }, TPhase::SetScript,
          Msg(TMessageId::TooManyParameters)),
      // "sizeof" of an array counts its elements.
      Ends(
          "255 arguments", [=] { return Utf8(arguments(255)); }, Text("255")),
      FailsAt(
          "256 arguments", [=] { return Utf8(arguments(256)); }, TPhase::Execute,
          Msg(TMessageId::TooManyArguments), "array", 6),
      FailsAt(
          "300 arguments", [=] { return Utf8(arguments(300)); }, TPhase::Execute,
          Msg(TMessageId::TooManyArguments), "array", 6),
  };
}

// Lines of a megabyte, and a 10 MiB string grown piece by piece; a tenth of
// each in a sanitizer build.
std::vector<TCase> SizeCases() {
  const int megabyte = kSanitized ? 100000 : 1000000;
  const std::string piece(1000, 'x');
  // References of 100 characters each: "${b}" and 96 characters.
  const int references = megabyte / 100;
  // The terms of a sum of a quarter of a megabyte (4 characters each).
  const int terms = kSanitized ? 3000 : 60000;
  // 10 MiB (1 MiB in a sanitizer build) grown with ".=" from 16 KiB by
  // doubling. Every ".=" makes its result as a new text (the assignment's
  // value and the variable both hold it), so growing a text in many small
  // pieces costs time in the square of its length; doubling keeps the total
  // work in proportion to the final length.
  const int doublings = kSanitized ? 6 : 10;
  const std::string chunk(16384, 'x');
  const int arrayDepth = kSanitized ? 3000 : 10000;
  return {
      Ends(
          "a megabyte single-quoted literal",
          [=] { return Utf8("return '" + std::string(megabyte, 'x') + "';"); },
          [=] { return AnsiString(megabyte, 'x'); }),
      Ends(
          "a megabyte double-quoted literal with references",
          [=] {
            return Utf8("$b = 'y'; return \"" + Repeat("${b}" + std::string(96, 'x'), references) +
                        "\";");
          },
          [=] { return Repeat("y" + std::string(96, 'x'), references); }),
      Ends(
          "a megabyte expression of 1000-character literals",
          [=] {
            const int count = megabyte / 1000;
            return Utf8("return '" + Repeat(piece + "' . '", count - 1) + piece + "';");
          },
          [=] { return Repeat(piece, megabyte / 1000); }),
      Ends(
          "a megabyte line of statements",
          [=] { return Utf8(Repeat("$a = $a + 1; ", megabyte / 13) + "return $a;"); },
          [=] { return std::to_string(megabyte / 13); }),
      Ends(
          "a sum of 60000 terms", [=] { return Utf8("return " + Repeat("1 + ", terms) + "0;"); },
          [=] { return std::to_string(terms); }),
      Ends(
          "a 10 MiB string grown with .=",
          [=] {
            return Utf8("$s = '" + chunk + "'; for ($i = 0; $i < " + std::to_string(doublings) +
                        "; $i++) { $s .= $s; } return $s;");
          },
          [=] { return Repeat(chunk, 1 << doublings); }),
      // A value nested as deeply as the deep brackets (a third of that in a
      // sanitizer build, where finding the element again from the variable
      // at every level is slow), built without nesting any evaluation:
      // copying it, reading it and showing it must not exhaust the stack.
      Ends(
          "an array nested 10000 deep by index groups",
          [=] { return Utf8("$a" + Repeat("[0]", arrayDepth) + " = 7; $b = $a; return $b;"); },
          [=] { return Repeat("(0->", arrayDepth) + "7" + Repeat(")", arrayDepth); }),
      // The same by a loop, much deeper: each pass wraps the array in another
      // one, and nothing nests while it runs. Releasing the value with the
      // engine must not exhaust the stack either.
      Ends(
          "an array nested 200000 deep by a loop",
          [] {
            const int levels = kSanitized ? 20000 : 200000;
            return Utf8("$a = 1; for ($i = 0; $i < " + std::to_string(levels) +
                        "; $i++) { $a = array($a); } return sizeof $a;");
          },
          Text("1")),
  };
}

// Text that is no text: bytes that are not UTF-8, characters that code page
// 932 cannot hold, NUL characters. Invalid input reads as U+FFFD, which the
// scanner's code page 932 pass turns into "?", a symbol.
std::vector<TCase> BinaryCases() {
  return {
      FailsAt(
          "a byte that is not UTF-8", [] { return Utf8("\xff"); }, TPhase::Execute,
          Msg(TMessageId::UndefinedIdentifier), "?", 1),
      Ends(
          "a byte that is not UTF-8 in a literal",
          [] {
            return Utf8(
                "return 'a\xff"
                "b';");
          },
          Text("a?b")),
      Ends(
          "a lone surrogate in a literal",
          [] {
            return WideString(
                u"return 'a\xD800"
                u"b';");
          },
          Text("a?b")),
      Ends(
          "a character outside the BMP in a literal",
          [] {
            return Utf8(
                "return 'a\xF0\x9F\x98\x80"
                "b';");
          },
          Text("a?b")),
      FailsAt(
          "a NUL character alone", [] { return WideString(1, u'\0'); }, TPhase::Execute,
          Msg(TMessageId::UndefinedIdentifier), AnsiString(1, '\0'), 1),
      // A NUL is a word character; the second statement begins with it.
      FailsAt(
          "a NUL character between statements", [] { return WideString(u"$a = 1;\0$b = 2;", 15); },
          TPhase::Execute, Msg(TMessageId::UndefinedIdentifier), AnsiString(1, '\0'), 8),
      Ends(
          "a NUL character in a literal", [] { return WideString(u"return 'x\0y';", 13); },
          [] { return AnsiString("x\0y", 3); }),
  };
}

// Texts that end in the middle of something.
std::vector<TCase> CutOffCases() {
  return {
      FailsAt(
          "an unterminated double-quoted literal", [] { return Utf8("$a = \"abc"); },
          TPhase::Execute, Msg(TMessageId::UndefinedIdentifier), "\"", 6),
      FailsAt(
          "an unterminated single-quoted literal", [] { return Utf8("$a = 'abc"); },
          TPhase::Execute, Msg(TMessageId::UndefinedIdentifier), "'", 6),
      // A literal never reaches onto the next line.
      FailsAt(
          "a literal closed on the next line", [] { return Utf8("$a = \"abc\n\""); },
          TPhase::Execute, Msg(TMessageId::UndefinedIdentifier), "\"", 6),
      FailsAt(
          "a lone quote", [] { return Utf8("\""); }, TPhase::Execute,
          Msg(TMessageId::UndefinedIdentifier), "\"", 1),
      Ends(
          "a comment without a line break at the end", [] { return Utf8("$a = 1; // the end"); },
          Text("1")),
      Ends(
          "a comment that is the whole script", [] { return Utf8("//"); }, Text("")),
      FailsAt(
          "a slash at the end", [] { return Utf8("$a = 1 /"); }, TPhase::Execute,
          Msg(TMessageId::MissingOperand), "/", 8),
      FailsAt(
          "a slash as the last statement", [] { return Utf8("$a = 1; /"); }, TPhase::Execute,
          Msg(TMessageId::InvalidSyntax), "/", 9),
      FailsAt(
          "a dollar at the end", [] { return Utf8("$a = $"); }, TPhase::Execute,
          Msg(TMessageId::InvalidCharacter), "$", 6),
      FailsAt(
          "an unclosed block", [] { return Utf8("{ $a = 1;"); }, TPhase::Execute,
          Msg(TMessageId::InvalidSyntax), "{", 1),
      FailsAt(
          "an unclosed group", [] { return Utf8("$a = (1 + 2"); }, TPhase::Execute,
          [] { return BracketRequired(")"); }, "(", 6),
      FailsAt(
          "an unclosed index", [] { return Utf8("$a[1 + 2"); }, TPhase::Execute,
          [] { return BracketRequired("]"); }, "[", 3),
      FailsAt(
          "an unclosed variable brace", [] { return Utf8("$a = ${b"); }, TPhase::Execute,
          [] { return BracketRequired("}"); }, "{", 7),
      // Inside a literal, positions count from the literal's inside.
      FailsAt(
          "an unclosed variable brace in a literal", [] { return Utf8("$s = \"${b\";"); },
          TPhase::Execute, [] { return BracketRequired("}"); }, "{", 2),
      FailsAt(
          "an unclosed if head", [] { return Utf8("if ($a"); }, TPhase::Execute,
          [] { return BracketRequired(")"); }, "(", 4),
      FailsAt(
          "an unclosed function body", [] { return Utf8("function f() {"); }, TPhase::SetScript,
          Msg(TMessageId::InvalidSyntax), "{", 14),
  };
}

std::vector<TCase> AllCases() {
  std::vector<TCase> all;
  for (auto group : {NestingCases(), RecursionCases(), CapacityCases(), SizeCases(), BinaryCases(),
                     CutOffCases()}) {
    all.insert(all.end(), group.begin(), group.end());
  }
  return all;
}

// Names the row in failure reports, instead of its bytes.
void PrintTo(const TCase& row, std::ostream* out) {
  *out << row.Name;
}

class HostileScript : public testing::TestWithParam<TCase> {};

TEST_P(HostileScript, EndsAsExpected) {
  const TCase& row = GetParam();
  const TOutcome outcome = RunScript(row.Script(), 0, row.HostFunctions);
  if (row.FailedIn == TPhase::None) {
    EXPECT_EQ(outcome.FailedIn, TPhase::None) << AnsiToUtf8(outcome.Message);
    const AnsiString expected = row.Result();
    // Megabyte results are compared without printing them.
    if (expected.size() > 200) {
      EXPECT_TRUE(outcome.Result == expected)
          << "result of " << outcome.Result.size() << " bytes, expected " << expected.size();
    } else {
      EXPECT_EQ(outcome.Result, expected);
    }
  } else {
    EXPECT_EQ(outcome.FailedIn, row.FailedIn);
    EXPECT_EQ(outcome.IsTokenError, row.IsTokenError);
    EXPECT_EQ(AnsiToUtf8(outcome.Message), AnsiToUtf8(row.Message()));
    if (row.Position != 0) {
      EXPECT_EQ(outcome.Token, row.Token);
      EXPECT_EQ(outcome.Position, row.Position);
      EXPECT_EQ(outcome.Line, row.Line);
    }
  }
  EXPECT_LT(outcome.Seconds, kCaseSeconds);
}

INSTANTIATE_TEST_SUITE_P(Robustness, HostileScript, testing::ValuesIn(AllCases()),
                         [](const testing::TestParamInfo<TCase>& info) {
                           std::string name;
                           for (const char* c = info.param.Name; *c != 0; ++c) {
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

// --- Recursion without end -------------------------------------------------

// A function that calls itself without end, alone and through a second one,
// ends with the nesting error wrapped once by every call that was running.
TEST(Recursion, EndlessRecursionEndsWithTheNestingErrorWrappedPerCall) {
  const char* scripts[] = {
      "function f() { return f(); } f();",
      "function f() { return g(); } function g() { return f(); } f();",
      "function f($n) { return f($n + 1) + 1; } return f(0);",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const TOutcome outcome = RunScript(Utf8(script));
    ASSERT_EQ(outcome.FailedIn, TPhase::Execute);
    ASSERT_TRUE(outcome.IsTokenError);
    const AnsiString& prefix = Message(TMessageId::CallFailedPrefix);
    const AnsiString& nesting = Message(TMessageId::NestingTooDeep);
    size_t levels = 0;
    while (outcome.Message.compare(levels * prefix.size(), prefix.size(), prefix) == 0) ++levels;
    // At least one call per ten levels of nesting (each call nests a
    // statement and an expression or two).
    EXPECT_GE(levels, static_cast<size_t>(MaxNestingDepth / 10));
    EXPECT_EQ(outcome.Message.substr(levels * prefix.size()), nesting);
    // The outermost call names the call at the top level: "f" at its first
    // character.
    EXPECT_EQ(outcome.Token.substr(0, 2), "f(");
    EXPECT_LT(outcome.Seconds, kCaseSeconds);
  }
}

// --- Endless loops under a budget ------------------------------------------

TEST(Budget, StepLimitEndsAnEndlessLoop) {
  for (const char* script :
       {"while (1) {}", "for ($i = 0; 1; $i++) { }", "function f() { while (1) { } } f();"}) {
    SCOPED_TRACE(script);
    const TOutcome outcome = RunScript(Utf8(script), 1000);
    ASSERT_EQ(outcome.FailedIn, TPhase::Execute);
    EXPECT_TRUE(outcome.IsTokenError);
    const AnsiString& spent = Message(TMessageId::StepLimitExceeded);
    // Inside a function the call wraps it.
    EXPECT_TRUE(outcome.Message == spent || outcome.Message == CallFailed(1, spent))
        << AnsiToUtf8(outcome.Message);
    EXPECT_LT(outcome.Seconds, kCaseSeconds);
  }
}

// A step budget bounds the time of a run only while each statement costs
// about the same. These loops, found by fuzzing, grow a string with every
// pass, so a statement costs more the longer the run has gone on; under the
// budget they must still end within the time of a test.
TEST(Budget, StepLimitBoundsTheTimeOfAGrowingLoop) {
  const int64_t steps = kSanitized ? 10000 : 50000;
  const char* scripts[] = {
      "$text = ''; while (1) { $text .= \"Hello, world!\\n\"; }",
      // The input as the fuzzer found it, less its garbage bytes: a loop
      // whose counter is never advanced.
      "function greet($who, $times) { $text = ''; "
      "for ($i = 0; $i < $times; $h++) { $text .= \"Hello, $who!\\n\"; } return $text; } "
      "$greeting = greet('zelk', 2);",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    const TOutcome outcome = RunScript(Utf8(script), steps);
    ASSERT_EQ(outcome.FailedIn, TPhase::Execute);
    const AnsiString& spent = Message(TMessageId::StepLimitExceeded);
    EXPECT_TRUE(outcome.Message == spent || outcome.Message == CallFailed(1, spent))
        << AnsiToUtf8(outcome.Message);
    EXPECT_LT(outcome.Seconds, kCaseSeconds);
  }
}

TEST(Budget, StepLimitLetsAShortScriptFinish) {
  const TOutcome outcome = RunScript(Utf8("$i = 0; while ($i < 10) { $i++; } return $i;"), 1000);
  EXPECT_EQ(outcome.FailedIn, TPhase::None) << AnsiToUtf8(outcome.Message);
  EXPECT_EQ(outcome.Result, "10");
}

// Runs `script` on `engine` and records how it ended.
TOutcome Execute(TZelk& engine, const char* script) {
  const auto started = std::chrono::steady_clock::now();
  TOutcome outcome;
  TVar result;
  try {
    engine.SetScript(Utf8(script));
    engine.Execute(result);
  } catch (const ETokenError& error) {
    outcome.FailedIn = TPhase::Execute;
    outcome.IsTokenError = true;
    outcome.Message = error.Message();
  }
  outcome.Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return outcome;
}

TEST(Budget, CancelCheckEndsAnEndlessLoop) {
  TZelk engine;
  int asked = 0;
  engine.CancelCheck = [&asked] { return ++asked >= 1000; };
  const TOutcome outcome = Execute(engine, "$i = 0; while (1) { $i++; }");
  ASSERT_EQ(outcome.FailedIn, TPhase::Execute);
  EXPECT_EQ(outcome.Message, Message(TMessageId::ExecutionCancelled));
  EXPECT_EQ(asked, 1000);
  // The loop ran until then, and what it did stays.
  const TVar* counter = engine.FindVariable("i");
  ASSERT_NE(counter, nullptr);
  EXPECT_GT(GetVarValue(*counter, TVariant::Double(0)).ToNumber(), 100);
}

// Another thread cancels an endless loop after 100 ms, at the top level and
// inside a function call; the run ends soon after.
TEST(Budget, RequestCancelFromAnotherThreadEndsAnEndlessLoop) {
  for (const char* script :
       {"while (1) { $i++; }", "function f() { while (1) { $i++; } } while (1) { f(); }"}) {
    SCOPED_TRACE(script);
    TZelk engine;
    std::thread canceller([&engine] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      engine.RequestCancel();
    });
    const TOutcome outcome = Execute(engine, script);
    canceller.join();
    ASSERT_EQ(outcome.FailedIn, TPhase::Execute);
    const AnsiString& cancelled = Message(TMessageId::ExecutionCancelled);
    EXPECT_TRUE(outcome.Message == cancelled || outcome.Message == CallFailed(1, cancelled))
        << AnsiToUtf8(outcome.Message);
    // Only the request can have ended the loop, so the message says it all;
    // a lower bound on the time would race the canceller's start.
    EXPECT_LT(outcome.Seconds, kCaseSeconds);
  }
}

// A cancellation is for one run: the next Execute on the engine runs.
TEST(Budget, CancellationDoesNotOutliveItsRun) {
  TZelk engine;
  std::thread canceller([&engine] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    engine.RequestCancel();
  });
  const TOutcome first = Execute(engine, "while (1) { }");
  canceller.join();
  EXPECT_EQ(first.Message, Message(TMessageId::ExecutionCancelled));
  const TOutcome second = Execute(engine, "$a = 1;");
  EXPECT_EQ(second.FailedIn, TPhase::None) << AnsiToUtf8(second.Message);
}

// --- Random bytes ----------------------------------------------------------

// Random byte strings, weighted towards the language's own characters, end
// with a result or one of the engine's exceptions (Run catches no other).
TEST(RandomBytes, EveryInputEndsInAnOrderlyWay) {
  const std::string alphabet = "$a1 (){}[];,.=+-*/\\<>!|&^\"'\n\tif while function return ";
  std::mt19937 random(20240607);
  const int inputs = kSanitized ? 300 : 2000;
  for (int n = 0; n < inputs; ++n) {
    std::string bytes(random() % 200, '\0');
    for (char& byte : bytes) {
      byte = (random() % 4 == 0) ? static_cast<char>(random() % 256)
                                 : alphabet[random() % alphabet.size()];
    }
    SCOPED_TRACE(testing::Message() << "input " << n);
    const TOutcome outcome = RunScript(Utf8ToWide(bytes), 10000);
    EXPECT_LT(outcome.Seconds, kCaseSeconds);
  }
}

// --- The stack at the nesting limit ----------------------------------------

// How far below the first call of a run a host function was called: the
// stack a run had used when it got there.
class TStackProbe {
 public:
  void Start() {
    FBase = Address();
    FDeepest = 0;
  }
  void Record() {
    const intptr_t used = FBase - Address();
    if (used > FDeepest) FDeepest = used;
  }
  intptr_t Deepest() const { return FDeepest; }

 private:
  // The frame address, not a local's: a sanitizer may move locals to a
  // heap-allocated fake stack.
  __attribute__((noinline)) static intptr_t Address() {
    return reinterpret_cast<intptr_t>(__builtin_frame_address(0));
  }
  intptr_t FBase = 0;
  intptr_t FDeepest = 0;
};

// The deepest nesting the limit allows, of each kind, calls a host function
// at its innermost level; the stack used to get there must leave most of the
// default 8 MiB stack free, so that the limit is safe on every thread a host
// might run scripts on (the main thread's 8 MiB; 2 MiB threads need a lower
// MaxNestingDepth). The depth just below the limit is found by trying.
TEST(Stack, TheNestingLimitLeavesTheStackMostlyFree) {
  struct TForm {
    const char* Name;
    std::function<std::string(int)> Script;  // `n` levels around "probe(0)"
  };
  const TForm forms[] = {
      {"parentheses", [](int n) { return Repeat("(", n) + "probe(0)" + Repeat(")", n); }},
      {"index brackets",
       [](int n) {
         return "$a = array(0); return " + Repeat("$a[", n) + "probe(0)" + Repeat("]", n) + ";";
       }},
      {"block braces", [](int n) { return Repeat("{", n) + "probe(0);" + Repeat("}", n); }},
      {"references in a literal",
       [](int n) {
         return "$a = array(0); return \"" + Repeat("${a[", n) + "probe(0)" + Repeat("]}", n) +
                "\";";
       }},
      {"if without braces", [](int n) { return Repeat("if (1) ", n) + "probe(0);"; }},
      {"call arguments",
       [](int n) { return Repeat("unset(", n) + "probe(0)" + Repeat(", 0)", n); }},
      {"recursion",
       [](int n) {
         return "function f($n) { if ($n > 0) return f($n - 1); return probe(0); } return f(" +
                std::to_string(n) + ");";
       }},
  };
  const intptr_t allowed = 4 * 1024 * 1024;  // half the default stack
  for (const TForm& form : forms) {
    SCOPED_TRACE(form.Name);
    TStackProbe probe;
    // The deepest n that runs without the nesting error: down from the
    // limit in growing steps until one runs, then halving the gap. Runs
    // close to the limit are the costly ones, so few of them are made.
    auto runs = [&](int n, intptr_t& used) {
      TZelk engine;
      engine.SetScript(Utf8(form.Script(n)));
      engine.RegisterFunction("probe", 1, [&probe](const TFunctionArgument&, TVar& result) {
        probe.Record();
        SetVarValue(result, TVariant::Double(0));
      });
      TVar result;
      probe.Start();
      try {
        engine.Execute(result);
      } catch (const ETokenError& error) {
        EXPECT_NE(error.Message().find(Message(TMessageId::NestingTooDeep)), AnsiString::npos)
            << AnsiToUtf8(error.Message());
        return false;
      }
      used = probe.Deepest();
      return true;
    };
    intptr_t deepest = 0;
    int high = MaxNestingDepth;  // the deepest n not yet known to fail
    int low = MaxNestingDepth;
    for (int step = 1; low > 0 && !runs(low, deepest); step *= 2) {
      high = low - 1;
      low = std::max(0, low - step);
    }
    while (low < high) {
      const int n = (low + high + 1) / 2;
      intptr_t used = 0;
      if (runs(n, used)) {
        low = n;
        deepest = used;
      } else {
        high = n - 1;
      }
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(deepest, 0);
    EXPECT_LT(deepest, allowed) << "levels " << low;
    std::printf("[ stack    ] %-24s %4d levels: %7ld KiB\n", form.Name, low,
                static_cast<long>(deepest / 1024));
  }
}

}  // namespace
}  // namespace zelk
