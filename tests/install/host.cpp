// A host built against the installed package only: it includes the engine as
// <zelk/zelk.h>, registers a host function, runs a script and prints the
// variables and the result, then catches a script error, which needs the
// type information of ETokenError from the library.
#include <zelk/zelk.h>

#include <iostream>

int main() {
  zelk::TZelk engine;
  engine.SetScript(u"$greeting = shout(\"hello\"); $n = 6 * 7; return \"$greeting $n\";");
  engine.RegisterFunction("shout", 1, [](const zelk::TFunctionArgument& args, zelk::TVar& result) {
    const zelk::TVariant text = zelk::GetVarValue(args[0], zelk::TVariant::String(""));
    zelk::SetVarValue(result, zelk::TVariant::String(text.ToText() + "!"));
  });
  zelk::TVar result;
  engine.Execute(result);
  for (const zelk::TVar& variable : engine.Memory.Items())
    std::cout << variable.Name << " = " << zelk::AnsiToUtf8(zelk::ValueText(variable)) << "\n";
  std::cout << "return = " << zelk::AnsiToUtf8(zelk::ValueText(result)) << "\n";

  zelk::TZelk broken;
  broken.SetScript(u"$x = 1 + ;");
  try {
    broken.Execute(result);
  } catch (const zelk::ETokenError& error) {
    std::cout << "error = " << zelk::AnsiToUtf8(error.Message()) << " at " << error.Position
              << "\n";
    return 0;
  }
  std::cout << "no error\n";
  return 1;
}
