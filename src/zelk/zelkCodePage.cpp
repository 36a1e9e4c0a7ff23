#include "zelkCodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace zelk {
namespace {

// One open iconv descriptor. Descriptors keep shift state and are not safe to
// share between threads, so each thread keeps its own set (see Converter()).
class TConverter {
 public:
  TConverter(const char* to, const char* from) : FHandle(iconv_open(to, from)) {
    if (FHandle == reinterpret_cast<iconv_t>(-1)) {
      // The one message text outside the message table: the table hands its
      // texts out through this converter, so this unit lies below it.
      throw Exception(std::string("cannot open the text converter from ") + from + " to " + to +
                      ": " + std::strerror(errno));
    }
  }
  ~TConverter() { iconv_close(FHandle); }
  TConverter(const TConverter&) = delete;
  TConverter& operator=(const TConverter&) = delete;

  // Converts in bulk; at a sequence the target cannot hold or the source does
  // not encode validly, writes `replacement` and skips one source character
  // (`unitSize` bytes, or a whole surrogate pair for UTF-16 input).
  std::string Convert(const char* input, size_t inputSize, size_t unitSize,
                      std::string_view replacement) {
    iconv(FHandle, nullptr, nullptr, nullptr, nullptr);
    std::string output;
    output.resize(inputSize * 2 + 16);
    char* in = const_cast<char*>(input);
    size_t inLeft = inputSize;
    size_t written = 0;
    while (inLeft > 0) {
      char* out = output.data() + written;
      size_t outLeft = output.size() - written;
      size_t rc = iconv(FHandle, &in, &inLeft, &out, &outLeft);
      written = output.size() - outLeft;
      if (rc != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        output.resize(output.size() * 2 + 16);
        continue;
      }
      // EILSEQ or EINVAL: one character that cannot be converted.
      size_t skip = unitSize;
      if (unitSize == 2 && inLeft >= 4) {
        char16_t unit;
        std::memcpy(&unit, in, 2);
        char16_t next;
        std::memcpy(&next, in + 2, 2);
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) skip = 4;
      }
      if (skip > inLeft) skip = inLeft;
      in += skip;
      inLeft -= skip;
      if (output.size() - written < replacement.size()) output.resize(output.size() * 2 + 16);
      std::memcpy(output.data() + written, replacement.data(), replacement.size());
      written += replacement.size();
    }
    output.resize(written);
    return output;
  }

 private:
  iconv_t FHandle;
};

enum class TDirection { WideToAnsi, AnsiToWide, Utf8ToWide, WideToUtf8 };

TConverter& Converter(TDirection direction) {
  // Opened on first use, one set per thread (iconv descriptors hold state).
  thread_local std::unique_ptr<TConverter> converters[4];
  auto& slot = converters[static_cast<int>(direction)];
  if (!slot) {
    switch (direction) {
      case TDirection::WideToAnsi:
        slot = std::make_unique<TConverter>("CP932", "UTF-16LE");
        break;
      case TDirection::AnsiToWide:
        slot = std::make_unique<TConverter>("UTF-16LE", "CP932");
        break;
      case TDirection::Utf8ToWide:
        slot = std::make_unique<TConverter>("UTF-16LE", "UTF-8");
        break;
      case TDirection::WideToUtf8:
        slot = std::make_unique<TConverter>("UTF-8", "UTF-16LE");
        break;
    }
  }
  return *slot;
}

bool IsAscii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

bool IsAscii(std::u16string_view text) {
  for (char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

WideString WidenAscii(std::string_view text) {
  return WideString(text.begin(), text.end());
}

std::string NarrowAscii(std::u16string_view text) {
  std::string result(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) result[i] = static_cast<char>(text[i]);
  return result;
}

WideString BytesToWide(const std::string& bytes) {
  WideString result(bytes.size() / 2, u'\0');
  std::memcpy(result.data(), bytes.data(), result.size() * 2);
  return result;
}

const std::string_view kWideReplacement("\xFD\xFF", 2);  // U+FFFD in UTF-16LE

}  // namespace

AnsiString WideToAnsi(std::u16string_view text) {
  if (IsAscii(text)) return NarrowAscii(text);
  return Converter(TDirection::WideToAnsi)
      .Convert(reinterpret_cast<const char*>(text.data()), text.size() * 2, 2, "?");
}

WideString AnsiToWide(std::string_view text) {
  if (IsAscii(text)) return WidenAscii(text);
  return BytesToWide(
      Converter(TDirection::AnsiToWide).Convert(text.data(), text.size(), 1, kWideReplacement));
}

WideString Utf8ToWide(std::string_view text) {
  if (IsAscii(text)) return WidenAscii(text);
  return BytesToWide(
      Converter(TDirection::Utf8ToWide).Convert(text.data(), text.size(), 1, kWideReplacement));
}

std::string WideToUtf8(std::u16string_view text) {
  if (IsAscii(text)) return NarrowAscii(text);
  return Converter(TDirection::WideToUtf8)
      .Convert(reinterpret_cast<const char*>(text.data()), text.size() * 2, 2, "\xEF\xBF\xBD");
}

std::string AnsiToUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  return WideToUtf8(AnsiToWide(text));
}

AnsiString Utf8ToAnsi(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  return WideToAnsi(Utf8ToWide(text));
}

// The second byte of a double-byte character may lie in the range of the
// letters A to Z (ア is 0x83 0x41); it is part of that character and is left
// alone, or two different characters would fold to the same bytes.
AnsiString LowerAscii(std::string_view text) {
  AnsiString result(text);
  for (size_t i = 0; i < result.size(); ++i) {
    const auto byte = static_cast<unsigned char>(result[i]);
    if (byte >= 'A' && byte <= 'Z') {
      result[i] = static_cast<char>(byte - 'A' + 'a');
    } else if (((byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC)) &&
               i + 1 < result.size()) {
      const auto trail = static_cast<unsigned char>(result[i + 1]);
      if (trail >= 0x40 && trail <= 0xFC && trail != 0x7F) ++i;
    }
  }
  return result;
}

}  // namespace zelk
