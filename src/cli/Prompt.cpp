#include "Prompt.h"

#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Entry.h"
#include "Interrupt.h"
#include "PlainOutput.h"
#include "PrintFunction.h"
#include "PromptSession.h"
#include "ScriptSource.h"

namespace zelk::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrompt = "zelk> ";
constexpr const char* kContinuationPrompt = "...> ";
// Lines of history kept; old ones drop out.
constexpr int kHistorySize = 1000;

constexpr const char* kHelp =
    "Each entry runs on the same engine: variables and functions stay for later entries.\n"
    "An entry goes on at the next line while a bracket is open; its final \";\" may be\n"
    "left out. The entry's result is shown after it; print(VALUE) writes a line at once.\n"
    "\n"
    "  :vars        list the variables\n"
    "  :load FILE   run a script file on this engine\n"
    "  :reset       start again with a fresh engine\n"
    "  :help        show this text\n"
    "  :quit        leave (as does Ctrl-D)\n"
    "\n"
    "Ctrl-C stops a running entry, or drops the line being typed.\n";

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// $XDG_DATA_HOME/zelk/history, or ~/.local/share/zelk/history when that is
// not set (or not absolute, which the convention says to ignore); none
// without a home folder.
std::optional<fs::path> HistoryFile() {
  fs::path base;
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome != nullptr && fs::path(dataHome).is_absolute()) {
    base = dataHome;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::nullopt;
  }
  return base / "zelk" / "history";
}

// The line editor with its history. The history is saved after every line,
// so that a closed terminal loses none of it.
class TLineEditor {
 public:
  enum class TStatus { Line, Interrupted, End };

  TLineEditor() : FHistory(history_init()) {
    if (!FHistory) throw std::runtime_error("cannot start the line history");
    HistEvent event;
    history(FHistory.get(), &event, H_SETSIZE, kHistorySize);
    history(FHistory.get(), &event, H_SETUNIQUE, 1);
    // Only typed lines make a history: entries piped in with -i keep none.
    if (isatty(STDIN_FILENO)) FFile = HistoryFile();
    if (FFile) {
      std::error_code error;
      fs::create_directories(FFile->parent_path().parent_path(), error);
      // The folder only its owner may read, as the convention asks.
      ::mkdir(FFile->parent_path().c_str(), 0700);
      history(FHistory.get(), &event, H_LOAD, FFile->c_str());
    }
    FEditor.reset(el_init("zelk", stdin, stdout, stderr));
    if (!FEditor) throw std::runtime_error("cannot start the line editor");
    EditLine* editor = FEditor.get();
    el_set(editor, EL_CLIENTDATA, this);
    el_set(editor, EL_PROMPT, &TLineEditor::PromptText);
    el_set(editor, EL_EDITOR, "emacs");
    // The editor's handlers put the terminal right on a stop or a resize, and
    // then pass the signal on.
    el_set(editor, EL_SIGNAL, 1);
    // While a line is edited, Ctrl-C is a key that drops it rather than a
    // signal: a signal that came while the editor was not waiting for input
    // would leave it waiting on. Ctrl-Z and the rest keep their signals.
    el_set(editor, EL_SETTY, "-d", "-intr", nullptr);
    // The wide form keeps the two texts as given; the narrow one would copy
    // them and never free the copies.
    el_wset(editor, EL_ADDFN, L"zelk-drop-line", L"Drop the line being typed",
            &TLineEditor::DropLine);
    el_set(editor, EL_BIND, "^C", "zelk-drop-line", nullptr);
    el_set(editor, EL_HIST, history, FHistory.get());
    el_source(editor, nullptr);  // the user's ~/.editrc, if there is one
  }

  // Reads a line (without its line break) after the given prompt.
  TStatus Read(const char* prompt, std::string& line) {
    FPrompt = prompt;
    FDropped = false;
    int count = 0;
    const char* text = el_gets(FEditor.get(), &count);
    if (FDropped) return TStatus::Interrupted;
    // Anything else that ends the reading (Ctrl-D, a closed terminal) ends
    // the prompt.
    if (text == nullptr || count <= 0) return TStatus::End;
    line.assign(text, static_cast<size_t>(count));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return TStatus::Line;
  }

  void Remember(const std::string& line) {
    if (line.find_first_not_of(" \t") == std::string::npos) return;
    HistEvent event;
    history(FHistory.get(), &event, H_ENTER, line.c_str());
    if (FFile) history(FHistory.get(), &event, H_SAVE, FFile->c_str());
  }

 private:
  static TLineEditor& Of(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return *static_cast<TLineEditor*>(data);
  }
  static const char* PromptText(EditLine* editor) { return Of(editor).FPrompt; }
  // Ends the reading as Enter does; Read() then gives up the line.
  static unsigned char DropLine(EditLine* editor, int) {
    Of(editor).FDropped = true;
    return CC_NEWLINE;
  }

  struct THistoryEnd {
    void operator()(History* history) const { history_end(history); }
  };
  struct TEditorEnd {
    void operator()(EditLine* editor) const { el_end(editor); }
  };

  std::unique_ptr<History, THistoryEnd> FHistory;
  // Ended before the history it uses.
  std::unique_ptr<EditLine, TEditorEnd> FEditor;
  std::optional<fs::path> FFile;
  const char* FPrompt = kPrompt;
  bool FDropped = false;  // Ctrl-C came while the line was edited
};

std::string_view Trimmed(std::string_view text) {
  size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t");
  return text.substr(start, end - start + 1);
}

class TPrompt {
 public:
  explicit TPrompt(const TOptions& options)
      : FOptions(options),
        FPrinter(TPrintTarget::StandardOutput, options.OutputEncoding),
        FSession(options, FPrinter, FInterrupts) {}

  // Runs the script of the options as the first entry; false when it cannot
  // be read.
  bool RunFirst() {
    WideString script;
    try {
      script = ReadScript(FOptions);
    } catch (const ESourceError& error) {
      Write(stderr, std::string("zelk: ") + error.what() + '\n');
      return false;
    }
    Show(FSession.Run(script), script);
    return true;
  }

  void Loop() {
    std::string pending;  // the lines of an entry not yet complete
    for (;;) {
      std::string line;
      switch (FEditor.Read(pending.empty() ? kPrompt : kContinuationPrompt, line)) {
        case TLineEditor::TStatus::End:
          if (isatty(STDIN_FILENO)) {
            // Past the editor's "^D", so that the shell's prompt starts a line.
            Write(stdout, "\n");
          } else if (!pending.empty()) {
            // Piped entries end as a script does: an open bracket is a fault.
            WideString text = DecodeScript(pending, FOptions.Encoding);
            Show(FSession.Run(text), text);
          }
          return;
        case TLineEditor::TStatus::Interrupted:
          Write(stdout, "^C\n");
          pending.clear();
          continue;
        case TLineEditor::TStatus::Line:
          break;
      }
      FEditor.Remember(line);
      if (pending.empty() && Trimmed(line).starts_with(':')) {
        if (!Command(Trimmed(line))) return;
        continue;
      }
      if (!pending.empty()) pending += '\n';
      pending += line;
      WideString text = DecodeScript(pending, FOptions.Encoding);
      if (EntryContinues(text)) continue;
      pending.clear();
      Show(FSession.Run(text), text);
    }
  }

 private:
  // Runs a command of the prompt; false for :quit.
  bool Command(std::string_view line) {
    std::string_view name = line.substr(0, line.find_first_of(" \t"));
    std::string_view argument = Trimmed(line.substr(name.size()));
    if (name == ":quit" || name == ":q") return false;
    if (name == ":help") {
      Write(stdout, kHelp);
    } else if (name == ":vars") {
      Write(stdout, FSession.VariableText());
    } else if (name == ":reset") {
      FSession.Reset();
    } else if (name == ":load" && !argument.empty()) {
      TOptions file = FOptions;
      file.SourceKind = TSourceKind::File;
      file.Source = argument;
      try {
        WideString script = ReadScript(file);
        Show(FSession.Run(script), script);
      } catch (const ESourceError& error) {
        Write(stderr, std::string("zelk: ") + error.what() + '\n');
      }
    } else if (name == ":load") {
      Write(stderr, "zelk: :load needs a file name\n");
    } else {
      Write(stderr, "zelk: unknown command " + std::string(name) + " (:help lists them)\n");
    }
    return true;
  }

  // The result of an entry on standard output, or its fault on standard
  // error as the runner reports it.
  void Show(const TEntryOutcome& outcome, const WideString& text) {
    if (!outcome.Ran) return;
    if (outcome.Interrupted) Write(stdout, "\n");  // past the terminal's "^C"
    if (outcome.Fault.Kind != TFaultKind::None) {
      Write(stderr, FaultReport(outcome.Fault, text));
    } else if (!FOptions.Quiet && outcome.Result.HasValue()) {
      Write(stdout, ValueField(outcome.Result) + '\n');
    }
  }

  const TOptions& FOptions;
  // Catching Ctrl-C from the start: a Ctrl-C must never end the program.
  TInterrupts FInterrupts;
  TPrinter FPrinter;
  TPromptSession FSession;
  TLineEditor FEditor;
};

}  // namespace

int RunPrompt(const TOptions& options) {
  // The line editor reads and shows characters in the terminal's encoding,
  // which the locale tells.
  std::setlocale(LC_CTYPE, "");
  TPrompt prompt(options);
  if (options.HasSource && !prompt.RunFirst()) return 2;
  prompt.Loop();
  return 0;
}

}  // namespace zelk::cli
