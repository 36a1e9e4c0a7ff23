#include "zelkRunContext.h"

#include "zelkMessages.h"
#include "zelkToken.h"

namespace zelk {

namespace {

// The current thread's nesting depth and the run whose limits apply (none
// outside Execute, when statements or expressions are run directly).
thread_local int32_t gDepth = 0;
thread_local TRunScope::TState* gRun = nullptr;

}  // namespace

TRunScope::TRunScope(const TRunLimits& limits) : FState{limits, 0}, FPrevious(gRun) {
  gRun = &FState;
}

TRunScope::~TRunScope() { gRun = FPrevious; }

TDepthGuard::TDepthGuard(const TWordToken& token) {
  if (gDepth >= MaxNestingDepth) throw TokenError(TMessageId::NestingTooDeep, token);
  ++gDepth;
}

TDepthGuard::~TDepthGuard() { --gDepth; }

int32_t NestingDepth() { return gDepth; }

void CountStep(const TWordToken& token) {
  TRunScope::TState* run = gRun;
  if (run == nullptr) return;
  const TRunLimits& limits = run->Limits;
  if ((limits.CancelFlag != nullptr && limits.CancelFlag->load(std::memory_order_relaxed)) ||
      (limits.CancelCheck && limits.CancelCheck())) {
    throw TokenError(TMessageId::ExecutionCancelled, token);
  }
  if (limits.MaxSteps > 0 && ++run->Steps > limits.MaxSteps) {
    throw TokenError(TMessageId::StepLimitExceeded, token);
  }
}

}  // namespace zelk
