// How soon a run ends after the host asks it to: the time from
// RequestCancel (made from another thread once the run has worked for 50 ms)
// to the return of Execute, the release of what the run left included. The
// scripts are the hostile ones whose single statements do long work: arrays
// nested by doubling, a comparison of a value with 2^60 leaves, texts doubled
// until the copy of one takes longer than the deadline may be overrun.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "zelk.h"

namespace {

const char* const kScripts[] = {
    "$a = array(1); while (1) { $a = array($a, $a); }",
    "$a = 1; for ($i = 0; $i < 60; $i++) { $a = array($a, $a); } "
    "return $a == array($a[0], $a[1]);",
    "$s = 'x'; while (1) { $s .= $s; }",
};

// Manual time: the latency of one cancellation; the run before it is not
// timed.
void BM_CancelLatency(benchmark::State& state) {
  const zelk::WideString script = zelk::Utf8ToWide(kScripts[state.range(0)]);
  double longest = 0;
  for (auto _ : state) {
    zelk::TZelk engine;
    engine.MaxMemory = int64_t{1} << 30;
    engine.SetScript(script);
    std::atomic<bool> started{false};
    std::chrono::steady_clock::time_point requested;
    std::thread canceller([&] {
      while (!started) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      requested = std::chrono::steady_clock::now();
      engine.RequestCancel();
    });
    started = true;
    {
      zelk::TVar result;
      try {
        engine.Execute(result);
      } catch (const zelk::ETokenError&) {
      }
    }
    const auto ended = std::chrono::steady_clock::now();
    canceller.join();
    const double seconds = std::chrono::duration<double>(ended - requested).count();
    longest = std::max(longest, seconds);
    state.SetIterationTime(seconds);
  }
  state.counters["longest_ms"] = longest * 1000;
}
BENCHMARK(BM_CancelLatency)
    ->DenseRange(0, 2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
