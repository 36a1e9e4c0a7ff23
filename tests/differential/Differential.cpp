/*
 * Runs one script on the planned and then on the reference path, and turns what the two runs show
 * into text that is compared string by string. RunBothWays calls RunScript once per path;
 * RunScript fills a TOutcome from the result, the exception and the variables the engine holds at
 * the end. CompareOutcomes then lists the fields that differ, and MismatchReport prints them with
 * both outcomes. Since the comparison works on text, a detail that the describing functions leave
 * out or write alike in two cases goes unnoticed, so their wording must stay unambiguous.
 */
#include "Differential.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string_view>
#include <unordered_map>

namespace zelk::differential {
namespace {

// A text as UTF-8 in quotes, with the quote, the backslash and control
// characters escaped; bytes that are no valid code page 932 (which would not
// come back unchanged from UTF-8) are shown in hexadecimal instead.
std::string QuotedText(std::string_view bytes) {
  std::string text = AnsiToUtf8(bytes);
  // The round trip is the test for valid text: if converting back gives other bytes, two different
  // inputs could look the same as UTF-8. The differing prefix keeps the hexadecimal form apart
  // from an ordinary text that happens to contain the same characters.
  const bool exact = Utf8ToAnsi(text) == bytes;
  std::string quoted = exact ? "\"" : "bytes \"";
  char hex[8];
  if (!exact) {
    // The unsigned type matters: a plain char may be negative from 0x80 up and would then print as
    // more than two digits. Each byte gives four characters, so 0x81 becomes \x81, and with the
    // terminator fits the buffer.
    for (const unsigned char byte : bytes) {
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      quoted += hex;
    }
    return quoted + "\"";
  }
  for (const unsigned char c : text) {
    // Escaping the backslash keeps a line feed, written \x0A, distinct from a script text that
    // really holds those four characters, which comes out as \\x0A.
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      quoted += hex;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string_view WidthName(TIntWidth width) {
  switch (width) {
    case TIntWidth::Signed32:
      return "signed32";
    case TIntWidth::Unsigned8:
      return "unsigned8";
    case TIntWidth::Signed8:
      return "signed8";
    case TIntWidth::Signed64:
      return "signed64";
    case TIntWidth::Unsigned32:
      return "unsigned32";
  }
  // Reached only by a value outside the enumerators listed above.
  return "?";
}

std::string DescribeScalar(const TVariant& scalar) {
  switch (scalar.Type()) {
    case TVarType::Null:
      return "Null";
    case TVarType::Empty:
      return "Empty";
    case TVarType::Boolean:
      return scalar.AsBoolean() ? "Boolean true" : "Boolean false";
    // The kind and the width are both written, so the number 5 held as Integer and as Int64, or in
    // two widths, gives different descriptions.
    case TVarType::Integer:
    case TVarType::Int64:
      return std::string(scalar.Type() == TVarType::Integer ? "Integer " : "Int64 ") +
             std::string(WidthName(scalar.Width())) + " " + std::to_string(scalar.AsInteger());
    case TVarType::Double: {
      char exact[64];
      // The hexadecimal form shows the stored bits: 0.1 + 0.2 and 0.3 may both print as 0.3 in a
      // short decimal form, but their last hexadecimal digits are 4 and 3.
      std::snprintf(exact, sizeof exact, "%a", scalar.AsDouble());
      return std::string("Double ") + FormatDouble(scalar.AsDouble()) + " (" + exact + ")";
    }
    case TVarType::String:
      return std::string("String ") + QuotedText(scalar.AsString());
  }
  return "?";
}

std::string_view FailureName(TFailure failure) {
  switch (failure) {
    case TFailure::None:
      return "none";
    case TFailure::TokenError:
      return "ETokenError";
    case TFailure::SilentAbort:
      return "ESilentAbort";
    case TFailure::ValueTypeError:
      return "EValueTypeError";
    case TFailure::EngineFault:
      return "Exception";
    case TFailure::Standard:
      return "std::exception";
    case TFailure::Unknown:
      return "unknown exception";
  }
  return "?";
}

std::string_view StageName(TStage stage) {
  return stage == TStage::SetScript ? "SetScript" : "Execute";
}

// Puts a whole frame into one string, so frames that differ in several parts count as one
// difference. This is also where the column enters the comparison.
std::string FrameText(const TTraceFrame& frame) {
  return QuotedText(frame.FunctionName) + " at " + QuotedText(frame.TokenText) + ", position " +
         std::to_string(frame.Position) + ", line " + std::to_string(frame.Line) + ", column " +
         std::to_string(frame.Column);
}

// Records the exception that ended a run. The most derived class is tested
// first.
void RecordFailure(TOutcome& outcome, const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const ETokenError& error) {
    outcome.Failure = TFailure::TokenError;
    outcome.Message = error.Message();
    outcome.TokenText = error.TokenText;
    outcome.Position = error.Position;
    outcome.Line = error.Line;
    outcome.Trace = error.Trace;
  } catch (const ESilentAbort& error) {
    outcome.Failure = TFailure::SilentAbort;
    outcome.Message = error.Message();
  } catch (const EValueTypeError& error) {
    outcome.Failure = TFailure::ValueTypeError;
    outcome.Message = error.Message();
  } catch (const Exception& error) {
    outcome.Failure = TFailure::EngineFault;
    outcome.Message = error.Message();
  } catch (const std::exception& error) {
    outcome.Failure = TFailure::Standard;
    outcome.Message = error.what();
  } catch (...) {
    outcome.Failure = TFailure::Unknown;
  }
}

// Takes the strings by value so that they can be moved into the record; equal values add nothing,
// which is why an empty list means agreement.
void CompareField(std::vector<TDifference>& differences, std::string field, std::string planned,
                  std::string reference) {
  if (planned != reference) {
    differences.push_back({std::move(field), std::move(planned), std::move(reference)});
  }
}

}  // namespace

namespace {

// What the full description of a value would be, without writing it: its
// length and a digest of its text. Arrays that share their elements (a
// script can double an array into itself n times, so its text grows as 2^n
// while its storage grows as n) are summarised once each, by the address of
// their element storage.
struct TValueSummary {
  uint64_t Digest = 0;
  size_t Length = 0;
};

// FNV-1a over the bytes, continued from `digest`.
uint64_t DigestBytes(uint64_t digest, std::string_view bytes) {
  for (const unsigned char byte : bytes) {
    digest ^= byte;
    digest *= 0x100000001B3u;
  }
  return digest;
}

// Feeds the number in byte by byte from the lowest, taken by shifting, so the digest does not
// depend on the byte order of the machine.
uint64_t DigestNumber(uint64_t digest, uint64_t number) {
  for (int shift = 0; shift < 64; shift += 8) {
    digest ^= (number >> shift) & 0xFF;
    digest *= 0x100000001B3u;
  }
  return digest;
}

// The test subtracts rather than adds, so it cannot overflow itself. SIZE_MAX - 1 and 5 give
// SIZE_MAX, where plain addition would wrap round to 3 and make a huge value look short.
size_t SaturatingSum(size_t left, size_t right) {
  return right > SIZE_MAX - left ? SIZE_MAX : left + right;
}

using TSummaries = std::unordered_map<const TVarArray*, TValueSummary>;

// Works from the leaves up and looks each array up before descending. Thirty levels that each hold
// the level below twice take thirty summaries, not 2^30 visits. The table is keyed by address, so
// the value must stay alive and unchanged while the table is in use. An array is entered after its
// elements are done, so it must not contain itself.
TValueSummary Summarise(const TVar& value, TSummaries& summaries) {
  constexpr uint64_t Offset = 0xCBF29CE484222325u;
  if (!value.HasValue()) return {DigestBytes(Offset, "none"), 4};
  if (value.IsScalar()) {
    const std::string text = DescribeScalar(value.Scalar());
    return {DigestBytes(Offset, text), text.size()};
  }
  const TVarArray& items = value.Items();
  if (const auto known = summaries.find(&items); known != summaries.end()) return known->second;
  // The 7 counts the opening "array(" and the closing parenthesis.
  TValueSummary summary{DigestBytes(Offset, "array"), 7};
  for (const TVar& item : items) {
    const std::string key = QuotedText(item.Name);
    const TValueSummary element = Summarise(item, summaries);
    // An element goes in as its finished digest, not as its text. This is what lets one summary of
    // a shared array serve wherever the array appears. Keys and elements are folded in order, so
    // the same elements in another order normally give another digest.
    summary.Digest = DigestNumber(DigestBytes(summary.Digest, key), element.Digest);
    // Saturates: the length only has to say "too long to write".
    summary.Length = SaturatingSum(SaturatingSum(summary.Length, key.size() + 6), element.Length);
  }
  summaries.emplace(&items, summary);
  return summary;
}

// Writes a shared array out again at each place it appears and has no limit of its own, so
// DescribeValue checks the summarised length first. The fixed words and separators here are the
// ones Summarise counts; change both together. An empty array gives "array()".
void AppendDescription(std::string& text, const TVar& value) {
  if (!value.HasValue()) {
    text += "none";
  } else if (value.IsScalar()) {
    text += DescribeScalar(value.Scalar());
  } else {
    text += "array(";
    bool first = true;
    for (const TVar& item : value.Items()) {
      if (!first) text += ", ";
      first = false;
      text += QuotedText(item.Name);
      text += " => ";
      AppendDescription(text, item);
    }
    text += ")";
  }
}

}  // namespace

std::string DescribeValue(const TVar& value) {
  // Past this length a description is no help to a reader, and spelling out
  // a value built by doubling would exhaust the memory: such a value is told
  // by its length and digest instead.
  constexpr size_t LongestSpelledOut = size_t{1} << 20;
  // Scalars skip the length check, so even a very long String is written in full.
  if (value.HasValue() && !value.IsScalar()) {
    // The table lives for this one call, because an address may belong to another array later.
    TSummaries summaries;
    const TValueSummary summary = Summarise(value, summaries);
    if (summary.Length > LongestSpelledOut) {
      // Sixteen digits, padded with zeros, and the terminator.
      char digest[17];
      std::snprintf(digest, sizeof digest, "%016llx",
                    static_cast<unsigned long long>(summary.Digest));
      return "array of " + std::to_string(value.Items().size()) + " elements, described in " +
             (summary.Length == SIZE_MAX ? std::string("more than 2^64")
                                         : std::to_string(summary.Length)) +
             " bytes, digest " + digest;
    }
  }
  std::string text;
  AppendDescription(text, value);
  return text;
}

// The order of the calls is the order of the report: how the run ended comes first, then the
// result, the earlier runs and the variables.
std::vector<TDifference> CompareOutcomes(const TOutcome& planned, const TOutcome& reference) {
  std::vector<TDifference> differences;
  CompareField(differences, "stage", std::string(StageName(planned.Stage)),
               std::string(StageName(reference.Stage)));
  CompareField(differences, "code", std::to_string(planned.Code), std::to_string(reference.Code));
  CompareField(differences, "failure", std::string(FailureName(planned.Failure)),
               std::string(FailureName(reference.Failure)));
  CompareField(differences, "message", QuotedText(planned.Message), QuotedText(reference.Message));
  CompareField(differences, "token", QuotedText(planned.TokenText),
               QuotedText(reference.TokenText));
  CompareField(differences, "position", std::to_string(planned.Position),
               std::to_string(reference.Position));
  CompareField(differences, "line", std::to_string(planned.Line), std::to_string(reference.Line));
  CompareField(differences, "trace frames", std::to_string(planned.Trace.size()),
               std::to_string(reference.Trace.size()));
  // Stops at the shorter trace; surplus frames show up as the differing frame count above.
  for (size_t i = 0; i < planned.Trace.size() && i < reference.Trace.size(); ++i) {
    CompareField(differences, std::string("trace ") + std::to_string(i),
                 FrameText(planned.Trace[i]), FrameText(reference.Trace[i]));
  }
  CompareField(differences, "result", planned.Result, reference.Result);
  // The last run is not in EarlierRuns, hence the added one.
  CompareField(differences, "runs", std::to_string(planned.EarlierRuns.size() + 1),
               std::to_string(reference.EarlierRuns.size() + 1));
  for (size_t i = 0; i < planned.EarlierRuns.size() && i < reference.EarlierRuns.size(); ++i) {
    CompareField(differences, std::string("run ") + std::to_string(i), planned.EarlierRuns[i],
                 reference.EarlierRuns[i]);
  }
  CompareField(differences, "variable count", std::to_string(planned.Variables.size()),
               std::to_string(reference.Variables.size()));
  // Goes on to the longer list. With three variables against two, "variable count" differs and
  // "variable 2" is compared with "(missing)", which no real entry can equal because those start
  // with a quote or with "bytes". Entries are matched by position, not by name, so one extra
  // variable shifts all that follow it.
  for (size_t i = 0; i < planned.Variables.size() || i < reference.Variables.size(); ++i) {
    CompareField(differences, std::string("variable ") + std::to_string(i),
                 i < planned.Variables.size() ? planned.Variables[i] : "(missing)",
                 i < reference.Variables.size() ? reference.Variables[i] : "(missing)");
  }
  return differences;
}

std::string DescribeOutcome(const TOutcome& outcome) {
  std::string text;
  for (size_t i = 0; i < outcome.EarlierRuns.size(); ++i)
    text += std::string("run ") + std::to_string(i) + ":\n" + outcome.EarlierRuns[i];
  if (!outcome.EarlierRuns.empty()) text += "last run:\n";
  text += DescribeRun(outcome);
  for (const std::string& variable : outcome.Variables) text += std::string("  ") + variable + "\n";
  return text;
}

// Besides serving reports, this text is what RunScript stores for an earlier run, so such a run is
// compared by exactly what is written here. Result must be filled in before the call.
std::string DescribeRun(const TOutcome& outcome) {
  std::string text = std::string("  stage ") + std::string(StageName(outcome.Stage)) + ", code " +
                     std::to_string(outcome.Code) + "\n";
  if (outcome.Failure != TFailure::None) {
    text += std::string("  ") + std::string(FailureName(outcome.Failure)) + " " +
            QuotedText(outcome.Message);
    // The other exception classes leave token, position and line at their defaults, which would
    // read as a real place in the script.
    if (outcome.Failure == TFailure::TokenError) {
      text += std::string(" at ") + QuotedText(outcome.TokenText) + ", position " +
              std::to_string(outcome.Position) + ", line " + std::to_string(outcome.Line);
    }
    text += "\n";
    for (const TTraceFrame& frame : outcome.Trace)
      text += std::string("    at ") + FrameText(frame) + "\n";
  }
  text += std::string("  result ") + outcome.Result + "\n";
  return text;
}

// Exceptions from the engine or the callbacks inside the try blocks become part of the outcome
// instead of reaching the caller. The first run takes place even if Executions is below one.
TOutcome RunScript(const WideString& script, TExecution execution, const TRunSettings& settings) {
  TOutcome outcome;
  TZelk engine;
  engine.Execution = execution;
  engine.MaxSteps = settings.MaxSteps;
  engine.MaxMemory = settings.MaxMemory;
  // Declared outside the try block so that it can still be described after a fault, with whatever
  // it holds by then.
  TVar result;
  try {
    // Stage is set before each step because the handler cannot tell where the exception came from.
    // One thrown by Prepare is therefore recorded under SetScript.
    outcome.Stage = TStage::SetScript;
    engine.SetScript(script);
    if (settings.Prepare) settings.Prepare(engine);
    outcome.Stage = TStage::Execute;
    outcome.Code = engine.Execute(result);
  } catch (...) {
    RecordFailure(outcome, std::current_exception());
  }
  outcome.Result = DescribeValue(result);
  // Later runs of the same engine, also after a fault: hosts go on using an
  // engine whose run failed.
  for (int32_t run = 1; run < settings.Executions; ++run) {
    outcome.EarlierRuns.push_back(DescribeRun(outcome));
    // The list is taken out before the outcome is reset and put back afterwards. Without the
    // reset, a run that succeeds would still show the failure, message and trace of the one
    // before.
    const std::vector<std::string> earlier = std::move(outcome.EarlierRuns);
    outcome = TOutcome();
    outcome.EarlierRuns = earlier;
    FreeVar(result);
    try {
      outcome.Stage = TStage::SetScript;  // a script the host sets may fail
      if (settings.BetweenRuns) settings.BetweenRuns(engine, run);
      outcome.Stage = TStage::Execute;
      outcome.Code = engine.Execute(result);
    } catch (...) {
      RecordFailure(outcome, std::current_exception());
    }
    outcome.Result = DescribeValue(result);
  }
  // Read once, after the last run, so the variables show the combined effect of all runs; their
  // state in between is not recorded.
  for (const TVar& variable : engine.Memory.Items())
    outcome.Variables.push_back(QuotedText(variable.Name) + " = " + DescribeValue(variable));
  return outcome;
}

// Both paths get the same settings object, so a callback that keeps state of its own starts the
// reference path with what the planned path left in it.
TComparison RunBothWays(const WideString& script, const TRunSettings& settings) {
  TComparison comparison;
  // One engine after the other: the first is gone before the second is made.
  comparison.Planned = RunScript(script, TExecution::Planned, settings);
  comparison.Reference = RunScript(script, TExecution::Reference, settings);
  comparison.Differences = CompareOutcomes(comparison.Planned, comparison.Reference);
  return comparison;
}

// Writes its heading even when the list of differences is empty, so the caller checks Agree()
// first.
std::string MismatchReport(const std::string& script, const TComparison& comparison) {
  std::string report = "The planned and the reference path disagree on this script:\n";
  report += std::string("----\n") + script + "\n----\n";
  for (const TDifference& difference : comparison.Differences) {
    report += difference.Field + ":\n  planned:   " + difference.Planned +
              "\n  reference: " + difference.Reference + "\n";
  }
  report += std::string("planned path:\n") + DescribeOutcome(comparison.Planned);
  report += std::string("reference path:\n") + DescribeOutcome(comparison.Reference);
  return report;
}

}  // namespace zelk::differential
