// Conversions between the engine's two text forms and the hosts' UTF-8.
//
// Script and token texts are UTF-16 (WideString); names, keys, messages and
// 8-bit strings are code page 932 (AnsiString), the engine's system multibyte
// code page on every platform. A character that code page 932 cannot hold
// becomes one "?" (a surrogate pair included); a byte sequence that is not
// valid code page 932, or not valid UTF-8, becomes U+FFFD. No conversion fails
// for any input; only a converter that cannot be opened raises Exception.
#pragma once

#include <string>
#include <string_view>

#include "zelkErrors.h"

namespace zelk {

using WideString = std::u16string;

AnsiString WideToAnsi(std::u16string_view text);
WideString AnsiToWide(std::string_view text);
WideString Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);
std::string AnsiToUtf8(std::string_view text);
AnsiString Utf8ToAnsi(std::string_view text);

// Lower-cases the ASCII letters A to Z and leaves every other byte alone, the
// folding used for keywords, function names and operator names.
AnsiString LowerAscii(std::string_view text);

}  // namespace zelk
