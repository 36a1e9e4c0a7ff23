// The runner's command line: what to run, how to read it and how to report.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace zelk::cli {

// Where the script text comes from.
enum class TSourceKind { File, StandardInput, Text };

// How the script's bytes are to be read.
enum class TEncoding { Utf8, Cp932 };

// What the runner does: run a script and report its outcome, print its joined
// tokens, or read entries at the interactive prompt.
enum class TAction { Run, Tokens, Prompt, Help, Version };

struct TOptions {
  TAction Action = TAction::Run;
  bool Json = false;
  bool Quiet = false;  // only printed lines and faults, no variable list
  // Whether a script was named. Only the prompt runs without one; given with
  // -i, the script is run as the prompt's first entry.
  bool HasSource = false;
  TSourceKind SourceKind = TSourceKind::File;
  std::string Source;  // the file path, or the text given with -e
  TEncoding Encoding = TEncoding::Utf8;
  TEncoding OutputEncoding = TEncoding::Utf8;  // of the lines print() writes
  int64_t MaxSteps = 0;                        // 0: no limit
  std::optional<double> TimeoutSeconds;        // none: no limit
  // The engine's memory cap in bytes (0: no limit); none: DefaultMaxMemory().
  std::optional<int64_t> MaxMemory;
};

// A fault of the command line; its message is printed with the usage line
// and the runner exits with status 2.
class EUsageError : public std::exception {
 public:
  explicit EUsageError(std::string message) : FMessage(std::move(message)) {}
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// Whether standard input is a terminal: without a script the runner then
// starts the prompt, and otherwise asks for a script as it always did.
enum class TInput { Terminal, Other };

// Reads the arguments after the program name; raises EUsageError.
TOptions ParseArguments(const std::vector<std::string>& arguments, TInput input = TInput::Other);

// The text of --help and the one-line usage reminder.
std::string HelpText();
std::string UsageLine();

}  // namespace zelk::cli
