// The conversions between UTF-16, code page 932 and UTF-8: ASCII unchanged,
// Japanese text both ways, the replacements for what a side cannot hold, and
// the ASCII-only lower-casing of names.
#include <gtest/gtest.h>

#include <string>

#include "zelkCodePage.h"

namespace zelk {
namespace {

// 日本語 in code page 932 and in UTF-8.
const std::string kNihongoAnsi = "\x93\xFA\x96\x7B\x8C\xEA";
// Three bytes a character here against two in code page 932, so the same three characters take
// nine bytes and six.
const std::string kNihongoUtf8 = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";

struct TWideToAnsiCase {
  const char* Name;
  std::u16string Wide;
  // Built from a plain literal, which ends at its first NUL, so a row holding a NUL would be cut
  // short without notice.
  std::string Ansi;
};

TEST(CodePage, WideToAnsi) {
  const TWideToAnsiCase cases[] = {
      {"ascii", u"abc $x = 1;\r\n", "abc $x = 1;\r\n"},
      {"empty", u"", ""},
      {"japanese", u"日本語", kNihongoAnsi},
      {"ideographic space", u"\u3000", "\x81\x40"},
      {"halfwidth katakana is one byte", u"\uFF71", "\xB1"},
      {"character the code page lacks", u"a\u00E9b", "a?b"},
      {"surrogate pair is one question mark", u"a\U0001F600b", "a?b"},
      {"lone surrogate", u"a\xD800", "a?"},
      {"mixed", u"x=日本語;", "x=" + kNihongoAnsi + ";"},
  };
  for (const auto& row : cases) {
    // Names the row in a failure message; EXPECT_EQ does not stop the loop, so later rows still
    // run.
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(WideToAnsi(row.Wide), row.Ansi);
  }
}

struct TAnsiToWideCase {
  const char* Name;
  std::string Ansi;
  std::u16string Wide;
};

// A space (0x20) cannot be a trail byte, so in "\x81 b" only the lead byte is replaced and the
// space survives. The literal with \xFF is split because a hex escape would take the following b
// as another digit.
TEST(CodePage, AnsiToWide) {
  const TAnsiToWideCase cases[] = {
      {"ascii", "abc\r\n", u"abc\r\n"},
      {"japanese", kNihongoAnsi, u"日本語"},
      {"ideographic space", "\x81\x40", u"\u3000"},
      {"lead byte at the end", "a\x81", u"a\uFFFD"},
      {"lead byte without trail byte", "\x81 b", u"\uFFFD b"},
      {"undefined single byte",
       "a\xFF"
       "b",
       u"a\uFFFDb"},
      {"two undefined bytes", "\xA0\xFD", u"\uFFFD\uFFFD"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(AnsiToWide(row.Ansi), row.Wide);
  }
}

struct TUtf8Case {
  const char* Name;
  std::string Utf8;
  std::u16string Wide;
};

// Each row is checked in both directions, so only text that converts without loss fits here.
TEST(CodePage, Utf8AndWide) {
  const TUtf8Case cases[] = {
      {"ascii", "abc", u"abc"},
      {"japanese", kNihongoUtf8, u"日本語"},
      {"outside the basic plane", "\xF0\x9F\x98\x80", u"\U0001F600"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(Utf8ToWide(row.Utf8), row.Wide);
    EXPECT_EQ(WideToUtf8(row.Wide), row.Utf8);
  }
}

TEST(CodePage, InvalidUtf8AndLoneSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(Utf8ToWide("a\xC3("), u"a\uFFFD(");
  EXPECT_EQ(Utf8ToWide("\xFF"), u"\uFFFD");
  // E6 97 starts a three-byte sequence that never ends; each of its two bytes gets its own U+FFFD,
  // not one for the pair.
  EXPECT_EQ(Utf8ToWide("ab\xE6\x97"), u"ab\uFFFD\uFFFD");
  EXPECT_EQ(WideToUtf8(u"a\xDC00"), "a\xEF\xBF\xBD");
}

TEST(CodePage, Utf8AndAnsi) {
  EXPECT_EQ(Utf8ToAnsi(kNihongoUtf8), kNihongoAnsi);
  EXPECT_EQ(AnsiToUtf8(kNihongoAnsi), kNihongoUtf8);
  EXPECT_EQ(Utf8ToAnsi("x\xF0\x9F\x98\x80y"), "x?y");
  // The replacement follows the target: U+FFFD, here EF BF BD, where UTF-8 can hold it, and "?" in
  // code page 932.
  EXPECT_EQ(AnsiToUtf8("\x81"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8ToAnsi("plain"), "plain");
}

struct TLowerCase {
  const char* Name;
  std::string Text;
  std::string Lowered;
};

// 0xB1 is a whole character, so the Z after it is folded, while 0x83 takes the next byte with it:
// in 83 41 41 only the last 41 becomes 61.
TEST(CodePage, LowerAsciiFoldsOnlyTheAsciiLetters) {
  const TLowerCase cases[] = {
      {"letters", "ABC xyz Foo_1", "abc xyz foo_1"},
      {"around the letters", "@[`{", "@[`{"},
      {"single-byte katakana", "\xB1Z", "\xB1z"},
      // ア is 0x83 0x41 and セ 0x83 0x5A: their second bytes are no letters.
      {"second byte in the letter range", "\x83\x41\x83\x5A", "\x83\x41\x83\x5A"},
      {"double-byte then letter",
       "\x83\x41"
       "A",
       "\x83\x41"
       "a"},
      {"lead byte at the end", "A\x83", "a\x83"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(LowerAscii(row.Text), row.Lowered);
  }
}

}  // namespace
}  // namespace zelk
