// What a run may spend inside one operation: the memory its values hold and
// the work between two checks of its cancellation.
//
// The step budget and the cancellation are looked at when a statement starts,
// but one statement can copy, build, join, compare or show a value whose cost
// grows with the data: `$a = array($a, $a)` repeated shares its halves, so
// the value has 2^n leaves in n small blocks, and `$s .= $s` doubles a text
// each time. The value operations therefore reach the budget of the run in
// progress on their thread (values are thread-affine, and AssignVar and the
// like get no run context passed), charge the blocks they allocate to the
// engine's memory account and count their work, and raise ERunLimit when the
// run is past its limit; the statement and expression layers turn that into
// an ETokenError at the token they are evaluating.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>

#include "zelkMessages.h"

namespace zelk {

// A limit of the run reached inside a value operation, where no token is at
// hand: the memory cap (MemoryLimitExceeded), a failed allocation
// (OutOfMemory) or the cancellation (ExecutionCancelled). Not an Exception,
// so that the layers which turn a host function's or an operator's failure
// into a message of their own let it pass to the layer that knows the token.
class ERunLimit : public std::exception {
 public:
  explicit ERunLimit(TMessageId id) : FId(id) {}
  TMessageId Id() const { return FId; }
  const char* what() const noexcept override { return "zelk run limit"; }

 private:
  TMessageId FId;
};

// The bytes of value storage (text blocks, element blocks, variable tables)
// that one engine's runs allocated and that are still alive, wherever they
// are held now: in the engine's Memory, in a result the host keeps, or in a
// temporary of the run. Each block remembers the account it was charged to
// and gives its bytes back to it when freed, also after the engine is gone,
// so the account lives while the engine or any block charged to it does.
// The counts are atomic because a host may hand values to another thread
// (see the threading notes in README.md) while the engine runs again.
class TMemoryAccount {
 public:
  // A new account with one holder (the engine); see TMemoryAccountHandle.
  static TMemoryAccount* New();
  TMemoryAccount() = default;
  TMemoryAccount(const TMemoryAccount&) = delete;
  TMemoryAccount& operator=(const TMemoryAccount&) = delete;
  void Retain() { FHolders.fetch_add(1, std::memory_order_relaxed); }
  void Release();

  int64_t Used() const { return FUsed.load(std::memory_order_relaxed); }
  // Adds `bytes`; raises ERunLimit(MemoryLimitExceeded), with nothing added,
  // when that would pass `limit` (0: no limit).
  void Charge(size_t bytes, int64_t limit);
  // Gives back what Charge added.
  void Refund(size_t bytes) {
    FUsed.fetch_sub(static_cast<int64_t>(bytes), std::memory_order_relaxed);
  }

 private:
  std::atomic<int64_t> FUsed{0};
  std::atomic<uint32_t> FHolders{1};
};

// The engine's hold on its account.
class TMemoryAccountHandle {
 public:
  TMemoryAccountHandle() : FAccount(TMemoryAccount::New()) {}
  ~TMemoryAccountHandle() { FAccount->Release(); }
  TMemoryAccountHandle(const TMemoryAccountHandle&) = delete;
  TMemoryAccountHandle& operator=(const TMemoryAccountHandle&) = delete;
  TMemoryAccount& operator*() const { return *FAccount; }
  TMemoryAccount* operator->() const { return FAccount; }

 private:
  TMemoryAccount* FAccount;
};

// How many units of work (elements visited, bytes copied by the kilobyte)
// pass between two looks at the cancellation: enough to keep the cost of
// asking the host (a clock read, for a deadline) out of the figures, few
// enough that a check comes every few dozen microseconds.
constexpr int64_t WorkBetweenChecks = 4096;

// The limits of the run in progress on a thread, as its value operations see
// them. A run context installs its budget for its lifetime (TBudgetScope);
// nothing is charged or checked on a thread where no run is in progress.
struct TRunBudget {
  TMemoryAccount* Account = nullptr;  // nullptr: nothing is accounted
  int64_t MaxMemory = 0;              // 0: no limit
  // Bytes still charged to the account for storage the run keeps for reuse
  // but holds nothing in (the memories of ended calls): not held against
  // the cap, as the storage of an ended call is not where it is freed.
  int64_t Parked = 0;
  // Bytes held against the cap, not charged, for the literal values of the
  // expressions in evaluation that a plan does not make anew (see
  // TLiteralHold).
  int64_t Held = 0;
  const std::atomic<bool>* CancelFlag = nullptr;
  const std::function<bool()>* CancelCheck = nullptr;
  int64_t WorkLeft = WorkBetweenChecks;

  // Raises ERunLimit(ExecutionCancelled) when the host cancelled the run.
  void CheckCancel();
  // The figure the account may reach (0: no limit), parked bytes aside.
  // Past the held bytes it is at least 1, since 0 means no limit: a hold is
  // only taken while the account's figure and it stay within the cap.
  int64_t Limit() const {
    return MaxMemory > 0 ? std::max<int64_t>(MaxMemory + Parked - Held, 1) : 0;
  }
};

// Makes `budget` the one of this thread's run while alive, and puts the one it
// replaced back however the run ends.
class TBudgetScope {
 public:
  explicit TBudgetScope(TRunBudget& budget);
  ~TBudgetScope();
  TBudgetScope(const TBudgetScope&) = delete;
  TBudgetScope& operator=(const TBudgetScope&) = delete;

 private:
  TRunBudget* FOuter;
};

// Makes the values made while alive count against no account, and puts the
// account of this thread's run back however they end. The plans an engine
// keeps hold literal values made once and shared by every later run; the
// reference path makes such a value anew on every evaluation and charges it
// there, and a plan's evaluation charges what that evaluation would.
class TUnaccountedScope {
 public:
  TUnaccountedScope();
  ~TUnaccountedScope();
  TUnaccountedScope(const TUnaccountedScope&) = delete;
  TUnaccountedScope& operator=(const TUnaccountedScope&) = delete;

 private:
  TRunBudget* FBudget;
  TMemoryAccount* FAccount = nullptr;
};

[[noreturn]] void RaiseMemoryLimit();
// Whether `bytes` more held (see TLiteralHold) would go past the cap of the
// run whose budget is `budget`: never without a cap, or when nothing is
// accounted, where nothing is held.
[[gnu::always_inline]] inline bool HoldExceedsCap(const TRunBudget& budget, size_t bytes) {
  return bytes != 0 && budget.Account != nullptr && budget.MaxMemory > 0 &&
         budget.Account->Used() + budget.Held + static_cast<int64_t>(bytes) >
             budget.MaxMemory + budget.Parked;
}

// The reference path compiles an expression on each evaluation, which makes
// a value for each of its literal texts, charged until the value is used (or
// for as long as it is stored); a plan keeps those values. While alive, a
// hold keeps `bytes` (the literals' charges) against the run's cap as that
// evaluation would, raising ERunLimit as charging them would; each literal
// gives its part back (ReleaseLiteral) when the reference would let its
// value go or the plan makes a value of its own for it; the rest goes when
// the hold ends. Without a cap nothing is held: the held bytes count for
// nothing but the cap.
class TLiteralHold {
 public:
  // `budget` is the run's own, as its context gives it. Inline: a form
  // holding a literal takes it on each run, with a comparison and an add.
  TLiteralHold(TRunBudget& budget, size_t bytes) {
    if (bytes == 0 || budget.Account == nullptr || budget.MaxMemory <= 0) return;
    if (HoldExceedsCap(budget, bytes)) RaiseMemoryLimit();
    FBudget = &budget;
    FBase = budget.Held;
    budget.Held += static_cast<int64_t>(bytes);
  }
  ~TLiteralHold() {
    if (FBudget != nullptr) FBudget->Held = FBase;
  }
  TLiteralHold(const TLiteralHold&) = delete;
  TLiteralHold& operator=(const TLiteralHold&) = delete;

 private:
  TRunBudget* FBudget = nullptr;
  int64_t FBase = 0;
};
// A hold of `bytes` around work that charges nothing and reads nothing
// held (an append in place): it raises where taking the hold raises, and
// is otherwise nothing.
[[gnu::always_inline]] inline void CheckLiteralHold(const TRunBudget& budget, size_t bytes) {
  if (HoldExceedsCap(budget, bytes)) RaiseMemoryLimit();
}
// Gives back `bytes` of the innermost hold.
void ReleaseLiteral(size_t bytes);
// A held literal of `unexpanded` bytes is expanded into a value of
// `expanded` bytes that the plan reads where it keeps it: the value is held
// in its place, raising as charging it would while the literal is held.
void ExpandLiteral(size_t unexpanded, size_t expanded);

// The budget of the run in progress on this thread, or nullptr.
TRunBudget* CurrentBudget();

// Charges `bytes` about to be allocated for a value block to the running
// engine's account, raising ERunLimit past its cap. Returns the account to
// refund when the block is freed, or nullptr outside an accounted run.
TMemoryAccount* ChargeMemory(size_t bytes);
// Raises ERunLimit(MemoryLimitExceeded) when `bytes` more, not charged (a
// temporary text about to be built), would pass the running engine's cap.
void CheckMemory(size_t bytes);
// Storage of `bytes` charged to `account` is kept by the run for reuse
// (Park) or taken back into use (Unpark, which raises ERunLimit as a new
// charge of `bytes` would): see TRunBudget::Parked.
// Inline: every call of a user function parks one memory and takes one back.
inline void ParkMemory(TRunBudget& budget, TMemoryAccount* account, size_t bytes) {
  if (account != nullptr && budget.Account == account) budget.Parked += static_cast<int64_t>(bytes);
}
inline void UnparkMemory(TRunBudget& budget, TMemoryAccount* account, size_t bytes) {
  const int64_t amount = static_cast<int64_t>(bytes);
  // Not parked in this run: nothing to take back.
  if (account == nullptr || budget.Account != account || budget.Parked < amount) return;
  if (budget.MaxMemory > 0 &&
      account->Used() + budget.Held - (budget.Parked - amount) > budget.MaxMemory) {
    RaiseMemoryLimit();
  }
  budget.Parked -= amount;
}
// Counts `units` of work; every WorkBetweenChecks units the cancellation of
// the running run is looked at (ERunLimit(ExecutionCancelled)).
void SpendWork(int64_t units);

}  // namespace zelk
