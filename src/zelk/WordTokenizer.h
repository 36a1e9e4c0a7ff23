// The lexical stage: the word scanner, the joining pass with its registry of
// operator symbols, and the operations on token runs that every later stage
// uses. The interpreter builds no syntax tree; statements and expressions are
// handled as runs (slices) of the joined token array.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelkCodePage.h"

namespace zelk {

// Token kinds. tkComment marks a comment, which the joining pass drops, so no
// array ever holds it.
enum : int32_t {
  tkWord = 1,
  tkSpace = 2,
  tkNumber = 3,
  tkSymbol = 4,
  tkString = 5,
  tkComment = 6,
  tkOperator = 7,
};

// One word token. Position is the 1-based index (in UTF-16 code units) of its
// first character in the line-break-normalised text, Line is 0-based. Quote is
// 1 for a string literal in double quotes, 2 in single quotes, else 0.
struct TWordToken {
  int32_t Position = 0;
  int32_t Length = 0;
  int32_t Line = 0;
  int32_t Kind = 0;
  WideString Text;
  int32_t Quote = 0;

  bool operator==(const TWordToken&) const = default;
};

using TWordTokenArray = std::vector<TWordToken>;

// A read-only view of a run of tokens; it borrows the array it points into,
// which must outlive it.
using TTokenRun = std::span<const TWordToken>;

// --- Scanner ---------------------------------------------------------------

// Splits a script text into tokens of kinds 1 to 4, in text order. Every line
// break is first normalised to CR LF (through code page 932, so a character
// the code page cannot hold becomes "?"); positions count in that text.
TWordTokenArray SplitWordTokens(std::u16string_view text);

// Reads one token of the normalised text from the 1-based `position`,
// counting line breaks into `line`. Returns the position after the token, or
// -1 (token unchanged) when the text ends before another token begins.
int32_t NextWordToken(std::u16string_view text, int32_t& line, int32_t position, TWordToken& token);

// --- Positions in a script -------------------------------------------------
//
// The one rule that maps a token's Position back to the script a host holds.
// Positions count in the text the scanner reads (see SplitWordTokens): every
// line break, CR LF or a lone CR or LF, takes two positions; every other
// character takes one, a character beyond the Basic Multilingual Plane (a
// surrogate pair, two UTF-16 units) too, since code page 932 writes it as one
// "?". The functions take the script as the host gave it, or the scanned text
// itself: both count the same. For example in u"a\nb😀c", "a" is at position
// 1, "b" at 4 (after the two positions of the line break), "😀" at 5 and "c"
// at 6.

// From the index `index` of `script` (UTF-16 units), the index reached by
// moving over `positions` positions. It stops at the end of the script, and
// before a line break of which only one of its two positions would be passed.
size_t AdvanceByPositions(std::u16string_view script, size_t index, int64_t positions);

// The index in `script` (UTF-16 units, 0-based) of the character at the
// 1-based `position`: AdvanceByPositions from 0 over position - 1. A position
// below 1 gives 0, one past the end gives script.size(), and the second
// position of a line break gives the line break's index.
size_t ScriptIndexOfPosition(std::u16string_view script, int32_t position);

// The 1-based column of `position` within its line, in characters as
// positions count them (a surrogate pair is one character). A position on the
// line break that ends a line is in the column after its last character.
int32_t ColumnOfPosition(std::u16string_view script, int32_t position);

// A token with the given fields and Quote 0; `text` is code page 932.
TWordToken MakeWordToken(int32_t position, int32_t length, int32_t line, int32_t kind,
                         const AnsiString& text);

bool IsDigitChar(char16_t c);
bool IsSymbolChar(char16_t c);

// --- Joining pass ----------------------------------------------------------

// The registered operator symbols, longest first; among equal lengths in
// order of registration. It only grows, for the life of the process.
const std::vector<AnsiString>& OperatorSymbols();
int32_t OperatorSymbolCount();

// Adds a symbol unless it is registered already (letter case ignored).
void RegisterOperatorSymbol(const AnsiString& symbol);

// Joins string literals, drops "//" comments and joins registered operator
// symbols. Never fails.
TWordTokenArray JoinWordTokens(TTokenRun tokens);

// --- Token run operations --------------------------------------------------

// The Text fields of the run joined; a negative count, or a run reaching past
// the end, ends at the end of the array.
WideString TokensToText(TTokenRun tokens, int32_t start = 0, int32_t count = -1);
// A copy of the run; a run reaching past the end is cut at the end.
TWordTokenArray CopyTokens(TTokenRun tokens, int32_t start, int32_t count);
TWordTokenArray ConcatTokens(TTokenRun first, TTokenRun second);
// The array without the run.
TWordTokenArray DeleteTokens(TTokenRun tokens, int32_t start, int32_t count);
// Index of the first token at or after `start` whose text equals `word`
// (ASCII letters folded) and whose kind is `kind` (any kind when negative);
// -1 when there is none.
int32_t FindToken(TTokenRun tokens, const AnsiString& word, int32_t kind, int32_t start);

}  // namespace zelk
