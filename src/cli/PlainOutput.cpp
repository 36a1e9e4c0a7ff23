/*
 * Turns run results, faults and tokens into text that is returned, not written. Engine bytes
 * become UTF-8 before they are escaped or their line breaks changed, because in code page 932 the
 * second byte of a character can equal a backslash. Variable rows get their value from ValueField,
 * which bounds long ones, while FaultReport keeps real line breaks and adds the excerpt with its
 * caret line.
 */
#include "PlainOutput.h"

#include "ErrorReport.h"

namespace zelk::cli {
namespace {

// Message texts break their lines with CR LF (the message box's line end);
// on a terminal every line break becomes LF.
std::string UnixLines(std::string_view text) {
  // A CR LF pair counts as one break, and so does a lone CR: "a\r\nb\rc" gives "a\nb\nc".
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      result += '\n';
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      result += text[i];
    }
  }
  return result;
}

}  // namespace

std::string EscapeField(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\r':
        result += "\\r";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\t':
        result += "\\t";
        break;
      // Doubling the backslash keeps a typed \n (two characters) apart from a real line feed: the
      // first becomes \\n, the second \n.
      case '\\':
        result += "\\\\";
        break;
      default:
        result += c;
        break;
    }
  }
  return result;
}

// A cut text is converted without its mark, so that a text of ASCII bytes
// takes the quick way through the conversion.
std::string ValueField(const TVar& value) {
  const size_t limit = ShownTextLimit(value);
  const AnsiString text = ValueText(value, limit);
  if (!IsCutText(text, limit)) return EscapeField(AnsiToUtf8(text));
  // The subtraction below relies on a cut text ending with the whole mark, which is then put back
  // unescaped.
  const AnsiString& mark = Message(TMessageId::TextCut);
  return EscapeField(AnsiToUtf8(std::string_view(text).substr(0, text.size() - mark.size()))) +
         AnsiToUtf8(mark);
}

namespace {

void AppendRow(const AnsiString& name, const TVar& value, std::string& text) {
  text += EscapeField(AnsiToUtf8(name));
  text += '\t';
  text += ValueField(value);
  text += '\n';
}

}  // namespace

std::string VariableRows(std::span<const TVar> variables) {
  std::string text;
  for (const TVar& variable : variables) AppendRow(variable.Name, variable, text);
  return text;
}

std::string VariableList(const TRunOutcome& outcome) {
  std::string text = VariableRows(outcome.Variables);
  AppendRow("return", outcome.Result, text);
  return text;
}

std::string FaultReport(const TFault& fault, const WideString& script) {
  std::string message = UnixLines(AnsiToUtf8(fault.Message));
  if (fault.Kind != TFaultKind::Script) return message + '\n';
  std::string text = message + '\n';
  text += "位置: " + std::to_string(fault.Position) + '\n';
  // Line counts from 0 and is shown from 1; widening first keeps the largest 32-bit value from
  // overflowing.
  text += "行: " + std::to_string(static_cast<int64_t>(fault.Line) + 1) + '\n';
  text += UnixLines(AnsiToUtf8(fault.TokenText)) + '\n';
  // The token goes in unconverted, since the caret width is counted in code page 932 bytes.
  text += SourceExcerpt(script, fault.Position, fault.TokenText);
  for (const TTraceFrame& frame : fault.Trace)
    text += "  " + UnixLines(AnsiToUtf8(TraceFrameText(frame))) + '\n';
  return text;
}

std::string TokenKindName(int32_t kind) {
  switch (kind) {
    case tkWord:
      return "word";
    case tkSpace:
      return "space";
    case tkNumber:
      return "number";
    case tkSymbol:
      return "symbol";
    case tkString:
      return "string";
    case tkComment:
      return "comment";
    case tkOperator:
      return "operator";
    default:
      return std::to_string(kind);
  }
}

std::string TokenList(const TWordTokenArray& tokens) {
  std::string text;
  for (const TWordToken& token : tokens) {
    // The line is written as stored, without the 1 that FaultReport adds.
    text += TokenKindName(token.Kind) + '\t' + std::to_string(token.Position) + '\t' +
            std::to_string(token.Line) + '\t' + EscapeField(WideToUtf8(token.Text)) + '\n';
  }
  return text;
}

}  // namespace zelk::cli
