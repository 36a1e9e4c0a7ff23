#include "WordTokenizer.h"

#include <algorithm>
#include <array>
#include <cstddef>

namespace zelk {
namespace {

constexpr char16_t kCarriageReturn = u'\r';
constexpr char16_t kDoubleQuote = u'"';
constexpr char16_t kSingleQuote = u'\'';
constexpr char16_t kSlash = u'/';
constexpr char16_t kPoint = u'.';

// The ideographic space is a blank because code page 932 writes it as the
// two bytes 0x81 0x40 (the full-width space "　"). U+3000 is the only code unit
// that the code page maps to those bytes, so testing for it directly is the
// same test without a conversion per character.
constexpr char16_t kIdeographicSpace = u'\u3000';

constexpr bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

constexpr bool IsSymbol(char16_t c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5E) ||
         c == 0x60 || (c >= 0x7B && c <= 0x7E);
}

// The class of a code unit decides which run it begins and which runs it
// ends. Everything that is no blank, digit, symbol or carriage return is a
// word character: letters of any script, the underscore, line feed and the
// other control characters.
enum class TCharClass : uint8_t { Word, Blank, Digit, Symbol, LineBreak };

constexpr std::array<TCharClass, 128> MakeAsciiClasses() {
  std::array<TCharClass, 128> classes{};
  for (char16_t c = 0; c < 128; ++c) {
    if (c == u' ' || c == u'\t')
      classes[c] = TCharClass::Blank;
    else if (c == kCarriageReturn)
      classes[c] = TCharClass::LineBreak;
    else if (IsDigit(c))
      classes[c] = TCharClass::Digit;
    else if (IsSymbol(c))
      classes[c] = TCharClass::Symbol;
    else
      classes[c] = TCharClass::Word;
  }
  return classes;
}

constexpr std::array<TCharClass, 128> kAsciiClasses = MakeAsciiClasses();

inline TCharClass ClassOf(char16_t c) {
  if (c < 128) return kAsciiClasses[c];
  return c == kIdeographicSpace ? TCharClass::Blank : TCharClass::Word;
}

// One token as the scanner sees it: where it ends and what it is.
struct TScannedToken {
  size_t Length;
  int32_t Kind;
};

// A number run: digits, then at most one point that must be followed by more
// digits. "1.2.3" reads "1.2"; "3." gives the point back, so it is read as a
// symbol of its own.
size_t NumberLength(std::u16string_view text, size_t start) {
  size_t end = start;
  bool pointTaken = false;
  for (;;) {
    ++end;  // the digit
    if (!pointTaken && end < text.size() && text[end] == kPoint) {
      pointTaken = true;
      ++end;
    }
    if (end < text.size() && IsDigit(text[end])) continue;
    break;
  }
  if (text[end - 1] == kPoint) --end;
  return end - start;
}

// Reads the token that begins at the 0-based `start`, which holds no carriage
// return. The kind follows from the first character alone.
TScannedToken ScanToken(std::u16string_view text, size_t start) {
  size_t end = start + 1;
  switch (ClassOf(text[start])) {
    case TCharClass::Blank:
      while (end < text.size() && ClassOf(text[end]) == TCharClass::Blank) ++end;
      return {end - start, tkSpace};
    case TCharClass::Digit:
      return {NumberLength(text, start), tkNumber};
    case TCharClass::Symbol:
      return {1, tkSymbol};
    case TCharClass::Word:
    case TCharClass::LineBreak:
      break;
  }
  // A word goes on through digits and stops at a blank, a symbol or a line break.
  while (end < text.size()) {
    const TCharClass charClass = ClassOf(text[end]);
    if (charClass == TCharClass::Blank || charClass == TCharClass::Symbol ||
        charClass == TCharClass::LineBreak)
      break;
    ++end;
  }
  return {end - start, tkWord};
}

// The code units of the line break that starts at `index`: 2 for CR LF, 1 for
// a lone CR or a lone LF, 0 when none starts there. Every line break, whatever
// its form, becomes one CR LF pair in the text the scanner numbers.
template <typename TChar>
size_t LineBreakUnits(std::basic_string_view<TChar> text, size_t index) {
  if (text[index] == TChar('\r'))
    return index + 1 < text.size() && text[index + 1] == TChar('\n') ? 2 : 1;
  return text[index] == TChar('\n') ? 1 : 0;
}

// The number of units that normalising adds: one for every lone CR or LF.
template <typename TChar>
size_t MissingLineBreakHalves(std::basic_string_view<TChar> text) {
  size_t missing = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t units = LineBreakUnits(text, i);
    if (units == 1) ++missing;
    i += units == 0 ? 1 : units;
  }
  return missing;
}

// Writes every line break of `text` as CR LF; `missing` is what
// MissingLineBreakHalves counted for it.
template <typename TChar>
std::basic_string<TChar> NormaliseLineBreaks(std::basic_string_view<TChar> text, size_t missing) {
  std::basic_string<TChar> result(text.size() + missing, TChar(0));
  size_t written = 0;
  for (size_t i = 0; i < text.size();) {
    if (const size_t units = LineBreakUnits(text, i); units != 0) {
      result[written++] = TChar('\r');
      result[written++] = TChar('\n');
      i += units;
    } else {
      result[written++] = text[i++];
    }
  }
  return result;
}

bool IsHighSurrogate(char16_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char16_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// One character of a script as positions count it: the positions it takes
// and the UTF-16 units it spans.
struct TScriptCharacter {
  int32_t Positions;
  size_t Units;
  bool IsLineBreak;
};

TScriptCharacter ScriptCharacterAt(std::u16string_view script, size_t index) {
  if (const size_t units = LineBreakUnits(script, index); units != 0) return {2, units, true};
  const bool pair = index + 1 < script.size() && IsHighSurrogate(script[index]) &&
                    IsLowSurrogate(script[index + 1]);
  return {1, pair ? size_t{2} : size_t{1}, false};
}

bool IsAsciiText(std::u16string_view text) {
  char16_t any = 0;
  for (char16_t c : text) any |= c;
  return any < 0x80;
}

// The registered operator symbols, with what the joining pass needs to test
// them quickly: their UTF-16 form, and for every ASCII first character the
// symbols that begin with it, in list order.
struct TOperatorRegistry {
  std::vector<AnsiString> Symbols;      // longest first, spelled as registered
  std::vector<AnsiString> Folded;       // the same, ASCII letters lower-cased
  std::vector<WideString> WideSymbols;  // the same, as UTF-16 text
  std::array<std::vector<int32_t>, 128> ByAsciiFirst;
  std::vector<int32_t> NonAsciiFirst;
  int32_t Count = 0;

  // The symbols that can start at a token whose text begins with `first`.
  const std::vector<int32_t>& Candidates(char16_t first) const {
    return first < 128 ? ByAsciiFirst[first] : NonAsciiFirst;
  }

  void RebuildCandidates() {
    for (auto& candidates : ByAsciiFirst) candidates.clear();
    NonAsciiFirst.clear();
    for (size_t index = 0; index < WideSymbols.size(); ++index) {
      const WideString& symbol = WideSymbols[index];
      if (symbol.empty()) continue;  // has no first character, so never matches
      auto& candidates = symbol[0] < 128 ? ByAsciiFirst[symbol[0]] : NonAsciiFirst;
      candidates.push_back(static_cast<int32_t>(index));
    }
  }
};

// The registry exists from its first use to the end of the process. Being a
// function-local static, it is constructed before the first registration even
// when that registration comes from the constructor of another global (the
// operator table), whatever the order of initialisation between units.
TOperatorRegistry& Registry() {
  static TOperatorRegistry registry;
  return registry;
}

bool IsQuoteOf(const TWordToken& token, char16_t quote) {
  return token.Text.size() == 1 && token.Text[0] == quote;
}

// 1 for a double quote token, 2 for a single quote token, else 0.
int32_t QuoteKindOf(const TWordToken& token) {
  if (IsQuoteOf(token, kDoubleQuote)) return 1;
  if (IsQuoteOf(token, kSingleQuote)) return 2;
  return 0;
}

// A string literal at `index`: a lone quote token and everything up to the
// next token of the same quote on the same line. Returns the index after the
// closing quote, or 0 when `index` opens no literal. When the lines never go
// down through the array, the search ends with the opening quote's line;
// otherwise it looks on to the end of the array.
size_t StringLiteralEnd(TTokenRun tokens, size_t index, bool linesAscending) {
  const TWordToken& opening = tokens[index];
  if (QuoteKindOf(opening) == 0) return 0;
  const char16_t quote = opening.Text[0];
  for (size_t closing = index + 1; closing < tokens.size(); ++closing) {
    const TWordToken& candidate = tokens[closing];
    if (candidate.Line != opening.Line) {
      if (linesAscending) return 0;
      continue;
    }
    if (IsQuoteOf(candidate, quote)) return closing + 1;
  }
  return 0;
}

// A comment at `index`: two adjacent tokens that spell "//" and the rest of
// the first one's line. Returns the index of the first token after it, or 0
// when `index` starts none.
size_t CommentEnd(TTokenRun tokens, size_t index) {
  const WideString& first = tokens[index].Text;
  if (first.empty() || first[0] != kSlash || index + 1 >= tokens.size()) return 0;
  const WideString& second = tokens[index + 1].Text;
  if (first.size() + second.size() != 2) return 0;
  for (char16_t c : second)
    if (c != kSlash) return 0;
  if (first.size() == 2 && first[1] != kSlash) return 0;
  const int32_t line = tokens[index].Line;
  size_t next = index + 2;
  while (next < tokens.size() && tokens[next].Line == line) ++next;
  return next;
}

// How many tokens from `index` on spell `symbol` when their texts are put
// together, or 0 when they do not. At most as many tokens are joined as the
// symbol has characters; a text that stops being a prefix of the symbol can
// never become equal to it, so the attempt ends there.
size_t TokensSpelling(TTokenRun tokens, size_t index, const WideString& symbol) {
  size_t matched = 0;
  for (size_t used = 0; used < symbol.size(); ++used) {
    if (index + used >= tokens.size()) return 0;
    const WideString& text = tokens[index + used].Text;
    if (text.size() > symbol.size() - matched) return 0;
    if (symbol.compare(matched, text.size(), text) != 0) return 0;
    matched += text.size();
    if (matched == symbol.size()) return used + 1;
  }
  return 0;
}

// What the joining pass does at one index: the action, the index after the
// tokens it takes, and for an operator the registry entry that matched.
enum class TJoinAction : uint8_t { Copy, Literal, Comment, Operator };

struct TJoinStep {
  TJoinAction Action;
  size_t Next;
  int32_t Symbol;
};

// Tries at `index`, in this order, a string literal, a comment and the
// registered symbols, longest first; a token none of them takes is copied.
TJoinStep PlanJoinStep(TTokenRun tokens, size_t index, bool linesAscending,
                       const TOperatorRegistry& registry) {
  if (const size_t next = StringLiteralEnd(tokens, index, linesAscending))
    return {TJoinAction::Literal, next, -1};
  if (const size_t next = CommentEnd(tokens, index)) return {TJoinAction::Comment, next, -1};
  const TWordToken& first = tokens[index];
  if (first.Kind != tkNumber && !first.Text.empty()) {
    for (int32_t symbolIndex : registry.Candidates(first.Text[0])) {
      const WideString& symbol = registry.WideSymbols[symbolIndex];
      if (symbol[0] != first.Text[0]) continue;
      if (const size_t used = TokensSpelling(tokens, index, symbol))
        return {TJoinAction::Operator, index + used, symbolIndex};
    }
  }
  return {TJoinAction::Copy, index + 1, -1};
}

// Appends the token that `step`, planned at `index`, makes.
void EmitJoinStep(TTokenRun tokens, size_t index, const TJoinStep& step,
                  const TOperatorRegistry& registry, TWordTokenArray& output) {
  const TWordToken& first = tokens[index];
  switch (step.Action) {
    case TJoinAction::Copy:
      output.push_back(first);
      break;
    case TJoinAction::Comment:
      break;
    case TJoinAction::Literal: {
      size_t length = 0;
      for (size_t k = index; k < step.Next; ++k) length += tokens[k].Text.size();
      WideString text;
      text.reserve(length);
      for (size_t k = index; k < step.Next; ++k) text += tokens[k].Text;
      output.push_back(TWordToken{first.Position, static_cast<int32_t>(length), first.Line,
                                  tkString, std::move(text), QuoteKindOf(first)});
      break;
    }
    case TJoinAction::Operator:
      output.push_back(TWordToken{first.Position,
                                  static_cast<int32_t>(registry.Symbols[step.Symbol].size()),
                                  first.Line, tkOperator, registry.WideSymbols[step.Symbol], 0});
      break;
  }
}

// Calls `take(start, scanned, line)` for every token of the normalised text,
// in text order: one pass of the scanner, with the 0-based start.
template <typename TTake>
void ScanTokens(std::u16string_view text, TTake&& take) {
  int32_t line = 0;
  size_t index = 0;
  while (index < text.size()) {
    if (text[index] == kCarriageReturn) {
      ++line;
      index += 2;
      continue;
    }
    const TScannedToken scanned = ScanToken(text, index);
    take(index, scanned, line);
    index += scanned.Length;
  }
}

// A run [start, start + count) cut to the array; a negative start counts as 0
// and a negative count as an empty run.
struct TRunBounds {
  size_t Start;
  size_t End;
};

TRunBounds ClampRun(size_t size, int32_t start, int32_t count) {
  const size_t first = start < 0 ? 0 : std::min(static_cast<size_t>(start), size);
  const size_t wanted = count < 0 ? 0 : static_cast<size_t>(count);
  return {first, first + std::min(wanted, size - first)};
}

// Compares a token text with a word already lower-cased, as the text would
// compare after conversion to code page 932 and lower-casing. ASCII text
// converts to the same bytes, so it is compared in place; any other text is
// converted, since the code page maps some characters to ASCII bytes (U+00A5
// to "\", characters it lacks to "?").
bool TextEqualsFolded(const WideString& text, std::string_view foldedWord) {
  for (char16_t c : text)
    if (c >= 0x80) return LowerAscii(WideToAnsi(text)) == foldedWord;
  if (text.size() != foldedWord.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<unsigned char>(foldedWord[i])) return false;
  }
  return true;
}

}  // namespace

// --- Scanner ---------------------------------------------------------------

bool IsDigitChar(char16_t c) {
  return IsDigit(c);
}

bool IsSymbolChar(char16_t c) {
  return IsSymbol(c);
}

// Line breaks are normalised on the code page 932 form of the text, so the
// positions count in the text as the engine's 8-bit side would give it back.
// Pure ASCII text comes back from that round trip unchanged, so only its line
// breaks are rewritten, and a text already in CR LF form is scanned in place.
TWordTokenArray SplitWordTokens(std::u16string_view text) {
  WideString normalised;
  std::u16string_view view = text;
  if (IsAsciiText(text)) {
    if (const size_t missing = MissingLineBreakHalves(text); missing != 0) {
      normalised = NormaliseLineBreaks(text, missing);
      view = normalised;
    }
  } else {
    AnsiString ansi = WideToAnsi(text);
    const std::string_view ansiView(ansi);
    // CR and LF are single bytes in code page 932 and never the second byte
    // of a double-byte character, so the bytes can be rewritten directly.
    if (const size_t missing = MissingLineBreakHalves(ansiView); missing != 0)
      ansi = NormaliseLineBreaks(ansiView, missing);
    normalised = AnsiToWide(ansi);
    view = normalised;
  }

  // The scan is cheap next to the tokens it makes, so it runs once to count
  // them and once to build them: the array is allocated at its final length
  // and no token is moved afterwards.
  size_t count = 0;
  ScanTokens(view, [&](size_t, const TScannedToken&, int32_t) { ++count; });
  TWordTokenArray tokens;
  tokens.reserve(count);
  ScanTokens(view, [&](size_t start, const TScannedToken& scanned, int32_t line) {
    tokens.push_back(TWordToken{static_cast<int32_t>(start + 1),
                                static_cast<int32_t>(scanned.Length), line, scanned.Kind,
                                WideString(view.substr(start, scanned.Length)), 0});
  });
  return tokens;
}

size_t AdvanceByPositions(std::u16string_view script, size_t index, int64_t positions) {
  while (positions > 0 && index < script.size()) {
    const TScriptCharacter character = ScriptCharacterAt(script, index);
    if (character.Positions > positions) break;
    positions -= character.Positions;
    index += character.Units;
  }
  return index;
}

size_t ScriptIndexOfPosition(std::u16string_view script, int32_t position) {
  return AdvanceByPositions(script, 0, static_cast<int64_t>(position) - 1);
}

int32_t ColumnOfPosition(std::u16string_view script, int32_t position) {
  const size_t target = ScriptIndexOfPosition(script, position);
  int32_t column = 1;
  for (size_t index = 0; index < target;) {
    const TScriptCharacter character = ScriptCharacterAt(script, index);
    column = character.IsLineBreak ? 1 : column + 1;
    index += character.Units;
  }
  return column;
}

int32_t NextWordToken(std::u16string_view text, int32_t& line, int32_t position,
                      TWordToken& token) {
  if (position < 1) return -1;  // no character stands before the first
  size_t index = static_cast<size_t>(position) - 1;
  int32_t lineAfter = line;
  while (index < text.size() && text[index] == kCarriageReturn) {
    ++lineAfter;
    index += 2;
  }
  line = lineAfter;
  if (index >= text.size()) return -1;
  const TScannedToken scanned = ScanToken(text, index);
  token.Position = static_cast<int32_t>(index + 1);
  token.Length = static_cast<int32_t>(scanned.Length);
  token.Line = line;
  token.Kind = scanned.Kind;
  token.Text.assign(text.substr(index, scanned.Length));
  token.Quote = 0;
  return static_cast<int32_t>(index + scanned.Length + 1);
}

TWordToken MakeWordToken(int32_t position, int32_t length, int32_t line, int32_t kind,
                         const AnsiString& text) {
  return TWordToken{position, length, line, kind, AnsiToWide(text), 0};
}

// --- Joining pass ----------------------------------------------------------

const std::vector<AnsiString>& OperatorSymbols() {
  return Registry().Symbols;
}

int32_t OperatorSymbolCount() {
  return Registry().Count;
}

void RegisterOperatorSymbol(const AnsiString& symbol) {
  TOperatorRegistry& registry = Registry();
  AnsiString folded = LowerAscii(symbol);
  if (std::find(registry.Folded.begin(), registry.Folded.end(), folded) == registry.Folded.end()) {
    // Before the first shorter entry: longest first, and among equal lengths
    // the older registration first.
    const auto shorter =
        std::find_if(registry.Symbols.begin(), registry.Symbols.end(),
                     [&](const AnsiString& entry) { return entry.size() < symbol.size(); });
    const auto offset = shorter - registry.Symbols.begin();
    registry.Symbols.insert(shorter, symbol);
    registry.Folded.insert(registry.Folded.begin() + offset, std::move(folded));
    registry.WideSymbols.insert(registry.WideSymbols.begin() + offset, AnsiToWide(symbol));
    registry.RebuildCandidates();
  }
  registry.Count = static_cast<int32_t>(registry.Symbols.size());
}

// At each token a string literal is tried first, then a comment, then an
// operator; a token none of them takes is copied as it is. Worked example:
// "$a+++$b" scans to "$" "a" "+" "+" "+" "$" "b"; at the first "+" the
// longest symbol that the following tokens spell is "++", so the result is
// "$" "a" "++" "+" "$" "b".
TWordTokenArray JoinWordTokens(TTokenRun tokens) {
  const TOperatorRegistry& registry = Registry();
  const bool linesAscending = std::is_sorted(
      tokens.begin(), tokens.end(),
      [](const TWordToken& left, const TWordToken& right) { return left.Line < right.Line; });
  // Planning a step costs little next to making its token, so the steps are
  // planned once to count the output and again to make it: the array is
  // allocated at its final length and no token is moved afterwards.
  size_t count = 0;
  for (size_t index = 0; index < tokens.size();) {
    const TJoinStep step = PlanJoinStep(tokens, index, linesAscending, registry);
    if (step.Action != TJoinAction::Comment) ++count;
    index = step.Next;
  }
  TWordTokenArray output;
  output.reserve(count);
  for (size_t index = 0; index < tokens.size();) {
    const TJoinStep step = PlanJoinStep(tokens, index, linesAscending, registry);
    EmitJoinStep(tokens, index, step, registry, output);
    index = step.Next;
  }
  return output;
}

// --- Token run operations --------------------------------------------------

WideString TokensToText(TTokenRun tokens, int32_t start, int32_t count) {
  const TRunBounds run = ClampRun(tokens.size(), start, count < 0 ? INT32_MAX : count);
  size_t length = 0;
  for (size_t k = run.Start; k < run.End; ++k) length += tokens[k].Text.size();
  WideString text;
  text.reserve(length);
  for (size_t k = run.Start; k < run.End; ++k) text += tokens[k].Text;
  return text;
}

TWordTokenArray CopyTokens(TTokenRun tokens, int32_t start, int32_t count) {
  const TRunBounds run = ClampRun(tokens.size(), start, count);
  return TWordTokenArray(tokens.begin() + run.Start, tokens.begin() + run.End);
}

TWordTokenArray ConcatTokens(TTokenRun first, TTokenRun second) {
  TWordTokenArray result;
  result.reserve(first.size() + second.size());
  result.insert(result.end(), first.begin(), first.end());
  result.insert(result.end(), second.begin(), second.end());
  return result;
}

TWordTokenArray DeleteTokens(TTokenRun tokens, int32_t start, int32_t count) {
  const TRunBounds run = ClampRun(tokens.size(), start, count);
  TWordTokenArray result;
  result.reserve(tokens.size() - (run.End - run.Start));
  result.insert(result.end(), tokens.begin(), tokens.begin() + run.Start);
  result.insert(result.end(), tokens.begin() + run.End, tokens.end());
  return result;
}

int32_t FindToken(TTokenRun tokens, const AnsiString& word, int32_t kind, int32_t start) {
  const AnsiString folded = LowerAscii(word);
  for (size_t k = start < 0 ? 0 : static_cast<size_t>(start); k < tokens.size(); ++k) {
    if (kind >= 0 && tokens[k].Kind != kind) continue;
    if (TextEqualsFolded(tokens[k].Text, folded)) return static_cast<int32_t>(k);
  }
  return -1;
}

}  // namespace zelk
