#include "zelkRunContext.h"

#include <new>

#include "zelkMessages.h"
#include "zelkMounting.h"

namespace zelk {

namespace {

// The run in progress on this thread, innermost first; only read when a run
// starts, to continue the nesting depth of the run it is nested in.
thread_local TRunContext* gInnermostRun = nullptr;

// The answer of a lookup that finds nothing: ArgCount 0 and an empty Name.
const TFunctionData& NoFunction() {
  static const TFunctionData none;
  return none;
}

}  // namespace

std::shared_ptr<TFunctions> SharedGlobalFunctions() {
  // Engines hold the registry too, so an engine that outlives its thread can
  // still unlink its table.
  thread_local const std::shared_ptr<TFunctions> registry = [] {
    auto table = std::make_shared<TFunctions>();
    table->SetFallback(&BuiltinFunctions());
    return table;
  }();
  return registry;
}

TFunctions& GlobalFunctions() {
  return *SharedGlobalFunctions();
}

TRunContext::TRunContext(const TFunctions& scope, TRunLimits limits)
    : FScope(&scope),
      FLimits(std::move(limits)),
      FDepth(gInnermostRun != nullptr ? gInnermostRun->FDepth : 0),
      FOuter(gInnermostRun) {
  gInnermostRun = this;
  FBudget.Account = FLimits.Account;
  FBudget.MaxMemory = FLimits.MaxMemory;
  FBudget.CancelFlag = FLimits.CancelFlag;
  FBudget.CancelCheck = &FLimits.CancelCheck;
  FBudgetScope.emplace(FBudget);
  if (TVarMemory* hostMemory = FLimits.HostMemory) {
    // The host may have renamed slots since the last run; and CancelCheck
    // is host code, asked before statements and inside long operations.
    hostMemory->NoteChange();
    if (FLimits.CancelCheck) {
      FLimits.CancelCheck = [check = std::move(FLimits.CancelCheck), hostMemory] {
        struct TAfterHost {
          TVarMemory& Memory;
          ~TAfterHost() { Memory.NoteChange(); }
        } after{*hostMemory};
        return check();
      };
    }
  }
}

TRunContext::TRunContext()
    : FScope(&GlobalFunctions()),
      FDepth(gInnermostRun != nullptr ? gInnermostRun->FDepth : 0),
      FOuter(gInnermostRun) {
  gInnermostRun = this;
}

TRunContext::~TRunContext() {
  gInnermostRun = FOuter;
}

const TFunctionData& TRunContext::FindFunction(const AnsiString& name) const {
  const TFunctionData& found = Find(name);
  if (FLookupLog != nullptr) FLookupLog->emplace_back(name, !found.Name.empty());
  return found;
}

const TFunctionData& TRunContext::Find(const AnsiString& name) const {
  if (const TFunctionData* found = FScope->FindWithoutFallback(name)) return *found;
  return *FindBeyondScope(name);
}

const TFunctionData* TRunContext::FindBeyondScope(const AnsiString& name) const {
  for (const TFunctions* table : FCallTables)
    if (const TFunctionData* found = table->FindWithoutFallback(name)) return found;
  if (const TFunctionData* found = BuiltinFunctions().FindWithoutFallback(name)) return found;
  return &NoFunction();
}

const TFunctionData& TRunContext::RefreshLookup(const AnsiString& name, TLookupMemo& memo) const {
  if (FLookupLog != nullptr) return FindFunction(name);
  memo.Scope = FScope;
  memo.Version = FScope->Version();
  memo.Found = FScope->FindWithoutFallback(name);
  memo.InScope = memo.Found != nullptr;
  if (memo.InScope) return *memo.Found;
  const TFunctionData* found = FindBeyondScope(name);
  // Found in a call table, or missed while one is reachable: the answer
  // depends on which functions are running, so it is not kept.
  memo.Found = FFilledCallTables == 0 ? found : nullptr;
  return *found;
}

void TRunContext::AddMemory() {
  FMemories.push_back(std::make_unique<TVarMemory>());
  FMemories.back()->SetNamesUnique();
}

void TRunContext::AddArgumentList() {
  FArgumentLists.push_back(std::make_unique<TFunctionArgument>());
}

void TRunContext::ChargeStep(const TWordToken& token) {
  if ((FLimits.CancelFlag != nullptr && FLimits.CancelFlag->load(std::memory_order_relaxed)) ||
      (FLimits.CancelCheck && FLimits.CancelCheck())) {
    throw TokenError(TMessageId::ExecutionCancelled, token);
  }
  if (FLimits.MaxSteps > 0 && ++FSteps > FLimits.MaxSteps) {
    throw TokenError(TMessageId::StepLimitExceeded, token);
  }
}

void TDepthGuard::RaiseTooDeep(const TWordToken& token) {
  throw TokenError(TMessageId::NestingTooDeep, token);
}

}  // namespace zelk
