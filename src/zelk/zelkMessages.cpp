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

AnsiString FormatMessage(TMessageId id, std::string_view argument) {
  AnsiString text = Message(id);
  // '%' is never a byte of a double-byte character in code page 932, so the
  // placeholder cannot be found inside one.
  const size_t at = text.find("%s");
  if (at != AnsiString::npos) text.replace(at, 2, argument);
  return text;
}

const char* MessageText(TMessageId id) { return kUtf8Texts[static_cast<size_t>(id)]; }

}  // namespace zelk
