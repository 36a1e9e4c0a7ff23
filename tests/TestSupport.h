// Helpers shared by the unit tests of the expression layer.
#pragma once

#include <string>
#include <string_view>

#include "WordTokenizer.h"
#include "zelkCodePage.h"
#include "zelkMounting.h"
#include "zelkResource.h"

namespace zelk::test_support {

// Whether the tests run under AddressSanitizer, where a run costs many
// times more: the long sweeps there take a sample of their cases.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

// The joined tokens of a script text. The operator table is filled first,
// because filling it is what registers the operator symbols the joining pass
// needs.
inline TWordTokenArray Tokens(std::u16string_view text) {
  GlobalOperators();
  return JoinWordTokens(SplitWordTokens(text));
}

// A value as "Kind text", arrays as "[key=value,...]", so that one string
// states both the kind and the content.
inline std::string Describe(const TVar& value) {
  if (!value.HasValue()) return "none";
  if (value.IsArray()) {
    std::string text = "[";
    for (const TVar& item : value.Items()) {
      if (text.size() > 1) text += ",";
      text += AnsiToUtf8(item.Name) + "=" + Describe(item);
    }
    return text + "]";
  }
  const TVariant& scalar = value.Scalar();
  switch (scalar.Type()) {
    case TVarType::Null:
      return "Null";
    case TVarType::Empty:
      return "Empty";
    case TVarType::Boolean:
      return "Boolean " + AnsiToUtf8(scalar.ToText());
    case TVarType::Integer:
      return "Integer " + AnsiToUtf8(scalar.ToText());
    case TVarType::Int64:
      return "Int64 " + AnsiToUtf8(scalar.ToText());
    case TVarType::Double:
      return "Double " + AnsiToUtf8(scalar.ToText());
    case TVarType::String:
      return "String " + AnsiToUtf8(scalar.ToText());
  }
  return "?";
}

}  // namespace zelk::test_support
