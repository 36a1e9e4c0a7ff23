/*
 * Keeps named functions and operators in two small tables that are searched linearly, with names
 * stored lower-cased so that lookups ignore the case of ASCII letters. Function tables form a
 * graph: each link is recorded on both sides, so lookups travel down it while change counts travel
 * up to the tables that can see the change. Each change to entries or links must therefore end in
 * Touch. Host calls resolve the name first, then run a copy of the handler and rewrap its failure.
 */
#include "zelkConsts.h"

#include <algorithm>

#include "zelkMessages.h"

namespace zelk {

// --- TFunctions ------------------------------------------------------------

namespace {

// Removes one occurrence of `table` from `tables`, as Unlink removes one link.
void RemoveOne(std::vector<TFunctions*>& tables, const TFunctions* table) {
  auto it = std::find(tables.begin(), tables.end(), table);
  if (it != tables.end()) tables.erase(it);
}

}  // namespace

TFunctions::~TFunctions() {
  // FLinkedInto holds one entry per link, so a table linked twice is visited twice here and loses
  // one entry each time.
  for (TFunctions* linked : FLinks) RemoveOne(linked->FLinkedInto, this);
  for (TFunctions* parent : FLinkedInto) {
    // Removes all occurrences at once; a parent that linked this table twice is met again, has
    // nothing left to erase and merely counts another change.
    parent->FLinks.erase(std::remove(parent->FLinks.begin(), parent->FLinks.end(), this),
                         parent->FLinks.end());
    parent->Touch();
  }
}

void TFunctions::Touch() {
  if (FTouching) return;
  FTouching = true;
  ++FVersion;
  // A parent reachable by two paths counts twice: with D linked into B and C, and both linked into
  // A, one change of D raises A's count by 2. Only a difference in the count has meaning, not its
  // size.
  for (TFunctions* parent : FLinkedInto) parent->Touch();
  FTouching = false;
}

void TFunctions::Append(TFunctionData entry) {
  // Tested before the push, so a refused entry leaves the table and its version as they were.
  if (Count() >= Capacity) throw Exception(Message(TMessageId::FunctionTableFull));
  FItems.push_back(std::move(entry));
  Touch();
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

void TFunctions::Clear() {
  // Only the entries go; links and the fallback stay in place.
  FItems.clear();
  Touch();
}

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

}  // namespace

const TFunctionData* TFunctions::FindWithoutFallback(const AnsiString& lowered) const {
  // Links come first, so a linked table's entry hides an own entry of the same name; among own
  // duplicates the earliest added wins.
  for (const TFunctions* linked : FLinks) {
    if (const TFunctionData* found = linked->FindWithoutFallback(lowered)) return found;
  }
  for (const TFunctionData& entry : FItems)
    if (entry.Name == lowered) return &entry;
  return nullptr;
}

const TFunctionData& TFunctions::FindFunction(const AnsiString& name) const {
  const AnsiString lowered = LowerAscii(name);
  const TFunctionData* found = FindWithoutFallback(lowered);
  // Only the fallback of the table the lookup started at is consulted, not those of linked tables.
  if (found == nullptr && FFallback != nullptr) found = FFallback->FindWithoutFallback(lowered);
  return found ? *found : NoFunction();
}

void TFunctions::Link(TFunctions& table) {
  FLinks.push_back(&table);
  table.FLinkedInto.push_back(this);
  Touch();
}

void TFunctions::Unlink(TFunctions& table) {
  auto it = std::find(FLinks.begin(), FLinks.end(), &table);
  // Unlinking a table that is not linked changes nothing, the version included.
  if (it == FLinks.end()) return;
  FLinks.erase(it);
  RemoveOne(table.FLinkedInto, this);
  Touch();
}

void CallHostFunction(const TFunctionData& entry, const TFunctionArgument& args, TVar& result) {
  // A copy, so that the routine survives its table being cleared while it runs.
  const TFunctionHandler handler = entry.Handler;
  try {
    handler(args, result);
  } catch (const Exception& failure) {
    // Rebuilding from the message alone drops an ETokenError's position and trace; exceptions not
    // derived from Exception pass through unchanged.
    throw Exception(failure.Message());
  }
}

void TFunctions::CallFunction(const AnsiString& name, const TFunctionArgument& args,
                              TVar& result) const {
  const TFunctionData& entry = FindFunction(name);
  if (entry.Name.empty()) throw Exception(Message(TMessageId::FunctionNotFound));
  if (entry.IsUser) throw Exception(Message(TMessageId::UserFunctionOutsideRun));
  CallHostFunction(entry, args, result);
}

// --- TOperators ------------------------------------------------------------

void TOperators::AddOperator(const AnsiString& name, TOperatorHandler handler, int32_t fixity,
                             uint8_t priority, int32_t operandMode) {
  // Thrown before the symbol is registered, so a full table adds nothing to the joining pass's
  // registry either.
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
  // One non-ASCII character sends the whole text through the code page conversion; past this loop
  // each character matches exactly one byte, which makes the size comparison below valid.
  for (char16_t c : text)
    if (c >= 0x80) return IndexOf(WideToAnsi(text));
  for (int32_t i = 0; i < Count(); ++i) {
    const AnsiString& name = FItems[static_cast<size_t>(i)].Name;
    if (name.size() != text.size()) continue;
    size_t k = 0;
    for (; k < text.size(); ++k) {
      char16_t c = text[k];
      // Folds while comparing, since stored names are already lower-cased: "Ab" matches the name
      // "ab" because 0x41 becomes 0x61.
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      if (c != static_cast<unsigned char>(name[k])) break;
    }
    if (k == text.size()) return i;
  }
  return -1;
}

}  // namespace zelk
