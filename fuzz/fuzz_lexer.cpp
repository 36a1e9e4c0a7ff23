// Feeds arbitrary bytes to the lexical stage and the token-run operations,
// and checks what the scanner and the joining pass promise for every text:
// the scanner's tokens cover the line-break-normalised text exactly, in text
// order, and each token's Text is the slice its Position and Length name;
// the joining pass makes only tokens of the kinds it may make, in text order,
// and each string literal it makes begins and ends with its quote. The
// run operations are called with indexes taken from the input, in range and
// out of it, and must neither fail nor read outside the array.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "WordTokenizer.h"
#include "zelkConsts.h"
#include "zelkMounting.h"

namespace {

// A broken promise: abort, so that libFuzzer keeps the input as a crash.
void Require(bool condition) {
  if (!condition) std::abort();
}

// The text as the scanner sees it after normalising the line breaks: through
// code page 932 and back, so characters it cannot hold read as "?". Line
// breaks make no tokens, so they are left out.
std::u16string TextWithoutLineBreaks(std::u16string_view text) {
  std::u16string normalised = zelk::AnsiToWide(zelk::WideToAnsi(text));
  std::u16string result;
  for (char16_t c : normalised) {
    if (c != u'\r' && c != u'\n') result += c;
  }
  return result;
}

void CheckScannerTokens(std::u16string_view text, const zelk::TWordTokenArray& tokens) {
  std::u16string covered;
  int32_t previousEnd = 1;
  int32_t previousLine = 0;
  for (const zelk::TWordToken& token : tokens) {
    Require(token.Kind >= zelk::tkWord && token.Kind <= zelk::tkSymbol);
    Require(token.Length > 0 && static_cast<size_t>(token.Length) == token.Text.size());
    Require(token.Position >= previousEnd && token.Line >= previousLine);
    Require(token.Quote == 0);
    previousEnd = token.Position + token.Length;
    previousLine = token.Line;
    covered += token.Text;
  }
  Require(covered == TextWithoutLineBreaks(text));
}

void CheckJoinedTokens(const zelk::TWordTokenArray& tokens) {
  int32_t previousPosition = 0;
  for (const zelk::TWordToken& token : tokens) {
    Require(token.Kind != zelk::tkComment && token.Kind >= zelk::tkWord &&
            token.Kind <= zelk::tkOperator);
    Require(token.Position > previousPosition);
    previousPosition = token.Position;
    if (token.Kind == zelk::tkString) {
      Require(token.Text.size() >= 2 && token.Text.front() == token.Text.back());
      Require(token.Quote == (token.Text.front() == u'"' ? 1 : 2));
    }
  }
}

// The token-run operations, with indexes and counts taken from the input.
void RunOperations(FuzzedDataProvider& input, const zelk::TWordTokenArray& tokens) {
  const int32_t size = static_cast<int32_t>(tokens.size());
  const zelk::TTokenRun run(tokens);
  const int32_t start = input.ConsumeIntegralInRange<int32_t>(0, size);
  const int32_t count = input.ConsumeIntegralInRange<int32_t>(-1, size + 2);

  const zelk::WideString text = zelk::TokensToText(run, start, count);
  Require(text.size() <= zelk::TokensToText(run).size());

  const zelk::TWordTokenArray copy = zelk::CopyTokens(run, start, count < 0 ? 0 : count);
  Require(static_cast<int32_t>(copy.size()) <= size - start);

  const zelk::TWordTokenArray joined = zelk::ConcatTokens(run, copy);
  Require(joined.size() == tokens.size() + copy.size());

  if (count >= 0 && start + count <= size) {
    const zelk::TWordTokenArray rest = zelk::DeleteTokens(run, start, count);
    Require(static_cast<int32_t>(rest.size()) == size - count);
  }

  if (size > 0) {
    const zelk::TWordToken& probe = tokens[static_cast<size_t>(start % size)];
    const int32_t found = zelk::FindToken(run, zelk::WideToAnsi(probe.Text), -1, 0);
    Require(found >= 0 && found <= start % size);
  }
  Require(zelk::FindToken(run, "function", zelk::tkWord, start) < size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The joining pass needs the registered operator symbols.
  static const bool operatorsReady = (zelk::GlobalOperators(), true);
  (void)operatorsReady;

  FuzzedDataProvider input(data, size);
  const bool asCodePage = input.ConsumeBool();
  const std::string bytes = input.ConsumeRandomLengthString(size);
  const std::u16string text = asCodePage ? zelk::AnsiToWide(bytes) : zelk::Utf8ToWide(bytes);

  const zelk::TWordTokenArray scanned = zelk::SplitWordTokens(text);
  CheckScannerTokens(text, scanned);
  const zelk::TWordTokenArray joined = zelk::JoinWordTokens(scanned);
  CheckJoinedTokens(joined);
  RunOperations(input, scanned);
  RunOperations(input, joined);
  return 0;
}
