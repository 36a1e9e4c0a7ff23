// End-to-end tests of the runner zelk: the built program is run as a user runs
// it, and its standard output, standard error and exit status are checked
// against the runner's contract.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct TRun {
  int Status = -1;  // the exit status; -1 when the runner did not exit normally
  std::string Out;
  std::string Err;
};

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

std::string ShellQuote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Each test gets a folder of its own, the runner's working directory.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelk-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override { fs::remove_all(Dir); }

  // Runs zelk with `arguments` in `directory` (the test's folder by default),
  // `input` on its standard input.
  TRun Zelk(const std::vector<std::string>& arguments, const std::string& input = "",
            const fs::path& directory = {}) {
    WriteFile(Dir / ".in", input);
    // Built by appending: g++ 12 at -O3 takes "text" + std::string for an
    // overlapping copy (-Wrestrict), a known false positive.
    std::string command = "cd ";
    command += ShellQuote((directory.empty() ? Dir : directory).string());
    command += " && ";
    command += ShellQuote(ZELK_RUNNER);
    for (const std::string& argument : arguments) {
      command += ' ';
      command += ShellQuote(argument);
    }
    command += " <";
    command += ShellQuote((Dir / ".in").string());
    command += " >";
    command += ShellQuote((Dir / ".out").string());
    command += " 2>";
    command += ShellQuote((Dir / ".err").string());
    int status = std::system(command.c_str());
    TRun run;
    if (WIFEXITED(status)) run.Status = WEXITSTATUS(status);
    run.Out = ReadFile(Dir / ".out");
    run.Err = ReadFile(Dir / ".err");
    // In the sanitizer build a fault found in the runner also exits with 1.
    EXPECT_EQ(run.Err.find("Sanitizer"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Err.find("runtime error:"), std::string::npos) << run.Err;
    return run;
  }

  // Runs `script` from a file of the test's folder.
  TRun Script(const std::string& script, std::vector<std::string> options = {}) {
    WriteFile(Dir / "script.zk", script);
    options.push_back("script.zk");
    return Zelk(options);
  }

  json Json(const TRun& run) {
    try {
      return json::parse(run.Out);
    } catch (const json::exception& error) {
      ADD_FAILURE() << "not JSON: " << error.what() << "\n" << run.Out;
      return json();
    }
  }

  fs::path Dir;
};

json Scalar(const char* kind, const char* text) {
  return {{"kind", kind}, {"text", text}};
}
json Item(const char* key, json value) {
  return {{"key", key}, {"value", std::move(value)}};
}
json Array(std::vector<json> items) {
  return {{"kind", "array"}, {"items", std::move(items)}};
}
json Variable(const char* name, json value) {
  return {{"name", name}, {"value", std::move(value)}};
}

// The plain output's rows as name -> text.
std::map<std::string, std::string> Rows(const std::string& out) {
  std::map<std::string, std::string> rows;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    size_t tab = line.find('\t');
    if (tab != std::string::npos) rows[line.substr(0, tab)] = line.substr(tab + 1);
  }
  return rows;
}

// Every kind of value a script can make. "!" of the missing $nothing creates
// it while its operand is evaluated, before "=" creates $byte, and complements
// the unsigned 8-bit default 0 to 255. Number literals are Doubles.
const char* const kAllKindsScript =
    "$nul = null();\n"
    "$yes = 1 < 2;\n"
    "$integer = 5 & 3;\n"
    "$byte = !$nothing;\n"
    "$int64 = 7 \\ 2;\n"
    "$size = sizeof 5;\n"
    "$double = 7 / 2;\n"
    "$string = 'あ';\n"
    "$nested = array(array(1, 'x'), 2);\n"
    "$list = array(1);\n"
    "$none = $list[5];\n"
    "return $nested;\n";

TEST_F(CliTest, PlainOutputListsVariablesInOrderThenTheResult) {
  TRun run = Script(kAllKindsScript);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out,
            "nul\t\n"
            "yes\tTrue\n"
            "integer\t1\n"
            "nothing\t\n"
            "byte\t255\n"
            "int64\t4\n"
            "size\t16\n"
            "double\t3.5\n"
            "string\tあ\n"
            "nested\t(0->(0->1, 1->x), 1->2)\n"
            "list\t(0->1)\n"
            "none\t\n"
            "return\t(0->(0->1, 1->x), 1->2)\n");
}

TEST_F(CliTest, JsonOutputGivesEveryValueItsKind) {
  TRun run = Script(kAllKindsScript, {"--json"});
  EXPECT_EQ(run.Status, 0);
  ASSERT_FALSE(run.Out.empty());
  EXPECT_EQ(run.Out.back(), '\n');
  json nested =
      Array({Item("0", Array({Item("0", Scalar("double", "1")), Item("1", Scalar("string", "x"))})),
             Item("1", Scalar("double", "2"))});
  json expected = {
      {"code", 2},  // a "return" ended the run
      {"result", nested},
      {"variables",
       {Variable("nul", Scalar("null", "")), Variable("yes", Scalar("boolean", "True")),
        Variable("integer", Scalar("integer", "1")), Variable("nothing", Scalar("null", "")),
        Variable("byte", Scalar("integer", "255")), Variable("int64", Scalar("int64", "4")),
        Variable("size", Scalar("int64", "16")), Variable("double", Scalar("double", "3.5")),
        Variable("string", Scalar("string", "あ")), Variable("nested", nested),
        Variable("list", Array({Item("0", Scalar("double", "1"))})),
        Variable("none", json{{"kind", "none"}})}},
      {"error", nullptr},
      {"printed", json::array()}};
  EXPECT_EQ(Json(run), expected);
  // The members stand in the order of the contract.
  EXPECT_LT(run.Out.find("\"code\""), run.Out.find("\"result\""));
  EXPECT_LT(run.Out.find("\"result\""), run.Out.find("\"variables\""));
  EXPECT_LT(run.Out.rfind("\"variables\""), run.Out.rfind("\"error\""));
  EXPECT_LT(run.Out.rfind("\"error\""), run.Out.rfind("\"printed\""));
}

TEST_F(CliTest, CodeIsTheResultCodeOfExecute) {
  struct TCase {
    const char* Script;
    int Code;
  };
  const TCase cases[] = {
      {"$a = 1;", -1},   // srDone
      {"", -1},          // an empty script
      {"break;", 1},     // srBreak at the top level
      {"return 5;", 2},  // srReturn
      {"exit;", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    TRun run = Zelk({"--json", "-e", c.Script});
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(Json(run)["code"], c.Code);
  }
  json empty = Json(Zelk({"--json", "-e", ""}));
  EXPECT_EQ(empty["variables"], json::array());
  EXPECT_EQ(empty["result"], (json{{"kind", "none"}}));
}

// "exit 1;" is malformed: "不正な構文" at the "exit" token. Whatever the line
// ends, each line break counts as CR LF: line 0 and its break take positions
// 1 to 16, two blanks 17 and 18, so "exit" is at 19 on line 1.
TEST_F(CliTest, ScriptErrorIsReportedWithPositionLineTokenAndCaret) {
  for (const char* lineEnd : {"\n", "\r\n", "\r"}) {
    SCOPED_TRACE(testing::PrintToString(lineEnd));
    std::string script =
        std::string("$x = 'before';") + lineEnd + "  exit 1;" + lineEnd + "$y = 2;" + lineEnd;
    TRun run = Script(script);
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "x\tbefore\nreturn\tbefore\n");
    EXPECT_EQ(run.Err, "不正な構文\n位置: 19\n行: 2\nexit\n  exit 1;\n  ^^^^\n");

    run = Script(script, {"--json"});
    EXPECT_EQ(run.Status, 1);
    json expected = {{"code", nullptr},
                     {"result", Scalar("string", "before")},
                     {"variables", {Variable("x", Scalar("string", "before"))}},
                     {"error",
                      {{"type", "script"},
                       {"message", "不正な構文"},
                       {"token", "exit"},
                       {"position", 19},
                       {"line", 1}}},
                     {"printed", json::array()}};
    EXPECT_EQ(Json(run), expected);
  }
}

// A fault inside user functions is reported at the outermost call, followed
// by where it came from, innermost first: plain lines are 1-based as "行"
// is, the JSON's are 0-based as "line" is.
TEST_F(CliTest, ScriptErrorInsideUserFunctionsCarriesItsTrace) {
  const std::string script =
      "function f($x) {\n  return $x + ;\n}\nfunction g() { return f(1); }\n$b = g();\n";
  TRun run = Script(script);
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(
      run.Err.ends_with("$b = g();\n     ^^^\n  at f: line 2, column 13: +\n"
                        "  at g: line 4, column 23: f(1)\n"))
      << run.Err;

  run = Script(script, {"--json"});
  EXPECT_EQ(run.Status, 1);
  const json trace = Json(run)["error"]["trace"];
  const json expected = {
      {{"function", "f"}, {"token", "+"}, {"position", 31}, {"line", 1}, {"column", 13}},
      {{"function", "g"}, {"token", "f(1)"}, {"position", 61}, {"line", 3}, {"column", 23}}};
  EXPECT_EQ(trace, expected);
}

// Inside a double-quoted literal the engine counts from the literal's inside,
// so the position names a place elsewhere in the script: the report still
// shows it, and nothing breaks.
TEST_F(CliTest, ScriptErrorInsideALiteralIsReportedAsTheEngineGivesIt) {
  TRun run = Zelk({"-e", "$a = 1;\n$b = \"Total: $\";"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Err.starts_with("不正な文字\n位置: 8\n行: 1\n$\n")) << run.Err;
}

TEST_F(CliTest, SilentCancellationPrintsOperationAbortedAndNoVariables) {
  TRun run = Script("$a = 1;\nfunction f($a $b) {}\n");
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "Operation aborted\n");

  run = Script("$a = 1;\nfunction f($a $b) {}\n", {"--json"});
  EXPECT_EQ(run.Status, 1);
  json expected = {{"code", nullptr},
                   {"result", {{"kind", "none"}}},
                   {"variables", json::array()},
                   {"error", {{"type", "abort"}, {"message", "Operation aborted"}}},
                   {"printed", json::array()}};
  EXPECT_EQ(Json(run), expected);
}

// A 65th variable does not fit into the memory: a plain error, not a script
// error, so the plain output lists nothing; the JSON form shows the 64.
TEST_F(CliTest, MemoryOverflowIsAnErrorWithTheVariablesSoFar) {
  std::string script;
  for (int i = 0; i <= 64; ++i)
    script += "$v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  TRun run = Script(script);
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "Memory Over Flow.\n");

  run = Script(script, {"--json"});
  EXPECT_EQ(run.Status, 1);
  json outcome = Json(run);
  EXPECT_EQ(outcome["code"], nullptr);
  EXPECT_EQ(outcome["error"], (json{{"type", "error"}, {"message", "Memory Over Flow."}}));
  ASSERT_EQ(outcome["variables"].size(), 64u);
  EXPECT_EQ(outcome["variables"][63], Variable("v63", Scalar("double", "63")));
  EXPECT_EQ(outcome["result"], Scalar("double", "63"));
}

TEST_F(CliTest, UsageFaultsAndUnreadableFilesExitWithTwoAndRunNothing) {
  fs::create_directory(Dir / "folder");
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"missing.zk"},
      {"--json", "missing.zk"},
      {"folder"},
      {"--bogus", "-e", "$a = 1;"},
      {"-e"},
      {"-e", "$a = 1;", "-e", "$b = 1;"},
      {"-e", "$a = 1;", "other.zk"},
      {"--encoding", "latin1", "-e", "$a = 1;"},
      {"--max-steps", "-1", "-e", "$a = 1;"},
      {"--max-steps", "many", "-e", "$a = 1;"},
      {"--timeout", "0", "-e", "$a = 1;"},
      {"--timeout", "soon", "-e", "$a = 1;"},
      {"--max-memory", "-1", "-e", "$a = 1;"},
      {"--max-memory", "lots", "-e", "$a = 1;"},
      {"--max-memory", "16T", "-e", "$a = 1;"},
      {"--max-memory", "16MB", "-e", "$a = 1;"},
      {"--max-memory", "M", "-e", "$a = 1;"},
      {"--max-memory", "99999999999G", "-e", "$a = 1;"},
      {"--max-memory", "", "-e", "$a = 1;"},
      {"-e", "$a = 1;", "--max-memory"},
      {"--output-encoding", "latin1", "-e", "$a = 1;"},
      {"-i", "--json"},
      {"-i", "--tokens"},
      {"-i", "-"},
      {"--quiet"},  // without a terminal, no prompt: a script is needed
  };
  for (const auto& arguments : cases) {
    SCOPED_TRACE(testing::PrintToString(arguments));
    TRun run = Zelk(arguments);
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "");
    EXPECT_NE(run.Err, "");
  }
  EXPECT_NE(Zelk({"missing.zk"}).Err.find("missing.zk"), std::string::npos);
}

TEST_F(CliTest, ScriptSources) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Arguments;
    std::string Input;      // standard input
    std::string FileBytes;  // the bytes of script.zk, when given
    const char* Out;
  };
  const TCase cases[] = {
      {"standard input", {"-"}, "$a = 1;\nreturn $a + 1;\n", "", "a\t1\nreturn\t2\n"},
      {"-e", {"-e", "$a = 'あ';"}, "", "", "a\tあ\nreturn\tあ\n"},
      {"byte-order mark", {"script.zk"}, "", "\xEF\xBB\xBF$a = 1;", "a\t1\nreturn\t1\n"},
      {"byte-order mark on standard input", {"-"}, "\xEF\xBB\xBF$a = 1;", "", "a\t1\nreturn\t1\n"},
      // $a = 'あい'; in code page 932
      {"code page 932",
       {"--encoding", "cp932", "script.zk"},
       "",
       "$a = '\x82\xA0\x82\xA2';",
       "a\tあい\nreturn\tあい\n"},
      {"options after the file",
       {"script.zk", "--encoding=cp932"},
       "",
       "$a = '\x82\xA0';",
       "a\tあ\nreturn\tあ\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    if (!c.FileBytes.empty()) WriteFile(Dir / "script.zk", c.FileBytes);
    TRun run = Zelk(c.Arguments, c.Input);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(run.Err, "");
  }
}

// Whatever the bytes, the runner ends with status 0 or 1, well-formed JSON,
// and a message when it failed.
TEST_F(CliTest, ArbitraryBytesNeverCrashTheRunner) {
  std::string everyByte;
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  std::string noise;
  uint32_t state = 12345;
  for (int i = 0; i < 4096; ++i) {
    state = state * 1103515245 + 12345;
    noise += static_cast<char>(state >> 24);
  }
  const std::string cases[] = {
      everyByte,
      noise,
      std::string("\0\0\0", 3),
      "\xFF\xFE$\x80",
      "\x82",
      "$",
      "\"",
      "{",
      "((((",
      "function",
      "$a = \"\\",
      "$a[",
      "\xEF\xBB\xBF",
      "$a = '\xED\xA0\x80';",
  };
  for (const std::string& bytes : cases) {
    SCOPED_TRACE(testing::PrintToString(bytes.substr(0, 40)));
    for (bool asJson : {false, true}) {
      TRun run = asJson ? Script(bytes, {"--json"}) : Script(bytes);
      ASSERT_TRUE(run.Status == 0 || run.Status == 1) << run.Status << "\n" << run.Err;
      if (run.Status == 1) {
        EXPECT_NE(run.Err, "");
      }
      if (asJson) {
        json outcome = Json(run);
        EXPECT_EQ(outcome["error"].is_null(), run.Status == 0);
      }
    }
  }
}

TEST_F(CliTest, StepBudgetAndTimeoutEndARunawayScript) {
  TRun run = Zelk({"--max-steps", "50", "-e", "while (1) { $i++; }"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Err.starts_with("実行ステップ数の上限を超えました\n")) << run.Err;
  EXPECT_TRUE(run.Out.starts_with("i\t")) << run.Out;

  run = Zelk({"--json", "--max-steps=50", "-e", "while (1) { $i++; }"});
  EXPECT_EQ(Json(run)["error"]["type"], "script");

  auto start = std::chrono::steady_clock::now();
  run = Zelk({"--timeout", "0.3", "-e", "while (1) { $i++; }"});
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Err.starts_with("実行が中断されました\n")) << run.Err;
  EXPECT_LT(elapsed, std::chrono::seconds(30));

  // A budget the script stays within changes nothing.
  run = Zelk({"--max-steps", "10", "--timeout", "60", "-e", "$a = 1; $b = 2;"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "a\t1\nb\t2\nreturn\t2\n");
}

// The memory cap: its sizes, the default, and a run past it, which is a
// script error like any other (status 1, message, caret, the variables so
// far). Texts doubled until the cap stops them show which cap held.
TEST_F(CliTest, MaxMemoryEndsARunawayScriptWithTheMemoryError) {
  const std::string doubling = "$s = 'x'; while (1) { $s .= $s; }";
  // The longest text each cap lets the doubling reach: a text of 2^n bytes
  // takes a block of 2^(n+1), and the one before it is still held.
  const struct {
    std::string Size;
    size_t Longest;
  } sizes[] = {{"4194304", 1 << 20}, {"4096K", 1 << 20}, {"4m", 1 << 20}, {"16M", 1 << 22}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.Size);
    TRun run = Zelk({"--json", "--max-memory", size.Size, "-e", doubling});
    EXPECT_EQ(run.Status, 1);
    json outcome = Json(run);
    EXPECT_EQ(outcome["error"]["type"], "script");
    EXPECT_EQ(outcome["error"]["message"], "メモリの上限を超えました");
    EXPECT_EQ(outcome["error"]["token"], ".=");
    EXPECT_EQ(outcome["variables"][0]["value"]["text"].get<std::string>().size(), size.Longest);
  }

  TRun run = Zelk({"--max-memory=1M", "-e", doubling});
  EXPECT_EQ(run.Status, 1);
  EXPECT_EQ(run.Err, "メモリの上限を超えました\n位置: 26\n行: 1\n.=\n" + doubling + "\n" +
                         std::string(25, ' ') + "^^\n");
  EXPECT_TRUE(run.Out.starts_with("s\txxxx")) << run.Out.substr(0, 20);

  // The default cap holds without the option, and 0 lifts it: the same
  // script then runs until its timeout instead.
  run = Zelk({"-q", "-e", doubling});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Err.starts_with("メモリの上限を超えました\n")) << run.Err;
  run = Zelk({"-q", "--max-memory", "0", "--timeout", "0.2", "-e",
              "$a = 1; while (1) { $a = array($a, $a); }"});
  EXPECT_EQ(run.Status, 1);
  EXPECT_TRUE(run.Err.starts_with("実行が中断されました\n")) << run.Err;

  // A cap the script stays within changes nothing.
  run = Zelk({"--max-memory", "1M", "-e", "$a = 'abc' . 'def';"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "a\tabcdef\nreturn\tabcdef\n");
}

// Arrays share their nested blocks: 60 doublings make 2^60 leaves in a few
// kilobytes. The variable list shows such a value up to 4 MiB and cuts it
// there, in both forms of output, so that it is written at once.
TEST_F(CliTest, AHugeValueIsShownCut) {
  const std::string script = "$a = 1; for ($i = 0; $i < 60; $i++) { $a = array($a, $a); }";
  TRun run = Zelk({"-e", script});
  EXPECT_EQ(run.Status, 0);
  const size_t tab = run.Out.find('\t');
  const size_t end = run.Out.find('\n');
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(run.Out.substr(0, tab), "a");
  EXPECT_LE(end - tab - 1, (size_t{4} << 20) + 3);
  EXPECT_TRUE(run.Out.substr(0, end).ends_with("…")) << run.Out.substr(end - 20, 20);

  json outcome = Json(Zelk({"--json", "-e", script}));
  json value = outcome["variables"][0]["value"];
  EXPECT_EQ(value["truncated"], true);
  EXPECT_EQ(value["kind"], "array");
  EXPECT_EQ(outcome["variables"][1]["value"]["text"], "60");
}

// An array built element by element is shown whole, however long its text:
// only what sharing multiplies is cut. 20,000 distinct texts of 205 bytes
// take more than 4 MiB in either form of output.
TEST_F(CliTest, AnArrayOfDistinctElementsIsShownWhole) {
  const std::string script =
      "$pad = 'x'; for ($i = 0; $i < 200; $i++) { $pad .= 'y'; } "
      "for ($i = 0; $i < 20000; $i++) { $a[] = $i . $pad; }";
  TRun run = Zelk({"-e", script});
  EXPECT_EQ(run.Status, 0);
  const size_t start = run.Out.find("\na\t");
  ASSERT_NE(start, std::string::npos);
  const std::string row = run.Out.substr(start + 3, run.Out.find('\n', start + 1) - start - 3);
  EXPECT_GT(row.size(), size_t{4} << 20);
  EXPECT_TRUE(row.ends_with("19999->19999x" + std::string(200, 'y') + ")"))
      << row.substr(row.size() - 20);

  json outcome = Json(Zelk({"--json", "-e", script}));
  json value;
  for (const json& variable : outcome["variables"])
    if (variable["name"] == "a") value = variable["value"];
  EXPECT_FALSE(value.contains("truncated"));
  ASSERT_EQ(value["items"].size(), 20000u);
  EXPECT_EQ(value["items"][19999]["value"]["text"], "19999x" + std::string(200, 'y'));
}

TEST_F(CliTest, TokensDumpsTheJoinedTokensInsteadOfRunning) {
  TRun run = Zelk({"--tokens", "-e", "$a=1;\n'x y'"});
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out,
            "symbol\t1\t0\t$\n"
            "word\t2\t0\ta\n"
            "operator\t3\t0\t=\n"
            "number\t4\t0\t1\n"
            "symbol\t5\t0\t;\n"
            "string\t8\t1\t'x y'\n");

  json tokens = Json(Zelk({"--tokens", "--json", "-e", "$a=1;\n'x y'"}));
  ASSERT_EQ(tokens["tokens"].size(), 6u);
  EXPECT_EQ(tokens["tokens"][5], (json{{"kind", "string"},
                                       {"position", 8},
                                       {"line", 1},
                                       {"length", 5},
                                       {"quote", 2},
                                       {"text", "'x y'"}}));
  EXPECT_EQ(tokens["error"], nullptr);
}

TEST_F(CliTest, HelpAndVersion) {
  TRun help = Zelk({"--help"});
  EXPECT_EQ(help.Status, 0);
  for (const char* option : {"--json", "-e TEXT", "--encoding", "--max-steps", "--timeout",
                             "--max-memory", "1G", "--tokens", "--version", "--quiet",
                             "--output-encoding", "--interactive", "print(VALUE)", ":vars"}) {
    EXPECT_NE(help.Out.find(option), std::string::npos) << option;
  }
  TRun version = Zelk({"--version"});
  EXPECT_EQ(version.Status, 0);
  EXPECT_TRUE(std::regex_match(version.Out, std::regex("zelk [0-9]+\\.[0-9]+\\.[0-9]+\n")))
      << version.Out;
}

// print() writes each line as it is called, before the variable list; with
// --quiet only the lines (and a fault) are written, and with --json they are
// collected into "printed" instead, so that standard output holds the one
// object.
TEST_F(CliTest, PrintWritesLinesInPlainQuietAndJsonOutput) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Options;
    int Status;
    std::string Out;
  };
  const char* script = "print('one'); print(array(1, 'a\tb')); $x = 2; print($x * 3); $x;";
  const char* failing = "print('before'); $y = ;";
  const std::string report =
      "式がありません\n位置: 21\n行: 1\n=\n" + std::string(failing) + "\n                    ^\n";
  const TCase cases[] = {
      {"plain", {"-e", script}, 0, "one\n(0->1, 1->a\tb)\n6\nx\t2\nreturn\t2\n"},
      {"quiet", {"--quiet", "-e", script}, 0, "one\n(0->1, 1->a\tb)\n6\n"},
      {"plain, failing", {"-e", failing}, 1, "before\nreturn\t\n"},
      {"quiet, failing", {"-q", "-e", failing}, 1, "before\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRun run = Zelk(c.Options);
    EXPECT_EQ(run.Status, c.Status);
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(run.Err, c.Status == 0 ? "" : report);
  }

  json outcome = Json(Zelk({"--json", "-e", script}));
  EXPECT_EQ(outcome["printed"], (json{"one", "(0->1, 1->a\tb)", "6"}));
  EXPECT_EQ(outcome["result"], Scalar("double", "2"));
  outcome = Json(Zelk({"--json", "--quiet", "-e", failing}));
  EXPECT_EQ(outcome["printed"], (json{"before"}));
  EXPECT_EQ(outcome["error"]["type"], "script");

  // A script's own print comes first, as for every host function.
  TRun own = Zelk({"-e", "function print($v) { return 'own ' . $v; } return print(1);"});
  EXPECT_EQ(own.Out, "return\town 1\n");
  // The printed lines in code page 932; the list stays UTF-8.
  TRun cp932 = Zelk({"--output-encoding", "cp932", "-e", "print('あ'); $s = 'い';"});
  EXPECT_EQ(cp932.Out, "\x82\xA0\ns\tい\nreturn\tい\n");
  // A long run shows its lines as they come: each is out before the run ends.
  TRun slow = Zelk({"--timeout", "0.5", "-e", "print('started'); while (1) {}"});
  EXPECT_EQ(slow.Status, 1);
  EXPECT_TRUE(slow.Out.starts_with("started\n")) << slow.Out;
}

// -i reads the entries from standard input when it is no terminal: each runs
// on the same engine, its result or its fault written as at the terminal,
// without prompts.
TEST_F(CliTest, PromptReadsPipedEntriesWithI) {
  TRun run = Zelk({"-i"},
                  "$a = 2;\n$a * 21\nfunction f($x) {\n return $x + 1; }\nf(1)\n$b = ;\n"
                  "print('p')\n:vars\n:bogus\n$c = (\n");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "2\n42\n2\np\na\t2\n");
  EXPECT_TRUE(run.Err.starts_with("式がありません\n位置: 4\n行: 1\n=\n$b = ;\n   ^\n")) << run.Err;
  EXPECT_NE(run.Err.find("unknown command :bogus"), std::string::npos) << run.Err;
  // An entry left open at the end runs, and shows its fault.
  EXPECT_NE(run.Err.find("$c = (\n     ^\n"), std::string::npos) << run.Err;

  WriteFile(Dir / "first.zk", "$n = 5; function triple($x) { return $x * 3; }");
  run = Zelk({"-i", "--quiet", "first.zk"}, "print(triple($n))\ntriple(2)\n");
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Out, "15\n");
  EXPECT_EQ(run.Err, "");
}

// The README's run command runs the sample from inside examples/: the lines
// of Unit1 in a, its tenth line in b, the array arr and the result "い".
TEST_F(CliTest, SampleScriptRunsAgainstUnit1) {
  std::vector<std::string> lines;
  std::istringstream unit1(ReadFile(fs::path(ZELK_EXAMPLES) / "Unit1"));
  for (std::string line; std::getline(unit1, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 10u);
  std::string a = "(";
  for (size_t i = 0; i < lines.size(); ++i) {
    a += (i > 0 ? ", " : "") + std::to_string(i) + "->" + lines[i];
  }
  a += ")";

  TRun run = Zelk({"sample.zk"}, "", ZELK_EXAMPLES);
  EXPECT_EQ(run.Status, 0);
  EXPECT_EQ(run.Err, "");
  EXPECT_EQ(run.Out, "a\t" + a + "\nb\t" + lines[9] +
                         "\narr\t(0->あ, 1->い, 2->う, 3->え, 4->お)\nreturn\tい\n");
}

// Each example does what its comments say.
TEST_F(CliTest, ExamplesRun) {
  struct TCase {
    const char* Script;
    std::map<std::string, std::string> Rows;  // some rows of the plain output
  };
  const TCase cases[] = {
      {"loops.zk",
       {{"sum", "55"},
        {"product", "120"},
        {"first", "8"},
        {"return", "sum 55, product 120, first 8"}}},
      {"arrays.zk",
       {{"stock", "(apple->3, 0->7)"},
        {"count", "2"},
        {"report", "apple=3 0=7 "},
        {"corner", "4"},
        {"grid", "(0->(0->1, 1->2), 1->(0->3, 1->4, 2->5))"},
        {"copy", "(0->(0->changed, 1->2), 1->(0->3, 1->4, 2->5))"},
        {"return", "apple=3 0=7 "}}},
      {"functions.zk",
       {{"tenFactorial", "3628800"},
        {"greeting", "Hello, zelk!\\nHello, zelk!\\n"},
        {"person", "(0->Ada, 1->36)"},
        {"expanded", "name: Ada, age: {36}, tab:\\t|"},
        {"literal", "name: $person[0], tab:\\\\t|"},
        {"return", "name: $person[0], tab:\\\\t|"}}},
      {"report.zk", {{"total", "22"}, {"return", "22"}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Script);
    TRun run = Zelk({c.Script}, "", ZELK_EXAMPLES);
    EXPECT_EQ(run.Status, 0);
    EXPECT_EQ(run.Err, "");
    std::map<std::string, std::string> rows = Rows(run.Out);
    for (const auto& [name, text] : c.Rows) EXPECT_EQ(rows[name], text) << name;
  }
  // With --quiet, the report writes its lines and nothing else.
  EXPECT_EQ(Zelk({"--quiet", "report.zk"}, "", ZELK_EXAMPLES).Out,
            "Stock report\n  apples: 3\n  pears: 7\n  plums: sold out\n  figs: 12\nTotal: 22\n");
  // Functions keep their locals to themselves.
  EXPECT_EQ(Rows(Zelk({"functions.zk"}, "", ZELK_EXAMPLES).Out).count("text"), 0u);
}

}  // namespace
