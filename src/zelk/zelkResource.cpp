#include "zelkResource.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <utility>

#include "zelkAssert.h"
#include "zelkMessages.h"

namespace zelk {
namespace {

[[noreturn]] void RaiseValueTypeError() {
  throw EValueTypeError(Message(TMessageId::OperandTypeMismatch));
}

// The blanks that may surround a number text, for every conversion (they all
// read through ParseNumber): space and tab only. A line break, the
// ideographic space (0x81 0x40) or any other character around the digits
// makes the text no number, so "1\r" + 1 is the value type error.
bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Case-insensitive match of an ASCII word.
bool IsWord(std::string_view text, std::string_view word) {
  return LowerAscii(text) == word;
}

// A Double rounded to the nearest 32-bit integer, a tie to the even one;
// outside the 32-bit range (and NaN) the value type error.
int32_t RoundToInt32(double value) {
  const double rounded = RoundHalfEven(value);
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) RaiseValueTypeError();
  return static_cast<int32_t>(rounded);
}

// How far the first significant digit of a validated number text lies from
// the decimal point (positive: that many digits before it). Only used to tell
// an overflowing text from an underflowing one.
long DecimalMagnitude(std::string_view digits, long exponent) {
  long beforePoint = 0;
  long leadingZerosAfterPoint = 0;
  bool afterPoint = false;
  bool seenSignificant = false;
  for (char c : digits) {
    if (c == '.') {
      afterPoint = true;
    } else if (c == 'e' || c == 'E') {
      break;
    } else if (!seenSignificant && c == '0') {
      if (afterPoint) ++leadingZerosAfterPoint;
    } else {
      seenSignificant = true;
      if (!afterPoint) ++beforePoint;
    }
  }
  return (beforePoint > 0 ? beforePoint : -leadingZerosAfterPoint) + exponent;
}

}  // namespace

// --- TVariant --------------------------------------------------------------

TVariant TVariant::Empty() {
  TVariant value;
  value.FType = TVarType::Empty;
  return value;
}

TVariant TVariant::Boolean(bool value) {
  TVariant result;
  result.FType = TVarType::Boolean;
  result.FBoolean = value;
  return result;
}

TVariant TVariant::Integer(int32_t value) {
  return MakeInteger(TVarType::Integer, TIntWidth::Signed32, value);
}

TVariant TVariant::Byte(uint8_t value) {
  return MakeInteger(TVarType::Integer, TIntWidth::Unsigned8, value);
}

TVariant TVariant::ShortInt(int8_t value) {
  return MakeInteger(TVarType::Integer, TIntWidth::Signed8, value);
}

TVariant TVariant::Int64(int64_t value) {
  return MakeInteger(TVarType::Int64, TIntWidth::Signed64, value);
}

TVariant TVariant::LongWord(uint32_t value) {
  return MakeInteger(TVarType::Int64, TIntWidth::Unsigned32, value);
}

TVariant TVariant::MakeInteger(TVarType type, TIntWidth width, int64_t value) {
  TVariant result;
  result.FType = type;
  result.FWidth = width;
  result.FInteger = value;
  return result;
}

TVariant TVariant::Double(double value) {
  TVariant result;
  result.FType = TVarType::Double;
  result.FDouble = value;
  return result;
}

TVariant TVariant::String(AnsiString value) {
  TVariant result;
  result.FType = TVarType::String;
  result.FString = std::make_shared<const AnsiString>(std::move(value));
  return result;
}

const AnsiString& TVariant::Text() const {
  static const AnsiString none;
  return FString ? *FString : none;
}

bool TVariant::operator==(const TVariant& other) const {
  return FType == other.FType && FWidth == other.FWidth && FBoolean == other.FBoolean &&
         FInteger == other.FInteger && FDouble == other.FDouble && Text() == other.Text();
}

void TVariant::AppendText(AnsiString& text) const {
  if (FType == TVarType::String) {
    text += Text();
  } else {
    text += ToText();
  }
}

TVariant TVariant::WideText(std::u16string_view value) {
  return String(WideToAnsi(value));
}

bool TVariant::AsBoolean() const {
  ZELK_ASSERT(FType == TVarType::Boolean, "AsBoolean on a value that is no Boolean");
  return FBoolean;
}

int64_t TVariant::AsInteger() const {
  ZELK_ASSERT(FType == TVarType::Integer || FType == TVarType::Int64,
              "AsInteger on a value that is no integer");
  return FInteger;
}

double TVariant::AsDouble() const {
  ZELK_ASSERT(FType == TVarType::Double, "AsDouble on a value that is no Double");
  return FDouble;
}

const AnsiString& TVariant::AsString() const {
  ZELK_ASSERT(FType == TVarType::String, "AsString on a value that is no String");
  return Text();
}

AnsiString TVariant::ToText() const {
  switch (FType) {
    case TVarType::Null:
      RaiseValueTypeError();
    case TVarType::Empty:
      return AnsiString();
    case TVarType::Boolean:
      return FBoolean ? "True" : "False";
    case TVarType::Integer:
    case TVarType::Int64:
      return std::to_string(FInteger);
    case TVarType::Double:
      return FormatDouble(FDouble);
    case TVarType::String:
      return Text();
  }
  RaiseValueTypeError();
}

double TVariant::ToNumber() const {
  switch (FType) {
    case TVarType::Null:
      RaiseValueTypeError();
    case TVarType::Empty:
      return 0;
    case TVarType::Boolean:
      return FBoolean ? -1 : 0;
    case TVarType::Integer:
    case TVarType::Int64:
      return static_cast<double>(FInteger);
    case TVarType::Double:
      return FDouble;
    case TVarType::String: {
      double value = 0;
      if (!ParseNumber(Text(), value)) RaiseValueTypeError();
      return value;
    }
  }
  RaiseValueTypeError();
}

int32_t TVariant::ToInt32() const {
  switch (FType) {
    case TVarType::Null:
      RaiseValueTypeError();
    case TVarType::Empty:
      return 0;
    case TVarType::Boolean:
      return FBoolean ? -1 : 0;
    case TVarType::Integer:
    case TVarType::Int64:
      // An Int64 keeps only its low 32 bits.
      return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(FInteger)));
    case TVarType::Double:
      return RoundToInt32(FDouble);
    case TVarType::String: {
      double value = 0;
      if (ParseNumber(Text(), value)) return RoundToInt32(value);
      // A Boolean word read as an integer counts 1 for true, unlike the
      // Boolean kind itself, which counts -1.
      if (IsWord(Text(), "true")) return 1;
      if (IsWord(Text(), "false")) return 0;
      RaiseValueTypeError();
    }
  }
  RaiseValueTypeError();
}

bool TVariant::ToBoolean() const {
  switch (FType) {
    case TVarType::Null:
      RaiseValueTypeError();
    case TVarType::Empty:
      return false;
    case TVarType::Boolean:
      return FBoolean;
    case TVarType::Integer:
    case TVarType::Int64:
      return FInteger != 0;
    case TVarType::Double:
      return FDouble != 0;
    case TVarType::String: {
      if (IsWord(Text(), "true")) return true;
      if (IsWord(Text(), "false")) return false;
      double value = 0;
      if (ParseNumber(Text(), value)) return value != 0;
      RaiseValueTypeError();
    }
  }
  RaiseValueTypeError();
}

// --- Number texts ------------------------------------------------------------

// std::to_chars with the general format and precision 15 is "%.15g" in the C
// locale whatever the process locale is (a host toolkit may change it): it
// drops trailing zeros and switches to the exponent form below 1E-4 and from
// 1E15 on. The exponent is then rewritten without "+" and leading zeros.
AnsiString FormatDouble(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";  // -0 included
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 15);
  ZELK_ASSERT(error == std::errc(), "FormatDouble buffer too small");
  const std::string_view text(buffer, static_cast<size_t>(end - buffer));
  const size_t exponentAt = text.find('e');
  if (exponentAt == std::string_view::npos) return AnsiString(text);
  AnsiString result(text.substr(0, exponentAt));
  result += 'E';
  std::string_view exponent = text.substr(exponentAt + 1);
  if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
    if (exponent[0] == '-') result += '-';
    exponent.remove_prefix(1);
  }
  while (exponent.size() > 1 && exponent[0] == '0') exponent.remove_prefix(1);
  result += exponent;
  return result;
}

// Validates the decimal syntax itself, so that what the C library would also
// take ("inf", "nan", hexadecimal) is refused, then reads the digits with
// std::from_chars, which does not depend on the process locale. A text beyond
// the Double range is no number; one below it reads as zero.
bool ParseNumber(std::string_view text, double& value) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  size_t at = 0;
  size_t mantissaDigits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++mantissaDigits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  const size_t mantissaEnd = at;
  long exponent = 0;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    bool negativeExponent = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
      negativeExponent = text[at] == '-';
      ++at;
    }
    size_t exponentDigits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (exponent < 100000) exponent = exponent * 10 + (text[at] - '0');
      ++at, ++exponentDigits;
    }
    if (exponentDigits == 0) return false;
    if (negativeExponent) exponent = -exponent;
  }
  if (at != text.size()) return false;

  double magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude,
                                            std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    if (DecimalMagnitude(text.substr(0, mantissaEnd), exponent) > 0) return false;
    magnitude = 0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return false;
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

// The floor and the distance above it decide; for magnitudes of 2^52 and more
// every Double is already an integer and the distance is 0.
double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double floor = std::floor(value);
  const double above = value - floor;
  if (above < 0.5) return floor;
  if (above > 0.5) return floor + 1;
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// --- TVar --------------------------------------------------------------------

// The elements of an array and, once the array is large enough for a walk to
// cost more than an index, an index by key: the position of the first element
// with each key, and a number below which every decimal key is taken (the
// smallest free key can only grow while keys are only added). The index is
// kept up to date by the routines of this unit that add elements and dropped
// whenever the elements are handed out for editing (MutableItems), since the
// keys and the order may then change.
struct TElementBlock {
  TVarArray Items;
  bool Indexed = false;
  std::unordered_map<AnsiString, size_t> Index;
  size_t NextFreeHint = 0;

  explicit TElementBlock(TVarArray items = TVarArray()) : Items(std::move(items)) {}
  TElementBlock(const TElementBlock&) = default;

  // Releasing an array releases the arrays nested in it. However deeply a
  // script nested them, that must not recurse once per level (a loop of
  // ‘$a = array($a)’ nests a value 100,000 levels deep in a second): the
  // nested blocks this one alone holds are taken out and released one after
  // the other, each after its own such blocks were taken out.
  ~TElementBlock() {
    std::vector<std::shared_ptr<TElementBlock>> pending;
    TakeNestedBlocks(Items, pending);
    while (!pending.empty()) {
      std::shared_ptr<TElementBlock> block = std::move(pending.back());
      pending.pop_back();
      TakeNestedBlocks(block->Items, pending);
    }
  }

  static void TakeNestedBlocks(TVarArray& items,
                               std::vector<std::shared_ptr<TElementBlock>>& pending) {
    for (TVar& item : items)
      if (item.FElements && item.FElements.use_count() == 1) pending.push_back(std::move(item.FElements));
  }

  // Arrays shorter than this are walked; an index would cost more than it saves.
  static constexpr size_t IndexThreshold = 16;

  void BuildIndex() {
    Index.clear();
    Index.reserve(Items.size() * 2);
    for (size_t i = 0; i < Items.size(); ++i) Index.emplace(Items[i].Name, i);
    NextFreeHint = 0;
    Indexed = true;
  }

  TVar* Find(const AnsiString& key) {
    if (!Indexed && Items.size() >= IndexThreshold) BuildIndex();
    if (!Indexed) return FindArrayItem(Items, key);
    const auto found = Index.find(key);
    return found == Index.end() ? nullptr : &Items[found->second];
  }

  AnsiString NextKey() {
    if (!Indexed && Items.size() >= IndexThreshold) BuildIndex();
    if (!Indexed) return NextArrayKey(Items);
    while (Index.count(std::to_string(NextFreeHint)) != 0) ++NextFreeHint;
    return std::to_string(NextFreeHint);
  }

  TVar& Append(TVar item) {
    Items.push_back(std::move(item));
    if (Indexed) Index.emplace(Items.back().Name, Items.size() - 1);
    return Items.back();
  }
};

TElementBlock& TVar::OwnElements() {
  if (FElements.use_count() > 1) FElements = std::make_shared<TElementBlock>(*FElements);
  return *FElements;
}

const TVariant& TVar::Scalar() const {
  ZELK_ASSERT(FState == TState::Scalar, "Scalar() on a TVar that holds no scalar");
  return FScalar;
}

const TVarArray& TVar::Items() const {
  ZELK_ASSERT(FState == TState::Array, "Items() on a TVar that holds no array");
  return FElements->Items;
}

TVarArray& TVar::MutableItems() {
  ZELK_ASSERT(FState == TState::Array, "MutableItems() on a TVar that holds no array");
  TElementBlock& elements = OwnElements();
  elements.Indexed = false;  // the caller may change keys and order
  return elements.Items;
}

void NewVar(TVar& target, const AnsiString& name, const TVariant& value) {
  TVariant copy = value;
  AnsiString nameCopy = name;
  target.FElements.reset();
  target.FScalar = std::move(copy);
  target.FState = TVar::TState::Scalar;
  target.Name = std::move(nameCopy);
}

void NewArrayVar(TVar& target, const AnsiString& name, TVarArray items) {
  AnsiString nameCopy = name;
  target.FScalar = TVariant();
  target.FElements = std::make_shared<TElementBlock>(std::move(items));
  target.FState = TVar::TState::Array;
  target.Name = std::move(nameCopy);
}

// The source may live inside the target (an element assigned to its own
// array), so the copy of the value is taken before anything of the target
// changes. Sharing the element array as a whole gives what matching the
// elements by position gives: the source's length, and every element a copy
// with its key.
void AssignVar(TVar& target, const TVar& source) {
  switch (source.FState) {
    case TVar::TState::None:
      target.FScalar = TVariant();
      target.FElements.reset();
      target.FState = TVar::TState::None;
      return;
    case TVar::TState::Scalar: {
      TVariant copy = source.FScalar;
      target.FElements.reset();
      target.FScalar = std::move(copy);
      target.FState = TVar::TState::Scalar;
      return;
    }
    case TVar::TState::Array: {
      std::shared_ptr<TElementBlock> shared = source.FElements;
      target.FScalar = TVariant();
      target.FElements = std::move(shared);
      target.FState = TVar::TState::Array;
      return;
    }
  }
}

void CopyVar(TVar& target, const TVar& source) {
  AnsiString name = source.Name;
  AssignVar(target, source);
  target.Name = std::move(name);
}

void SetVarValue(TVar& target, const TVariant& value) {
  TVariant copy = value;  // `value` may belong to the target itself
  target.FElements.reset();
  target.FScalar = std::move(copy);
  target.FState = TVar::TState::Scalar;
}

TVariant GetVarValue(const TVar& source, const TVariant& fallback) {
  if (!source.IsScalar()) return fallback;
  const TVariant& value = source.Scalar();
  return value.IsNull() ? fallback : value;
}

const TVarArray& GetArrayItems(const TVar& source) {
  static const TVarArray noItems;
  return source.IsArray() ? source.Items() : noItems;
}

TVar* FindArrayItem(TVarArray& items, const AnsiString& key) {
  for (TVar& item : items) {
    if (item.Name == key) return &item;
  }
  return nullptr;
}

const TVar* FindArrayItem(const TVarArray& items, const AnsiString& key) {
  for (const TVar& item : items) {
    if (item.Name == key) return &item;
  }
  return nullptr;
}

// Only keys in canonical decimal form (no sign, no leading zeros) up to the
// length of the array can block a candidate, so one pass marks them and the
// first unmarked candidate is the answer; among length + 1 candidates one is
// always free.
AnsiString NextArrayKey(const TVarArray& items) {
  const size_t candidates = items.size() + 1;
  std::vector<bool> taken(candidates, false);
  for (const TVar& item : items) {
    const AnsiString& key = item.Name;
    if (key.empty() || (key.size() > 1 && key[0] == '0')) continue;
    size_t number = 0;
    const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
    if (error == std::errc() && end == key.data() + key.size() && number < candidates) {
      taken[number] = true;
    }
  }
  size_t free = 0;
  while (taken[free]) ++free;
  return std::to_string(free);
}

TVar& AddArrayItem(TVar& target, const AnsiString& key) {
  AnsiString itemKey = key;  // `key` may be a name inside the target
  if (target.FState != TVar::TState::Array) {
    target.FScalar = TVariant();
    target.FElements = std::make_shared<TElementBlock>();
    target.FState = TVar::TState::Array;
  }
  TElementBlock& elements = target.OwnElements();
  if (itemKey.empty()) itemKey = elements.NextKey();
  TVar item;
  NewVar(item, itemKey, TVariant::Null());
  return elements.Append(std::move(item));
}

TVar* FindElement(TVar& array, const AnsiString& key) {
  if (!array.IsArray()) return nullptr;
  return array.OwnElements().Find(key);
}

void FreeVar(TVar& target) {
  target.FElements.reset();
  target.FScalar = TVariant();
  target.FState = TVar::TState::None;
  target.Name.clear();
}

void InitVar(TVar& target) {
  FreeVar(target);
}

// --- TVarMemory ----------------------------------------------------------------

TVarMemory::TVarMemory() {
  FItems.reserve(MemoryCapacity);
}

TVarMemory::~TVarMemory() {
  Clear();
}

void TVarMemory::Clear() {
  for (TVar& item : FItems) FreeVar(item);
  FItems.clear();  // keeps the reserved storage
}

// The slot is filled completely before it is appended, so a failure leaves the
// memory as it was; any such failure reads as a full memory.
int32_t TVarMemory::Add(const TVar& variable) {
  if (Count() >= MemoryCapacity) throw Exception(Message(TMessageId::MemoryOverflow));
  try {
    TVar slot;
    slot.Name = variable.Name;
    AssignVar(slot, variable);
    FItems.push_back(std::move(slot));
  } catch (const std::exception&) {
    throw Exception(Message(TMessageId::MemoryOverflow));
  }
  return Count() - 1;
}

int32_t TVarMemory::IndexOf(const AnsiString& name) const {
  for (int32_t index = 0; index < Count(); ++index) {
    if (FItems[static_cast<size_t>(index)].Name == name) return index;
  }
  return -1;
}

TVar& TVarMemory::GetVar(const AnsiString& name) {
  const int32_t found = IndexOf(name);
  if (found >= 0) return Item(found);
  TVar variable;
  NewVar(variable, name, TVariant::Null());
  return Item(Add(variable));
}

}  // namespace zelk
