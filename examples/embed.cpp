// A host of a dozen lines: create an engine, set a script, register a host
// function, run it and print the variables and the result.
#include <iostream>

#include "zelk.h"

int main() {
  zelk::TZelk engine;
  engine.SetScript(u"$greeting = shout(\"hello\"); $n = 6 * 7; return \"$greeting $n\";");
  engine.RegisterFunction("shout", 1, [](const zelk::TFunctionArgument& args, zelk::TVar& result) {
    zelk::SetVarValue(result,
                      zelk::TVariant::String(
                          zelk::GetVarValue(args[0], zelk::TVariant::String("")).ToText() + "!"));
  });
  zelk::TVar result;
  try {
    engine.Execute(result);
  } catch (const zelk::ETokenError& error) {
    std::cerr << zelk::AnsiToUtf8(error.Message()) << " at " << error.Position << "\n";
    return 1;
  }
  for (const zelk::TVar& variable : engine.Memory.Items())
    std::cout << variable.Name << " = " << zelk::AnsiToUtf8(zelk::ValueText(variable)) << "\n";
  std::cout << "return = " << zelk::AnsiToUtf8(zelk::ValueText(result)) << "\n";
}
