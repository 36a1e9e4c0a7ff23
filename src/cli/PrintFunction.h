// The host function print(VALUE) that the runner and the prompt register:
// output while a script runs.
#pragma once

#include <string>
#include <vector>

#include "Arguments.h"
#include "zelk.h"

namespace zelk::cli {

// Where printed lines go: straight to standard output, or kept for the JSON
// output, whose standard output must hold nothing but the one object.
enum class TPrintTarget { StandardOutput, Collect };

// Receives the lines of print(). Written lines are flushed at once so that a
// long run shows its progress; collected lines are UTF-8 whatever the output
// encoding, since JSON texts are UTF-8.
class TPrinter {
 public:
  TPrinter(TPrintTarget target, TEncoding encoding) : FTarget(target), FEncoding(encoding) {}

  // `text` is code page 932, as the engine's texts are; a line break follows.
  void PrintLine(const AnsiString& text);
  // The collected lines, in order; the printer keeps none afterwards.
  std::vector<std::string> TakeLines() { return std::move(FLines); }

 private:
  TPrintTarget FTarget;
  TEncoding FEncoding;
  std::vector<std::string> FLines;
};

// Registers print(VALUE) (exactly one argument) in the engine's table. It
// writes the value's display text (ValueText: an array as "(key->value,
// ...)"), without escapes, and leaves the call without a value. Register it
// after SetScript, like every host function; a function named print that the
// script defines is found first. `printer` must outlive every run of
// `engine` that happens while the function is registered.
void RegisterPrintFunction(TZelk& engine, TPrinter& printer);

}  // namespace zelk::cli
