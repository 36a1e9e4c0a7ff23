#include "PromptSession.h"

#include <set>
#include <vector>

#include "Entry.h"
#include "PlainOutput.h"

namespace zelk::cli {

TPromptSession::TPromptSession(const TOptions& options, TPrinter& printer, TInterrupts& interrupts)
    : FOptions(options), FPrinter(printer), FInterrupts(interrupts) {
  Reset();
}

void TPromptSession::Reset() {
  FEngine.reset();
  FKept.Clear();
  FEngine = std::make_unique<TZelk>();
  FEngine->Functions.Link(FKept);
}

std::string TPromptSession::VariableText() const {
  const TVarMemory& memory = FEngine->Memory;
  return VariableRows(std::span<const TVar>(memory.Items().data(), memory.Count()));
}

// Moves the user functions that the set entry defines into FKept, replacing
// those of the same names. Only a redefinition rebuilds the table.
void TPromptSession::KeepDefinitions() {
  const TFunctions& defined = FEngine->Functions;
  std::set<AnsiString> names;
  for (int32_t i = 0; i < defined.Count(); ++i) names.insert(defined.Item(i).Name);
  if (names.empty()) return;

  bool replaces = false;
  for (int32_t i = 0; i < FKept.Count() && !replaces; ++i)
    replaces = names.contains(FKept.Item(i).Name);
  if (replaces) {
    std::vector<TFunctionData> earlier;
    for (int32_t i = 0; i < FKept.Count(); ++i) {
      if (!names.contains(FKept.Item(i).Name)) earlier.push_back(FKept.Item(i));
    }
    FKept.Clear();
    for (const TFunctionData& entry : earlier)
      FKept.AddUserFunction(entry.Name, entry.ArgCount, *entry.Body, entry.ArgNames);
  }
  for (int32_t i = 0; i < defined.Count(); ++i) {
    const TFunctionData& entry = defined.Item(i);
    FKept.AddUserFunction(entry.Name, entry.ArgCount, *entry.Body, entry.ArgNames);
  }
}

TEntryOutcome TPromptSession::Run(const WideString& text) {
  TEntryOutcome outcome;
  TWordTokenArray tokens = EntryTokens(text);
  if (tokens.empty()) return outcome;
  outcome.Ran = true;
  TZelk& engine = *FEngine;
  try {
    engine.SetTokens(std::move(tokens));
    // Right after setting, the table holds the entry's definitions only.
    KeepDefinitions();
    RegisterHostFunctions(engine);
    RegisterPrintFunction(engine, FPrinter);
    ApplyLimits(engine, FOptions);
  } catch (...) {
    outcome.Fault = CurrentFault();
    return outcome;
  }

  TInterrupts::TCancelScope scope(FInterrupts, engine);
  try {
    engine.Execute(outcome.Result);
  } catch (...) {
    outcome.Fault = CurrentFault();
  }
  outcome.Interrupted = scope.End();
  if (outcome.Interrupted) {
    // A Ctrl-C that came after the run's last look at it would cancel the
    // next entry at its first statement; an empty run uses it up.
    TVar unused;
    engine.SetTokens({});
    engine.Execute(unused);
  }
  return outcome;
}

}  // namespace zelk::cli
