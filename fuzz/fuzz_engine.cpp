// Runs arbitrary bytes as a script: the bytes are read as UTF-8 (invalid
// sequences become U+FFFD), set as the script of a fresh engine with the
// host functions of the runner, and executed under a step budget, a memory
// cap and a deadline, so that scripts which double texts or nest shared
// arrays end in an orderly way instead of taking the fuzzer's memory or time. Every
// outcome the engine may give (a result or one of its exceptions) is fine; a
// crash, a sanitizer report, a hang past the step budget or an exception of
// another type is a fault.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zelk.h"

namespace {

// Statements one input may start: enough for loops and recursion to do
// something, small enough that a runaway script ends in milliseconds.
constexpr int64_t StepBudget = 20000;
// Well below libFuzzer's default -rss_limit_mb of 2048, with room for the
// sanitizers' own use.
constexpr int64_t MemoryCap = int64_t{64} << 20;
// One statement may take long (a comparison of a value with 2^60 leaves):
// the deadline ends it well inside libFuzzer's default -timeout of 1200 s.
constexpr std::chrono::seconds TimeBudget{2};
// What a host shows of each value after the run.
constexpr size_t ShownLimit = size_t{64} << 10;

// Stands in for the host function "file", which would read whatever path the
// input names: the lines of an empty file.
void EmptyFileFunction(const zelk::TFunctionArgument&, zelk::TVar& result) {
  zelk::NewArrayVar(result, "", {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  zelk::TZelk engine;
  engine.MaxSteps = StepBudget;
  engine.MaxMemory = MemoryCap;
  const auto deadline = std::chrono::steady_clock::now() + TimeBudget;
  engine.CancelCheck = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
  try {
    engine.SetScript(zelk::Utf8ToWide(bytes));
    // The first entry of a name wins, so the harmless "file" goes in first;
    // "array" is the runner's own.
    engine.RegisterFunction("file", 1, EmptyFileFunction);
    engine.RegisterFunction("array", -1, zelk::ArrayFunction);
    zelk::TVar result;
    engine.Execute(result);
    // Showing the variables is what every host does after a run.
    for (int32_t i = 0; i < engine.Memory.Count(); ++i) {
      (void)zelk::ValueText(engine.Memory.Items()[static_cast<size_t>(i)], ShownLimit);
    }
    (void)zelk::ValueText(result, ShownLimit);
  } catch (const zelk::Exception&) {
    // A script fault, a full table or memory, a silent abort: all orderly ends.
  }
  return 0;
}
