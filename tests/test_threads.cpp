// Engines on different threads run at the same time: each thread creates
// engine after engine, runs scripts with user functions, arrays, string
// expansion, host functions and script errors, and checks every outcome.
// Run under ThreadSanitizer by scripts/test, this shows that nothing of one
// engine's run is shared with another thread's.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "zelk.h"

namespace zelk {
namespace {

constexpr int ThreadCount = 8;
constexpr int EnginesPerThread = 100;

std::string ResultText(const TVar& value) {
  return AnsiToUtf8(ValueText(value));
}

// One engine's whole life on the calling thread; returns what went wrong, or
// "" when every outcome was the expected one.
std::string RunOneEngine(int thread, int round) {
  const TIsolation isolation = round % 3 == 0 ? TIsolation::Isolated : TIsolation::Shared;
  TZelk engine(isolation);
  engine.SetScript(
      u"function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); }\n"
      u"function label($k, $v) { return \"$k=$v\"; }\n"
      u"$a = array(1, 2, 3); $a[] = fib(7); $text = '';\n"
      u"foreach ($a as $k => $v) { $text .= label($k, $v) . ';'; }\n"
      u"return scaled($a[3]) . ' ' . $text;");
  const int32_t factor = thread + 1;
  engine.RegisterFunction("scaled", 1, [factor](const TFunctionArgument& args, TVar& result) {
    SetVarValue(result,
                TVariant::Double(GetVarValue(args[0], TVariant::Double(0)).ToNumber() * factor));
  });
  TVar result;
  engine.Execute(result);
  const std::string expected = std::to_string(13 * factor) + " 0=1;1=2;2=3;3=13;";
  if (ResultText(result) != expected) return "result " + ResultText(result);

  // A fault inside a user function, with its trace.
  engine.SetScript(u"function f($x) { return $x + ; }\n$b = f(1);");
  try {
    engine.Execute(result);
    return "the faulty script ran";
  } catch (const ETokenError& error) {
    if (error.Trace.size() != 1 || error.Trace[0].Column != 28) return "trace";
  }
  return "";
}

TEST(Threads, EnginesOnManyThreadsRunSideBySide) {
  std::vector<std::string> failures(ThreadCount);
  std::vector<std::thread> threads;
  for (int t = 0; t < ThreadCount; ++t) {
    threads.emplace_back([t, &failures] {
      // A long-lived engine of this thread lends a function to the others.
      TZelk lender;
      lender.SetScript(u"function lent() { return 'lent'; }");
      for (int round = 0; round < EnginesPerThread && failures[t].empty(); ++round) {
        failures[t] = RunOneEngine(t, round);
        TZelk borrower;
        borrower.SetScript(u"return lent();");
        TVar result;
        borrower.Execute(result);
        if (failures[t].empty() && ResultText(result) != "lent") failures[t] = "borrow";
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < ThreadCount; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

TEST(Threads, ACancelFromAnotherThreadEndsTheRun) {
  TZelk engine;
  engine.SetScript(u"$i = 0; while (1) { $i++; }");
  std::atomic<bool> started{false};
  engine.CancelCheck = [&started] {
    started.store(true);
    return false;
  };
  std::thread canceller([&] {
    while (!started.load()) std::this_thread::yield();
    engine.RequestCancel();
  });
  TVar result;
  EXPECT_THROW(engine.Execute(result), ETokenError);
  canceller.join();
}

}  // namespace
}  // namespace zelk
