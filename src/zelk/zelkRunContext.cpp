#include "zelkRunContext.h"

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
}

TRunContext::TRunContext() : TRunContext(GlobalFunctions(), TRunLimits{}) {}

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
  for (const TFunctions* table : FCallTables)
    if (const TFunctionData* found = table->FindWithoutFallback(name)) return *found;
  if (const TFunctionData* found = BuiltinFunctions().FindWithoutFallback(name)) return *found;
  return NoFunction();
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
