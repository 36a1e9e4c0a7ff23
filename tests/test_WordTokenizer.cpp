// The lexical stage: the word scanner, the joining pass with its registry of
// operator symbols, and the token-run operations. Every expected token is
// written as (text, kind, position, line, quote); its length is the length of
// its text, which holds for every token of these tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "WordTokenizer.h"

namespace zelk {
namespace {

// One row of an expected-token table. Positions count from 1 and lines from 0. Quote is left out
// except for literals, where 1 stands for double and 2 for single quotes. There is no length field
// because ExpectTokens derives it from Text.
struct TExpectedToken {
  std::u16string Text;
  int32_t Kind;
  int32_t Position;
  int32_t Line;
  int32_t Quote = 0;
};

using TExpectedTokens = std::vector<TExpectedToken>;

// Comparing and tracing in UTF-8 makes gtest print readable text on a failure, Japanese included,
// instead of UTF-16 code units.
std::string Show(const std::u16string& text) {
  return WideToUtf8(text);
}

// The size check is fatal because the loop indexes both arrays by the same i. A fatal failure
// leaves only this helper, so the calling test still goes on to its next row.
void ExpectTokens(const TWordTokenArray& actual, const TExpectedTokens& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("token " + std::to_string(i) + " '" + Show(expected[i].Text) + "'");
    EXPECT_EQ(Show(actual[i].Text), Show(expected[i].Text));
    EXPECT_EQ(actual[i].Kind, expected[i].Kind);
    EXPECT_EQ(actual[i].Position, expected[i].Position);
    EXPECT_EQ(actual[i].Line, expected[i].Line);
    EXPECT_EQ(actual[i].Quote, expected[i].Quote);
    // The length is counted in UTF-16 units of the text. An operator token whose symbol is not
    // ASCII breaks this equality, so NonAsciiSymbolHasItsCodePageLength compares its token
    // directly instead.
    EXPECT_EQ(actual[i].Length, static_cast<int32_t>(expected[i].Text.size()));
  }
}

struct TScriptCase {
  const char* Name;
  std::u16string Script;
  TExpectedTokens Tokens;
};

// --- Scanner ---------------------------------------------------------------

TEST(WordScanner, SplitsIntoRunsOfOneClass) {
  const TScriptCase cases[] = {
      {"empty text", u"", {}},
      {"only line breaks", u"\r\n\n\r\r\n", {}},
      {"statement",
       u"$count1=12.50;",
       {{u"$", tkSymbol, 1, 0},
        {u"count1", tkWord, 2, 0},
        {u"=", tkSymbol, 8, 0},
        {u"12.50", tkNumber, 9, 0},
        {u";", tkSymbol, 14, 0}}},
      {"digits and words",
       u"1x x1 a_b a-b",
       {{u"1", tkNumber, 1, 0},
        {u"x", tkWord, 2, 0},
        {u" ", tkSpace, 3, 0},
        {u"x1", tkWord, 4, 0},
        {u" ", tkSpace, 6, 0},
        {u"a_b", tkWord, 7, 0},
        {u" ", tkSpace, 10, 0},
        {u"a", tkWord, 11, 0},
        {u"-", tkSymbol, 12, 0},
        {u"b", tkWord, 13, 0}}},
      {"point at the end", u"3.", {{u"3", tkNumber, 1, 0}, {u".", tkSymbol, 2, 0}}},
      {"point before a word",
       u"3.x",
       {{u"3", tkNumber, 1, 0}, {u".", tkSymbol, 2, 0}, {u"x", tkWord, 3, 0}}},
      {"second point",
       u"1.2.3",
       {{u"1.2", tkNumber, 1, 0}, {u".", tkSymbol, 4, 0}, {u"3", tkNumber, 5, 0}}},
      {"two points",
       u"1..2",
       {{u"1", tkNumber, 1, 0},
        {u".", tkSymbol, 2, 0},
        {u".", tkSymbol, 3, 0},
        {u"2", tkNumber, 4, 0}}},
      {"leading point", u".5", {{u".", tkSymbol, 1, 0}, {u"5", tkNumber, 2, 0}}},
      {"tab after a word",
       u"ab\tc",
       {{u"ab", tkWord, 1, 0}, {u"\t", tkSpace, 3, 0}, {u"c", tkWord, 4, 0}}},
      {"blank run with an ideographic space",
       u"  \t\u3000x",
       {{u"  \t\u3000", tkSpace, 1, 0}, {u"x", tkWord, 5, 0}}},
      {"ideographic space between words",
       u"x\u3000y",
       {{u"x", tkWord, 1, 0}, {u"\u3000", tkSpace, 2, 0}, {u"y", tkWord, 3, 0}}},
      {"japanese and ascii letters",
       u"変数abc名 値1",
       {{u"変数abc名", tkWord, 1, 0}, {u" ", tkSpace, 7, 0}, {u"値1", tkWord, 8, 0}}},
      {"control character inside a word",
       u"a\x01"
       u"b",
       {{u"a\x01"
         u"b",
         tkWord, 1, 0}}},
      {"underscore begins a word", u"_x", {{u"_x", tkWord, 1, 0}}},
      {"doubled symbol", u"==", {{u"=", tkSymbol, 1, 0}, {u"=", tkSymbol, 2, 0}}},
      {"line of blanks",
       u"a\r\n  \t\r\nb",
       {{u"a", tkWord, 1, 0}, {u"  \t", tkSpace, 4, 1}, {u"b", tkWord, 9, 2}}},
      {"two line breaks", u"a\r\n\r\nb", {{u"a", tkWord, 1, 0}, {u"b", tkWord, 6, 2}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    ExpectTokens(SplitWordTokens(row.Script), row.Tokens);
  }
}

// Every line break becomes CR LF before positions are counted, and the text
// goes through code page 932 when it holds anything but ASCII.
TEST(WordScanner, CountsPositionsInTheNormalisedText) {
  const TScriptCase cases[] = {
      {"lone line feed", u"a\nb", {{u"a", tkWord, 1, 0}, {u"b", tkWord, 4, 1}}},
      {"lone carriage return", u"a\rb", {{u"a", tkWord, 1, 0}, {u"b", tkWord, 4, 1}}},
      {"mixed breaks",
       u"a\r\n\nb\rc",
       {{u"a", tkWord, 1, 0}, {u"b", tkWord, 6, 2}, {u"c", tkWord, 9, 3}}},
      {"break at the end", u"a\r", {{u"a", tkWord, 1, 0}}},
      {"line feed first", u"\nb", {{u"b", tkWord, 3, 1}}},
      {"lone line feed in japanese text",
       u"あ\nい\r",
       {{u"あ", tkWord, 1, 0}, {u"い", tkWord, 4, 1}}},
      {"surrogate pair becomes one question mark",
       u"a\U0001F600b",
       {{u"a", tkWord, 1, 0}, {u"?", tkSymbol, 2, 0}, {u"b", tkWord, 3, 0}}},
      {"character outside the code page",
       u"x\u00E9\ny",
       {{u"x", tkWord, 1, 0}, {u"?", tkSymbol, 2, 0}, {u"y", tkWord, 5, 1}}},
      // The code page writes the yen sign as 0x5C, which reads back as "\".
      {"yen sign", u"\u00A5n", {{u"\\", tkSymbol, 1, 0}, {u"n", tkWord, 2, 0}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    ExpectTokens(SplitWordTokens(row.Script), row.Tokens);
  }
}

// Every character but the line breaks lies in exactly one token, in text
// order; each token is the stretch of the normalised text at its position, on
// the line counted so far, and blank runs are maximal. Checked on generated
// texts made of the characters that steer the scan.
TEST(WordScanner, TokensCoverTheNormalisedText) {
  // The non-ASCII characters chosen here all exist in code page 932. The expected text built below
  // models line breaks only, so a character outside the code page would also need its replacement
  // by a question mark modelled there.
  const std::u16string alphabet = u"ab_1.9 \t\u3000\r\n$=\"'/あ変";
  // The fixed seed makes the 2000 texts the same in each run, so a failing round can be
  // reproduced.
  uint32_t state = 1;
  for (int round = 0; round < 2000; ++round) {
    std::u16string text;
    // Unsigned arithmetic wraps around at 32 bits by definition, which the generator relies on.
    // The draws use the upper half of the state because the low bits of such a generator repeat
    // after short periods.
    state = state * 1103515245u + 12345u;
    // Lengths run from 0 to 23, so empty texts are drawn too.
    const uint32_t length = (state >> 16) % 24;
    for (uint32_t i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      text += alphabet[(state >> 16) % alphabet.size()];
    }
    // The expected normalisation is worked out here on its own rather than taken from the
    // tokenizer, so that a mistake there cannot hide itself.
    std::u16string normalised;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == u'\r' || text[i] == u'\n') {
        normalised += u"\r\n";
        // The line feed of a CR LF pair is skipped so that the pair counts as one break. LF
        // followed by CR stays two breaks.
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
      } else {
        normalised += text[i];
      }
    }
    SCOPED_TRACE(Show(text));

    const TWordTokenArray tokens = SplitWordTokens(text);
    // Index from 0 into the normalised text, just behind the last token checked. Together with the
    // line count it predicts where the next token must begin.
    size_t at = 0;
    int32_t line = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
      // Stepping by two is sound because in the normalised text each CR is followed by its LF.
      while (at < normalised.size() && normalised[at] == u'\r') {
        at += 2;
        ++line;
      }
      const TWordToken& token = tokens[k];
      // Demanding the exact predicted position rules out both gaps and overlaps between
      // neighbouring tokens.
      ASSERT_EQ(token.Position, static_cast<int32_t>(at + 1));
      ASSERT_EQ(token.Line, line);
      // Checked before the length is used: a negative one would turn into a huge count in substr,
      // and a zero one would leave the index standing still.
      ASSERT_GT(token.Length, 0);
      ASSERT_EQ(Show(token.Text), Show(normalised.substr(at, token.Length)));
      // Looking for CR is enough, since an LF in the normalised text occurs only directly behind a
      // CR.
      ASSERT_EQ(token.Text.find(u'\r'), std::u16string::npos);
      // Two blank tokens may follow each other only across a line break, as in "a \n b". On one
      // line they would be a single run that was cut in two.
      if (k > 0 && token.Kind == tkSpace) {
        ASSERT_FALSE(tokens[k - 1].Kind == tkSpace && tokens[k - 1].Line == line);
      }
      at += token.Length;
    }
    while (at < normalised.size() && normalised[at] == u'\r') at += 2;
    // The loop above checks only the tokens that were returned. This catches a scan that stopped
    // early, once the breaks at the end, which belong to no token, have been passed over.
    EXPECT_EQ(at, normalised.size());
  }
}

// Every token the scanner makes maps back, through ScriptIndexOfPosition, to
// its own text in the script as the host wrote it, whatever its line breaks;
// ColumnOfPosition counts the token's characters from the start of its line.
TEST(ScriptPositions, MapTokensBackToTheHostsText) {
  // Script is the text as the host wrote it, with its own line breaks. Token must occur once in
  // it, because the row's single column is checked against each token with that text.
  struct TCase {
    std::u16string Script;
    std::u16string Token;
    int32_t Column;
  };
  // For "x\r\r\nyy zz" the breaks become positions 2-3 and 4-5, so zz has position 9, yet it
  // starts at index 7 of the host's string. Its column is 4, counted from the start of its own
  // line. A tab counts as one character, which makes c the third on the line "\t$c".
  const TCase cases[] = {
      {u"abc", u"abc", 1},           {u"a b", u"b", 3},          {u"a\nbc", u"bc", 1},
      {u"a\r\n  bc", u"bc", 3},      {u"a\rb\n\nc", u"c", 1},    {u"x\r\r\nyy zz", u"zz", 4},
      {u"$a = \"😀\"; $b", u"b", 12},  // the surrogate pair is one character
      {u"😀😀\n\t$c", u"c", 3},        {u"あい うえ", u"うえ", 4},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(Show(row.Script));
    const TWordTokenArray tokens = SplitWordTokens(row.Script);
    // Without this flag a row whose token the scanner never produced would pass with nothing
    // checked.
    bool found = false;
    for (const TWordToken& token : tokens) {
      if (token.Text != row.Token) continue;
      found = true;
      const size_t index = ScriptIndexOfPosition(row.Script, token.Position);
      EXPECT_EQ(Show(row.Script.substr(index, row.Token.size())), Show(row.Token));
      EXPECT_EQ(ColumnOfPosition(row.Script, token.Position), row.Column);
      // Moving on by the token's length must land directly behind it in the host's string. That
      // ties the two position functions together: one finds the start, the other the end.
      EXPECT_EQ(AdvanceByPositions(row.Script, index, token.Length), index + row.Token.size());
    }
    EXPECT_TRUE(found);
  }
}

// The edges: positions outside the script are clamped to it, and a move that
// would stop inside a line break stops before it.
TEST(ScriptPositions, Edges) {
  const std::u16string script = u"ab\r\ncd";  // positions: a 1, b 2, CR LF 3-4, c 5, d 6
  // Positions 3 and 4 are the two halves of the line break, and both give index 2, in front of it,
  // with column 3. Position 7 is one past the last character and gives the script's length, 6, as
  // does anything greater. Zero and negative positions give index 0.
  const struct {
    int32_t Position;
    size_t Index;
    int32_t Column;
  } cases[] = {
      {-3, 0, 1}, {0, 0, 1}, {1, 0, 1}, {3, 2, 3},  {4, 2, 3},
      {5, 4, 1},  {6, 5, 2}, {7, 6, 3}, {99, 6, 3},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Position);
    EXPECT_EQ(ScriptIndexOfPosition(script, row.Position), row.Index);
    EXPECT_EQ(ColumnOfPosition(script, row.Position), row.Column);
  }
  EXPECT_EQ(AdvanceByPositions(script, 1, 2), 2u);  // b, then half a line break
  // Three positions take b and both halves of the break, so the move ends at the c.
  EXPECT_EQ(AdvanceByPositions(script, 1, 3), 4u);
  EXPECT_EQ(AdvanceByPositions(u"a\rb", 0, 3), 2u);  // a lone CR is two positions
  EXPECT_EQ(AdvanceByPositions(u"", 0, 5), 0u);
}

TEST(WordScanner, CharacterClasses) {
  // The underscore is missing on purpose: it belongs to words, as in a_b. The loop below also
  // shows that blanks and control characters are neither symbols nor digits.
  const std::u16string symbols = u"!\"#$%&'()*+,-./:;<=>?@[\\]^`{|}~";
  for (char16_t c = 0; c < 0x80; ++c) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(IsSymbolChar(c), symbols.find(c) != std::u16string::npos);
    EXPECT_EQ(IsDigitChar(c), c >= u'0' && c <= u'9');
  }
  // Full-width and other scripts' digits and punctuation are word characters.
  for (char16_t c : {u'\uFF10', u'\u0660', u'\uFF01', u'\u3001', u'\u3000', u'\u00A5'}) {
    SCOPED_TRACE(static_cast<int>(c));
    // The yen sign is not a symbol here, although a scanned script yields one for it: there the
    // code page has turned it into a backslash before the classes are asked.
    EXPECT_FALSE(IsSymbolChar(c));
    EXPECT_FALSE(IsDigitChar(c));
  }
}

// The line number is passed in and out, hence the two line fields. Result is the position behind
// the token, to be passed to the next call, or -1 when no token is left.
struct TNextCase {
  const char* Name;
  std::u16string Text;
  int32_t LineBefore;
  int32_t Position;
  int32_t Result;
  int32_t LineAfter;
  TExpectedToken Token;  // unused when Result is -1
};

TEST(WordScanner, NextWordTokenReadsOneToken) {
  const TNextCase cases[] = {
      {"word", u"ab cd", 0, 1, 3, 0, {u"ab", tkWord, 1, 0}},
      {"blank", u"ab cd", 0, 3, 4, 0, {u" ", tkSpace, 3, 0}},
      {"last word", u"ab cd", 4, 4, 6, 4, {u"cd", tkWord, 4, 4}},
      {"skips line breaks", u"a\r\n\r\nb", 5, 2, 7, 7, {u"b", tkWord, 6, 7}},
      {"number", u"x=1.5;", 0, 3, 6, 0, {u"1.5", tkNumber, 3, 0}},
      {"only a line break left", u"a\r\n", 0, 2, -1, 1, {}},
      {"past the end", u"ab", 3, 3, -1, 3, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    // Values that no row expects, so that a call returning -1 can be shown to leave the caller's
    // token untouched.
    const TWordToken sentinel{9, 9, 9, 9, u"sentinel", 9};
    TWordToken token = sentinel;
    int32_t line = row.LineBefore;
    EXPECT_EQ(NextWordToken(row.Text, line, row.Position, token), row.Result);
    EXPECT_EQ(line, row.LineAfter);
    if (row.Result == -1) {
      EXPECT_EQ(token, sentinel);
    } else {
      ExpectTokens({token}, {row.Token});
    }
  }
}

TEST(WordScanner, MakeWordTokenWidensTheCodePageText) {
  // The arguments after the position are length, line, kind and text. The length is the caller's
  // count of characters, not of bytes: the word below has length 2 but takes four bytes in code
  // page 932. The quote starts out as 0.
  EXPECT_EQ(MakeWordToken(5, 2, 1, tkNumber, "42"), (TWordToken{5, 2, 1, tkNumber, u"42", 0}));
  EXPECT_EQ(MakeWordToken(1, 2, 0, tkWord, Utf8ToAnsi("変数")),
            (TWordToken{1, 2, 0, tkWord, u"変数", 0}));
}

// --- Joining pass ----------------------------------------------------------

// The symbols of the built-in operators, in their order of registration. The
// registry is process-wide and only grows; registering these again in the
// same order leaves it as it is.
const char* const kBuiltInSymbols[] = {
    "sizeof", "++", "--", "+=", "-=", ".=", "<=", ">=", "==", "!=", "/", "*",
    "+",      "-",  ".",  "\\", "=",  "<",  ">",  "!",  "|",  "&",  "^"};

// The join depends on the operator registry, so the tests that join scripts use this fixture. What
// a test registers stays for the tests after it in the same process.
class JoinPass : public ::testing::Test {
 protected:
  // Runs before each test, so that one picked out by a filter finds the built-in operators as
  // well.
  void SetUp() override {
    for (const char* symbol : kBuiltInSymbols) RegisterOperatorSymbol(symbol);
  }

  // Runs both stages as one. The joined tokens keep the positions the scanner gave them in the
  // normalised text.
  static TWordTokenArray Join(const std::u16string& script) {
    return JoinWordTokens(SplitWordTokens(script));
  }
};

TEST_F(JoinPass, StringLiterals) {
  // A literal keeps its quotes in its text and ends at the next quote of the same sort on its
  // line. In 'a\'b' that is the quote behind the backslash, so b is a word and the last quote,
  // left without a partner, remains a symbol. An unclosed quote does not stop the pass: the tokens
  // behind it are handled as usual.
  const TScriptCase cases[] = {
      {"single quotes",
       u"$s = 'a b';",
       {{u"$", tkSymbol, 1, 0},
        {u"s", tkWord, 2, 0},
        {u" ", tkSpace, 3, 0},
        {u"=", tkOperator, 4, 0},
        {u" ", tkSpace, 5, 0},
        {u"'a b'", tkString, 6, 0, 2},
        {u";", tkSymbol, 11, 0}}},
      {"double quotes",
       u"$s = \"a b\";",
       {{u"$", tkSymbol, 1, 0},
        {u"s", tkWord, 2, 0},
        {u" ", tkSpace, 3, 0},
        {u"=", tkOperator, 4, 0},
        {u" ", tkSpace, 5, 0},
        {u"\"a b\"", tkString, 6, 0, 1},
        {u";", tkSymbol, 11, 0}}},
      {"other quote inside",
       u"'say \"hi\"' \"it's\"",
       {{u"'say \"hi\"'", tkString, 1, 0, 2},
        {u" ", tkSpace, 11, 0},
        {u"\"it's\"", tkString, 12, 0, 1}}},
      {"backslash protects nothing",
       u"'a\\'b'",
       {{u"'a\\'", tkString, 1, 0, 2}, {u"b", tkWord, 5, 0}, {u"'", tkSymbol, 6, 0}}},
      {"doubled quotes", u"'a''b'", {{u"'a'", tkString, 1, 0, 2}, {u"'b'", tkString, 4, 0, 2}}},
      {"empty literal", u"\"\"", {{u"\"\"", tkString, 1, 0, 1}}},
      {"unclosed quote",
       u"\" x y",
       {{u"\"", tkSymbol, 1, 0},
        {u" ", tkSpace, 2, 0},
        {u"x", tkWord, 3, 0},
        {u" ", tkSpace, 4, 0},
        {u"y", tkWord, 5, 0}}},
      {"no literal across lines",
       u"'a\nb'",
       {{u"'", tkSymbol, 1, 0},
        {u"a", tkWord, 2, 0},
        {u"b", tkWord, 5, 1},
        {u"'", tkSymbol, 6, 1}}},
      {"slashes inside a literal", u"'a//b'", {{u"'a//b'", tkString, 1, 0, 2}}},
      {"japanese literal",
       u"$名前 = \"こんにちは\";",
       {{u"$", tkSymbol, 1, 0},
        {u"名前", tkWord, 2, 0},
        {u" ", tkSpace, 4, 0},
        {u"=", tkOperator, 5, 0},
        {u" ", tkSpace, 6, 0},
        {u"\"こんにちは\"", tkString, 7, 0, 1},
        {u";", tkSymbol, 14, 0}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    ExpectTokens(Join(row.Script), row.Tokens);
  }
}

TEST_F(JoinPass, Comments) {
  // Dropped comments leave a gap, as positions are not renumbered: in the first row the comment
  // and the break take 9 to 17, so the next $ is at 18. Two slashes on different lines also open a
  // comment, but it covers only the line of the first one, which is why b in "a/\n/b" survives.
  const TScriptCase cases[] = {
      {"to the end of the line",
       u"$a = 1; // it's\n$b",
       {{u"$", tkSymbol, 1, 0},
        {u"a", tkWord, 2, 0},
        {u" ", tkSpace, 3, 0},
        {u"=", tkOperator, 4, 0},
        {u" ", tkSpace, 5, 0},
        {u"1", tkNumber, 6, 0},
        {u";", tkSymbol, 7, 0},
        {u" ", tkSpace, 8, 0},
        {u"$", tkSymbol, 18, 1},
        {u"b", tkWord, 19, 1}}},
      {"at the end of the script", u"a// x", {{u"a", tkWord, 1, 0}}},
      {"quote inside a comment", u"//\"x\n\"y\"", {{u"\"y\"", tkString, 7, 1, 1}}},
      {"blank between the slashes",
       u"/ /",
       {{u"/", tkOperator, 1, 0}, {u" ", tkSpace, 2, 0}, {u"/", tkOperator, 3, 0}}},
      {"slashes on two lines",
       u"a/\n/b\nc",
       {{u"a", tkWord, 1, 0}, {u"b", tkWord, 6, 1}, {u"c", tkWord, 9, 2}}},
      {"slash at the end of the script",
       u"$a /",
       {{u"$", tkSymbol, 1, 0},
        {u"a", tkWord, 2, 0},
        {u" ", tkSpace, 3, 0},
        {u"/", tkOperator, 4, 0}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    ExpectTokens(Join(row.Script), row.Tokens);
  }
}

TEST_F(JoinPass, Operators) {
  // At each place the longest registered symbol wins, so "+++" gives "++" and then "+". A blank is
  // a token and keeps symbols apart, while a line break is none and does not. The "+=" joined over
  // a break has length 2, although its "=" stood at position 4, so an operator's position plus
  // length need not be where its source text ends. A word symbol matches only a whole word in the
  // registered case.
  const TScriptCase cases[] = {
      {"increment",
       u"$i++;",
       {{u"$", tkSymbol, 1, 0},
        {u"i", tkWord, 2, 0},
        {u"++", tkOperator, 3, 0},
        {u";", tkSymbol, 5, 0}}},
      {"longest first",
       u"$a+++$b",
       {{u"$", tkSymbol, 1, 0},
        {u"a", tkWord, 2, 0},
        {u"++", tkOperator, 3, 0},
        {u"+", tkOperator, 5, 0},
        {u"$", tkSymbol, 6, 0},
        {u"b", tkWord, 7, 0}}},
      {"three equals", u"===", {{u"==", tkOperator, 1, 0}, {u"=", tkOperator, 3, 0}}},
      {"blank prevents a join",
       u"+ =",
       {{u"+", tkOperator, 1, 0}, {u" ", tkSpace, 2, 0}, {u"=", tkOperator, 3, 0}}},
      {"join across a line break", u"+\n=", {{u"+=", tkOperator, 1, 0}}},
      {"two-character symbols",
       u"a!=b<=c>=d.=e-=f--",
       {{u"a", tkWord, 1, 0},
        {u"!=", tkOperator, 2, 0},
        {u"b", tkWord, 4, 0},
        {u"<=", tkOperator, 5, 0},
        {u"c", tkWord, 7, 0},
        {u">=", tkOperator, 8, 0},
        {u"d", tkWord, 10, 0},
        {u".=", tkOperator, 11, 0},
        {u"e", tkWord, 13, 0},
        {u"-=", tkOperator, 14, 0},
        {u"f", tkWord, 16, 0},
        {u"--", tkOperator, 17, 0}}},
      {"single-character symbols",
       u"*\\!|&^<>",
       {{u"*", tkOperator, 1, 0},
        {u"\\", tkOperator, 2, 0},
        {u"!", tkOperator, 3, 0},
        {u"|", tkOperator, 4, 0},
        {u"&", tkOperator, 5, 0},
        {u"^", tkOperator, 6, 0},
        {u"<", tkOperator, 7, 0},
        {u">", tkOperator, 8, 0}}},
      {"unregistered symbols stay",
       u"#($a);",
       {{u"#", tkSymbol, 1, 0},
        {u"(", tkSymbol, 2, 0},
        {u"$", tkSymbol, 3, 0},
        {u"a", tkWord, 4, 0},
        {u")", tkSymbol, 5, 0},
        {u";", tkSymbol, 6, 0}}},
      {"word symbol",
       u"sizeof $a SIZEOF sizeofx",
       {{u"sizeof", tkOperator, 1, 0},
        {u" ", tkSpace, 7, 0},
        {u"$", tkSymbol, 8, 0},
        {u"a", tkWord, 9, 0},
        {u" ", tkSpace, 10, 0},
        {u"SIZEOF", tkWord, 11, 0},
        {u" ", tkSpace, 17, 0},
        {u"sizeofx", tkWord, 18, 0}}},
      {"number keeps its point",
       u"1.5.x",
       {{u"1.5", tkNumber, 1, 0}, {u".", tkOperator, 4, 0}, {u"x", tkWord, 5, 0}}},
      {"concatenation of literals",
       u"'a'.\"b\"",
       {{u"'a'", tkString, 1, 0, 2}, {u".", tkOperator, 4, 0}, {u"\"b\"", tkString, 5, 0, 1}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Name);
    ExpectTokens(Join(row.Script), row.Tokens);
  }
}

// A host may hand over an array whose lines do not run in order; the closing
// quote is then looked for on the opening quote's line through the whole rest
// of the array.
TEST_F(JoinPass, LiteralInAnArrayWhoseLinesGoBack) {
  const TWordTokenArray tokens = {
      {1, 1, 0, tkSymbol, u"'", 0},
      {2, 1, 1, tkWord, u"a", 0},
      {3, 1, 0, tkSymbol, u"'", 0},
  };
  ExpectTokens(JoinWordTokens(tokens), {{u"'a'", tkString, 1, 0, 2}});
}

TEST_F(JoinPass, NumberTokenNeverStartsAnOperator) {
  // The scanner makes no number token with this text. It is built by hand so that only its kind
  // can keep the two from joining into "++"; the second plus, a symbol, still becomes an operator.
  const TWordTokenArray tokens = {{1, 1, 0, tkNumber, u"+", 0}, {2, 1, 0, tkSymbol, u"+", 0}};
  ExpectTokens(JoinWordTokens(tokens), {{u"+", tkNumber, 1, 0}, {u"+", tkOperator, 2, 0}});
}

// The index in the registry's own order, which the tests below compare, or -1 for a symbol that is
// not registered.
int32_t IndexOfSymbol(const AnsiString& symbol) {
  const auto& symbols = OperatorSymbols();
  for (size_t i = 0; i < symbols.size(); ++i)
    if (symbols[i] == symbol) return static_cast<int32_t>(i);
  return -1;
}

TEST_F(JoinPass, RegistryKeepsTheBuiltInOrder) {
  // Other tests add symbols to the same registry, so only the built-in ones are picked out before
  // comparing. One stored twice would turn up twice here and fail the comparison.
  std::vector<AnsiString> builtIns;
  for (const AnsiString& symbol : OperatorSymbols())
    for (const char* builtIn : kBuiltInSymbols)
      if (symbol == builtIn) builtIns.push_back(symbol);
  // The table already runs from longer to shorter symbols, so the order of registration and the
  // registry's order by length agree for it.
  EXPECT_EQ(builtIns,
            std::vector<AnsiString>(std::begin(kBuiltInSymbols), std::end(kBuiltInSymbols)));
  EXPECT_EQ(OperatorSymbolCount(), static_cast<int32_t>(OperatorSymbols().size()));
}

// The symbols registered here use characters that no other script of this
// program contains, so the other cases join as before.
TEST_F(JoinPass, RegistryOrdersByLengthThenRegistration) {
  // Counts are taken relative to this value because earlier tests may have added symbols of their
  // own.
  const int32_t countBefore = OperatorSymbolCount();
  // The lengths come in the order 5, 3, 5, 8, so a registry that merely appended could not pass
  // the order checks below.
  RegisterOperatorSymbol("~@~@~");
  RegisterOperatorSymbol("`~`");
  RegisterOperatorSymbol("@~@~@");
  RegisterOperatorSymbol("zzWORDzz");
  EXPECT_EQ(OperatorSymbolCount(), countBefore + 4);

  // Neither an exact repeat nor a spelling that differs only in ASCII case adds an entry; the
  // first spelling stays.
  RegisterOperatorSymbol("~@~@~");
  RegisterOperatorSymbol("ZZwordZZ");
  EXPECT_EQ(OperatorSymbolCount(), countBefore + 4);
  EXPECT_EQ(OperatorSymbolCount(), static_cast<int32_t>(OperatorSymbols().size()));
  EXPECT_EQ(IndexOfSymbol("ZZwordZZ"), -1);

  // The chain runs through lengths 8, 6, 5, 5, 3 and 2. The two symbols of length 5 show that
  // equal lengths keep their order of registration.
  EXPECT_LT(IndexOfSymbol("zzWORDzz"), IndexOfSymbol("sizeof"));
  EXPECT_LT(IndexOfSymbol("sizeof"), IndexOfSymbol("~@~@~"));
  EXPECT_LT(IndexOfSymbol("~@~@~"), IndexOfSymbol("@~@~@"));
  EXPECT_LT(IndexOfSymbol("@~@~@"), IndexOfSymbol("`~`"));
  EXPECT_LT(IndexOfSymbol("`~`"), IndexOfSymbol("++"));

  // Case matters when joining: only the spelling registered first matches.
  ExpectTokens(Join(u"zzWORDzz ZZwordZZ ~@~@~@"), {{u"zzWORDzz", tkOperator, 1, 0},
                                                   {u" ", tkSpace, 9, 0},
                                                   {u"ZZwordZZ", tkWord, 10, 0},
                                                   {u" ", tkSpace, 18, 0},
                                                   {u"~@~@~", tkOperator, 19, 0},
                                                   {u"@", tkSymbol, 24, 0}});
}

// An operator token's length is that of its symbol in code page 932, two
// bytes for a full-width plus sign.
TEST_F(JoinPass, NonAsciiSymbolHasItsCodePageLength) {
  // The full-width plus counts as a word character for the scanner, so the blanks around it in the
  // script are needed to make it a token of its own.
  RegisterOperatorSymbol(Utf8ToAnsi("＋"));
  const TWordTokenArray joined = Join(u"a ＋ b");
  ASSERT_EQ(joined.size(), 5u);
  EXPECT_EQ(joined[2], (TWordToken{3, 2, 0, tkOperator, u"＋", 0}));
}

// --- Token run operations --------------------------------------------------

TWordTokenArray FiveTokens() {
  // The lines are chosen freely and match no gap in the positions, so the joined text shows that
  // nothing is put in for a change of line. Each call builds a new array, which lets tests compare
  // against it to prove that their input was left alone.
  return {{1, 1, 0, tkWord, u"a", 0},
          {2, 1, 0, tkSpace, u" ", 0},
          {3, 3, 1, tkString, u"'c'", 2},
          {6, 2, 1, tkOperator, u"==", 0},
          {8, 1, 2, tkNumber, u"5", 0}};
}

// A Count of -1 means up to the end, unlike 0, which takes no token.
struct TRunCase {
  int32_t Start;
  int32_t Count;
  std::u16string Text;
};

TEST(TokenRuns, TokensToText) {
  const TWordTokenArray tokens = FiveTokens();
  // A count beyond the end is cut off, so 100 from index 2 gives the same text as -1. A start of
  // 5, one past the last token, is allowed and gives an empty text.
  const TRunCase cases[] = {
      {0, -1, u"a 'c'==5"}, {2, -1, u"'c'==5"}, {2, 100, u"'c'==5"}, {1, 2, u" 'c'"},
      {0, 0, u""},          {5, -1, u""},       {4, 1, u"5"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.Start) + ", " + std::to_string(row.Count));
    EXPECT_EQ(Show(TokensToText(tokens, row.Start, row.Count)), Show(row.Text));
  }
  EXPECT_EQ(TokensToText({}), u"");
  EXPECT_EQ(TokensToText(tokens), u"a 'c'==5");
}

// Kept lists what the result must hold: the chosen tokens for CopyTokens, the remaining ones for
// DeleteTokens.
struct TSliceCase {
  int32_t Start;
  int32_t Count;
  std::vector<int> Kept;  // indices into the five tokens
};

// Builds the expected array by plain indexing, without the functions under test. The indices are
// not checked and must lie within the array.
TWordTokenArray Pick(const TWordTokenArray& tokens, const std::vector<int>& indices) {
  TWordTokenArray picked;
  for (int index : indices) picked.push_back(tokens[index]);
  return picked;
}

TEST(TokenRuns, CopyTokens) {
  const TWordTokenArray tokens = FiveTokens();
  const TSliceCase cases[] = {
      {2, 100, {2, 3, 4}}, {5, 0, {}}, {1, 2, {1, 2}}, {0, 5, {0, 1, 2, 3, 4}}, {3, 0, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.Start) + ", " + std::to_string(row.Count));
    EXPECT_EQ(CopyTokens(tokens, row.Start, row.Count), Pick(tokens, row.Kept));
  }
  // The operation returns a new array and must leave its argument as it was.
  EXPECT_EQ(tokens, FiveTokens());
}

TEST(TokenRuns, DeleteTokens) {
  const TWordTokenArray tokens = FiveTokens();
  // Deleting 10 tokens from index 3 removes just the last two. A start equal to the size with a
  // count of 0 is accepted and changes nothing.
  const TSliceCase cases[] = {
      {3, 10, {0, 1, 2}},      {0, 1, {1, 2, 3, 4}}, {1, 2, {0, 3, 4}},
      {5, 0, {0, 1, 2, 3, 4}}, {0, 5, {}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::to_string(row.Start) + ", " + std::to_string(row.Count));
    EXPECT_EQ(DeleteTokens(tokens, row.Start, row.Count), Pick(tokens, row.Kept));
  }
  EXPECT_EQ(tokens, FiveTokens());
}

TEST(TokenRuns, ConcatTokens) {
  const TWordTokenArray tokens = FiveTokens();
  // Passing the same array twice shows that the tokens are taken over whole: the sixth has
  // position 1 again, with no renumbering.
  EXPECT_EQ(ConcatTokens(tokens, tokens), Pick(tokens, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}));
  EXPECT_EQ(ConcatTokens({}, tokens), tokens);
  EXPECT_EQ(ConcatTokens(tokens, {}), tokens);
  EXPECT_TRUE(ConcatTokens({}, {}).empty());
}

// A Kind of -1 accepts tokens of all kinds; an Index of -1 means that nothing is found.
struct TFindCase {
  const char* Word;
  int32_t Kind;
  int32_t Start;
  int32_t Index;
};

TEST(TokenRuns, FindToken) {
  const TWordTokenArray tokens = {
      {1, 9, 0, tkWord, u"functions", 0},        // 0
      {1, 10, 0, tkString, u"\"function\"", 1},  // 1
      {1, 8, 0, tkWord, u"Function", 0},         // 2
      {1, 1, 0, tkSymbol, u")", 0},              // 3
      {1, 1, 0, tkOperator, u"=", 0},            // 4
      {1, 8, 0, tkWord, u"function", 0},         // 5
      {1, 2, 0, tkWord, u"変数", 0},             // 6
      {1, 1, 0, tkSymbol, u"\u00A5", 0},         // 7, the code page writes "\"
      {1, 3, 0, tkWord, u"ABC", 0},              // 8
  };
  // The whole text must match, with ASCII case ignored: FUNCTION passes over "functions" at 0 and
  // the literal at 1 and is found at 2. A literal is found only with its quotes, as they are part
  // of its text. A start at or beyond the end gives -1, and so does an empty word.
  const TFindCase cases[] = {
      {"FUNCTION", tkWord, 0, 2},       {"function", tkWord, 3, 5}, {"function", tkString, 0, -1},
      {"\"FUNCTION\"", tkString, 0, 1}, {")", tkSymbol, 0, 3},      {"=", -1, 0, 4},
      {"=", tkSymbol, 0, -1},           {"\\", -1, 0, 7},           {"abc", -1, 0, 8},
      {"function", -1, 9, -1},          {"function", -1, 100, -1},  {"", -1, 0, -1},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.Word) + ", kind " + std::to_string(row.Kind) + ", from " +
                 std::to_string(row.Start));
    EXPECT_EQ(FindToken(tokens, row.Word, row.Kind, row.Start), row.Index);
  }
  EXPECT_EQ(FindToken(tokens, Utf8ToAnsi("変数"), tkWord, 0), 6);
  // Full-width letters are no ASCII letters and are not folded.
  EXPECT_EQ(FindToken(tokens, Utf8ToAnsi("ａｂｃ"), -1, 0), -1);
}

}  // namespace
}  // namespace zelk
