// The differential runner: runs one script on two fresh engines, one on the
// planned path and one on the reference path (TExecution), and compares what
// a host can see of the two runs: how the run ended (its result code, or the
// exception with its class and, for a script error, its message, token,
// position, line and trace), the result value and the variables, each with
// its kind, width, text and nested elements, in the order of creation.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zelk.h"

namespace zelk::differential {

// The class of the exception a run ended with.
enum class TFailure : uint8_t {
  None,            // the run ended normally
  TokenError,      // ETokenError
  SilentAbort,     // ESilentAbort
  ValueTypeError,  // EValueTypeError
  EngineFault,     // any other zelk::Exception
  Standard,        // another std::exception
  Unknown,         // anything else
};

// Where a run ended: setting the script (which scans the function
// definitions) or executing it.
enum class TStage : uint8_t { SetScript, Execute };

// What a host sees of one run.
struct TOutcome {
  TStage Stage = TStage::Execute;
  int32_t Code = 0;  // Execute's code; 0 when it did not return
  TFailure Failure = TFailure::None;
  // The exception's message (what()), and for ETokenError its other fields.
  std::string Message;
  std::string TokenText;
  int32_t Position = 0;
  int32_t Line = 0;
  std::vector<TTraceFrame> Trace;
  std::string Result;                  // DescribeValue of the result
  std::vector<std::string> Variables;  // "name = " DescribeValue, in memory order
  // DescribeRun of every run before the last, when the engine ran more than
  // once (TRunSettings::Executions); the fields above are the last run's.
  std::vector<std::string> EarlierRuns;
};

// A structural description of a value, exact enough that two values with
// the same description cannot be told apart by a script or a host: the kind
// (with the integer width), the text (every byte of a String; a Double also
// in hexadecimal, so that no rounding of the text form hides a difference),
// and an array's elements with their keys, in order, nested arrays nested.
// Texts are shown as UTF-8 when they convert back unchanged, otherwise byte by
// byte. An array whose description would pass a megabyte (one that shares its
// parts, doubled into itself) is given by its element count, the length its
// description would have and a digest of that description.
std::string DescribeValue(const TVar& value);

// One field in which two outcomes differ, with its value in each.
struct TDifference {
  std::string Field;  // "failure", "message", "variable 3", "trace 0 line", ...
  std::string Planned;
  std::string Reference;
};

// Every field in which the outcomes differ; empty when they agree.
std::vector<TDifference> CompareOutcomes(const TOutcome& planned, const TOutcome& reference);

// The outcome as readable lines, for reports.
std::string DescribeOutcome(const TOutcome& outcome);
// The same without the variables and the earlier runs: how one run ended.
std::string DescribeRun(const TOutcome& outcome);

// What a run needs besides its script.
struct TRunSettings {
  // The step budget: a runaway loop ends in the step-limit error on both
  // paths alike. No valid generated script needs 2,000 steps (none of the
  // first 4,000 does), and a runaway costs what the budget allows, so the
  // budget stays small.
  int64_t MaxSteps = 5000;
  // The memory cap of both engines (TZelk::MaxMemory; 0: none).
  int64_t MaxMemory = 0;
  // Called after the script is set, before the run: registers host functions.
  std::function<void(TZelk&)> Prepare;
  // How often the same engine executes, each time with a fresh result; the
  // variables carry over, as does whatever the engine keeps of its tokens,
  // and a fault does not end the sequence.
  int32_t Executions = 1;
  // Called between two executions (with the number of runs made so far):
  // a host that sets another script, or registers a function, meanwhile.
  std::function<void(TZelk&, int32_t)> BetweenRuns;
};

// Runs `script` on a fresh engine. The engine is shared (the default): the
// engine of the other path is never alive at the same time, so neither finds
// the other's functions.
TOutcome RunScript(const WideString& script, TExecution execution, const TRunSettings& settings);

struct TComparison {
  TOutcome Planned;
  TOutcome Reference;
  std::vector<TDifference> Differences;
  bool Agree() const { return Differences.empty(); }
};

// Runs `script` both ways and compares the outcomes.
TComparison RunBothWays(const WideString& script, const TRunSettings& settings);

// A report of a disagreement: the script (UTF-8), every differing field, and
// both outcomes whole.
std::string MismatchReport(const std::string& script, const TComparison& comparison);

}  // namespace zelk::differential
