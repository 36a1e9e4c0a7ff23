#include "zelkConsts.h"

#include <algorithm>

#include "zelkCode.h"
#include "zelkMessages.h"
#include "zelkMounting.h"

namespace zelk {

// --- TFunctions ------------------------------------------------------------

void TFunctions::Append(TFunctionData entry) {
  if (Count() >= Capacity) throw Exception(Message(TMessageId::FunctionTableFull));
  FItems.push_back(std::move(entry));
}

void TFunctions::AddFunction(const AnsiString& name, int32_t argCount, TFunctionHandler handler) {
  TFunctionData entry;
  entry.ArgCount = argCount;
  entry.Name = LowerAscii(name);
  entry.IsUser = false;
  entry.Handler = std::move(handler);
  Append(std::move(entry));
}

void TFunctions::AddUserFunction(const AnsiString& name, int32_t argCount, TWordTokenArray body,
                                 TFunctionArgumentNames argNames) {
  TFunctionData entry;
  entry.ArgCount = argCount;
  entry.Name = LowerAscii(name);
  entry.IsUser = true;
  entry.Body = std::make_shared<const TWordTokenArray>(std::move(body));
  entry.ArgNames = std::move(argNames);
  Append(std::move(entry));
}

void TFunctions::Clear() { FItems.clear(); }

int32_t TFunctions::IndexOf(const AnsiString& name) const {
  const AnsiString lowered = LowerAscii(name);
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].Name == lowered) return i;
  return -1;
}

namespace {

// The answer of a lookup that finds nothing: ArgCount 0 and an empty Name.
const TFunctionData& NoFunction() {
  static const TFunctionData none;
  return none;
}

const TFunctionData* FindLowered(const TFunctions& table, const AnsiString& lowered) {
  for (const TFunctions* linked : table.Links()) {
    if (const TFunctionData* found = FindLowered(*linked, lowered)) return found;
  }
  for (int32_t i = 0; i < table.Count(); ++i)
    if (table.Item(i).Name == lowered) return &table.Item(i);
  return nullptr;
}

// Keeps a call table linked into GlobalFunctions for the length of one call of
// a user function, and unlinks it however the call ends.
class TLinkGuard {
 public:
  TLinkGuard(TFunctions& registry, TFunctions& table) : FRegistry(registry), FTable(table) {
    FRegistry.Link(FTable);
  }
  ~TLinkGuard() { FRegistry.Unlink(FTable); }
  TLinkGuard(const TLinkGuard&) = delete;
  TLinkGuard& operator=(const TLinkGuard&) = delete;

 private:
  TFunctions& FRegistry;
  TFunctions& FTable;
};

}  // namespace

const TFunctionData& TFunctions::FindFunction(const AnsiString& name) const {
  const TFunctionData* found = FindLowered(*this, LowerAscii(name));
  return found ? *found : NoFunction();
}

void TFunctions::Link(TFunctions& table) { FLinks.push_back(&table); }

void TFunctions::Unlink(TFunctions& table) {
  auto it = std::find(FLinks.begin(), FLinks.end(), &table);
  if (it != FLinks.end()) FLinks.erase(it);
}

// A host or built-in function's failure is carried on as a new base
// Exception with the same message: the class of the handler's exception, a
// script error included, is not passed on (the call reports it at the call).
// A user function's body runs with a memory of its own and a call table of
// the functions defined inside it, linked for the duration of the call; a
// fault in the body passes on unchanged after the table is unlinked.
void TFunctions::CallFunction(const AnsiString& name, const TFunctionArgument& args,
                              TVar& result) const {
  const TFunctionData& entry = FindFunction(name);
  if (entry.Name.empty()) throw Exception(Message(TMessageId::FunctionNotFound));

  if (!entry.IsUser) {
    // A copy, so that the routine survives its table being cleared while it runs.
    const TFunctionHandler handler = entry.Handler;
    try {
      handler(args, result);
    } catch (const Exception& failure) {
      throw Exception(failure.Message());
    }
    return;
  }

  // Shared copies: the body and the names outlive a table cleared meanwhile.
  const std::shared_ptr<const TWordTokenArray> body = entry.Body;
  const TFunctionArgumentNames argNames = entry.ArgNames;
  const int32_t argCount = entry.ArgCount;

  TFunctions callTable;
  ScanFunctionDefinitions(*body, callTable);
  TLinkGuard link(GlobalFunctions(), callTable);
  TVarMemory memory;
  for (int32_t i = 0; i < argCount && i < static_cast<int32_t>(args.size()); ++i) {
    AssignVar(memory.GetVar(argNames[static_cast<size_t>(i)]), args[static_cast<size_t>(i)]);
  }
  // Whatever statement ends the body, it ends only this call: the code is dropped.
  RunStatements(*body, memory, result);
}

// --- TOperators ------------------------------------------------------------

void TOperators::AddOperator(const AnsiString& name, TOperatorHandler handler, int32_t fixity,
                             uint8_t priority, int32_t operandMode) {
  if (Count() >= Capacity) throw Exception(Message(TMessageId::OperatorTableFull));
  FItems.push_back(TOperationData{LowerAscii(name), handler, fixity, priority, operandMode});
  RegisterOperatorSymbol(name);
}

int32_t TOperators::IndexOf(const AnsiString& name) const {
  const AnsiString lowered = LowerAscii(name);
  for (int32_t i = 0; i < Count(); ++i)
    if (FItems[static_cast<size_t>(i)].Name == lowered) return i;
  return -1;
}

int32_t TOperators::IndexOfText(std::u16string_view text) const {
  for (char16_t c : text)
    if (c >= 0x80) return IndexOf(WideToAnsi(text));
  for (int32_t i = 0; i < Count(); ++i) {
    const AnsiString& name = FItems[static_cast<size_t>(i)].Name;
    if (name.size() != text.size()) continue;
    size_t k = 0;
    for (; k < text.size(); ++k) {
      char16_t c = text[k];
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != static_cast<unsigned char>(name[k])) break;
    }
    if (k == text.size()) return i;
  }
  return -1;
}

// --- The global tables -----------------------------------------------------

namespace {

// The process-wide tables, created together on first use in the start-up
// order: the joining pass's symbol registry exists before (it is created on
// its own first use, which registering the operators causes at the latest),
// then GlobalOperators, then GlobalFunctions, then the built-in library is
// registered into both. Members are destroyed in reverse order at exit.
struct TGlobalTables {
  TOperators Operators;
  TFunctions Functions;

  TGlobalTables() {
    OperatorSymbols();
    RegisterBuiltinLibrary(Operators, Functions);
  }
};

TGlobalTables& GlobalTables() {
  static TGlobalTables tables;
  return tables;
}

}  // namespace

TOperators& GlobalOperators() { return GlobalTables().Operators; }
TFunctions& GlobalFunctions() { return GlobalTables().Functions; }

}  // namespace zelk
