// The engine behind the prompt: every entry runs on it, so the variables and
// the functions of earlier entries stay for the later ones.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Arguments.h"
#include "Interrupt.h"
#include "PrintFunction.h"
#include "Run.h"
#include "zelk.h"

namespace zelk::cli {

// How one entry ended: its result, or the fault that ended it.
struct TEntryOutcome {
  bool Ran = false;          // false for an entry of blanks and comments only
  bool Interrupted = false;  // Ctrl-C came while it ran
  TVar Result;
  TFault Fault;
};

// One engine kept from entry to entry.
//
// The engine keeps its variables across runs by itself; its function table
// does not survive setting the next entry, so the definitions of earlier
// entries are kept in a table of the session's own, linked into the engine's
// table. A lookup searches the linked table before the engine's own entries,
// so the session's table never holds a name that the running entry defines:
// a definition replaces an earlier one of the same name, as a user who
// corrects a function expects, and the earlier entries' functions come before
// the host functions, as a script's own functions do.
class TPromptSession {
 public:
  // `options` (limits and encodings), `printer` and `interrupts` must
  // outlive the session.
  TPromptSession(const TOptions& options, TPrinter& printer, TInterrupts& interrupts);

  // Runs one entry on the engine; Ctrl-C cancels it. A definition in an
  // entry that could be set is kept even when its run fails, as the
  // variables it set are.
  TEntryOutcome Run(const WideString& text);

  // A fresh engine: no variables, no functions of earlier entries.
  void Reset();

  // The variables as the plain output lists them, one line each.
  std::string VariableText() const;

 private:
  void KeepDefinitions();

  const TOptions& FOptions;
  TPrinter& FPrinter;
  TInterrupts& FInterrupts;
  // Linked into the engine's table: declared before the engine, so that it
  // outlives it.
  TFunctions FKept;
  std::unique_ptr<TZelk> FEngine;
};

}  // namespace zelk::cli
