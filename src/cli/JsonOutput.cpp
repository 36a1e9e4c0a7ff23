#include "JsonOutput.h"

#include <nlohmann/json.hpp>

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

TJson ValueJson(const TVar& value) {
  if (!value.HasValue()) return TJson{{"kind", "none"}};
  if (value.IsScalar()) {
    return TJson{{"kind", ScalarKind(value.Scalar())}, {"text", Utf8(ValueText(value))}};
  }
  TJson items = TJson::array();
  for (const TVar& element : value.Items()) {
    items.push_back(TJson{{"key", Utf8(element.Name)}, {"value", ValueJson(element)}});
  }
  return TJson{{"kind", "array"}, {"items", std::move(items)}};
}

TJson FaultJson(const TFault& fault) {
  switch (fault.Kind) {
    case TFaultKind::None:
      return nullptr;
    case TFaultKind::Script:
      return TJson{{"type", "script"},
                   {"message", Utf8(fault.Message)},
                   {"token", Utf8(fault.TokenText)},
                   {"position", fault.Position},
                   {"line", fault.Line}};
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
  TJson json;
  json["code"] = outcome.Code ? TJson(*outcome.Code) : TJson(nullptr);
  json["result"] = ValueJson(outcome.Result);
  TJson variables = TJson::array();
  for (const TVar& variable : outcome.Variables) {
    variables.push_back(TJson{{"name", Utf8(variable.Name)}, {"value", ValueJson(variable)}});
  }
  json["variables"] = std::move(variables);
  json["error"] = FaultJson(outcome.Fault);
  return Dump(json);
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
