#include "zelkCode.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <new>
#include <stdexcept>

#include "zelkAssert.h"
#include "zelkMounting.h"
#include "zelkPlan.h"

namespace zelk {
namespace {

using TStatementPlan = TPlanCache::TStatementPlan;

// The routine numbers a statement plan keeps (TStatementPlan::Routine) that
// the statement layer runs without the dispatch: a block, an expression
// statement, and the rows of "if" and "return" in the keyword table
// (kStatementRows).
constexpr int32_t kBlockRoutine = -1;
constexpr int32_t kIfRoutine = 0;
constexpr int32_t kReturnRoutine = 4;
constexpr int32_t kExpressionRoutine = 8;

int32_t RunStatementAt(TRunContext& run, TTokenRun tokens, int32_t start, TStatementPlan* plan,
                       int32_t& length, TVar& result, TVarMemory* memory, bool skip);
// Runs `work`, the work of the statement that starts at `first`. A limit
// reached inside a value operation, and an allocation that failed, end the
// run at the statement unless an operator or a call inside it already named
// its own token.
template <class TWork>
[[gnu::always_inline]] inline auto AtStatement(const TWordToken& first, TWork&& work) {
  try {
    return work();
  } catch (const ERunLimit& limit) {
    throw TokenError(limit.Id(), first);
  } catch (const std::bad_alloc&) {
    throw TokenError(TMessageId::OutOfMemory, first);
  } catch (const std::length_error&) {
    throw TokenError(TMessageId::OutOfMemory, first);
  }
}

int32_t RunStatementList(TRunContext& context, TTokenRun tokens, TStatementPlan* first,
                         TVarMemory& memory, TVar& result);
// What a statement's result holds when its run starts: anything, or
// nothing at all, released by the caller with nothing run since (a call's
// body, see RunDefinitionBody), so that a list need not release it again.
enum class TResultState : uint8_t { Any, Released };
inline int32_t RunSettled(TRunContext& run, TTokenRun tokens, TStatementPlan& plan, TVar& result,
                          TVarMemory& memory, TResultState state = TResultState::Any);
const TStatementPlan* QuickBlock(const TRunContext& run, const TStatementPlan* plan,
                                 bool quickOnly);
int32_t RunQuickBlock(TRunContext& run, TDepthLevels& levels, int32_t level,
                      const TStatementPlan& block, TVarMemory& memory, TVar& result);
int32_t RunSettledIf(TRunContext& run, TTokenRun tokens, TStatementPlan& plan, TVar& result,
                     TVarMemory& memory);
int32_t RunSettledBranch(TRunContext& run, TTokenRun tokens, int32_t start, TStatementPlan& plan,
                         TVar& result, TVarMemory& memory, bool skip);
int32_t RunQuickIf(TRunContext& run, TDepthLevels& levels, int32_t level,
                   const TStatementPlan::TQuickStatement& statement, TVarMemory& memory,
                   TVar& result);
int32_t RunQuickBranches(TRunContext& run, TDepthLevels& levels, int32_t level,
                         const TStatementPlan::TQuickStatement& statement, bool truth,
                         TVarMemory& memory, TVar& result);
// Runs the statements of a block's quick list as RunStatementList runs
// them, with `levels` counting from `level`, the block's level: the result
// reset first, then for each statement the nesting level, the step and the
// evaluation one level deeper. The levels were checked against the list's
// depth.
// A loop runs only lists of quick plans (`QuickOnly`, see QuickBlock): the
// code of its passes stays what it was before lists took other statements.
template <bool QuickOnly>
[[gnu::always_inline]] inline int32_t RunQuickStatements(
    TRunContext& run, TDepthLevels& levels, int32_t level,
    const std::vector<TStatementPlan::TQuickStatement>& statements, TVarMemory& memory,
    TVar& result, TResultState state = TResultState::Any) {
  using TKind = TStatementPlan::TQuickStatement::TKind;
  if (state != TResultState::Released) FreeVar(result);
  for (const TStatementPlan::TQuickStatement& statement : statements) {
    const TWordToken& first = *statement.First;
    levels.Set(level + 1);
    run.CountStep(first);
    if constexpr (QuickOnly) {
      AtStatement(first, [&] {
        levels.Set(level + 2);
        RunQuickPlan(run, *statement.Plan, memory, result);
      });
      if (statement.Returns) return srReturn;
      continue;
    }
    switch (statement.Kind) {
      case TKind::Quick:
        AtStatement(first, [&] {
          levels.Set(level + 2);
          RunQuickPlan(run, *statement.Plan, memory, result);
        });
        break;
      case TKind::Site:
        AtStatement(first, [&] {
          // A site without a stable plan (it looks up functions) that runs
          // the quick plan held under the lookups' stamp, as
          // EvaluateSiteHeld runs it, decided here: ‘return fib($n - 1) +
          // fib($n - 2)’ in a body.
          const TExpressionSite& site = *statement.Site;
          if (site.HeldQuick != nullptr && run.Depth() <= site.HeldQuickDepth &&
              site.HeldStamp == run.LookupStamp()) {
            TDepthGuard depth(run, statement.Expression.front());
            RunQuickPlan(run, *site.HeldQuick, memory, result);
            return;
          }
          EvaluateSite(run, statement.Site, statement.Expression, memory, result);
        });
        break;
      case TKind::If: {
        const TStatementPlan::TQuickBranch& then = statement.Then;
        if (then.Kind != TStatementPlan::TQuickBranch::TKind::Quick || statement.HasElse ||
            statement.Plan == nullptr) {
          const int32_t code = RunQuickIf(run, levels, level, statement, memory, result);
          if (code != srDone) return code;
          break;
        }
        // ‘if ($n < 2) return $n;’, as RunQuickIf runs it.
        const bool truth = AtStatement(first, [&] {
          levels.Set(level + 2);
          return RunQuickTruth(run, *statement.Plan, memory);
        });
        levels.Set(level + 1);
        if (!truth) {
          if (run.Depth() <= then.Statement->MeasuredDepth) {
            if (then.Statement->MeasuredCode == srDone) continue;
            return then.Statement->MeasuredCode;
          }
          const int32_t code =
              RunQuickBranches(run, levels, level + 1, statement, false, memory, result);
          if (code != srDone) return code;
          break;
        }
        levels.Set(level + 2);
        run.CountStep(*then.First);
        AtStatement(*then.First, [&] {
          levels.Set(level + 3);
          RunQuickPlan(run, *then.Plan, memory, result);
        });
        const int32_t code = then.Returns ? srReturn : srDone;
        if (code != srDone) return code;
        break;
      }
    }
    if (statement.Returns) return srReturn;
  }
  return srDone;
}

// Whether a settled statement's RunLength is its length whatever its code.
// An "if" whose then-statement ends in "break", "return" or "exit" ends
// there, before its "else": it runs as settled only where its length is not
// asked for then (in a list, as a loop's condition or inside another settled
// "if"), not where it is (the first clause of "for", a branch of an "if"
// that is not settled, a host's ExecuteStatement).
inline bool SettledLengthHolds(const TStatementPlan& plan) {
  return plan.Routine != kIfRoutine;
}

// The plan of the statement at `start` of `tokens` on the planned path, else
// nullptr.
TStatementPlan* LookUpStatement(TRunContext& run, TTokenRun tokens, int32_t start) {
  return run.Plans() != nullptr ? run.Plans()->Statement(tokens, start) : nullptr;
}

// What every statement routine of one dispatch works with.
struct TStatementContext {
  TRunContext& Run;
  TTokenRun Tokens;
  int32_t Count;
  TVar& Result;
  TVarMemory* Memory;  // null only in measure-only use
  bool Skip;           // measure-only mode
  // The plan of this statement position on the planned path, else nullptr.
  TPlanCache::TStatementPlan* Plan;

  const TWordToken& At(int32_t index) const { return Tokens[static_cast<size_t>(index)]; }
  bool TextIs(int32_t index, std::u16string_view text) const {
    return index >= 0 && index < Count && At(index).Text == text;
  }

  // The roles of the links a statement plan keeps.
  enum TSiteRole : size_t { ExpressionSite = 0, StepSite = 1 };
  enum TLinkRole : size_t { ConditionLink = 0, BodyLink = 1, ElseLink = 2, BlockLink = 0 };

  // The site of the expression `run` that this statement evaluates in the
  // role `role`, linked in its plan the first time.
  TExpressionSite* Site(size_t role, TTokenRun run) const {
    if (Plan == nullptr) return nullptr;
    TExpressionSite*& site = Plan->Sites[role];
    if (site == nullptr) site = Run.Plans()->Site(run);
    return site;
  }
  // The plan of the statement at `start` of `tokens` that this statement
  // runs in the role `role`, linked in its plan the first time.
  TStatementPlan* Link(size_t role, TTokenRun tokens, int32_t start) const {
    if (Plan == nullptr) return LookUpStatement(Run, tokens, start);
    TStatementPlan*& linked = Plan->Links[role];
    if (linked == nullptr) linked = Run.Plans()->Statement(tokens, start);
    return linked;
  }
};

// The quick plan of a settled expression statement, whose plan is `plan`,
// when its expression has one; else nullptr. Whether it runs also depends
// on the depth (TExpressionSite::StableQuickDepth).
const TExpressionSite* QuickSite(const TStatementPlan* plan) {
  if (plan == nullptr || plan->RunLength < 0 || plan->Routine != kExpressionRoutine) return nullptr;
  const TExpressionSite* site = plan->Sites[TStatementContext::ExpressionSite];
  return site != nullptr && site->StableQuick != nullptr ? site : nullptr;
}

// A loop's condition that runs, as its statement, straight on its quick
// plan: what LoopConditionHolds does for it, with nothing looked at again.
struct TQuickCondition {
  const TWordToken* First = nullptr;
  const TExpressionPlan* Plan = nullptr;
};

// The quick form of the condition `condition` whose plan is `plan`, when
// it has one that runs at the loop's depth; else false. The condition
// evaluates one level below its statement's, which is one below the
// loop's.
bool FindQuickCondition(const TRunContext& run, TTokenRun condition, const TStatementPlan* plan,
                        TQuickCondition& quick) {
  const TExpressionSite* site = QuickSite(plan);
  if (site == nullptr || run.Depth() + 1 > site->StableQuickDepth) return false;
  quick.First = &condition[static_cast<size_t>(plan->First)];
  quick.Plan = site->StableQuick;
  return true;
}

// Whether a word token is the keyword (ASCII letters compared without case).
// A token with a character beyond ASCII never matches, as its code page 932
// form cannot equal an ASCII keyword either.
bool IsKeyword(const TWordToken& token, std::string_view keyword) {
  if (token.Kind != tkWord || token.Text.size() != keyword.size()) return false;
  for (size_t i = 0; i < keyword.size(); ++i) {
    char16_t c = token.Text[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(keyword[i])) return false;
  }
  return true;
}

// Index of the first ";" at or after `start`, or -1.
int32_t FindSemicolon(const TStatementContext& context, int32_t start) {
  for (int32_t j = start; j < context.Count; ++j)
    if (context.At(j).Text == u";") return j;
  return -1;
}

// FindSemicolon for the statement at `start`, kept in its plan.
int32_t StatementSemicolon(const TStatementContext& context, int32_t start) {
  if (context.Plan == nullptr) return FindSemicolon(context, start);
  if (context.Plan->Extent == TPlanCache::TStatementPlan::Unknown) {
    context.Plan->Extent = FindSemicolon(context, start);
  }
  return context.Plan->Extent;
}

int32_t BlockStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  if (context.Plan != nullptr && context.Plan->Extent >= 0) {
    length = context.Plan->Extent;
    if (context.Skip) return srDone;
    const TTokenRun inside =
        context.Tokens.subspan(static_cast<size_t>(start) + 1, static_cast<size_t>(length) - 2);
    TStatementPlan* first =
        inside.empty() ? nullptr : context.Link(TStatementContext::BlockLink, inside, 0);
    return RunStatementList(context.Run, inside, first, *context.Memory, context.Result);
  }
  int32_t depth = 0;
  for (int32_t j = start; j < context.Count; ++j) {
    const WideString& text = context.At(j).Text;
    if (text == u"{") {
      ++depth;
    } else if (text == u"}") {
      --depth;
    }
    if (depth == 0) {
      length = j + 1 - start;
      if (context.Plan != nullptr) context.Plan->Extent = length;
      if (context.Skip) return srDone;
      return RunStatements(
          context.Run,
          context.Tokens.subspan(static_cast<size_t>(start) + 1, static_cast<size_t>(length) - 2),
          *context.Memory, context.Result);
    }
  }
  return srMalformed;
}

// An expression up to the first ";". Without a ";" only a statement that
// begins at index 0 qualifies, and it spans the whole run: this is what lets
// a condition, a "for" clause or a one-statement script go without ";".
int32_t ExpressionStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  const int32_t semicolon = StatementSemicolon(context, start);
  int32_t expressionEnd;
  if (semicolon >= 0) {
    length = semicolon + 1 - start;
    expressionEnd = semicolon;
  } else if (start == 0) {
    length = context.Count;
    expressionEnd = context.Count;
  } else {
    return srMalformed;
  }
  if (context.Skip) return srDone;
  const TTokenRun expression = context.Tokens.subspan(static_cast<size_t>(start),
                                                      static_cast<size_t>(expressionEnd - start));
  EvaluateSite(context.Run, context.Site(TStatementContext::ExpressionSite, expression), expression,
               *context.Memory, context.Result);
  if (context.Plan != nullptr) context.Plan->ExpressionEnd = expressionEnd;
  return srDone;
}

int32_t ReturnStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  const int32_t semicolon = StatementSemicolon(context, start);
  if (semicolon < 0) return srMalformed;
  length = semicolon + 1 - start;
  if (context.Skip) return srDone;
  const TTokenRun expression =
      context.Tokens.subspan(static_cast<size_t>(start) + 1, static_cast<size_t>(length) - 2);
  EvaluateSite(context.Run, context.Site(TStatementContext::ExpressionSite, expression), expression,
               *context.Memory, context.Result);
  if (context.Plan != nullptr) context.Plan->ExpressionEnd = semicolon;
  return srReturn;
}

// "break" and "exit": nothing but at most one blank token may stand between
// the keyword and its ";".
int32_t BreakStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  int32_t code = IsKeyword(context.At(start), "break") ? srBreak : srReturn;
  if (context.Skip) code = srDone;
  int32_t j = start + 1;
  SkipBlank(context.Tokens, j);
  if (!context.TextIs(j, u";")) return srMalformed;
  length = j + 1 - start;
  return code;
}

// Finds the "(" of a statement head (one blank token allowed before it)
// and the length of its brackets, and keeps them in the statement's plan.
// False when there is no "("; a head without its ")" raises here on every
// run, so only a head that was found is kept.
[[gnu::noinline]] bool FindStatementHead(const TStatementContext& context, int32_t start,
                                         int32_t& open, int32_t& span) {
  open = start + 1;
  SkipBlank(context.Tokens, open);
  if (!context.TextIs(open, u"(")) return false;
  span = MatchBracket(context.Tokens, open, u"(", u")");
  if (context.Plan != nullptr) {
    context.Plan->HeadOpen = open;
    context.Plan->HeadSpan = span;
  }
  return true;
}

// The head of "if", "while", "for" and "foreach": the tokens strictly inside
// the parentheses after the keyword. `next` is left just past the ")".
// False when there is no "(".
inline bool StatementHead(const TStatementContext& context, int32_t start, TTokenRun& head,
                          int32_t& next) {
  int32_t open;
  int32_t span;
  if (context.Plan != nullptr && context.Plan->HeadOpen >= 0) {
    open = context.Plan->HeadOpen;
    span = context.Plan->HeadSpan;
  } else if (!FindStatementHead(context, start, open, span)) {
    return false;
  }
  head = context.Tokens.subspan(static_cast<size_t>(open) + 1, static_cast<size_t>(span) - 2);
  next = open + span;
  return true;
}

// Runs a loop's condition, whose plan is `plan`, as a statement that begins
// at index 0 of its own run, with a private result.
bool LoopConditionHolds(const TStatementContext& context, TTokenRun condition,
                        TStatementPlan* plan) {
  TVar value;
  if (plan != nullptr && plan->RunLength >= 0) {
    RunSettled(context.Run, condition, *plan, value, *context.Memory);
  } else {
    int32_t length = 0;
    RunStatementAt(context.Run, condition, 0, plan, length, value, context.Memory, false);
  }
  return IsTrueVar(value);
}

// Runs the statement at `start` of the statement's tokens, whose plan is
// `plan`, in the branch of "if" or as a loop body: straight to its work when
// it is settled and runs (see RunSettled), else through the dispatch.
int32_t RunBranch(const TStatementContext& context, int32_t start, TStatementPlan* plan,
                  int32_t& length, bool skip) {
  if (!skip && plan != nullptr && plan->RunLength >= 0 && SettledLengthHolds(*plan)) {
    length = plan->RunLength;
    return RunSettled(context.Run, context.Tokens, *plan, context.Result, *context.Memory);
  }
  return RunStatementAt(context.Run, context.Tokens, start, plan, length, context.Result,
                        context.Memory, skip);
}

int32_t IfStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  TTokenRun head;
  int32_t i = 0;
  if (!StatementHead(context, start, head, i)) return srMalformed;
  bool truth = false;
  if (!context.Skip) {
    // Evaluated directly, not as a statement: a blank after "(" is harmless.
    truth = EvaluateSiteTruth(context.Run, context.Site(TStatementContext::ExpressionSite, head),
                              head, *context.Memory);
  }
  int32_t branchLength = 0;
  int32_t code = RunBranch(context, i, context.Link(TStatementContext::BodyLink, context.Tokens, i),
                           branchLength, !truth);
  i += branchLength;
  SkipBlank(context.Tokens, i);
  if (code != srDone) {
    length = i - start;
    return code;
  }
  // The then-statement took at most one trailing blank and one more was just
  // skipped, so "else" is found across at most two blank tokens. Where the
  // then-statement ends depends only on the tokens, so what follows it is
  // looked at once.
  TStatementPlan* const plan = context.Plan;
  int32_t elseNext = -1;
  if (plan != nullptr && plan->ElseFrom == i) {
    elseNext = plan->ElseNext;
  } else {
    if (i < context.Count && IsKeyword(context.At(i), "else")) {
      elseNext = i + 1;
      SkipBlank(context.Tokens, elseNext);
    }
    if (plan != nullptr) {
      plan->ElseFrom = i;
      plan->ElseNext = elseNext;
    }
  }
  if (elseNext >= 0) {
    i = elseNext;
    code = RunBranch(context, i, context.Link(TStatementContext::ElseLink, context.Tokens, i),
                     branchLength, context.Skip || truth);
    i += branchLength;
  }
  length = i - start;
  return code;
}

// What a loop does after one run of its body: "break" leaves the loop (the
// loop statement completes), "return" and "exit" end it and travel on.
enum class TLoopStep { Continue, Leave, Return };

TLoopStep RunLoopBody(const TStatementContext& context, int32_t bodyStart, TStatementPlan* plan) {
  int32_t ranLength = 0;
  // Nothing asks how long the body ran, so a settled "if" runs as settled
  // too (see SettledLengthHolds).
  const int32_t code =
      plan != nullptr && plan->RunLength >= 0
          ? RunSettled(context.Run, context.Tokens, *plan, context.Result, *context.Memory)
          : RunBranch(context, bodyStart, plan, ranLength, false);
  if (code == srBreak) return TLoopStep::Leave;
  if (code == srReturn) return TLoopStep::Return;
  return TLoopStep::Continue;
}

// Measures a loop body without running it; its length is what the loop
// statement spans after its head, whatever its runs did.
int32_t MeasureLoopBody(const TStatementContext& context, int32_t bodyStart, int32_t& bodyLength) {
  return RunStatementAt(context.Run, context.Tokens, bodyStart,
                        context.Link(TStatementContext::BodyLink, context.Tokens, bodyStart),
                        bodyLength, context.Result, nullptr, true);
}

// The length of a loop statement from `start`: through its body and at most
// one blank token after it.
int32_t LoopLength(const TStatementContext& context, int32_t start, int32_t bodyStart,
                   int32_t bodyLength) {
  int32_t i = bodyStart + bodyLength;
  SkipBlank(context.Tokens, i);
  return i - start;
}

// The one statement of a block whose quick list is one "if" (‘{ if ($a[$j]
// > $a[$j + 1]) { ... } }’), else nullptr.
const TStatementPlan::TQuickStatement* LoneIfOf(const TStatementPlan* block) {
  if (block == nullptr || block->QuickOnly || block->QuickList.size() != 1) return nullptr;
  const TStatementPlan::TQuickStatement& statement = block->QuickList.front();
  return statement.Kind == TStatementPlan::TQuickStatement::TKind::If ? &statement : nullptr;
}

// A loop body that runs on quick plans at the loop's depth, with what its
// passes look at found once: a block's quick list (QuickBlock) and, when
// that is one quick plan that does not return, the statement and its
// runner, or when it is one "if", that statement; or one expression
// statement without a block (QuickStatementBody) and its plan.
struct TQuickBody {
  const TStatementPlan* Block = nullptr;
  const TStatementPlan::TQuickStatement* Single = nullptr;
  TQuickRunner SingleRunner = nullptr;
  const TStatementPlan::TQuickStatement* LoneIf = nullptr;  // LoneIfOf the block
  // A body that is one expression statement without a block: its first
  // token and its plan (QuickStatementBody).
  const TWordToken* BareFirst = nullptr;
  const TExpressionPlan* Bare = nullptr;
  TQuickRunner BareRunner = nullptr;

  explicit TQuickBody(const TStatementPlan* block) : Block(block), LoneIf(LoneIfOf(block)) {
    if (block != nullptr && block->QuickOnly && block->QuickList.size() == 1 &&
        !block->QuickList.front().Returns) {
      Single = &block->QuickList.front();
      SingleRunner = QuickRunner(*Single->Plan);
    }
  }
  TQuickBody(const TWordToken& first, const TExpressionPlan& bare)
      : BareFirst(&first), Bare(&bare), BareRunner(QuickRunner(bare)) {}
  // The plan of the one statement a pass runs, for its binding.
  const TExpressionPlan* OnePlan() const { return Single != nullptr ? Single->Plan : Bare; }
};

// The forms a loop's passes run (its condition, the body's one statement,
// its step) bound to their variables in the loop's memory (TBoundForm), so
// that a pass does not look for them again. A slot a form was bound to
// stops being the one its name finds only when a slot is renamed or the
// memory cleared, which only host code does: a host's CancelCheck, asked
// when a step is charged, or a host function, which only a body that is no
// quick block can call (a quick plan calls no function). After those the
// loop calls Refresh, which binds the forms again when the memory shows
// another version than they were bound at. A form that could not be bound
// yet (a variable not found at the memory's version) runs its plan's
// runner, which finds it: Refresh after that binds it. A loop whose memory
// changes on most passes gives up binding after a few tries, as binding
// would then cost more than it saves.
class TLoopBinding {
 public:
  // `depth` is the loop's level, from which its passes run their forms
  // at most three levels deeper (a statement of the body's block).
  TLoopBinding(TVarMemory& memory, int32_t depth) : FMemory(memory), FDepth(depth + 3) {}
  TLoopBinding(const TLoopBinding&) = delete;
  TLoopBinding& operator=(const TLoopBinding&) = delete;

  // Adds the form of `plan` (none for nullptr) run for `use`; the bound
  // form returned stays where it is while the binding lives, unbound until
  // the first Refresh.
  const TBoundForm& Add(const TExpressionPlan* plan, TBoundUse use) {
    ZELK_ASSERT(FCount < FParts.size(), "a loop binds at most three forms");
    TPart& part = FParts[FCount++];
    part.Plan = plan;
    part.Use = use;
    return part.Form;
  }
  // Binds the forms again where the memory changed or one waits to be
  // bound.
  void Refresh() {
    if ((FMemory.Version() != FVersion || FPending) && !FGivenUp) Bind();
  }

 private:
  // Binds that may leave a form unbound before the binding gives up.
  static constexpr int32_t kPendingBinds = 8;
  // Binds that the memory's changes may ask for before it gives up.
  static constexpr int32_t kBinds = 64;

  struct TPart {
    const TExpressionPlan* Plan = nullptr;
    TBoundUse Use = TBoundUse::Value;
    TBoundForm Form;
  };
  [[gnu::noinline]] void Bind();

  TVarMemory& FMemory;
  int32_t FDepth;
  std::array<TPart, 3> FParts{};
  size_t FCount = 0;
  uint64_t FVersion = 0;
  bool FPending = true;  // nothing is bound before the first Refresh
  bool FGivenUp = false;
  int32_t FPendingBinds = 0;
  int32_t FBinds = 0;
};

void TLoopBinding::Bind() {
  FVersion = FMemory.Version();
  FPending = false;
  if (++FBinds > kBinds || FPendingBinds >= kPendingBinds) {
    for (size_t i = 0; i < FCount; ++i) FParts[i].Form = TBoundForm{};
    FGivenUp = true;
    return;
  }
  for (size_t i = 0; i < FCount; ++i) {
    TPart& part = FParts[i];
    if (part.Plan != nullptr &&
        BindForm(*part.Plan, FMemory, FDepth, part.Use, part.Form) == TBinding::Pending) {
      FPending = true;
    }
  }
  if (FPending) ++FPendingBinds;
}

// Counts the steps of a loop's passes as TRunContext::CountStep does, with
// the flag it looks at held for the whole loop. The nesting depth that a
// step would see is set only when the step is charged (a budget, a
// CancelCheck or a cancellation): nothing else reads it between the work
// of a pass, and each work that may read it (a plan's runner) sets it
// first. A step charged may have run host code (CancelCheck): the
// binding is refreshed after it.
class TLoopStepCounter {
 public:
  TLoopStepCounter(TRunContext& run, TDepthLevels& levels, TLoopBinding& binding)
      : FRun(run), FLevels(levels), FBinding(binding), FWatch(run.StepWatch()) {}
  // Counts the step of the statement at `token`, `level` levels below the
  // loop's.
  [[gnu::always_inline]] void operator()(int32_t level, const TWordToken& token) const {
    if (FWatch.load(std::memory_order_relaxed)) Charge(level, token);
  }

 private:
  [[gnu::noinline]] void Charge(int32_t level, const TWordToken& token) const {
    FLevels.Set(level);
    FRun.CountStep(token);
    FBinding.Refresh();
  }

  TRunContext& FRun;
  TDepthLevels& FLevels;
  TLoopBinding& FBinding;
  const std::atomic<bool>& FWatch;
};

// One pass of a body that is a block of one "if" (LoneIfOf), as
// RunQuickStatements runs that list: the block's level and step, the
// result released, the "if"'s level and step, then the "if" (RunQuickIf).
[[gnu::always_inline]] inline int32_t RunLoneIf(TRunContext& run, const TWordToken& blockFirst,
                                                const TStatementPlan::TQuickStatement& loneIf,
                                                TDepthLevels& levels,
                                                const TLoopStepCounter& countStep,
                                                TVarMemory& memory, TVar& result) {
  countStep(1, blockFirst);
  FreeVar(result);
  countStep(2, *loneIf.First);
  return RunQuickIf(run, levels, 1, loneIf, memory, result);
}

// One pass of a quick body, with `levels` counting from the loop's level:
// the block's statement level and step, then its list as
// RunQuickStatements runs it. srReturn when a "return" in it ran, srBreak
// when a "break" did, else srDone. `bound` is the body's one statement bound in `binding`.
// RunQuickLoop writes the same steps out in its own loop: g++ keeps fewer
// of its values in registers when it calls this (9 instructions more a
// pass of the counting loop, measured).
[[gnu::always_inline]] inline int32_t RunQuickBody(const TStatementContext& context,
                                                   const TQuickBody& body, TDepthLevels& levels,
                                                   const TLoopStepCounter& countStep,
                                                   TLoopBinding& binding, const TBoundForm& bound) {
  TRunContext& run = context.Run;
  TVarMemory& memory = *context.Memory;
  TVar& result = context.Result;
  if (body.Bare != nullptr) {
    // As RunSettled runs an expression statement (see RunQuickLoop).
    countStep(1, *body.BareFirst);
    AtStatement(*body.BareFirst, [&] {
      if (bound.Runner(bound, result)) return;
      levels.Set(2);
      body.BareRunner(run, *body.Bare, memory, result);
      binding.Refresh();
    });
    return srDone;
  }
  if (body.Single != nullptr) {
    // As RunQuickStatements on a list of one statement.
    countStep(1, context.At(body.Block->First));
    FreeVar(result);
    const TWordToken& first = *body.Single->First;
    countStep(2, first);
    AtStatement(first, [&] {
      if (bound.Runner(bound, result)) return;
      levels.Set(3);
      body.SingleRunner(run, *body.Single->Plan, memory, result);
      binding.Refresh();
    });
    return srDone;
  }
  if (body.LoneIf != nullptr) {
    const int32_t code = RunLoneIf(run, context.At(body.Block->First), *body.LoneIf, levels,
                                   countStep, memory, result);
    binding.Refresh();
    return code;
  }
  levels.Set(1);
  run.CountStep(context.At(body.Block->First));
  const int32_t code =
      body.Block->QuickOnly
          ? RunQuickStatements<true>(run, levels, 1, body.Block->QuickList, memory, result)
          : RunQuickBlock(run, levels, 1, *body.Block, memory, result);
  binding.Refresh();
  return code;
}

// The quick plan of a loop body that is one settled expression statement,
// without a block (‘for (...) $s += $i;’), where RunSettled would run it
// at the loop's depth: its expression's stable quick plan, which
// EvaluateSite runs one level below the statement's, with room for its
// brackets (and so for both levels); else nullptr.
const TExpressionPlan* QuickStatementBody(const TRunContext& run, const TStatementPlan* plan) {
  if (plan == nullptr || plan->RunLength < 0 || plan->Routine != kExpressionRoutine ||
      plan->ExpressionEnd < 0) {
    return nullptr;
  }
  const TExpressionSite* site = plan->Sites[TStatementContext::ExpressionSite];
  if (site == nullptr || site->StableQuick == nullptr || run.Depth() + 1 > site->StableQuickDepth) {
    return nullptr;
  }
  return site->StableQuick;
}

// The passes of a "while" or "for" loop from the first whose condition,
// and step if it has one (`step`, else nullptr), run on quick plans at the
// loop's depth: until the condition fails (srDone), a "break" (srDone) or a
// "return" (srReturn). What they run, the depth they run at and the results
// they write are those of the passes the loop would otherwise run: the body
// runs at the loop's level, and when it is a block with a quick list, that
// list's statements are run here; the step evaluates one level deeper.
// What cannot change between passes is found once, before the first: the
// runners of the plans, the body's one statement when its list has only
// that, what counting a step looks at, and the variables of the forms of
// the condition, that statement and the step (TLoopBinding). Nothing reads
// the step's value, which is released as the private result of the pass
// it replaces is: its runner does not make it where it can
// (QuickDiscardRunner).
// A body that runs through the statement layer (RunLoopBody) may settle
// into a quick list after the passes began (an "if" whose branch is first
// taken on a later pass): the passes then end after the pass where it did,
// with `bodySettled` set, and RunQuickLoop starts them again on its list.
int32_t RunQuickPasses(const TStatementContext& context, int32_t bodyStart,
                       TStatementPlan* bodyPlan, const TQuickCondition& condition,
                       const TExpressionPlan* step, bool& bodySettled) {
  using TTruth = TBoundForm::TTruth;
  TRunContext& run = context.Run;
  TVarMemory& memory = *context.Memory;
  TVar& result = context.Result;
  const TStatementPlan* const listBody = QuickBlock(run, bodyPlan, false);
  const TStatementPlan* const quickBody =
      listBody != nullptr && listBody->QuickOnly ? listBody : nullptr;
  const TExpressionPlan& conditionPlan = *condition.Plan;
  const TQuickTruthRunner conditionRunner = QuickTruthRunner(conditionPlan);
  const TQuickRunner stepRunner = step != nullptr ? QuickDiscardRunner(*step) : nullptr;
  const TWordToken& conditionFirst = *condition.First;
  const TStatementPlan::TQuickStatement* single = nullptr;
  TQuickRunner singleRunner = nullptr;
  if (quickBody != nullptr && quickBody->QuickList.size() == 1 &&
      !quickBody->QuickList.front().Returns) {
    single = &quickBody->QuickList.front();
    singleRunner = QuickRunner(*single->Plan);
  }
  const TStatementPlan::TQuickStatement* const loneIf = LoneIfOf(listBody);
  const TExpressionPlan* const bare =
      listBody == nullptr ? QuickStatementBody(run, bodyPlan) : nullptr;
  const TQuickRunner bareRunner = bare != nullptr ? QuickRunner(*bare) : nullptr;
  TDepthLevels levels(run);
  TLoopBinding binding(memory, run.Depth());
  const TBoundForm& conditionBound = binding.Add(&conditionPlan, TBoundUse::Truth);
  const TBoundForm& singleBound =
      binding.Add(single != nullptr ? single->Plan : bare, TBoundUse::Value);
  const TBoundForm& stepBound = binding.Add(step, TBoundUse::Discard);
  binding.Refresh();
  const TLoopStepCounter countStep(run, levels, binding);
  // The result of the step, released when it has been used, as the private
  // result of the pass it replaces is.
  TVar value;
  const auto runStep = [&] {
    if (stepRunner != nullptr && !stepBound.Runner(stepBound, value)) {
      levels.Set(1);
      stepRunner(run, *step, memory, value);
      if (value.HasValue()) FreeVar(value);
      binding.Refresh();
    }
  };
  for (;;) {
    // As LoopConditionHolds: the condition's statement level and step, then
    // its evaluation one level deeper, to its truth (a value it makes is
    // released at once, as the private result of the statement is).
    countStep(1, conditionFirst);
    const TTruth truth = conditionBound.TruthRunner(conditionBound);
    if (truth != TTruth::True) {
      if (truth == TTruth::False) return srDone;
      const bool holds = AtStatement(conditionFirst, [&] {
        levels.Set(2);
        return conditionRunner(run, conditionPlan, memory);
      });
      binding.Refresh();
      if (!holds) return srDone;
    }
    if (single != nullptr) {
      // As RunQuickStatements on a list of one statement.
      countStep(1, context.At(quickBody->First));
      FreeVar(result);
      const TWordToken& first = *single->First;
      countStep(2, first);
      AtStatement(first, [&] {
        if (singleBound.Runner(singleBound, result)) return;
        levels.Set(3);
        singleRunner(run, *single->Plan, memory, result);
        binding.Refresh();
      });
    } else if (bare != nullptr) {
      // As RunSettled runs an expression statement: its level and step,
      // then its plan one level deeper, its value written over the last
      // pass's.
      const TWordToken& first = context.At(bodyPlan->First);
      countStep(1, first);
      AtStatement(first, [&] {
        if (singleBound.Runner(singleBound, result)) return;
        levels.Set(2);
        bareRunner(run, *bare, memory, result);
        binding.Refresh();
      });
    } else if (quickBody != nullptr) {
      levels.Set(1);
      run.CountStep(context.At(quickBody->First));
      const int32_t code =
          RunQuickStatements<true>(run, levels, 1, quickBody->QuickList, memory, result);
      if (code == srReturn) return srReturn;
      binding.Refresh();
    } else if (loneIf != nullptr) {
      const int32_t code =
          RunLoneIf(run, context.At(listBody->First), *loneIf, levels, countStep, memory, result);
      if (code == srReturn) return srReturn;
      if (code == srBreak) return srDone;
      binding.Refresh();
    } else if (listBody != nullptr) {
      // A list of other statements than quick plans: an "if", a call.
      levels.Set(1);
      run.CountStep(context.At(listBody->First));
      const int32_t code = RunQuickBlock(run, levels, 1, *listBody, memory, result);
      if (code == srReturn) return srReturn;
      if (code == srBreak) return srDone;
      binding.Refresh();
    } else {
      levels.Set(0);
      const TLoopStep bodyStep = RunLoopBody(context, bodyStart, bodyPlan);
      if (bodyStep == TLoopStep::Leave) return srDone;
      if (bodyStep == TLoopStep::Return) return srReturn;
      binding.Refresh();
      // The step makes no list: whether the body has one is known now.
      levels.Set(0);
      if (QuickBlock(run, bodyPlan, false) != nullptr ||
          QuickStatementBody(run, bodyPlan) != nullptr) {
        runStep();
        bodySettled = true;
        return srDone;
      }
    }
    runStep();
  }
}

// RunQuickPasses until the condition fails, a "break" or a "return",
// finding again what the passes run when the body settled on the way.
int32_t RunQuickLoop(const TStatementContext& context, int32_t bodyStart, TStatementPlan* bodyPlan,
                     const TQuickCondition& condition, const TExpressionPlan* step) {
  bool bodySettled = false;
  int32_t code = srDone;
  do {
    bodySettled = false;
    code = RunQuickPasses(context, bodyStart, bodyPlan, condition, step, bodySettled);
  } while (bodySettled && code == srDone);
  return code;
}

int32_t WhileStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  TTokenRun condition;
  int32_t i = 0;
  if (!StatementHead(context, start, condition, i)) return srMalformed;
  int32_t bodyLength = 0;
  int32_t code = MeasureLoopBody(context, i, bodyLength);
  if (!context.Skip) {
    code = srDone;
    // The plans of a pass depend only on the tokens: linked once, before
    // the first pass.
    TStatementPlan* const conditionPlan =
        context.Link(TStatementContext::ConditionLink, condition, 0);
    TStatementPlan* const bodyPlan = context.Link(TStatementContext::BodyLink, context.Tokens, i);
    // Passes run the general way until the condition has its quick form
    // (from its second run on), then without looking at its plan again.
    TQuickCondition quick;
    TLoopStep step = TLoopStep::Continue;
    while (step == TLoopStep::Continue &&
           !FindQuickCondition(context.Run, condition, conditionPlan, quick)) {
      step = LoopConditionHolds(context, condition, conditionPlan)
                 ? RunLoopBody(context, i, bodyPlan)
                 : TLoopStep::Leave;
    }
    if (step == TLoopStep::Return) return srReturn;
    if (step == TLoopStep::Continue &&
        RunQuickLoop(context, i, bodyPlan, quick, nullptr) == srReturn) {
      return srReturn;
    }
  }
  length = LoopLength(context, start, i, bodyLength);
  return code;
}

// "for (first; condition; step) body". The first clause runs once as a
// statement (so it writes Result); the condition is the measured second
// clause without its last token, which is its ";" when nothing follows it and
// otherwise the blank after the ";" (both evaluate the same); the step is
// what remains. An empty condition reads as false: the body never runs.
int32_t ForStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  TTokenRun head;
  int32_t i = 0;
  if (!StatementHead(context, start, head, i)) return srMalformed;
  int32_t firstLength = 0;
  const int32_t firstCode = ExecuteStatement(context.Run, head, 0, firstLength, context.Result,
                                             context.Memory, context.Skip);
  const TTokenRun rest = head.subspan(static_cast<size_t>(firstLength));
  int32_t secondLength = 0;
  ExecuteStatement(context.Run, rest, 0, secondLength, context.Result, nullptr, true);
  const TTokenRun step = rest.subspan(static_cast<size_t>(secondLength));
  const TTokenRun condition = rest.first(static_cast<size_t>(std::max(secondLength - 1, 0)));

  int32_t bodyLength = 0;
  int32_t code = MeasureLoopBody(context, i, bodyLength);
  if (!context.Skip) {
    code = srDone;
    // The plans of a pass depend only on the tokens: linked once, before
    // the first pass.
    // A first clause that ended in a "break" or "return" inside it (an "if"
    // whose then-statement returns ends before its "else") is shorter than
    // it is otherwise: the condition and the step are then other runs than
    // the ones linked, and are looked up by their position.
    const bool linked = firstCode == srDone;
    TStatementPlan* const conditionPlan =
        linked ? context.Link(TStatementContext::ConditionLink, condition, 0)
               : LookUpStatement(context.Run, condition, 0);
    TStatementPlan* const bodyPlan = context.Link(TStatementContext::BodyLink, context.Tokens, i);
    TExpressionSite* const stepSite =
        linked ? context.Site(TStatementContext::StepSite, step) : PlanSite(context.Run, step);
    // Passes run the general way until the condition and the step have
    // their quick forms (from their second runs on), then without looking
    // at their plans again. The step evaluates at the loop's own level.
    TQuickCondition quick;
    auto quickReady = [&] {
      return stepSite != nullptr && stepSite->StableQuick != nullptr &&
             context.Run.Depth() <= stepSite->StableQuickDepth &&
             FindQuickCondition(context.Run, condition, conditionPlan, quick);
    };
    TLoopStep bodyStep = TLoopStep::Continue;
    while (bodyStep == TLoopStep::Continue && !quickReady()) {
      if (!LoopConditionHolds(context, condition, conditionPlan)) break;
      bodyStep = RunLoopBody(context, i, bodyPlan);
      if (bodyStep != TLoopStep::Continue) break;
      TVar discarded;
      EvaluateSite(context.Run, stepSite, step, *context.Memory, discarded);
    }
    if (bodyStep == TLoopStep::Continue && quick.Plan != nullptr &&
        RunQuickLoop(context, i, bodyPlan, quick, stepSite->StableQuick) == srReturn) {
      return srReturn;
    }
    if (bodyStep == TLoopStep::Return) return srReturn;
  }
  length = LoopLength(context, start, i, bodyLength);
  return code;
}

// Resolves one part of a "foreach" head, which must be exactly one variable
// reference; missing variables and elements are created. False otherwise.
bool ResolveLoopVariable(TRunContext& context, TTokenRun part, TVarMemory& memory,
                         TVarLocation& location) {
  std::unique_ptr<TProcTokenList> list = CompileExpression(context, part);
  if (list->Count() != 1) return false;
  return ResolveVariable(context, list->Get(0), memory, true, &location) != nullptr;
}

// The variables a "foreach" pass sets: the key's (nullptr when the head
// names none) and the value's, found again by their paths on every pass.
struct TLoopVariables {
  const TVarLocation* Key;
  const TVarLocation& Value;

  // Sets them to the key and the value of `item`; a variable that no longer
  // exists is left alone.
  void Bind(const TVar& item) const {
    BindKey(item);
    if (TVar* value = Value.Find()) AssignVar(*value, item);
  }
  void BindKey(const TVar& item) const {
    if (Key != nullptr) {
      if (TVar* key = Key->Find()) SetVarValue(*key, TVariant::String(item.Name));
    }
  }
};

// The value's variable of a "foreach" as TVarLocation::Find finds it,
// kept while its memory shows the version it was found at: a slot is
// removed, or renamed, only with a new version (see TVarMemory::Version),
// so until then the slot found holds the same name.
class TLoopValue {
 public:
  explicit TLoopValue(const TVarLocation& location) : FLocation(location) {}
  [[gnu::always_inline]] TVar* Find() {
    if (FFound != nullptr && FLocation.Memory->Version() == FVersion) return FFound;
    return FindAgain();
  }

 private:
  [[gnu::noinline]] TVar* FindAgain() {
    FFound = FLocation.Find();
    // Only a variable's own slot is kept: an element is found by its keys.
    if (FLocation.Keys.Count() != 0) {
      TVar* found = FFound;
      FFound = nullptr;
      return found;
    }
    if (FFound != nullptr) FVersion = FLocation.Memory->Version();
    return FFound;
  }

  const TVarLocation& FLocation;
  TVar* FFound = nullptr;
  uint64_t FVersion = 0;
};

// The passes of a "foreach" over the elements from `item` to `end`, once
// its body runs on quick plans at the loop's depth: each sets the loop
// variables at the loop's level, as the general passes do, then runs the
// body as RunQuickLoop runs it, its one statement bound to its variables
// as there. srReturn when a "return" ended the loop, else srDone.
int32_t RunQuickForeach(const TStatementContext& context, const TQuickBody& body,
                        const TLoopVariables& variables, TVarArray::const_iterator item,
                        const TVarArray::const_iterator end) {
  TDepthLevels levels(context.Run);
  TLoopBinding binding(*context.Memory, context.Run.Depth());
  const TBoundForm& bound = binding.Add(body.OnePlan(), TBoundUse::Value);
  binding.Refresh();
  const TLoopStepCounter countStep(context.Run, levels, binding);
  TLoopValue value(variables.Value);
  for (; item != end; ++item) {
    variables.BindKey(*item);
    if (TVar* found = value.Find()) AssignVar(*found, *item);
    const int32_t code = RunQuickBody(context, body, levels, countStep, binding, bound);
    if (code == srReturn) return srReturn;
    if (code == srBreak) return srDone;
  }
  return srDone;
}

// "foreach (array as $value)" or "foreach (array as $key => $value)". The loop
// walks a deep copy of the element list taken when it starts: changes the
// body makes to the array take effect on the array but are not seen by later
// iterations, and no iteration can read an element the body released. The
// loop variables are found again by their paths before each iteration, since
// the body may replace the arrays that hold them. In a run the head is
// resolved before the body is measured, so the variables it names exist
// (created with Null) even when the body then turns out to be malformed, and
// a malformed head is reported before anything in the body.
int32_t ForeachStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  TTokenRun head;
  int32_t i = 0;
  if (!StatementHead(context, start, head, i)) return srMalformed;
  int32_t bodyLength = 0;
  int32_t code = srDone;
  if (context.Skip) {
    code = MeasureLoopBody(context, i, bodyLength);
  } else {
    TVarMemory& memory = *context.Memory;
    const int32_t as = FindToken(head, "as", tkWord, 0);
    if (as < 0) return srMalformed;
    TVarLocation arrayLocation;
    if (!ResolveLoopVariable(context.Run, head.first(static_cast<size_t>(as)), memory,
                             arrayLocation)) {
      return srMalformed;
    }
    int32_t valueStart = as + 1;
    const int32_t equals = FindToken(head, "=", -1, valueStart);
    bool hasKey = false;
    TVarLocation keyLocation;
    if (equals >= 0 && FindToken(head, ">", -1, valueStart) == equals + 1) {
      if (!ResolveLoopVariable(context.Run,
                               head.subspan(static_cast<size_t>(valueStart),
                                            static_cast<size_t>(equals - valueStart)),
                               memory, keyLocation)) {
        return srMalformed;
      }
      hasKey = true;
      valueStart = equals + 2;
    }
    TVarLocation valueLocation;
    if (!ResolveLoopVariable(context.Run, head.subspan(static_cast<size_t>(valueStart)), memory,
                             valueLocation)) {
      return srMalformed;
    }

    MeasureLoopBody(context, i, bodyLength);
    const TVar* array = arrayLocation.Find();
    // The walk sees the elements as they were when it started: a copy of the
    // array shares its element block, which the body cannot reach.
    TVar snapshot;
    if (array) AssignVar(snapshot, *array);
    TStatementPlan* const bodyPlan = context.Link(TStatementContext::BodyLink, context.Tokens, i);
    const TLoopVariables variables{hasKey ? &keyLocation : nullptr, valueLocation};
    const TVarArray& items = GetArrayItems(snapshot);
    // Passes run the general way until the body runs on quick plans (from
    // its second or third pass on), then RunQuickForeach runs the rest.
    auto item = items.begin();
    const auto end = items.end();
    const TStatementPlan* quickBlock = nullptr;
    const TExpressionPlan* bare = nullptr;
    while (item != end && (quickBlock = QuickBlock(context.Run, bodyPlan, false)) == nullptr &&
           (bare = QuickStatementBody(context.Run, bodyPlan)) == nullptr) {
      variables.Bind(*item);
      ++item;
      const TLoopStep step = RunLoopBody(context, i, bodyPlan);
      if (step == TLoopStep::Leave) item = end;
      if (step == TLoopStep::Return) return srReturn;
    }
    if (item != end) {
      const TQuickBody body = quickBlock != nullptr
                                  ? TQuickBody(quickBlock)
                                  : TQuickBody(context.At(bodyPlan->First), *bare);
      if (RunQuickForeach(context, body, variables, item, end) == srReturn) return srReturn;
    }
  }
  length = LoopLength(context, start, i, bodyLength);
  return code;
}

// Steps over a definition, which was recorded when the script was set. The
// form accepted here is narrower than the one the definition scan accepts:
// "function", one blank token, the name, and "(" directly after it.
int32_t FunctionStatement(const TStatementContext& context, int32_t start, int32_t& length) {
  if (!context.TextIs(start + 3, u"(")) return srMalformed;
  const int32_t close = FindToken(context.Tokens, ")", tkSymbol, start + 4);
  if (close < 0) return srMalformed;
  int32_t i = close + 1;
  SkipBlank(context.Tokens, i);
  if (!context.TextIs(i, u"{")) return srMalformed;
  int32_t bodyLength = 0;
  ExecuteStatement(context.Run, context.Tokens, i, bodyLength, context.Result, nullptr, true);
  length = i + bodyLength - start;
  return srDone;
}

using TStatementRoutine = int32_t (*)(const TStatementContext&, int32_t, int32_t&);

// The statement routines by keyword; a statement plan keeps the row found.
struct TStatementRow {
  std::string_view Keyword;
  TStatementRoutine Routine;
};
constexpr TStatementRow kStatementRows[] = {
    {"if", IfStatement},           {"while", WhileStatement},   {"for", ForStatement},
    {"foreach", ForeachStatement}, {"return", ReturnStatement}, {"function", FunctionStatement},
    {"break", BreakStatement},     {"exit", BreakStatement},
};
static_assert(kStatementRows[kIfRoutine].Keyword == "if");
static_assert(kStatementRows[kReturnRoutine].Keyword == "return");
static_assert(kExpressionRoutine == static_cast<int32_t>(std::size(kStatementRows)));

// The routine number for the statement whose first non-blank token is `token`.
int32_t SelectStatement(const TWordToken& token) {
  if (token.Text == u"{") return kBlockRoutine;
  for (int32_t row = 0; row < kExpressionRoutine; ++row)
    if (IsKeyword(token, kStatementRows[row].Keyword)) return row;
  return kExpressionRoutine;
}

TStatementRoutine StatementRoutine(int32_t number) {
  if (number == kBlockRoutine) return BlockStatement;
  if (number == kExpressionRoutine) return ExpressionStatement;
  return kStatementRows[number].Routine;
}

// The result slot of a measurement, which never writes it.
TVar& MeasureResult() {
  thread_local TVar unused;
  return unused;
}

}  // namespace

void SkipBlank(TTokenRun tokens, int32_t& index) {
  if (index >= 0 && index < static_cast<int32_t>(tokens.size()) &&
      tokens[static_cast<size_t>(index)].Kind == tkSpace) {
    ++index;
  }
}

namespace {

// A block is looked at this many times for its quick list (see
// TStatementPlan::QuickList): its statements settle on their first run and
// their expressions get their plans on the second.
// A function's body settles only when its first call completes, which in
// a recursion comes after calls deeper in it: those try too.
constexpr int32_t kQuickListTries = 8;

// The quick form of the branch of an "if" that starts at `start` of
// `inside` and whose plan is `branch`, lowering `depth` to the deepest level
// of the list's block at which it runs: an expression statement or a
// "return" one level below the "if", evaluated one further, or a block one
// level below the "if" whose list runs there. A branch that has neither
// form yet may get it on a later run: until the list's last try (`settle`)
// this answers false, then the branch runs through the statement layer.
bool MakeQuickBranch(TTokenRun inside, int32_t start, TStatementPlan* branch, bool settle,
                     TStatementPlan::TQuickBranch& quick, int32_t& depth) {
  using TKind = TStatementPlan::TQuickBranch::TKind;
  if (branch == nullptr) return false;
  quick.Statement = branch;
  quick.Start = start;
  if (branch->RunLength >= 0 &&
      (branch->Routine == kExpressionRoutine || branch->Routine == kReturnRoutine)) {
    const TExpressionSite* site = branch->Sites[TStatementContext::ExpressionSite];
    if (site != nullptr && site->StableQuick != nullptr) {
      quick.Kind = TKind::Quick;
      quick.Returns = branch->Routine == kReturnRoutine;
      quick.First = &inside[static_cast<size_t>(branch->First)];
      quick.Plan = site->StableQuick;
      depth = std::min({depth, site->StableQuickDepth - 2, MaxNestingDepth - 2});
      return true;
    }
  }
  if (branch->RunLength >= 0 && branch->Routine == kBlockRoutine && branch->QuickDepth >= 0) {
    quick.Kind = TKind::Block;
    quick.First = &inside[static_cast<size_t>(branch->First)];
    if (branch->QuickOnly && branch->QuickList.size() == 1) {
      const TStatementPlan::TQuickStatement& single = branch->QuickList.front();
      quick.Kind = TKind::Single;
      quick.Returns = single.Returns;
      quick.Inner = single.First;
      quick.Plan = single.Plan;
    } else if (branch->QuickOnly) {
      quick.Kind = TKind::List;
    }
    depth = std::min({depth, branch->QuickDepth - 2, MaxNestingDepth - 2});
    return true;
  }
  quick.Kind = TKind::Statement;
  return settle;
}

// Makes the quick list of the block whose plan is `block` and whose
// statements are `inside`, when they are all settled expression statements
// with quick plans, "return"s, or "if"s whose branches MakeQuickBranch
// takes. A statement after a "return" never runs from this block and is
// not looked at.
[[gnu::noinline]] void MakeQuickList(TTokenRun inside, TStatementPlan& block) {
  ++block.QuickTries;
  const bool settle = block.QuickTries >= kQuickListTries;
  std::vector<TStatementPlan::TQuickStatement> list;
  // The deepest level of the block at which every quick plan runs: a
  // statement evaluates two levels below its block's.
  int32_t depth = MaxNestingDepth;
  const int32_t count = static_cast<int32_t>(inside.size());
  int32_t position = 0;
  const TStatementPlan* plan = block.Links[TStatementContext::BlockLink];
  using TKind = TStatementPlan::TQuickStatement::TKind;
  while (position < count) {
    // Blanks alone up to the end (‘{ }’): no statement, so nothing for the
    // list, as a run of them runs nothing and counts no step.
    if (plan != nullptr && plan->First >= count) break;
    if (plan == nullptr || plan->RunLength < 0) return;
    const TWordToken* first = &inside[static_cast<size_t>(plan->First)];
    bool returns = plan->Routine == kReturnRoutine;
    TExpressionSite* site = plan->Sites[TStatementContext::ExpressionSite];
    if (plan->Routine == kIfRoutine) {
      // Its statement at the block's level, its condition one below; its
      // branches as MakeQuickBranch finds them.
      if (site == nullptr) return;
      TStatementPlan::TQuickStatement statement{first, site->StableQuick, false};
      statement.Kind = TKind::If;
      statement.Tokens = inside;
      statement.Site = site;
      statement.Expression = inside.subspan(static_cast<size_t>(plan->HeadOpen) + 1,
                                            static_cast<size_t>(plan->HeadSpan) - 2);
      statement.HasElse = plan->ElseNext >= 0;
      if (!MakeQuickBranch(inside, plan->HeadOpen + plan->HeadSpan,
                           plan->Links[TStatementContext::BodyLink], settle, statement.Then,
                           depth) ||
          (statement.HasElse &&
           !MakeQuickBranch(inside, plan->ElseNext, plan->Links[TStatementContext::ElseLink],
                            settle, statement.Else, depth))) {
        return;
      }
      list.push_back(statement);
      // A condition without a quick plan is evaluated as its site decides.
      depth = std::min({depth, site->StableQuick != nullptr ? site->StableQuickDepth - 1 : depth,
                        MaxNestingDepth - 1});
    } else {
      if (plan->Routine != kExpressionRoutine && !returns) return;
      if (site == nullptr) return;
      if (site->StableQuick != nullptr) {
        list.push_back({first, site->StableQuick, returns});
        depth = std::min(depth, site->StableQuickDepth - 1);
      } else {
        // The expression of "return" starts past its keyword.
        const size_t start = static_cast<size_t>(plan->First) + (returns ? 1 : 0);
        TStatementPlan::TQuickStatement statement{first, nullptr, returns};
        statement.Kind = TKind::Site;
        statement.Site = site;
        statement.Expression =
            inside.subspan(start, static_cast<size_t>(plan->ExpressionEnd) - start);
        list.push_back(statement);
        // The statement's level is counted here; its evaluation counts its
        // own.
        depth = std::min(depth, MaxNestingDepth - 1);
      }
    }
    if (returns) break;
    position += plan->RunLength;
    if (position < count && plan->NextLength != plan->RunLength) return;
    plan = plan->Next;
  }
  block.QuickOnly = std::all_of(list.begin(), list.end(), [](const auto& statement) {
    return statement.Kind == TStatementPlan::TQuickStatement::TKind::Quick;
  });
  block.QuickList = std::move(list);
  block.QuickDepth = depth;
}

// A block's quick list run at `level`, the block's level, as
// RunQuickStatements runs it: a loop's body whose list holds other
// statements than quick plans.
[[gnu::noinline]] int32_t RunQuickBlock(TRunContext& run, TDepthLevels& levels, int32_t level,
                                        const TStatementPlan& block, TVarMemory& memory,
                                        TVar& result) {
  return RunQuickStatements<false>(run, levels, level, block.QuickList, memory, result);
}

[[gnu::noinline]] int32_t RunStatementBranch(TRunContext& run, TTokenRun tokens,
                                             const TStatementPlan::TQuickBranch& branch,
                                             TVarMemory& memory, TVar& result, bool skip) {
  return RunSettledBranch(run, tokens, branch.Start, *branch.Statement, result, memory, skip);
}

// Runs the branch `branch` of a quick "if" whose statement is at `level`
// (the nesting depth is at that level), as RunSettledBranch runs it: the
// branch's level and step, then its evaluation or its block's list.
[[gnu::always_inline]] inline int32_t RunQuickBranch(TRunContext& run, TDepthLevels& levels,
                                                     int32_t level, TTokenRun tokens,
                                                     const TStatementPlan::TQuickBranch& branch,
                                                     TVarMemory& memory, TVar& result) {
  using TKind = TStatementPlan::TQuickBranch::TKind;
  switch (branch.Kind) {
    case TKind::Quick:
      levels.Set(level + 1);
      run.CountStep(*branch.First);
      AtStatement(*branch.First, [&] {
        levels.Set(level + 2);
        RunQuickPlan(run, *branch.Plan, memory, result);
      });
      return branch.Returns ? srReturn : srDone;
    case TKind::Single:
      // As RunQuickStatements on the block's list of one statement.
      levels.Set(level + 1);
      run.CountStep(*branch.First);
      FreeVar(result);
      levels.Set(level + 2);
      run.CountStep(*branch.Inner);
      AtStatement(*branch.Inner, [&] {
        levels.Set(level + 3);
        RunQuickPlan(run, *branch.Plan, memory, result);
      });
      return branch.Returns ? srReturn : srDone;
    case TKind::List:
      // As RunSettled runs the block on its list.
      levels.Set(level + 1);
      run.CountStep(*branch.First);
      return RunQuickStatements<true>(run, levels, level + 1, branch.Statement->QuickList, memory,
                                      result);
    case TKind::Block:
    case TKind::Statement:
      // RunSettled runs a block on its list. (A walk of lists inlined here
      // would let g++ inline the one where a function's body runs nowhere.)
      break;
  }
  return RunStatementBranch(run, tokens, branch, memory, result, false);
}

// Measures the skipped branch `branch` of a quick "if", the nesting depth
// at the "if"'s level, as RunSettledBranch measures it.
[[gnu::always_inline]] inline int32_t SkipQuickBranch(TRunContext& run, TTokenRun tokens,
                                                      const TStatementPlan::TQuickBranch& branch,
                                                      TVarMemory& memory, TVar& result) {
  if (run.Depth() <= branch.Statement->MeasuredDepth) return branch.Statement->MeasuredCode;
  return RunStatementBranch(run, tokens, branch, memory, result, true);
}

// The branches of the quick "if" `statement` at `level` (the nesting depth
// is at that level) after its condition gave `truth`, as RunSettledIf runs
// them: the Then branch run or measured, and the Else branch, if there is
// one and the Then branch completed, measured or run.
[[gnu::always_inline]] inline int32_t RunBranchesOf(
    TRunContext& run, TDepthLevels& levels, int32_t level,
    const TStatementPlan::TQuickStatement& statement, bool truth, TVarMemory& memory,
    TVar& result) {
  const TTokenRun tokens = statement.Tokens;
  int32_t code = truth ? RunQuickBranch(run, levels, level, tokens, statement.Then, memory, result)
                       : SkipQuickBranch(run, tokens, statement.Then, memory, result);
  if (code == srDone && statement.HasElse) {
    levels.Set(level);
    code = truth ? SkipQuickBranch(run, tokens, statement.Else, memory, result)
                 : RunQuickBranch(run, levels, level, tokens, statement.Else, memory, result);
  }
  return code;
}

// Runs the quick "if" `statement` of a list whose block is at `level`, as
// RunSettledIf runs it: the condition's truth, then its branches. Out of
// the lists' walk (RunQuickStatements), which g++ then keeps inline where a
// function's body runs its list.
[[gnu::noinline]] int32_t RunQuickIf(TRunContext& run, TDepthLevels& levels, int32_t level,
                                     const TStatementPlan::TQuickStatement& statement,
                                     TVarMemory& memory, TVar& result) {
  const TWordToken& first = *statement.First;
  const bool truth = AtStatement(first, [&] {
    if (statement.Plan == nullptr) {
      levels.Set(level + 1);
      return EvaluateSiteTruth(run, statement.Site, statement.Expression, memory);
    }
    levels.Set(level + 2);
    return RunQuickTruth(run, *statement.Plan, memory);
  });
  levels.Set(level + 1);
  return RunBranchesOf(run, levels, level + 1, statement, truth, memory, result);
}

// RunBranchesOf out of line, for a walk whose condition ran inline.
[[gnu::noinline]] int32_t RunQuickBranches(TRunContext& run, TDepthLevels& levels, int32_t level,
                                           const TStatementPlan::TQuickStatement& statement,
                                           bool truth, TVarMemory& memory, TVar& result) {
  return RunBranchesOf(run, levels, level, statement, truth, memory, result);
}

// The plan of a loop body, `plan`, when it is a settled block that runs its
// quick list at the loop's depth (one level below it); else nullptr. A list
// made stays, and a loop's depth does not change between its passes. With
// `quickOnly`, only a list of quick plans (TStatementPlan::QuickOnly).
const TStatementPlan* QuickBlock(const TRunContext& run, const TStatementPlan* plan,
                                 bool quickOnly) {
  if (plan == nullptr || plan->RunLength < 0 || plan->Routine != kBlockRoutine ||
      plan->QuickDepth < 0 || (quickOnly && !plan->QuickOnly)) {
    return nullptr;
  }
  return run.Depth() + 1 <= plan->QuickDepth ? plan : nullptr;
}

// Whether an "if" that ran to its end has everything its run looks up
// kept in its plan (see RunSettledIf): then the length it had is its
// RunLength.
bool IfSettles(const TStatementPlan& plan) {
  return plan.HeadOpen >= 0 && plan.ElseFrom >= 0 &&
         plan.Sites[TStatementContext::ExpressionSite] != nullptr &&
         plan.Links[TStatementContext::BodyLink] != nullptr &&
         (plan.ElseNext < 0 || plan.Links[TStatementContext::ElseLink] != nullptr);
}

// Runs or measures a branch of a settled "if", as RunBranch does; a
// measurement that passed at this depth or deeper is taken as
// RunStatementAt takes it.
int32_t RunSettledBranch(TRunContext& run, TTokenRun tokens, int32_t start, TStatementPlan& plan,
                         TVar& result, TVarMemory& memory, bool skip) {
  if (!skip && plan.RunLength >= 0) return RunSettled(run, tokens, plan, result, memory);
  if (skip && run.Depth() <= plan.MeasuredDepth) return plan.MeasuredCode;
  int32_t length = 0;
  return RunStatementAt(run, tokens, start, &plan, length, result, &memory, skip);
}

// Runs a settled "if" (IfSettles) as the dispatch and IfStatement run it,
// with what they would find again taken from its plan: the nesting level,
// the step, the condition (its value released before the branches run), then
// the then-statement, run or measured, and the else-statement if there is
// one and the then-statement completed.
[[gnu::noinline]] int32_t RunSettledIf(TRunContext& run, TTokenRun tokens, TStatementPlan& plan,
                                       TVar& result, TVarMemory& memory) {
  const TWordToken& first = tokens[static_cast<size_t>(plan.First)];
  TDepthGuard depth(run, first);
  run.CountStep(first);
  const TTokenRun head = tokens.subspan(static_cast<size_t>(plan.HeadOpen) + 1,
                                        static_cast<size_t>(plan.HeadSpan) - 2);
  const bool truth = AtStatement(first, [&] {
    return EvaluateSiteTruth(run, plan.Sites[TStatementContext::ExpressionSite], head, memory);
  });
  int32_t code = RunSettledBranch(run, tokens, plan.HeadOpen + plan.HeadSpan,
                                  *plan.Links[TStatementContext::BodyLink], result, memory, !truth);
  if (code != srDone || plan.ElseNext < 0) return code;
  return RunSettledBranch(run, tokens, plan.ElseNext, *plan.Links[TStatementContext::ElseLink],
                          result, memory, truth);
}

// Runs a statement that ran before and is settled (its RunLength is known):
// an expression statement, a "return", a block or an "if" (RunSettledIf).
// What the dispatch and the routine would find again is known, and only the
// evaluation or the block's statements are left, in the same order (the
// nesting level, the step, then the work); a block whose statements all run
// on quick plans runs its quick list. Inlined where statements run one after
// another.
[[gnu::always_inline]] inline int32_t RunSettled(TRunContext& run, TTokenRun tokens,
                                                 TStatementPlan& plan, TVar& result,
                                                 TVarMemory& memory, TResultState state) {
  if (plan.Routine == kIfRoutine) return RunSettledIf(run, tokens, plan, result, memory);
  const size_t first = static_cast<size_t>(plan.First);
  TDepthGuard depth(run, tokens[first]);
  run.CountStep(tokens[first]);
  if (plan.ExpressionEnd < 0) {
    if (run.Depth() <= plan.QuickDepth) {
      TDepthLevels levels(run);
      return RunQuickStatements<false>(run, levels, 0, plan.QuickList, memory, result, state);
    }
    const TTokenRun inside = tokens.subspan(first + 1, static_cast<size_t>(plan.Extent) - 2);
    TStatementPlan*& inner = plan.Links[TStatementContext::BlockLink];
    if (inner == nullptr && !inside.empty()) inner = LookUpStatement(run, inside, 0);
    const int32_t code = RunStatementList(run, inside, inner, memory, result);
    if (plan.QuickDepth < 0 && plan.QuickTries < kQuickListTries) MakeQuickList(inside, plan);
    return code;
  }
  // The expression of "return" starts past its keyword.
  const bool returns = plan.Routine == kReturnRoutine;
  const size_t expressionStart = returns ? first + 1 : first;
  const TTokenRun expression =
      tokens.subspan(expressionStart, static_cast<size_t>(plan.ExpressionEnd) - expressionStart);
  AtStatement(tokens[first], [&] {
    EvaluateSite(run, plan.Sites[TStatementContext::ExpressionSite], expression, memory, result);
  });
  return returns ? srReturn : srDone;
}

int32_t RunStatementList(TRunContext& context, TTokenRun tokens, TStatementPlan* first,
                         TVarMemory& memory, TVar& result) {
  FreeVar(result);
  TPlanCache* plans = context.Plans();
  const int32_t count = static_cast<int32_t>(tokens.size());
  int32_t position = 0;
  TStatementPlan* plan = first;
  while (position < count) {
    int32_t length = 0;
    const int32_t code =
        plan != nullptr && plan->RunLength >= 0
            ? (length = plan->RunLength, RunSettled(context, tokens, *plan, result, memory))
            : RunStatementAt(context, tokens, position, plan, length, result, &memory, false);
    if (code == srBreak || code == srReturn) return code;
    if (length == 0) break;
    position += length;
    if (position >= count || plans == nullptr) continue;
    if (plan == nullptr) {
      plan = plans->Statement(tokens, position);
      continue;
    }
    // The next statement starts where this one ended, which is the same
    // place every time unless the statement's length changed.
    if (plan->NextLength != length) {
      plan->Next = plans->Statement(tokens, position);
      plan->NextLength = length;
    }
    plan = plan->Next;
  }
  return srDone;
}

int32_t RunStatementAt(TRunContext& run, TTokenRun tokens, int32_t start, TStatementPlan* plan,
                       int32_t& length, TVar& result, TVarMemory* memory, bool skip) {
  if (plan != nullptr && !skip && plan->RunLength >= 0 && SettledLengthHolds(*plan)) {
    length = plan->RunLength;
    return RunSettled(run, tokens, *plan, result, *memory);
  }
  // A measurement is looked up where one passed at this depth or deeper.
  if (plan != nullptr && skip && run.Depth() <= plan->MeasuredDepth) {
    length = plan->MeasuredLength;
    return plan->MeasuredCode;
  }
  const int32_t count = static_cast<int32_t>(tokens.size());
  int32_t i = start;
  if (plan != nullptr && plan->First != TStatementPlan::Unknown) {
    i = plan->First;
  } else {
    while (i < count && tokens[static_cast<size_t>(i)].Kind == tkSpace) ++i;
    if (plan != nullptr) plan->First = i;
  }
  int32_t code = srDone;
  int32_t statementLength = 0;
  if (i < count) {
    const TWordToken& first = tokens[static_cast<size_t>(i)];
    TDepthGuard depth(run, first);
    if (!skip) run.CountStep(first);
    const TStatementContext context{run, tokens, count, result, memory, skip, plan};
    int32_t routine;
    if (plan != nullptr && plan->Routine != TStatementPlan::Unknown) {
      routine = plan->Routine;
    } else {
      routine = SelectStatement(first);
      if (plan != nullptr) plan->Routine = routine;
    }
    code =
        AtStatement(first, [&] { return StatementRoutine(routine)(context, i, statementLength); });
    if (code == srMalformed) throw TokenError(TMessageId::InvalidSyntax, first);
  }
  i += statementLength;
  SkipBlank(tokens, i);
  length = i - start;
  if (plan != nullptr && !skip &&
      ((plan->ExpressionEnd >= 0 &&
        (plan->Routine == kExpressionRoutine || plan->Routine == kReturnRoutine)) ||
       (plan->Routine == kBlockRoutine && plan->Extent >= 0) ||
       (plan->Routine == kIfRoutine && code == srDone && IfSettles(*plan)))) {
    plan->RunLength = length;
  }
  if (plan != nullptr && skip && run.Depth() > plan->MeasuredDepth) {
    plan->MeasuredDepth = run.Depth();
    plan->MeasuredCode = code;
    plan->MeasuredLength = length;
  }
  return code;
}

}  // namespace

int32_t RunStatements(TRunContext& context, TTokenRun tokens, TVarMemory& memory, TVar& result) {
  TStatementPlan* first = tokens.empty() ? nullptr : LookUpStatement(context, tokens, 0);
  return RunStatementList(context, tokens, first, memory, result);
}

int32_t ExecuteStatement(TRunContext& run, TTokenRun tokens, int32_t start, int32_t& length,
                         TVar& result, TVarMemory* memory, bool skip) {
  return RunStatementAt(run, tokens, start, LookUpStatement(run, tokens, start), length, result,
                        memory, skip);
}

bool IsTrue(const TVariant& value) {
  return IsTrueScalar(value);
}

void ScanFunctionDefinitions(TTokenRun tokens, TFunctions& table) {
  TRunContext measure;
  ScanFunctionDefinitions(measure, tokens, table);
}

void ScanFunctionDefinitions(TRunContext& context, TTokenRun tokens, TFunctions& table) {
  const int32_t count = static_cast<int32_t>(tokens.size());
  // A definition cut off by the end of the tokens stops the scan at the last
  // token; nothing is read past the array.
  auto at = [&](int32_t index) -> const TWordToken& {
    if (index >= count) throw TokenError(TMessageId::UnfinishedFunctionDefinition, tokens.back());
    return tokens[static_cast<size_t>(index)];
  };
  int32_t p = 0;
  while ((p = FindToken(tokens, "function", tkWord, p)) >= 0) {
    ++p;
    SkipBlank(tokens, p);
    const AnsiString name = WideToAnsi(at(p).Text);
    ++p;
    SkipBlank(tokens, p);
    if (at(p).Text != u"(") throw TokenError(TMessageId::InvalidCharacter, at(p));
    ++p;
    SkipBlank(tokens, p);
    TFunctionArgumentNames parameters;
    while (at(p).Text == u"$") {
      if (static_cast<int32_t>(parameters.size()) >= MaxParameters) {
        throw TokenError(TMessageId::TooManyParameters, at(p));
      }
      parameters.push_back(WideToAnsi(at(p + 1).Text));
      p += 2;
      SkipBlank(tokens, p);
      if (at(p).Text == u")") break;
      if (at(p).Text != u",") throw ESilentAbort(Message(TMessageId::OperationAborted));
      ++p;
      SkipBlank(tokens, p);
    }
    ++p;  // past the token that ended the list, normally the ")"
    SkipBlank(tokens, p);
    if (at(p).Text != u"{") throw TokenError(TMessageId::MissingFunctionBody, at(p));
    int32_t bodyLength = 0;
    ExecuteStatement(context, tokens, p, bodyLength, MeasureResult(), nullptr, true);
    const int32_t parameterCount = static_cast<int32_t>(parameters.size());
    table.AddUserFunction(name, parameterCount, CopyTokens(tokens, p, bodyLength),
                          std::move(parameters));
    p += bodyLength;
  }
}

// --- Calls of user functions -------------------------------------------------

namespace {

// The number of parameters a call binds: each takes an argument, and a
// missing argument leaves its parameter (and every later one) unmade.
size_t BoundParameters(int32_t argCount, const TFunctionArgument& args) {
  return std::min(static_cast<size_t>(std::max(argCount, 0)), args.size());
}

// How many of `names`, from the first, are each named once: the index of
// the first name that repeats an earlier one, or all of them.
int32_t DistinctParameters(const TFunctionArgumentNames& names) {
  for (size_t i = 1; i < names.size(); ++i) {
    for (size_t earlier = 0; earlier < i; ++earlier) {
      if (names[earlier] == names[i]) return static_cast<int32_t>(i);
    }
  }
  return static_cast<int32_t>(names.size());
}

// Creates the first `bound` parameters in `memory` (empty), in their order,
// each holding its argument: what GetVar and AssignVar would do, without
// making each one a Null variable first. An argument's value is moved into
// its slot as it is (the list is the call's own and is dropped after it).
// A name given twice names one variable, which the later argument
// overwrites; a 65th parameter overflows the memory. The first `distinct`
// names are known to differ, so only a later one looks for an earlier
// slot of its name.
void BindParameters(TVarMemory& memory, const TFunctionArgumentNames& names, size_t distinct,
                    size_t bound, TFunctionArgument& args) {
  for (size_t i = 0; i < bound; ++i) {
    const AnsiString& name = names[i];
    TVar& argument = args[i];
    if (i >= distinct) {
      const int32_t index = memory.IndexOf(name);
      if (index >= 0) {
        AssignVar(memory.Item(index), argument);
        continue;
      }
    }
    memory.AddMoved(name, argument);
  }
}

// The memory of a call of a user function on the planned path, taken from
// the run's spares and given back however the call ends. Parameters that
// are each named once leave their names in it when the call ends, for the
// next call of this definition at this level that binds as many: that call
// moves its arguments into them, and any other use of the memory empties it
// first.
struct TCallMemory {
  TRunContext& Context;
  TVarMemory& Memory;
  const void* Owner = nullptr;  // set once the memory's slots are its parameters
  int32_t Kept = 0;
  ~TCallMemory() {
    if (Owner != nullptr) {
      Context.PopMemory(Owner, Kept);
    } else {
      Context.PopMemory();
    }
  }
};

// Runs the body of `definition` with `memory`, its parameters bound, which
// shows the definition's layout stamp.
[[gnu::always_inline]] inline void RunDefinitionBody(TRunContext& context,
                                                     TPlanCache::TDefinition& definition,
                                                     TVarMemory& memory, TVar& result) {
  const TWordTokenArray& body = *definition.Body;
  // The body is one statement, its block: once settled over the whole
  // body, the list of it would run it alone and end, so it runs without
  // the list.
  TStatementPlan* entryPlan = definition.Entry;
  if (entryPlan != nullptr && entryPlan->RunLength == static_cast<int32_t>(body.size())) {
    FreeVar(result);
    RunSettled(context, body, *entryPlan, result, memory, TResultState::Released);
    return;
  }
  RunStatementList(context, body, entryPlan, memory, result);
}

}  // namespace

// The body runs with a memory of its own, so it sees only its parameters and
// the variables it creates, and with a call table of the functions defined
// inside it, reachable for the length of the call. Whatever statement ends
// the body, it ends only this call: the code is dropped. A fault in the body
// passes on unchanged after the call table is taken away.
void CallUserFunction(TRunContext& context, const TFunctionData& entry, TFunctionArgument& args,
                      TVar& result, const TCallSite* site) {
  if (TPlanCache* plans = context.Plans()) {
    // The call table depends only on the body, so the plan cache keeps it
    // per definition, and the site remembers the record of the body it
    // called last. The record keeps the body alive. The entry stays valid
    // until the body starts (nothing before can change a table), so the
    // names are read from it directly.
    TPlanCache::TDefinition* found = nullptr;
    if (site != nullptr && site->Body == entry.Body.get()) {
      found = site->Definition;
    } else {
      found = &plans->Definition(entry.Body);
      if (site != nullptr) {
        site->Body = entry.Body.get();
        site->Definition = found;
        site->KeptDepth = -1;
      }
    }
    TPlanCache::TDefinition& definition = *found;
    const TWordTokenArray& body = *definition.Body;
    if (!definition.CallTable) {
      auto table = std::make_unique<TFunctions>();
      ScanFunctionDefinitions(context, body, *table);
      definition.CallTable = std::move(table);
      definition.ScannedDepth = context.Depth();
    } else if (context.Depth() > definition.ScannedDepth) {
      TFunctions scanned;
      ScanFunctionDefinitions(context, body, scanned);
      definition.ScannedDepth = context.Depth();
    }
    TCallTableGuard scope(context, *definition.CallTable);
    if (definition.Distinct < 0) definition.Distinct = DistinctParameters(entry.ArgNames);
    const size_t bound = BoundParameters(entry.ArgCount, args);
    TCallMemory memory{context, context.PushMemory()};
    const uint64_t generation = plans->NewMemoryGeneration();
    const bool keeps = bound <= static_cast<size_t>(definition.Distinct);
    if (keeps && memory.Memory.KeepsNamesOf(&definition, static_cast<int32_t>(bound))) {
      memory.Memory.Rebind(generation, args.data());
    } else {
      if (memory.Memory.Count() > 0) memory.Memory.Clear();
      memory.Memory.StartGeneration(generation);
      BindParameters(memory.Memory, entry.ArgNames, static_cast<size_t>(definition.Distinct), bound,
                     args);
    }
    if (keeps) {
      memory.Owner = &definition;
      memory.Kept = static_cast<int32_t>(bound);
    }
    // The memory was empty, so the binding put the same names at the same
    // slots as in every call that bound the same names: the memory shows
    // the definition's layout stamp, under which the body's variable
    // lookups hold from one call to the next.
    if (definition.Layout == 0 || definition.LayoutBound != bound) {
      definition.LayoutBound = bound;
      definition.Layout = plans->NewLayout();
    }
    memory.Memory.SetLayout(definition.Layout);
    // The body's block is reached from the record, without a lookup.
    if (definition.Entry == nullptr && !body.empty()) definition.Entry = plans->Statement(body, 0);
    RunDefinitionBody(context, definition, memory.Memory, result);
    return;
  }
  // Shared copies: the body and the names outlive a table cleared meanwhile.
  const std::shared_ptr<const TWordTokenArray> body = entry.Body;
  const TFunctionArgumentNames argNames = entry.ArgNames;
  const int32_t argCount = entry.ArgCount;

  TFunctions callTable;
  ScanFunctionDefinitions(context, *body, callTable);
  TCallTableGuard scope(context, callTable);
  TVarMemory memory;
  BindParameters(memory, argNames, 1, BoundParameters(argCount, args), args);
  RunStatements(context, *body, memory, result);
}

namespace {

// The depth to keep as the site's KeptDepth for a call of `count`
// arguments from `site`, whose record is `definition`, or -1 when a kept
// call cannot be made from it now (a body that defines functions is not
// kept: its call table is put among the tables searched for the call). What it looks at changes
// only on a call that finds another record, or deeper: a scan deeper, an argument's plan made.
[[gnu::noinline]] int32_t KeptCallDepth(const TCallSite& site,
                                        const TPlanCache::TDefinition& definition, int32_t count) {
  if (count <= 0 || count != site.WholeCount ||
      site.ArgumentSites.size() != static_cast<size_t>(count) || definition.CallTable == nullptr ||
      definition.CallTable->Count() > 0 || definition.Distinct < count ||
      definition.Entry == nullptr) {
    return -1;
  }
  int32_t depth = definition.ScannedDepth;
  for (const TExpressionSite* argument : site.ArgumentSites) {
    if (argument == nullptr || argument->StableQuick == nullptr) return -1;
    depth = std::min(depth, argument->StableQuickDepth);
  }
  return depth;
}

// The kept call: everything CallUserFunction would decide for a call from
// `site` is decided from the record the site keeps, before the arguments: the record
// is the function's (its body), its call table is scanned at this depth or
// deeper, its parameters are named once and were bound as many as the call
// binds before (so its layout stamp and body plan are known), and the next
// level's memory keeps their names from its last call. Each argument runs
// its stable quick plan at this depth, as EvaluateSite would: such a plan
// looks up no function, so nothing uses that memory while they run. Then
// the name is found again, as every call finds it after its arguments,
// unless no table it could be found in changed meanwhile (see
// TRunContext::LookupsSince). False, having done nothing, when the call of
// `entry`, what the name found first, is not such a call.
//
// Optimised builds inline it into CallFunctionSite, a frame less a call
// (fib: 5 M instructions of 91 M), their frames small either way; an
// unoptimised build keeps it apart, as its locals there would otherwise
// stand on the stack at every level of calls nested in arguments.
#if defined(__OPTIMIZE__)
#define ZELK_KEPT_CALL_INLINE [[gnu::always_inline]] inline
#else
#define ZELK_KEPT_CALL_INLINE
#endif
ZELK_KEPT_CALL_INLINE bool CallKeptSite(TRunContext& context, const TCallSite& site,
                                        TPlanCache::TDefinition* definition,
                                        const TFunctionData& entry, TTokenRun tokens,
                                        TVarMemory& memory, TVar& result) {
  const int32_t count = entry.ArgCount;
  const int32_t depth = context.Depth();
  if (depth > site.KeptDepth) {
    site.KeptDepth = KeptCallDepth(site, *definition, count);
    if (depth > site.KeptDepth) return false;
  }
  // Another number of arguments bound last draws another layout stamp.
  TVarMemory* spare = context.SpareMemory();
  if (count != site.WholeCount || definition->LayoutBound != static_cast<size_t>(count) ||
      spare == nullptr || !spare->KeepsNamesOf(definition, count)) {
    return false;
  }
  TVarMemory& bound = *spare;
  const TRunContext::TLookupTables tables = context.LookupTables();
  {
    // A fault in an argument leaves the memory as the call's list would
    // have been left: without the values.
    struct TUnbind {
      TVarMemory* Memory;
      ~TUnbind() {
        if (Memory != nullptr) Memory->DropValues();
      }
    } unbind{&bound};
    size_t position = 2;
    for (size_t index = 0; index < static_cast<size_t>(count); ++index) {
      TDepthGuard level(context, tokens[position]);
      RunQuickPlan(context, *site.ArgumentSites[index]->StableQuick, memory,
                   bound.Item(static_cast<int32_t>(index)));
      position = static_cast<size_t>(site.ArgumentEnds[index]) + 1;
    }
    unbind.Memory = nullptr;
  }
  if (!context.LookupsSince(tables)) {
    const TFunctionData& found = context.FindFunction(site.Name, site.Lookup);
    if (found.Body.get() != site.Body || found.ArgCount != count) {
      CallWithKeptArguments(context, site, tokens, found, bound, result);
      return true;
    }
  }
  // CallUserFunction from the call table on, the memory taken the one
  // bound, its slots the parameters in place. The call table is empty (see
  // KeptCallDepth): its guard would put nothing among the tables searched.
  try {
    TVarMemory* pushed = nullptr;
    try {
      pushed = &context.PushMemory();
    } catch (...) {
      // Past the cap: the arguments go as the call's list would have gone.
      bound.DropValues();
      throw;
    }
    ZELK_ASSERT(pushed == &bound, "a kept call binds into the memory it takes next");
    struct TKeptMemory {
      TRunContext& Context;
      const void* Owner;
      int32_t Kept;
      ~TKeptMemory() { Context.PopMemory(Owner, Kept); }
    } kept{context, definition, count};
    bound.BindInPlace(context.Plans()->NewMemoryGeneration());
    bound.SetLayout(definition->Layout);
    RunDefinitionBody(context, *definition, bound, result);
  } catch (...) {
    RaiseCallFailure(tokens);
  }
  return true;
}

}  // namespace

// The kept call when it can be one (CallKeptSite), else the call made as
// any other, from the start. The kept call's locals live in a frame of its
// own, so that a call made the other way, whose arguments may nest calls
// as deep as the nesting limit, does not hold them on the stack at every
// level. A site that never called a user function has no record and goes
// the other way at once; a site's record is a user function's, as a host
// function's entry has no body.
void CallFunctionSite(TRunContext& context, const TCallSite& site, TTokenRun tokens,
                      TVarMemory& memory, TVar& result) {
  const TFunctionData& entry = context.FindFunction(site.Name, site.Lookup);
  if (site.Definition != nullptr && site.Body == entry.Body.get() &&
      CallKeptSite(context, site, site.Definition, entry, tokens, memory, result)) {
    return;
  }
  CallFoundFunction(context, site, tokens, entry, memory, result);
}

// --- TZelk -----------------------------------------------------------------

TZelk::TZelk(TIsolation isolation)
    : FScript(std::make_shared<const WideString>()),
      FTokens(std::make_shared<const TWordTokenArray>()),
      FPlans(std::make_shared<TPlanCache>()),
      FIsolated(isolation == TIsolation::Isolated) {
  // Building the operator table registers the operator symbols that the
  // joining pass of SetScript needs; an isolated engine may be the first
  // user of the built-in tables in its process.
  GlobalOperators();
  if (!FIsolated) {
    FRegistry = SharedGlobalFunctions();
    FRegistry->Link(Functions);
  }
}

TZelk::~TZelk() {
  if (FRegistry) FRegistry->Unlink(Functions);
}

void TZelk::SetScript(const WideString& value) {
  FScript = std::make_shared<const WideString>(value);
  FTokens = std::make_shared<const TWordTokenArray>(JoinWordTokens(SplitWordTokens(*FScript)));
  FPlans = std::make_shared<TPlanCache>();
  Functions.Clear();
  ScanFunctionDefinitions(*FTokens, Functions);
}

void TZelk::SetTokens(TWordTokenArray value) {
  FScript = std::make_shared<const WideString>(TokensToText(value));
  FTokens = std::make_shared<const TWordTokenArray>(std::move(value));
  FPlans = std::make_shared<TPlanCache>();
  Functions.Clear();
  ScanFunctionDefinitions(*FTokens, Functions);
}

int32_t TZelk::Execute(TVar& result) {
  const std::shared_ptr<const TWordTokenArray> tokens = FTokens;
  const std::shared_ptr<const WideString> script = FScript;
  // A cancellation requested before the run starts ends it at its first
  // statement; whatever the run's end, the request is used up by it.
  struct TCancelReset {
    std::atomic<bool>& Flag;
    ~TCancelReset() { Flag.store(false); }
  } cancelReset{FCancelRequested};
  TRunContext context(FIsolated ? Functions : *FRegistry,
                      TRunLimits{MaxSteps, &FCancelRequested, CancelCheck, &*FAccount,
                                 std::max<int64_t>(MaxMemory, 0), &Memory});
  // The run keeps the cache it starts with, even when a host function sets
  // a new script meanwhile.
  std::shared_ptr<TPlanCache> plans;
  if (Execution == TExecution::Planned) {
    plans = FPlans;
    plans->Adopt(tokens);
    context.SetPlans(plans.get());
  }
  try {
    return RunStatements(context, *tokens, Memory, result);
  } catch (ETokenError& error) {
    for (TTraceFrame& frame : error.Trace)
      if (frame.Column == 0) frame.Column = ColumnOfPosition(*script, frame.Position);
    throw;
  } catch (const ERunLimit& limit) {
    throw ETokenError(Message(limit.Id()), "", 0, 0);
  } catch (const std::bad_alloc&) {
    throw ETokenError(Message(TMessageId::OutOfMemory), "", 0, 0);
  }
}

const TVar* TZelk::FindVariable(const AnsiString& name) const {
  const int32_t index = Memory.IndexOf(name);
  return index < 0 ? nullptr : &Memory.Items()[static_cast<size_t>(index)];
}

}  // namespace zelk
