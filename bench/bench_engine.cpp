// Whole runs of the engine on small scripts that stress its hot paths: a
// counting loop (conditions, steps and assignments compiled anew on every
// pass), recursive calls of a script function, string building with
// expansion, and an array walked by foreach.
#include <benchmark/benchmark.h>

#include "zelk.h"

namespace zelk {
namespace {

void RunScript(benchmark::State& state, const char16_t* script) {
  for (auto _ : state) {
    TZelk engine;
    engine.SetScript(script);
    TVar result;
    engine.Execute(result);
    benchmark::DoNotOptimize(result);
  }
}

void BM_CountingLoop(benchmark::State& state) {
  RunScript(state, u"$s = 0; for ($i = 0; $i < 10000; $i++) { $s += $i; } return $s;");
}
BENCHMARK(BM_CountingLoop)->Unit(benchmark::kMillisecond);

void BM_RecursiveCalls(benchmark::State& state) {
  RunScript(state,
            u"function fib($n) { if ($n < 2) return $n; return fib($n - 1) + fib($n - 2); }"
            u" return fib(15);");
}
BENCHMARK(BM_RecursiveCalls)->Unit(benchmark::kMillisecond);

void BM_StringBuilding(benchmark::State& state) {
  RunScript(state, u"$text = ''; for ($i = 0; $i < 2000; $i++) { $text .= \"line $i\\n\"; }");
}
BENCHMARK(BM_StringBuilding)->Unit(benchmark::kMillisecond);

void BM_ForeachOverArray(benchmark::State& state) {
  RunScript(state,
            u"for ($i = 0; $i < 1000; $i++) { $a[] = $i; }"
            u" foreach ($a as $k => $v) { $sum += $v; } return $sum;");
}
BENCHMARK(BM_ForeachOverArray)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zelk
