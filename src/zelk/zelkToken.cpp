#include "zelkToken.h"

#include <charconv>
#include <limits>

#include "zelkAssert.h"
#include "zelkMounting.h"

namespace zelk {

// --- TProcTokenList --------------------------------------------------------

TProcToken& TProcTokenList::Add(TWordTokenArray tokens, int32_t kind, TVar value) {
  auto token = std::make_unique<TProcToken>();
  token->Tokens = std::move(tokens);
  token->Kind = kind;
  token->Value = std::move(value);
  return Append(std::move(token));
}

TProcToken& TProcTokenList::AddCopy(const TProcToken& token) {
  auto copy = std::make_unique<TProcToken>();
  copy->Tokens = token.Tokens;
  copy->Kind = token.Kind;
  AssignVar(copy->Value, token.Value);
  return Append(std::move(copy));
}

std::unique_ptr<TProcToken> TProcTokenList::Take(int32_t index) {
  Get(index);  // range check
  auto it = FItems.begin() + index;
  std::unique_ptr<TProcToken> token = std::move(*it);
  FItems.erase(it);
  return token;
}

TProcToken& TProcTokenList::Append(std::unique_ptr<TProcToken> token) {
  FItems.push_back(std::move(token));
  return *FItems.back();
}

std::vector<std::unique_ptr<TProcToken>> TProcTokenList::TakeAll() {
  std::vector<std::unique_ptr<TProcToken>> items = std::move(FItems);
  FItems.clear();
  return items;
}

void TProcTokenList::Delete(int32_t index) {
  Take(index);
}

TProcToken& TProcTokenList::Get(int32_t index) const {
  ZELK_ASSERT(index >= 0 && index < Count(), "an element index inside the list");
  return *FItems[static_cast<size_t>(index)];
}

int32_t TProcTokenList::IndexOf(const TProcToken* token) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].get() == token) return i;
  return -1;
}

void TProcTokenList::Clear() {
  FItems.clear();
}

void CopyProcToken(TProcToken& dest, const TProcToken& source) {
  if (&dest == &source) return;
  dest.Tokens = source.Tokens;
  dest.Kind = source.Kind;
  AssignVar(dest.Value, source.Value);
}

void ClearProcToken(TProcToken& token) {
  FreeVar(token.Value);
  token.Tokens.clear();
  token.Kind = pkVariable;
}

// --- Compiler --------------------------------------------------------------

int32_t MatchBracket(TTokenRun tokens, int32_t start, std::u16string_view open,
                     std::u16string_view close) {
  const int32_t count = static_cast<int32_t>(tokens.size());
  ZELK_ASSERT(start >= 0 && start < count, "callers start a bracket inside the run");
  if (tokens[static_cast<size_t>(start)].Text != open) {
    throw TokenError(TMessageId::InvalidCharacter, tokens[static_cast<size_t>(start)]);
  }
  int32_t depth = 0;
  for (int32_t i = start; i < count; ++i) {
    const WideString& text = tokens[static_cast<size_t>(i)].Text;
    if (text == open) {
      ++depth;
    } else if (text == close) {
      --depth;
    }
    if (depth == 0) return i - start + 1;
  }
  throw TokenError(FormatMessage(TMessageId::BracketRequired, {WideToAnsi(close)}),
                   tokens[static_cast<size_t>(start)]);
}

namespace {

bool IsBooleanWord(const WideString& text, bool& value) {
  const AnsiString lowered = LowerAscii(WideToAnsi(text));
  if (lowered == "true") {
    value = true;
    return true;
  }
  if (lowered == "false") {
    value = false;
    return true;
  }
  return false;
}

TWordTokenArray Slice(TTokenRun tokens, int32_t start, int32_t count) {
  return TWordTokenArray(tokens.begin() + start, tokens.begin() + start + count);
}

// The value of a number token (digits, optionally a point and digits), read
// with "." as the decimal separator whatever the process locale. A literal
// beyond the range of a Double becomes infinity; one too small for it, 0.
double NumberLiteralValue(const WideString& text) {
  const AnsiString digits = WideToAnsi(text);
  double value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error == std::errc::result_out_of_range) {
    const bool large = digits.find_first_of("123456789") < digits.find('.');
    return large ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
}

TVar ScalarValue(const TVariant& value) {
  TVar var;
  NewVar(var, AnsiString(), value);
  return var;
}

// The operand mode of the operator row named by `token`, or -1.
int32_t OperandModeOf(const TWordToken& token) {
  const TOperators& operators = GlobalOperators();
  const int32_t row = operators.IndexOfText(token.Text);
  return row < 0 ? -1 : operators.Item(row).OperandMode;
}

// Glues every increment and decrement operator to the variable reference
// beside it, scanning from the right: ‘$a ++$b’ gives `$a` and ‘++$b’, and
// ‘++$a++’ takes both operators. The elements are moved into a new sequence
// as they are scanned, so that gluing never shifts the rest of the list.
void GlueIncrements(TProcTokenList& list) {
  std::vector<std::unique_ptr<TProcToken>> items = list.TakeAll();
  // The elements from the right end, in reverse order: the last one pushed is
  // the element right after the one being looked at.
  std::vector<std::unique_ptr<TProcToken>> reversed;
  reversed.reserve(items.size());
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    std::unique_ptr<TProcToken> a = std::move(*it);
    if (!reversed.empty()) {
      TProcToken& b = *reversed.back();
      const bool prefix = a->Kind == pkOperator && b.Kind == pkVariable &&
                          OperandModeOf(a->Tokens.front()) == omIncrement;
      const bool postfix = a->Kind == pkVariable && b.Kind == pkOperator &&
                           OperandModeOf(b.Tokens.front()) == omIncrement;
      if (prefix || postfix) {
        a->Tokens.insert(a->Tokens.end(), b.Tokens.begin(), b.Tokens.end());
        a->Kind = pkVariable;
        reversed.pop_back();
      }
    }
    reversed.push_back(std::move(a));
  }
  for (auto it = reversed.rbegin(); it != reversed.rend(); ++it) list.Append(std::move(*it));
}

// Every parenthesis or index bracket of an expression costs one level of
// nesting when it is evaluated (a group, an argument list, an index), and
// each level compiles the rest of the run again. An expression nested deeper
// than the levels left can never be evaluated, so it is rejected here, at the
// bracket that crosses the limit, before the nested levels copy their runs
// over and over (which would take time quadratic in the depth).
void CheckNesting(const TRunContext& context, TTokenRun tokens) {
  const int32_t levelsLeft = MaxNestingDepth - context.Depth();
  int32_t depth = 0;
  for (const TWordToken& token : tokens) {
    if (token.Text == u"(" || token.Text == u"[") {
      if (++depth > levelsLeft) throw TokenError(TMessageId::NestingTooDeep, token);
    } else if (token.Text == u")" || token.Text == u"]") {
      --depth;
    }
  }
}

}  // namespace

// A "[" among the last two tokens of the run is not taken into the
// reference, so ‘$a[]’ at the end of an expression is not an index.
int32_t VariableReferenceLength(TTokenRun tokens, int32_t start) {
  const int32_t count = static_cast<int32_t>(tokens.size());
  const TWordToken& dollar = tokens[static_cast<size_t>(start)];
  if (start + 1 < count && tokens[static_cast<size_t>(start) + 1].Text == u"{") {
    return 1 + MatchBracket(tokens, start + 1, u"{", u"}");
  }
  if (start + 1 < count) {
    const TWordToken& name = tokens[static_cast<size_t>(start) + 1];
    if (name.Kind == tkWord && name.Position == dollar.Position + 1) {
      int32_t k = 1;
      while (start + k + 1 < count && tokens[static_cast<size_t>(start + k + 1)].Text == u"[" &&
             start + k + 3 < count) {
        k += MatchBracket(tokens, start + k + 1, u"[", u"]");
      }
      return k + 1;
    }
  }
  throw TokenError(TMessageId::InvalidCharacter, dollar);
}

std::unique_ptr<TProcTokenList> CompileExpression(const TRunContext& context, TTokenRun tokens) {
  CheckNesting(context, tokens);
  auto list = std::make_unique<TProcTokenList>();
  const int32_t count = static_cast<int32_t>(tokens.size());
  int32_t e = 0;
  while (e < count) {
    const TWordToken& token = tokens[static_cast<size_t>(e)];
    bool boolean = false;
    if (token.Text == u"$") {
      const int32_t length = VariableReferenceLength(tokens, e);
      list->Add(Slice(tokens, e, length), pkVariable, TVar());
      e += length;
    } else if (token.Kind == tkString) {
      list->Add({token}, pkValue,
                ScalarValue(TVariant::WideText(
                    std::u16string_view(token.Text).substr(1, token.Text.size() - 2))));
      ++e;
    } else if (token.Kind == tkNumber) {
      list->Add({token}, pkValue, ScalarValue(TVariant::Double(NumberLiteralValue(token.Text))));
      ++e;
    } else if (token.Kind == tkWord && IsBooleanWord(token.Text, boolean)) {
      list->Add({token}, pkValue, ScalarValue(TVariant::Boolean(boolean)));
      ++e;
    } else if (token.Kind == tkSpace) {
      ++e;
    } else {
      if (GlobalOperators().IndexOfText(token.Text) >= 0) {
        list->Add({token}, pkOperator, TVar());
        ++e;
      } else if (!context.FindFunction(LowerAscii(WideToAnsi(token.Text))).Name.empty()) {
        int32_t length = 1;
        if (e + 1 < count && tokens[static_cast<size_t>(e) + 1].Text == u"(") {
          length += MatchBracket(tokens, e + 1, u"(", u")");
        }
        list->Add(Slice(tokens, e, length), pkFunction, TVar());
        e += length;
      } else if (token.Text == u"(") {
        const int32_t length = MatchBracket(tokens, e, u"(", u")");
        list->Add(Slice(tokens, e, length), pkGroup, TVar());
        e += length;
      } else {
        throw TokenError(TMessageId::UndefinedIdentifier, token);
      }
    }
  }
  GlueIncrements(*list);
  return list;
}

}  // namespace zelk
