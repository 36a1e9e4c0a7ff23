// Tests of the runner's interactive prompt: what makes an entry (brackets,
// literals, comments, the implied final ";"), what the session keeps from one
// entry to the next, and the prompt itself driven through a pseudo-terminal
// as a user types at it, Ctrl-C and Ctrl-D included.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Entry.h"
#include "Interrupt.h"
#include "PrintFunction.h"
#include "PromptSession.h"

namespace {

namespace fs = std::filesystem;
using namespace zelk;
using namespace zelk::cli;

// --- Entries ---------------------------------------------------------------

TEST(Entry, ContinuesWhileABracketOutsideLiteralsAndCommentsIsOpen) {
  struct TCase {
    const char* Text;
    bool Continues;
  };
  const TCase cases[] = {
      {"$a = 1;", false},
      {"function f($x) {", true},
      {"function f($x) {\n  return $x;", true},
      {"function f($x) {\n  return $x;\n}", false},
      {"$a = array(1,", true},
      {"$a[", true},
      {"$s = '(';", false},  // brackets in literals do not count
      {"$s = \"{[\";", false},
      {"$a = 1; // {", false},  // nor in comments
      {"if (1) { // }", true},
      {"if (1) {\n$s = '}';", true},
      {"$s = 'abc", false},  // a literal ends at its line: the entry is complete
      {"f('(", false},
      {")", false},  // more closing than opening: complete, and a fault
      {"} {", false},
      {"", false},
      {"// only a comment", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    EXPECT_EQ(EntryContinues(Utf8ToWide(c.Text)), c.Continues);
  }
}

TEST(Entry, TokensEndWithASemicolonAfterTheLastToken) {
  struct TCase {
    const char* Text;
    const char* Joined;         // the token texts put together
    int32_t SemicolonPosition;  // of the added ";", 0 when none is added
  };
  const TCase cases[] = {
      {"$a * 21", "$a * 21;", 8},
      {"$a * 21  ", "$a * 21;  ", 8},
      {"$a // note", "$a; ", 3},
      {"$a = 1;", "$a = 1;", 0},
      {"if (1) { $a = 1; }", "if (1) { $a = 1; }", 0},
      {"f(1,\n2)", "f(1,2);", 9},  // a line break is no token, but two positions
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    TWordTokenArray tokens = EntryTokens(Utf8ToWide(c.Text));
    EXPECT_EQ(WideToUtf8(TokensToText(tokens)), c.Joined);
    auto semicolon = std::find_if(tokens.rbegin(), tokens.rend(),
                                  [](const TWordToken& token) { return token.Text == u";"; });
    if (c.SemicolonPosition > 0) {
      ASSERT_NE(semicolon, tokens.rend());
      EXPECT_EQ(semicolon->Position, c.SemicolonPosition);
    }
  }
  EXPECT_TRUE(EntryTokens(u"").empty());
  EXPECT_TRUE(EntryTokens(u"  \n // nothing to run").empty());
}

// --- The session -----------------------------------------------------------

class Session : public ::testing::Test {
 protected:
  // The text of an entry's result, or of its fault's message.
  std::string Run(const char* entry) {
    TEntryOutcome outcome = FSession.Run(Utf8ToWide(entry));
    if (outcome.Fault.Kind != TFaultKind::None)
      return "fault: " + AnsiToUtf8(outcome.Fault.Message);
    return AnsiToUtf8(ValueText(outcome.Result));
  }

  TOptions FOptions;
  TPrinter FPrinter{TPrintTarget::Collect, TEncoding::Utf8};
  TInterrupts FInterrupts;
  TPromptSession FSession{FOptions, FPrinter, FInterrupts};
};

TEST_F(Session, KeepsVariablesAndFunctionsAndTheLaterDefinitionWins) {
  EXPECT_EQ(Run("$a = 2;"), "2");
  EXPECT_EQ(Run("$a * 21"), "42");
  EXPECT_EQ(Run("function f($x) { return $x + 1; }"), "");
  EXPECT_EQ(Run("function g($x) { return f($x) * 10; }"), "");
  EXPECT_EQ(Run("g($a)"), "30");  // an earlier function calls one of an entry before it
  // A definition replaces the earlier one, also within its own entry, and
  // the kept functions called through the earlier ones see it.
  EXPECT_EQ(Run("function f($x) { return $x + 2; } f(0)"), "2");
  EXPECT_EQ(Run("g(1)"), "30");
  EXPECT_EQ(Run("f(0)"), "2");
  // Definitions of an entry whose run fails are kept, like its variables.
  EXPECT_EQ(Run("function h() { return 'h'; } $b = 1; $c = ;").substr(0, 7), "fault: ");
  EXPECT_EQ(Run("h() . $b"), "h1");
  EXPECT_EQ(FSession.VariableText(), "a\t2\nb\t1\n");

  FSession.Reset();
  EXPECT_EQ(FSession.VariableText(), "");
  EXPECT_EQ(Run("$a"), "");
  EXPECT_EQ(Run("f(0)").substr(0, 7), "fault: ");
}

TEST_F(Session, PrintIsTheHostsUnlessAnEntryDefinesIt) {
  EXPECT_EQ(Run("print(array(1, 'x\ty'))"), "");
  EXPECT_EQ(FPrinter.TakeLines(), (std::vector<std::string>{"(0->1, 1->x\ty)"}));
  EXPECT_EQ(Run("function print($v) { return 'own ' . $v; }"), "");
  EXPECT_EQ(Run("print(5)"), "own 5");
  EXPECT_TRUE(FPrinter.TakeLines().empty());
}

TEST_F(Session, LimitsApplyToEveryEntry) {
  FOptions.MaxSteps = 20;
  EXPECT_EQ(Run("while (1) { $i++; }").substr(0, 7), "fault: ");
  EXPECT_EQ(Run("$j = 1; $j + 1"), "2");  // a fresh budget for the next entry
}

// --- The prompt at a terminal ----------------------------------------------

// How long a test waits for an answer of the prompt before it fails: far
// beyond any answer's time, even under the sanitizers, so that it never
// decides a test; it only keeps a broken prompt from hanging the run.
constexpr auto kDeadline = std::chrono::seconds(30);

// The runner at the other end of a pseudo-terminal, as a user's shell
// starts it: its own session, the terminal its controlling one, so that
// Ctrl-C typed at the terminal sends it SIGINT.
class TTerminal {
 public:
  TTerminal(const fs::path& home, std::vector<std::string> arguments = {}) {
    std::vector<std::string> environment = {"HOME=" + home.string(),
                                            "XDG_DATA_HOME=" + (home / "data").string(),
                                            "LC_ALL=C.UTF-8", "TERM=dumb", "PATH=/usr/bin:/bin"};
    arguments.insert(arguments.begin(), ZELK_RUNNER);
    // Everything the child needs is made before the fork: after it, the
    // child only calls exec.
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    struct winsize size = {};
    size.ws_row = 24;
    size.ws_col = 200;
    FChild = forkpty(&FMaster, nullptr, nullptr, &size);
    if (FChild == 0) {
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    EXPECT_GT(FChild, 0) << "forkpty failed";
  }

  ~TTerminal() {
    if (FChild > 0 && !FExited) {
      kill(FChild, SIGKILL);
      waitpid(FChild, nullptr, 0);
    }
    if (FMaster >= 0) close(FMaster);
  }

  // Types `keys` once the line editor reads the terminal. Until then the
  // terminal is in its line mode, where a Ctrl-D or Ctrl-C typed ahead acts
  // on the terminal's own line rather than on the editor's (the editor shows
  // its prompt before it takes the terminal over).
  void Edit(std::string_view keys) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      struct termios modes = {};
      ASSERT_EQ(tcgetattr(FMaster, &modes), 0);
      if ((modes.c_lflag & ICANON) == 0) break;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the line editor never started";
      ReadSome(1);
    }
    Type(keys);
  }

  void Type(std::string_view keys) {
    while (!keys.empty()) {
      ssize_t written = write(FMaster, keys.data(), keys.size());
      if (written < 0 && errno == EINTR) continue;
      ASSERT_GT(written, 0);
      keys.remove_prefix(static_cast<size_t>(written));
    }
  }

  // Waits for `text` in what the terminal shows after the last text waited
  // for; true when it came before the deadline.
  bool WaitFor(std::string_view text) {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
      size_t found = FScreen.find(text, FSeen);
      if (found != std::string::npos) {
        FSeen = found + text.size();
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
        ADD_FAILURE() << "no " << testing::PrintToString(std::string(text))
                      << " on the terminal; after the last match it shows "
                      << testing::PrintToString(FScreen.substr(FSeen));
        return false;
      }
    }
  }

  // Waits for the runner to end; its exit status, or -1.
  int ExitStatus() {
    auto deadline = std::chrono::steady_clock::now() + kDeadline;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t done = waitpid(FChild, &status, WNOHANG);
      if (done == FChild) {
        FExited = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ReadSome(50);  // keeps the terminal drained while the runner ends
    }
    ADD_FAILURE() << "the runner did not end; the terminal shows " << testing::PrintToString(Rest())
                  << "; its threads wait in " << WaitChannels();
    return -1;
  }

  // What the terminal has shown since the last text waited for.
  std::string Rest() const { return FScreen.substr(FSeen); }

 private:
  // Where the runner's threads wait, for the report of a runner that hangs.
  std::string WaitChannels() const {
    std::string channels;
    std::error_code error;
    for (const auto& task :
         fs::directory_iterator(fs::path("/proc") / std::to_string(FChild) / "task", error)) {
      std::ifstream file(task.path() / "wchan");
      std::string channel;
      std::getline(file, channel);
      channels += channel + " ";
    }
    return channels;
  }

  // Reads what is there within `milliseconds`; false at the end of the
  // terminal or when nothing came.
  bool ReadSome(int milliseconds) {
    struct pollfd ready = {FMaster, POLLIN, 0};
    int count = poll(&ready, 1, milliseconds);
    if (count <= 0) return count < 0 && errno == EINTR;
    char buffer[4096];
    ssize_t read = ::read(FMaster, buffer, sizeof buffer);
    if (read <= 0) return false;
    FScreen.append(buffer, static_cast<size_t>(read));
    return true;
  }

  int FMaster = -1;
  pid_t FChild = -1;
  bool FExited = false;
  std::string FScreen;  // everything shown so far
  size_t FSeen = 0;
};

class Prompt : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelk-prompt-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Home = pattern;
  }
  void TearDown() override { fs::remove_all(Home); }

  fs::path Home;
};

TEST_F(Prompt, EntriesShareVariablesAndFunctionsAndContinueWhileABracketIsOpen) {
  TTerminal terminal(Home);
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit("$a = 2;\r");
  ASSERT_TRUE(terminal.WaitFor("$a = 2;\r\n2\r\nzelk> "));
  terminal.Edit("$a * 21\r");
  ASSERT_TRUE(terminal.WaitFor("$a * 21\r\n42\r\nzelk> "));
  terminal.Edit("function twice($x) {\r");
  ASSERT_TRUE(terminal.WaitFor("\r\n...> "));
  terminal.Edit("  return $x * 2;\r");
  ASSERT_TRUE(terminal.WaitFor("\r\n...> "));
  terminal.Edit("}\r");
  ASSERT_TRUE(terminal.WaitFor("}\r\nzelk> "));
  terminal.Edit("twice($a + 1)\r");
  ASSERT_TRUE(terminal.WaitFor("twice($a + 1)\r\n6\r\nzelk> "));
  terminal.Edit("print('hello'); print(array(1, 2));\r");
  ASSERT_TRUE(terminal.WaitFor("\r\nhello\r\n(0->1, 1->2)\r\nzelk> "));
  terminal.Edit("$s = 'x';\r");
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit(":vars\r");
  ASSERT_TRUE(terminal.WaitFor(":vars\r\na\t2\r\ns\tx\r\nzelk> "));
  terminal.Edit(":reset\r:vars\r");
  ASSERT_TRUE(terminal.WaitFor(":vars\r\nzelk> "));
  terminal.Edit("\x04");  // Ctrl-D
  EXPECT_EQ(terminal.ExitStatus(), 0);
}

TEST_F(Prompt, AnErrorShowsTheCaretAndThePromptGoesOn) {
  TTerminal terminal(Home);
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit("$b = 1 + ;\r");
  ASSERT_TRUE(terminal.WaitFor("$b = 1 + ;\r\n"));
  ASSERT_TRUE(terminal.WaitFor("位置: "));
  ASSERT_TRUE(terminal.WaitFor("\r\n$b = 1 + ;\r\n"));
  ASSERT_TRUE(terminal.WaitFor("^\r\nzelk> "));
  terminal.Edit("$b = 1 + 2\r");
  ASSERT_TRUE(terminal.WaitFor("$b = 1 + 2\r\n3\r\nzelk> "));
  terminal.Edit(":nonsense\r");
  ASSERT_TRUE(terminal.WaitFor("unknown command :nonsense"));
  terminal.Edit(":quit\r");
  EXPECT_EQ(terminal.ExitStatus(), 0);
}

TEST_F(Prompt, CtrlCEndsARunningEntryOrDropsTheLineAndThePromptAnswersAgain) {
  TTerminal terminal(Home);
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  // The printed line shows that the endless loop has started.
  terminal.Edit("print('looping'); while (1) {}\r");
  ASSERT_TRUE(terminal.WaitFor("\r\nlooping\r\n"));
  terminal.Type("\x03");
  ASSERT_TRUE(terminal.WaitFor("実行が中断されました"));
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit("6 * 7\r");
  ASSERT_TRUE(terminal.WaitFor("6 * 7\r\n42\r\nzelk> "));
  // Ctrl-C at a line being typed drops it; the next line starts afresh.
  terminal.Edit("$gone = ");
  ASSERT_TRUE(terminal.WaitFor("$gone = "));
  terminal.Edit("\x03");
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit("1 + 1\r");
  ASSERT_TRUE(terminal.WaitFor("1 + 1\r\n2\r\nzelk> "));
  // And so does it within an entry that goes on over lines.
  terminal.Edit("if (1) {\r");
  ASSERT_TRUE(terminal.WaitFor("...> "));
  terminal.Edit("\x03");
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit(":vars\r");
  ASSERT_TRUE(terminal.WaitFor(":vars\r\nzelk> "));
  terminal.Edit("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 0);
}

TEST_F(Prompt, HistoryIsKeptFromOneUseToTheNext) {
  {
    TTerminal terminal(Home);
    ASSERT_TRUE(terminal.WaitFor("zelk> "));
    terminal.Edit("40 + 2\r");
    ASSERT_TRUE(terminal.WaitFor("\r\n42\r\nzelk> "));
    terminal.Edit("\x04");
    EXPECT_EQ(terminal.ExitStatus(), 0);
  }
  EXPECT_TRUE(fs::exists(Home / "data" / "zelk" / "history"));
  TTerminal terminal(Home);
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit("\x10\r");  // Ctrl-P: the line before, from the last use
  ASSERT_TRUE(terminal.WaitFor("40 + 2\r\n42\r\nzelk> "));
  terminal.Edit("\x04");
  EXPECT_EQ(terminal.ExitStatus(), 0);
}

TEST_F(Prompt, OptionsApplyToEveryEntryAndAScriptRunsFirst) {
  std::ofstream(Home / "first.zk") << "$n = 5;\nfunction triple($x) { return $x * 3; }\n";
  TTerminal terminal(Home, {"-i", "--max-steps", "100", (Home / "first.zk").string()});
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit("triple($n)\r");
  ASSERT_TRUE(terminal.WaitFor("triple($n)\r\n15\r\nzelk> "));
  terminal.Edit("while (1) { $i++; }\r");
  ASSERT_TRUE(terminal.WaitFor("実行ステップ数の上限を超えました"));
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit(":load " + (Home / "first.zk").string() + "\r");
  ASSERT_TRUE(terminal.WaitFor("zelk> "));
  terminal.Edit(":load " + (Home / "missing.zk").string() + "\r");
  ASSERT_TRUE(terminal.WaitFor("cannot open"));
  terminal.Edit(":quit\r");
  EXPECT_EQ(terminal.ExitStatus(), 0);
}

}  // namespace
