#include "JsonOutput.h"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "PlainOutput.h"

namespace zelk::cli {
namespace {

// Keys keep the order in which they are written, as the contract lists them.
using TJson = nlohmann::ordered_json;

std::string Utf8(const AnsiString& text) {
  return AnsiToUtf8(text);
}

const char* ScalarKind(const TVariant& value) {
  switch (value.Type()) {
    case TVarType::Null:
      return "null";
    case TVarType::Empty:
      return "empty";
    case TVarType::Boolean:
      return "boolean";
    case TVarType::Integer:
    case TVarType::Int64:
      // The width decides how an integer behaves: the unsigned 32-bit form
      // behaves as the Int64 kind, the 8-bit forms as the Integer kind.
      switch (value.Width()) {
        case TIntWidth::Signed64:
        case TIntWidth::Unsigned32:
          return "int64";
        case TIntWidth::Signed32:
        case TIntWidth::Unsigned8:
        case TIntWidth::Signed8:
          return "integer";
      }
      return "integer";
    case TVarType::Double:
      return "double";
    case TVarType::String:
      return "string";
  }
  return "null";
}

// A text as a JSON string, escaped by the JSON library.
std::string Quoted(const AnsiString& text) {
  return TJson(Utf8(text)).dump(-1, ' ', false, TJson::error_handler_t::replace);
}

// A text cut at its ShownTextLimit (see ValueText) says so with "truncated".
void AppendScalar(const TVar& value, std::string& out) {
  if (!value.HasValue()) {
    out += R"({"kind": "none"})";
    return;
  }
  out += R"({"kind": ")";
  out += ScalarKind(value.Scalar());
  out += R"(", "text": )";
  const size_t limit = ShownTextLimit(value);
  const AnsiString text = ValueText(value, limit);
  out += Quoted(text);
  if (IsCutText(text, limit)) out += R"(, "truncated": true)";
  out += '}';
}

// Writes a value as JSON. Nested arrays are walked with an explicit stack
// rather than by recursion (and the JSON library, whose writer recurses, only
// escapes texts), so that however deeply a script nested its arrays, writing
// them cannot exhaust the stack. Once a value has written its
// ShownTextLimit in bytes, the arrays still open are closed, each with "truncated": true:
// arrays share their nested blocks, so a small value can have 2^n leaves.
void AppendValue(const TVar& value, std::string& out) {
  if (!value.IsArray()) {
    AppendScalar(value, out);
    return;
  }
  struct TFrame {
    const TVarArray* Items;
    size_t Next;
  };
  std::vector<TFrame> stack{{&value.Items(), 0}};
  const size_t stop = out.size() + ShownTextLimit(value);
  out += R"({"kind": "array", "items": [)";
  while (!stack.empty()) {
    TFrame& frame = stack.back();
    if (out.size() > stop) {
      out += R"(], "truncated": true})";
      stack.pop_back();
      if (!stack.empty()) out += '}';
      continue;
    }
    if (frame.Next == frame.Items->size()) {
      out += "]}";
      stack.pop_back();
      if (!stack.empty()) out += '}';  // closes the element that held this array
      continue;
    }
    const TVar& element = (*frame.Items)[frame.Next];
    if (frame.Next > 0) out += ", ";
    ++frame.Next;
    out += R"({"key": )";
    out += Quoted(element.Name);
    out += R"(, "value": )";
    if (element.IsArray()) {
      out += R"({"kind": "array", "items": [)";
      stack.push_back({&element.Items(), 0});  // `frame` is not used after this
    } else {
      AppendScalar(element, out);
      out += '}';
    }
  }
}

TJson FaultJson(const TFault& fault) {
  switch (fault.Kind) {
    case TFaultKind::None:
      return nullptr;
    case TFaultKind::Script: {
      TJson json{{"type", "script"},
                 {"message", Utf8(fault.Message)},
                 {"token", Utf8(fault.TokenText)},
                 {"position", fault.Position},
                 {"line", fault.Line}};
      // Only a fault inside user functions has a trace; the other script
      // errors keep exactly the five fields.
      if (!fault.Trace.empty()) {
        TJson& trace = json["trace"] = TJson::array();
        for (const TTraceFrame& frame : fault.Trace) {
          trace.push_back(TJson{{"function", Utf8(frame.FunctionName)},
                                {"token", Utf8(frame.TokenText)},
                                {"position", frame.Position},
                                {"line", frame.Line},
                                {"column", frame.Column}});
        }
      }
      return json;
    }
    case TFaultKind::Abort:
      return TJson{{"type", "abort"}, {"message", Utf8(fault.Message)}};
    case TFaultKind::Error:
      return TJson{{"type", "error"}, {"message", Utf8(fault.Message)}};
  }
  return nullptr;
}

// Every text has been converted to valid UTF-8 already; the replacing error
// handler only keeps a stray byte from ending the output with an exception.
std::string Dump(const TJson& json) {
  return json.dump(2, ' ', false, TJson::error_handler_t::replace) + '\n';
}

}  // namespace

std::string OutcomeJson(const TRunOutcome& outcome) {
  std::string out = "{\n  \"code\": ";
  out += outcome.Code ? std::to_string(*outcome.Code) : "null";
  out += ",\n  \"result\": ";
  AppendValue(outcome.Result, out);
  out += ",\n  \"variables\": [";
  bool first = true;
  for (const TVar& variable : outcome.Variables) {
    out += first ? "\n    " : ",\n    ";
    first = false;
    out += R"({"name": )";
    out += Quoted(variable.Name);
    out += R"(, "value": )";
    AppendValue(variable, out);
    out += '}';
  }
  out += first ? "]" : "\n  ]";
  out += ",\n  \"error\": ";
  out += FaultJson(outcome.Fault).dump(-1, ' ', false, TJson::error_handler_t::replace);
  out += ",\n  \"printed\": [";
  for (size_t i = 0; i < outcome.Printed.size(); ++i) {
    if (i > 0) out += ", ";
    out += TJson(outcome.Printed[i]).dump(-1, ' ', false, TJson::error_handler_t::replace);
  }
  out += ']';
  out += "\n}\n";
  return out;
}

std::string TokensJson(const TWordTokenArray& tokens, const TFault& fault) {
  TJson list = TJson::array();
  for (const TWordToken& token : tokens) {
    list.push_back(TJson{{"kind", TokenKindName(token.Kind)},
                         {"position", token.Position},
                         {"line", token.Line},
                         {"length", token.Length},
                         {"quote", token.Quote},
                         {"text", WideToUtf8(token.Text)}});
  }
  TJson json;
  json["tokens"] = std::move(list);
  json["error"] = FaultJson(fault);
  return Dump(json);
}

}  // namespace zelk::cli
