#include "ErrorReport.h"

#include <algorithm>

namespace zelk::cli {
namespace {

bool IsLineBreak(char16_t c) {
  return c == u'\r' || c == u'\n';
}

bool IsLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

// The terminal width of a code page 932 text, tabs excluded.
size_t Width(std::string_view bytes) {
  size_t width = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    ++width;
    if (IsLeadByte(static_cast<unsigned char>(bytes[i])) && i + 1 < bytes.size()) {
      ++width;
      ++i;
    }
  }
  return width;
}

// Blanks as wide as `prefix`, keeping its tabs so that the caret lines up
// whatever the terminal's tab stops.
std::string Indent(const WideString& prefix) {
  AnsiString bytes = WideToAnsi(prefix);
  std::string indent;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\t') {
      indent += '\t';
    } else if (IsLeadByte(static_cast<unsigned char>(bytes[i])) && i + 1 < bytes.size()) {
      indent += "  ";
      ++i;
    } else {
      indent += ' ';
    }
  }
  return indent;
}

// Control characters other than tab would act on the terminal; they are
// shown as "?", one column wide like the character they stand for.
WideString Printable(WideString line) {
  for (char16_t& c : line)
    if ((c < 0x20 && c != u'\t') || c == 0x7F) c = u'?';
  return line;
}

}  // namespace

std::string SourceExcerpt(const WideString& script, int32_t position, const AnsiString& tokenText) {
  if (position < 1) return "";
  // A position on a line break marks the end of the line that it ends.
  const size_t index = ScriptIndexOfPosition(script, position);
  size_t start = index;
  while (start > 0 && !IsLineBreak(script[start - 1])) --start;
  size_t end = index;
  while (end < script.size() && !IsLineBreak(script[end])) ++end;

  // The line is shown as the engine read it, through code page 932, so that a
  // character the code page cannot hold shows as the "?" that it became.
  const std::u16string_view text(script);
  WideString prefix = Printable(WideString(text.substr(start, index - start)));
  WideString rest = Printable(WideString(text.substr(index, end - index)));
  std::string_view token(tokenText);
  token = token.substr(0, token.find_first_of("\r\n"));
  const AnsiString restBytes = WideToAnsi(rest);
  size_t carets = std::max<size_t>(1, std::min(Width(token), Width(restBytes)));

  return WideToUtf8(AnsiToWide(WideToAnsi(prefix) + restBytes)) + '\n' + Indent(prefix) +
         std::string(carets, '^') + '\n';
}

}  // namespace zelk::cli
