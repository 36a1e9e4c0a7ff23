/*
 * Turns the runner's argument strings into one TOptions value and supplies the usage and help
 * texts. A single left-to-right pass sorts the arguments into scripts and options and hands option
 * values to small parsers, which return a checked value or throw EUsageError. Rules that depend on
 * several arguments wait until the pass is over, so the order of the options does not affect them.
 * Nothing is opened or run here: a script is only recorded as a kind and a string.
 */
#include "Arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace zelk::cli {
namespace {

// Changes the ASCII letters A to Z only, independent of the locale; other bytes, such as those of
// multi-byte characters, pass through as they are.
std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

// Matches without regard to ASCII case, so "UTF8" and "Shift_JIS" are accepted; the error quotes
// the name as it was typed.
TEncoding ParseEncoding(std::string_view name) {
  std::string lower = Lower(name);
  if (lower == "utf-8" || lower == "utf8") return TEncoding::Utf8;
  if (lower == "cp932" || lower == "shift_jis" || lower == "sjis") return TEncoding::Cp932;
  throw EUsageError("unknown encoding '" + std::string(name) + "' (use utf-8 or cp932)");
}

int64_t ParseMaxSteps(const std::string& text) {
  // strtoll by itself would accept leading spaces, a sign or trailing text, so only strings made
  // wholly of digits get through; "-5", "+5" and "1e3" are refused.
  bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
  // strtoll sets errno on overflow but never clears it, so a value left by an earlier call would
  // look like a range error.
  errno = 0;
  long long value = digits ? std::strtoll(text.c_str(), nullptr, 10) : 0;
  if (!digits || errno == ERANGE) {
    throw EUsageError("--max-steps needs a whole number of statements, not '" + text + "'");
  }
  return value;
}

// A size in bytes: digits, then at most one of K, M and G (binary multiples,
// either case). "0" lifts the cap.
int64_t ParseMemorySize(const std::string& text) {
  // Always throws; the int64_t return type only lets callers write "return fail()" in a function
  // that returns a size.
  auto fail = [&text]() -> int64_t {
    throw EUsageError("--max-memory needs a size in bytes with an optional K, M or G, not '" +
                      text + "'");
  };
  const size_t digitsEnd = text.find_first_not_of("0123456789");
  // A position of 0 means the text starts with something other than a digit, as in "M" or "-1";
  // npos means it is digits throughout, with no suffix.
  if (text.empty() || digitsEnd == 0) return fail();
  int shift = 0;
  if (digitsEnd != std::string::npos) {
    // The suffix must be the last character: in "64MB" the digits end at 2 and the length is 4, so
    // the text is refused.
    if (digitsEnd + 1 != text.size()) return fail();
    switch (text[digitsEnd]) {
      case 'k':
      case 'K':
        shift = 10;
        break;
      case 'm':
      case 'M':
        shift = 20;
        break;
      case 'g':
      case 'G':
        shift = 30;
        break;
      default:
        return fail();
    }
  }
  errno = 0;
  const long long value = std::strtoll(text.substr(0, digitsEnd).c_str(), nullptr, 10);
  // The bound is shifted down before comparing because shifting the value up first could overflow.
  // With G the largest number accepted is 8589934591 (2^33 - 1). The errno test is needed as well:
  // on overflow strtoll returns the maximum itself, which would pass the comparison when there is
  // no suffix.
  if (errno == ERANGE || value > (std::numeric_limits<int64_t>::max() >> shift)) return fail();
  // "64M" gives 64 << 20 = 67108864 bytes.
  return static_cast<int64_t>(value) << shift;
}

double ParseTimeout(const std::string& text) {
  char* end = nullptr;
  double value = text.empty() ? 0 : std::strtod(text.c_str(), &end);
  // The empty test comes first because end is still null in that case. A number followed by other
  // text, such as "1.5s", leaves end on the "s" and is refused; the isfinite test turns away
  // "inf", "nan" and overflowing numbers such as "1e400".
  if (text.empty() || *end != '\0' || !std::isfinite(value) || value <= 0) {
    throw EUsageError("--timeout needs a positive number of seconds, not '" + text + "'");
  }
  return value;
}

}  // namespace

// Throws at the first fault met in argument order. When an option that takes a value is repeated,
// the last one wins, whereas a second script is an error.
TOptions ParseArguments(const std::vector<std::string>& arguments, TInput input) {
  TOptions options;
  bool interactive = false;
  // HasSource, not an empty Source, marks that a script was given, so -e with an empty text still
  // counts as one.
  auto setSource = [&](TSourceKind kind, const std::string& source) {
    if (options.HasSource) throw EUsageError("more than one script given");
    options.HasSource = true;
    options.SourceKind = kind;
    options.Source = source;
  };

  bool optionsEnded = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // The value of an option, given as "--name=value" or as the next argument.
    auto valueOf = [&](std::string_view name) -> std::string {
      // Relies on is(name) having matched already, so a longer argument has "=" right after the
      // name. "--timeout=" yields an empty string, which the option's parser then refuses.
      if (argument.size() > name.size() && argument[name.size()] == '=') {
        return argument.substr(name.size() + 1);
      }
      if (i + 1 >= arguments.size()) throw EUsageError(std::string(name) + " needs a value");
      // Advancing i makes the loop skip the value, which is taken even if it begins with "-". The
      // reference argument still names the option itself.
      return arguments[++i];
    };
    auto is = [&](std::string_view name) {
      return argument == name || argument.starts_with(std::string(name) + "=");
    };

    // A lone "-" has to be caught here, before the option tests. After "--" every argument is a
    // script path, so "-" then names a file rather than standard input.
    if (optionsEnded || argument == "-" || !argument.starts_with("-")) {
      if (argument == "-" && !optionsEnded) {
        setSource(TSourceKind::StandardInput, "-");
      } else {
        setSource(TSourceKind::File, argument);
      }
    } else if (argument == "--") {
      optionsEnded = true;
    } else if (argument == "--help" || argument == "-h") {
      // Returns at once, so later arguments are not examined and no script is required; a fault in
      // an earlier argument has already been thrown.
      options.Action = TAction::Help;
      return options;
    } else if (argument == "--version") {
      options.Action = TAction::Version;
      return options;
    } else if (argument == "--json") {
      options.Json = true;
    } else if (argument == "--tokens") {
      options.Action = TAction::Tokens;
    } else if (argument == "--quiet" || argument == "-q") {
      options.Quiet = true;
    } else if (argument == "--interactive" || argument == "-i") {
      interactive = true;
    } else if (argument == "-e") {
      // The text is accepted only as a separate argument; "-eTEXT" ends up as an unknown option.
      if (i + 1 >= arguments.size()) throw EUsageError("-e needs the script text");
      setSource(TSourceKind::Text, arguments[++i]);
    } else if (is("--encoding")) {
      options.Encoding = ParseEncoding(valueOf("--encoding"));
    } else if (is("--output-encoding")) {
      options.OutputEncoding = ParseEncoding(valueOf("--output-encoding"));
    } else if (is("--max-steps")) {
      options.MaxSteps = ParseMaxSteps(valueOf("--max-steps"));
    } else if (is("--max-memory")) {
      options.MaxMemory = ParseMemorySize(valueOf("--max-memory"));
    } else if (is("--timeout")) {
      options.TimeoutSeconds = ParseTimeout(valueOf("--timeout"));
    } else {
      throw EUsageError("unknown option '" + argument + "'");
    }
  }
  if (interactive) {
    if (options.Json || options.Action == TAction::Tokens) {
      throw EUsageError("the prompt (-i) writes no JSON and no tokens");
    }
    // One stream cannot supply both the script and the typed entries.
    if (options.HasSource && options.SourceKind == TSourceKind::StandardInput) {
      throw EUsageError("the prompt (-i) reads its entries from standard input");
    }
    // Replaces only the action; a file or text given along with -i stays in Source.
    options.Action = TAction::Prompt;
  } else if (!options.HasSource) {
    // Only a plain run falls back to the prompt: --json and --tokens would
    // have nothing to write for an entry typed at a terminal.
    if (input != TInput::Terminal || options.Json || options.Action != TAction::Run) {
      // Help and version have returned by now, so an action other than Run here means --tokens.
      throw EUsageError("no script given");
    }
    options.Action = TAction::Prompt;
  }
  return options;
}

// Ends with a line break, which lets HelpText append its second usage form directly below.
std::string UsageLine() {
  return "usage: zelk [OPTIONS] FILE | zelk [OPTIONS] -e TEXT\n";
}

// The defaults and limits named here are plain text, not taken from TOptions, so a changed default
// or a new option has to be entered here by hand.
std::string HelpText() {
  return UsageLine() +
         "       zelk -i [OPTIONS] [FILE | -e TEXT]    the interactive prompt\n"
         "\n"
         "Runs a zelk script and lists the variables it left and its result. Without\n"
         "a script, when standard input is a terminal, starts the interactive prompt.\n"
         "\n"
         "  FILE                 the script file; \"-\" reads standard input\n"
         "  -e TEXT              run TEXT as the script\n"
         "  -i, --interactive    start the prompt (after running FILE or TEXT, when\n"
         "                       given); the entries are read from standard input\n"
         "  --json               write the outcome as one JSON object, with the lines\n"
         "                       print() wrote in \"printed\"\n"
         "  -q, --quiet          write only what print() writes, and the faults: no\n"
         "                       variable list, no return row, no result at the prompt\n"
         "  --encoding NAME      the script's encoding: utf-8 (the default; a leading\n"
         "                       byte-order mark is dropped) or cp932 (Shift-JIS); at\n"
         "                       the prompt, the encoding of the typed entries\n"
         "  --output-encoding NAME  the encoding of the lines print() writes: utf-8\n"
         "                       (the default) or cp932\n"
         "  --max-steps N        stop the run with a script error before it starts\n"
         "                       statement N+1 (0, the default, means no limit)\n"
         "  --timeout SECONDS    stop the run with a script error once it has run this\n"
         "                       long (checked before every statement and as long\n"
         "                       operations go)\n"
         "  --max-memory SIZE    stop the run with a script error when its values would\n"
         "                       take more than SIZE bytes (K, M or G: binary\n"
         "                       multiples); 0 lifts the cap. The default is 1G, or\n"
         "                       half the machine's memory where that is less\n"
         "  --tokens             print the joined tokens (kind, position, line, text)\n"
         "                       instead of running the script\n"
         "  -h, --help           show this text\n"
         "  --version            show the version\n"
         "\n"
         "Plain output: one line per variable, NAME<TAB>VALUE, then return<TAB>RESULT;\n"
         "CR, LF, tab and backslash in a value are written as \\r, \\n, \\t and \\\\.\n"
         "A script error is reported on standard error with its position, line and\n"
         "token, and the source line with a caret under the token. A text is shown up\n"
         "to 4 MiB, an array up to 4 MiB more than 16 times the storage it holds (4 MiB\n"
         "when it holds a part twice); beyond, the value is cut, ending with \"…\".\n"
         "\n"
         "The scripts can call file(PATH), the lines of a text file (code page 932),\n"
         "array(VALUE, ...) and print(VALUE), which writes the value's text and a\n"
         "line break at once.\n"
         "\n"
         "At the prompt every entry runs on the same engine: variables and functions\n"
         "stay from one entry to the next. An entry whose brackets are still open\n"
         "goes on at the next line; a final \";\" may be left out. Commands: :vars,\n"
         ":load FILE, :reset, :help, :quit. Ctrl-C stops a running entry or drops\n"
         "the line being typed; Ctrl-D ends the prompt. The history is kept in\n"
         "$XDG_DATA_HOME/zelk/history (~/.local/share/zelk/history).\n"
         "\n"
         "Exit status: 0 when the script ran to its end (and when the prompt ends), 1\n"
         "when an error ended it, 2 for a usage fault or an unreadable script file.\n";
}

}  // namespace zelk::cli
