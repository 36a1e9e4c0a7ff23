// zelk: runs a script in a fresh engine, with the host functions "file",
// "array" and "print", and reports the variables it left and its result, as
// plain text or as JSON; or, without a script at a terminal, reads entries at
// the interactive prompt. Exit status: 0 after a normal run, 1 when an
// exception ended it, 2 for a usage fault or an unreadable script file.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "Arguments.h"
#include "JsonOutput.h"
#include "PlainOutput.h"
#include "Prompt.h"
#include "Run.h"
#include "ScriptSource.h"

namespace {

using namespace zelk::cli;

constexpr int kExitDone = 0;
constexpr int kExitFault = 1;
constexpr int kExitUsage = 2;

void Write(std::FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int DumpTokens(const zelk::WideString& script, const TOptions& options) {
  TFault fault;
  zelk::TWordTokenArray tokens = ScriptTokens(script, fault);
  if (options.Json) {
    Write(stdout, TokensJson(tokens, fault));
  } else {
    Write(stdout, TokenList(tokens));
  }
  if (fault.Kind == TFaultKind::None) return kExitDone;
  Write(stderr, FaultReport(fault, script));
  return kExitFault;
}

int Run(const zelk::WideString& script, const TOptions& options) {
  TRunOutcome outcome = RunScript(script, options);
  if (options.Json) {
    Write(stdout, OutcomeJson(outcome));
  } else if (options.Quiet) {
    // Only what print() wrote, which is out already, and the fault below.
  } else if (outcome.Fault.Kind == TFaultKind::None || outcome.Fault.Kind == TFaultKind::Script) {
    // As in the test window: the variables are listed after a normal run and
    // after a script error, not after any other exception.
    Write(stdout, VariableList(outcome));
  }
  if (!outcome.Failed()) return kExitDone;
  Write(stderr, FaultReport(outcome.Fault, script));
  return kExitFault;
}

int Main(const std::vector<std::string>& arguments) {
  TOptions options;
  try {
    options = ParseArguments(arguments, isatty(STDIN_FILENO) ? TInput::Terminal : TInput::Other);
  } catch (const EUsageError& error) {
    Write(stderr, std::string("zelk: ") + error.what() + '\n' + UsageLine() +
                      "Try 'zelk --help' for more information.\n");
    return kExitUsage;
  }
  switch (options.Action) {
    case TAction::Help:
      Write(stdout, HelpText());
      return kExitDone;
    case TAction::Version:
      Write(stdout, "zelk " ZELK_VERSION "\n");
      return kExitDone;
    case TAction::Prompt:
      return RunPrompt(options);
    case TAction::Run:
    case TAction::Tokens:
      break;
  }

  zelk::WideString script;
  try {
    script = ReadScript(options);
  } catch (const ESourceError& error) {
    Write(stderr, std::string("zelk: ") + error.what() + '\n');
    return kExitUsage;
  }
  return options.Action == TAction::Tokens ? DumpTokens(script, options) : Run(script, options);
}

}  // namespace

int main(int argc, char** argv) {
  // Whatever escapes the run's own handling (memory running out while the
  // output is written, for one) still ends with a message and status 1.
  try {
    return Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& error) {
    Write(stderr, std::string("zelk: ") + error.what() + '\n');
  } catch (...) {
    Write(stderr, "zelk: unknown exception\n");
  }
  return kExitFault;
}
