#include "zelkPlan.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <string_view>

#include "zelkMounting.h"

namespace zelk {

namespace {

// A compiled element, as its evaluation needs it.
enum class TShape : uint8_t {
  Operator,    // an operator token; its slot receives the operator's result
  Constant,    // a literal whose value is known (numbers, booleans, texts)
  Expand,      // a double-quoted literal with variable references
  Variable,    // "$", a name and index groups, with glued increments
  Call,        // a function name and its argument list
  Group,       // a parenthesised expression
  EmptyGroup,  // "()": evaluates nothing and stays a group
  Unsupported,
};

// Where a plain variable element found its variable last: the slot index
// in that memory, at that version of it. While the memory shows the same
// version no slot was added or renamed and it was not cleared, so the same
// name finds the same slot (TVarMemory::Version). An engine uses its plans
// from one thread at a time, so the memo is written as the plan runs, as a
// call site's lookup memo is.
// Where a memory showed a layout stamp (TVarMemory::Layout) at the lookup,
// the memo holds in every memory showing that stamp too: the parameters of
// a call are found at their slots in the next call's memory, which has
// another address and version.
struct TSlotMemo {
  const TVarMemory* Memory = nullptr;
  uint64_t Version = 0;
  int32_t Index = 0;
  uint64_t Layout = 0;
};

// Whether `found` was made in a memory that showed the layout `memory`
// shows; then it is made to hold for `memory` as it is now. The slot is
// checked to exist as well: a stamp names the same slots only as long as
// every call that shows it bound as many parameters, and a slot read past
// the memory's count would be no variable at all.
[[gnu::always_inline]] inline bool SameLayout(TSlotMemo& found, const TVarMemory& memory) {
  if (found.Layout == 0 || found.Layout != memory.Layout() || found.Index >= memory.Count()) {
    return false;
  }
  found.Memory = &memory;
  found.Version = memory.Version();
  return true;
}

// An index group ‘[...]’ of a variable element: where it starts among the
// element's tokens and how many tokens it spans, brackets included (2 for
// ‘[]’), and the site of its index expression, linked on its first
// evaluation so that later passes reach the plan without a lookup. The site
// describes the tokens alone, as TCallSite's memos do.
struct TIndexGroup {
  size_t Start = 0;
  size_t Length = 0;
  mutable TExpressionSite* Site = nullptr;
};

struct TElement {
  TShape Shape = TShape::Unsupported;
  int32_t Kind = pkVariable;  // the compiled kind
  // The compiled tokens. The plan owns them and the cache keeps their runs,
  // so index expressions, arguments and groups inside get plans of their own.
  TWordTokenArray Tokens;
  TVar Value;  // Constant: the value; static Expand: the expanded text
  // A literal text: what the reference path's compiled list is charged for
  // its value on each evaluation (a Constant's text, an Expand's text before
  // expansion). The plan's own values are charged to no account (see
  // MakePlan): an evaluation charges this instead, as the reference would.
  size_t LiteralCharge = 0;
  TWordTokenArray ResultTokens;  // the tokens after evaluation, when they are known
  // Variable.
  AnsiString Name;
  size_t GroupsStart = 0;
  size_t GroupsEnd = 0;
  // The index groups from GroupsStart on, each found once (the walk down
  // the arrays otherwise matches every group's brackets again on every
  // pass), up to GroupsCovered: a group whose brackets do not match, or
  // whatever follows the groups, is left to ResolveIndexes, which raises
  // there at the moment the reference raises.
  std::vector<TIndexGroup> Groups;
  size_t GroupsCovered = 0;
  // One index group with an index inside (‘$t[key]’), nothing after it and
  // no increments: what the keyed reads and stores (TQuickKey) take.
  bool Keyed = false;
  // Index groups all found, none of them ‘[]’, and no increments
  // (‘$m[$i][$k]’, ‘$a[$j + 1]’): what a read walks down in place
  // (PathElement).
  bool Path = false;
  // A keyed element whose index is one pure operand, a plain variable or a
  // literal, that is no name for the target (‘$l[$i]’, ‘$l[0]’): the
  // operand, found by TQuickKey the first time it computed the key that
  // way. What it found holds for good: the index's site keeps its one
  // quick plan once it has one. A number there finds a list's element
  // straight away (QuickListElement).
  mutable const TElement* NumberIndex = nullptr;
  bool Increments = false;
  TOperatorHandler Prefix = nullptr;
  TOperatorHandler Postfix = nullptr;
  mutable TSlotMemo Found;
  // Expand: the literal's inside split into tokens, as the expansion splits it.
  TWordTokenArray Pieces;
  bool Static = false;
  // Expand: the lengths and sites of the references among the pieces.
  TExpansionSites Expansion;
  // Expand: every reference is "$" and a name alone, so the expansion only
  // reads variables (creating a missing one) and changes no array.
  bool ReadsOnly = false;
  // Call: the name and the argument runs, found once.
  std::unique_ptr<TCallSite> Site;
  // Group: the site of the expression inside the brackets, linked on its
  // first evaluation as an index group's is, so that later runs reach its
  // plan without a lookup.
  mutable TExpressionSite* GroupSite = nullptr;
};

enum class TStepKind : uint8_t { Operand, Apply, Target, Store };

// The operators whose number pairs the quick steps and forms compute inline
// (see QuickNumbers), with the rules of their routines; Other for the rest,
// which always call their routine.
enum class TQuickOperator : uint8_t {
  Other,
  Add,
  Subtract,
  Multiply,
  Less,
  Greater,
  LessEqual,
  GreaterEqual,
  Assign,
  BitAnd,
  BitOr,
  BitXor,
};

// An operand that is no element: the empty value a missing operand, or the
// 0 before a unary minus, stands for.
constexpr int32_t NoOperand = -1;

struct TStep {
  TStepKind Kind;
  int32_t Slot;  // the element evaluated or resolved, or the operator applied
  int32_t Left = NoOperand;
  int32_t Right = NoOperand;
  TOperatorHandler Handler = nullptr;
  // Quick steps only: the element's value is not copied but read where it
  // lives (the constant in the plan, the variable in the memory) by the step
  // that uses it, because nothing that runs in between can change it.
  bool ByReference = false;
  // Quick steps only: the register that receives the step's value (-1 for
  // one read by reference), and the registers of its operands, emptied once
  // the step has used them.
  int8_t Register = -1;
  int8_t LeftRegister = -1;
  int8_t RightRegister = -1;
  // Quick Target and Store steps of a target with index groups: the
  // location that keeps its path; -1 for a plain variable.
  int8_t Location = -1;
  // Quick Target and Store steps of a located target whose Store follows
  // right after pure operands read by reference: nothing runs between, so
  // the element the Target step found is still where it was, in arrays that
  // the Target step made the target's own, and the Store step stores there
  // without finding it again by its path, unless the value stored is an
  // array (it may share one of those arrays, which finding the target again
  // would copy first: ‘$a[0] = $a’).
  bool KeepsTarget = false;
  // Quick Apply and Store steps: the operator, when its number pairs are
  // computed inline.
  TQuickOperator Operator = TQuickOperator::Other;
};

// A small expression whose assignment targets are all plain variables runs
// its steps on registers on the stack (RunQuick) rather than on a frame:
// most expressions of a statement have one to five elements, and hold one to
// three values at a time.
constexpr size_t QuickElements = 16;
constexpr size_t QuickRegisters = 4;
constexpr size_t QuickLocations = 2;

// A number as the number form (TNumberProgram) holds it while it computes:
// the kind of a scalar that is an Integer, an Int64 or a Double, or the
// Boolean a comparison gives (its truth in Integer, 0 or 1), and its number.
// No width is kept: no operator of the form reads the width of its
// operands, and every value it makes has the one width of its kind's class
// (Signed32 for an Integer, a Double and a Boolean, Signed64 for an Int64),
// as SetVarNumber, SetVarDouble and SetVarBoolean write it.
// Left uninitialised where it is made: a run writes each value it reads.
struct TNumberValue {
  TVarType Type;
  union {
    int64_t Integer;
    double Double;
  };
};

// The quick steps of a plan that computes on numbers alone (see
// ComputesNumbers), compiled once: the variables it reads and the one it
// stores into, the number constants, and each operator's pair as the slots
// of its operands, in the order of the steps. A run finds every variable
// where the plan found them last (the slots are kept for the memory and
// version, or the layout, they were found at, as TSlotMemo keeps one
// element's), reads them as numbers, computes the operators on those and
// writes the value once into the target and the result. Any other case (a
// variable missing or moved, a value that is no number, a pair an operator
// does not compute inline) changes nothing and leaves the run to the
// general steps.
struct TNumberProgram {
  // At most QuickElements elements, so no more reads, constants or
  // operators than that.
  struct TRead {
    const TElement* Element = nullptr;
    int8_t Slot = 0;            // where its value goes among the values
    mutable int32_t Index = 0;  // the variable's slot in the memory
    // A path element (TElement::Path): the variable is its array, and the
    // value read is the element PathElement finds in it.
    bool Path = false;
  };
  struct TConstant {
    int8_t Slot = 0;
    TNumberValue Value{};
  };
  // An operator of no quick kind (Other) in a program is "/" (see
  // ComputesNumbers).
  struct TApply {
    TQuickOperator Operator = TQuickOperator::Other;
    int8_t Left = 0;
    int8_t Right = 0;
    int8_t Into = 0;
  };
  // A parenthesised operand (‘($j + 1) * ($j - 1)’), whose value is a
  // number where the stable quick plan of its run computes it inline
  // (ReadGroupNumbers).
  struct TGroupRead {
    const TElement* Element = nullptr;
    int8_t Slot = 0;
  };
  std::array<TRead, QuickElements> Reads{};
  std::array<TConstant, QuickElements> Constants{};
  std::array<TApply, QuickElements> Applies{};
  std::array<TGroupRead, QuickElements> Groups{};
  uint8_t ReadCount = 0;
  uint8_t ConstantCount = 0;
  uint8_t ApplyCount = 0;
  uint8_t GroupCount = 0;
  bool HasPaths = false;  // some read, or the target, is a path element
  // The variable stored into, found as the reads are (its value is read
  // only for "+=" and "-="), or with Path the array whose element down the
  // target's path is stored into (TargetOf); none when HasTarget is false.
  TRead Target;
  bool HasTarget = false;
  TQuickOperator StoreOperator = TQuickOperator::Assign;
  int8_t StoreRight = 0;
  int8_t Final = 0;                  // the slot of the value the plan gives
  mutable int32_t HighestIndex = 0;  // the highest of the slots found
  // Where the slots were found: in this memory at this version, or in any
  // memory showing this layout (0 for none).
  mutable const TVarMemory* Memory = nullptr;
  mutable uint64_t Version = 0;
  mutable uint64_t Layout = 0;
  // Whether the program may run on Doubles alone (ComputeDoubleProgram):
  // its constants are Doubles, its operators "+", "-", "*", "/" and comparisons,
  // and a comparison, whose Boolean no arithmetic takes, comes last and is
  // stored nowhere. Number literals are Doubles, and so is nearly every
  // number a script computes from them; a program whose values turn out
  // otherwise stops trying after a few runs (DoubleMisses).
  mutable bool Doubles = false;
  mutable uint8_t DoubleMisses = 0;
  // The times no element was found down the target's path (a store that
  // adds the element, as filling a list does; a run that tried on Doubles
  // first counts twice): a program that keeps missing is left to the
  // general steps at once (TargetMissLimit).
  mutable uint8_t TargetMisses = 0;
};
constexpr uint8_t TargetMissLimit = 8;

}  // namespace

class TExpressionPlan {
 public:
  // The assumptions of the compiled form.
  TRunContext::TLookupLog Lookups;
  int32_t BracketDepth = 0;  // the deepest bracket nesting of the run

  bool Supported = false;
  std::vector<TElement> Elements;
  // The LiteralCharge of every element: what the reference's compiled list
  // holds when the evaluation starts (see TLiteralHold).
  size_t LiteralCharge = 0;
  std::vector<TStep> Steps;
  int32_t Final = -1;  // the element left over; -1 for an empty expression
  // The same steps for RunQuick, when the expression qualifies (see
  // QuickElements); empty otherwise.
  bool Quick = false;
  std::vector<TStep> QuickSteps;
  int8_t FinalRegister = -1;  // the register of the final value; -1 read by reference
  size_t RegisterCount = 0;   // the registers the quick steps use
  bool Located = false;       // some target has index groups (see TStep::Location)
  // The commonest shapes of quick steps, run without the step loop: "a OP b"
  // of two pure operands, "$v OP= b" of a plain variable and a pure operand,
  // and one operand alone; "a OP b" of any two operands (‘f($n - 1) +
  // f($n - 2)’) is Pair, one operand that is a plain variable with one glued
  // "++" or "--" (‘$i++’, ‘--$i’) is Counter, and ‘$a[] = b’ of a pure
  // operand that is no other name for the array is Append.
  // ‘$t[key] = b’ of a pure operand that is no other name for the array,
  // with a key TQuickKey computes, is Keyed; ‘$v OP= $t[key]’ of a plain
  // variable and such an element of another array is KeyedOperand; ‘$v OP=
  // f(...)’ of a plain variable and a call is CallStore. ‘$t[key] = b’ takes
  // Keyed also where its target is a path element (TElement::Path), and
  // ‘$t[...] = $u[...]’ of two path elements (‘$a[$j] = $a[$j + 1]’) is
  // PathCopy.
  enum class TForm : uint8_t {
    Steps,
    Binary,
    Store,
    Single,
    Counter,
    Pair,
    Append,
    Keyed,
    KeyedOperand,
    CallStore,
    PathCopy
  };
  TForm Form = TForm::Steps;
  // What the forms read, found once: Binary's operands, Store's target and
  // its operand, the element of Single and Counter (in FormLeft); the
  // operator of Binary and Store, its routine and its tokens (where it
  // raises); Counter's step and whether it comes before the read.
  const TElement* FormLeft = nullptr;
  const TElement* FormRight = nullptr;
  TQuickOperator FormOperator = TQuickOperator::Other;
  TOperatorHandler FormHandler = nullptr;
  TTokenRun FormRun;
  // Pair: whether an operand is pure and read where it lives (see
  // TStep::ByReference) rather than evaluated into a value of its own.
  bool FormLeftByReference = false;
  bool FormRightByReference = false;
  // The form's run, specialised by its form and operator (see
  // SpecialiseForm), so that running it is one call: the value computed
  // inline where it can be, by the operator's routine otherwise
  // (RunQuickFormGeneral). Null for the Steps form, but where its steps
  // compute on numbers alone (NumberForm) or join texts (ConcatChainForm).
  using TFormRunner = void (*)(TRunContext& context, const TExpressionPlan& plan,
                               TVarMemory& memory, TVar& result);
  TFormRunner FormRunner = nullptr;
  // The form's run where nothing reads its value (a loop's step): the
  // Counter and Store forms of a number change the variable and write no
  // result; where they do not decide they take FormRunner's way into
  // `result`, which the caller then releases. Null where it would be
  // FormRunner.
  TFormRunner DiscardRunner = nullptr;
  // The form's own run, where FormRunner holds the literals around it.
  TFormRunner HeldFormRunner = nullptr;
  // A form whose right operand is a literal text read in place: the
  // literal's bytes, and how far past what is held already holding it
  // reaches at its highest (LiteralCharge, and for a double-quoted literal
  // the expanded text's charge on top, see ExpandLiteral), so that a run
  // which charges nothing while it holds it only checks that reach against
  // the cap (ConcatStoreForm).
  std::string_view FormText;
  size_t FormLiteralReach = 0;
  // A Steps form that is a chain of "." (ConcatChainForm): its first
  // operand is a literal text joined with the second without a copy of its
  // own made first (TVariant::ConcatLiteral), and the step of the "=" that
  // stores the chain's value into a plain variable, or 0 for none.
  bool ChainLiteralHead = false;
  size_t ChainStore = 0;
  // The truth of the value, as IsTrueVar of it, for a Binary form that
  // compares: without a value made for a number pair. Null otherwise.
  using TTruthRunner = bool (*)(TRunContext& context, const TExpressionPlan& plan,
                                TVarMemory& memory);
  TTruthRunner TruthRunner = nullptr;
  // The inline computations of the forms on their variables found
  // beforehand (see TBoundForm), for the value, a value nothing reads and
  // the truth; null where the form has none.
  TBoundForm::TRunner BoundRunner = nullptr;
  TBoundForm::TRunner BoundDiscardRunner = nullptr;
  TBoundForm::TTruthRunner BoundTruthRunner = nullptr;
  // The Steps form of a plan that computes on numbers alone, compiled for
  // its runners (NumberForm).
  TNumberProgram Numbers;
  // As an index on a path (PathElement), the commonest shapes, read without
  // the form's steps: a plain variable, the variable with a whole constant
  // added or taken away (‘$j + 1’, ‘$k - 1’, ‘1 + $j’), and a whole
  // constant; None for any other plan, which the form's own way reads.
  enum class TIndexShape : uint8_t { None, Variable, Offset, Constant };
  TIndexShape IndexShape = TIndexShape::None;
  const TElement* IndexVariable = nullptr;  // Variable, Offset
  int64_t IndexNumber = 0;                  // Offset: the constant added; Constant: the index

  bool Holds(const TRunContext& context) const {
    if (Lookups.empty()) return true;
    const TRunContext::TLookupStamp stamp = context.LookupStamp();
    if (stamp.Scope != nullptr && stamp == HeldUnder) return true;
    for (const auto& [name, found] : Lookups)
      if (context.FindFunction(name).Name.empty() == found) return false;
    HeldUnder = stamp;
    return true;
  }

 private:
  // The tables under which the lookups were last found to hold: under the
  // same ones they answer the same, so they are not asked again.
  mutable TRunContext::TLookupStamp HeldUnder;
};

namespace {

// The deepest nesting of "(" and "[" in the run, as CheckNesting counts it.
int32_t BracketDepthOf(TTokenRun tokens) {
  int32_t depth = 0;
  int32_t deepest = 0;
  for (const TWordToken& token : tokens) {
    if (token.Text == u"(" || token.Text == u"[") {
      deepest = std::max(deepest, ++depth);
    } else if (token.Text == u")" || token.Text == u"]") {
      --depth;
    }
  }
  return deepest;
}

TOperatorHandler HandlerOfText(const WideString& text) {
  const TOperators& operators = GlobalOperators();
  const int32_t row = operators.IndexOfText(text);
  return row < 0 ? nullptr : operators.Item(row).Handler;
}

// Moves a value into a slot that keeps its own Name, as MoveProcToken does.
void MoveValue(TVar& dest, TVar&& source) {
  MoveVarValue(dest, source);
}

// The tokens of the index group at the start of `tokens` as ResolveIndexes
// matches it ("[" through its "]"); 0 when the run starts with no "[" or the
// bracket is not closed, which ResolveIndexes raises.
size_t GroupLength(TTokenRun tokens) {
  if (tokens.empty() || tokens.front().Text != u"[") return 0;
  size_t depth = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (tokens[i].Text == u"[") {
      ++depth;
    } else if (tokens[i].Text == u"]") {
      --depth;
    }
    if (depth == 0) return i + 1;
  }
  return 0;
}

// Classifies a pkVariable element the way ResolveVariable reads it: glued
// increments at either end, then "$" and a name with index groups. Braced
// names and runs that are no reference stay unsupported.
void ClassifyVariable(TElement& element) {
  const TWordTokenArray& run = element.Tokens;
  size_t first = 0;
  size_t last = run.size();
  if (first < last && run[first].Kind == tkOperator) {
    element.Prefix = HandlerOfText(run[first++].Text);
    element.Increments = true;
  }
  if (first < last && run[last - 1].Kind == tkOperator) {
    element.Postfix = HandlerOfText(run[--last].Text);
    element.Increments = true;
  }
  if (first == last || run[first].Text != u"$") return;
  const size_t rest = first + 1;
  if (rest >= last || run[rest].Text == u"{" || run[last - 1].Text == u"}") return;
  element.Name = WideToAnsi(run[rest].Text);
  element.GroupsStart = rest + 1;
  element.GroupsEnd = last;
  size_t at = element.GroupsStart;
  while (at < last) {
    const size_t length = GroupLength(TTokenRun(run).subspan(at, last - at));
    if (length == 0) break;
    element.Groups.push_back({at, length});
    at += length;
  }
  element.GroupsCovered = at;
  element.Keyed = !element.Increments && element.Groups.size() == 1 &&
                  element.Groups.front().Length > 2 && at == last;
  element.Path = !element.Increments && !element.Groups.empty() && at == last &&
                 std::none_of(element.Groups.begin(), element.Groups.end(),
                              [](const TIndexGroup& group) { return group.Length == 2; });
  element.ResultTokens.push_back(run[first]);
  element.ResultTokens.insert(element.ResultTokens.end(),
                              run.begin() + static_cast<std::ptrdiff_t>(rest),
                              run.begin() + static_cast<std::ptrdiff_t>(last));
  element.Shape = TShape::Variable;
}

void ClassifyElement(TRunContext& context, TVarMemory& memory, TElement& element) {
  switch (element.Kind) {
    case pkOperator:
      element.Shape = TShape::Operator;
      return;
    case pkFunction:
      element.Shape = TShape::Call;
      element.Site = std::make_unique<TCallSite>(element.Tokens);
      return;
    case pkGroup:
      element.Shape = element.Tokens.size() == 2 ? TShape::EmptyGroup : TShape::Group;
      return;
    case pkVariable:
      ClassifyVariable(element);
      return;
    case pkValue:
      break;
    default:
      return;
  }
  const WideString& text = element.Tokens.front().Text;
  if (element.Tokens.front().Kind == tkString && element.Value.IsScalar()) {
    element.LiteralCharge = element.Value.Scalar().BlockCharge();
  }
  if (element.Tokens.front().Kind != tkString || text.empty() || text.front() != u'"') {
    element.Shape = TShape::Constant;
    return;
  }
  if (text.size() < 2) return;
  element.Pieces = SplitWordTokens(std::u16string_view(text).substr(1, text.size() - 2));
  element.Static = std::none_of(element.Pieces.begin(), element.Pieces.end(),
                                [](const TWordToken& piece) { return piece.Text == u"$"; });
  element.Expansion = TExpansionSites(element.Pieces);
  element.ReadsOnly = element.Expansion.PlainReferences();
  if (element.Static) {
    // Without a reference the expansion evaluates nothing: its text is known.
    const WideString expanded = UnescapeText(SubstituteVariables(context, element.Pieces, memory));
    NewVar(element.Value, AnsiString(), TVariant::WideText(expanded));
    element.ResultTokens = element.Tokens;
    element.ResultTokens.front().Text = u"'" + expanded + u"'";
  }
  element.Shape = TShape::Expand;
}

// The reduction of EvaluateProcTokens, run on the kinds of the elements
// alone: the same registration by levels, the same order of operators, the
// same unary minus rule, recording each dynamic action as a step. False when
// the reduction would raise or leaves a shape the steps do not cover; the
// expression then always takes the reference evaluation.
bool PlanReduction(TExpressionPlan& plan) {
  const int32_t count = static_cast<int32_t>(plan.Elements.size());
  if (count == 0) return true;
  for (const TElement& element : plan.Elements)
    if (element.Shape == TShape::Unsupported) return false;

  std::vector<int32_t> kinds(static_cast<size_t>(count));
  std::vector<bool> present(static_cast<size_t>(count), true);
  std::vector<bool> reduced(static_cast<size_t>(count), false);
  std::vector<int32_t> previous(static_cast<size_t>(count));
  std::vector<int32_t> next(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    kinds[static_cast<size_t>(i)] = plan.Elements[static_cast<size_t>(i)].Kind;
    previous[static_cast<size_t>(i)] = i - 1;
    next[static_cast<size_t>(i)] = i + 1 < count ? i + 1 : -1;
  }
  int32_t firstNode = 0;
  auto at = [](std::vector<int32_t>& values, int32_t node) -> int32_t& {
    return values[static_cast<size_t>(node)];
  };
  auto take = [&](int32_t node) {
    if (at(previous, node) >= 0) {
      at(next, at(previous, node)) = at(next, node);
    } else {
      firstNode = at(next, node);
    }
    if (at(next, node) >= 0) at(previous, at(next, node)) = at(previous, node);
    present[static_cast<size_t>(node)] = false;
    return node;
  };

  struct TEntry {
    int32_t Row;
    int32_t Node;
  };
  struct TLevel {
    std::vector<TEntry> Front;
    std::vector<TEntry> Back;
  };
  constexpr size_t LevelCount = 6;
  std::array<TLevel, LevelCount> levels;
  const TOperators& operators = GlobalOperators();
  for (int32_t node = 0; node < count; ++node) {
    if (at(kinds, node) != pkOperator) continue;
    const int32_t row =
        operators.IndexOfText(plan.Elements[static_cast<size_t>(node)].Tokens.front().Text);
    if (row < 0) return false;
    const TOperationData& data = operators.Item(row);
    TLevel& level = levels[std::min<size_t>(data.Priority, LevelCount - 1)];
    if (data.Fixity == fxBinaryRightToLeft || data.Fixity == fxPrefix) {
      level.Front.push_back({row, node});
    } else {
      level.Back.push_back({row, node});
    }
  }

  // An operand is evaluated when its operator's turn comes, unless it is an
  // operator reduced before (its slot holds its value already).
  auto operand = [&](int32_t node) {
    if (node == NoOperand) return true;
    if (reduced[static_cast<size_t>(node)]) return true;
    if (at(kinds, node) == pkOperator) return false;  // evaluated as a list of its own
    plan.Steps.push_back({TStepKind::Operand, node});
    return true;
  };
  auto reduce = [&](const TEntry& entry) {
    const int32_t h = entry.Node;
    if (!present[static_cast<size_t>(h)]) return false;
    const TOperationData& row = operators.Item(entry.Row);
    int32_t left = NoOperand;
    int32_t right = NoOperand;
    if (row.Fixity == fxBinary || row.Fixity == fxBinaryRightToLeft || row.Fixity == fxPostfix) {
      const int32_t before = at(previous, h);
      const int32_t after = at(next, h);
      const bool unaryMinus = row.Name == "-" && (before < 0 || at(kinds, before) == pkOperator) &&
                              after >= 0 && at(kinds, after) == pkValue;
      if (!unaryMinus) {
        if (before < 0) return false;
        left = take(before);
      }
    }
    if (row.Fixity == fxBinary || row.Fixity == fxBinaryRightToLeft || row.Fixity == fxPrefix) {
      const int32_t after = at(next, h);
      if (after < 0) return false;
      right = take(after);
    }
    if (row.OperandMode == omValues) {
      if (!operand(left) || !operand(right)) return false;
      plan.Steps.push_back({TStepKind::Apply, h, left, right, row.Handler});
    } else if (row.OperandMode == omAssign) {
      if (left == NoOperand || reduced[static_cast<size_t>(left)] ||
          at(kinds, left) != pkVariable) {
        return false;
      }
      plan.Steps.push_back({TStepKind::Target, left});
      if (!operand(right)) return false;
      plan.Steps.push_back({TStepKind::Store, h, left, right, row.Handler});
    } else {
      return false;
    }
    at(kinds, h) = pkValue;
    reduced[static_cast<size_t>(h)] = true;
    return true;
  };

  for (const TLevel& level : levels) {
    for (auto entry = level.Front.rbegin(); entry != level.Front.rend(); ++entry)
      if (!reduce(*entry)) return false;
    for (const TEntry& entry : level.Back)
      if (!reduce(entry)) return false;
  }
  if (firstNode < 0 || at(next, firstNode) >= 0) return false;
  if (!operand(firstNode)) return false;
  plan.Final = firstNode;
  return true;
}

// A plain variable: "$" and a name, no index groups, no increments.
bool IsPlainVariable(const TElement& element) {
  return element.Shape == TShape::Variable && element.GroupsEnd == element.GroupsStart &&
         !element.Increments;
}

// Whether reading an element evaluates nothing and changes nothing: a
// constant, a literal without references, a plain variable (reading one
// creates it when missing, which reading it later at the same step does
// alike).
bool IsPure(const TElement& element) {
  return element.Shape == TShape::Constant || (element.Shape == TShape::Expand && element.Static) ||
         IsPlainVariable(element);
}

// Whether the literal text of the operand step at `index` may be read where
// the plan keeps it: only as the right operand of an operator that makes a
// value of its own. Where the value itself goes on (stored by "=", the
// expression's value), it is copied into a block of its own, charged as the
// reference path charges the literal it compiles on each evaluation.
bool ReadInPlace(const std::vector<TStep>& steps, size_t index) {
  const int32_t slot = steps[index].Slot;
  for (size_t j = index + 1; j < steps.size(); ++j) {
    const TStep& user = steps[j];
    if (user.Left != slot && user.Right != slot) continue;
    return (user.Kind == TStepKind::Apply || user.Kind == TStepKind::Store) && user.Right == slot &&
           user.Left != slot && user.Handler != &OpAssign;
  }
  return false;
}

TQuickOperator QuickOperatorOf(TOperatorHandler handler) {
  if (handler == &OpAdd || handler == &OpAddAssign) return TQuickOperator::Add;
  if (handler == &OpSubtract || handler == &OpSubtractAssign) return TQuickOperator::Subtract;
  if (handler == &OpMultiply) return TQuickOperator::Multiply;
  if (handler == &OpLess) return TQuickOperator::Less;
  if (handler == &OpGreater) return TQuickOperator::Greater;
  if (handler == &OpLessEqual) return TQuickOperator::LessEqual;
  if (handler == &OpGreaterEqual) return TQuickOperator::GreaterEqual;
  if (handler == &OpAssign) return TQuickOperator::Assign;
  if (handler == &OpAnd) return TQuickOperator::BitAnd;
  if (handler == &OpOr) return TQuickOperator::BitOr;
  if (handler == &OpXor) return TQuickOperator::BitXor;
  return TQuickOperator::Other;
}

void SpecialiseForm(TExpressionPlan& plan);
void RunFormHoldingLiterals(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                            TVar& result);

// Makes the quick steps of a supported plan when it qualifies. An operand or
// target is read by reference when every step between it and the step that
// uses it only reads pure elements: then nothing can change its value (or
// the memory holding it) in between, and reading it late gives what copying
// it early gives.
void PlanQuick(TExpressionPlan& plan) {
  if (plan.Final < 0 || plan.Elements.size() > QuickElements) return;
  const TShape last = plan.Elements[static_cast<size_t>(plan.Final)].Shape;
  if (last == TShape::Group || last == TShape::EmptyGroup) return;
  auto element = [&](int32_t slot) -> const TElement& {
    return plan.Elements[static_cast<size_t>(slot)];
  };
  plan.QuickSteps = plan.Steps;
  // A target with index groups keeps its path in a location, as on a frame.
  std::array<int8_t, QuickElements> locationOf;
  locationOf.fill(-1);
  int8_t locations = 0;
  for (TStep& step : plan.QuickSteps) {
    const size_t slot = static_cast<size_t>(step.Slot);
    if (step.Kind == TStepKind::Target && !IsPlainVariable(element(step.Slot))) {
      if (static_cast<size_t>(locations) == QuickLocations) {
        plan.QuickSteps.clear();
        return;
      }
      locationOf[slot] = locations++;
      step.Location = locationOf[slot];
      plan.Located = true;
    } else if (step.Kind == TStepKind::Store) {
      step.Location = locationOf[static_cast<size_t>(step.Left)];
    }
  }
  const size_t count = plan.QuickSteps.size();
  for (size_t i = 0; i < count; ++i) {
    TStep& step = plan.QuickSteps[i];
    if (step.Kind != TStepKind::Target || step.Location < 0) continue;
    // Pure operands read by reference (see below) change nothing and hold
    // no copy of any array.
    for (size_t j = i + 1; j < count; ++j) {
      TStep& between = plan.QuickSteps[j];
      if (between.Kind == TStepKind::Store && between.Left == step.Slot) {
        step.KeepsTarget = true;
        between.KeepsTarget = true;
        break;
      }
      if (between.Kind != TStepKind::Operand || !IsPure(element(between.Slot))) break;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    TStep& step = plan.QuickSteps[i];
    if (step.Location >= 0) continue;  // a located target is copied
    if (step.Kind == TStepKind::Operand && !IsPure(element(step.Slot))) continue;
    if (step.Kind == TStepKind::Operand && element(step.Slot).LiteralCharge != 0 &&
        !ReadInPlace(plan.QuickSteps, i)) {
      continue;
    }
    if (step.Kind != TStepKind::Operand && step.Kind != TStepKind::Target) continue;
    bool quiet = true;
    for (size_t j = i + 1; j < count; ++j) {
      const TStep& between = plan.QuickSteps[j];
      if (between.Kind == TStepKind::Apply || between.Kind == TStepKind::Store) break;
      if (between.Kind != TStepKind::Operand || !IsPure(element(between.Slot))) {
        quiet = false;
        break;
      }
    }
    step.ByReference = quiet;
  }
  for (size_t i = 0; i < count; ++i) {
    TStep& step = plan.QuickSteps[i];
    if (!step.KeepsTarget || step.Kind != TStepKind::Target) continue;
    for (size_t j = i + 1; j < count; ++j) {
      TStep& between = plan.QuickSteps[j];
      if (between.Kind == TStepKind::Store) break;
      if (!between.ByReference) {
        step.KeepsTarget = false;
        for (size_t k = j + 1; k < count; ++k) {
          if (plan.QuickSteps[k].Kind == TStepKind::Store && plan.QuickSteps[k].Left == step.Slot) {
            plan.QuickSteps[k].KeepsTarget = false;
            break;
          }
        }
        break;
      }
    }
  }
  // Registers: a value takes a free one when it is made and gives it back
  // when its operator has used it.
  std::array<int8_t, QuickElements> registerOf;
  registerOf.fill(-1);
  std::array<bool, QuickRegisters> busy{};
  auto take = [&]() -> int8_t {
    for (size_t r = 0; r < QuickRegisters; ++r) {
      if (!busy[r]) {
        busy[r] = true;
        return static_cast<int8_t>(r);
      }
    }
    return -1;
  };
  auto held = [&](int32_t slot) -> int8_t {
    if (slot == NoOperand) return -1;
    const int8_t r = registerOf[static_cast<size_t>(slot)];
    if (r >= 0) busy[static_cast<size_t>(r)] = false;
    return r;
  };
  for (TStep& step : plan.QuickSteps) {
    const bool makesValue =
        step.Kind == TStepKind::Apply || step.Kind == TStepKind::Store || !step.ByReference;
    int8_t r = -1;
    if (makesValue) {
      r = take();
      if (r < 0) {
        plan.QuickSteps.clear();
        return;
      }
    }
    if (step.Kind == TStepKind::Apply || step.Kind == TStepKind::Store) {
      step.LeftRegister = held(step.Left);
      step.RightRegister = held(step.Right);
    }
    step.Register = r;
    registerOf[static_cast<size_t>(step.Slot)] = r;
    plan.RegisterCount = std::max(plan.RegisterCount, static_cast<size_t>(r + 1));
  }
  plan.FinalRegister = registerOf[static_cast<size_t>(plan.Final)];
  plan.Quick = true;
  const std::vector<TStep>& steps = plan.QuickSteps;
  auto is = [&](size_t index, TStepKind kind, bool byReference) {
    return steps[index].Kind == kind && steps[index].ByReference == byReference;
  };
  if (steps.size() == 3 && is(0, TStepKind::Operand, true) && is(1, TStepKind::Operand, true) &&
      steps[2].Kind == TStepKind::Apply && steps[2].Left == steps[0].Slot &&
      steps[2].Right == steps[1].Slot && steps[2].Slot == plan.Final) {
    plan.Form = TExpressionPlan::TForm::Binary;
  } else if (steps.size() == 3 && is(0, TStepKind::Target, true) &&
             is(1, TStepKind::Operand, true) && steps[2].Kind == TStepKind::Store &&
             steps[2].Left == steps[0].Slot && steps[2].Right == steps[1].Slot &&
             steps[2].Slot == plan.Final) {
    plan.Form = TExpressionPlan::TForm::Store;
  } else if (steps.size() == 1 && steps[0].Kind == TStepKind::Operand &&
             steps[0].Slot == plan.Final) {
    plan.Form = TExpressionPlan::TForm::Single;
  } else if (steps.size() == 3 && steps[0].Kind == TStepKind::Operand &&
             steps[1].Kind == TStepKind::Operand && steps[2].Kind == TStepKind::Apply &&
             steps[2].Left == steps[0].Slot && steps[2].Right == steps[1].Slot &&
             steps[2].Slot == plan.Final) {
    plan.Form = TExpressionPlan::TForm::Pair;
  } else if (steps.size() == 3 && steps[0].Kind == TStepKind::Target && steps[0].KeepsTarget &&
             is(1, TStepKind::Operand, true) && steps[2].Kind == TStepKind::Store &&
             steps[2].Left == steps[0].Slot && steps[2].Right == steps[1].Slot &&
             steps[2].Slot == plan.Final &&
             (steps[2].Handler == &OpAssign ||
              QuickOperatorOf(steps[2].Handler) != TQuickOperator::Other)) {
    const TElement& target = element(steps[0].Slot);
    const TElement& stored = element(steps[1].Slot);
    if (steps[2].Handler == &OpAssign && target.Shape == TShape::Variable && !target.Increments &&
        target.Groups.size() == 1 && target.Groups[0].Length == 2 &&
        target.GroupsCovered == target.GroupsEnd &&
        !(stored.Shape == TShape::Variable && stored.Name == target.Name)) {
      plan.Form = TExpressionPlan::TForm::Append;
      plan.FormLeft = &target;
      plan.FormRight = &stored;
    } else if (target.Shape == TShape::Variable && (target.Keyed || target.Path) &&
               !(stored.Shape == TShape::Variable && stored.Name == target.Name)) {
      plan.Form = TExpressionPlan::TForm::Keyed;
      plan.FormLeft = &target;
      plan.FormRight = &stored;
    }
  } else if (steps.size() == 3 && steps[0].Kind == TStepKind::Target && steps[0].Location >= 0 &&
             is(1, TStepKind::Operand, false) && steps[2].Kind == TStepKind::Store &&
             steps[2].Left == steps[0].Slot && steps[2].Right == steps[1].Slot &&
             steps[2].Slot == plan.Final && steps[2].Handler == &OpAssign &&
             element(steps[0].Slot).Shape == TShape::Variable && element(steps[0].Slot).Path &&
             element(steps[1].Slot).Shape == TShape::Variable && element(steps[1].Slot).Path) {
    plan.Form = TExpressionPlan::TForm::PathCopy;
    plan.FormLeft = &element(steps[0].Slot);
    plan.FormRight = &element(steps[1].Slot);
  } else if (steps.size() == 3 && is(0, TStepKind::Target, false) && steps[0].Location < 0 &&
             is(1, TStepKind::Operand, false) && steps[2].Kind == TStepKind::Store &&
             steps[2].Left == steps[0].Slot && steps[2].Right == steps[1].Slot &&
             steps[2].Slot == plan.Final) {
    const TElement& target = element(steps[0].Slot);
    const TElement& read = element(steps[1].Slot);
    if (IsPlainVariable(target) && read.Shape == TShape::Variable && read.Keyed &&
        read.Name != target.Name) {
      plan.Form = TExpressionPlan::TForm::KeyedOperand;
    } else if (IsPlainVariable(target) && read.Shape == TShape::Call) {
      plan.Form = TExpressionPlan::TForm::CallStore;
    }
  }
  for (TStep& step : plan.QuickSteps) {
    if (step.Kind == TStepKind::Apply || step.Kind == TStepKind::Store) {
      step.Operator = QuickOperatorOf(step.Handler);
    }
  }
  switch (plan.Form) {
    case TExpressionPlan::TForm::Binary:
    case TExpressionPlan::TForm::Store:
    case TExpressionPlan::TForm::Pair:
    case TExpressionPlan::TForm::Keyed:
    case TExpressionPlan::TForm::KeyedOperand:
    case TExpressionPlan::TForm::CallStore:
      plan.FormLeft = &element(steps[0].Slot);
      plan.FormRight = &element(steps[1].Slot);
      plan.FormOperator = steps[2].Operator;
      plan.FormHandler = steps[2].Handler;
      plan.FormRun = element(steps[2].Slot).Tokens;
      break;
    case TExpressionPlan::TForm::Single: {
      const TElement& single = element(steps[0].Slot);
      plan.FormLeft = &single;
      const bool plain = single.Shape == TShape::Variable && single.GroupsEnd == single.GroupsStart;
      const TOperatorHandler counter = single.Prefix != nullptr ? single.Prefix : single.Postfix;
      if (plain && (single.Prefix == nullptr) != (single.Postfix == nullptr) &&
          (counter == &OpIncrement || counter == &OpDecrement)) {
        plan.Form = TExpressionPlan::TForm::Counter;
        plan.FormHandler = counter;
        plan.FormRun = single.Tokens;
      }
      break;
    }
    case TExpressionPlan::TForm::Steps:
    case TExpressionPlan::TForm::Counter:
    case TExpressionPlan::TForm::Append:
    case TExpressionPlan::TForm::PathCopy:
      break;
  }
  plan.FormLeftByReference = steps[0].ByReference;
  plan.FormRightByReference = steps.size() > 1 && steps[1].ByReference;
  SpecialiseForm(plan);
}

bool ReadsOnly(const TExpressionPlan& plan) {
  if (plan.Form != TExpressionPlan::TForm::Single) return false;
  const TElement& element = plan.Elements[static_cast<size_t>(plan.Final)];
  return IsPure(element) || (element.Shape == TShape::Expand && element.ReadsOnly);
}

std::unique_ptr<TExpressionPlan> MakePlan(TRunContext& context, TTokenRun tokens,
                                          TVarMemory& memory) {
  auto plan = std::make_unique<TExpressionPlan>();
  plan->BracketDepth = BracketDepthOf(tokens);
  // The plan's literal values live as long as the plan and are shared by
  // its evaluations; each evaluation charges what the reference path's
  // compiled list would hold (TElement::LiteralCharge, OwnCopy).
  const TUnaccountedScope unaccounted;
  std::unique_ptr<TProcTokenList> list;
  {
    struct TLogGuard {
      TRunContext& Context;
      ~TLogGuard() { Context.SetLookupLog(nullptr); }
    } guard{context};
    context.SetLookupLog(&plan->Lookups);
    list = CompileExpression(context, tokens);
  }
  plan->Elements.reserve(static_cast<size_t>(list->Count()));
  for (std::unique_ptr<TProcToken>& token : list->TakeAll()) {
    TElement element;
    element.Kind = token->Kind;
    element.Tokens = std::move(token->Tokens);
    element.Value = std::move(token->Value);
    ClassifyElement(context, memory, element);
    plan->LiteralCharge += element.LiteralCharge;
    plan->Elements.push_back(std::move(element));
  }
  plan->Supported = PlanReduction(*plan);
  if (!plan->Supported) plan->Steps.clear();
  if (plan->Supported) PlanQuick(*plan);
  return plan;
}

// The variable named by a variable element (the first slot of that name,
// as GetVar finds it), created when missing, found by searching the slots;
// the element keeps where. Kept out of line, so that the check before it
// stays small enough to go inline into every step that reads a variable.
// Whether two names are the same, compared in place: names are short, and
// their lengths settle most comparisons.
inline bool SameName(const AnsiString& candidate, const AnsiString& name) {
  if (candidate.size() != name.size()) return false;
  size_t same = 0;
  while (same < name.size() && candidate[same] == name[same]) ++same;
  return same == name.size();
}

[[gnu::noinline]] TVar& SearchVariable(const TElement& element, TVarMemory& memory) {
  const AnsiString& name = element.Name;
  // A call's memory: the slot found last, in this or another call, is the
  // one when it holds the name (a parameter, or a variable created in the
  // same order), as no other slot can.
  const int32_t last = element.Found.Index;
  if (memory.NamesUnique() && last < memory.Count() && SameName(memory.Item(last).Name, name)) {
    element.Found = TSlotMemo{&memory, memory.Version(), last, memory.Layout()};
    return memory.Item(last);
  }
  const TVarSlots& items = memory.Items();
  const size_t count = items.size();
  size_t i = 0;
  for (; i < count; ++i) {
    if (SameName(items[i].Name, name)) break;
  }
  // GetVar, finding none either, appends the new slot at index `count`.
  TVar& variable = i < count ? memory.Item(static_cast<int32_t>(i)) : memory.GetVar(name);
  // Read after GetVar: a slot added drops the memory's layout.
  element.Found = TSlotMemo{&memory, memory.Version(), static_cast<int32_t>(i), memory.Layout()};
  return variable;
}

// SearchVariable of a variable that exists; nullptr, with nothing done,
// for a missing one, which only the general way creates.
[[gnu::noinline]] const TVar* ExistingVariable(const TElement& element, TVarMemory& memory) {
  const int32_t last = element.Found.Index;
  if (!(memory.NamesUnique() && last < memory.Count() &&
        SameName(memory.Item(last).Name, element.Name)) &&
      memory.IndexOf(element.Name) < 0) {
    return nullptr;
  }
  return &SearchVariable(element, memory);
}

// The variable named by a variable element, created when missing: where
// the element found it last when the memory has not changed since.
[[gnu::always_inline]] inline TVar& PlainVariable(const TElement& element, TVarMemory& memory) {
  TSlotMemo& found = element.Found;
  if ((found.Memory == &memory && found.Version == memory.Version()) || SameLayout(found, memory)) {
    return memory.Item(found.Index);
  }
  return SearchVariable(element, memory);
}

// The value of a pure operand (see IsPure) where it lives.
[[gnu::always_inline]] inline const TVar& PureValue(const TElement& element, TVarMemory& memory) {
  return element.Shape == TShape::Variable ? PlainVariable(element, memory) : element.Value;
}

// Whether the comparison `op` holds for the three-way order of a pair.
[[gnu::always_inline]] inline bool OrderHolds(TQuickOperator op, int order) {
  switch (op) {
    case TQuickOperator::Less:
      return order < 0;
    case TQuickOperator::Greater:
      return order > 0;
    case TQuickOperator::LessEqual:
      return order <= 0;
    default:
      return order >= 0;
  }
}

bool IsComparison(TQuickOperator op) {
  return op == TQuickOperator::Less || op == TQuickOperator::Greater ||
         op == TQuickOperator::LessEqual || op == TQuickOperator::GreaterEqual;
}

// ToInt32 of a number where it needs no rounding: the low 32 bits of an
// integer of either kind, a Double that is a whole number within 32 bits;
// false for every other value (a Double to be rounded, or out of range,
// which the routine rounds or raises at).
[[gnu::always_inline]] inline bool WholeInt32(const TVariant& value, int32_t& number) {
  switch (value.Type()) {
    case TVarType::Integer:
    case TVarType::Int64:
      number =
          static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.AsInteger())));
      return true;
    case TVarType::Double: {
      const double held = value.AsDouble();
      if (!(held >= -2147483648.0 && held <= 2147483647.0)) return false;
      number = static_cast<int32_t>(held);
      return static_cast<double>(number) == held;
    }
    default:
      return false;
  }
}

template <typename TNumber>
[[gnu::always_inline]] inline TNumber ApplyBitwise(TQuickOperator op, TNumber l, TNumber r) {
  return op == TQuickOperator::BitAnd ? (l & r) : op == TQuickOperator::BitOr ? (l | r) : (l ^ r);
}

// "&", "|" and "^" of a number pair into `result`, as their routine computes
// it by the pair's class: two values of the Integer kind (the Integer
// class) and a Double with any number (the Number class) give the Integer
// of their 32-bit numbers, two integers of which one is of the Int64 kind
// (the Int64 class) the Int64 of their 64-bit numbers. False, with `result`
// untouched, for every other pair (Empty, Boolean, texts, arrays) and a
// Double that needs rounding: the routine decides.
[[gnu::always_inline]] inline bool QuickBitwise(TQuickOperator op, const TVar& left,
                                                const TVar& right, TVar& result) {
  if (!left.IsScalar() || !right.IsScalar()) return false;
  const TVariant& a = left.Scalar();
  const TVariant& b = right.Scalar();
  const TVarType aType = a.Type();
  const TVarType bType = b.Type();
  if (aType == TVarType::Double || bType == TVarType::Double) {
    int32_t l = 0;
    int32_t r = 0;
    if (!WholeInt32(a, l) || !WholeInt32(b, r)) return false;
    SetVarNumber(result, TVarType::Integer, TIntWidth::Signed32, ApplyBitwise(op, l, r));
    return true;
  }
  const bool aInteger = aType == TVarType::Integer || aType == TVarType::Int64;
  const bool bInteger = bType == TVarType::Integer || bType == TVarType::Int64;
  if (!aInteger || !bInteger) return false;
  if (aType == TVarType::Integer && bType == TVarType::Integer) {
    // Every Integer-kind value is its own 32-bit number (ReadNumberPair).
    SetVarNumber(result, TVarType::Integer, TIntWidth::Signed32,
                 ApplyBitwise(op, a.AsInteger(), b.AsInteger()));
    return true;
  }
  SetVarNumber(result, TVarType::Int64, TIntWidth::Signed64,
               ApplyBitwise(op, a.AsInteger(), b.AsInteger()));
  return true;
}

// `left OP right` into `result` (which keeps its Name), as the routine of
// `op` computes it, for the pairs its direct path takes (see
// StoreNumbers, CompareNumbers; "=" takes every pair); false, with `result`
// untouched, where the routine decides. Inline, so that a number pair costs
// no call, no fault frame and no temporary; the pair is read once, whatever
// the operator.
[[gnu::always_inline]] inline bool QuickNumbers(TQuickOperator op, const TVar& left,
                                                const TVar& right, TVar& result) {
  if (op == TQuickOperator::Other) return false;
  if (op == TQuickOperator::Assign) {
    // OpAssign, which cannot fail.
    AssignVar(result, right);
    return true;
  }
  if (op == TQuickOperator::BitAnd || op == TQuickOperator::BitOr || op == TQuickOperator::BitXor) {
    return QuickBitwise(op, left, right, result);
  }
  double ld = 0;
  double rd = 0;
  int64_t l = 0;
  int64_t r = 0;
  const TNumberPair pair = ReadNumberPair(left, right, ld, rd, l, r);
  switch (op) {
    case TQuickOperator::Add:
      return StoreNumberPair<TArithmetic::Add>(pair, ld, rd, l, r, result);
    case TQuickOperator::Subtract:
      return StoreNumberPair<TArithmetic::Subtract>(pair, ld, rd, l, r, result);
    case TQuickOperator::Multiply:
      return StoreNumberPair<TArithmetic::Multiply>(pair, ld, rd, l, r, result);
    default:
      break;
  }
  if (pair == TNumberPair::Other) return false;
  const int order = pair == TNumberPair::Doubles ? Order(ld, rd) : Order(l, r);
  SetVarBoolean(result, OrderHolds(op, order));
  return true;
}

// The truth of `left OP right` for a comparison of a number pair, into
// `truth`; false where the routine decides.
[[gnu::always_inline]] inline bool QuickTruth(TQuickOperator op, const TVar& left,
                                              const TVar& right, bool& truth) {
  if (!IsComparison(op)) return false;
  double ld = 0;
  double rd = 0;
  int64_t l = 0;
  int64_t r = 0;
  const TNumberPair pair = ReadNumberPair(left, right, ld, rd, l, r);
  if (pair == TNumberPair::Other) return false;
  truth = OrderHolds(op, pair == TNumberPair::Doubles ? Order(ld, rd) : Order(l, r));
  return true;
}

// ApplyOperator, with the number pairs of `op` computed inline.
[[gnu::always_inline]] inline void ApplyQuick(TQuickOperator op, TOperatorHandler handler,
                                              const TVar& left, const TVar& right, TVar& result,
                                              TTokenRun run) {
  if (!QuickNumbers(op, left, right, result)) ApplyOperator(handler, left, right, result, run);
}

void RunQuick(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory, TVar& result,
              TProcToken* token, TResultTokens resultTokens);
void FinalTokens(const TElement& last, const TVar& value, TProcToken& result);
// RunQuick for an index, which reads the value alone. This, ResolveGroups
// and the runs of the forms are kept out of line for the shape g++ 12 gives
// the code around them: with the forms' work inlined into one function, it
// left the moves and drops of the form's value out of line, a call each on
// every pass of the counting loop (loop.zk 1,559 M -> 1,619 M instructions),
// and took the small value operations out of line once that function grew.
[[gnu::noinline]] void RunQuickIndex(TRunContext& context, const TExpressionPlan& plan,
                                     TVarMemory& memory, TVar& result);

// The element a read of a path element (TElement::Path) finds in
// `variable`, its array, looked at where it lies: where every index is a
// plain variable, a constant, "a OP b" of two pure operands or a number program
// (‘$m[$i][$k]’, ‘$a[$j + 1]’) holding a whole number, and every array on
// the way has an element at that position (FindListElement). Found so, the
// general way finds the same element, doing on the way what this does
// (each array taken for its own, a shared one copied). nullptr where that
// does not settle it: the general way then reads it from the start, and
// does first what this did, to the same effect.
[[gnu::noinline]] TVar* PathElement(const TRunContext& context, const TElement& element,
                                    TVarMemory& memory, TVar& variable);
[[gnu::noinline]] TVar* OwnPathElement(const TRunContext& context, const TElement& element,
                                       TVarMemory& memory, TVar& variable);
bool HasTextIndex(const TElement& element);

// Whether evaluating a plan only reads variables (creating a missing one,
// whose slot moves nothing): one pure element, or a literal whose
// references are plain variables. Nothing it runs can then grow, replace or
// release an array.
bool ReadsOnly(const TExpressionPlan& plan);

// The integer a number stands for where its text is that integer's
// decimal text: an integer, or a whole Double below 1E15 (-0 as 0);
// false for any other Double (a fraction, 1E15 and above, INF, NAN) and
// any other kind.
[[gnu::always_inline]] inline bool WholeNumber(const TVariant& value, int64_t& whole) {
  if (value.Type() == TVarType::Double) {
    constexpr double kWholeLimit = 1e15;
    const double number = value.AsDouble();
    // NAN fails both comparisons; inside the range the conversion is
    // exact for a whole number and drops the fraction of any other.
    if (!(number > -kWholeLimit && number < kWholeLimit)) return false;
    whole = static_cast<int64_t>(number);
    return static_cast<double>(whole) == number;
  }
  if (value.Type() == TVarType::Integer || value.Type() == TVarType::Int64) {
    whole = value.AsInteger();
    return true;
  }
  return false;
}

// The key an index expression gives, with the token an index fault is
// reported at: the first token of the evaluation's result, or the first
// token inside the brackets when the result has none. A quick plan gives
// its value alone; the token is made only for a fault (FaultToken), from
// the plan's final element as FinalTokens makes the result's tokens.
class TIndexKey {
 public:
  TVar Value;

  // Evaluates `inside` as EvaluateTokens does, by the plan of `group`'s
  // site (linked here on first use) when there is one.
  void Evaluate(TRunContext& context, const TIndexGroup& group, TTokenRun inside,
                TVarMemory& memory) {
    FInside = inside;
    if (group.Site != nullptr && group.Site->StableQuick != nullptr &&
        context.Depth() <= group.Site->StableQuickDepth && context.Plans() != nullptr) {
      // The site's stable plan where its brackets fit, as EvaluateSite
      // takes it: found without the cache.
      TDepthGuard depth(context, inside.front());
      RunQuick(context, *group.Site->StableQuick, memory);
      return;
    }
    TDepthGuard depth(context, inside.front());
    if (context.Plans() != nullptr) {
      TPlanCache& cache = *context.Plans();
      if (group.Site == nullptr) group.Site = cache.Site(inside);
      const TExpressionPlan* plan = group.Site != nullptr
                                        ? cache.Find(context, *group.Site, inside, memory)
                                        : cache.Find(context, inside, memory);
      if (plan != nullptr && plan->Quick) {
        RunQuick(context, *plan, memory);
        return;
      }
      if (plan != nullptr) {
        RunPlan(context, *plan, memory, FResult, TResultTokens::Wanted);
        MoveVarValue(Value, FResult.Value);
        return;
      }
    }
    std::unique_ptr<TProcTokenList> list = CompileExpression(context, inside);
    EvaluateProcTokens(context, *list, memory, FResult);
    MoveVarValue(Value, FResult.Value);
  }

  // The position a number key stands for in a list keyed by its positions:
  // the integer whose decimal text the key is (see WholeNumber).
  bool Position(int64_t& position) const {
    return !FTextOnly && Value.IsScalar() && WholeNumber(Value.Scalar(), position);
  }

  // The evaluation of a quick plan: the text of a double-quoted literal
  // alone, or the value.
  void RunQuick(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory) {
    FPlan = &plan;
    if (const TElement* text = ExpandedText(plan); text != nullptr) {
      // ‘$t["k$i"]’: the key is the expanded text itself, held against
      // the cap as its value would be, with the literal held until then.
      const TLiteralHold literal(context.Budget(), plan.LiteralCharge);
      ExpandTextKey(context, text->Pieces, memory, &text->Expansion, FText);
      FTextCharge.Hold(FText);
      FTextOnly = true;
      return;
    }
    RunQuickIndex(context, plan, memory, Value);
  }

  // The evaluation only read variables, and holds no array that finding
  // the target again would have to copy (‘$a[0][$a]’).
  bool ReadOnly() const { return FPlan != nullptr && ReadsOnly(*FPlan) && !Value.IsArray(); }

  // The key's text, as GetVarValue(Value, Null).ToText() gives it, viewed
  // where it lives (the value's own text, or one made here); false for a
  // key that is Null, missing or an array.
  bool Key(std::string_view& key) {
    if (FTextOnly) {
      key = FText;
      return true;
    }
    if (!Value.IsScalar() || Value.Scalar().IsNull()) return false;
    if (Value.Scalar().Type() == TVarType::String) {
      key = Value.Scalar().AsString();
    } else {
      FText = Value.Scalar().ToText();
      key = FText;
    }
    return true;
  }

  TWordToken FaultToken() {
    if (FTextOnly) {
      // The value the result's token shows, in place of the charge held for it.
      FTextCharge.Release();
      NewVar(Value, AnsiString(), TVariant::String(FText));
    }
    if (FPlan != nullptr) {
      FinalTokens(FPlan->Elements[static_cast<size_t>(FPlan->Final)], Value, FResult);
    }
    return FResult.Tokens.empty() ? FInside.front() : FResult.Tokens.front();
  }

 private:
  // The double-quoted literal with references a quick plan evaluates, when
  // that is all it evaluates (‘"k$i"’).
  static const TElement* ExpandedText(const TExpressionPlan& plan) {
    if (plan.Form != TExpressionPlan::TForm::Single) return nullptr;
    const TElement& element = *plan.FormLeft;
    return element.Shape == TShape::Expand && !element.Static ? &element : nullptr;
  }

  TTokenRun FInside;
  const TExpressionPlan* FPlan = nullptr;  // the quick plan evaluated, if any
  TProcToken FResult;                      // the result's kind and tokens otherwise
  // The key's text, when ExpandedText made it without a value (FTextOnly),
  // or the text of a key that is no text.
  AnsiString FText;
  TTextCharge FTextCharge;
  bool FTextOnly = false;
};

// The element an index of one plain variable finds (‘$m[$i][$k]’,
// ‘$count[$word]’) in an array, found (or added when `create`) as the
// general evaluation finds it, without its key object: a text key as it
// is, a whole number in a list by position, otherwise by its decimal
// text. The variable is read as the index's stable plan reads it, where
// that plan holds with room for its level. False where the general
// evaluation decides (no array yet, another kind of index or value):
// reading the variable has then only found or created it, as that
// evaluation does first, so taking it changes nothing.
bool FindByPlainIndex(TRunContext& context, const TIndexGroup& group, TVar* target, bool create,
                      TVarMemory& memory, TVar*& found) {
  if (target == nullptr || !target->IsArray() || group.Site == nullptr) return false;
  const TExpressionPlan* plan = group.Site->StableQuick;
  if (plan == nullptr || context.Depth() > group.Site->StableQuickDepth ||
      plan->Form != TExpressionPlan::TForm::Single || !IsPlainVariable(*plan->FormLeft)) {
    return false;
  }
  const TVar& value = PlainVariable(*plan->FormLeft, memory);
  if (!value.IsScalar()) return false;
  const TVariant& scalar = value.Scalar();
  if (scalar.Type() == TVarType::String) {
    found = FindOrAddElement(*target, scalar.AsString(), create);
    return true;
  }
  int64_t position = 0;
  if (!WholeNumber(scalar, position)) return false;
  found = FindListElement(*target, position);
  if (found == nullptr) {
    char digits[kMaxDecimalLength];
    found =
        FindOrAddElement(*target, std::string_view(digits, WriteDecimal(digits, position)), create);
  }
  return true;
}

// ResolveIndexes for the groups of a Variable element, with the same
// evaluations, lookups and faults in the same order, on what the plan found
// of the groups once; whatever follows the groups it found is left to
// ResolveIndexes.
[[gnu::noinline]] TVar* ResolveGroups(TRunContext& context, const TElement& element, TVar* target,
                                      bool create, TVarMemory& memory, TVarLocation& location) {
  const TTokenRun tokens(element.Tokens);
  for (const TIndexGroup& group : element.Groups) {
    const TWordToken& open = tokens[group.Start];
    if (group.Length == 2) {
      // ‘[]’ appends an element under the next free number, even when read.
      if (target == nullptr) throw TokenError(TMessageId::InvalidIndex, open);
      TVar& added = AddArrayItem(*target, AnsiString());
      location.Keys.Add(added.Name);
      target = &added;
      continue;
    }
    if (TVar* found = nullptr; FindByPlainIndex(context, group, target, create, memory, found)) {
      if (found != nullptr) location.Keys.Add(found->Name);
      target = found;
      continue;
    }
    TIndexKey index;
    index.Evaluate(context, group, tokens.subspan(group.Start + 1, group.Length - 2), memory);
    // The index expression may have changed the arrays on the way down,
    // unless it only read variables.
    if (target != nullptr && !index.ReadOnly()) target = location.Find();
    // A number finds its element in a list by position, without its text
    // (‘$a[$j + 1]’, ‘$m[$i][$k]’).
    std::string_view key;
    int64_t position = 0;
    const bool byPosition = index.Position(position);
    if (!byPosition && !index.Key(key)) {
      throw TokenError(TMessageId::InvalidIndex, index.FaultToken());
    }
    if (target == nullptr) throw TokenError(TMessageId::InvalidIndex, index.FaultToken());
    if (!target->IsArray()) NewArrayVar(*target, target->Name, TVarArray());
    TVar* found = byPosition ? FindListElement(*target, position) : nullptr;
    if (found == nullptr) {
      if (byPosition) index.Key(key);
      found = FindOrAddElement(*target, key, create);
    }
    // The path records the key the element has (see ResolveIndexes).
    if (found != nullptr) location.Keys.Add(found->Name);
    target = found;
  }
  if (element.GroupsCovered < element.GroupsEnd) {
    target = ResolveIndexes(
        context, target,
        tokens.subspan(element.GroupsCovered, element.GroupsEnd - element.GroupsCovered), create,
        memory, location);
  }
  return target;
}

// Resolves a Variable element as ResolveVariable does: finds (or creates)
// the variable, walks its index groups, applies the glued increments and
// copies the value into `value`.
TVar* ResolveElement(TRunContext& context, const TElement& element, TVarMemory& memory, bool create,
                     TVar& value, TVarLocation& where) {
  TVar& variable = PlainVariable(element, memory);
  where.Memory = &memory;
  where.Slot = static_cast<int32_t>(&variable - memory.Items().data());
  where.Name = element.Name;
  where.Keys.Clear();
  TVar* target =
      element.GroupsEnd == element.GroupsStart
          ? &variable
          : ResolveGroups(context, element, &variable, create || element.Increments, memory, where);
  static const TVar none;
  const TTokenRun fullRun = element.Increments ? TTokenRun(element.Tokens) : TTokenRun();
  if (element.Prefix != nullptr && target != nullptr) {
    ApplyOperator(element.Prefix, *target, none, *target, fullRun);
  }
  if (target != nullptr) {
    AssignVar(value, *target);
  } else {
    FreeVar(value);
  }
  if (element.Postfix != nullptr && target != nullptr) {
    ApplyOperator(element.Postfix, *target, none, *target, fullRun);
  }
  return target;
}

// The key of a keyed element (TElement::Keyed) where the index's quick plan
// only reads variables, computed without the general evaluation of an index
// (TIndexKey): a double-quoted text whose references are "$" and a name
// (‘"k$i"’), expanded into a buffer here as ExpandTextKey expands it while
// it stays short ASCII text without a backslash; or a literal or a plain
// variable, read where it lives. Compute answers false where the key takes
// another way (the index not yet planned, a key of another kind, a text that
// is long, wide or escaped, a nesting depth near the limit, a fault): it has
// then only found or created variables, as the general way does in the same
// order before it gets as far, so the caller runs the general way from the
// start and it does and raises what it would have done and raised alone.
// An expanded key is a text value on the general way, charged while the
// lookup runs: HeldBytes is that charge, which the caller holds against the
// cap around the lookup (a TLiteralHold: held, not charged, it weighs
// against every charge in between as the charged value would).
// Whether the stable plan of a keyed element's index is one pure operand,
// a constant or a plain variable (not the element's own) read where it
// lives: what TQuickKey keeps as the element's NumberIndex.
bool IsNumberIndexPlan(const TElement& target, const TExpressionPlan& plan) {
  if (plan.Form != TExpressionPlan::TForm::Single || !plan.QuickSteps.front().ByReference) {
    return false;
  }
  const TElement& single = *plan.FormLeft;
  return single.LiteralCharge == 0 &&
         (single.Shape == TShape::Constant ||
          (IsPlainVariable(single) && !SameName(single.Name, target.Name)));
}

// Whether the stable plan of a keyed element's index has more than one
// operand (‘$a[$j + 1]’, ‘$w[$i & 7]’): TQuickKey never takes such an
// index, so the element is found down its path (PathElement) or by the
// general way, without asking TQuickKey first.
bool IndexHasNoQuickKey(const TElement& target) {
  const TExpressionSite* site = target.Groups.front().Site;
  return site != nullptr && site->StableQuick != nullptr &&
         site->StableQuick->Form != TExpressionPlan::TForm::Single;
}

class TQuickKey {
 public:
  bool Compute(TRunContext& context, const TElement& target, TVarMemory& memory) {
    // The index and a reference inside it each take a level: with room
    // for both no guard can raise, and a plan's brackets always fit.
    if (context.Depth() + 2 >= MaxNestingDepth) return false;
    const TExpressionSite* site = target.Groups.front().Site;
    if (site == nullptr || site->StableQuick == nullptr) return false;
    const TExpressionPlan& plan = *site->StableQuick;
    if (plan.Form != TExpressionPlan::TForm::Single) return false;
    const TElement& single = *plan.FormLeft;
    if (single.Shape == TShape::Expand && !single.Static) {
      if (!single.ReadsOnly) return false;
      // The literal is held until its expansion is, as TIndexKey holds it.
      const TLiteralHold literal(context.Budget(), plan.LiteralCharge);
      if (!Expand(single, memory)) return false;
      // A fresh text short enough to sit inside its string, as
      // ExpandTextKey leaves it: its charge counts no heap bytes, and the
      // empty text holds no block. The general way charges it while the
      // literal is still held: it raises here if that charge would, and
      // the caller holds it once the literal is let go.
      FHeldBytes = FLength != 0 ? TTextCharge::ShortTextBytes() : 0;
      const TLiteralHold text(context.Budget(), FHeldBytes);
      return true;
    }
    if (!plan.QuickSteps.front().ByReference) return false;
    // A literal text key is a value of its own on the general way, charged
    // for the length of the lookup: that way charges it.
    if (single.LiteralCharge != 0) return false;
    // The target's own text as its key would change under it when the
    // target becomes an array.
    if (single.Shape == TShape::Variable && SameName(single.Name, target.Name)) return false;
    if (IsNumberIndexPlan(target, plan)) target.NumberIndex = &single;
    const TVar& value = PureValue(single, memory);
    if (!value.IsScalar()) return false;
    const TVariant& scalar = value.Scalar();
    if (scalar.Type() == TVarType::String) {
      FKey = scalar.AsString();
      return true;
    }
    // A number key's text is written only when the lookup needs it: a list
    // keyed by its positions is found by the number (Lookup).
    if (!WholeNumber(scalar, FNumber)) return false;
    // As long a text as the key's bytes hold, as when it is written now.
    constexpr int64_t kLongestPositive = 999'999'999'999'999;  // 15 digits
    constexpr int64_t kLongestNegative = -99'999'999'999'999;  // "-" and 14
    if (FNumber > kLongestPositive || FNumber < kLongestNegative) return false;
    FIsNumber = true;
    return true;
  }

  // The key's text (see Compute), written now for a number key.
  std::string_view Key() {
    if (FIsNumber && FKey.empty()) {
      FLength = 0;
      PutWhole(FNumber);
      FKey = std::string_view(FBytes.data(), FLength);
    }
    return FKey;
  }
  size_t HeldBytes() const { return FHeldBytes; }

  // FindOrAddElement of the key on `array`; a number key into a list keyed
  // by its positions finds its element without the text.
  TVar* Lookup(TVar& array, bool create) {
    if (FIsNumber) {
      if (TVar* found = FindListElement(array, FNumber); found != nullptr) return found;
      if (create) {
        if (TVar* added = AppendListElement(array, FNumber); added != nullptr) return added;
      }
    }
    return FindOrAddElement(array, Key(), create);
  }

 private:
  // ExpandPieces of ASCII pieces and references to plain variables, with its
  // checks against the cap; false at whatever would make the text other
  // than short ASCII text without a backslash.
  bool Expand(const TElement& text, TVarMemory& memory) {
    const TTokenRun pieces(text.Pieces);
    const TExpansionSites& sites = text.Expansion;
    FLength = 0;
    const size_t count = pieces.size();
    size_t i = 0;
    while (i < count) {
      if (const AnsiString* ascii = sites.AsciiText(i); ascii != nullptr) {
        if (!Put(*ascii)) return false;
        ++i;
        continue;
      }
      const WideString& piece = pieces[i].Text;
      if (piece.size() != 1 || piece.front() != u'$') return false;
      const TExpressionSite* site = sites.Site(i);
      if (site == nullptr || site->StableQuick == nullptr) return false;
      const TExpressionPlan& reference = *site->StableQuick;
      if (reference.Form != TExpressionPlan::TForm::Single ||
          !IsPlainVariable(*reference.FormLeft)) {
        return false;
      }
      const TVar& variable = PlainVariable(*reference.FormLeft, memory);
      if (!variable.IsScalar() || variable.Scalar().IsNull()) {
        // The empty text stands in, checked against the cap as a text.
        CheckMemory(FLength * 2 * sizeof(char16_t));
      } else if (const TVariant& value = variable.Scalar(); value.Type() == TVarType::String) {
        CheckMemory((FLength + value.AsString().size()) * 2 * sizeof(char16_t));
        if (!Put(value.AsString())) return false;
      } else if (!PutNumber(value)) {
        return false;
      }
      i += sites.Length(i);
    }
    FKey = std::string_view(FBytes.data(), FLength);
    return true;
  }

  bool Put(std::string_view text) {
    if (text.size() > FBytes.size() - FLength) return false;
    for (const char c : text) {
      if (c == '\\' || static_cast<unsigned char>(c) >= 0x80) return false;
      FBytes[FLength++] = c;
    }
    return true;
  }

  // The decimal text of an integer, or of a whole Double below 1E15, as
  // ToText and AppendText write both (-0 as "0"); false for any other
  // Double (a fraction, 1E15 and above, INF, NAN), whose text the general
  // formatting writes, and for a text that would not fit.
  bool PutNumber(const TVariant& value) {
    int64_t whole = 0;
    return WholeNumber(value, whole) && PutWhole(whole);
  }

  // Writes the decimal text of `whole`; false where it would not fit.
  bool PutWhole(int64_t whole) {
    char digits[kMaxDecimalLength];
    const size_t length = WriteDecimal(digits, whole);
    if (length > FBytes.size() - FLength) return false;
    std::memcpy(FBytes.data() + FLength, digits, length);
    FLength += length;
    return true;
  }

  // The longest text a string holds inside itself (libstdc++): longer keys
  // take ExpandTextKey, whose charge depends on how it grew.
  std::array<char, 15> FBytes;
  size_t FLength = 0;
  std::string_view FKey;
  size_t FHeldBytes = 0;
  // A number key (Compute's last case), its text not yet written.
  int64_t FNumber = 0;
  bool FIsNumber = false;
};

// The element of `array`, the variable of the keyed element `target`, that
// TQuickKey and the lookup would find where it settles without either: an
// index that is a plain variable or a literal holding a whole number (whose
// text is the key a list finds it by), into a list no other value shares,
// keyed by its positions, inside it. Found so, the general way would have
// found (or created) the same variables in the same order (the array's,
// then the index's), charged nothing and changed nothing. nullptr where
// that does not settle it, with nothing done but the index's variable
// found (the general way finds it again, as it stands), also near the
// nesting limit, where TQuickKey leaves the key to the general way.
[[gnu::always_inline]] inline TVar* QuickListElement(const TRunContext& context,
                                                     const TElement& target, TVarMemory& memory,
                                                     TVar& array) {
  const TElement* index = target.NumberIndex;
  if (index == nullptr || context.Depth() + 2 >= MaxNestingDepth) return nullptr;
  const TVar& number = PureValue(*index, memory);
  if (!number.IsScalar()) return nullptr;
  // Counters are Doubles nearly always: a whole one is the integer.
  int64_t position = 0;
  if (!WholeNumber(number.Scalar(), position)) return nullptr;
  return OwnListElement(array, position);
}

// ResolveElement of a keyed element read (create false): the variable found
// (or created), the key, the variable made an array when it is none, and
// the element's value copied, or Null for a missing key, which creates
// nothing. False where TQuickKey leaves the key to the general way and
// PathElement does not find the element either.
[[gnu::noinline]] bool ReadKeyed(TRunContext& context, const TElement& element, TVarMemory& memory,
                                 TVar& value) {
  TVar& variable = PlainVariable(element, memory);
  if (const TVar* listed = QuickListElement(context, element, memory, variable)) {
    AssignVar(value, *listed);
    return true;
  }
  TQuickKey key;
  if (IndexHasNoQuickKey(element) || !key.Compute(context, element, memory)) {
    // An index expression of numbers (‘$words[$i & 7]’) may still find
    // the element by position.
    const TVar* listed = element.Path ? PathElement(context, element, memory, variable) : nullptr;
    if (listed == nullptr) return false;
    AssignVar(value, *listed);
    return true;
  }
  const TVar* found = nullptr;
  {
    // The key's text lives until the lookup ends, as TIndexKey's does.
    const TLiteralHold keyText(context.Budget(), key.HeldBytes());
    if (!variable.IsArray()) NewArrayVar(variable, variable.Name, TVarArray());
    found = key.Lookup(variable, false);
  }
  if (found != nullptr) {
    AssignVar(value, *found);
  } else {
    FreeVar(value);
  }
  return true;
}

// Evaluates an operand that is no operator into `value` for RunQuick: what
// EvaluateElement does, without the kind and tokens a group leaves, which
// only the final element's result needs.
void EvaluateValue(TRunContext& context, const TElement& element, TVarMemory& memory, TVar& value) {
  switch (element.Shape) {
    case TShape::Constant:
      if (element.LiteralCharge != 0) {
        // The held literal becomes a value of its own, charged as it was.
        ReleaseLiteral(element.LiteralCharge);
        SetVarValue(value, element.Value.Scalar().OwnCopy());
      } else {
        AssignVar(value, element.Value);
      }
      return;
    case TShape::Expand:
      // The literal before expansion is held until the expanded value is made.
      if (element.Static) {
        SetVarValue(value, element.Value.Scalar().OwnCopy());
      } else {
        NewVar(value, AnsiString(),
               ExpandTextValue(context, element.Pieces, memory, &element.Expansion));
      }
      ReleaseLiteral(element.LiteralCharge);
      return;
    case TShape::Variable: {
      if (element.GroupsEnd == element.GroupsStart) {
        // No index groups: the variable itself, with no path to record
        // (‘$i++’ as a loop's step).
        static const TVar none;
        TVar& variable = PlainVariable(element, memory);
        if (element.Prefix != nullptr) {
          ApplyOperator(element.Prefix, variable, none, variable, element.Tokens);
        }
        AssignVar(value, variable);
        if (element.Postfix != nullptr) {
          ApplyOperator(element.Postfix, variable, none, variable, element.Tokens);
        }
        return;
      }
      // A keyed element's own ways (which try its path last), or a path
      // of more than one group.
      if (element.Keyed) {
        if (ReadKeyed(context, element, memory, value)) return;
      } else if (element.Path) {
        if (const TVar* found =
                PathElement(context, element, memory, PlainVariable(element, memory))) {
          AssignVar(value, *found);
          return;
        }
      }
      TVarLocation where;
      ResolveElement(context, element, memory, false, value, where);
      return;
    }
    case TShape::Call:
      // Through the element's kept site, as EvaluateElement calls: its name,
      // argument ends and lookup are found once, not on every call. The
      // result goes straight into `value`, a register without a name:
      // emptied first should it hold a value, so that a host function finds
      // the empty result it always finds, and its name cleared after, as
      // moving a result into it would leave it.
      if (value.HasValue()) FreeVar(value);
      CallFunctionSite(context, *element.Site, element.Tokens, memory, value);
      value.Name.clear();
      return;
    case TShape::Group: {
      // The value alone, as EvaluateTokensForValue gives it, by the linked
      // site. The register is empty: its operator released it.
      const TTokenRun group(element.Tokens);
      const TTokenRun inside = group.subspan(1, group.size() - 2);
      if (element.GroupSite == nullptr) element.GroupSite = context.Plans()->Site(inside);
      if (value.HasValue()) FreeVar(value);
      EvaluateSite(context, element.GroupSite, inside, memory, value);
      return;
    }
    case TShape::EmptyGroup:
    case TShape::Operator:
    case TShape::Unsupported:
      return;
  }
}

void EvaluateElement(TRunContext& context, const TElement& element, TVarMemory& memory,
                     TPlanCache::TSlot& slot) {
  switch (element.Shape) {
    case TShape::Constant:
      if (element.LiteralCharge != 0) {
        // As in EvaluateValue.
        ReleaseLiteral(element.LiteralCharge);
        SetVarValue(slot.Value, element.Value.Scalar().OwnCopy());
      } else {
        AssignVar(slot.Value, element.Value);
      }
      return;
    case TShape::Expand:
      // As in EvaluateValue.
      if (element.Static) {
        SetVarValue(slot.Value, element.Value.Scalar().OwnCopy());
      } else {
        TVar value;
        NewVar(value, AnsiString(),
               ExpandTextValue(context, element.Pieces, memory, &element.Expansion));
        MoveValue(slot.Value, std::move(value));
      }
      ReleaseLiteral(element.LiteralCharge);
      return;
    case TShape::Variable: {
      TVarLocation where;
      ResolveElement(context, element, memory, false, slot.Value, where);
      return;
    }
    case TShape::Call:
      // The slot is empty and has no name, which it keeps.
      CallFunctionSite(context, *element.Site, element.Tokens, memory, slot.Value);
      slot.Value.Name.clear();
      return;
    case TShape::Group: {
      // A group whose inside evaluates to nothing ("( )") stays as it is:
      // the kind no evaluation gives tells that apart.
      TProcToken inner;
      inner.Kind = -1;
      const TTokenRun group(element.Tokens);
      EvaluateTokens(context, group.subspan(1, group.size() - 2), memory, inner);
      slot.Kind = inner.Kind;
      if (inner.Kind != -1) slot.Tokens = std::move(inner.Tokens);
      MoveValue(slot.Value, std::move(inner.Value));
      return;
    }
    case TShape::EmptyGroup:
    case TShape::Operator:
    case TShape::Unsupported:
      return;
  }
}

// The tokens an evaluation leaves in its result for a final element that is
// no group, as the reference leaves them.
void FinalTokens(const TElement& last, const TVar& value, TProcToken& result) {
  switch (last.Shape) {
    case TShape::Operator:
    case TShape::Constant:
    case TShape::Call:
      result.Tokens = last.Tokens;
      break;
    case TShape::Variable:
      result.Tokens = last.ResultTokens;
      break;
    case TShape::Expand:
      if (last.Static) {
        result.Tokens = last.ResultTokens;
      } else {
        result.Tokens = last.Tokens;
        // Appended piece by piece: g++ 12 at -O3 misreads the joined
        // temporaries as overlapping copies.
        WideString& text = result.Tokens.front().Text;
        text.assign(1, u'\'');
        text.append(AnsiToWide(GetVarValue(value, TVariant::String("")).ToText()));
        text.push_back(u'\'');
      }
      break;
    case TShape::Group:
    case TShape::EmptyGroup:
    case TShape::Unsupported:
      break;
  }
}

// The literal text an operator step read where the plan keeps it (see
// ReadInPlace) is let go once the operator is done, as the reference lets
// go of its operand's value.
template <size_t Count>
void ReleaseReadInPlace(const TExpressionPlan& plan, const TStep& step,
                        const std::array<const TVar*, Count>& where) {
  if (step.Right == NoOperand) return;
  const TElement& right = plan.Elements[static_cast<size_t>(step.Right)];
  if (right.LiteralCharge == 0 || where[static_cast<size_t>(step.Right)] != &right.Value) return;
  ReleaseLiteral(right.Shape == TShape::Expand ? right.Value.Scalar().BlockCharge()
                                               : right.LiteralCharge);
}

// Runs the quick steps of a plan: each element's value lives on the stack,
// or is read where it lives when the step is ByReference, and operands are
// released as soon as their operator has used them, as RunPlan does. The
// final value goes into `result`, which keeps its Name; `token`, when given,
// receives the kind and (when wanted) the tokens of the result.
template <size_t Registers, bool Located>
void RunQuickOn(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory, TVar& result,
                TProcToken* token, TResultTokens resultTokens) {
  std::array<const TVar*, QuickElements> where;
  std::array<TVar, Registers> registers;
  // A target read by reference, or the memory slot of one copied.
  std::array<TVar*, QuickElements> targets;
  std::array<int32_t, QuickElements> targetSlots;
  std::array<uint64_t, QuickElements> targetVersions;
  // Only a plan with such targets pays for making and dropping locations.
  std::array<std::optional<TVarLocation>, Located ? QuickLocations : 0> locations;
  static const TVar none;
  auto operand = [&](int32_t slot) -> const TVar& {
    return slot == NoOperand ? none : *where[static_cast<size_t>(slot)];
  };
  auto value = [&](const TStep& step) -> TVar& {
    return registers[static_cast<size_t>(step.Register)];
  };
  auto release = [&](const TStep& step) {
    if (step.LeftRegister >= 0) FreeVar(registers[static_cast<size_t>(step.LeftRegister)]);
    if (step.RightRegister >= 0) FreeVar(registers[static_cast<size_t>(step.RightRegister)]);
  };

  for (const TStep& step : plan.QuickSteps) {
    const size_t slot = static_cast<size_t>(step.Slot);
    const TElement& element = plan.Elements[slot];
    switch (step.Kind) {
      case TStepKind::Operand:
        if (!step.ByReference) {
          TVar& evaluated = value(step);
          EvaluateValue(context, element, memory, evaluated);
          where[slot] = &evaluated;
        } else if (element.Shape == TShape::Variable) {
          where[slot] = &PlainVariable(element, memory);
        } else {
          if (element.Shape == TShape::Expand) {
            ExpandLiteral(element.LiteralCharge, element.Value.Scalar().BlockCharge());
          }
          where[slot] = &element.Value;
        }
        break;
      case TStepKind::Apply: {
        TVar& applied = value(step);
        ApplyQuick(step.Operator, step.Handler, operand(step.Left), operand(step.Right), applied,
                   element.Tokens);
        applied.Name.clear();
        release(step);
        if (plan.LiteralCharge != 0) ReleaseReadInPlace(plan, step, where);
        where[slot] = &applied;
        break;
      }
      case TStepKind::Target: {
        if (Located && step.Location >= 0) {
          TVar& copy = value(step);
          TVar* found = ResolveElement(context, element, memory, true, copy,
                                       locations[static_cast<size_t>(step.Location)].emplace());
          targets[slot] = step.KeepsTarget ? found : nullptr;
          where[slot] = &copy;
          break;
        }
        TVar& variable = PlainVariable(element, memory);
        if (step.ByReference) {
          targets[slot] = &variable;
          where[slot] = &variable;
        } else {
          targets[slot] = nullptr;
          targetSlots[slot] = static_cast<int32_t>(&variable - memory.Items().data());
          targetVersions[slot] = memory.Version();
          TVar& copy = value(step);
          AssignVar(copy, variable);
          where[slot] = &copy;
        }
        break;
      }
      case TStepKind::Store: {
        const size_t target = static_cast<size_t>(step.Left);
        TVar& applied = value(step);
        ApplyQuick(step.Operator, step.Handler, *where[target], operand(step.Right), applied,
                   element.Tokens);
        applied.Name.clear();
        TVar* stored = targets[target];
        if (Located && step.Location >= 0 && !step.KeepsTarget) {
          // The right operand may have grown, replaced or released the array
          // that holds the target: it is found again by its path.
          stored = locations[static_cast<size_t>(step.Location)]->Find();
        } else if (Located && step.Location >= 0) {
          stored = applied.IsArray() ? locations[static_cast<size_t>(step.Location)]->Find()
                                     : targets[target];
        } else if (stored == nullptr) {
          // The right operand ran between: the target is found again (see
          // TVarLocation), and the store is dropped when it is gone. An
          // unchanged memory still has it where it was.
          const int32_t index = targetSlots[target];
          if (memory.Version() == targetVersions[target] ||
              (index < memory.Count() && memory.Item(index).Name == plan.Elements[target].Name)) {
            stored = &memory.Item(index);
          }
        }
        if (stored != nullptr) AssignVar(*stored, applied);
        release(step);
        if (plan.LiteralCharge != 0) ReleaseReadInPlace(plan, step, where);
        where[slot] = &applied;
        break;
      }
    }
  }

  const size_t final = static_cast<size_t>(plan.Final);
  if (token != nullptr) {
    token->Kind = pkValue;
    if (resultTokens == TResultTokens::Wanted) {
      FinalTokens(plan.Elements[final], *where[final], *token);
    }
  }
  if (plan.FinalRegister >= 0) {
    MoveVarValue(result, registers[static_cast<size_t>(plan.FinalRegister)]);
  } else {
    AssignVar(result, *where[final]);
  }
}

void RunQuickIndex(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                   TVar& result) {
  RunQuick(context, plan, memory, result, nullptr, TResultTokens::Unused);
}

// RunQuickOn for the forms of TExpressionPlan::TForm, where the number
// pairs of the operators of TQuickOperator, and the steps of a number, are
// not computed inline: the same reads, operator calls and store in the same
// order, without the step loop, on a value of its own that `result` takes
// once the operator succeeded.
[[gnu::noinline]] void RunQuickFormGeneral(TRunContext& context, const TExpressionPlan& plan,
                                           TVarMemory& memory, TVar& result) {
  TVar value;
  switch (plan.Form) {
    case TExpressionPlan::TForm::Binary: {
      const TVar& left = PureValue(*plan.FormLeft, memory);
      const TVar& right = PureValue(*plan.FormRight, memory);
      ApplyOperator(plan.FormHandler, left, right, value, plan.FormRun);
      value.Name.clear();
      break;
    }
    case TExpressionPlan::TForm::Store: {
      TVar& target = PlainVariable(*plan.FormLeft, memory);
      const TVar& right = PureValue(*plan.FormRight, memory);
      ApplyOperator(plan.FormHandler, target, right, value, plan.FormRun);
      value.Name.clear();
      AssignVar(target, value);
      break;
    }
    case TExpressionPlan::TForm::Single:
      if (plan.QuickSteps[0].ByReference) {
        AssignVar(value, PureValue(*plan.FormLeft, memory));
      } else {
        EvaluateValue(context, *plan.FormLeft, memory, value);
      }
      break;
    case TExpressionPlan::TForm::Counter: {
      static const TVar none;
      TVar& variable = PlainVariable(*plan.FormLeft, memory);
      const bool prefix = plan.FormLeft->Prefix != nullptr;
      if (prefix) ApplyOperator(plan.FormHandler, variable, none, variable, plan.FormRun);
      AssignVar(value, variable);
      if (!prefix) ApplyOperator(plan.FormHandler, variable, none, variable, plan.FormRun);
      break;
    }
    case TExpressionPlan::TForm::Pair:
      // Its runner evaluates the operands once and applies the routine
      // itself (PairForm).
    case TExpressionPlan::TForm::Append:
      // Its runner takes the steps where it does not decide (AppendForm).
    case TExpressionPlan::TForm::Keyed:
      // Likewise (KeyedForm).
    case TExpressionPlan::TForm::KeyedOperand:
      // Likewise (KeyedOperandForm).
    case TExpressionPlan::TForm::CallStore:
      // Its runner makes the call and the store itself (CallStoreForm).
    case TExpressionPlan::TForm::PathCopy:
      // Its runner takes the steps where it does not decide (PathCopyForm).
    case TExpressionPlan::TForm::Steps:
      break;
  }
  MoveVarValue(result, value);
}

// The kind and tokens of a form's result computed inline, for RunPlan.
[[gnu::noinline]] void FormTokens(const TExpressionPlan& plan, const TVar& result,
                                  TProcToken& token, TResultTokens resultTokens) {
  token.Kind = pkValue;
  if (resultTokens == TResultTokens::Wanted) {
    FinalTokens(plan.Elements[static_cast<size_t>(plan.Final)], result, token);
  }
}

// Whether a value is a number that StoreNumberStep steps (a Double, or an
// integer of either kind), so that its old value is copied as 16 bytes.
[[gnu::always_inline]] inline bool HoldsNumber(const TVar& value) {
  if (!value.IsScalar()) return false;
  const TVarType type = value.Scalar().Type();
  return type == TVarType::Double || type == TVarType::Integer || type == TVarType::Int64;
}

// The forms of TExpressionPlan::TForm computed inline, one function for
// each form and operator (TExpressionPlan::FormRunner): number pairs and the
// steps of a number are written straight into the variable and the result
// (which keeps its Name), so that a value reaches the result only where no
// routine is needed; everything else is left to RunQuickFormGeneral.
// A form's run: its inline computation, and the routine's way where that
// does not decide.
// A form's run, in two parts. The first finds its variables only where
// they were found last in an unchanged memory and makes no call on its way,
// so that g++ gives it no frame; the second, where that does not decide,
// searches for them (creating a missing one) and runs the operator's
// routine where the inline computation does not decide either.
template <bool (*Compute)(const TExpressionPlan&, TVarMemory&, TVar&)>
[[gnu::noinline]] void RunFormSearching(TRunContext& context, const TExpressionPlan& plan,
                                        TVarMemory& memory, TVar& result) {
  if (!Compute(plan, memory, result)) RunQuickFormGeneral(context, plan, memory, result);
}

template <bool (*Known)(const TExpressionPlan&, TVarMemory&, TVar&),
          bool (*Compute)(const TExpressionPlan&, TVarMemory&, TVar&)>
void RunForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory, TVar& result) {
  if (Known(plan, memory, result)) return;
  RunFormSearching<Compute>(context, plan, memory, result);
}

// The variable of a plain variable element where it was found last, when
// its memory has not changed since (see PlainVariable), or, when `Searches`,
// wherever it is found, created when missing; nullptr otherwise.
template <bool Searches>
[[gnu::always_inline]] inline TVar* FindVariable(const TElement& element, TVarMemory& memory) {
  TSlotMemo& found = element.Found;
  if ((found.Memory == &memory && found.Version == memory.Version()) || SameLayout(found, memory)) {
    return &memory.Item(found.Index);
  }
  if constexpr (Searches) {
    // A call's memory (each call has one of its own): the slot found last
    // in an earlier call, as SearchVariable finds it first.
    const int32_t last = found.Index;
    if (memory.NamesUnique() && last < memory.Count() &&
        SameName(memory.Item(last).Name, element.Name)) {
      element.Found = TSlotMemo{&memory, memory.Version(), last, memory.Layout()};
      return &memory.Item(last);
    }
    return &SearchVariable(element, memory);
  } else {
    return nullptr;
  }
}

// PureValue on the same terms.
template <bool Searches>
[[gnu::always_inline]] inline const TVar* FindPure(const TElement& element, TVarMemory& memory) {
  return element.Shape == TShape::Variable ? FindVariable<Searches>(element, memory)
                                           : &element.Value;
}

// The truth of a form's value made by the routine's way.
[[gnu::noinline]] bool TruthByRoutine(TRunContext& context, const TExpressionPlan& plan,
                                      TVarMemory& memory) {
  TVar value;
  RunQuickFormGeneral(context, plan, memory, value);
  return IsTrueVar(value);
}

// QuickNumbers with the variable `target` as the left operand and the
// result, as a Store form computes: the arithmetic writes over the
// variable's number (StoreNumbersOver).
template <TQuickOperator Operator>
[[gnu::always_inline]] inline bool QuickNumbersOver(TVar& target, const TVar& right) {
  if constexpr (Operator == TQuickOperator::Add) {
    return StoreNumbersOver<TArithmetic::Add>(target, right);
  } else if constexpr (Operator == TQuickOperator::Subtract) {
    return StoreNumbersOver<TArithmetic::Subtract>(target, right);
  } else if constexpr (Operator == TQuickOperator::Multiply) {
    return StoreNumbersOver<TArithmetic::Multiply>(target, right);
  } else {
    return QuickNumbers(Operator, target, right, target);
  }
}

// The inline computations of the forms, which change nothing where they
// answer false (see RunForm for `Searches`).
template <TQuickOperator Operator, bool Searches>
bool BinaryForm(const TExpressionPlan& plan, TVarMemory& memory, TVar& result) {
  const TVar* left = FindPure<Searches>(*plan.FormLeft, memory);
  if (left == nullptr) return false;
  const TVar* right = FindPure<Searches>(*plan.FormRight, memory);
  if (right == nullptr) return false;
  return QuickNumbers(Operator, *left, *right, result);
}

// "==" of two scalars where their numbers decide it as EqualScalars
// decides it first, without their texts: two integers by their numbers; a
// Double and a number equal as numbers, or farther apart than any two
// numbers of equal texts. False, with nothing decided, for every other
// pair (a text, a Boolean, Null, an array, two numbers that close), which
// the routine compares.
[[gnu::always_inline]] inline bool QuickEqual(const TVar& left, const TVar& right, bool& equal) {
  if (!left.IsScalar() || !right.IsScalar()) return false;
  const TVariant& l = left.Scalar();
  const TVariant& r = right.Scalar();
  const bool leftInteger = l.Type() == TVarType::Integer || l.Type() == TVarType::Int64;
  const bool rightInteger = r.Type() == TVarType::Integer || r.Type() == TVarType::Int64;
  if (leftInteger && rightInteger) {
    equal = l.AsInteger() == r.AsInteger();
    return true;
  }
  if ((!leftInteger && l.Type() != TVarType::Double) ||
      (!rightInteger && r.Type() != TVarType::Double)) {
    return false;
  }
  const double a = leftInteger ? static_cast<double>(l.AsInteger()) : l.AsDouble();
  const double b = rightInteger ? static_cast<double>(r.AsInteger()) : r.AsDouble();
  if (!std::isfinite(a) || !std::isfinite(b)) return false;
  if (a == b) {
    equal = true;
    return true;
  }
  if (std::fabs(a - b) > 1e-12 * std::max(std::fabs(a), std::fabs(b))) {
    equal = false;
    return true;
  }
  return false;
}

// QuickEqual, with the pair's unit of work spent where it decides, as the
// routine spends it (Equal), so that the work asks the cancellation at the
// same moments.
[[gnu::always_inline]] inline bool QuickEqualSpent(const TVar& left, const TVar& right,
                                                   bool& equal) {
  if (!QuickEqual(left, right, equal)) return false;
  SpendWork(1);
  return true;
}

// ‘a == b’ and ‘a != b’ (Negate) of two pure operands where QuickEqual
// decides.
template <bool Negate, bool Searches>
bool EqualityForm(const TExpressionPlan& plan, TVarMemory& memory, TVar& result) {
  const TVar* left = FindPure<Searches>(*plan.FormLeft, memory);
  if (left == nullptr) return false;
  const TVar* right = FindPure<Searches>(*plan.FormRight, memory);
  bool equal = false;
  if (right == nullptr || !QuickEqualSpent(*left, *right, equal)) return false;
  SetVarBoolean(result, equal != Negate);
  return true;
}

template <bool Negate>
bool EqualityTruth(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory) {
  const TVar* left = FindPure<false>(*plan.FormLeft, memory);
  const TVar* right = left != nullptr ? FindPure<false>(*plan.FormRight, memory) : nullptr;
  bool equal = false;
  if (right != nullptr && QuickEqualSpent(*left, *right, equal)) return equal != Negate;
  return TruthByRoutine(context, plan, memory);
}

// The truth of a comparison, in two parts as RunForm runs a form: first on
// the operands where they were found last (no call, no frame), then, where
// that does not decide, found wherever they are and by the routine's way.
template <TQuickOperator Operator>
[[gnu::noinline]] bool BinaryTruthSearching(TRunContext& context, const TExpressionPlan& plan,
                                            TVarMemory& memory) {
  const TVar& left = *FindPure<true>(*plan.FormLeft, memory);
  const TVar& right = *FindPure<true>(*plan.FormRight, memory);
  bool truth = false;
  if (QuickTruth(Operator, left, right, truth)) return truth;
  return TruthByRoutine(context, plan, memory);
}

template <TQuickOperator Operator>
bool BinaryTruth(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory) {
  const TVar* left = FindPure<false>(*plan.FormLeft, memory);
  const TVar* right = left != nullptr ? FindPure<false>(*plan.FormRight, memory) : nullptr;
  bool truth = false;
  if (right != nullptr && QuickTruth(Operator, *left, *right, truth)) return truth;
  return BinaryTruthSearching<Operator>(context, plan, memory);
}

// A Store form's computation on its variable and operand.
template <TQuickOperator Operator>
[[gnu::always_inline]] inline bool StoreOn(TVar& target, const TVar& right, TVar& result) {
  if (!QuickNumbersOver<Operator>(target, right)) return false;
  AssignVar(result, target);
  return true;
}

template <TQuickOperator Operator, bool Searches>
bool StoreForm(const TExpressionPlan& plan, TVarMemory& memory, TVar& result) {
  TVar* target = FindVariable<Searches>(*plan.FormLeft, memory);
  if (target == nullptr) return false;
  const TVar* right = FindPure<Searches>(*plan.FormRight, memory);
  if (right == nullptr) return false;
  return StoreOn<Operator>(*target, *right, result);
}

// ‘$s .= "x"’: the operand's text appended to the variable's in place where
// "." would append there (AppendInPlace), else the routine writes into the
// variable itself (every routine computes its value before it writes its
// result); the result takes a copy, without a value of the routine's own
// made, stored and dropped. A failure of either is the operator's, raised
// at its tokens (ApplyOperator): a long text is appended with a look at the
// run's limits between its pieces.
template <bool Searches>
bool StoreByRoutine(const TExpressionPlan& plan, TVarMemory& memory, TVar& result) {
  TVar* target = FindVariable<Searches>(*plan.FormLeft, memory);
  if (target == nullptr) return false;
  const TVar* right = FindPure<Searches>(*plan.FormRight, memory);
  if (right == nullptr) return false;
  try {
    if (!AppendInPlace(*target, *right)) plan.FormHandler(*target, *right, *target);
  } catch (...) {
    RaiseOperatorFailure(plan.FormRun);
  }
  AssignVar(result, *target);
  return true;
}

// The right operand of ConcatStoreForm: a literal text of one byte, one of
// more, or any other operand (a variable, a number, the empty text).
enum class TConcatRight : uint8_t { Byte, Text, Value };

// ConcatStoreForm past the append of one byte: the append in place of any
// other, and where that does not decide, the routine's way with the
// literal held (StoreByRoutine under RunFormHoldingLiterals).
template <TConcatRight Right, bool Keeps>
[[gnu::noinline]] void ConcatStoreGeneral(TRunContext& context, const TExpressionPlan& plan,
                                          TVarMemory& memory, TVar& result) {
  TVar* target = FindVariable<false>(*plan.FormLeft, memory);
  if (target != nullptr) {
    bool appended = false;
    try {
      if constexpr (Right == TConcatRight::Value) {
        const TVar* right = FindPure<false>(*plan.FormRight, memory);
        appended = right != nullptr && AppendInPlace(*target, *right);
      } else {
        appended = AppendTextInPlace(*target, plan.FormText);
      }
    } catch (...) {
      RaiseOperatorFailure(plan.FormRun);
    }
    if (appended) {
      if constexpr (Keeps) AssignVar(result, *target);
      return;
    }
  }
  RunFormHoldingLiterals(context, plan, memory, result);
}

// ‘$s .= 'x'’, ‘$s .= $i’ where the text grows in place (AppendByteInPlace,
// AppendTextInPlace, AppendInPlace), as StoreByRoutine appends: the literal
// read in place is held around the append as RunFormHoldingLiterals holds
// it, which for an append that charges nothing is the check of the hold
// alone (CheckLiteralHold), before the variable is looked at, where the
// hold is taken. `Keeps`: the result takes the variable's value
// (FormRunner); otherwise it is left as it is (DiscardRunner). One byte is
// appended here, where every call left is the last thing done, so that the
// run saves no registers.
template <TConcatRight Right, bool Keeps>
void ConcatStoreForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                     TVar& result) {
  if constexpr (Right != TConcatRight::Value) {
    CheckLiteralHold(context.Budget(), plan.FormLiteralReach);
  }
  if constexpr (Right == TConcatRight::Byte) {
    TVar* target = FindVariable<false>(*plan.FormLeft, memory);
    if (target != nullptr && AppendByteInPlace(*target, plan.FormText.front())) {
      if constexpr (Keeps) AssignVar(result, *target);
      return;
    }
  }
  ConcatStoreGeneral<Right, Keeps>(context, plan, memory, result);
}

// The operand "." reads: a scalar other than Null as it is, the empty text
// for anything else (OpConcat).
const TVariant& ConcatOperand(const TVar& operand) {
  static const TVariant emptyText = TVariant::String(AnsiString());  // holds no block
  return operand.IsScalar() && !operand.Scalar().IsNull() ? operand.Scalar() : emptyText;
}

// What a literal text read where the plan keeps it holds against the cap
// while it is read: a double-quoted one has been expanded (ExpandLiteral).
size_t ReadLiteralCharge(const TElement& literal) {
  return literal.Shape == TShape::Expand ? literal.Value.Scalar().BlockCharge()
                                         : literal.LiteralCharge;
}

// Whether the quick steps of a plan are a chain of "." (‘"item" . $i . "-"
// . ($i * 2)’), each operator's left operand the value of the one before
// (the first's, the first operand), and its right operand evaluated right
// before it; the chain may be stored into a plain variable by "=" as the
// last steps. ConcatChainForm runs it.
bool IsConcatChain(TExpressionPlan& plan) {
  const std::vector<TStep>& steps = plan.QuickSteps;
  if (!plan.Quick || plan.Located || steps.size() < 3 || steps[0].Kind != TStepKind::Operand) {
    return false;
  }
  int32_t value = steps[0].Slot;
  size_t at = 1;
  for (; at + 1 < steps.size(); at += 2) {
    const TStep& operand = steps[at];
    const TStep& apply = steps[at + 1];
    if (operand.Kind != TStepKind::Operand || apply.Kind != TStepKind::Apply ||
        apply.Handler != &OpConcat || apply.Left != value || apply.Right != operand.Slot) {
      break;
    }
    value = apply.Slot;
  }
  if (at == 1) return false;
  plan.ChainStore = 0;
  if (at + 2 == steps.size()) {
    const TStep& target = steps[at];
    const TStep& store = steps[at + 1];
    if (target.Kind != TStepKind::Target || !target.ByReference || target.Location >= 0 ||
        !IsPlainVariable(plan.Elements[static_cast<size_t>(target.Slot)]) ||
        store.Kind != TStepKind::Store || store.Handler != &OpAssign || store.Left != target.Slot ||
        store.Right != value) {
      return false;
    }
    plan.ChainStore = at;
    value = store.Slot;
  } else if (at != steps.size()) {
    return false;
  }
  if (value != plan.Final) return false;
  // The literal's copy is held in its place only while nothing runs
  // between it and the operator: the second operand is read where it is.
  const TElement& head = plan.Elements[static_cast<size_t>(steps[0].Slot)];
  plan.ChainLiteralHead =
      !steps[0].ByReference && steps[1].ByReference && head.LiteralCharge != 0 &&
      (head.Shape == TShape::Constant || (head.Shape == TShape::Expand && head.Static));
  return true;
}

// The right operand of a "." of a chain, read as its Operand step reads it
// (into `evaluated` where it is not read by reference), appended to `text`
// as the "." at `apply` appends it (ConcatInto: `text` is the operator's
// left operand and takes its result); a literal read in place is let go
// after, as ReleaseReadInPlace does.
void AppendChainOperand(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                        const TStep& step, const TStep& apply, TVar& text, TVar& evaluated) {
  const TElement& piece = plan.Elements[static_cast<size_t>(step.Slot)];
  const TVar* right = &evaluated;
  if (!step.ByReference) {
    EvaluateValue(context, piece, memory, evaluated);
  } else if (piece.Shape == TShape::Variable) {
    right = &PlainVariable(piece, memory);
  } else {
    if (piece.Shape == TShape::Expand) {
      ExpandLiteral(piece.LiteralCharge, piece.Value.Scalar().BlockCharge());
    }
    right = &piece.Value;
  }
  try {
    ConcatInto(text, *right);
  } catch (...) {
    RaiseOperatorFailure(plan.Elements[static_cast<size_t>(apply.Slot)].Tokens);
  }
  if (!step.ByReference) {
    FreeVar(evaluated);
  } else if (piece.LiteralCharge != 0) {
    ReleaseLiteral(ReadLiteralCharge(piece));
  }
}

// A chain of "." (IsConcatChain) as its quick steps run it: the same reads
// in the same order, each "." applied with the chain's value as its left
// operand, which grows in place where "." grows it in place, and the value
// stored last; without the registers and the step loop. A first operand
// that is a literal text is joined with the second by ConcatLiteral, which
// makes no copy of it where the join would let the copy go.
void ConcatChainForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                     TVar& result) {
  const std::vector<TStep>& steps = plan.QuickSteps;
  TVar text;
  TVar evaluated;
  size_t at = 1;
  const TElement& head = plan.Elements[static_cast<size_t>(steps[0].Slot)];
  if (plan.ChainLiteralHead) {
    // The copy of the literal would be made here: a double-quoted one is
    // expanded in its hold, as its copy would be charged.
    if (head.Shape == TShape::Expand) {
      ExpandLiteral(head.LiteralCharge, head.Value.Scalar().BlockCharge());
    }
    const TStep& second = steps[1];
    const TElement& piece = plan.Elements[static_cast<size_t>(second.Slot)];
    const TVar& right = PureValue(piece, memory);
    if (piece.Shape == TShape::Expand && piece.LiteralCharge != 0) {
      ExpandLiteral(piece.LiteralCharge, piece.Value.Scalar().BlockCharge());
    }
    try {
      SetVarValue(text, TVariant::ConcatLiteral(head.Value.Scalar(), ConcatOperand(right),
                                                ReadLiteralCharge(head)));
    } catch (...) {
      RaiseOperatorFailure(plan.Elements[static_cast<size_t>(steps[2].Slot)].Tokens);
    }
    if (piece.LiteralCharge != 0) ReleaseLiteral(ReadLiteralCharge(piece));
    at = 3;
  } else if (steps[0].ByReference) {
    AssignVar(text, PureValue(head, memory));
  } else {
    EvaluateValue(context, head, memory, text);
  }
  const size_t end = plan.ChainStore != 0 ? plan.ChainStore : steps.size();
  for (; at < end; at += 2) {
    AppendChainOperand(context, plan, memory, steps[at], steps[at + 1], text, evaluated);
  }
  if (plan.ChainStore != 0) {
    TVar& target = PlainVariable(plan.Elements[static_cast<size_t>(steps[end].Slot)], memory);
    AssignVar(target, text);
  }
  MoveVarValue(result, text);
}

// A Counter form's computation on its variable.
template <TArithmetic Step, bool Prefix>
[[gnu::always_inline]] inline bool CounterOn(TVar& variable, TVar& result) {
  if (!HoldsNumber(variable)) return false;
  if constexpr (Prefix) {
    if (!StepNumberOver<Step>(variable)) return false;
    AssignVar(result, variable);
  } else {
    // A number holds no block: its 16 bytes are the whole copy.
    const TVariant before = variable.Scalar();
    if (!StepNumberOver<Step>(variable)) return false;
    SetVarValue(result, before);
  }
  return true;
}

template <TArithmetic Step, bool Prefix, bool Searches>
bool CounterForm(const TExpressionPlan& plan, TVarMemory& memory, TVar& result) {
  TVar* found = FindVariable<Searches>(*plan.FormLeft, memory);
  if (found == nullptr) return false;
  return CounterOn<Step, Prefix>(*found, result);
}

// StoreForm and CounterForm for a value that nothing reads: the variable
// is written as there, and `result` is left as it is. Before and after the
// step a counter's value is the same number, so prefix and postfix are one.
template <TQuickOperator Operator, bool Searches>
bool StoreKeepingNothing(const TExpressionPlan& plan, TVarMemory& memory, TVar&) {
  TVar* target = FindVariable<Searches>(*plan.FormLeft, memory);
  if (target == nullptr) return false;
  const TVar* right = FindPure<Searches>(*plan.FormRight, memory);
  if (right == nullptr) return false;
  return QuickNumbersOver<Operator>(*target, *right);
}

template <TArithmetic Step, bool Searches>
bool CounterKeepingNothing(const TExpressionPlan& plan, TVarMemory& memory, TVar&) {
  TVar* found = FindVariable<Searches>(*plan.FormLeft, memory);
  if (found == nullptr) return false;
  return StepNumberOver<Step>(*found);
}

// An operand of the Pair form: read where it lives, or evaluated into
// `value`.
[[gnu::always_inline]] inline const TVar& PairOperand(TRunContext& context, const TElement& element,
                                                      bool byReference, TVarMemory& memory,
                                                      TVar& value) {
  if (byReference) return PureValue(element, memory);
  if (element.Shape == TShape::Call) {
    // EvaluateValue's call, into the operand's own empty register (as
    // ‘fib($n - 1) + fib($n - 2)’ has two), without its dispatch.
    CallFunctionSite(context, *element.Site, element.Tokens, memory, value);
    value.Name.clear();
    return value;
  }
  EvaluateValue(context, element, memory, value);
  return value;
}

// The routine of a Pair form's operator, on its evaluated operands.
[[gnu::noinline]] void PairByRoutine(const TExpressionPlan& plan, const TVar& left,
                                     const TVar& right, TVar& result) {
  TVar value;
  ApplyOperator(plan.FormHandler, left, right, value, plan.FormRun);
  value.Name.clear();
  MoveVarValue(result, value);
}

// Below, with the number programs.
inline bool FormNumber(const TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                       TNumberValue& number);
inline bool ReadPureNumber(const TElement& element, TVarMemory& memory, TNumberValue& number);
template <TQuickOperator Operator>
inline bool ComputeNumberPair(const TNumberValue& left, const TNumberValue& right,
                              TNumberValue& value);
inline void WriteNumber(TVar& variable, const TNumberValue& number);

// An operand of the Pair form as a number, where it is one without a
// register or an evaluation that could change anything: an operand read in
// place (which is pure), or a parenthesised expression (‘($i + $j) & 1’)
// whose stable quick plan computes it inline (FormNumber) at a depth where
// its brackets fit, as EvaluateSite would run it. False for every other
// operand, which nothing has looked at but its variables.
[[gnu::always_inline]] inline bool PairNumber(const TRunContext& context, const TElement& element,
                                              bool byReference, TVarMemory& memory,
                                              TNumberValue& number) {
  if (byReference) return ReadPureNumber(element, memory, number);
  if (element.Shape != TShape::Group) return false;
  const TExpressionSite* site = element.GroupSite;
  return site != nullptr && site->StableQuick != nullptr &&
         context.Depth() <= site->StableQuickDepth &&
         FormNumber(context, *site->StableQuick, memory, number);
}

// The value of a Pair form whose operands are numbers (PairNumber) and
// whose pair is computed inline (ComputeNumberPair): what evaluating them
// into registers and applying the operator gives. False otherwise, with
// nothing changed.
template <TQuickOperator Operator>
[[gnu::always_inline]] inline bool PairNumbers(const TRunContext& context,
                                               const TExpressionPlan& plan, TVarMemory& memory,
                                               TNumberValue& value) {
  if constexpr (Operator == TQuickOperator::Assign || Operator == TQuickOperator::Other) {
    return false;
  } else {
    TNumberValue left;
    TNumberValue right;
    return PairNumber(context, *plan.FormLeft, plan.FormLeftByReference, memory, left) &&
           PairNumber(context, *plan.FormRight, plan.FormRightByReference, memory, right) &&
           ComputeNumberPair<Operator>(left, right, value);
  }
}

// Whether both operands of a Pair form may be numbers without an
// evaluation (PairNumber): not so where one is a call (‘f($n - 1) +
// f($n - 2)’), which the form evaluates straight away.
bool PairMayBeNumbers(const TExpressionPlan& plan) {
  return (plan.FormLeftByReference || plan.FormLeft->Shape == TShape::Group) &&
         (plan.FormRightByReference || plan.FormRight->Shape == TShape::Group);
}

// The Pair form: each operand evaluated once, in order, and the operator
// applied as RunQuickOn applies it, its number pairs inline. Numbers: the
// operands may be numbers without an evaluation (PairMayBeNumbers), and
// where they are (PairNumbers) the pair is computed first.
template <TQuickOperator Operator, bool Numbers>
void PairForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory, TVar& result) {
  if constexpr (Numbers) {
    if (TNumberValue value; PairNumbers<Operator>(context, plan, memory, value)) {
      WriteNumber(result, value);
      return;
    }
  }
  TVar leftValue;
  TVar rightValue;
  const TVar& left =
      PairOperand(context, *plan.FormLeft, plan.FormLeftByReference, memory, leftValue);
  const TVar& right =
      PairOperand(context, *plan.FormRight, plan.FormRightByReference, memory, rightValue);
  if (!QuickNumbers(Operator, left, right, result)) PairByRoutine(plan, left, right, result);
}

// The truth of a Pair form's value, as IsTrueVar of the value PairForm
// gives: without a value made where PairNumbers computes it.
template <TQuickOperator Operator>
bool PairTruth(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory) {
  if (TNumberValue value; PairNumbers<Operator>(context, plan, memory, value)) {
    return value.Type == TVarType::Double ? value.Double != 0 : value.Integer != 0;
  }
  TVar general;
  PairForm<Operator, false>(context, plan, memory, general);
  return IsTrueVar(general);
}

template <bool Searches>
bool SingleForm(const TExpressionPlan& plan, TVarMemory& memory, TVar& result) {
  const TVar* value = FindPure<Searches>(*plan.FormLeft, memory);
  if (value == nullptr) return false;
  AssignVar(result, *value);
  return true;
}

// The runs of the forms, by form and operator.
template <TQuickOperator Operator>
constexpr auto BinaryRun = &RunForm<&BinaryForm<Operator, false>, &BinaryForm<Operator, true>>;
template <TQuickOperator Operator>
constexpr auto StoreRun = &RunForm<&StoreForm<Operator, false>, &StoreForm<Operator, true>>;
template <TArithmetic Step, bool Prefix>
constexpr auto CounterRun =
    &RunForm<&CounterForm<Step, Prefix, false>, &CounterForm<Step, Prefix, true>>;
template <TQuickOperator Operator>
constexpr auto StoreDiscard =
    &RunForm<&StoreKeepingNothing<Operator, false>, &StoreKeepingNothing<Operator, true>>;
template <TArithmetic Step>
constexpr auto CounterDiscard =
    &RunForm<&CounterKeepingNothing<Step, false>, &CounterKeepingNothing<Step, true>>;

// The bound runs of the forms (TBoundForm): their computations on the
// variables found beforehand.
// Whether a value is a Double: the kind of every number literal, and so of
// most sums and counters.
[[gnu::always_inline]] inline bool HoldsDouble(const TVar& value) {
  return value.IsScalar() && value.Scalar().Type() == TVarType::Double;
}
template <TQuickOperator Operator>
[[gnu::noinline]] bool BoundStoreOn(const TBoundForm& form, TVar& result) {
  return StoreOn<Operator>(*form.Target, *form.Right, result);
}
// A store of two Doubles into a result that holds nothing (a statement's,
// released before it runs) is written out first: as StoreOn computes it,
// with nothing that needs a frame on its way.
template <TQuickOperator Operator>
bool BoundStore(const TBoundForm& form, TVar& result) {
  TVar& target = *form.Target;
  const TVar& right = *form.Right;
  if constexpr (Operator == TQuickOperator::Add || Operator == TQuickOperator::Subtract ||
                Operator == TQuickOperator::Multiply) {
    // A result that holds a Double (the last pass's, where the body is no
    // block) takes the new one over it.
    if (HoldsDouble(target) && HoldsDouble(right) && (!result.HasValue() || HoldsDouble(result))) {
      const double left = target.Scalar().AsDouble();
      const double operand = right.Scalar().AsDouble();
      const double value = ApplyArithmetic < Operator == TQuickOperator::Add ? TArithmetic::Add
                           : Operator == TQuickOperator::Subtract
                               ? TArithmetic::Subtract
                               : TArithmetic::Multiply > (left, operand);
      // An overflow is the routine's fault (StoreNumbersOver).
      if (std::isinf(value) && std::isfinite(left) && std::isfinite(operand)) return false;
      ReplaceVarDouble(target, value);
      SetVarDouble(result, value);
      return true;
    }
  }
  return BoundStoreOn<Operator>(form, result);
}
template <TQuickOperator Operator>
bool BoundStoreDiscard(const TBoundForm& form, TVar&) {
  return QuickNumbersOver<Operator>(*form.Target, *form.Right);
}
template <TArithmetic Step, bool Prefix>
bool BoundCounter(const TBoundForm& form, TVar& result) {
  return CounterOn<Step, Prefix>(*form.Target, result);
}
template <TArithmetic Step>
bool BoundCounterDiscard(const TBoundForm& form, TVar&) {
  return StepNumberOver<Step>(*form.Target);
}
template <TQuickOperator Operator>
TBoundForm::TTruth BoundTruth(const TBoundForm& form) {
  bool truth = false;
  if (!QuickTruth(Operator, *form.Left, *form.Right, truth)) return TBoundForm::TTruth::Undecided;
  return truth ? TBoundForm::TTruth::True : TBoundForm::TTruth::False;
}
// ‘$i != $n’ as EqualityTruth decides it, on the variables found beforehand.
template <bool Negate>
TBoundForm::TTruth BoundEqualityTruth(const TBoundForm& form) {
  bool equal = false;
  if (!QuickEqualSpent(*form.Left, *form.Right, equal)) return TBoundForm::TTruth::Undecided;
  return equal != Negate ? TBoundForm::TTruth::True : TBoundForm::TTruth::False;
}

void AppendForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                TVar& result);
// Whether a form's run writes its value into the result, or leaves the
// result alone where nothing reads it (a DiscardRunner).
enum class TFormResult : uint8_t { Written, Discarded };
// ‘$l[$i] = b’ (the Keyed form of "=" whose index is one pure operand,
// TElement::NumberIndex) as KeyedForm runs it where QuickListElement finds
// the element: the index a whole number, the element at that position of
// a list that no other value shares, the operand stored into it. The
// variables were found, so nothing is created; the depth was checked when
// the form was bound.
template <TFormResult Result>
bool BoundListStore(const TBoundForm& form, TVar& result) {
  const TVar& index = *form.Left;
  int64_t position = 0;
  if (!index.IsScalar() || !WholeNumber(index.Scalar(), position)) return false;
  TVar* const element = OwnListElement(*form.Target, position);
  if (element == nullptr) return false;
  AssignVar(*element, *form.Right);
  if constexpr (Result == TFormResult::Written) AssignVar(result, *element);
  return true;
}
// ‘$a[] = b’ as AppendForm runs it.
bool BoundAppend(const TBoundForm& form, TVar& result) {
  const TVar& stored = *form.Right;
  if (stored.IsArray()) return false;
  TVar& added = AppendArrayItem(*form.Target);
  AssignVar(added, stored);
  AssignVar(result, added);
  return true;
}
template <TFormResult Result, bool Update>
void KeyedForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory, TVar& result);
template <TFormResult Result>
void PathCopyForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                  TVar& result);
void KeyedReadForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                   TVar& result);
bool KeyedReadTruth(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory);
bool TruthOfSteps(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory);
template <TQuickOperator Operator>
void KeyedOperandForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                      TVar& result);
void CallStoreForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                   TVar& result);

void RunQuickOnSteps(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                     TVar& result, TProcToken* token, TResultTokens resultTokens);

// Whether the quick steps of a plan compute on numbers alone where its
// variables hold numbers (TNumberProgram): operands that are plain variables,
// number constants, path elements (TElement::Path) or parenthesised groups,
// read in order and changing nothing, operators whose number pairs
// QuickNumbers computes and "/", and at most one store, the last step, of an
// operator's value by "=", "+=" or "-=" into a plain variable or an element
// down a path of number indexes.
bool ComputesNumbers(const TExpressionPlan& plan) {
  if (!plan.Quick || plan.LiteralCharge != 0 || plan.QuickSteps.empty()) return false;
  const std::vector<TStep>& steps = plan.QuickSteps;
  std::array<bool, QuickElements> applied{};
  for (size_t i = 0; i < steps.size(); ++i) {
    const TStep& step = steps[i];
    const TElement& element = plan.Elements[static_cast<size_t>(step.Slot)];
    switch (step.Kind) {
      case TStepKind::Operand:
        // Every operand but a path element is pure, and so read where it
        // lives (PlanQuick).
        if (!step.ByReference) {
          if (!(element.Shape == TShape::Variable && element.Path) &&
              element.Shape != TShape::Group) {
            return false;
          }
        } else if (element.Shape == TShape::Constant) {
          if (!element.Value.IsScalar()) return false;
          const TVarType type = element.Value.Scalar().Type();
          if (type != TVarType::Double && type != TVarType::Integer && type != TVarType::Int64) {
            return false;
          }
        } else if (!IsPlainVariable(element)) {
          return false;
        }
        break;
      case TStepKind::Apply:
        if ((step.Operator == TQuickOperator::Other && step.Handler != &OpDivide) ||
            step.Operator == TQuickOperator::Assign || step.Left == NoOperand ||
            step.Right == NoOperand) {
          return false;
        }
        applied[static_cast<size_t>(step.Slot)] = true;
        break;
      case TStepKind::Target:
        // A plain variable, or an element down a path of number indexes
        // (‘$a[$k] = $a[$k] + 1’), the one target with a location.
        if (IsPlainVariable(element) ? !step.ByReference
                                     : step.Location < 0 || element.Shape != TShape::Variable ||
                                           !element.Path || HasTextIndex(element)) {
          return false;
        }
        break;
      case TStepKind::Store:
        if (i + 1 != steps.size() || !applied[static_cast<size_t>(step.Right)] ||
            (step.Operator != TQuickOperator::Assign && step.Operator != TQuickOperator::Add &&
             step.Operator != TQuickOperator::Subtract)) {
          return false;
        }
        break;
    }
  }
  return steps.back().Slot == plan.Final && steps.back().Kind != TStepKind::Operand &&
         steps.back().Kind != TStepKind::Target;
}

// A variable's value as a number of the number form: false for every
// value that is no Integer, Int64 or Double (a text, a Boolean, Null,
// Empty, an array, nothing), which no operator of the form computes inline.
[[gnu::always_inline]] inline bool ReadNumber(const TVar& variable, TNumberValue& number) {
  if (!variable.IsScalar()) return false;
  const TVariant& held = variable.Scalar();
  switch (held.Type()) {
    case TVarType::Integer:
    case TVarType::Int64:
      number.Type = held.Type();
      number.Integer = held.AsInteger();
      return true;
    case TVarType::Double:
      number.Type = TVarType::Double;
      number.Double = held.AsDouble();
      return true;
    default:
      return false;
  }
}

// Writes a value of the number form into `variable`, which keeps its Name,
// as the operator that made it writes it (see TNumberValue).
[[gnu::always_inline]] inline void WriteNumber(TVar& variable, const TNumberValue& number) {
  switch (number.Type) {
    case TVarType::Double:
      SetVarDouble(variable, number.Double);
      return;
    case TVarType::Int64:
      SetVarNumber(variable, TVarType::Int64, TIntWidth::Signed64, number.Integer);
      return;
    case TVarType::Boolean:
      SetVarBoolean(variable, number.Integer != 0);
      return;
    default:
      SetVarNumber(variable, TVarType::Integer, TIntWidth::Signed32, number.Integer);
      return;
  }
}

// WholeInt32 of a number of the number form.
[[gnu::always_inline]] inline bool WholeInt32(const TNumberValue& value, int32_t& number) {
  if (value.Type != TVarType::Double) {
    number = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value.Integer)));
    return true;
  }
  const double held = value.Double;
  if (!(held >= -2147483648.0 && held <= 2147483647.0)) return false;
  number = static_cast<int32_t>(held);
  return static_cast<double>(number) == held;
}

// `left OP right` of two values of the number form into `value`, as
// QuickNumbers computes the pair of the scalars they stand for (the class
// of the pair: ReadNumberPair, StoreNumberPair, QuickBitwise); false, with
// `value` untouched, for every pair QuickNumbers leaves to the routine: a
// Boolean on either side, an Integer sum that leaves 32 bits, a Double
// that overflows, a Double that "&", "|" or "^" would round.
template <TQuickOperator Operator>
[[gnu::always_inline]] inline bool ComputeNumberPair(const TNumberValue& left,
                                                     const TNumberValue& right,
                                                     TNumberValue& value) {
  const TVarType a = left.Type;
  const TVarType b = right.Type;
  if (a == TVarType::Boolean || b == TVarType::Boolean) return false;
  if constexpr (Operator == TQuickOperator::BitAnd || Operator == TQuickOperator::BitOr ||
                Operator == TQuickOperator::BitXor) {
    if (a == TVarType::Double || b == TVarType::Double) {
      int32_t l = 0;
      int32_t r = 0;
      if (!WholeInt32(left, l) || !WholeInt32(right, r)) return false;
      value.Type = TVarType::Integer;
      value.Integer = ApplyBitwise(Operator, l, r);
      return true;
    }
    // Two Integer-kind values are their own 32-bit numbers (ReadNumberPair).
    value.Type =
        a == TVarType::Integer && b == TVarType::Integer ? TVarType::Integer : TVarType::Int64;
    value.Integer = ApplyBitwise(Operator, left.Integer, right.Integer);
    return true;
  } else {
    constexpr bool arithmetic = Operator == TQuickOperator::Add ||
                                Operator == TQuickOperator::Subtract ||
                                Operator == TQuickOperator::Multiply;
    constexpr TArithmetic operation = Operator == TQuickOperator::Add ? TArithmetic::Add
                                      : Operator == TQuickOperator::Subtract
                                          ? TArithmetic::Subtract
                                          : TArithmetic::Multiply;
    if (a == TVarType::Double || b == TVarType::Double) {
      const double ld = a == TVarType::Double ? left.Double : static_cast<double>(left.Integer);
      const double rd = b == TVarType::Double ? right.Double : static_cast<double>(right.Integer);
      if constexpr (arithmetic) {
        const double result = ApplyArithmetic<operation>(ld, rd);
        // An overflow is the routine's fault.
        if (std::isinf(result) && std::isfinite(ld) && std::isfinite(rd)) return false;
        value.Type = TVarType::Double;
        value.Double = result;
      } else {
        value.Type = TVarType::Boolean;
        value.Integer = OrderHolds(Operator, Order(ld, rd)) ? 1 : 0;
      }
      return true;
    }
    const int64_t l = left.Integer;
    const int64_t r = right.Integer;
    if constexpr (arithmetic) {
      if (a == TVarType::Integer && b == TVarType::Integer) {
        // Computed in 64 bits; a result past 32 bits is the routine's, which
        // computes it again on Doubles.
        const int64_t wide = ApplyArithmetic<operation>(l, r);
        if (wide < INT32_MIN || wide > INT32_MAX) return false;
        value.Type = TVarType::Integer;
        value.Integer = wide;
      } else {
        // The Int64 class wraps around.
        value.Type = TVarType::Int64;
        value.Integer = static_cast<int64_t>(
            ApplyArithmetic<operation>(static_cast<uint64_t>(l), static_cast<uint64_t>(r)));
      }
    } else {
      value.Type = TVarType::Boolean;
      value.Integer = OrderHolds(Operator, Order(l, r)) ? 1 : 0;
    }
    return true;
  }
}

// ComputeNumberPair for the operator of a step.
[[gnu::always_inline]] inline bool ComputeNumberStep(TQuickOperator op, const TNumberValue& left,
                                                     const TNumberValue& right,
                                                     TNumberValue& value) {
  switch (op) {
    case TQuickOperator::Add:
      return ComputeNumberPair<TQuickOperator::Add>(left, right, value);
    case TQuickOperator::Subtract:
      return ComputeNumberPair<TQuickOperator::Subtract>(left, right, value);
    case TQuickOperator::Multiply:
      return ComputeNumberPair<TQuickOperator::Multiply>(left, right, value);
    case TQuickOperator::Less:
      return ComputeNumberPair<TQuickOperator::Less>(left, right, value);
    case TQuickOperator::Greater:
      return ComputeNumberPair<TQuickOperator::Greater>(left, right, value);
    case TQuickOperator::LessEqual:
      return ComputeNumberPair<TQuickOperator::LessEqual>(left, right, value);
    case TQuickOperator::GreaterEqual:
      return ComputeNumberPair<TQuickOperator::GreaterEqual>(left, right, value);
    case TQuickOperator::BitAnd:
      return ComputeNumberPair<TQuickOperator::BitAnd>(left, right, value);
    case TQuickOperator::BitOr:
      return ComputeNumberPair<TQuickOperator::BitOr>(left, right, value);
    case TQuickOperator::BitXor:
      return ComputeNumberPair<TQuickOperator::BitXor>(left, right, value);
    case TQuickOperator::Assign:
    case TQuickOperator::Other:
      break;
  }
  return false;
}

// `left / right` of two values of the number form into `value`, as "/"
// computes the quotient of two numbers: a Double; false, with `value`
// untouched, for a Boolean, a zero divisor and an overflow, which the
// routine raises at.
[[gnu::always_inline]] inline bool DivideNumberValues(const TNumberValue& left,
                                                      const TNumberValue& right,
                                                      TNumberValue& value) {
  if (left.Type == TVarType::Boolean || right.Type == TVarType::Boolean) return false;
  const double l = left.Type == TVarType::Double ? left.Double : static_cast<double>(left.Integer);
  const double r =
      right.Type == TVarType::Double ? right.Double : static_cast<double>(right.Integer);
  if (r == 0) return false;
  const double quotient = l / r;
  if (std::isinf(quotient) && std::isfinite(l) && std::isfinite(r)) return false;
  value.Type = TVarType::Double;
  value.Double = quotient;
  return true;
}

// Whether a number program may run on Doubles alone (see
// TNumberProgram::Doubles).
bool RunsOnDoubles(const TNumberProgram& program) {
  for (size_t i = 0; i < program.ConstantCount; ++i) {
    if (program.Constants[i].Value.Type != TVarType::Double) return false;
  }
  for (size_t i = 0; i < program.ApplyCount; ++i) {
    const TQuickOperator op = program.Applies[i].Operator;
    const bool last = i + 1 == program.ApplyCount;
    if (IsComparison(op) ? !last || program.HasTarget
                         : op != TQuickOperator::Add && op != TQuickOperator::Subtract &&
                               op != TQuickOperator::Multiply && op != TQuickOperator::Other) {
      return false;
    }
  }
  return program.ApplyCount > 0;
}

// Compiles the number program of a plan that ComputesNumbers: its steps,
// which read every operand by reference, as reads, constants and operators
// over the slots of their elements.
void MakeNumberProgram(TExpressionPlan& plan) {
  TNumberProgram& program = plan.Numbers;
  for (const TStep& step : plan.QuickSteps) {
    const TElement& element = plan.Elements[static_cast<size_t>(step.Slot)];
    const int8_t slot = static_cast<int8_t>(step.Slot);
    switch (step.Kind) {
      case TStepKind::Operand:
        if (element.Shape == TShape::Group) {
          program.Groups[program.GroupCount++] = {&element, slot};
        } else if (element.Shape == TShape::Variable) {
          program.Reads[program.ReadCount++] = {&element, slot, 0, !step.ByReference};
          program.HasPaths = program.HasPaths || !step.ByReference;
        } else {
          TNumberProgram::TConstant& constant = program.Constants[program.ConstantCount++];
          constant.Slot = slot;
          ReadNumber(element.Value, constant.Value);
        }
        break;
      case TStepKind::Apply:
        program.Applies[program.ApplyCount++] = {step.Operator, static_cast<int8_t>(step.Left),
                                                 static_cast<int8_t>(step.Right), slot};
        break;
      case TStepKind::Target:
        program.Target = {&element, slot, 0, !IsPlainVariable(element)};
        program.HasTarget = true;
        program.HasPaths = program.HasPaths || program.Target.Path;
        break;
      case TStepKind::Store:
        program.StoreOperator = step.Operator;
        program.StoreRight = static_cast<int8_t>(step.Right);
        break;
    }
  }
  program.Final = static_cast<int8_t>(plan.Final);
  program.Doubles = RunsOnDoubles(program);
}

// Whether `memory` shows the layout a number program found its variables
// at (a call's memory of the same function, made again): then they are
// where they were, and the program takes the memory as found.
[[gnu::always_inline]] inline bool SameNumberLayout(const TNumberProgram& program,
                                                    TVarMemory& memory) {
  if (program.Layout == 0 || program.Layout != memory.Layout() ||
      program.HighestIndex >= memory.Count()) {
    return false;
  }
  program.Memory = &memory;
  program.Version = memory.Version();
  return true;
}

// Finds the variables of a number program in `memory` (see TNumberProgram),
// without creating any; false, with the memo dropped, when one is missing:
// the general steps then create it, at the moment they read it.
[[gnu::noinline]] bool FindNumberVariables(const TNumberProgram& program, TVarMemory& memory) {
  program.Memory = nullptr;
  program.Layout = 0;
  int32_t highest = 0;
  auto find = [&](const TNumberProgram::TRead& read) {
    // In a call's memory the slot found last holds the name when any does
    // (see SearchVariable).
    const int32_t last = read.Index;
    const AnsiString& name = read.Element->Name;
    if (!(memory.NamesUnique() && last < memory.Count() &&
          SameName(memory.Item(last).Name, name))) {
      read.Index = memory.IndexOf(name);
      if (read.Index < 0) {
        read.Index = 0;
        return false;
      }
    }
    highest = std::max(highest, read.Index);
    return true;
  };
  for (size_t i = 0; i < program.ReadCount; ++i)
    if (!find(program.Reads[i])) return false;
  if (program.HasTarget && !find(program.Target)) return false;
  program.HighestIndex = highest;
  program.Memory = &memory;
  program.Version = memory.Version();
  program.Layout = memory.Layout();
  return true;
}

// The parenthesised operands of a number program into their slots among
// `values`, as numbers, or as Doubles alone, each as the Pair form takes
// one (PairNumber); false where one is none. Apart, so that a program
// without them pays nothing for them, and as the run inside may be a
// number program itself.
[[gnu::noinline]] bool ReadGroupNumbers(const TRunContext& context, const TNumberProgram& program,
                                        TVarMemory& memory, TNumberValue* values) {
  for (size_t i = 0; i < program.GroupCount; ++i) {
    const TNumberProgram::TGroupRead& group = program.Groups[i];
    if (!PairNumber(context, *group.Element, false, memory,
                    values[static_cast<size_t>(group.Slot)])) {
      return false;
    }
  }
  return true;
}
[[gnu::noinline]] bool ReadGroupDoubles(const TRunContext& context, const TNumberProgram& program,
                                        TVarMemory& memory, double* values) {
  for (size_t i = 0; i < program.GroupCount; ++i) {
    const TNumberProgram::TGroupRead& group = program.Groups[i];
    TNumberValue number;
    if (!PairNumber(context, *group.Element, false, memory, number) ||
        number.Type != TVarType::Double) {
      return false;
    }
    values[static_cast<size_t>(group.Slot)] = number.Double;
  }
  return true;
}

// The variable a number program reads, or the element down its path
// (PathElement); nullptr where that finds none.
template <bool Paths>
[[gnu::always_inline]] inline const TVar* ReadOf(const TRunContext& context,
                                                 const TNumberProgram::TRead& read,
                                                 TVarMemory& memory) {
  TVar& held = memory.Item(read.Index);
  if constexpr (Paths) {
    if (read.Path) return PathElement(context, *read.Element, memory, held);
  }
  return &held;
}

// The variable a number program stores into, or the element down its
// path (OwnPathElement); nullptr where that finds none.
template <bool Paths>
[[gnu::always_inline]] inline TVar* TargetOf(const TRunContext& context,
                                             const TNumberProgram& program, TVarMemory& memory) {
  TVar& variable = memory.Item(program.Target.Index);
  if constexpr (Paths) {
    if (program.Target.Path) {
      TVar* const element = OwnPathElement(context, *program.Target.Element, memory, variable);
      if (element == nullptr && program.TargetMisses < TargetMissLimit) ++program.TargetMisses;
      return element;
    }
  }
  return &variable;
}

// A Double of the number form read from `variable`; false for any other
// value.
[[gnu::always_inline]] inline bool ReadDouble(const TVar* variable, double& number) {
  if (variable == nullptr || !variable->IsScalar() ||
      variable->Scalar().Type() != TVarType::Double) {
    return false;
  }
  number = variable->Scalar().AsDouble();
  return true;
}

// ComputeNumberProgram of a program that runs on Doubles alone (see
// TNumberProgram::Doubles), its variables found: every value read is a
// Double, and every sum, difference and product a finite one, so that
// each pair is computed as ComputeNumberPair computes two Doubles, without
// asking the kinds again. False, with nothing changed, where a value is no
// Double or a result is not finite (an overflow is the routine's, an
// operand INF or NAN is rare): the general program decides then.
template <bool Paths>
[[gnu::always_inline]] inline bool ComputeDoubleProgram(const TRunContext& context,
                                                        const TNumberProgram& program,
                                                        TVarMemory& memory, TNumberValue& value,
                                                        TVar*& target) {
  std::array<double, QuickElements> values;
  for (size_t i = 0; i < program.ReadCount; ++i) {
    const TNumberProgram::TRead& read = program.Reads[i];
    if (!ReadDouble(ReadOf<Paths>(context, read, memory), values[static_cast<size_t>(read.Slot)])) {
      return false;
    }
  }
  if (program.GroupCount != 0 && !ReadGroupDoubles(context, program, memory, values.data())) {
    return false;
  }
  for (size_t i = 0; i < program.ConstantCount; ++i) {
    const TNumberProgram::TConstant& constant = program.Constants[i];
    values[static_cast<size_t>(constant.Slot)] = constant.Value.Double;
  }
  for (size_t i = 0; i < program.ApplyCount; ++i) {
    const TNumberProgram::TApply& apply = program.Applies[i];
    const double left = values[static_cast<size_t>(apply.Left)];
    const double right = values[static_cast<size_t>(apply.Right)];
    double& into = values[static_cast<size_t>(apply.Into)];
    switch (apply.Operator) {
      case TQuickOperator::Add:
        into = left + right;
        break;
      case TQuickOperator::Subtract:
        into = left - right;
        break;
      case TQuickOperator::Multiply:
        into = left * right;
        break;
      case TQuickOperator::Other:
        // "/": a zero divisor gives INF or NAN, which the routine raises at.
        into = left / right;
        break;
      default:
        // A comparison, the last operator (RunsOnDoubles).
        value.Type = TVarType::Boolean;
        value.Integer = OrderHolds(apply.Operator, Order(left, right)) ? 1 : 0;
        return true;
    }
    if (!std::isfinite(into)) return false;
  }
  double result =
      values[static_cast<size_t>(program.HasTarget ? program.StoreRight : program.Final)];
  if (program.HasTarget) {
    TVar* const found = TargetOf<Paths>(context, program, memory);
    if (found == nullptr) return false;
    TVar& variable = *found;
    if (program.StoreOperator != TQuickOperator::Assign) {
      double held = 0;
      if (!ReadDouble(&variable, held)) return false;
      result = program.StoreOperator == TQuickOperator::Add ? held + result : held - result;
      if (!std::isfinite(result)) return false;
    }
    target = &variable;
  }
  value.Type = TVarType::Double;
  value.Double = result;
  return true;
}

// Runs after a Double program did not decide: one that rarely decides
// stops trying.
[[gnu::noinline]] void MissedDoubles(const TNumberProgram& program) {
  constexpr uint8_t kDoubleMissLimit = 8;
  if (++program.DoubleMisses >= kDoubleMissLimit) program.Doubles = false;
}

// The value of a number program, and the variable it stores into (nullptr
// for none), where every variable is found and every pair computed inline;
// false otherwise, with nothing changed.
// Paths: whether some read is a path element's (TNumberProgram::HasPaths),
// so that a program without one does not ask on every read.
template <bool Paths>
[[gnu::always_inline]] inline bool ComputeNumberProgram(const TRunContext& context,
                                                        const TNumberProgram& program,
                                                        TVarMemory& memory, TNumberValue& value,
                                                        TVar*& target) {
  if constexpr (Paths) {
    if (program.TargetMisses >= TargetMissLimit) return false;
  }
  if (!(program.Memory == &memory && program.Version == memory.Version()) &&
      !SameNumberLayout(program, memory) && !FindNumberVariables(program, memory)) {
    return false;
  }
  if (program.Doubles) {
    if (ComputeDoubleProgram<Paths>(context, program, memory, value, target)) return true;
    MissedDoubles(program);
  }
  std::array<TNumberValue, QuickElements> values;
  for (size_t i = 0; i < program.ReadCount; ++i) {
    const TNumberProgram::TRead& read = program.Reads[i];
    const TVar* variable = ReadOf<Paths>(context, read, memory);
    if (variable == nullptr || !ReadNumber(*variable, values[static_cast<size_t>(read.Slot)])) {
      return false;
    }
  }
  if (program.GroupCount != 0 && !ReadGroupNumbers(context, program, memory, values.data())) {
    return false;
  }
  for (size_t i = 0; i < program.ConstantCount; ++i) {
    const TNumberProgram::TConstant& constant = program.Constants[i];
    values[static_cast<size_t>(constant.Slot)] = constant.Value;
  }
  for (size_t i = 0; i < program.ApplyCount; ++i) {
    const TNumberProgram::TApply& apply = program.Applies[i];
    const TNumberValue& left = values[static_cast<size_t>(apply.Left)];
    const TNumberValue& right = values[static_cast<size_t>(apply.Right)];
    TNumberValue& into = values[static_cast<size_t>(apply.Into)];
    if (apply.Operator == TQuickOperator::Other
            ? !DivideNumberValues(left, right, into)
            : !ComputeNumberStep(apply.Operator, left, right, into)) {
      return false;
    }
  }
  if (!program.HasTarget) {
    value = values[static_cast<size_t>(program.Final)];
    return true;
  }
  TVar* const found = TargetOf<Paths>(context, program, memory);
  if (found == nullptr) return false;
  TVar& variable = *found;
  const TNumberValue& right = values[static_cast<size_t>(program.StoreRight)];
  if (program.StoreOperator == TQuickOperator::Assign) {
    value = right;
  } else {
    TNumberValue held;
    if (!ReadNumber(variable, held) ||
        !ComputeNumberStep(program.StoreOperator, held, right, value)) {
      return false;
    }
  }
  target = &variable;
  return true;
}

// The general steps of a plan whose number program did not decide.
[[gnu::noinline]] void NumberFormGeneral(TRunContext& context, const TExpressionPlan& plan,
                                         TVarMemory& memory, TVar& result) {
  RunQuickOnSteps(context, plan, memory, result, nullptr, TResultTokens::Unused);
}
// The runners of a plan's number program (TExpressionPlan::FormRunner,
// DiscardRunner and TruthRunner): the value written into the target and
// the result, into the target alone, or its truth alone (as IsTrueVar of
// the value the result would take); the general steps where the program
// does not decide.
template <bool Paths>
void NumberForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                TVar& result) {
  TNumberValue value;
  TVar* target = nullptr;
  if (!ComputeNumberProgram<Paths>(context, plan.Numbers, memory, value, target)) {
    NumberFormGeneral(context, plan, memory, result);
    return;
  }
  if (target != nullptr) WriteNumber(*target, value);
  WriteNumber(result, value);
}

template <bool Paths>
void NumberDiscard(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                   TVar& result) {
  TNumberValue value;
  TVar* target = nullptr;
  if (!ComputeNumberProgram<Paths>(context, plan.Numbers, memory, value, target)) {
    NumberFormGeneral(context, plan, memory, result);
    return;
  }
  if (target != nullptr) WriteNumber(*target, value);
}

template <bool Paths>
bool NumberTruth(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory) {
  TNumberValue value;
  TVar* target = nullptr;
  if (!ComputeNumberProgram<Paths>(context, plan.Numbers, memory, value, target)) {
    TVar general;
    NumberFormGeneral(context, plan, memory, general);
    return IsTrueVar(general);
  }
  if (target != nullptr) WriteNumber(*target, value);
  return value.Type == TVarType::Double ? value.Double != 0 : value.Integer != 0;
}

// WholeNumber of a number of the number form; false for a Boolean, whose
// key is its text.
[[gnu::always_inline]] inline bool WholeNumberValue(const TNumberValue& number, int64_t& whole) {
  switch (number.Type) {
    case TVarType::Double:
      return WholeNumber(TVariant::Double(number.Double), whole);
    case TVarType::Integer:
    case TVarType::Int64:
      whole = number.Integer;
      return true;
    default:
      return false;
  }
}

// A pure operand's number where it lives (see ReadNumber): a constant, or a
// plain variable found where the plan found it last; false for any other
// value, and for a variable not found so, which the general way finds (or
// creates).
[[gnu::always_inline]] inline bool ReadPureNumber(const TElement& element, TVarMemory& memory,
                                                  TNumberValue& number) {
  if (element.Shape != TShape::Variable) return ReadNumber(element.Value, number);
  TSlotMemo& found = element.Found;
  if ((found.Memory == &memory && found.Version == memory.Version()) || SameLayout(found, memory)) {
    return ReadNumber(memory.Item(found.Index), number);
  }
  const TVar* variable = ExistingVariable(element, memory);
  return variable != nullptr && ReadNumber(*variable, number);
}

// The position an index of a common shape (TExpressionPlan::TIndexShape)
// stands for, where its variable is found where the plan found it last and
// holds a whole number: the number, or the exact sum with the constant,
// which is what the operator gives wherever its value is whole (an Integer
// sum past 32 bits is the same whole Double; an Int64 one wraps as this
// does, and a list holds no such position either way). False otherwise,
// and the index is read by its form (FormNumber).
[[gnu::always_inline]] inline bool QuickIndexPosition(const TExpressionPlan& index,
                                                      TVarMemory& memory, int64_t& position) {
  using TShapeOf = TExpressionPlan::TIndexShape;
  if (index.IndexShape == TShapeOf::Constant) {
    position = index.IndexNumber;
    return true;
  }
  if (index.IndexShape == TShapeOf::None) return false;
  const TSlotMemo& found = index.IndexVariable->Found;
  if (found.Memory != &memory || found.Version != memory.Version()) return false;
  const TVar& variable = memory.Item(found.Index);
  int64_t whole = 0;
  if (!variable.IsScalar() || !WholeNumber(variable.Scalar(), whole)) return false;
  position =
      static_cast<int64_t>(static_cast<uint64_t>(whole) + static_cast<uint64_t>(index.IndexNumber));
  return true;
}

// The value of a plan's number program that stores nothing: apart, so that
// the pairs and paths that take the commoner forms inline keep their code
// small.
[[gnu::noinline]] bool ProgramNumber(const TRunContext& context, const TExpressionPlan& plan,
                                     TVarMemory& memory, TNumberValue& number) {
  TVar* none = nullptr;
  return ComputeNumberProgram<false>(context, plan.Numbers, memory, number, none);
}

// The number a stable quick plan gives where its form computes it inline
// on pure operands, as running it gives it: a plain variable or a
// constant, "a OP b" of two of them, or a number program. Its variables
// are found, not created: a missing one, a value that is no number and a
// pair the form leaves to the operator's routine leave it to the plan's
// own run (false).
[[gnu::always_inline]] inline bool FormNumber(const TRunContext& context,
                                              const TExpressionPlan& plan, TVarMemory& memory,
                                              TNumberValue& number) {
  switch (plan.Form) {
    case TExpressionPlan::TForm::Single: {
      const TElement& single = *plan.FormLeft;
      return (IsPlainVariable(single) || single.Shape == TShape::Constant) &&
             ReadPureNumber(single, memory, number);
    }
    case TExpressionPlan::TForm::Binary: {
      TNumberValue left;
      TNumberValue right;
      return ReadPureNumber(*plan.FormLeft, memory, left) &&
             ReadPureNumber(*plan.FormRight, memory, right) &&
             ComputeNumberStep(plan.FormOperator, left, right, number);
    }
    case TExpressionPlan::TForm::Steps:
      return plan.FormRunner == &NumberForm<false> && !plan.Numbers.HasTarget &&
             ProgramNumber(context, plan, memory, number);
    default:
      return false;
  }
}

// PathElement, or with `Takes` false the element found only in lists no
// other value shares, so that finding it changes nothing.
template <bool Takes>
[[gnu::always_inline]] inline TVar* PathElementOf(const TRunContext& context,
                                                  const TElement& element, TVarMemory& memory,
                                                  TVar& variable) {
  TVar* target = &variable;
  for (const TIndexGroup& group : element.Groups) {
    const TExpressionSite* site = group.Site;
    if (site == nullptr || site->StableQuick == nullptr ||
        context.Depth() > site->StableQuickDepth) {
      return nullptr;
    }
    const TExpressionPlan& index = *site->StableQuick;
    int64_t position = 0;
    if (!QuickIndexPosition(index, memory, position)) {
      // As the general way takes the index (TIndexKey::Evaluate).
      TNumberValue number;
      if (!FormNumber(context, index, memory, number) || !WholeNumberValue(number, position)) {
        return nullptr;
      }
    }
    TVar* found = OwnListElement(*target, position);
    if constexpr (Takes) {
      if (found == nullptr) found = FindListElement(*target, position);
    }
    if (found == nullptr) return nullptr;
    target = found;
  }
  return target;
}

TVar* PathElement(const TRunContext& context, const TElement& element, TVarMemory& memory,
                  TVar& variable) {
  return PathElementOf<true>(context, element, memory, variable);
}

// The element a number program stores into down its target's path (see
// TNumberProgram::Target): found where it is, in lists no other value
// shares, so that a program that does not decide has changed nothing.
[[gnu::noinline]] TVar* OwnPathElement(const TRunContext& context, const TElement& element,
                                       TVarMemory& memory, TVar& variable) {
  return PathElementOf<false>(context, element, memory, variable);
}

// Whether an element's index groups hold a text literal (‘$t["k$i"]’),
// which makes a key that no list finds by position.
bool HasTextIndex(const TElement& element) {
  for (const TIndexGroup& group : element.Groups) {
    for (size_t at = group.Start; at < group.Start + group.Length; ++at) {
      if (element.Tokens[at].Kind == tkString) return true;
    }
  }
  return false;
}

// Makes the plan's number program its runners.
void RunAsNumberProgram(TExpressionPlan& plan) {
  MakeNumberProgram(plan);
  const bool paths = plan.Numbers.HasPaths;
  plan.FormRunner = paths ? &NumberForm<true> : &NumberForm<false>;
  plan.DiscardRunner = paths ? &NumberDiscard<true> : &NumberDiscard<false>;
  plan.TruthRunner = paths ? &NumberTruth<true> : &NumberTruth<false>;
}

// The constant of an index offset: a whole number that 32 bits hold, so
// that a whole number plus it is the exact sum (see QuickIndexPosition).
bool OffsetConstant(const TElement& element, int64_t& number) {
  return element.Shape == TShape::Constant && element.Value.IsScalar() &&
         WholeNumber(element.Value.Scalar(), number) && number >= INT32_MIN && number <= INT32_MAX;
}

// The plan's TIndexShape.
void ClassifyIndex(TExpressionPlan& plan) {
  using TShapeOf = TExpressionPlan::TIndexShape;
  plan.IndexShape = TShapeOf::None;
  plan.IndexVariable = nullptr;
  plan.IndexNumber = 0;
  if (plan.Form == TExpressionPlan::TForm::Single) {
    const TElement& single = *plan.FormLeft;
    if (IsPlainVariable(single)) {
      plan.IndexShape = TShapeOf::Variable;
      plan.IndexVariable = &single;
    } else if (single.Shape == TShape::Constant && single.Value.IsScalar() &&
               WholeNumber(single.Value.Scalar(), plan.IndexNumber)) {
      plan.IndexShape = TShapeOf::Constant;
    }
    return;
  }
  if (plan.Form != TExpressionPlan::TForm::Binary) return;
  const TElement& left = *plan.FormLeft;
  const TElement& right = *plan.FormRight;
  int64_t number = 0;
  if (plan.FormOperator == TQuickOperator::Add || plan.FormOperator == TQuickOperator::Subtract) {
    if (IsPlainVariable(left) && OffsetConstant(right, number)) {
      plan.IndexShape = TShapeOf::Offset;
      plan.IndexVariable = &left;
      plan.IndexNumber = plan.FormOperator == TQuickOperator::Add ? number : -number;
    } else if (plan.FormOperator == TQuickOperator::Add && OffsetConstant(left, number) &&
               IsPlainVariable(right)) {
      plan.IndexShape = TShapeOf::Offset;
      plan.IndexVariable = &right;
      plan.IndexNumber = number;
    }
  }
}

// The runners of a Pair form of an operator whose number pairs are
// computed inline.
template <TQuickOperator Operator>
void SpecialisePair(TExpressionPlan& plan) {
  if (PairMayBeNumbers(plan)) {
    plan.FormRunner = &PairForm<Operator, true>;
    plan.TruthRunner = &PairTruth<Operator>;
  } else {
    plan.FormRunner = &PairForm<Operator, false>;
  }
}

void SpecialiseForm(TExpressionPlan& plan) {
  using TForm = TExpressionPlan::TForm;
  ClassifyIndex(plan);
  plan.FormRunner = nullptr;
  plan.DiscardRunner = nullptr;
  plan.TruthRunner = nullptr;
  plan.HeldFormRunner = nullptr;
  plan.FormText = std::string_view();
  plan.FormLiteralReach = 0;
  plan.ChainLiteralHead = false;
  plan.ChainStore = 0;
  plan.BoundRunner = nullptr;
  plan.BoundDiscardRunner = nullptr;
  plan.BoundTruthRunner = nullptr;
  switch (plan.Form) {
    case TForm::Binary:
    case TForm::Store: {
      const bool binary = plan.Form == TForm::Binary;
      switch (plan.FormOperator) {
#define ZELK_FORM_OPERATOR(Name)                                                                 \
  case TQuickOperator::Name:                                                                     \
    plan.FormRunner = binary ? BinaryRun<TQuickOperator::Name> : StoreRun<TQuickOperator::Name>; \
    if (!binary) {                                                                               \
      plan.DiscardRunner = StoreDiscard<TQuickOperator::Name>;                                   \
      plan.BoundRunner = &BoundStore<TQuickOperator::Name>;                                      \
      plan.BoundDiscardRunner = &BoundStoreDiscard<TQuickOperator::Name>;                        \
    }                                                                                            \
    break;
        ZELK_FORM_OPERATOR(Add)
        ZELK_FORM_OPERATOR(Subtract)
        ZELK_FORM_OPERATOR(Multiply)
        ZELK_FORM_OPERATOR(Less)
        ZELK_FORM_OPERATOR(Greater)
        ZELK_FORM_OPERATOR(LessEqual)
        ZELK_FORM_OPERATOR(GreaterEqual)
        ZELK_FORM_OPERATOR(Assign)
        ZELK_FORM_OPERATOR(BitAnd)
        ZELK_FORM_OPERATOR(BitOr)
        ZELK_FORM_OPERATOR(BitXor)
#undef ZELK_FORM_OPERATOR
        case TQuickOperator::Other:
          if (!binary && plan.FormHandler == &OpConcatAssign) {
            // Holds its literal itself (see ConcatStoreForm).
            plan.HeldFormRunner = &RunForm<&StoreByRoutine<false>, &StoreByRoutine<true>>;
            const TElement& right = *plan.FormRight;
            const bool literal = right.LiteralCharge != 0;
            if (literal) {
              plan.FormText = right.Value.Scalar().AsString();
              plan.FormLiteralReach = right.LiteralCharge;
              if (right.Shape == TShape::Expand) {
                plan.FormLiteralReach += right.Value.Scalar().BlockCharge();
              }
            }
            if (!literal) {
              plan.FormRunner = &ConcatStoreForm<TConcatRight::Value, true>;
              plan.DiscardRunner = &ConcatStoreForm<TConcatRight::Value, false>;
            } else if (plan.FormText.size() == 1) {
              plan.FormRunner = &ConcatStoreForm<TConcatRight::Byte, true>;
              plan.DiscardRunner = &ConcatStoreForm<TConcatRight::Byte, false>;
            } else {
              plan.FormRunner = &ConcatStoreForm<TConcatRight::Text, true>;
              plan.DiscardRunner = &ConcatStoreForm<TConcatRight::Text, false>;
            }
          } else if (binary && (plan.FormHandler == &OpEqual || plan.FormHandler == &OpNotEqual)) {
            const bool negate = plan.FormHandler == &OpNotEqual;
            plan.FormRunner =
                negate ? &RunForm<&EqualityForm<true, false>, &EqualityForm<true, true>>
                       : &RunForm<&EqualityForm<false, false>, &EqualityForm<false, true>>;
            plan.TruthRunner = negate ? &EqualityTruth<true> : &EqualityTruth<false>;
            plan.BoundTruthRunner = negate ? &BoundEqualityTruth<true> : &BoundEqualityTruth<false>;
          } else {
            // No direct path: the routine's way is the form's run.
            plan.FormRunner = &RunQuickFormGeneral;
          }
          break;
      }
      if (!binary) break;
      switch (plan.FormOperator) {
        case TQuickOperator::Less:
          plan.TruthRunner = &BinaryTruth<TQuickOperator::Less>;
          plan.BoundTruthRunner = &BoundTruth<TQuickOperator::Less>;
          break;
        case TQuickOperator::Greater:
          plan.TruthRunner = &BinaryTruth<TQuickOperator::Greater>;
          plan.BoundTruthRunner = &BoundTruth<TQuickOperator::Greater>;
          break;
        case TQuickOperator::LessEqual:
          plan.TruthRunner = &BinaryTruth<TQuickOperator::LessEqual>;
          plan.BoundTruthRunner = &BoundTruth<TQuickOperator::LessEqual>;
          break;
        case TQuickOperator::GreaterEqual:
          plan.TruthRunner = &BinaryTruth<TQuickOperator::GreaterEqual>;
          plan.BoundTruthRunner = &BoundTruth<TQuickOperator::GreaterEqual>;
          break;
        default:
          break;
      }
      break;
    }
    case TForm::Pair:
      // ‘$a[$j] > $a[$j + 1]’: the elements are read in place, down their
      // paths, as number operands. A text key (‘$t["k$i"] > 5’) is left
      // to the pair's own way, which computes it. A parenthesised operand
      // is computed inline by the pair's own way too (PairNumbers), at less
      // cost than a program of one operator.
      if (ComputesNumbers(plan) && !HasTextIndex(*plan.FormLeft) &&
          !HasTextIndex(*plan.FormRight) && plan.FormLeft->Shape != TShape::Group &&
          plan.FormRight->Shape != TShape::Group) {
        RunAsNumberProgram(plan);
        break;
      }
      switch (plan.FormOperator) {
        case TQuickOperator::Add:
          SpecialisePair<TQuickOperator::Add>(plan);
          break;
        case TQuickOperator::Subtract:
          SpecialisePair<TQuickOperator::Subtract>(plan);
          break;
        case TQuickOperator::Multiply:
          SpecialisePair<TQuickOperator::Multiply>(plan);
          break;
        case TQuickOperator::Less:
          SpecialisePair<TQuickOperator::Less>(plan);
          break;
        case TQuickOperator::Greater:
          SpecialisePair<TQuickOperator::Greater>(plan);
          break;
        case TQuickOperator::LessEqual:
          SpecialisePair<TQuickOperator::LessEqual>(plan);
          break;
        case TQuickOperator::GreaterEqual:
          SpecialisePair<TQuickOperator::GreaterEqual>(plan);
          break;
        case TQuickOperator::BitAnd:
          SpecialisePair<TQuickOperator::BitAnd>(plan);
          break;
        case TQuickOperator::BitOr:
          SpecialisePair<TQuickOperator::BitOr>(plan);
          break;
        case TQuickOperator::BitXor:
          SpecialisePair<TQuickOperator::BitXor>(plan);
          break;
        case TQuickOperator::Assign:
        case TQuickOperator::Other:
          plan.FormRunner = &PairForm<TQuickOperator::Other, false>;
          break;
      }
      break;
    case TForm::Single:
      if (plan.QuickSteps[0].ByReference) {
        plan.FormRunner = &RunForm<&SingleForm<false>, &SingleForm<true>>;
      } else if (plan.FormLeft->Shape == TShape::Variable && plan.FormLeft->Keyed) {
        // ‘$l[$i]’, as a value or as a condition (‘if ($l[$i])’).
        plan.FormRunner = &KeyedReadForm;
        plan.TruthRunner = &KeyedReadTruth;
      } else {
        plan.FormRunner = &RunQuickFormGeneral;
      }
      break;
    case TForm::Counter: {
      const bool prefix = plan.FormLeft->Prefix != nullptr;
      if (plan.FormHandler == &OpDecrement) {
        plan.FormRunner = prefix ? CounterRun<TArithmetic::Subtract, true>
                                 : CounterRun<TArithmetic::Subtract, false>;
        plan.DiscardRunner = CounterDiscard<TArithmetic::Subtract>;
        plan.BoundRunner = prefix ? &BoundCounter<TArithmetic::Subtract, true>
                                  : &BoundCounter<TArithmetic::Subtract, false>;
        plan.BoundDiscardRunner = &BoundCounterDiscard<TArithmetic::Subtract>;
      } else {
        plan.FormRunner =
            prefix ? CounterRun<TArithmetic::Add, true> : CounterRun<TArithmetic::Add, false>;
        plan.DiscardRunner = CounterDiscard<TArithmetic::Add>;
        plan.BoundRunner =
            prefix ? &BoundCounter<TArithmetic::Add, true> : &BoundCounter<TArithmetic::Add, false>;
        plan.BoundDiscardRunner = &BoundCounterDiscard<TArithmetic::Add>;
      }
      break;
    }
    case TForm::Append:
      plan.FormRunner = &AppendForm;
      plan.BoundRunner = &BoundAppend;
      break;
    case TForm::PathCopy:
      plan.FormRunner = &PathCopyForm<TFormResult::Written>;
      plan.DiscardRunner = &PathCopyForm<TFormResult::Discarded>;
      break;
    case TForm::Keyed:
      if (plan.FormHandler == &OpAssign) {
        plan.FormRunner = &KeyedForm<TFormResult::Written, false>;
        plan.DiscardRunner = &KeyedForm<TFormResult::Discarded, false>;
        plan.BoundRunner = &BoundListStore<TFormResult::Written>;
        plan.BoundDiscardRunner = &BoundListStore<TFormResult::Discarded>;
      } else {
        plan.FormRunner = &KeyedForm<TFormResult::Written, true>;
        plan.DiscardRunner = &KeyedForm<TFormResult::Discarded, true>;
      }
      break;
    case TForm::KeyedOperand:
      switch (plan.FormOperator) {
        case TQuickOperator::Add:
          plan.FormRunner = &KeyedOperandForm<TQuickOperator::Add>;
          break;
        case TQuickOperator::Subtract:
          plan.FormRunner = &KeyedOperandForm<TQuickOperator::Subtract>;
          break;
        case TQuickOperator::Multiply:
          plan.FormRunner = &KeyedOperandForm<TQuickOperator::Multiply>;
          break;
        case TQuickOperator::Assign:
          plan.FormRunner = &KeyedOperandForm<TQuickOperator::Assign>;
          break;
        default:
          // The routine computes every value (‘.=’).
          plan.FormRunner = &KeyedOperandForm<TQuickOperator::Other>;
          break;
      }
      break;
    case TForm::CallStore:
      plan.FormRunner = &CallStoreForm;
      break;
    case TForm::Steps:
      if (ComputesNumbers(plan)) {
        RunAsNumberProgram(plan);
      } else if (IsConcatChain(plan)) {
        plan.FormRunner = &ConcatChainForm;
      }
      break;
  }
  if (plan.LiteralCharge != 0 && plan.FormRunner != nullptr && plan.HeldFormRunner == nullptr) {
    plan.HeldFormRunner = plan.FormRunner;
    plan.FormRunner = &RunFormHoldingLiterals;
    plan.DiscardRunner = nullptr;
    plan.TruthRunner = nullptr;
    plan.BoundRunner = nullptr;
    plan.BoundDiscardRunner = nullptr;
    plan.BoundTruthRunner = nullptr;
  }
}

// RunQuickOn with as few registers as the plan needs: most need one or two,
// and every register is made and dropped on each run.
void RunQuickOnSteps(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                     TVar& result, TProcToken* token, TResultTokens resultTokens) {
  if (plan.Located && plan.RegisterCount <= 2) {
    // ‘$a[] = $i’, ‘$t["k$i"] = $i’: a target and the value stored.
    RunQuickOn<2, true>(context, plan, memory, result, token, resultTokens);
  } else if (plan.Located) {
    RunQuickOn<QuickRegisters, true>(context, plan, memory, result, token, resultTokens);
  } else if (plan.RegisterCount <= 1) {
    RunQuickOn<1, false>(context, plan, memory, result, token, resultTokens);
  } else if (plan.RegisterCount == 2) {
    RunQuickOn<2, false>(context, plan, memory, result, token, resultTokens);
  } else {
    RunQuickOn<QuickRegisters, false>(context, plan, memory, result, token, resultTokens);
  }
}

// RunQuickOnSteps of a plan with literal texts, which holds them as the
// reference's compiled list would (see TLiteralHold).
[[gnu::noinline]] void RunQuickOnStepsHoldingLiterals(TRunContext& context,
                                                      const TExpressionPlan& plan,
                                                      TVarMemory& memory, TVar& result,
                                                      TProcToken* token,
                                                      TResultTokens resultTokens) {
  const TLiteralHold literals(context.Budget(), plan.LiteralCharge);
  RunQuickOnSteps(context, plan, memory, result, token, resultTokens);
}

// The hold of a form's literals around one of its runs, as the reference's
// compiled list holds them (see TLiteralHold). A literal text read in place
// is the right operand (see ReadInPlace).
class TFormLiteralHold {
 public:
  TFormLiteralHold(TRunContext& context, const TExpressionPlan& plan)
      : FHold(context.Budget(), plan.LiteralCharge) {
    const TElement* right = plan.FormRight;
    if (right != nullptr && right->Shape == TShape::Expand && right->LiteralCharge != 0 &&
        (plan.Form != TExpressionPlan::TForm::Pair || plan.FormRightByReference)) {
      ExpandLiteral(right->LiteralCharge, right->Value.Scalar().BlockCharge());
    }
  }

 private:
  TLiteralHold FHold;
};

// The run of a form with literal texts, holding them likewise; nothing is
// held without a cap (see TLiteralHold).
void RunFormHoldingLiterals(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                            TVar& result) {
  if (context.Budget().MaxMemory <= 0) {
    plan.HeldFormRunner(context, plan, memory, result);
    return;
  }
  const TFormLiteralHold literals(context, plan);
  plan.HeldFormRunner(context, plan, memory, result);
}

void RunQuick(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory, TVar& result,
              TProcToken* token, TResultTokens resultTokens) {
  if (plan.FormRunner != nullptr) {
    plan.FormRunner(context, plan, memory, result);
    if (token != nullptr) FormTokens(plan, result, *token, resultTokens);
    return;
  }
  if (plan.LiteralCharge != 0) {
    RunQuickOnStepsHoldingLiterals(context, plan, memory, result, token, resultTokens);
    return;
  }
  RunQuickOnSteps(context, plan, memory, result, token, resultTokens);
}

// The steps of an Append or Keyed form that its runner leaves.
[[gnu::noinline]] void AppendBySteps(TRunContext& context, const TExpressionPlan& plan,
                                     TVarMemory& memory, TVar& result) {
  RunQuickOnSteps(context, plan, memory, result, nullptr, TResultTokens::Unused);
}

// ‘$a[] = $i’ as the steps run it, where the array and the operand were
// found last: the element appended under the next number (the Target step,
// which makes the variable an array first), the value stored into it, where
// the Target step found it (the Store step: the value is no array), and
// the value again as the result. The operand is another variable than the
// array's, so appending leaves it as it was, and it is read before.
void AppendForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                TVar& result) {
  TVar* array = FindVariable<false>(*plan.FormLeft, memory);
  const TVar* stored = array != nullptr ? FindPure<false>(*plan.FormRight, memory) : nullptr;
  if (stored == nullptr || stored->IsArray()) {
    AppendBySteps(context, plan, memory, result);
    return;
  }
  TVar& added = AppendArrayItem(*array);
  AssignVar(added, *stored);
  AssignVar(result, added);
}

// The element a keyed store's target finds where QuickListElement does not,
// as the Target step finds it: by the key TQuickKey computes (‘$t["k$i"]’),
// the variable made an array when it is none and the element found or
// added under the key, the key's charge given back; or, for an index
// TQuickKey leaves to the general way (having then only found or created
// variables) and a path of more than one group, down the target's path of
// numbers (PathElement). nullptr where the steps must find it. Out of
// line, so that the store by number keeps few registers.
[[gnu::noinline]] TVar* StoredElementByKey(TRunContext& context, const TElement& target,
                                           TVarMemory& memory, TVar& variable) {
  TQuickKey key;
  if (target.Keyed && !IndexHasNoQuickKey(target) && key.Compute(context, target, memory)) {
    // The key's text lives until the lookup ends, as TIndexKey's does.
    const TLiteralHold keyText(context.Budget(), key.HeldBytes());
    if (!variable.IsArray()) NewArrayVar(variable, variable.Name, TVarArray());
    return key.Lookup(variable, true);
  }
  return target.Path ? PathElement(context, target, memory, variable) : nullptr;
}

// ‘$t[key] = b’ as the steps run it (‘$t["k$i"] = $i’, ‘$l[$j + 1] = $t’):
// the variable found (or created), the target's element found (the Target
// step: QuickListElement, or StoredElementByKey), the operand read
// (created when missing) and stored into the element, where the Target
// step found it (the Store step: the operand is another variable than the
// array's, so that the array's own block, made so by the find, holds no
// other name for it), and the value written into the result unless
// nothing reads it (TFormResult::Discarded). The steps run where neither
// finds the element.
// Update: ‘$t[key] OP= b’ of an operator whose number pairs are computed
// inline (‘$count[$word] += 1’): the operator applied to the element's
// value and the operand, by its routine where the pair is no number pair,
// and its value stored (it is no array). The steps apply it to a copy of
// the element taken by the Target step: nothing between changes the
// element, and a routine that raises leaves it as it was either way.
template <TFormResult Result, bool Update>
void KeyedForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
               TVar& result) {
  const TElement& target = *plan.FormLeft;
  TVar& variable = PlainVariable(target, memory);
  TVar* element = QuickListElement(context, target, memory, variable);
  if (element == nullptr) element = StoredElementByKey(context, target, memory, variable);
  if (element == nullptr) {
    AppendBySteps(context, plan, memory, result);
    return;
  }
  if constexpr (!Update) {
    AssignVar(*element, PureValue(*plan.FormRight, memory));
    if constexpr (Result == TFormResult::Written) AssignVar(result, *element);
  } else {
    TVar value;
    ApplyQuick(plan.FormOperator, plan.FormHandler, *element, PureValue(*plan.FormRight, memory),
               value, plan.FormRun);
    value.Name.clear();
    AssignVar(*element, value);
    if constexpr (Result == TFormResult::Written) MoveVarValue(result, value);
  }
}

// ‘$a[$j] = $a[$j + 1]’ as the steps run it where PathElement finds both
// elements: the target's element (the Target step, which finds it as
// PathElement does, each array on the way made its own), the operand's
// read after it (the Operand step), and the operand's value stored into
// the target's element and written into the result (the Store step). The
// read finds in place and adds nothing: the arrays it makes its own are
// others than those holding the target's element, which stays where it
// was. Where either is not found so, or the value is an array (which may
// share the target's arrays), the steps run from the start and do again
// what was done, to the same effect.
template <TFormResult Result>
void PathCopyForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                  TVar& result) {
  const TElement& target = *plan.FormLeft;
  TVar* element = PathElement(context, target, memory, PlainVariable(target, memory));
  const TVar* operand = element != nullptr ? PathElement(context, *plan.FormRight, memory,
                                                         PlainVariable(*plan.FormRight, memory))
                                           : nullptr;
  if (operand == nullptr || operand->IsArray()) {
    AppendBySteps(context, plan, memory, result);
    return;
  }
  if (operand != element) AssignVar(*element, *operand);
  if constexpr (Result == TFormResult::Written) AssignVar(result, *element);
}

// ‘$l[$i]’ alone, where QuickListElement finds the element: its value
// copied, as ReadKeyed copies it; RunQuickFormGeneral otherwise.
void KeyedReadForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                   TVar& result) {
  const TElement& element = *plan.FormLeft;
  TVar& variable = PlainVariable(element, memory);
  if (const TVar* listed = QuickListElement(context, element, memory, variable)) {
    AssignVar(result, *listed);
    return;
  }
  RunQuickFormGeneral(context, plan, memory, result);
}

// The truth of ‘$l[$i]’ (‘if ($flags[$i])’): of the element where
// QuickListElement finds it, looked at where it lies, without a copy;
// of the value the steps make otherwise.
bool KeyedReadTruth(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory) {
  const TElement& element = *plan.FormLeft;
  TVar& variable = PlainVariable(element, memory);
  if (const TVar* listed = QuickListElement(context, element, memory, variable)) {
    return IsTrueVar(*listed);
  }
  return TruthOfSteps(context, plan, memory);
}

// ‘$sum += $t["k$i"]’ as the steps run it, where TQuickKey computes the
// key: the target found (or created; the Target step), the element read as
// ReadKeyed reads it (the Operand step), the operator applied and its value
// stored into the target (the Store step), and that value as the result.
// The steps apply the operator to a copy of the target taken before the
// read; the read only finds or creates variables and makes the other
// variable an array, so the target holds the same value after it and
// stays in its slot. Where TQuickKey leaves the key to the general way,
// the read has only found or created variables, and the steps run from the
// start (see TQuickKey).
template <TQuickOperator Operator>
void KeyedOperandForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                      TVar& result) {
  TVar& target = PlainVariable(*plan.FormLeft, memory);
  TVar operand;
  if (!ReadKeyed(context, *plan.FormRight, memory, operand)) {
    AppendBySteps(context, plan, memory, result);
    return;
  }
  if (QuickNumbersOver<Operator>(target, operand)) {
    AssignVar(result, target);
    return;
  }
  TVar value;
  ApplyOperator(plan.FormHandler, target, operand, value, plan.FormRun);
  value.Name.clear();
  AssignVar(target, value);
  // The operand goes before the result takes the value, as the steps let
  // go of it.
  FreeVar(operand);
  MoveVarValue(result, value);
}

// ‘$total = add($total, $i, 2)’ as the steps run it, one register each:
// the target found (or created) and its value copied (the Target step),
// the call made through the element's kept site into a register of its
// own, as EvaluateValue makes it (the Operand step), the operator applied
// to the copy and the call's value and the value stored into the target,
// which the call may have moved (host code may rename or clear the
// memory): where it was while the memory is unchanged or the slot still
// bears its name, else nowhere (the Store step); the copy and the call's
// value let go, in that order, and the stored value as the result.
void CallStoreForm(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                   TVar& result) {
  const TElement& target = *plan.FormLeft;
  const TElement& call = *plan.FormRight;
  TVar copy;
  TVar called;
  TVar applied;
  TVar& variable = PlainVariable(target, memory);
  const int32_t slot = static_cast<int32_t>(&variable - memory.Items().data());
  const uint64_t version = memory.Version();
  AssignVar(copy, variable);
  CallFunctionSite(context, *call.Site, call.Tokens, memory, called);
  called.Name.clear();
  ApplyQuick(plan.FormOperator, plan.FormHandler, copy, called, applied, plan.FormRun);
  applied.Name.clear();
  if (memory.Version() == version ||
      (slot < memory.Count() && memory.Item(slot).Name == target.Name)) {
    AssignVar(memory.Item(slot), applied);
  }
  FreeVar(copy);
  FreeVar(called);
  MoveVarValue(result, applied);
}

// RunQuick of a plan that has no form, out of line so that RunQuickPlan
// stays a call of the form's runner.
[[gnu::noinline]] void RunQuickSteps(TRunContext& context, const TExpressionPlan& plan,
                                     TVarMemory& memory, TVar& result) {
  RunQuick(context, plan, memory, result, nullptr, TResultTokens::Unused);
}

// RunQuickTruth of a plan without a truth runner: its value made and
// looked at.
bool TruthOfSteps(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory) {
  TVar value;
  RunQuickPlan(context, plan, memory, value);
  return IsTrueVar(value);
}

}  // namespace

void RunQuickPlan(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                  TVar& result) {
  if (plan.FormRunner != nullptr) {
    plan.FormRunner(context, plan, memory, result);
    return;
  }
  RunQuickSteps(context, plan, memory, result);
}

bool RunQuickTruth(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory) {
  if (plan.TruthRunner != nullptr) return plan.TruthRunner(context, plan, memory);
  return TruthOfSteps(context, plan, memory);
}

TQuickRunner QuickRunner(const TExpressionPlan& plan) {
  return plan.FormRunner != nullptr ? plan.FormRunner : &RunQuickSteps;
}

TQuickRunner QuickDiscardRunner(const TExpressionPlan& plan) {
  return plan.DiscardRunner != nullptr ? plan.DiscardRunner : QuickRunner(plan);
}

TQuickTruthRunner QuickTruthRunner(const TExpressionPlan& plan) {
  return plan.TruthRunner != nullptr ? plan.TruthRunner : &TruthOfSteps;
}

// How the index of a Keyed form's target binds: bound once it is one pure
// operand (TElement::NumberIndex, which TQuickKey finds on the form's first
// run); pending while its plan may still make it one; never otherwise.
TBinding NumberIndexBinding(const TElement& target) {
  if (target.NumberIndex != nullptr) return TBinding::Bound;
  if (!target.Keyed) return TBinding::None;  // a path of several groups
  const TExpressionSite* site = target.Groups.front().Site;
  if (site == nullptr || site->StableQuick == nullptr) return TBinding::Pending;
  return IsNumberIndexPlan(target, *site->StableQuick) ? TBinding::Pending : TBinding::None;
}

TBinding BindForm(const TExpressionPlan& plan, TVarMemory& memory, int32_t depth, TBoundUse use,
                  TBoundForm& form) {
  form = TBoundForm{};
  TBoundForm bound;
  switch (use) {
    case TBoundUse::Value:
      if (plan.BoundRunner == nullptr) return TBinding::None;
      bound.Runner = plan.BoundRunner;
      break;
    case TBoundUse::Discard:
      if (plan.BoundDiscardRunner == nullptr) return TBinding::None;
      bound.Runner = plan.BoundDiscardRunner;
      break;
    case TBoundUse::Truth:
      if (plan.BoundTruthRunner == nullptr) return TBinding::None;
      bound.TruthRunner = plan.BoundTruthRunner;
      break;
  }
  // As the forms find their variables where they look first (FindPure<false>),
  // without searching or creating any.
  switch (plan.Form) {
    case TExpressionPlan::TForm::Binary:
      bound.Left = FindPure<false>(*plan.FormLeft, memory);
      bound.Right = FindPure<false>(*plan.FormRight, memory);
      if (bound.Left == nullptr || bound.Right == nullptr) return TBinding::Pending;
      break;
    case TExpressionPlan::TForm::Store:
      bound.Target = FindVariable<false>(*plan.FormLeft, memory);
      bound.Right = FindPure<false>(*plan.FormRight, memory);
      if (bound.Target == nullptr || bound.Right == nullptr) return TBinding::Pending;
      break;
    case TExpressionPlan::TForm::Counter:
      bound.Target = FindVariable<false>(*plan.FormLeft, memory);
      if (bound.Target == nullptr) return TBinding::Pending;
      break;
    case TExpressionPlan::TForm::Append:
      bound.Target = FindVariable<false>(*plan.FormLeft, memory);
      bound.Right = FindPure<false>(*plan.FormRight, memory);
      if (bound.Target == nullptr || bound.Right == nullptr) return TBinding::Pending;
      break;
    case TExpressionPlan::TForm::Keyed: {
      // Where QuickListElement would leave the index to the general way.
      if (depth + 2 >= MaxNestingDepth) return TBinding::None;
      const TElement& target = *plan.FormLeft;
      const TBinding index = NumberIndexBinding(target);
      if (index != TBinding::Bound) return index;
      bound.Target = FindVariable<false>(target, memory);
      bound.Left = FindPure<false>(*target.NumberIndex, memory);
      bound.Right = FindPure<false>(*plan.FormRight, memory);
      if (bound.Target == nullptr || bound.Left == nullptr || bound.Right == nullptr) {
        return TBinding::Pending;
      }
      break;
    }
    default:
      return TBinding::None;
  }
  form = bound;
  return TBinding::Bound;
}

void RunPlan(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
             TProcToken& result, TResultTokens resultTokens) {
  if (plan.Quick) {
    RunQuick(context, plan, memory, result.Value, &result, resultTokens);
    return;
  }
  if (plan.Final < 0) return;
  const TLiteralHold literals(context.Budget(), plan.LiteralCharge);
  TPlanCache& cache = *context.Plans();
  struct TFrameGuard {
    TPlanCache& Cache;
    TPlanCache::TFrame Frame;
    size_t Used;
    ~TFrameGuard() { Cache.ReleaseFrame(std::move(Frame), Used); }
  } frame{cache, cache.AcquireFrame(plan.Elements.size()), plan.Elements.size()};
  std::vector<TPlanCache::TSlot>& slots = frame.Frame;
  static const TVar none;
  auto value = [&](int32_t slot) -> const TVar& {
    return slot == NoOperand ? none : slots[static_cast<size_t>(slot)].Value;
  };
  // Every operand is used once: its value is released right after, as the
  // reference releases an operand it took out of the list (a long chain of
  // "." would otherwise keep every intermediate text).
  auto release = [&](int32_t slot) {
    if (slot != NoOperand) slots[static_cast<size_t>(slot)].Value = TVar();
  };

  for (const TStep& step : plan.Steps) {
    const TElement& element = plan.Elements[static_cast<size_t>(step.Slot)];
    TPlanCache::TSlot& slot = slots[static_cast<size_t>(step.Slot)];
    switch (step.Kind) {
      case TStepKind::Operand:
        EvaluateElement(context, element, memory, slot);
        break;
      case TStepKind::Apply:
        ApplyOperator(step.Handler, value(step.Left), value(step.Right), slot.Value,
                      element.Tokens);
        // A reduced operator is an operand without a name, whatever the
        // routine left in it.
        slot.Value.Name.clear();
        release(step.Left);
        release(step.Right);
        break;
      case TStepKind::Target:
        ResolveElement(context, element, memory, true, slot.Value, slot.Location);
        break;
      case TStepKind::Store: {
        TPlanCache::TSlot& target = slots[static_cast<size_t>(step.Left)];
        ApplyOperator(step.Handler, target.Value, value(step.Right), slot.Value, element.Tokens);
        slot.Value.Name.clear();
        // The right operand may have grown, replaced or released the array
        // that holds the target: it is found again by its path.
        if (TVar* stored = target.Location.Find()) AssignVar(*stored, slot.Value);
        release(step.Left);
        release(step.Right);
        break;
      }
    }
  }

  const TElement& last = plan.Elements[static_cast<size_t>(plan.Final)];
  TPlanCache::TSlot& slot = slots[static_cast<size_t>(plan.Final)];
  result.Kind = pkValue;
  if (last.Shape == TShape::Group || last.Shape == TShape::EmptyGroup) result.Kind = pkGroup;
  if (last.Shape == TShape::Group && slot.Kind != -1) result.Kind = slot.Kind;
  if (resultTokens == TResultTokens::Unused) {
    MoveValue(result.Value, std::move(slot.Value));
    return;
  }
  switch (last.Shape) {
    case TShape::Group:
      result.Kind = slot.Kind == -1 ? pkGroup : slot.Kind;
      result.Tokens = slot.Kind == -1 ? last.Tokens : std::move(slot.Tokens);
      break;
    case TShape::EmptyGroup:
      result.Kind = pkGroup;
      result.Tokens = last.Tokens;
      break;
    default:
      FinalTokens(last, slot.Value, result);
      break;
  }
  MoveValue(result.Value, std::move(slot.Value));
}

// --- TPlanCache --------------------------------------------------------------

TPlanCache::TPlanCache() = default;
TPlanCache::~TPlanCache() = default;

void TPlanCache::AddRange(const TWordTokenArray& tokens) {
  if (tokens.empty()) return;
  FRanges[tokens.data()] = tokens.data() + tokens.size();
}

void TPlanCache::Adopt(std::shared_ptr<const TWordTokenArray> tokens) {
  if (!tokens || tokens->empty()) return;
  const auto found = FRanges.find(tokens->data());
  if (found != FRanges.end()) return;
  AddRange(*tokens);
  FAdopted.push_back(std::move(tokens));
}

bool TPlanCache::Keeps(TTokenRun tokens) const {
  auto range = FRanges.upper_bound(tokens.data());
  if (range == FRanges.begin()) return false;
  --range;
  return tokens.data() >= range->first && tokens.data() + tokens.size() <= range->second;
}

TExpressionSite* TPlanCache::Site(TTokenRun tokens) {
  const TKey key{tokens.data(), tokens.size()};
  auto found = FPlans.find(key);
  if (found != FPlans.end()) return &found->second;
  if (!Keeps(tokens)) return nullptr;
  return &FPlans.emplace(key, TExpressionSite()).first->second;
}

const TExpressionPlan* TPlanCache::Find(TRunContext& context, TTokenRun tokens,
                                        TVarMemory& memory) {
  TExpressionSite* site = Site(tokens);
  return site == nullptr ? nullptr : Find(context, *site, tokens, memory);
}

const TExpressionPlan* TPlanCache::Find(TRunContext& context, TExpressionSite& site,
                                        TTokenRun tokens, TVarMemory& memory) {
  if (!site.Seen) {
    // An expression gets its plan when it runs the second time: code that
    // runs once (a long script of straight statements) pays nothing for it.
    site.Seen = true;
    return nullptr;
  }
  const int32_t levelsLeft = MaxNestingDepth - context.Depth();
  if (site.Stable != nullptr)
    return site.Stable->BracketDepth <= levelsLeft ? site.Stable : nullptr;
  std::vector<std::unique_ptr<TExpressionPlan>>& variants = site.Variants;
  for (const std::unique_ptr<TExpressionPlan>& plan : variants) {
    if (!plan->Holds(context)) continue;
    // Too deep for the levels left: the compiler raises at the bracket.
    if (plan->BracketDepth > levelsLeft || !plan->Supported) return nullptr;
    KeepQuick(context, site, *plan, tokens);
    return plan.get();
  }
  if (variants.size() >= MaxVariants || BracketDepthOf(tokens) > levelsLeft) return nullptr;
  // A compile error leaves here as the reference raises it, and no plan.
  std::unique_ptr<TExpressionPlan> plan = MakePlan(context, tokens, memory);
  // The runs evaluated inside elements (arguments, groups, indexes, the
  // references of a literal) get plans of their own.
  for (const TElement& element : plan->Elements) {
    if (element.Shape == TShape::Call || element.Shape == TShape::Group ||
        element.GroupsEnd > element.GroupsStart) {
      AddRange(element.Tokens);
    }
    AddRange(element.Pieces);
  }
  variants.push_back(std::move(plan));
  const TExpressionPlan& made = *variants.back();
  if (variants.size() == 1 && made.Lookups.empty() && made.Supported) site.Stable = &made;
  if (made.Supported) KeepQuick(context, site, made, tokens);
  return made.Supported ? &made : nullptr;
}

void TPlanCache::KeepQuick(const TRunContext& context, TExpressionSite& site,
                           const TExpressionPlan& plan, TTokenRun tokens) {
  // A quick plan of a non-empty run: EvaluateSite runs it when the
  // evaluation's level (the depth + 1) leaves room for its brackets, and,
  // for a plan with lookups (EvaluateSiteHeld), while the tables are those
  // it was found to hold under. Without a stamp (a call table with entries
  // is reachable) the lookups are asked again each time, through Find.
  if (!plan.Quick || tokens.empty()) return;
  const int32_t deepest = MaxNestingDepth - 1 - plan.BracketDepth;
  if (&plan == site.Stable) {
    site.StableQuick = &plan;
    site.StableQuickDepth = deepest;
    return;
  }
  const TRunContext::TLookupStamp stamp = context.LookupStamp();
  if (stamp.Scope == nullptr) return;
  site.HeldQuick = &plan;
  site.HeldQuickDepth = deepest;
  site.HeldStamp = stamp;
}

TExpressionSite* PlanSite(TRunContext& context, TTokenRun tokens) {
  TPlanCache* cache = context.Plans();
  return cache == nullptr ? nullptr : cache->Site(tokens);
}

bool EvaluatePlanned(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                     TVarMemory& memory, TProcToken& result, TResultTokens resultTokens) {
  TPlanCache& cache = *context.Plans();
  const TExpressionPlan* plan = site != nullptr ? cache.Find(context, *site, tokens, memory)
                                                : cache.Find(context, tokens, memory);
  if (plan == nullptr) return false;
  RunPlan(context, *plan, memory, result, resultTokens);
  return true;
}

namespace {

// Whether the held quick plan of `site` holds in this run: the nesting
// leaves room for its brackets and the lookups show the tables it was
// chosen under.
bool HeldQuickHolds(const TRunContext& context, const TExpressionSite* site) {
  return site != nullptr && site->HeldQuick != nullptr && context.Depth() <= site->HeldQuickDepth &&
         site->HeldStamp == context.LookupStamp();
}

}  // namespace

void EvaluateSiteHeld(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                      TVarMemory& memory, TVar& result) {
  if (HeldQuickHolds(context, site)) {
    TDepthGuard depth(context, tokens.front());
    RunQuick(context, *site->HeldQuick, memory, result, nullptr, TResultTokens::Unused);
    return;
  }
  EvaluateSiteInto(context, site, tokens, memory, result);
}

bool EvaluateSiteHeldTruth(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                           TVarMemory& memory) {
  if (HeldQuickHolds(context, site)) {
    TDepthGuard depth(context, tokens.front());
    return RunQuickTruth(context, *site->HeldQuick, memory);
  }
  TVar value;
  EvaluateSiteInto(context, site, tokens, memory, value);
  return IsTrueVar(value);
}

void EvaluateSiteValue(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                       TVarMemory& memory, TVar& result) {
  EvaluateSite(context, site, tokens, memory, result);
}

bool EvaluatePlannedInto(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                         TVarMemory& memory, TVar& result) {
  TPlanCache& cache = *context.Plans();
  const TExpressionPlan* plan = nullptr;
  if (site != nullptr && site->Stable != nullptr) {
    // Find's first answer, without the call.
    if (site->Stable->BracketDepth > MaxNestingDepth - context.Depth()) return false;
    plan = site->Stable;
  } else {
    plan = site != nullptr ? cache.Find(context, *site, tokens, memory)
                           : cache.Find(context, tokens, memory);
  }
  if (plan == nullptr) return false;
  if (plan->Quick) {
    RunQuick(context, *plan, memory, result, nullptr, TResultTokens::Unused);
  } else {
    TProcToken evaluated;
    RunPlan(context, *plan, memory, evaluated, TResultTokens::Unused);
    MoveVarValue(result, evaluated.Value);
  }
  return true;
}

TPlanCache::TFrame TPlanCache::AcquireFrame(size_t size) {
  TFrame frame;
  if (!FFreeFrames.empty()) {
    frame = std::move(FFreeFrames.back());
    FFreeFrames.pop_back();
  }
  if (frame.size() < size) frame.resize(size);
  return frame;
}

void TPlanCache::ReleaseFrame(TFrame frame, size_t used) {
  // The slots are emptied, not destroyed, so the next evaluation that takes
  // the frame finds them ready.
  for (size_t i = 0; i < used; ++i) {
    TSlot& slot = frame[i];
    FreeVar(slot.Value);
    slot.Location.Memory = nullptr;
    slot.Location.Keys.Clear();
    slot.Tokens.clear();
    slot.Kind = 0;
  }
  FFreeFrames.push_back(std::move(frame));
}

TPlanCache::TStatementPlan* TPlanCache::Statement(TTokenRun tokens, int32_t start) {
  const TStatementKey key{tokens.data(), tokens.size(), start};
  auto found = FStatements.find(key);
  if (found == FStatements.end()) {
    if (!Keeps(tokens)) return nullptr;
    found = FStatements.emplace(key, TStatementPlan()).first;
  }
  return &found->second;
}

TPlanCache::TDefinition& TPlanCache::Definition(
    const std::shared_ptr<const TWordTokenArray>& body) {
  TDefinition& definition = FDefinitions[body.get()];
  if (!definition.Body) {
    definition.Body = body;
    AddRange(*body);
  }
  return definition;
}

}  // namespace zelk
