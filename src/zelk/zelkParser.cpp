#include "zelkParser.h"

#include <algorithm>
#include <array>
#include <new>
#include <stdexcept>

#include "zelkAssert.h"
#include "zelkMounting.h"

namespace zelk {
namespace {

// A function call collects at most this many arguments when its function
// takes "n or more"; one more fails the call rather than being stored.
constexpr int32_t MaxCallArguments = 255;

// The script error at a whole run: its joined text, the position and line of
// its first token.
ETokenError RunError(const AnsiString& message, TTokenRun run) {
  if (run.empty()) return ETokenError(message, "", 0, 0);
  return ETokenError(message, WideToAnsi(TokensToText(run)), run.front().Position,
                     run.front().Line);
}

// Moves the final element of an evaluation into a result token: the same as
// CopyProcToken followed by releasing the source, without copying the value.
void MoveProcToken(TProcToken& dest, TProcToken&& source) {
  dest.Tokens = std::move(source.Tokens);
  dest.Kind = source.Kind;
  MoveVarValue(dest.Value, source.Value);
}

// The elements of a list under reduction, linked both ways, so that taking
// an operand out costs the same wherever it stands and however long the
// expression is. A node whose token was taken out stays, empty, so that an
// operator consumed as an operand before its turn is recognised.
class TReductionChain {
 public:
  explicit TReductionChain(std::vector<std::unique_ptr<TProcToken>> tokens) {
    const int32_t count = static_cast<int32_t>(tokens.size());
    FNodes.reserve(tokens.size());
    for (int32_t i = 0; i < count; ++i)
      FNodes.push_back(
          {std::move(tokens[static_cast<size_t>(i)]), i - 1, i + 1 < count ? i + 1 : -1});
    FFirst = count > 0 ? 0 : -1;
  }

  int32_t Size() const { return static_cast<int32_t>(FNodes.size()); }
  bool Contains(int32_t node) const { return FNodes[Index(node)].Token != nullptr; }
  TProcToken& Get(int32_t node) const { return *FNodes[Index(node)].Token; }
  // The neighbours of a node still in the chain; -1 at either end.
  int32_t Previous(int32_t node) const { return FNodes[Index(node)].Previous; }
  int32_t Next(int32_t node) const { return FNodes[Index(node)].Next; }

  std::unique_ptr<TProcToken> Take(int32_t node) {
    TNode& taken = FNodes[Index(node)];
    if (taken.Previous >= 0) {
      FNodes[Index(taken.Previous)].Next = taken.Next;
    } else {
      FFirst = taken.Next;
    }
    if (taken.Next >= 0) FNodes[Index(taken.Next)].Previous = taken.Previous;
    taken.Previous = taken.Next = -1;
    return std::move(taken.Token);
  }

  // Puts the elements still in the chain back into `list`, in their order.
  void ReturnTo(TProcTokenList& list) {
    for (int32_t node = FFirst; node >= 0; node = FNodes[Index(node)].Next)
      list.Append(std::move(FNodes[Index(node)].Token));
    FFirst = -1;
  }

 private:
  struct TNode {
    std::unique_ptr<TProcToken> Token;
    int32_t Previous;
    int32_t Next;
  };
  static size_t Index(int32_t node) { return static_cast<size_t>(node); }

  std::vector<TNode> FNodes;
  int32_t FFirst = -1;
};

// One operator waiting for its turn: its row and its node in the chain. The
// operator's token is kept to report an operator that an increment or
// decrement consumed as its operand before the turn came.
struct TWorkEntry {
  int32_t Row;
  int32_t Node;
  TWordToken OperatorToken;
};

// The number of priority levels; level 0 is reduced first.
constexpr size_t LevelCount = 6;

// Expands the double-quoted literal of a pkValue element and makes its value
// the expanded text. Single-quoted literals and literals expanded before keep
// the value the compiler gave them.
void ExpandValueLiteral(TRunContext& context, TProcToken& element, TVarMemory& memory) {
  const WideString& text = element.Tokens.front().Text;
  if (text.empty() || text.front() != u'"') return;
  element.Tokens = ExpandStringLiteral(context, std::move(element.Tokens), memory);
  const WideString& expanded = element.Tokens.front().Text;
  TVar value;
  NewVar(value, AnsiString(),
         TVariant::WideText(std::u16string_view(expanded).substr(1, expanded.size() - 2)));
  AnsiString name = std::move(element.Value.Name);
  element.Value = std::move(value);
  element.Value.Name = std::move(name);
}

// Brings one element that is no operator to its value: a call is made, a
// group evaluated, a variable resolved (without creation) and a
// double-quoted literal expanded. These are the last three passes of an
// evaluation, in their order, applied to one element.
void ReduceElement(TRunContext& context, TProcToken& element, TVarMemory& memory) {
  if (element.Kind == pkFunction) CallFunctionToken(context, element.Tokens, memory, element);
  if (element.Kind == pkGroup) {
    const TTokenRun group(element.Tokens);
    EvaluateTokens(context, group.subspan(1, group.size() - 2), memory, element);
  }
  if (element.Kind == pkVariable) {
    ResolveVariable(context, element, memory, false);
  } else if (element.Kind == pkValue && !element.Tokens.empty() &&
             element.Tokens.front().Kind == tkString) {
    ExpandValueLiteral(context, element, memory);
  }
}

// Evaluates an operand taken out of the expression's list, as evaluating a
// list of that one element would. An operator element needs the whole
// evaluation (where it fails for want of operands, or stays an empty value);
// any other element only needs ReduceElement.
void EvaluateOperand(TRunContext& context, std::unique_ptr<TProcToken> operand, TVarMemory& memory,
                     TProcToken& result) {
  if (operand->Kind == pkOperator) {
    TProcTokenList list;
    list.Append(std::move(operand));
    EvaluateProcTokens(context, list, memory, result);
    return;
  }
  ReduceElement(context, *operand, memory);
  MoveProcToken(result, std::move(*operand));
}

void ReduceOperator(TRunContext& context, TReductionChain& chain, const TWorkEntry& entry,
                    TVarMemory& memory) {
  const int32_t h = entry.Node;
  if (!chain.Contains(h))
    throw TokenError(TMessageId::OperatorAlreadyConsumed, entry.OperatorToken);
  const TOperationData& row = GlobalOperators().Item(entry.Row);
  TProcToken& op = chain.Get(h);

  std::unique_ptr<TProcToken> left;
  std::unique_ptr<TProcToken> right;
  if (row.Fixity == fxBinary || row.Fixity == fxBinaryRightToLeft || row.Fixity == fxPostfix) {
    const int32_t before = chain.Previous(h);
    const int32_t after = chain.Next(h);
    const bool unaryMinus = row.Name == "-" &&
                            (before < 0 || chain.Get(before).Kind == pkOperator) && after >= 0 &&
                            chain.Get(after).Kind == pkValue;
    if (unaryMinus) {
      // "-" right before a value, first or after another operator: its left
      // operand is an empty value standing for 0, so the result is the
      // negated right operand. Nothing is taken out of the list.
      auto zero = std::make_unique<TProcToken>();
      zero->Tokens = {
          MakeWordToken(entry.OperatorToken.Position, 1, entry.OperatorToken.Line, tkNumber, "0")};
      zero->Kind = pkValue;
      left = std::move(zero);
    } else {
      if (before < 0) throw TokenError(TMessageId::MissingOperand, entry.OperatorToken);
      left = chain.Take(before);
    }
  }
  if (row.Fixity == fxBinary || row.Fixity == fxBinaryRightToLeft || row.Fixity == fxPrefix) {
    const int32_t after = chain.Next(h);
    if (after < 0) throw TokenError(TMessageId::MissingOperand, entry.OperatorToken);
    right = chain.Take(after);
  }

  if (row.OperandMode == omValues) {
    TProcToken leftValue;
    TProcToken rightValue;
    if (left) EvaluateOperand(context, std::move(left), memory, leftValue);
    if (right) EvaluateOperand(context, std::move(right), memory, rightValue);
    ApplyOperator(row.Handler, leftValue.Value, rightValue.Value, op.Value, op.Tokens);
    op.Kind = pkValue;
  } else if (row.OperandMode == omAssign) {
    if (!left) throw TokenError(TMessageId::CannotAssign, entry.OperatorToken);
    TProcToken& targetToken = *left;
    if (targetToken.Kind != pkVariable) {
      throw TokenError(TMessageId::CannotAssign, entry.OperatorToken);
    }
    TVarLocation location;
    if (ResolveVariable(context, targetToken, memory, true, &location) == nullptr) {
      // No variable reference once the increments are removed (‘++--$a = 1’).
      throw TokenError(TMessageId::CannotAssign, entry.OperatorToken);
    }
    TProcToken rightValue;
    if (right) EvaluateOperand(context, std::move(right), memory, rightValue);
    ApplyOperator(row.Handler, targetToken.Value, rightValue.Value, op.Value, op.Tokens);
    // The right operand may have grown, replaced or released the array that
    // holds the target (‘$a[0] = ($a = 5)’): the target is found again by its
    // path, and when it no longer exists the store is dropped.
    if (TVar* target = location.Find()) AssignVar(*target, op.Value);
    op.Kind = pkValue;
  }
  // omIncrement: the compiler glued such operators to their variables; one
  // left over (‘5++’) only removes its operand and keeps an empty value.
}

}  // namespace

// --- Evaluation ------------------------------------------------------------

void RaiseOperatorFailure(TTokenRun run) {
  try {
    throw;
  } catch (const ERunLimit& limit) {
    throw RunError(Message(limit.Id()), run);
  } catch (const std::bad_alloc&) {
    throw RunError(Message(TMessageId::OutOfMemory), run);
  } catch (const std::length_error&) {
    throw RunError(Message(TMessageId::OutOfMemory), run);
  } catch (const EValueTypeError&) {
    throw RunError(Message(TMessageId::OperandTypeMismatch), run);
  } catch (const Exception& failure) {
    throw RunError(Message(TMessageId::OperationFailedPrefix) + failure.Message(), run);
  }
}

namespace {

void Evaluate(TRunContext& context, TExpressionSite* site, TTokenRun tokens, TVarMemory& memory,
              TProcToken& result, TResultTokens resultTokens) {
  if (tokens.empty()) return;
  TDepthGuard depth(context, tokens.front());
  if (context.Plans() != nullptr &&
      EvaluatePlanned(context, site, tokens, memory, result, resultTokens)) {
    return;
  }
  std::unique_ptr<TProcTokenList> list = CompileExpression(context, tokens);
  // `tokens` may be the run of `result` itself (a group evaluated into its
  // own element); the list holds copies, and `result` is written last.
  EvaluateProcTokens(context, *list, memory, result);
}

}  // namespace

void EvaluateTokens(TRunContext& context, TTokenRun tokens, TVarMemory& memory,
                    TProcToken& result) {
  Evaluate(context, nullptr, tokens, memory, result, TResultTokens::Wanted);
}

void EvaluateTokensForValue(TRunContext& context, TTokenRun tokens, TVarMemory& memory,
                            TProcToken& result) {
  Evaluate(context, nullptr, tokens, memory, result, TResultTokens::Unused);
}

void EvaluateSiteInto(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                      TVarMemory& memory, TVar& result) {
  if (tokens.empty()) {
    TVar nothing;
    MoveVarValue(result, nothing);
    return;
  }
  TDepthGuard depth(context, tokens.front());
  if (context.Plans() != nullptr && EvaluatePlannedInto(context, site, tokens, memory, result)) {
    return;
  }
  std::unique_ptr<TProcTokenList> list = CompileExpression(context, tokens);
  TProcToken evaluated;
  EvaluateProcTokens(context, *list, memory, evaluated);
  MoveVarValue(result, evaluated.Value);
}

void EvaluateProcTokens(TRunContext& context, TProcTokenList& list, TVarMemory& memory,
                        TProcToken& result) {
  if (list.Count() == 0) return;

  // Registration: one work list per level. Left-to-right operators are
  // appended, right-to-left ones (assignments, prefix operators) put in front;
  // the ones put in front are kept apart, in registration order, and reduced
  // from the last, which is the same order without shifting a list.
  const TOperators& operators = GlobalOperators();
  TReductionChain chain(list.TakeAll());
  struct TLevel {
    std::vector<TWorkEntry> Front;
    std::vector<TWorkEntry> Back;
  };
  std::array<TLevel, LevelCount> levels;
  for (int32_t node = 0; node < chain.Size(); ++node) {
    const TProcToken& element = chain.Get(node);
    if (element.Kind != pkOperator) continue;
    const int32_t row = operators.IndexOfText(element.Tokens.front().Text);
    ZELK_ASSERT(row >= 0, "the compiler makes operator elements only of registered operators");
    const TOperationData& data = operators.Item(row);
    ZELK_ASSERT(data.Priority < LevelCount, "an operator's priority names a level that exists");
    TLevel& level = levels[data.Priority];
    TWorkEntry entry{row, node, element.Tokens.front()};
    if (data.Fixity == fxBinaryRightToLeft || data.Fixity == fxPrefix) {
      level.Front.push_back(std::move(entry));
    } else {
      level.Back.push_back(std::move(entry));
    }
  }

  // Reduction, level by level. Operands become values only when their
  // operator's turn comes, so side effects follow the levels, not the text.
  for (const TLevel& level : levels) {
    for (auto entry = level.Front.rbegin(); entry != level.Front.rend(); ++entry)
      ReduceOperator(context, chain, *entry, memory);
    for (const TWorkEntry& entry : level.Back) ReduceOperator(context, chain, entry, memory);
  }
  chain.ReturnTo(list);

  // Calls, then groups, then variables and strings left standing: each pass
  // over the whole list before the next, so every call is made before any
  // group is evaluated.
  for (int32_t i = 0; i < list.Count(); ++i) {
    TProcToken& element = list.Get(i);
    if (element.Kind == pkFunction) CallFunctionToken(context, element.Tokens, memory, element);
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    TProcToken& element = list.Get(i);
    if (element.Kind == pkGroup) ReduceElement(context, element, memory);
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    TProcToken& element = list.Get(i);
    if (element.Kind == pkVariable || element.Kind == pkValue)
      ReduceElement(context, element, memory);
  }

  if (list.Count() > 1) {
    throw TokenError(TMessageId::InvalidExpression, list.Get(0).Tokens.front());
  }
  MoveProcToken(result, std::move(list.Get(0)));
}

// --- Variables and indexing ------------------------------------------------

TVar* TVarLocation::FindByKeys() const {
  if (Memory == nullptr || Slot < 0 || Slot >= Memory->Count()) return nullptr;
  TVar* found = &Memory->Item(Slot);
  if (found->Name != Name) return nullptr;
  for (size_t i = 0; i < Keys.Count(); ++i) {
    found = FindElement(*found, Keys.Key(i));
    if (found == nullptr) return nullptr;
  }
  return found;
}

// The handler of the operator row named `text`; nullptr when there is none.
static TOperatorHandler HandlerOf(const WideString& text) {
  const TOperators& operators = GlobalOperators();
  const int32_t row = operators.IndexOfText(text);
  return row < 0 ? nullptr : operators.Item(row).Handler;
}

TVar* ResolveVariable(TRunContext& context, TProcToken& token, TVarMemory& memory, bool create,
                      TVarLocation* location) {
  const TWordTokenArray& run = token.Tokens;
  size_t first = 0;
  size_t last = run.size();
  TOperatorHandler prefix = nullptr;
  TOperatorHandler postfix = nullptr;
  bool increments = false;
  if (first < last && run[first].Kind == tkOperator) {
    prefix = HandlerOf(run[first++].Text);
    increments = true;
  }
  if (first < last && run[last - 1].Kind == tkOperator) {
    postfix = HandlerOf(run[--last].Text);
    increments = true;
  }
  if (first == last || run[first].Text != u"$") return nullptr;

  // The reference without increments and braces: ‘${name[1]}’ names what
  // ‘$name[1]’ names.
  TWordTokenArray reference;
  reference.reserve(last - first);
  reference.push_back(run[first]);
  size_t rest = first + 1;
  size_t end = last;
  if (rest < end && run[rest].Text == u"{") ++rest;
  if (rest < end && run[end - 1].Text == u"}") --end;
  if (rest >= end) throw TokenError(TMessageId::MissingVariableName, run[first]);
  reference.insert(reference.end(), run.begin() + static_cast<std::ptrdiff_t>(rest),
                   run.begin() + static_cast<std::ptrdiff_t>(end));

  const AnsiString name = WideToAnsi(reference[1].Text);
  TVar& variable = memory.GetVar(name);
  TVarLocation localLocation;
  TVarLocation& where = location ? *location : localLocation;
  where.Memory = &memory;
  where.Slot = static_cast<int32_t>(&variable - memory.Items().data());
  where.Name = name;
  where.Keys.Clear();

  // An increment or decrement always creates what it names.
  TVar* target = ResolveIndexes(context, &variable, TTokenRun(reference).subspan(2),
                                create || increments, memory, where);

  // Increment faults are reported at the whole reference, operators included.
  const TWordTokenArray fullRun = increments ? run : TWordTokenArray();
  const TVar none;
  if (prefix != nullptr && target != nullptr)
    ApplyOperator(prefix, *target, none, *target, fullRun);
  if (target != nullptr) {
    AssignVar(token.Value, *target);
  } else {
    FreeVar(token.Value);
  }
  token.Kind = pkValue;
  token.Tokens = std::move(reference);
  if (postfix != nullptr && target != nullptr)
    ApplyOperator(postfix, *target, none, *target, fullRun);
  return target;
}

TVar* ResolveIndexes(TRunContext& context, TVar* target, TTokenRun groups, bool create,
                     TVarMemory& memory, TVarLocation& location) {
  size_t p = 0;
  while (p < groups.size()) {
    const TWordToken& open = groups[p];
    if (open.Text != u"[") throw TokenError(TMessageId::UnexpectedCharacter, open);
    const TTokenRun rest = groups.subspan(p);
    const size_t length = static_cast<size_t>(MatchBracket(rest, 0, u"[", u"]"));
    if (length == 2) {
      // ‘[]’ appends an element under the next free number, even when read.
      if (target == nullptr) throw TokenError(TMessageId::InvalidIndex, open);
      TVar& element = AddArrayItem(*target, AnsiString());
      location.Keys.Add(element.Name);
      target = &element;
    } else {
      TProcToken index;
      EvaluateTokens(context, rest.subspan(1, length - 2), memory, index);
      // The index expression may have changed the arrays on the way down.
      if (target != nullptr) target = location.Find();
      const TWordToken& named = index.Tokens.empty() ? rest[1] : index.Tokens.front();
      const TVariant key = GetVarValue(index.Value, TVariant::Null());
      if (key.IsNull()) throw TokenError(TMessageId::InvalidIndex, named);
      const AnsiString keyText = key.ToText();
      if (target == nullptr) throw TokenError(TMessageId::InvalidIndex, named);
      if (!target->IsArray()) NewArrayVar(*target, target->Name, TVarArray());
      TVar* element = FindElement(*target, keyText);
      if (element == nullptr && create) element = &AddArrayItem(*target, keyText);
      // The path records the key the element has, not the one asked for: the
      // key "" finds nothing and creates the element under the next free
      // number (‘$a[""] = 1’ stores into $a["0"]).
      if (element != nullptr) location.Keys.Add(element->Name);
      target = element;
    }
    p += length;
  }
  return target;
}

// --- Function calls --------------------------------------------------------

namespace {

// Whether a token's text is the one character `symbol`, without the length
// count of a comparison with a literal (every call compares a few).
bool IsSymbol(const TWordToken& token, char16_t symbol) {
  return token.Text.size() == 1 && token.Text[0] == symbol;
}

}  // namespace

int32_t ArgumentEnd(TTokenRun tokens, int32_t position) {
  const int32_t count = static_cast<int32_t>(tokens.size());
  int32_t depth = 0;
  for (int32_t k = position; k < count; ++k) {
    const WideString& text = tokens[static_cast<size_t>(k)].Text;
    if (text == u"(") {
      ++depth;
    } else if (text == u")") {
      --depth;
    }
    if ((depth == 0 && text == u",") || depth == -1) return k;
  }
  return -1;
}

namespace {

// The run of the argument from `position` to `end` (ArgumentEnd's answer);
// raises when nothing ends it or it is empty.
TTokenRun ArgumentRun(int32_t position, int32_t end, TTokenRun tokens) {
  const int32_t count = static_cast<int32_t>(tokens.size());
  if (end < 0) {
    const TWordToken& at = position < count ? tokens[static_cast<size_t>(position)] : tokens.back();
    throw TokenError(TMessageId::TooFewArguments, at);
  }
  if (end == position)
    throw TokenError(TMessageId::ArgumentMissing, tokens[static_cast<size_t>(end)]);
  return tokens.subspan(static_cast<size_t>(position), static_cast<size_t>(end - position));
}

// The value of the argument from `position` to `end`.
TVar EvaluateArgumentRun(TRunContext& context, int32_t position, int32_t end, TTokenRun tokens,
                         TVarMemory& memory) {
  const TTokenRun run = ArgumentRun(position, end, tokens);
  TProcToken argument;
  EvaluateTokensForValue(context, run, memory, argument);
  TVar value = std::move(argument.Value);
  value.Name.clear();
  return value;
}

// EvaluateArgumentRun for the `index`-th argument of `site` on the planned
// path, into `value` (empty, without a name): the argument's run reaches its
// plans through the plan site the call site keeps for it, found on the
// first call from there.
void EvaluateSiteRun(TRunContext& context, const TCallSite& site, size_t index, TTokenRun run,
                     TVarMemory& memory, TVar& value) {
  TExpressionSite*& argumentSite = site.ArgumentSites[index];
  if (argumentSite == nullptr) argumentSite = PlanSite(context, run);
  EvaluateSiteValue(context, argumentSite, run, memory, value);
}

void EvaluateSiteArgument(TRunContext& context, const TCallSite& site, size_t index,
                          int32_t position, TTokenRun tokens, TVarMemory& memory, TVar& value) {
  EvaluateSiteRun(context, site, index, ArgumentRun(position, site.ArgumentEnds[index], tokens),
                  memory, value);
}

// The argument list of one call, taken from the run's spares and given back
// however the call ends.
class TArgumentList {
 public:
  explicit TArgumentList(TRunContext& context)
      : FContext(context), FList(context.PushArgumentList()) {}
  ~TArgumentList() { FContext.PopArgumentList(); }
  TArgumentList(const TArgumentList&) = delete;
  TArgumentList& operator=(const TArgumentList&) = delete;

  TFunctionArgument& List() { return FList; }

 private:
  TRunContext& FContext;
  TFunctionArgument& FList;
};

}  // namespace

TVar EvaluateArgument(TRunContext& context, int32_t& position, TTokenRun tokens,
                      TVarMemory& memory) {
  const int32_t end = ArgumentEnd(tokens, position);
  TVar value = EvaluateArgumentRun(context, position, end, tokens, memory);
  position = end;
  return value;
}

TCallSite::TCallSite(TTokenRun tokens)
    : Name(LowerAscii(WideToAnsi(tokens.front().Text))),
      HasArgumentList(tokens.size() > 2 && tokens[1].Text == u"(") {
  if (!HasArgumentList) {
    WholeCount = 0;
    return;
  }
  int32_t position = 2;
  bool whole = true;
  for (;;) {
    const int32_t end = ArgumentEnd(tokens, position);
    ArgumentEnds.push_back(end);
    if (end <= position) whole = false;  // nothing ends it, or it is empty
    if (end < 0 || IsSymbol(tokens[static_cast<size_t>(end)], u')')) break;
    position = end + 1;
  }
  if (whole) {
    WholeCount = static_cast<int32_t>(ArgumentEnds.size());
  } else if (ArgumentEnds.size() == 1 && ArgumentEnds.front() == 2) {
    WholeCount = 0;  // "()"
  }
}

void CallFunctionToken(TRunContext& context, TTokenRun tokens, TVarMemory& memory,
                       TProcToken& token) {
  // `tokens` is the element's own run, which stays the call's run.
  CallFunctionSite(context, TCallSite(tokens), tokens, memory, token.Value);
  token.Kind = pkValue;
}

namespace {

// Collects the arguments of a call from `site` of a function taking
// `argCount` (negative: that many or more) into `args`, raising the faults
// of a list that does not fit it.
[[gnu::noinline]] void CollectArguments(TRunContext& context, const TCallSite& site,
                                        TTokenRun tokens, TVarMemory& memory, int32_t argCount,
                                        TFunctionArgument& args) {
  const TWordToken& nameToken = tokens.front();
  const int32_t count = static_cast<int32_t>(tokens.size());
  const bool planned = context.Plans() != nullptr;
  // The plan sites of the arguments, one per run the site found.
  if (planned && site.ArgumentSites.size() < site.ArgumentEnds.size()) {
    site.ArgumentSites.resize(site.ArgumentEnds.size());
  }
  if (planned && argCount >= 0 && argCount == site.WholeCount) {
    // The collection below would take each argument in turn and stop at
    // the ")" with the count right: only the evaluations are left.
    size_t position = 2;
    for (size_t index = 0; index < site.ArgumentEnds.size() && argCount > 0; ++index) {
      const size_t end = static_cast<size_t>(site.ArgumentEnds[index]);
      EvaluateSiteRun(context, site, index, tokens.subspan(position, end - position), memory,
                      args.emplace_back());
      position = end + 1;
    }
  } else if (site.HasArgumentList) {
    int32_t position = 2;
    int32_t collected = 0;
    while (argCount < 0 || collected < argCount) {
      if (argCount < 0 && collected >= MaxCallArguments) {
        throw TokenError(TMessageId::TooManyArguments, nameToken);
      }
      // The k-th argument begins where the site's k-th run does: each one
      // before it ended at a ",", which the loop stepped past.
      ZELK_ASSERT(args.size() < site.ArgumentEnds.size(),
                  "a call stops collecting at the argument the list ends with");
      const size_t index = args.size();
      const int32_t end = site.ArgumentEnds[index];
      if (planned) {
        EvaluateSiteArgument(context, site, index, position, tokens, memory, args.emplace_back());
      } else {
        args.push_back(EvaluateArgumentRun(context, position, end, tokens, memory));
      }
      position = end;
      if (IsSymbol(tokens[static_cast<size_t>(position)], u')')) {
        if (argCount > 0 && collected < argCount - 1) {
          throw TokenError(TMessageId::TooFewArguments, nameToken);
        }
        if (argCount < 0) {
          ++collected;
          break;
        }
      } else {
        ++position;  // past the ","
      }
      ++collected;
    }
    if (position >= count || !IsSymbol(tokens[static_cast<size_t>(position)], u')')) {
      throw TokenError(TMessageId::TooManyArguments, nameToken);
    }
  } else if (argCount > 0) {
    throw TokenError(TMessageId::ArgumentsRequired, nameToken);
  }
  if (argCount < 0 && static_cast<int32_t>(args.size()) < -argCount) {
    throw TokenError(TMessageId::TooFewArguments, nameToken);
  }
}

// Calls `entry`, what the site's name found after its arguments, with them;
// a failure is reported at the call.
[[gnu::always_inline]] inline void CallWithArguments(TRunContext& context, const TCallSite& site,
                                                     TTokenRun tokens, const TFunctionData& entry,
                                                     TFunctionArgument& args, TVar& result) {
  try {
    if (entry.Name.empty()) throw Exception(Message(TMessageId::FunctionNotFound));
    if (entry.IsUser) {
      CallUserFunction(context, entry, args, result, &site);
    } else {
      // However it ends, the host function may have renamed slots of the
      // engine's Memory.
      struct THostCall {
        TRunContext& Context;
        ~THostCall() { Context.HostCodeRan(); }
      } hostCall{context};
      CallHostFunction(entry, args, result);
    }
  } catch (...) {
    RaiseCallFailure(tokens);
  }
}

}  // namespace

void RaiseCallFailure(TTokenRun tokens) {
  const TWordToken& nameToken = tokens.front();
  try {
    throw;
  } catch (const ETokenError& failure) {
    // A fault inside a user function's body: the call reports it, and the
    // trace keeps where in the body it arose (a host function's failure is
    // plain Exception by now and arose in no script).
    ETokenError error = RunError(Message(TMessageId::CallFailedPrefix) + failure.Message(), tokens);
    error.Trace = failure.Trace;
    error.Trace.push_back(TTraceFrame{WideToAnsi(nameToken.Text), failure.TokenText,
                                      failure.Position, failure.Line, 0});
    throw error;
  } catch (const Exception& failure) {
    throw RunError(Message(TMessageId::CallFailedPrefix) + failure.Message(), tokens);
  } catch (const ERunLimit& limit) {
    // A limit reached inside a host function (an array built, a value
    // printed) is the run's, not the function's: no call prefix.
    throw RunError(Message(limit.Id()), tokens);
  } catch (const std::bad_alloc&) {
    throw RunError(Message(TMessageId::OutOfMemory), tokens);
  } catch (const std::length_error&) {
    throw RunError(Message(TMessageId::OutOfMemory), tokens);
  }
}

void CallWithKeptArguments(TRunContext& context, const TCallSite& site, TTokenRun tokens,
                           const TFunctionData& entry, TVarMemory& bound, TVar& result) {
  TArgumentList list(context);
  TFunctionArgument& args = list.List();
  try {
    for (int32_t index = 0; index < bound.Count(); ++index) {
      MoveVarValue(args.emplace_back(), bound.Item(index));
    }
  } catch (...) {
    bound.DropValues();
    throw;
  }
  CallWithArguments(context, site, tokens, entry, args, result);
}

// CallFunctionSite past the kept call, with what the name found first; out
// of line, so that the kept call's path stays short.
[[gnu::noinline]] void CallFoundFunction(TRunContext& context, const TCallSite& site,
                                         TTokenRun tokens, const TFunctionData& found,
                                         TVarMemory& memory, TVar& result) {
  const int32_t argCount = found.ArgCount;
  TArgumentList list(context);
  TFunctionArgument& args = list.List();
  if (argCount > 0 && argCount == site.WholeCount &&
      site.ArgumentSites.size() == static_cast<size_t>(argCount) && context.Plans() != nullptr) {
    // What CollectArguments does for such a list: the evaluations alone.
    size_t position = 2;
    for (size_t index = 0; index < static_cast<size_t>(argCount); ++index) {
      const size_t end = static_cast<size_t>(site.ArgumentEnds[index]);
      EvaluateSiteRun(context, site, index, tokens.subspan(position, end - position), memory,
                      args.emplace_back());
      position = end + 1;
    }
  } else {
    CollectArguments(context, site, tokens, memory, argCount, args);
  }
  // Found again: evaluating the arguments may have changed the tables.
  CallWithArguments(context, site, tokens, context.FindFunction(site.Name, site.Lookup), args,
                    result);
}

// --- String literals -------------------------------------------------------

TWordTokenArray ExpandStringLiteral(TRunContext& context, TWordTokenArray run, TVarMemory& memory) {
  if (run.empty()) return run;
  WideString& text = run.front().Text;
  if (text.size() < 2 || text.front() != u'"') return run;
  const std::u16string_view inside = std::u16string_view(text).substr(1, text.size() - 2);
  WideString expanded = UnescapeText(SubstituteVariables(context, SplitWordTokens(inside), memory));
  text = u"'" + expanded + u"'";
  return run;
}

// Each reference is replaced by the text form of its value (the empty text
// for Null, no value or an array), and every other token is kept as written;
// the result is the texts joined. The text is built as the tokens are walked,
// which is the same as replacing each reference's tokens by one token and
// joining the texts at the end.
WideString SubstituteVariables(TRunContext& context, TTokenRun tokens, TVarMemory& memory) {
  WideString text;
  size_t i = 0;
  while (i < tokens.size()) {
    if (tokens[i].Text != u"$") {
      text += tokens[i].Text;
      ++i;
      continue;
    }
    const size_t length =
        static_cast<size_t>(VariableReferenceLength(tokens, static_cast<int32_t>(i)));
    TProcToken reference;
    EvaluateTokensForValue(context, tokens.subspan(i, length), memory, reference);
    const TVariant value = GetVarValue(reference.Value, TVariant::String(""));
    // The expansion is built in wide characters and converted twice on its
    // way to a value: held against the cap before it is made.
    if (value.Type() == TVarType::String) {
      CheckMemory((text.size() + value.AsString().size()) * 2 * sizeof(char16_t));
    }
    text += AnsiToWide(value.ToText());
    i += length;
  }
  return text;
}

namespace {

// The longest text a string holds inside itself (libstdc++).
constexpr size_t kShortText = 15;

bool IsAsciiText(std::u16string_view text) {
  for (const char16_t c : text)
    if (c >= 0x80) return false;
  return true;
}

bool IsAsciiText(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The character an escape of a backslash and `next` stands for.
template <typename TChar>
TChar EscapedCharacter(TChar next) {
  switch (next) {
    case TChar('n'):
      return TChar('\n');
    case TChar('r'):
      return TChar('\r');
    case TChar('t'):
      return TChar('\t');
    default:
      return next;  // a backslash, or any other character
  }
}

// Replaces the backslash escapes of `text`, in either character width.
template <typename TChar>
std::basic_string<TChar> Unescape(std::basic_string_view<TChar> text) {
  std::basic_string<TChar> result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != TChar('\\') || i + 1 >= text.size()) {
      result.push_back(text[i]);
      continue;
    }
    result.push_back(EscapedCharacter(text[++i]));
  }
  return result;
}

// Unescape(text) written over `text` itself, which only shrinks.
void UnescapeInPlace(AnsiString& text) {
  size_t kept = text.find('\\');
  if (kept == AnsiString::npos) return;
  for (size_t i = kept; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      text[kept++] = text[i];
      continue;
    }
    text[kept++] = EscapedCharacter(text[++i]);
  }
  text.resize(kept);
}

}  // namespace

WideString UnescapeText(std::u16string_view text) {
  return Unescape(text);
}

TExpansionSites::TExpansionSites(TTokenRun pieces) : FPieces(pieces.size()), FPlain(true) {
  size_t i = 0;
  while (i < pieces.size()) {
    TPiece& piece = FPieces[i];
    if (pieces[i].Text != u"$") {
      if (IsAsciiText(pieces[i].Text)) {
        piece.Ascii = true;
        piece.Text.assign(pieces[i].Text.begin(), pieces[i].Text.end());
      }
      ++i;
      continue;
    }
    try {
      piece.Length = static_cast<size_t>(VariableReferenceLength(pieces, static_cast<int32_t>(i)));
    } catch (const ETokenError&) {
      FPlain = false;
      return;
    }
    if (piece.Length != 2) FPlain = false;
    i += piece.Length;
  }
}

namespace {

// The text of a double-quoted literal before unescaping, as ExpandTextValue
// describes: in `narrow` while it is ASCII, else in `wide` (true).
bool ExpandPieces(TRunContext& context, TTokenRun pieces, TVarMemory& memory,
                  const TExpansionSites* sites, AnsiString& narrow, WideString& wide) {
  bool widened = false;
  const TVariant emptyText = TVariant::String(AnsiString());
  auto widen = [&] {
    wide.assign(narrow.begin(), narrow.end());  // ASCII: one character a byte
    widened = true;
  };
  size_t i = 0;
  while (i < pieces.size()) {
    const AnsiString* ascii = sites != nullptr ? sites->AsciiText(i) : nullptr;
    if (ascii != nullptr && !widened) {
      narrow += *ascii;
      ++i;
      continue;
    }
    if (pieces[i].Text != u"$") {
      const WideString& piece = pieces[i].Text;
      if (!widened && !IsAsciiText(piece)) widen();
      if (widened) {
        wide += piece;
      } else {
        narrow.append(piece.begin(), piece.end());
      }
      ++i;
      continue;
    }
    size_t length = sites != nullptr ? sites->Length(i) : 0;
    if (length == 0) {
      length = static_cast<size_t>(VariableReferenceLength(pieces, static_cast<int32_t>(i)));
    }
    const TTokenRun run = pieces.subspan(i, length);
    // The value alone, as EvaluateTokensForValue gives it, by the linked site.
    TExpressionSite* site = nullptr;
    if (sites != nullptr) {
      TExpressionSite*& linked = sites->Site(i);
      if (linked == nullptr) linked = PlanSite(context, run);
      site = linked;
    }
    TVar reference;
    EvaluateSiteInto(context, site, run, memory, reference);
    // GetVarValue with the empty text for a fallback, without a copy.
    const bool held = reference.IsScalar() && !reference.Scalar().IsNull();
    const TVariant& value = held ? reference.Scalar() : emptyText;
    // Held against the cap as SubstituteVariables holds it, by the wide
    // characters the text would have.
    if (value.Type() == TVarType::String) {
      const size_t built = widened ? wide.size() : narrow.size();
      CheckMemory((built + value.AsString().size()) * 2 * sizeof(char16_t));
    }
    if (!widened && value.Type() != TVarType::String) {
      value.AppendText(narrow);  // the text of a number, a Boolean or Empty is ASCII
    } else if (!widened && IsAsciiText(value.AsString())) {
      narrow += value.AsString();
    } else {
      const AnsiString valueText = value.ToText();
      if (!widened) widen();
      wide += AnsiToWide(valueText);
    }
    i += length;
  }
  return widened;
}

// A short text without a backslash is its own unescaped form, and sits
// inside its string either way: the value takes it as it is.
bool UnescapedAlready(const AnsiString& narrow) {
  return narrow.size() <= kShortText && narrow.find('\\') == AnsiString::npos;
}

}  // namespace

TVariant ExpandTextValue(TRunContext& context, TTokenRun pieces, TVarMemory& memory,
                         const TExpansionSites* sites) {
  AnsiString narrow;
  WideString wide;
  if (ExpandPieces(context, pieces, memory, sites, narrow, wide)) {
    return TVariant::WideText(Unescape(std::u16string_view(wide)));
  }
  if (UnescapedAlready(narrow)) return TVariant::String(std::move(narrow));
  // The text is made with room for its bytes alone, as the text of the
  // expanded token is: a string grown by appends or by a reserve past the
  // short size keeps up to twice its bytes, which the cap counts. The
  // escapes are replaced where they stand, since the text only shrinks.
  UnescapeInPlace(narrow);
  return TVariant::String(AnsiString(narrow));
}

void ExpandTextKey(TRunContext& context, TTokenRun pieces, TVarMemory& memory,
                   const TExpansionSites* sites, AnsiString& text) {
  AnsiString narrow;
  WideString wide;
  if (ExpandPieces(context, pieces, memory, sites, narrow, wide)) {
    text = WideToAnsi(Unescape(std::u16string_view(wide)));
  } else if (UnescapedAlready(narrow)) {
    text = std::move(narrow);
  } else {
    // With room for its bytes alone, as ExpandTextValue makes it.
    UnescapeInPlace(narrow);
    text = AnsiString(narrow);
  }
}

}  // namespace zelk
