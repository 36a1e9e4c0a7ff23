// Plans: the static work of expressions and statements, done once per token
// position.
//
// Compiling an expression depends only on its tokens, on which words name a
// function and on how deep the run is nested; reducing the compiled list
// follows an order that depends only on the kinds of its elements. A plan
// records both once: the compiled elements (literals parsed, variable names
// in code page 932, double-quoted literals split into their pieces) and the
// reduction order as a list of steps (evaluate an operand, apply an operator
// row, resolve an assignment target, store through it). Evaluating the
// expression again runs the steps on a frame of values kept apart from the
// plan, so a plan never changes once made and holds no value of a run; a
// small expression runs them on a few registers on the stack instead (the
// quick steps), and statement plans link the sites of the expressions they
// evaluate, so that a statement run again reaches its plan without a lookup.
//
// A plan is used only while the assumptions it was made under hold: every
// word the compiler looked up finds (or misses) a function as it did, and
// the brackets fit into the nesting levels left. Otherwise the expression is
// compiled and reduced as on the reference path, which raises whatever that
// raises. Expression shapes the steps do not cover get no steps and always
// take the reference evaluation, so a plan is exact wherever it is used:
// braced variable names (‘${a}’), runs that are no reference once their
// increments are taken off (‘++--$a’), an operator without its operands or
// taken as the operand of another (‘$a - -1’), an assignment to anything
// but a variable, a leftover increment (‘5++’), and more than one element
// left at the end (‘1 2’), which are all faults or rarities.
//
// An expression gets its plan the second time it runs (the first runs on
// the reference evaluation), so code that runs once costs no more than
// before: a long script of straight statements makes no plans.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "zelkParser.h"

namespace zelk {

class TExpressionPlan;
struct TExpressionSite;

// What a statement position always has: facts that depend only on the
// tokens, each found the first time it is needed and kept (the statement
// layer fills them in), and the outcome of measuring the statement
// without running it. Measuring raises only when the statements nest
// deeper than the levels left, so a measurement that passed holds at
// that depth and every shallower one.
struct TStatementPlan {
  static constexpr int32_t Unknown = -2;
  int32_t First = Unknown;     // the first token that is no blank
  int32_t Routine = Unknown;   // the statement routine, as the statement layer numbers them
  int32_t Extent = Unknown;    // the routine's own measure (its ";", its block's length); -1 none
  int32_t MeasuredDepth = -1;  // the deepest nesting a measurement passed at; -1 none yet
  int32_t MeasuredCode = 0;
  int32_t MeasuredLength = 0;
  // What a run of the statement reaches, linked on first use so that
  // running it again looks nothing up: the sites of the expressions it
  // evaluates and the plans of the statements it runs (by role: a loop's
  // condition and body, the branches of "if", a block's first statement),
  // all at positions that depend only on the tokens.
  std::array<TExpressionSite*, 2> Sites{};
  std::array<TStatementPlan*, 3> Links{};
  // The statement that follows this one in its run, for the length this
  // one had when the link was made.
  TStatementPlan* Next = nullptr;
  int32_t NextLength = -1;
  // An expression statement, a "return" or a block that ran to its end:
  // where the expression ends (-1 for a block) and the length of the run,
  // so running it again is the evaluation, or the block's statements,
  // alone; RunLength is -1 until then.
  int32_t ExpressionEnd = -1;
  int32_t RunLength = -1;
  // The head of "if", "while", "for" and "foreach": the index of its "("
  // and its length up to and with the ")"; HeadOpen is -1 until a run has
  // found them.
  int32_t HeadOpen = -1;
  int32_t HeadSpan = 0;
  // "if": where its then-statement ended (after the blank skipped there),
  // and what stands there: the first token past "else" and its blank, or
  // -1 when no "else" follows; ElseFrom is -1 until a run has looked.
  int32_t ElseFrom = -1;
  int32_t ElseNext = -1;
  // A settled block whose statements are all settled expression statements,
  // "return"s or settled "if"s (with or without "else"): those statements
  // in their order, so that running the block again walks them without the
  // checks of the statement list.
  // Statements that settled stay settled and a quick plan never changes, so
  // the list holds for the cache's life; only the nesting depth decides
  // whether it runs: up to QuickDepth (-1 until the list is made) every
  // statement of it finds its quick plan, and every block of a branch its
  // own list, within the levels left. QuickTries counts the attempts to
  // make it, which stop after a few for a block that never settles so.
  struct TQuickStatement;
  // A branch of an "if" in a quick list, run as RunSettledBranch runs it:
  // an expression statement or a "return" on its quick plan, a block whose
  // list is one of those (Single) or all of them (List), a block on its own
  // quick list, or any other statement through the statement layer.
  // Skipped, it is measured as RunSettledBranch measures it.
  struct TQuickBranch {
    // List: a block whose statements are all quick plans (QuickOnly), its
    // list walked where the branch runs.
    enum class TKind : uint8_t { Quick, Single, List, Block, Statement };
    TKind Kind = TKind::Statement;
    bool Returns = false;               // Quick, Single: a "return"
    const TWordToken* First = nullptr;  // Quick, Single, List, Block: the statement's first token
    const TWordToken* Inner = nullptr;  // Single: the first token of the block's statement
    const TExpressionPlan* Plan = nullptr;  // Quick, Single: the plan
    TStatementPlan* Statement = nullptr;    // the branch's plan
    int32_t Start = 0;                      // where the branch starts in the list's tokens
  };
  struct TQuickStatement {
    enum class TKind : uint8_t {
      Quick,  // evaluates its quick plan
      // Evaluates its site (an expression that calls a function has no
      // stable quick plan), which checks what its plans depend on.
      Site,
      // "if": the truth of its condition, on its quick plan or else its
      // site, then its branches.
      If,
    };
    const TWordToken* First;      // the statement's first token
    const TExpressionPlan* Plan;  // Quick: the plan; If: the condition's, or nullptr
    bool Returns;                 // a "return": the block ends with it
    TKind Kind = TKind::Quick;
    TExpressionSite* Site = nullptr;  // Site, If: the site and its expression's run
    TTokenRun Expression{};
    TTokenRun Tokens{};    // If: the list's tokens
    bool HasElse = false;  // If: its branches
    TQuickBranch Then{};
    TQuickBranch Else{};
  };
  std::vector<TQuickStatement> QuickList;
  bool QuickOnly = false;  // every statement of the list is Quick
  int32_t QuickDepth = -1;
  int32_t QuickTries = 0;
};

// What a user function's call needs of its definition beyond the entry: the
// call table of the functions defined in its body, which depends only on the
// body and so is scanned once (by the statement layer) and kept. A scan
// measures the nested bodies within the run's nesting depth, so it is made
// again deeper than the deepest one that passed, where it may fail. Call
// sites keep the address of the record (TCallSite), which stays for the
// cache's life.
struct TDefinitionPlan {
  std::shared_ptr<const TWordTokenArray> Body;
  std::unique_ptr<TFunctions> CallTable;
  int32_t ScannedDepth = -1;  // the deepest nesting a scan passed at
  // The plan of the body's statement (its block), linked on the first call.
  TStatementPlan* Entry = nullptr;
  // The layout stamp (TVarMemory::Layout) of a call's memory right after its
  // parameters were bound, for the number of them bound that it was drawn
  // for; a call that binds another number draws a new one. The names are
  // the body's own: a body is made together with its parameter names, as
  // one entry (TFunctions::AddUserFunction), and the record is the body's.
  uint64_t Layout = 0;
  size_t LayoutBound = 0;
  // How many of the parameters, from the first, are each named once, none
  // repeating an earlier one (all of them but in a definition that names
  // one twice); -1 until the first call. A call binding no more than these
  // binds each into a slot of its own, in order, without looking for an
  // earlier one, and leaves the names in its memory for the next call
  // (TVarMemory::Release).
  int32_t Distinct = -1;
};

// The plans of one expression position (a run of a token array), and whether
// it ran before: an expression gets its plan the second time it runs. A
// statement plan keeps the sites of the expressions it evaluates, so that a
// statement that runs again reaches its plans without a lookup; a site lives
// as long as its cache and never moves.
struct TExpressionSite {
  bool Seen = false;
  std::vector<std::unique_ptr<TExpressionPlan>> Variants;
  // The one plan of a site whose expression looks up no function: it holds
  // in every run, so finding it checks nothing but the nesting depth.
  const TExpressionPlan* Stable = nullptr;
  // The stable plan again when it runs on the quick steps, and the deepest
  // nesting, before the evaluation's own level, at which its brackets fit:
  // what EvaluateSite checks inline before running it.
  const TExpressionPlan* StableQuick = nullptr;
  int32_t StableQuickDepth = -1;
  // For an expression that looks up functions (a call such as
  // ‘fib($n - 1) + fib($n - 2)’), the plan Find chose last when it runs on
  // the quick steps, with the deepest nesting its brackets fit at, and the
  // stamp of the lookups it was chosen under: while the run's lookups show
  // the same stamp, Find would choose it again (EvaluateSiteHeld).
  const TExpressionPlan* HeldQuick = nullptr;
  int32_t HeldQuickDepth = -1;
  TRunContext::TLookupStamp HeldStamp;
};

// The plans of one engine, and the token arrays they are made in. A plan is
// keyed by the address and length of its run: the cache keeps every array it
// makes plans in alive (the engine's tokens, the bodies of the functions
// called, the arrays plans own), so that an address never comes back for a
// different array while the cache lives. The engine makes a new cache when
// its tokens change (SetScript, SetTokens); a run holds the cache it started
// with until it ends.
class TPlanCache {
 public:
  TPlanCache();
  ~TPlanCache();
  TPlanCache(const TPlanCache&) = delete;
  TPlanCache& operator=(const TPlanCache&) = delete;

  // Lets plans be made for runs of `tokens`, and keeps it alive.
  void Adopt(std::shared_ptr<const TWordTokenArray> tokens);

  // The plan for `tokens` that holds in this run, made on first use;
  // nullptr when the run lies in no array the cache keeps or its plans do
  // not hold (then the caller compiles and reduces).
  // Making a plan compiles the run, which raises a compile error as the
  // reference path raises it.
  const TExpressionPlan* Find(TRunContext& context, TTokenRun tokens, TVarMemory& memory);
  // The site of `tokens`, made on first use; nullptr when the run lies in no
  // array the cache keeps.
  TExpressionSite* Site(TTokenRun tokens);
  // Find for the site of `tokens`, without looking the site up.
  const TExpressionPlan* Find(TRunContext& context, TExpressionSite& site, TTokenRun tokens,
                              TVarMemory& memory);

  using TStatementPlan = zelk::TStatementPlan;
  // The plan of the statement at `start` of `tokens`; nullptr when the run
  // lies in no array the cache keeps.
  TStatementPlan* Statement(TTokenRun tokens, int32_t start);

  using TDefinition = TDefinitionPlan;
  // The record of `body`, kept (with the body) for the cache's life.
  TDefinition& Definition(const std::shared_ptr<const TWordTokenArray>& body);

  // The values of one evaluation: one slot per element of its plan. Frames
  // are taken from and given back to a pool, so that evaluating allocates
  // nothing once the pool is warm.
  struct TSlot {
    TVar Value;
    TVarLocation Location;   // where an assignment target lives
    TWordTokenArray Tokens;  // a group's tokens after its evaluation
    int32_t Kind = 0;        // a group's kind after its evaluation
  };
  using TFrame = std::vector<TSlot>;
  // A frame of at least `size` empty slots.
  TFrame AcquireFrame(size_t size);
  // Gives a frame back with its first `used` slots emptied.
  void ReleaseFrame(TFrame frame, size_t used);

  // The first version of a memory that starts serving a call of a run of
  // this cache (TVarMemory::StartGeneration). The plans keep lookups by
  // memory address and version, and addresses come back (a spare of the
  // run, a memory freed in an earlier run): each generation gets versions
  // of its own. A memory's version advances once a slot added and
  // once when cleared, at most 65 times while it serves one call, so
  // generations 2^16 apart never meet.
  uint64_t NewMemoryGeneration() { return ++FMemoryGenerations << 16; }
  // A layout stamp no memory of a run of this cache showed before
  // (TVarMemory::Layout).
  uint64_t NewLayout() { return ++FLayouts; }

 private:
  struct TKey {
    const TWordToken* Data;
    size_t Size;
    bool operator==(const TKey&) const = default;
  };
  struct TKeyHash {
    size_t operator()(const TKey& key) const {
      return std::hash<const void*>()(key.Data) ^ (key.Size * 0x9E3779B97F4A7C15ull);
    }
  };
  struct TStatementKey {
    const TWordToken* Data;
    size_t Size;
    int32_t Start;
    bool operator==(const TStatementKey&) const = default;
  };
  struct TStatementKeyHash {
    size_t operator()(const TStatementKey& key) const {
      return std::hash<const void*>()(key.Data) ^ (key.Size * 0x9E3779B97F4A7C15ull) ^
             (static_cast<size_t>(key.Start) * 0xC2B2AE3D27D4EB4Full);
    }
  };

  bool Keeps(TTokenRun tokens) const;
  // Notes `plan`, which Find chose for `site`, as the site's quick plan
  // when it runs on the quick steps (see TExpressionSite::StableQuick and
  // HeldQuick).
  static void KeepQuick(const TRunContext& context, TExpressionSite& site,
                        const TExpressionPlan& plan, TTokenRun tokens);
  void AddRange(const TWordTokenArray& tokens);

  // An expression whose lookups keep changing gets at most this many plans;
  // beyond, it is compiled every time.
  static constexpr size_t MaxVariants = 4;

  std::vector<std::shared_ptr<const TWordTokenArray>> FAdopted;
  std::map<const TWordToken*, const TWordToken*> FRanges;  // first token -> past the last
  std::unordered_map<TKey, TExpressionSite, TKeyHash> FPlans;
  std::unordered_map<TStatementKey, TStatementPlan, TStatementKeyHash> FStatements;
  std::unordered_map<const TWordTokenArray*, TDefinition> FDefinitions;
  std::vector<TFrame> FFreeFrames;
  uint64_t FMemoryGenerations = 0;
  uint64_t FLayouts = 0;
};

// Runs a quick plan (TExpressionSite::StableQuick) into `result`, which
// keeps its Name. The caller has counted the nesting level.
void RunQuickPlan(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                  TVar& result);

// EvaluateSiteInto for a site whose held quick plan (TExpressionSite::
// HeldQuick) holds in this run: the plan is run without looking it up.
void EvaluateSiteHeld(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                      TVarMemory& memory, TVar& result);
// The truth of EvaluateSiteHeld's value, without a value made where the
// held plan gives its truth alone (RunQuickTruth).
bool EvaluateSiteHeldTruth(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                           TVarMemory& memory);

// The truth of a quick plan's value, as IsTrueVar of the value RunQuickPlan
// gives: a comparison of a number pair gives it without a value made. The
// caller has counted the nesting level.
bool RunQuickTruth(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory);

// What RunQuickPlan and RunQuickTruth call for a plan, found once by a
// caller that runs the same plan many times (a loop's passes), so that each
// run is that one call. The runner of QuickDiscardRunner is for a value
// nothing reads: where it decides inline it leaves `result` untouched,
// elsewhere it writes it as RunQuickPlan does; the caller releases it.
using TQuickRunner = void (*)(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
                              TVar& result);
using TQuickTruthRunner = bool (*)(TRunContext& context, const TExpressionPlan& plan,
                                   TVarMemory& memory);
TQuickRunner QuickRunner(const TExpressionPlan& plan);
TQuickRunner QuickDiscardRunner(const TExpressionPlan& plan);
TQuickTruthRunner QuickTruthRunner(const TExpressionPlan& plan);

// A form's inline computation on the variables it reads, found beforehand
// (BindForm): what the runners above compute where each variable is where
// it was found last, without looking at where that was. The variables are
// slots of one memory, found at one version of it: they are the ones the
// form's names find while the memory shows that version (a slot is added,
// the memory cleared or a slot renamed only with a new version), so the
// caller runs a bound form only while it does. A loop's passes find the
// variables of their condition, body and step once this way, rather than
// on every pass. Each runner answers that it did not decide, with nothing
// changed, where the inline computation does not (a pair that is no number
// pair, a sum that leaves its class), and a form that is not bound never
// decides: the plan's runner then runs it.
struct TBoundForm {
  // The value's run into `result`, which keeps its Name (as QuickRunner's),
  // or, for a value nothing reads, a run that leaves `result` alone; false
  // where it did not decide.
  using TRunner = bool (*)(const TBoundForm& form, TVar& result);
  // The truth of the value (as QuickTruthRunner's).
  enum class TTruth : uint8_t { False, True, Undecided };
  using TTruthRunner = TTruth (*)(const TBoundForm& form);
  static bool Unbound(const TBoundForm&, TVar&) { return false; }
  static TTruth UnboundTruth(const TBoundForm&) { return TTruth::Undecided; }

  TRunner Runner = &Unbound;
  TTruthRunner TruthRunner = &UnboundTruth;
  TVar* Target = nullptr;       // the variable a store or a counter writes
  const TVar* Left = nullptr;   // a comparison's left operand
  const TVar* Right = nullptr;  // the right operand of a comparison or a store
};
// What a bound form is run for: the value (QuickRunner), a value nothing
// reads (QuickDiscardRunner), or the truth (QuickTruthRunner).
enum class TBoundUse : uint8_t { Value, Discard, Truth };
// How BindForm went: bound; the plan has no bound run for that use (only
// number stores, counters and comparisons of plain variables and literals,
// appends, and stores into a list by a number index have one); or a
// variable it reads has not been found at the memory's version yet, or
// the index of a store not yet seen to be one operand (its plan's runner
// finds them, and a later binding may bind).
enum class TBinding : uint8_t { Bound, None, Pending };
// Binds `form` to the variables of `plan` in `memory` for `use`, where
// each was found last in the memory as it is now; `form` is left unbound
// (its runners never decide) unless it is bound. `depth` is the deepest
// nesting depth the form runs at while bound: a form that looks into an
// array binds only where that leaves room for its index.
TBinding BindForm(const TExpressionPlan& plan, TVarMemory& memory, int32_t depth, TBoundUse use,
                  TBoundForm& form);

// EvaluateSiteInto, with the commonest case decided inline: a site whose
// stable plan runs on the quick steps, at a depth where its brackets fit.
inline void EvaluateSite(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                         TVarMemory& memory, TVar& result) {
  if (site != nullptr && site->StableQuick != nullptr &&
      context.Depth() <= site->StableQuickDepth) {
    TDepthGuard depth(context, tokens.front());
    RunQuickPlan(context, *site->StableQuick, memory, result);
    return;
  }
  EvaluateSiteHeld(context, site, tokens, memory, result);
}

// The truth of a condition, as IsTrueVar of the value EvaluateSite gives,
// with the same evaluation, faults and nesting count: a quick plan that
// compares a number pair makes no value.
inline bool EvaluateSiteTruth(TRunContext& context, TExpressionSite* site, TTokenRun tokens,
                              TVarMemory& memory) {
  if (site != nullptr && site->StableQuick != nullptr &&
      context.Depth() <= site->StableQuickDepth) {
    TDepthGuard depth(context, tokens.front());
    return RunQuickTruth(context, *site->StableQuick, memory);
  }
  return EvaluateSiteHeldTruth(context, site, tokens, memory);
}

// Runs a plan found by TPlanCache::Find, with the outcome of compiling and
// reducing its run.
void RunPlan(TRunContext& context, const TExpressionPlan& plan, TVarMemory& memory,
             TProcToken& result, TResultTokens resultTokens);

}  // namespace zelk
