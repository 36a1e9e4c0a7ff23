// One run of a script in a fresh engine, as the test window makes it, and
// what it leaves: the variables, the result and how the run ended.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Arguments.h"
#include "zelk.h"

namespace zelk::cli {

// How a run ended: normally, or with one of the three kinds of fault the
// runner tells apart.
enum class TFaultKind { None, Script, Abort, Error };

struct TFault {
  TFaultKind Kind = TFaultKind::None;
  AnsiString Message;  // code page 932, as the exception carried it
  // Of a script error (ETokenError) only.
  AnsiString TokenText;
  int32_t Position = 0;            // 1-based
  int32_t Line = 0;                // 0-based
  std::vector<TTraceFrame> Trace;  // innermost first
};

struct TRunOutcome {
  std::optional<int32_t> Code;  // Execute's result code; none after a fault
  TVar Result;
  TVarSlots Variables;  // the engine's Memory, in storage order
  TFault Fault;
  // The lines print() wrote, UTF-8, when they were collected rather than
  // written (the JSON output); empty otherwise.
  std::vector<std::string> Printed;

  bool Failed() const { return Fault.Kind != TFaultKind::None; }
};

// Runs `script` in a fresh engine with the host functions "file", "array" and
// "print", under the step budget and time limit of `options`. print() writes
// to standard output as it is called, or, with --json, is collected into the
// outcome. Every exception of setting the script or running it is caught and
// described in the outcome, with the variables and the result as they stood
// at the fault.
TRunOutcome RunScript(const WideString& script, const TOptions& options);

// Gives `engine` the step budget of `options` and its time limit, counted
// from now, for the runs that follow (the prompt calls it before each entry).
void ApplyLimits(TZelk& engine, const TOptions& options);

// Describes the exception being handled; call only inside a catch block.
TFault CurrentFault();

// Sets `script` on a fresh engine and gives its joined tokens. A fault of
// setting the script (a malformed function definition) goes to `fault`; the
// tokens are stored before that and are given all the same.
TWordTokenArray ScriptTokens(const WideString& script, TFault& fault);

}  // namespace zelk::cli
