// The differential test for long runs: every input becomes three scripts, each
// run on the planned and on the reference path (tests/differential), and any
// disagreement between the two is a fault, reported with the script and both
// outcomes before the target aborts.
//
// - The bytes steer the script generator, one decision a byte, so that the
//   fuzzer's mutations change the generated script a piece at a time.
// - The first eight bytes are a seed of the generator's pseudo-random
//   choices: what the GoogleTest program runs for a few thousand seeds.
// - The bytes themselves, read as UTF-8, are a script.
//
// Every run has a step budget and a memory cap, so that a runaway loop ends in
// the step-limit error and a growing value in the memory error, on both paths
// alike.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

#include "Differential.h"
#include "ScriptGenerator.h"
#include "zelk.h"

namespace {

using namespace zelk::differential;

// Stands in for the host function "file", which would read whatever path the
// input names: the lines of an empty file.
void EmptyFileFunction(const zelk::TFunctionArgument&, zelk::TVar& result) {
  zelk::NewArrayVar(result, "", {});
}

void CheckAgreement(const std::string& script, int32_t executions) {
  TRunSettings settings;
  settings.Executions = executions;
  // Well below the fuzzer's own limit, so that a script that piles up values
  // ends in the engine's memory error on both paths instead of ending the run.
  // The comparison holds each path's values and a description of each, so
  // the largest value lives about six times over: at 256 MB a script that
  // doubled a text to 128 MB took the fuzzer, whose corpus and quarantine
  // hold some 1.5 GB after half an hour, past its 2 GB.
  settings.MaxMemory = 32 << 20;
  settings.Prepare = [](zelk::TZelk& engine) {
    // The first entry of a name wins, so the harmless "file" goes in first.
    engine.RegisterFunction("file", 1, EmptyFileFunction);
    engine.RegisterFunction("array", -1, zelk::ArrayFunction);
  };
  const TComparison comparison = RunBothWays(zelk::Utf8ToWide(script), settings);
  if (!comparison.Agree()) {
    const std::string report = MismatchReport(script, comparison);
    std::fwrite(report.data(), 1, report.size(), stderr);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);

  // The generated scripts run twice on their engine: the second run may use
  // what the first left of the tokens.
  TByteChoices steered(bytes);
  CheckAgreement(TScriptGenerator(steered).Generate().Text, 2);

  uint64_t seed = 0;
  if (size > 0) std::memcpy(&seed, data, size < sizeof seed ? size : sizeof seed);
  TSeededChoices seeded(seed);
  CheckAgreement(TScriptGenerator(seeded).Generate().Text, 2);

  CheckAgreement(std::string(reinterpret_cast<const char*>(data), size), 1);
  return 0;
}
