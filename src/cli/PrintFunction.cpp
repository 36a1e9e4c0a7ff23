/*
 * Passes each printed value's text to the printer, which either stores it or writes it out.
 */
#include "PrintFunction.h"

#include <cstdio>

namespace zelk::cli {

void TPrinter::PrintLine(const AnsiString& text) {
  if (FTarget == TPrintTarget::Collect) {
    FLines.push_back(AnsiToUtf8(text));
    return;
  }
  // The text already is code page 932, so only UTF-8 output needs converting.
  std::string line = FEncoding == TEncoding::Cp932 ? text : AnsiToUtf8(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void RegisterPrintFunction(TZelk& engine, TPrinter& printer) {
  engine.RegisterFunction("print", 1, [&printer](const TFunctionArgument& args, TVar&) {
    printer.PrintLine(ValueText(args[0]));
  });
}

}  // namespace zelk::cli
