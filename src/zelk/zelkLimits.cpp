/*
 * Enforces a script run's memory cap and cancellation from inside value operations. TBudgetScope
 * sets which budget is current on the thread; the free functions act on that one and skip their
 * accounting when there is none. Charged bytes go to the shared atomic account, whereas held
 * literals only lower the limit through the budget's Held. A refused amount stays in neither
 * figure.
 */
#include "zelkLimits.h"

#include <memory>

namespace zelk {
namespace {

// The budget of the innermost run on this thread. Value operations reach it
// here because they are called from everywhere (operators, host functions,
// the statement layer) without the run's context.
thread_local TRunBudget* gBudget = nullptr;

}  // namespace

TMemoryAccount* TMemoryAccount::New() {
  return std::make_unique<TMemoryAccount>().release();  // owned by its holder count
}

void TMemoryAccount::Release() {
  if (FHolders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::unique_ptr<TMemoryAccount> owned(this);
  }
}

void TMemoryAccount::Charge(size_t bytes, int64_t limit) {
  const int64_t amount = static_cast<int64_t>(bytes);
  // Adding before testing lets concurrent charges see each other, and a refused one is undone.
  // With 90 used and a limit of 100, charging 20 reaches 110, goes back to 90 and throws.
  const int64_t used = FUsed.fetch_add(amount, std::memory_order_relaxed) + amount;
  if (limit > 0 && (used > limit || amount < 0)) {
    FUsed.fetch_sub(amount, std::memory_order_relaxed);
    throw ERunLimit(TMessageId::MemoryLimitExceeded);
  }
}

void TRunBudget::CheckCancel() {
  // Refilled before the check, so that a throw still leaves a full interval until the next one.
  WorkLeft = WorkBetweenChecks;
  if ((CancelFlag != nullptr && CancelFlag->load(std::memory_order_relaxed)) ||
      (CancelCheck != nullptr && *CancelCheck && (*CancelCheck)())) {
    throw ERunLimit(TMessageId::ExecutionCancelled);
  }
}

TBudgetScope::TBudgetScope(TRunBudget& budget) : FOuter(gBudget) {
  gBudget = &budget;
}

TBudgetScope::~TBudgetScope() {
  gBudget = FOuter;
}

TUnaccountedScope::TUnaccountedScope() : FBudget(gBudget) {
  if (FBudget == nullptr) return;
  FAccount = FBudget->Account;
  FBudget->Account = nullptr;
}

TUnaccountedScope::~TUnaccountedScope() {
  if (FBudget != nullptr) FBudget->Account = FAccount;
}

TRunBudget* CurrentBudget() {
  return gBudget;
}

TMemoryAccount* ChargeMemory(size_t bytes) {
  TRunBudget* budget = gBudget;
  if (budget == nullptr || budget->Account == nullptr) return nullptr;
  budget->Account->Charge(bytes, budget->Limit());
  // Retained only once Charge has succeeded: a throw must not leave a holder that no block will
  // release.
  budget->Account->Retain();
  return budget->Account;
}

void CheckMemory(size_t bytes) {
  const TRunBudget* budget = gBudget;
  if (budget == nullptr || budget->Account == nullptr || budget->MaxMemory <= 0) return;
  const int64_t left = budget->Limit() - budget->Account->Used();
  // A negative remainder is tested first, as the cast would turn it into a huge allowance.
  if (left < 0 || bytes > static_cast<uint64_t>(left)) {
    throw ERunLimit(TMessageId::MemoryLimitExceeded);
  }
}

void ReleaseLiteral(size_t bytes) {
  TRunBudget* budget = gBudget;
  const int64_t amount = static_cast<int64_t>(bytes);
  if (bytes == 0 || budget == nullptr || budget->Held < amount) return;
  budget->Held -= amount;
}

void ExpandLiteral(size_t unexpanded, size_t expanded) {
  TRunBudget* budget = gBudget;
  const int64_t before = static_cast<int64_t>(unexpanded);
  if (budget == nullptr || budget->Account == nullptr || budget->Held < before) return;
  const int64_t after = static_cast<int64_t>(expanded);
  // Held still includes the unexpanded bytes here: with a cap of 100, 40 used, 10 held and nothing
  // parked, 55 more is refused at 105, although the replacement alone would give 95.
  if (budget->MaxMemory > 0 &&
      budget->Account->Used() + budget->Held + after > budget->MaxMemory + budget->Parked) {
    throw ERunLimit(TMessageId::MemoryLimitExceeded);
  }
  budget->Held += after - before;
}

void RaiseMemoryLimit() {
  throw ERunLimit(TMessageId::MemoryLimitExceeded);
}

void SpendWork(int64_t units) {
  TRunBudget* budget = gBudget;
  if (budget == nullptr) return;
  budget->WorkLeft -= units;
  if (budget->WorkLeft <= 0) budget->CheckCancel();
}

}  // namespace zelk
