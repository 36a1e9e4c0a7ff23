// The planned and the reference path of the engine give the same outcome:
// generated scripts of every kind, the fixtures in tests/differential/fixtures
// (every disagreement ever found becomes one) and every script test under
// tests/scripts run both ways and are compared (tests/differential/Differential.h).
// Because a comparison that saw nothing would agree on everything, the
// comparison itself is tested too: outcomes that differ in any field, and
// values that differ in kind, width, text or elements, are told apart.
//
// ZELK_DIFFERENTIAL_SCRIPTS=N runs N generated scripts instead of the
// default, ZELK_DIFFERENTIAL_SEED=S starts at seed S (a report names the seed
// of a disagreeing script, so one run of that seed repeats it).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Differential.h"
#include "ScriptGenerator.h"
#include "TestSupport.h"
#include "zelk.h"
#include "zelkMessages.h"

namespace zelk::differential {
namespace {

using test_support::kSanitized;

// Scripts per run: a few seconds in the normal build; the sanitizer build,
// many times slower, runs fewer.
constexpr uint64_t DefaultScriptCount = kSanitized ? 600 : 4000;
// Faulty scripts made for each kind, from seeds counted from KindSeeds;
// fewer of the two kinds that run to a limit, which cost a hundred times
// what the others do.
constexpr uint64_t ScriptsPerKind = 40;
constexpr uint64_t ScriptsPerLimitKind = 10;
constexpr uint64_t KindSeeds = 1000000;
// Disagreements reported in full; the rest are only counted.
constexpr size_t ReportedDisagreements = 3;

uint64_t EnvironmentNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtoull(text, nullptr, 10) : fallback;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// A script file's text as the runner reads it: UTF-8, a byte order mark dropped.
WideString ScriptText(const std::string& bytes) {
  std::string_view text = bytes;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return Utf8ToWide(text);
}

std::vector<std::filesystem::path> ScriptFiles(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".zk") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// --- Generated scripts ---------------------------------------------------

// What the runs of many generated scripts showed.
struct TTally {
  size_t Disagreements = 0;
  std::set<TFailure> Failures;
  std::set<std::string> Messages;  // every message a run ended with
};

// Runs one generated script both ways; a disagreement fails the test, in
// full for the first few. Returns how the reference run ended.
TFailure RunGenerated(const TGeneratedScript& script, const std::string& origin, TTally& tally,
                      const TRunSettings& settings = {}) {
  const TComparison comparison = RunBothWays(Utf8ToWide(script.Text), settings);
  if (!comparison.Agree() && ++tally.Disagreements <= ReportedDisagreements) {
    ADD_FAILURE() << origin << " (" << ScriptKindName(script.Kind) << ")\n"
                  << MismatchReport(script.Text, comparison);
  }
  tally.Failures.insert(comparison.Reference.Failure);
  tally.Messages.insert(comparison.Reference.Message);
  return comparison.Reference.Failure;
}

TEST(GeneratedScripts, AgreeOnBothPaths) {
  const uint64_t first = EnvironmentNumber("ZELK_DIFFERENTIAL_SEED", 0);
  const uint64_t count = EnvironmentNumber("ZELK_DIFFERENTIAL_SCRIPTS", DefaultScriptCount);
  TTally tally;
  std::array<size_t, ScriptKindCount> kinds{};
  size_t validCount = 0;
  size_t validCompleted = 0;
  for (uint64_t seed = first; seed < first + count; ++seed) {
    TSeededChoices choices(seed);
    const TGeneratedScript script = TScriptGenerator(choices).Generate();
    // One script in four runs twice on its engine, as it was made (what the
    // first run left is used again); one in four is followed by another
    // script on the same engine (nothing of the first may be used).
    TRunSettings settings;
    if (seed % 4 == 1) settings.Executions = 2;
    if (seed % 4 == 3) {
      TSeededChoices otherChoices(~seed);
      const WideString other = Utf8ToWide(TScriptGenerator(otherChoices).Generate().Text);
      settings.Executions = 2;
      settings.BetweenRuns = [other](TZelk& engine, int32_t) { engine.SetScript(other); };
    }
    const TFailure failure =
        RunGenerated(script, std::string("seed ") + std::to_string(seed), tally, settings);
    ++kinds[static_cast<size_t>(script.Kind)];
    if (script.Kind == TScriptKind::Valid) {
      ++validCount;
      if (failure == TFailure::None) ++validCompleted;
    }
  }
  EXPECT_EQ(tally.Disagreements, 0u) << "of " << count << " scripts from seed " << first;

  // The mix is still what it is meant to be (for the default run: a few
  // scripts from another seed need not show it).
  if (count < DefaultScriptCount || first != 0) return;
  for (size_t kind = 0; kind < ScriptKindCount; ++kind)
    EXPECT_GT(kinds[kind], 0u) << ScriptKindName(static_cast<TScriptKind>(kind));
  // Most valid scripts run to their end; the others stop at a value fault
  // (a text read as a number, an index that names nothing).
  EXPECT_GT(validCompleted * 100, validCount * 40) << validCompleted << " of " << validCount;
}

// Faulty scripts of each kind, made from seeds of their own, so that every
// kind shows however the mix of the test above changes.
TEST(GeneratedScripts, EveryKindOfFaultAgreesAndEndsInItsErrors) {
  TTally tally;
  for (size_t kind = 0; kind < ScriptKindCount; ++kind) {
    const bool limit = static_cast<TScriptKind>(kind) == TScriptKind::NestingDepth ||
                       static_cast<TScriptKind>(kind) == TScriptKind::StepLimit;
    for (uint64_t n = 0; n < (limit ? ScriptsPerLimitKind : ScriptsPerKind); ++n) {
      const uint64_t seed = KindSeeds + kind * ScriptsPerKind + n;
      TSeededChoices choices(seed);
      const TGeneratedScript script =
          TScriptGenerator(choices).OfKind(static_cast<TScriptKind>(kind));
      RunGenerated(script,
                   std::string("OfKind(") + std::string(ScriptKindName(script.Kind)) +
                       ") of seed " + std::to_string(seed),
                   tally);
    }
  }
  EXPECT_EQ(tally.Disagreements, 0u);

  EXPECT_TRUE(tally.Failures.contains(TFailure::None));
  EXPECT_TRUE(tally.Failures.contains(TFailure::SilentAbort));
  EXPECT_TRUE(tally.Failures.contains(TFailure::EngineFault));  // a full function table
  // Every error the language has, but the ones no script can cause
  // (cancellation, a full operator table, a user function called by a host
  // outside a run).
  for (const TMessageId id : {TMessageId::InvalidCharacter,
                              TMessageId::UndefinedIdentifier,
                              TMessageId::BracketRequired,
                              TMessageId::MissingOperand,
                              TMessageId::CannotAssign,
                              TMessageId::InvalidExpression,
                              TMessageId::OperandTypeMismatch,
                              TMessageId::OperationFailedPrefix,
                              TMessageId::InvalidIndex,
                              TMessageId::ArgumentsRequired,
                              TMessageId::ArgumentMissing,
                              TMessageId::TooFewArguments,
                              TMessageId::TooManyArguments,
                              TMessageId::CallFailedPrefix,
                              TMessageId::InvalidSyntax,
                              TMessageId::MissingFunctionBody,
                              TMessageId::MemoryOverflow,
                              TMessageId::DivisionByZero,
                              TMessageId::InvalidFloatOperation,
                              TMessageId::FloatOverflow,
                              TMessageId::OperatorAlreadyConsumed,
                              TMessageId::MissingVariableName,
                              TMessageId::NestingTooDeep,
                              TMessageId::TooManyParameters,
                              TMessageId::UnfinishedFunctionDefinition,
                              TMessageId::FunctionTableFull,
                              TMessageId::StepLimitExceeded}) {
    // A message with a blank to fill is looked for by its fixed end.
    const AnsiString& pattern = Message(id);
    const size_t blank = pattern.find("%s");
    const AnsiString text = blank == AnsiString::npos ? pattern : pattern.substr(blank + 2);
    const bool seen = std::any_of(
        tally.Messages.begin(), tally.Messages.end(),
        [&](const std::string& message) { return message.find(text) != std::string::npos; });
    EXPECT_TRUE(seen) << "no generated script ends in " << AnsiToUtf8(text);
  }
}

// --- Fixtures and script tests -----------------------------------------------

void ExpectAgreement(const std::filesystem::path& path, const TRunSettings& settings) {
  const std::string bytes = ReadFile(path);
  const TComparison comparison = RunBothWays(ScriptText(bytes), settings);
  EXPECT_TRUE(comparison.Agree()) << path.string() << "\n" << MismatchReport(bytes, comparison);
}

TEST(Fixtures, AgreeOnBothPaths) {
  const std::vector<std::filesystem::path> files = ScriptFiles(ZELK_DIFFERENTIAL_FIXTURES);
  ASSERT_FALSE(files.empty()) << "no fixtures in " << ZELK_DIFFERENTIAL_FIXTURES;
  for (const std::filesystem::path& path : files) ExpectAgreement(path, TRunSettings{});
}

// The host functions of the runner, with "file" reading a relative path from
// the script's folder, as the script tests run from there.
TRunSettings ScriptTestSettings(const std::filesystem::path& folder) {
  TRunSettings settings;
  settings.MaxSteps = 1000000;
  const AnsiString prefix = Utf8ToAnsi(folder.string()) + "/";
  settings.Prepare = [prefix](TZelk& engine) {
    engine.RegisterFunction("file", 1, [prefix](const TFunctionArgument& args, TVar& result) {
      TFunctionArgument resolved = args;
      const AnsiString path = GetVarValue(args.at(0), TVariant::String("")).ToText();
      if (!path.starts_with('/')) SetVarValue(resolved[0], TVariant::String(prefix + path));
      FileFunction(resolved, result);
    });
    engine.RegisterFunction("array", -1, ArrayFunction);
  };
  return settings;
}

TEST(ScriptTests, AgreeOnBothPaths) {
  const std::vector<std::filesystem::path> files = ScriptFiles(ZELK_SCRIPT_TESTS);
  ASSERT_GT(files.size(), 20u) << "script tests missing from " << ZELK_SCRIPT_TESTS;
  for (const std::filesystem::path& path : files)
    ExpectAgreement(path, ScriptTestSettings(path.parent_path()));
}

// --- The comparison --------------------------------------------------------------

TOutcome FullOutcome() {
  TOutcome outcome;
  outcome.Stage = TStage::Execute;
  outcome.Code = 0;
  outcome.Failure = TFailure::TokenError;
  outcome.Message = "message";
  outcome.TokenText = "+";
  outcome.Position = 12;
  outcome.Line = 1;
  outcome.Trace = {TTraceFrame{"f", "+", 30, 2, 5}, TTraceFrame{"g", "f(1)", 50, 3, 7}};
  outcome.Result = "Integer signed32 1";
  outcome.Variables = {"\"a\" = Double 1 (0x1p+0)", "\"b\" = Null"};
  outcome.EarlierRuns = {"  stage Execute, code -1\n  result none\n"};
  return outcome;
}

TEST(Comparison, ReportsADifferenceInEveryField) {
  struct TCase {
    const char* Field;
    std::function<void(TOutcome&)> Change;
  };
  const std::vector<TCase> cases = {
      {"stage", [](TOutcome& o) { o.Stage = TStage::SetScript; }},
      {"code", [](TOutcome& o) { o.Code = 2; }},
      {"failure", [](TOutcome& o) { o.Failure = TFailure::EngineFault; }},
      {"message", [](TOutcome& o) { o.Message = "other"; }},
      {"token", [](TOutcome& o) { o.TokenText = "-"; }},
      {"position", [](TOutcome& o) { o.Position = 13; }},
      {"line", [](TOutcome& o) { o.Line = 2; }},
      {"trace 0", [](TOutcome& o) { o.Trace[0].FunctionName = "h"; }},
      {"trace 0", [](TOutcome& o) { o.Trace[0].TokenText = "-"; }},
      {"trace 0", [](TOutcome& o) { o.Trace[0].Position = 31; }},
      {"trace 1", [](TOutcome& o) { o.Trace[1].Line = 4; }},
      {"trace 1", [](TOutcome& o) { o.Trace[1].Column = 8; }},
      {"result", [](TOutcome& o) { o.Result = "Integer unsigned8 1"; }},
      {"variable 1", [](TOutcome& o) { o.Variables[1] = "\"b\" = Empty"; }},
      {"run 0", [](TOutcome& o) { o.EarlierRuns[0] = "  stage Execute, code 2\n  result none\n"; }},
      {"runs", [](TOutcome& o) { o.EarlierRuns.push_back(o.EarlierRuns[0]); }},
  };
  const TOutcome base = FullOutcome();
  EXPECT_TRUE(CompareOutcomes(base, base).empty());
  for (const TCase& test : cases) {
    TOutcome changed = base;
    test.Change(changed);
    const std::vector<TDifference> differences = CompareOutcomes(base, changed);
    ASSERT_EQ(differences.size(), 1u) << test.Field;
    EXPECT_EQ(differences[0].Field, test.Field);
    EXPECT_NE(differences[0].Planned, differences[0].Reference) << test.Field;
  }

  // A frame or a variable more or less, and variables in another order.
  TOutcome shorter = base;
  shorter.Trace.pop_back();
  EXPECT_FALSE(CompareOutcomes(base, shorter).empty());
  TOutcome more = base;
  more.Variables.push_back("\"c\" = Null");
  EXPECT_FALSE(CompareOutcomes(base, more).empty());
  TOutcome reordered = base;
  std::swap(reordered.Variables[0], reordered.Variables[1]);
  EXPECT_FALSE(CompareOutcomes(base, reordered).empty());
}

TVar Scalar(const TVariant& value) {
  TVar var;
  NewVar(var, "", value);
  return var;
}

TVar Array(std::vector<std::pair<AnsiString, TVar>> elements) {
  TVarArray items;
  for (auto& [key, value] : elements) {
    value.Name = key;
    items.push_back(std::move(value));
  }
  TVar var;
  NewArrayVar(var, "", std::move(items));
  return var;
}

TEST(Comparison, DescriptionsTellApartWhatAScriptCanTellApart) {
  struct TCase {
    const char* What;
    TVar Left;
    TVar Right;
  };
  const std::vector<TCase> cases = {
      {"no value and Null", TVar(), Scalar(TVariant::Null())},
      {"Null and Empty", Scalar(TVariant::Null()), Scalar(TVariant::Empty())},
      {"kind: Integer and Int64", Scalar(TVariant::Integer(1)), Scalar(TVariant::Int64(1))},
      {"width: signed and unsigned 8-bit", Scalar(TVariant::Byte(1)),
       Scalar(TVariant::ShortInt(1))},
      {"width: signed 32 and unsigned 8", Scalar(TVariant::Integer(0)), Scalar(TVariant::Byte(0))},
      {"a number and its text", Scalar(TVariant::Integer(1)), Scalar(TVariant::String("1"))},
      {"Double and Integer", Scalar(TVariant::Double(1)), Scalar(TVariant::Integer(1))},
      // Both show as 0.3 in the 15-digit text form.
      {"Doubles beyond the text form", Scalar(TVariant::Double(0.1 + 0.2)),
       Scalar(TVariant::Double(0.3))},
      {"Boolean and its text", Scalar(TVariant::Boolean(true)), Scalar(TVariant::String("True"))},
      {"texts", Scalar(TVariant::String("a")), Scalar(TVariant::String("a "))},
      {"texts that are no code page 932", Scalar(TVariant::String("\x81")),
       Scalar(TVariant::String("\x82"))},
      {"an array and a scalar", Array({}), Scalar(TVariant::Empty())},
      {"keys", Array({{"0", Scalar(TVariant::Integer(1))}}),
       Array({{"1", Scalar(TVariant::Integer(1))}})},
      {"element order",
       Array({{"a", Scalar(TVariant::Integer(1))}, {"b", Scalar(TVariant::Integer(2))}}),
       Array({{"b", Scalar(TVariant::Integer(2))}, {"a", Scalar(TVariant::Integer(1))}})},
      {"nested element kind", Array({{"0", Array({{"0", Scalar(TVariant::Byte(1))}})}}),
       Array({{"0", Array({{"0", Scalar(TVariant::Integer(1))}})}})},
      {"element without value", Array({{"0", TVar()}}), Array({{"0", Scalar(TVariant::Null())}})},
  };
  for (const TCase& test : cases)
    EXPECT_NE(DescribeValue(test.Left), DescribeValue(test.Right)) << test.What;

  // Equal values describe equally, however they were made.
  TVar copy = Array({{"k", Array({{"0", Scalar(TVariant::String("x"))}})}});
  TVar assigned;
  AssignVar(assigned, copy);
  EXPECT_EQ(DescribeValue(copy), DescribeValue(assigned));
}

// A script can double an array into itself n times: 2^n elements at the
// bottom, n storages. Past a megabyte of text a description is a digest, made
// once per storage, that still tells the values apart and does not depend on
// which parts are shared.
TEST(Comparison, DescriptionsOfArraysThatShareTheirParts) {
  const auto doubled = [](TVar bottom, int times) {
    for (int i = 0; i < times; ++i) bottom = Array({{"0", bottom}, {"1", bottom}});
    return bottom;
  };
  const std::function<TVar(const char*, int)> spelledOut = [&](const char* text, int depth) {
    if (depth == 0) return Scalar(TVariant::String(text));
    return Array({{"0", spelledOut(text, depth - 1)}, {"1", spelledOut(text, depth - 1)}});
  };

  const std::string huge = DescribeValue(doubled(Scalar(TVariant::String("x")), 60));
  EXPECT_LT(huge.size(), 200u) << huge;
  EXPECT_NE(huge, DescribeValue(doubled(Scalar(TVariant::String("y")), 60)));
  EXPECT_NE(huge, DescribeValue(doubled(Scalar(TVariant::String("x")), 59)));
  EXPECT_EQ(huge, DescribeValue(doubled(Scalar(TVariant::String("x")), 60)));

  // 2^17 elements: over the bound, and the same shared or spelled out.
  const std::string shared = DescribeValue(doubled(Scalar(TVariant::String("x")), 17));
  EXPECT_LT(shared.size(), 200u) << shared;
  EXPECT_EQ(shared, DescribeValue(spelledOut("x", 17)));
  TVar oneDiffers = spelledOut("x", 17);
  TVar* bottom = &oneDiffers;
  for (int depth = 0; depth < 17; ++depth) bottom = &bottom->MutableItems()[1];
  const AnsiString key = bottom->Name;
  NewVar(*bottom, key, TVariant::String("y"));
  EXPECT_NE(shared, DescribeValue(oneDiffers));

  // Below the bound the value is written out.
  EXPECT_EQ(DescribeValue(doubled(Scalar(TVariant::Integer(1)), 1)),
            R"(array("0" => Integer signed32 1, "1" => Integer signed32 1))");
}

// The runner records what the run left: without this, a runner that
// recorded nothing would agree on every script.
TEST(Comparison, RunScriptRecordsTheOutcome) {
  const TOutcome failed =
      RunScript(u"$a = 1;\r\nfunction f($x) {\r\n  return $x + ;\r\n}\r\n$b[] = 'q';\r\n$c = f(2);",
                TExecution::Reference, TRunSettings{});
  EXPECT_EQ(failed.Stage, TStage::Execute);
  EXPECT_EQ(failed.Failure, TFailure::TokenError);
  EXPECT_NE(failed.Message.find(Message(TMessageId::MissingOperand)), std::string::npos);
  EXPECT_EQ(failed.TokenText, "f(2)");
  EXPECT_EQ(failed.Line, 5);
  ASSERT_EQ(failed.Trace.size(), 1u);
  EXPECT_EQ(failed.Trace[0].FunctionName, "f");
  EXPECT_EQ(failed.Trace[0].TokenText, "+");
  EXPECT_EQ(failed.Trace[0].Line, 2);
  EXPECT_EQ(failed.Trace[0].Column, 13);
  EXPECT_EQ(failed.Variables,
            (std::vector<std::string>{"\"a\" = Double 1 (0x1p+0)",
                                      "\"b\" = array(\"0\" => String \"q\")", "\"c\" = Null"}));

  const TOutcome done =
      RunScript(u"$n = 6 * 7; return $n . '!';", TExecution::Planned, TRunSettings{});
  EXPECT_EQ(done.Failure, TFailure::None);
  EXPECT_EQ(done.Code, 2);
  EXPECT_EQ(done.Result, "String \"42!\"");
  EXPECT_EQ(done.Variables, std::vector<std::string>{"\"n\" = Double 42 (0x1.5p+5)"});

  const TOutcome scanned = RunScript(u"function f($a $b) { }", TExecution::Planned, {});
  EXPECT_EQ(scanned.Stage, TStage::SetScript);
  EXPECT_EQ(scanned.Failure, TFailure::SilentAbort);

  // The loop is one step, and each pass three (the condition, the block, the
  // increment): the 50th step is the condition of the 17th pass.
  TRunSettings budget;
  budget.MaxSteps = 50;
  const TOutcome runaway = RunScript(u"while (1) { $i++; }", TExecution::Planned, budget);
  EXPECT_EQ(runaway.Message, Message(TMessageId::StepLimitExceeded));
  EXPECT_EQ(runaway.Variables, std::vector<std::string>{"\"i\" = Integer signed32 16"});
}

// A host registers and replaces a function between runs of one engine: what
// a name finds is looked up when the call is reached, never kept from an
// earlier run.
TEST(Plans, FunctionsRegisteredBetweenRunsAreFound) {
  TRunSettings settings;
  settings.Executions = 3;
  settings.BetweenRuns = [](TZelk& engine, int32_t run) {
    if (run == 2) engine.Functions.Clear();
    engine.RegisterFunction("late", 1, [run](const TFunctionArgument& args, TVar& result) {
      const double value = GetVarValue(args[0], TVariant::Byte(0)).ToNumber();
      SetVarValue(result, TVariant::Double(run == 1 ? value * 2 : -value));
    });
  };
  const WideString script = u"$n++;\r\n$r[] = late($n);\r\nreturn sizeof $r;";
  const TComparison comparison = RunBothWays(script, settings);
  EXPECT_TRUE(comparison.Agree()) << MismatchReport(WideToUtf8(script), comparison);

  // The first run fails at "late"; the others find the function of their time.
  const TOutcome& outcome = comparison.Reference;
  ASSERT_EQ(outcome.EarlierRuns.size(), 2u);
  EXPECT_NE(outcome.EarlierRuns[0].find(AnsiToUtf8(Message(TMessageId::UndefinedIdentifier))),
            std::string::npos);
  EXPECT_EQ(outcome.Failure, TFailure::None);
  EXPECT_EQ(outcome.Variables,
            (std::vector<std::string>{
                "\"n\" = Integer signed32 3",
                "\"r\" = array(\"0\" => Double 4 (0x1p+2), \"1\" => Double -3 (-0x1.8p+1))"}));
}

// --- The generator -------------------------------------------------------------

TEST(Generator, ASeedNamesOneScript) {
  for (uint64_t seed : {0u, 1u, 77u}) {
    TSeededChoices first(seed);
    TSeededChoices second(seed);
    EXPECT_EQ(TScriptGenerator(first).Generate().Text, TScriptGenerator(second).Generate().Text);
  }
  TSeededChoices one(1);
  TSeededChoices two(2);
  EXPECT_NE(TScriptGenerator(one).Generate().Text, TScriptGenerator(two).Generate().Text);
}

// A fuzzer's input steers the generator; an input used up gives the simplest
// choices, and an empty one a short valid script that runs to its end.
TEST(Generator, BytesSteerTheChoices) {
  TByteChoices empty({});
  const TGeneratedScript simplest = TScriptGenerator(empty).Generate();
  EXPECT_EQ(simplest.Kind, TScriptKind::Valid);
  const TOutcome outcome = RunScript(Utf8ToWide(simplest.Text), TExecution::Reference, {});
  EXPECT_EQ(outcome.Failure, TFailure::None) << simplest.Text;

  const std::vector<uint8_t> bytes = {99, 1, 7, 200, 13, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  TByteChoices steered(bytes);
  EXPECT_EQ(TScriptGenerator(steered).Generate().Kind, TScriptKind::MissingOperand);
}

}  // namespace
}  // namespace zelk::differential
