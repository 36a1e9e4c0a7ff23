// The context of one run: where its function lookups start, the tables of the
// user functions it is running, how deep it is nested and what it may spend.
//
// Statements and expressions recurse into each other (groups, index
// expressions, arguments, references inside string literals, blocks, calls of
// script functions), and a script decides how deep. Every layer gets the run's
// TRunContext passed down, so that the depth, the budget and the lookups of a
// run belong to the engine that runs it and never to a process-wide table:
// engines on different threads run side by side without sharing anything but
// the built-in tables, which are built once and only read afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "WordTokenizer.h"
#include "zelkConsts.h"
#include "zelkLimits.h"

namespace zelk {

class TPlanCache;

// How deep statements and expressions may nest. Each level costs a few stack
// frames of the evaluator and the statement loop; this many keep well inside
// the default 8 MiB stack also in the sanitizer build (measured: see the
// robustness tests), while allowing script recursion a few hundred calls deep.
constexpr int32_t MaxNestingDepth = 1000;

struct TRunLimits {
  int64_t MaxSteps = 0;                           // statements a run may start; 0 = no limit
  const std::atomic<bool>* CancelFlag = nullptr;  // set by the host, from any thread
  // Asked before every statement, and every WorkBetweenChecks units of work
  // inside an operation, when set.
  std::function<bool()> CancelCheck;
  TMemoryAccount* Account = nullptr;  // charged with the run's value storage
  int64_t MaxMemory = 0;              // bytes the account may reach; 0 = no limit
  // The engine's Memory: the one memory of the run that host code can
  // reach (and rename slots of) while the run goes on, from a host function
  // or CancelCheck. The run notes a change of it whenever host code may
  // have run (see TVarMemory::NoteChange).
  TVarMemory* HostMemory = nullptr;
};

// The function registry of the calling thread: the tables of the engines
// created on this thread that share their functions, linked in the order of
// their creation (and any table a host links itself), searched before the
// built-in functions. It lives while the thread or an engine of it lives.
TFunctions& GlobalFunctions();
std::shared_ptr<TFunctions> SharedGlobalFunctions();

class TRunContext {
 public:
  // A run whose lookups start at `scope` (an engine's table, or this thread's
  // registry), bounded by `limits`, which also bound the value operations of
  // the run on this thread (zelkLimits.h) while the context lives. A run
  // started while another runs on this thread (a host function that runs an
  // engine) continues the other's nesting depth, so that runs nested that
  // way cannot exhaust the stack either.
  TRunContext(const TFunctions& scope, TRunLimits limits);
  // A run with no limits whose lookups start at this thread's registry: what
  // statements and expressions run directly (without an engine) use. The
  // value operations keep the budget of the run it is nested in, if any.
  TRunContext();
  ~TRunContext();
  TRunContext(const TRunContext&) = delete;
  TRunContext& operator=(const TRunContext&) = delete;

  // The function named `name` (lower-cased): the scope's tables, then the
  // tables of the user functions running (outermost first), then the
  // built-in functions; an entry with an empty Name when there is none. The
  // entry stays valid until the table holding it changes.
  const TFunctionData& FindFunction(const AnsiString& name) const;

  // What the lookups of a run answer depends on: the scope's tables, as
  // their change count tells, and the call tables of the user functions
  // running, which never change while they are reachable. While no call
  // table with an entry is reachable, the same scope at the same count
  // answers every name as before; a stamp taken otherwise matches nothing.
  struct TLookupStamp {
    const TFunctions* Scope = nullptr;
    uint64_t Version = 0;
    bool operator==(const TLookupStamp&) const = default;
  };
  TLookupStamp LookupStamp() const {
    return FFilledCallTables == 0 ? TLookupStamp{FScope, FScope->Version()} : TLookupStamp{};
  }

  // A lookup kept by one call site, so that calling from there again does
  // not search the tables by name. An entry found in the scope holds while
  // the scope's count stays; any other answer (a built-in function, none)
  // only while no call table with an entry is reachable either.
  struct TLookupMemo {
    const TFunctions* Scope = nullptr;
    uint64_t Version = 0;
    bool InScope = false;
    const TFunctionData* Found = nullptr;
  };
  // FindFunction through `memo`, which it refreshes when it no longer holds.
  // Every call asks twice (before and after its arguments), so the memo's
  // check is decided inline.
  const TFunctionData& FindFunction(const AnsiString& name, TLookupMemo& memo) const {
    if (memo.Found != nullptr && memo.Scope == FScope && memo.Version == FScope->Version() &&
        (memo.InScope || FFilledCallTables == 0) && FLookupLog == nullptr) {
      return *memo.Found;
    }
    return RefreshLookup(name, memo);
  }

  // What every lookup of a name answers, as far as it can change while no
  // call starts or ends: the scope's tables, by their change count. The
  // call tables reachable change only as calls start and end, and the
  // built-in functions never. A lookup made while the run records its
  // lookups (SetLookupLog) is never taken as made already: each one goes
  // into the record.
  struct TLookupTables {
    uint64_t Version = 0;
    bool Logged = false;
  };
  TLookupTables LookupTables() const { return {FScope->Version(), FLookupLog != nullptr}; }
  // Whether every name finds what it found when `tables` were taken, no
  // call having started or ended since, and the lookups are not recorded:
  // a second lookup of a name would answer as the first did.
  bool LookupsSince(const TLookupTables& tables) const {
    return !tables.Logged && FLookupLog == nullptr && FScope->Version() == tables.Version;
  }

  // Charges one statement to the run; raises an ETokenError at `token` when
  // the step budget is spent or the host cancelled the run. Every statement
  // comes here, so the common case (no budget, no check, no request) is
  // decided inline, by one flag.
  [[gnu::always_inline]] void CountStep(const TWordToken& token) {
    if (FStepWatch->load(std::memory_order_relaxed)) ChargeStep(token);
  }

  // What CountStep looks at, fixed for the run: a flag that is set when a
  // step has to be charged (ChargeStep). It is the host's cancel flag, or
  // one never set when there is none, unless every step is charged (a
  // budget or a CancelCheck), when it is one always set. Code that counts
  // the steps of many passes (a loop's) holds it in a register.
  const std::atomic<bool>& StepWatch() const { return *FStepWatch; }

  int32_t Depth() const { return FDepth; }

  // Called after host code ran (a host function returned or failed): it
  // may have renamed, added or cleared slots of the engine's Memory.
  void HostCodeRan() {
    if (FLimits.HostMemory != nullptr) FLimits.HostMemory->NoteChange();
  }

  // The plan cache of the engine running (zelkPlan), or nullptr on the
  // reference path and in runs made without an engine: statements and
  // expressions reach their plans through it. The cache outlives the run.
  TPlanCache* Plans() const { return FPlans; }
  void SetPlans(TPlanCache* plans) { FPlans = plans; }

  // The memories and argument lists of the calls in progress, one of each
  // per level of calls, kept when a call ends for the next call at that
  // level, so that a call allocates neither once a run is warm. Push gives
  // the one of the call that starts, with its slot storage kept; Pop
  // empties the innermost one. Calls nest, so each kind is given
  // back in the reverse order it was taken (by guards), and what Push gave
  // stays where it is until its Pop.
  // Inline: every call of a user function takes and gives back one of
  // each, and a spare is nearly always there.
  TVarMemory& PushMemory() {
    if (FMemoriesUsed == FMemories.size()) {
      AddMemory();
    } else {
      FMemories[FMemoriesUsed]->Unpark(FBudget);
    }
    return *FMemories[FMemoriesUsed++];
  }
  // The memory the next PushMemory gives, when there is one already (a
  // level of calls reached before in this run), else nullptr; still parked.
  TVarMemory* SpareMemory() const {
    return FMemoriesUsed < FMemories.size() ? FMemories[FMemoriesUsed].get() : nullptr;
  }
  // Popping runs in the destructors of guards, and allocates nothing.
  void PopMemory() { FMemories[--FMemoriesUsed]->Park(FBudget); }
  // PopMemory for a call whose memory's first `kept` slots are the
  // parameters of the definition `owner`: they keep their names for the
  // next call at this level (TVarMemory::Release). So a memory that Push
  // gives may hold the kept names of an earlier call; whoever takes it
  // either rebinds them (TVarMemory::KeepsNamesOf) or clears it. Its
  // storage is parked as PopMemory parks it.
  [[gnu::always_inline]] void PopMemory(const void* owner, int32_t kept) {
    TVarMemory& memory = *FMemories[--FMemoriesUsed];
    memory.Release(owner, kept);
    memory.ParkStorage(FBudget);
  }
  // The limits of this run, as its value operations see them.
  TRunBudget& Budget() { return FBudget; }
  TFunctionArgument& PushArgumentList() {
    if (FArgumentListsUsed == FArgumentLists.size()) AddArgumentList();
    return *FArgumentLists[FArgumentListsUsed++];
  }
  void PopArgumentList() { FArgumentLists[--FArgumentListsUsed]->clear(); }

  // While set, every FindFunction appends the lower-cased name it was asked
  // for and whether it found a function: a plan records this way which
  // lookups its compiled form depends on, to check them before each use.
  using TLookupLog = std::vector<std::pair<AnsiString, bool>>;
  void SetLookupLog(TLookupLog* log) { FLookupLog = log; }

 private:
  friend class TDepthGuard;
  friend class TDepthLevels;
  friend class TCallTableGuard;

  const TFunctionData& Find(const AnsiString& name) const;
  const TFunctionData& RefreshLookup(const AnsiString& name, TLookupMemo& memo) const;
  const TFunctionData* FindBeyondScope(const AnsiString& name) const;
  void ChargeStep(const TWordToken& token);
  // The flag CountStep looks at under `limits` (see StepWatch).
  static const std::atomic<bool>* StepWatchOf(const TRunLimits& limits,
                                              const std::atomic<bool>& always,
                                              const std::atomic<bool>& never) {
    if (limits.MaxSteps > 0 || limits.CancelCheck) return &always;
    return limits.CancelFlag != nullptr ? limits.CancelFlag : &never;
  }
  // A new spare memory or argument list, for a level of calls reached for
  // the first time in this run.
  void AddMemory();
  void AddArgumentList();

  const TFunctions* FScope;
  std::vector<const TFunctions*> FCallTables;
  int32_t FFilledCallTables = 0;  // the call tables that hold an entry
  TRunLimits FLimits;
  // What CountStep looks at, fixed for the run (see StepWatch): the
  // always set flag when every step goes to ChargeStep (a budget or a
  // CancelCheck), else the host's cancel flag, or one that is never set
  // when there is none.
  std::atomic<bool> FNeverCancelled{false};
  const std::atomic<bool> FAlwaysCharged{true};
  const std::atomic<bool>* FStepWatch = StepWatchOf(FLimits, FAlwaysCharged, FNeverCancelled);
  int64_t FSteps = 0;
  int32_t FDepth = 0;
  TPlanCache* FPlans = nullptr;
  TLookupLog* FLookupLog = nullptr;
  TRunContext* FOuter;  // the run this one is nested in, on this thread
  TRunBudget FBudget;
  std::optional<TBudgetScope> FBudgetScope;
  // The memories and argument lists of the calls in progress (the first
  // FMemoriesUsed and FArgumentListsUsed) and spares of ended calls beyond
  // them; each held by pointer, so that it stays put while the list grows.
  // Declared last, so they go while the run's budget is still in place.
  std::vector<std::unique_ptr<TVarMemory>> FMemories;
  size_t FMemoriesUsed = 0;
  std::vector<std::unique_ptr<TFunctionArgument>> FArgumentLists;
  size_t FArgumentListsUsed = 0;
};

// Counts one level of nesting while alive; raises "入れ子が深すぎます" at
// `token` past MaxNestingDepth.
class TDepthGuard {
 public:
  TDepthGuard(TRunContext& context, const TWordToken& token) : FContext(context) {
    if (FContext.FDepth >= MaxNestingDepth) RaiseTooDeep(token);
    ++FContext.FDepth;
  }
  ~TDepthGuard() { --FContext.FDepth; }
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;

 private:
  [[noreturn]] static void RaiseTooDeep(const TWordToken& token);
  TRunContext& FContext;
};

// Sets the nesting depth of a run to a number of levels below the depth it
// had when this was made, and puts that depth back however the scope ends.
// For code that has checked beforehand that those levels fit
// (MaxNestingDepth), where a TDepthGuard per level would check them again
// on every pass: it keeps the depth exactly what the guards would make it
// wherever anything reads it.
class TDepthLevels {
 public:
  explicit TDepthLevels(TRunContext& context) : FContext(context), FBase(context.FDepth) {}
  ~TDepthLevels() { FContext.FDepth = FBase; }
  TDepthLevels(const TDepthLevels&) = delete;
  TDepthLevels& operator=(const TDepthLevels&) = delete;

  void Set(int32_t levels) { FContext.FDepth = FBase + levels; }

 private:
  TRunContext& FContext;
  int32_t FBase;
};

// Makes the functions defined in a user function's body callable for the
// length of one call, and takes them away however the call ends.
// The table must not change while it is reachable: the lookups kept at
// call sites rely on it (see TRunContext::LookupStamp). An empty table
// (the body defines no function, as most do) would find nothing: it is
// not put among the tables searched at all.
class TCallTableGuard {
 public:
  TCallTableGuard(TRunContext& context, const TFunctions& table)
      : FContext(context), FFilled(table.Count() > 0) {
    if (!FFilled) return;
    FContext.FCallTables.push_back(&table);
    ++FContext.FFilledCallTables;
  }
  ~TCallTableGuard() {
    if (!FFilled) return;
    FContext.FCallTables.pop_back();
    --FContext.FFilledCallTables;
  }
  TCallTableGuard(const TCallTableGuard&) = delete;
  TCallTableGuard& operator=(const TCallTableGuard&) = delete;

 private:
  TRunContext& FContext;
  bool FFilled;
};

}  // namespace zelk
