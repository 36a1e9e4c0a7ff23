#include "Entry.h"

#include <algorithm>

namespace zelk::cli {
namespace {

// The scanner's tokens joined: literals become one tkString token each and
// comments are gone, so what remains of brackets and quotes is code.
TWordTokenArray Joined(const WideString& text) {
  return JoinWordTokens(SplitWordTokens(text));
}

bool IsLoneQuote(const TWordToken& token) {
  return token.Kind != tkString && (token.Text == u"\"" || token.Text == u"'");
}

}  // namespace

bool EntryContinues(const WideString& text) {
  int64_t open = 0;
  for (const TWordToken& token : Joined(text)) {
    if (token.Kind == tkString) continue;
    if (IsLoneQuote(token)) return false;
    for (char16_t c : token.Text) {
      if (c == u'(' || c == u'[' || c == u'{') ++open;
      if (c == u')' || c == u']' || c == u'}') {
        if (--open < 0) return false;
      }
    }
  }
  return open > 0;
}

TWordTokenArray EntryTokens(const WideString& text) {
  TWordTokenArray tokens = Joined(text);
  auto last = std::find_if(tokens.rbegin(), tokens.rend(),
                           [](const TWordToken& token) { return token.Kind != tkSpace; });
  if (last == tokens.rend()) return {};
  if (last->Text != u";" && last->Text != u"}") {
    TWordToken semicolon{last->Position + last->Length, 1, last->Line, tkSymbol, u";", 0};
    tokens.insert(last.base(), std::move(semicolon));
  }
  return tokens;
}

}  // namespace zelk::cli
