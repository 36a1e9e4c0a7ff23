// The bounds of the run in progress on this thread.
//
// Statements and expressions recurse into each other (groups, index
// expressions, arguments, references inside string literals, blocks, calls of
// script functions), and a script decides how deep. TDepthGuard counts that
// depth in one place so that a script nested or recursing without end ends in
// an orderly ETokenError instead of exhausting the machine stack. CountStep
// charges one statement to the budget that the host set on its engine.
//
// The state is per thread because the evaluator and the statement loop carry
// no engine reference (a user function's body runs from the global function
// registry); the engine installs its limits for the length of Execute with
// TRunScope, and nested runs (a host function that runs another engine)
// restore the outer run's limits when they end.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "WordTokenizer.h"

namespace zelk {

// How deep statements and expressions may nest. Each level costs a few stack
// frames of the evaluator and the statement loop; this many keep well inside
// the default 8 MiB stack also in the sanitizer build (measured: see the
// robustness tests), while allowing script recursion a few hundred calls deep.
constexpr int32_t MaxNestingDepth = 1000;

struct TRunLimits {
  int64_t MaxSteps = 0;                       // statements a run may start; 0 = no limit
  const std::atomic<bool>* CancelFlag = nullptr;  // set by the host, from any thread
  std::function<bool()> CancelCheck;          // asked before every statement when set
};

// Installs `limits` for the current thread until destroyed.
class TRunScope {
 public:
  explicit TRunScope(const TRunLimits& limits);
  ~TRunScope();
  TRunScope(const TRunScope&) = delete;
  TRunScope& operator=(const TRunScope&) = delete;

  struct TState {
    TRunLimits Limits;
    int64_t Steps = 0;  // statements started so far
  };

 private:
  TState FState;
  TState* FPrevious;
};

// Counts one level of nesting while alive; raises "入れ子が深すぎます" at
// `token` past MaxNestingDepth.
class TDepthGuard {
 public:
  explicit TDepthGuard(const TWordToken& token);
  ~TDepthGuard();
  TDepthGuard(const TDepthGuard&) = delete;
  TDepthGuard& operator=(const TDepthGuard&) = delete;
};

// How many levels TDepthGuard counts on this thread right now.
int32_t NestingDepth();

// Charges one statement to the current run; raises an ETokenError at `token`
// when the step budget is spent or the host cancelled the run.
void CountStep(const TWordToken& token);

}  // namespace zelk
