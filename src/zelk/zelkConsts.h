// The function table and the operator table.
//
// The built-in library fills one table of each sort once (zelkMounting); each
// engine owns a function table of its own, and a run looks functions up
// through its run context (zelkRunContext), which knows which tables the run
// may reach and in which order.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "WordTokenizer.h"
#include "zelkResource.h"

namespace zelk {

// --- Function table --------------------------------------------------------

using TFunctionArgument = std::vector<TVar>;
using TFunctionArgumentNames = std::vector<AnsiString>;

// The call shape of host and built-in functions: the evaluated arguments, in
// the order written, and the result slot. A handler reports a fault by
// throwing; its message reaches the script's author.
using TFunctionHandler = std::function<void(const TFunctionArgument& args, TVar& result)>;

// One entry. ArgCount n >= 0 means exactly n arguments, -n means n or more.
struct TFunctionData {
  int32_t ArgCount = 0;
  AnsiString Name;  // lower-cased; empty in the answer of a failed lookup
  bool IsUser = false;
  TFunctionHandler Handler;
  // The tokens of a user function's block, "{" first. Shared, so that a body
  // that is running survives its table being cleared meanwhile.
  std::shared_ptr<const TWordTokenArray> Body;
  TFunctionArgumentNames ArgNames;  // parameter names without "$"
};

// A table of functions with a chain of linked tables that a lookup searches,
// depth first and in link order, before its own entries. It owns its entries,
// never the linked tables.
//
// Every table counts its changes, and a change of a linked table counts as a
// change of each table it is linked into, up the chain: a lookup kept at a
// call site holds as long as the table it started at shows the same count
// (see TRunContext::FindFunction). A table that dies unlinks itself from
// both sides, so no table is left pointing at it.
class TFunctions {
 public:
  // Tables never grow past this many entries; one more raises Exception.
  static constexpr int32_t Capacity = 128;

  TFunctions() = default;
  virtual ~TFunctions();
  TFunctions(const TFunctions&) = delete;
  TFunctions& operator=(const TFunctions&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TFunctionData& Item(int32_t index) const { return FItems[static_cast<size_t>(index)]; }
  const std::vector<TFunctions*>& Links() const { return FLinks; }
  // Changes so far of this table and of every table linked into it, however
  // deep: its entries added or cleared, a table linked or unlinked.
  uint64_t Version() const { return FVersion; }

  void AddFunction(const AnsiString& name, int32_t argCount, TFunctionHandler handler);
  void AddUserFunction(const AnsiString& name, int32_t argCount, TWordTokenArray body,
                       TFunctionArgumentNames argNames);
  void Clear();
  int32_t IndexOf(const AnsiString& name) const;
  // The entry found through the links, then the own entries, then the
  // fallback table; an entry with an empty Name when there is none. The
  // reference stays valid until the table that holds the entry changes.
  const TFunctionData& FindFunction(const AnsiString& name) const;
  // The same for a lower-cased name, without the fallback; nullptr when none.
  const TFunctionData* FindWithoutFallback(const AnsiString& lowered) const;
  void Link(TFunctions& table);
  void Unlink(TFunctions& table);
  // A table searched after everything else (a thread's registry falls back
  // on the built-in functions); not owned.
  void SetFallback(const TFunctions* table) { FFallback = table; }
  // Finds and runs a host or built-in function. A user function runs only
  // inside a script's run, where the statement layer calls it.
  void CallFunction(const AnsiString& name, const TFunctionArgument& args, TVar& result) const;

 private:
  void Append(TFunctionData entry);
  // Counts a change here and in every table this one is linked into.
  void Touch();

  std::vector<TFunctionData> FItems;
  std::vector<TFunctions*> FLinks;
  std::vector<TFunctions*> FLinkedInto;  // the tables whose FLinks hold this one
  const TFunctions* FFallback = nullptr;
  uint64_t FVersion = 0;
  bool FTouching = false;  // a Touch in progress: links that form a circle stop it
};

// Runs a host or built-in entry. Its failure is carried on as a new base
// Exception with the same message: the class of the handler's exception, a
// script error included, is not passed on (the call reports it at the call).
void CallHostFunction(const TFunctionData& entry, const TFunctionArgument& args, TVar& result);

// --- Operator table --------------------------------------------------------

// The call shape of operator routines. Left and Result may be the same TVar
// (increment and decrement), so a routine reads its operands before it writes.
using TOperatorHandler = void (*)(const TVar& left, const TVar& right, TVar& result);

// Fixity: how an operator takes its operands and the direction in which its
// level is reduced.
enum : int32_t { fxBinary = 0, fxBinaryRightToLeft = 1, fxPrefix = 2, fxPostfix = 3 };
// OperandMode: what the operands are.
enum : int32_t { omValues = 0, omAssign = 1, omIncrement = 2 };

struct TOperationData {
  AnsiString Name;  // lower-cased
  TOperatorHandler Handler = nullptr;
  int32_t Fixity = 0;
  uint8_t Priority = 0;  // level 0 is reduced first, 5 last
  int32_t OperandMode = 0;
};

class TOperators {
 public:
  // The language has 23 operators; the table never grows past 128.
  static constexpr int32_t Capacity = 128;

  TOperators() = default;
  virtual ~TOperators() = default;
  TOperators(const TOperators&) = delete;
  TOperators& operator=(const TOperators&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  const TOperationData& Item(int32_t index) const { return FItems[static_cast<size_t>(index)]; }

  // Appends an entry and hands `name`, as passed, to the joining pass's
  // registry of operator symbols.
  void AddOperator(const AnsiString& name, TOperatorHandler handler, int32_t fixity,
                   uint8_t priority, int32_t operandMode);
  int32_t IndexOf(const AnsiString& name) const;
  // IndexOf for the text of a token, without building an 8-bit string when
  // the text is ASCII (every token of an expression is looked up here).
  int32_t IndexOfText(std::u16string_view text) const;

 private:
  std::vector<TOperationData> FItems;
};

}  // namespace zelk
