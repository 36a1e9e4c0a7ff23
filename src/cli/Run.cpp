#include "Run.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>

#include "PrintFunction.h"

namespace zelk::cli {
namespace {

constexpr double kLongestTimeout = 30.0 * 365 * 24 * 3600;

}  // namespace

TFault CurrentFault() {
  TFault fault;
  try {
    throw;
  } catch (const ETokenError& error) {
    fault.Kind = TFaultKind::Script;
    fault.Message = error.Message();
    fault.TokenText = error.TokenText;
    fault.Position = error.Position;
    fault.Line = error.Line;
    fault.Trace = error.Trace;
  } catch (const ESilentAbort& error) {
    fault.Kind = TFaultKind::Abort;
    fault.Message = error.Message();
  } catch (const Exception& error) {
    fault.Kind = TFaultKind::Error;
    fault.Message = error.Message();
  } catch (const std::exception& error) {
    // Exceptions from outside the engine carry UTF-8 (or plain ASCII) text.
    fault.Kind = TFaultKind::Error;
    fault.Message = Utf8ToAnsi(error.what());
  } catch (...) {
    fault.Kind = TFaultKind::Error;
    fault.Message = "unknown exception";
  }
  return fault;
}

void ApplyLimits(TZelk& engine, const TOptions& options) {
  engine.MaxSteps = options.MaxSteps;
  engine.MaxMemory = options.MaxMemory.value_or(DefaultMaxMemory());
  if (!options.TimeoutSeconds) return;
  // The deadline is asked before every statement and every few thousand
  // units of work inside one; reading a steady clock is cheap next to that. A limit beyond 30 years
  // is taken as 30 years, which keeps the clock arithmetic from overflowing.
  double seconds = std::min(*options.TimeoutSeconds, kLongestTimeout);
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds));
  engine.CancelCheck = [deadline] { return std::chrono::steady_clock::now() >= deadline; };
}

TRunOutcome RunScript(const WideString& script, const TOptions& options) {
  TRunOutcome outcome;
  TPrinter printer(options.Json ? TPrintTarget::Collect : TPrintTarget::StandardOutput,
                   options.OutputEncoding);
  // Declared after the printer, which its print() refers to, so that it goes first.
  std::unique_ptr<TZelk> engine;
  try {
    engine = std::make_unique<TZelk>();
    engine->SetScript(script);
    RegisterHostFunctions(*engine);
    RegisterPrintFunction(*engine, printer);
    ApplyLimits(*engine, options);
    outcome.Code = engine->Execute(outcome.Result);
  } catch (...) {
    outcome.Fault = CurrentFault();
  }
  outcome.Printed = printer.TakeLines();
  if (engine) {
    const TVarMemory& memory = engine->Memory;
    outcome.Variables.assign(memory.Items().begin(), memory.Items().begin() + memory.Count());
  }
  return outcome;
}

TWordTokenArray ScriptTokens(const WideString& script, TFault& fault) {
  std::unique_ptr<TZelk> engine;
  try {
    engine = std::make_unique<TZelk>();
    engine->SetScript(script);
  } catch (...) {
    fault = CurrentFault();
  }
  return engine ? engine->Tokens() : TWordTokenArray{};
}

}  // namespace zelk::cli
