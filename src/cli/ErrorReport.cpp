#include "ErrorReport.h"

#include <algorithm>

namespace zelk::cli {
namespace {

// The script as the scanner counts it: through code page 932, every line
// break one CR LF pair.
WideString ScannedText(const WideString& script) {
  AnsiString bytes = WideToAnsi(script);
  AnsiString normalised;
  normalised.reserve(bytes.size() + bytes.size() / 8);
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      normalised += "\r\n";
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      normalised += c;
    }
  }
  return AnsiToWide(normalised);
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
  WideString text = ScannedText(script);
  if (position < 1 || static_cast<size_t>(position) > text.size() + 1) return "";
  size_t index = static_cast<size_t>(position) - 1;
  size_t start = 0;
  if (index > 0) {
    size_t lineFeed = text.rfind(u'\n', index - 1);
    if (lineFeed != WideString::npos) start = lineFeed + 1;
  }
  size_t end = std::min(text.find(u'\r', start), text.size());
  index = std::min(index, end);  // a position on a line break marks the line's end

  WideString line = Printable(text.substr(start, end - start));
  WideString prefix = line.substr(0, index - start);
  std::string_view token(tokenText);
  token = token.substr(0, token.find_first_of("\r\n"));
  size_t rest = Width(WideToAnsi(std::u16string_view(line).substr(index - start)));
  size_t carets = std::max<size_t>(1, std::min(Width(token), rest));

  return WideToUtf8(line) + '\n' + Indent(prefix) + std::string(carets, '^') + '\n';
}

}  // namespace zelk::cli
