// The limits a host sets on a run, held inside single operations: the memory
// cap (TZelk::MaxMemory), the cancellation inside comparisons, copies and
// the shown text of a value, and allocations that fail. Caps are small (16
// and 64 MB), so that the sanitizer build runs these as fast as the others.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <functional>
#include <new>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "zelk.h"
#include "zelkMessages.h"

namespace zelk {
namespace {

constexpr int64_t kMiB = int64_t{1} << 20;

WideString Utf8(const char* text) {
  return Utf8ToWide(text);
}

// How a run ended: no error (empty message), or a script error's message
// and token.
struct TEnd {
  bool Failed = false;
  AnsiString Message;
  AnsiString Token;
};

TEnd RunOn(TZelk& engine, const char* script, TVar* result = nullptr) {
  TVar local;
  TEnd end;
  try {
    engine.SetScript(Utf8(script));
    engine.Execute(result != nullptr ? *result : local);
  } catch (const ETokenError& error) {
    end.Failed = true;
    end.Message = error.Message();
    end.Token = error.TokenText;
  }
  return end;
}

// A safety net only: a case that does not end within this long fails with
// the cancellation instead of hanging the suite. No case comes near it.
std::function<bool()> Deadline(double seconds) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(seconds));
  return [deadline] { return std::chrono::steady_clock::now() >= deadline; };
}

struct THostileCase {
  const char* Name;
  const char* Script;
  const char* Token;    // where the error is raised
  bool InCall = false;  // raised inside a user function: the call wraps it
};

// Each grows a value until the cap stops it, by another road.
const THostileCase kHostileCases[] = {
    {"arrays nested by doubling", "$a = array(1); while (1) { $a = array($a, $a); }",
     "array($a, $a)"},
    {"texts doubled by append", "$s = 'x'; while (1) { $s .= $s; }", ".="},
    {"texts doubled by concatenation", "$s = 'x'; while (1) { $s = $s . $s; }", "."},
    {"texts doubled by expansion", "$s = 'x'; while (1) { $s = \"$s$s\"; }", "$"},
    {"elements appended forever", "$i = 0; while (1) { $a[] = $i++; }", "$"},
    {"ever longer keys", "$k = ''; while (1) { $k .= 'key'; $a[$k] = 1; }", "$"},
    {"deep copies of a big array",
     "for ($i = 0; $i < 20000; $i++) { $a[] = $i; } "
     "$n = 0; while (1) { $b[$n] = $a; $b[$n][0] = $n; $n++; }",
     "$"},
    {"arguments copied into calls",
     "function f($x) { $x[] = 1; return $x; } "
     "for ($i = 0; $i < 20000; $i++) { $a[] = $i; } while (1) { $all[] = f($a); }",
     "f($a)", true},
};

// Names the case in failure messages and in ctest's list.
void PrintTo(const THostileCase& c, std::ostream* out) {
  *out << c.Name;
}

class HostileScript : public testing::TestWithParam<THostileCase> {};

TEST_P(HostileScript, EndsWithTheMemoryErrorWithinTheCap) {
  const THostileCase& c = GetParam();
  TZelk engine;
  engine.MaxMemory = 16 * kMiB;
  engine.CancelCheck = Deadline(120);
  const TEnd end = RunOn(engine, c.Script);
  ASSERT_TRUE(end.Failed);
  const AnsiString& exceeded = Message(TMessageId::MemoryLimitExceeded);
  EXPECT_EQ(end.Message, c.InCall ? Message(TMessageId::CallFailedPrefix) + exceeded : exceeded);
  EXPECT_EQ(AnsiToUtf8(end.Token), c.Token);
  EXPECT_LE(engine.MemoryUsed(), engine.MaxMemory);
  // What the run left is readable and the engine runs again.
  EXPECT_GT(engine.Memory.Count(), 0);
  EXPECT_FALSE(RunOn(engine, "$done = 1;").Failed);
}

INSTANTIATE_TEST_SUITE_P(Limits, HostileScript, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<THostileCase>& info) {
                           std::string name;
                           for (const char* c = info.param.Name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

// A host's view: an engine capped at 64 MB runs into its cap, keeps what the
// run made readable, runs the next script; a new engine runs too, and the
// engine's own values from earlier runs count, so that running again does
// not get past the cap.
TEST(MaxMemory, AnEngineRunsIntoItsCapAndRunsAgain) {
  TZelk engine;
  engine.MaxMemory = 64 * kMiB;
  const TEnd first = RunOn(engine, "$s = 'x'; for ($i = 0; $i < 40; $i++) { $s .= $s; }");
  ASSERT_TRUE(first.Failed);
  EXPECT_EQ(first.Message, Message(TMessageId::MemoryLimitExceeded));
  const TVar* text = engine.FindVariable("s");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(GetVarValue(*text, TVariant::String("")).AsString().size(), size_t{16} << 20);
  const int64_t held = engine.MemoryUsed();
  EXPECT_GT(held, 16 * kMiB);
  EXPECT_LE(held, 64 * kMiB);

  // $s from the first run still counts: doubling it again fails at once.
  const TEnd again = RunOn(engine, "$s .= $s; $s .= $s;");
  ASSERT_TRUE(again.Failed);
  EXPECT_EQ(again.Message, Message(TMessageId::MemoryLimitExceeded));

  TVar result;
  const TEnd next = RunOn(engine, "$t = 'abc' . 'def'; return $t . $i;", &result);
  EXPECT_FALSE(next.Failed) << AnsiToUtf8(next.Message);
  EXPECT_EQ(GetVarValue(result, TVariant::Null()).ToText(), "abcdef24");

  // Releasing the values gives their bytes back.
  engine.Memory.Clear();
  FreeVar(result);
  EXPECT_LT(engine.MemoryUsed(), kMiB);

  TZelk fresh;
  fresh.MaxMemory = 64 * kMiB;
  const TEnd other = RunOn(fresh, "$s = 'x'; for ($i = 0; $i < 20; $i++) { $s .= $s; } return 1;");
  EXPECT_FALSE(other.Failed) << AnsiToUtf8(other.Message);
}

// The account outlives the engine for the values a host kept: a result made
// by a run, released after its engine is gone, gives its bytes back to an
// account nobody else holds any more (the sanitizer build sees the rest).
TEST(MaxMemory, AResultOutlivesItsEngine) {
  TVar result;
  {
    TZelk engine;
    engine.MaxMemory = 8 * kMiB;
    EXPECT_FALSE(RunOn(engine, "return array('a' . 'b', array(1, 2));", &result).Failed);
  }
  EXPECT_EQ(ValueText(result), "(0->ab, 1->(0->1, 1->2))");
  FreeVar(result);
}

// A value of 60 doublings has 2^60 leaves in a few kilobytes: comparing it
// with a copy would take centuries. A cancellation from another thread ends
// the comparison, and the doubling loop itself, in the middle of their work.
// The figure for the report (the time from the request to the end of the
// run) is measured apart, by the runner; the test asserts only the ending.
TEST(Cancellation, EndsWorkInsideOneOperation) {
  const char* scripts[] = {
      "$a = 1; for ($i = 0; $i < 60; $i++) { $a = array($a, $a); } "
      "return $a == array($a[0], $a[1]);",
      "$a = array(1); while (1) { $a = array($a, $a); }",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    TZelk engine;
    engine.MaxMemory = 64 * kMiB;
    engine.SetScript(Utf8(script));
    // The request is made once the run is under way: one made before the
    // run would end it at its first statement, before any of the work.
    std::atomic<bool> started{false};
    std::thread canceller([&engine, &started] {
      while (!started) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      engine.RequestCancel();
    });
    TEnd end;
    try {
      started = true;
      TVar result;
      engine.Execute(result);
    } catch (const ETokenError& error) {
      end.Failed = true;
      end.Message = error.Message();
    }
    canceller.join();
    ASSERT_TRUE(end.Failed);
    EXPECT_EQ(end.Message, Message(TMessageId::ExecutionCancelled));
  }
}

// The deadline a host answers in CancelCheck is asked inside the comparison
// too, not only before statements: one statement cannot outrun it.
TEST(Cancellation, CancelCheckIsAskedInsideAComparison) {
  TZelk engine;
  int asked = 0;
  engine.CancelCheck = [&asked] { return ++asked > 200; };
  const TEnd end = RunOn(engine,
                         "$a = 1; for ($i = 0; $i < 60; $i++) { $a = array($a, $a); } "
                         "return $a == array($a[0], $a[1]);");
  ASSERT_TRUE(end.Failed);
  EXPECT_EQ(end.Message, Message(TMessageId::ExecutionCancelled));
  EXPECT_EQ(end.Token, "==");
  EXPECT_EQ(asked, 201);
}

// A cancellation is used up by the run it ends, wherever in the run it was
// requested (from a host function, or inside an operation) and on either
// path: the runs after it go to their end. One requested between runs ends
// the next run only, at its first statement.
TEST(Cancellation, IsUsedUpByTheRunItEnds) {
  for (const TExecution execution : {TExecution::Planned, TExecution::Reference}) {
    SCOPED_TRACE(execution == TExecution::Planned ? "planned" : "reference");
    TZelk engine;
    engine.Execution = execution;
    engine.SetScript(Utf8("$n = 0; for ($i = 0; $i < 50; $i++) { $n++; stop($i); } return $n;"));
    int stopAt = 5;
    engine.RegisterFunction("stop", 1, [&engine, &stopAt](const TFunctionArgument& args, TVar&) {
      if (GetVarValue(args[0], TVariant::Null()).ToNumber() == stopAt) engine.RequestCancel();
    });
    // Runs the script set above (RunOn would set it again, which drops the
    // host function).
    const auto run = [&engine](TVar* result = nullptr) {
      TVar local;
      TEnd end;
      try {
        engine.Execute(result != nullptr ? *result : local);
      } catch (const ETokenError& error) {
        end.Failed = true;
        end.Message = error.Message();
      }
      return end;
    };
    for (const int at : {5, 30}) {
      stopAt = at;
      const TEnd cancelled = run();
      ASSERT_TRUE(cancelled.Failed);
      EXPECT_EQ(cancelled.Message, Message(TMessageId::ExecutionCancelled));
      EXPECT_EQ(GetVarValue(*engine.FindVariable("n"), TVariant::Null()).ToNumber(), at + 1);
      stopAt = -1;
      TVar result;
      const TEnd after = run(&result);
      EXPECT_FALSE(after.Failed) << after.Message;
      EXPECT_EQ(GetVarValue(result, TVariant::Null()).ToNumber(), 50);
    }
    // Requested with no run in progress: the next run ends at once, the one
    // after it does not.
    engine.RequestCancel();
    EXPECT_TRUE(run().Failed);
    EXPECT_EQ(GetVarValue(*engine.FindVariable("n"), TVariant::Null()).ToNumber(), 50);
    EXPECT_FALSE(run().Failed);
  }
}

// ValueText of such a value stops at its limit, with the cut mark.
TEST(ShownText, AHugeValueIsCutAtTheLimit) {
  TZelk engine;
  TVar result;
  ASSERT_FALSE(RunOn(engine,
                     "$a = 1; for ($i = 0; $i < 60; $i++) { $a = array($a, $a); } return $a;",
                     &result)
                   .Failed);
  const AnsiString text = ValueText(result, 1000);
  EXPECT_TRUE(IsCutText(text, 1000));
  EXPECT_LE(text.size(), 1000u + Message(TMessageId::TextCut).size());
  EXPECT_TRUE(text.starts_with("(0->(0->"));
  // A cut never splits a double-byte character: "あ" is two bytes.
  TVar wide;
  SetVarValue(wide, TVariant::WideText(u"ああああ"));
  EXPECT_EQ(ValueText(wide, 5), Utf8ToAnsi("ああ…"));
  EXPECT_EQ(ValueText(wide, 8), Utf8ToAnsi("ああああ"));
  EXPECT_FALSE(IsCutText(ValueText(wide, 8), 8));
}

// A failed allocation anywhere in a run ends it as a script error with the
// out-of-memory message, at the call or statement it arose in.
TEST(OutOfMemory, AFailedAllocationIsAScriptError) {
  const struct {
    const char* Name;
    std::function<void()> Fail;
  } failures[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }},
      {"length_error", [] { throw std::length_error("vector::reserve"); }},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.Name);
    TZelk engine;
    engine.SetScript(Utf8("$a = 1; $b = grow(2); $c = 3;"));
    engine.RegisterFunction("grow", 1,
                            [&failure](const TFunctionArgument&, TVar&) { failure.Fail(); });
    TVar result;
    try {
      engine.Execute(result);
      FAIL() << "no error";
    } catch (const ETokenError& error) {
      EXPECT_EQ(AnsiToUtf8(error.Message()), "メモリが足りません");
      EXPECT_EQ(error.TokenText, "grow(2)");
      EXPECT_EQ(error.Position, 14);
    }
    EXPECT_NE(engine.FindVariable("a"), nullptr);
    EXPECT_EQ(engine.FindVariable("c"), nullptr);
  }
}

}  // namespace
}  // namespace zelk
