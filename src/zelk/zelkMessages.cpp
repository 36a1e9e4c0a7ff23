#include "zelkMessages.h"

#include <array>

#include "zelkCodePage.h"

namespace zelk {
namespace {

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

}  // namespace zelk
