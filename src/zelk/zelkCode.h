// Statements and the engine component.
//
// There is no syntax tree: statements are recognised, measured and run
// directly on the word-token array, by index arithmetic, every time they are
// reached. Every statement routine can also run in measure-only (skip) mode,
// in which it computes its extent without evaluating anything; branches not
// taken, loop bodies before they run and function definitions are stepped
// over that way.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "zelkConsts.h"
#include "zelkParser.h"
#include "zelkRunContext.h"

namespace zelk {

// Statement result codes.
enum : int32_t {
  srDone = -1,      // completed normally, or only measured
  srMalformed = 0,  // not recognised; the dispatcher raises "不正な構文"
  srBreak = 1,      // a "break" ran
  srReturn = 2,     // a "return" or "exit" ran
};

// A definition takes at most this many parameters.
constexpr int32_t MaxParameters = 128;

// Runs the statements of `tokens` one after the other; resets `result` first.
int32_t RunStatements(TRunContext& context, TTokenRun tokens, TVarMemory& memory, TVar& result);
// Dispatches the statement at `start` (after any blanks) by its first token.
// `length` receives the tokens from `start` to whatever follows: leading
// blanks, the statement and at most one trailing blank token. `memory` may be
// null only in measure-only mode.
int32_t ExecuteStatement(TRunContext& context, TTokenRun tokens, int32_t start, int32_t& length,
                         TVar& result, TVarMemory* memory, bool skip);
// Advances `index` past one blank token, never more.
void SkipBlank(TTokenRun tokens, int32_t& index);
// The truth of a condition value.
bool IsTrue(const TVariant& value);
// Records every function definition of `tokens` that is not inside another
// definition's body in `table`. The bodies are measured within `context`'s
// nesting depth; the form without one measures as a run of its own.
void ScanFunctionDefinitions(TRunContext& context, TTokenRun tokens, TFunctions& table);
void ScanFunctionDefinitions(TTokenRun tokens, TFunctions& table);

// A component with owner-managed lifetime: an owner destroys the components
// it created with Create(). Nothing else of a toolkit's component is needed.
class TComponent {
 public:
  TComponent() = default;
  virtual ~TComponent() = default;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return FOwner; }

  // Creates a component owned by this one, destroyed with it.
  template <class T, class... TArgs>
  T& Create(TArgs&&... args) {
    auto component = std::make_unique<T>(std::forward<TArgs>(args)...);
    T& created = *component;
    created.FOwner = this;
    FComponents.push_back(std::move(component));
    return created;
  }

 private:
  TComponent* FOwner = nullptr;
  std::vector<std::unique_ptr<TComponent>> FComponents;
};

// Whether an engine shares its functions with the other engines of its thread.
enum class TIsolation {
  // The engine's table joins its thread's registry (GlobalFunctions) for the
  // engine's whole life: its scripts find the functions of every engine
  // created on the same thread, in the order of creation, before the
  // built-in ones, and lend theirs to them.
  Shared,
  // The engine's scripts find only its own functions and the built-in ones,
  // and no other engine finds its functions: for hosts that run untrusted
  // scripts beside engines with powerful host functions.
  Isolated,
};

// How an engine runs its tokens. Both give the same results, variables and
// errors; the reference interprets the tokens straight, recognising,
// measuring and compiling every statement and expression again each time it
// is reached, and serves as the yardstick the planned path is tested against.
enum class TExecution {
  Planned,    // compile each statement and expression once, on first use
  Reference,  // straight off the tokens, every time
};

// The engine: the script, its tokens, the variables that survive a run and
// the engine's own function table.
//
// A host creates it, sets Script (or Tokens), registers host functions in
// Functions (after setting the script, which empties the table), calls
// Execute with a fresh result, then reads Memory and the result. Every fault
// of the run comes out of Execute as an exception; script faults are
// ETokenError. An engine is used by one thread at a time (RequestCancel may
// come from any thread); engines on different threads run at the same time.
class TZelk : public TComponent {
 public:
  explicit TZelk(TIsolation isolation = TIsolation::Shared);
  ~TZelk() override;

  bool Isolated() const { return FIsolated; }

  TVarMemory Memory;     // never cleared by the engine
  TFunctions Functions;  // user functions of the script, then host functions

  const WideString& Script() const { return *FScript; }
  void SetScript(const WideString& value);
  const TWordTokenArray& Tokens() const { return *FTokens; }
  void SetTokens(TWordTokenArray value);

  // Runs the token array; returns srDone, srBreak or srReturn. A script error
  // inside user functions carries its trace, with the columns taken from
  // Script.
  int32_t Execute(TVar& result);

  // The execution budget of a run: the largest number of statements it may
  // start (0, the default, means no limit) and a cancellation that the host
  // can request from any thread (RequestCancel; a request made before Execute
  // applies to the next run, and every run uses it up) or answer when asked
  // (CancelCheck, called before every statement). A spent budget or a
  // cancellation ends Execute with an ETokenError at the statement being
  // started; the variables keep what the run had done.
  TExecution Execution = TExecution::Planned;

  int64_t MaxSteps = 0;
  std::function<bool()> CancelCheck;
  void RequestCancel() { FCancelRequested.store(true); }

  // The memory cap in bytes (0, the default, means no limit). It bounds the
  // storage of the values this engine's runs made and that are still alive,
  // wherever they are held: texts, arrays with their elements and keys, the
  // variable tables of calls. Values kept in Memory or in results from
  // earlier runs count, until they are released; values a host makes itself
  // count from the first time a run grows them. A run that would pass the cap
  // ends with an ETokenError "メモリの上限を超えました" at the operator, call
  // or statement being evaluated, and an allocation that fails ends it with
  // "メモリが足りません"; the engine stays usable and Memory keeps what the
  // run had done. Long operations (copies, joins, comparisons, showing a
  // value) also look at the cancellation and CancelCheck as they go.
  int64_t MaxMemory = 0;
  // The bytes charged now, as the cap counts them.
  int64_t MemoryUsed() const { return FAccount->Used(); }

  // Conveniences for hosts.
  // Registers a host function (after SetScript; see above).
  void RegisterFunction(const AnsiString& name, int32_t argCount, TFunctionHandler handler) {
    Functions.AddFunction(name, argCount, std::move(handler));
  }
  // The variable named `name` (exactly), or nullptr.
  const TVar* FindVariable(const AnsiString& name) const;

 private:
  // Shared so that a run keeps the text its error traces are measured in.
  std::shared_ptr<const WideString> FScript;
  // Shared so that a run keeps its tokens alive even when a host function sets
  // a new script on the engine while it runs.
  std::shared_ptr<const TWordTokenArray> FTokens;
  // The plans made for these tokens; replaced when the tokens change.
  std::shared_ptr<TPlanCache> FPlans;
  std::atomic<bool> FCancelRequested{false};
  // Shared with the blocks charged to it, which may outlive the engine.
  TMemoryAccountHandle FAccount;
  bool FIsolated;
  // The registry the table joined (none when isolated); held, so that an
  // engine destroyed after its thread ended can still leave it.
  std::shared_ptr<TFunctions> FRegistry;
};

}  // namespace zelk
