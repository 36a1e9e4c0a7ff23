/*
 * Builds message texts and script errors in code page 932: FormatMessage and the id form of
 * TokenError both fetch their text through Message, which converts the whole UTF-8 table on its
 * first call.
 */
#include "zelkMessages.h"

#include <array>

#include "zelkCodePage.h"

namespace zelk {
namespace {

// Expanded from the same list as TMessageId, so an id's value is its index here.
constexpr const char* kUtf8Texts[] = {
#define ZELK_MESSAGE_TEXT(id, text) text,
    ZELK_MESSAGES(ZELK_MESSAGE_TEXT)
#undef ZELK_MESSAGE_TEXT
};
constexpr size_t kMessageCount = sizeof(kUtf8Texts) / sizeof(kUtf8Texts[0]);

}  // namespace

const AnsiString& Message(TMessageId id) {
  static const std::array<AnsiString, kMessageCount> texts = [] {
    std::array<AnsiString, kMessageCount> converted;
    for (size_t i = 0; i < kMessageCount; ++i) converted[i] = Utf8ToAnsi(kUtf8Texts[i]);
    return converted;
  }();
  return texts[static_cast<size_t>(id)];
}

ETokenError TokenError(const AnsiString& message, const TWordToken& token) {
  return ETokenError(message, WideToAnsi(token.Text), token.Position, token.Line);
}

ETokenError TokenError(TMessageId message, const TWordToken& token) {
  return TokenError(Message(message), token);
}

AnsiString FormatMessage(TMessageId id, std::initializer_list<std::string_view> arguments) {
  const AnsiString& pattern = Message(id);
  AnsiString text;
  // '%' is never a byte of a double-byte character in code page 932, so a
  // placeholder cannot be found inside one.
  size_t from = 0;
  // For BracketRequired with ")", the "%s" is found at 1, the quote before it is copied and the
  // search goes on from 3.
  for (std::string_view argument : arguments) {
    const size_t at = pattern.find("%s", from);
    // Surplus arguments are dropped; with too few, the remaining "%s" stay in the text.
    if (at == AnsiString::npos) break;
    text.append(pattern, from, at - from);
    text += argument;
    from = at + 2;
  }
  text.append(pattern, from);
  return text;
}

}  // namespace zelk
