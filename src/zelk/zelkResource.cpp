#include "zelkResource.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "zelkAssert.h"
#include "zelkLimits.h"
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

// What the allocator keeps beside each allocation (glibc: a size word, and
// rounding to 16 bytes), charged with it so that the cap bounds the memory
// the process really takes.
constexpr size_t kAllocationOverhead = 16;

// The heap bytes a string holds beyond its own object: none while its text
// fits in the object itself, else its capacity and the terminating zero.
constexpr size_t kInlineCapacity = 15;  // libstdc++'s short-string capacity
size_t HeapBytes(size_t capacity) {
  return capacity > kInlineCapacity ? capacity + 1 + kAllocationOverhead : 0;
}
size_t HeapBytes(const AnsiString& text) {
  return HeapBytes(text.capacity());
}

// A charge to the running engine's memory account made before a block is
// allocated, so that the cap is checked before the memory is taken. It is
// given back if the block is not made (the allocation failed, or a later
// step threw); Settle hands it to the block made, corrected to what the
// block really holds.
class TPendingCharge {
 public:
  explicit TPendingCharge(size_t bytes) : FAccount(ChargeMemory(bytes)), FBytes(bytes) {}
  ~TPendingCharge() {
    if (FAccount == nullptr) return;
    FAccount->Refund(FBytes);
    FAccount->Release();
  }
  TPendingCharge(const TPendingCharge&) = delete;
  TPendingCharge& operator=(const TPendingCharge&) = delete;

  // The account the block now owes `actual` bytes to (nullptr outside an
  // accounted run). The difference to the estimate is the allocator's
  // rounding, already taken, so it is not held against the cap.
  TMemoryAccount* Settle(size_t actual) {
    TMemoryAccount* account = FAccount;
    FAccount = nullptr;
    if (account != nullptr && actual > FBytes) account->Charge(actual - FBytes, 0);
    if (account != nullptr && actual < FBytes) account->Refund(FBytes - actual);
    return account;
  }

 private:
  TMemoryAccount* FAccount;
  size_t FBytes;
};

// A whole number below 1E15 has at most 15 digits, all significant: the
// general format of FormatDouble writes them as they are, with no point and
// no exponent, which is the integer's decimal text. Keys and texts made of
// counters are nearly always such numbers, and writing the integer costs a
// fraction of the general formatter.
bool IsWholeDouble(double value) {
  constexpr double kWholeLimit = 1e15;
  return value > -kWholeLimit && value < kWholeLimit && value == std::trunc(value);
}

// Appends the decimal text of `value`, as std::to_string writes it.
void AppendDecimal(AnsiString& text, int64_t value) {
  char digits[kMaxDecimalLength];
  text.append(digits, WriteDecimal(digits, value));
}

// The decimal text of `value` as a string of its own, as std::to_string
// makes it (a short text inside the string).
AnsiString DecimalText(int64_t value) {
  char digits[kMaxDecimalLength];
  return AnsiString(digits, WriteDecimal(digits, value));
}

// Gives a block's charge back to its account (nullptr: it was not charged).
void RefundBlock(TMemoryAccount* account, size_t bytes) {
  if (account == nullptr) return;
  account->Refund(bytes);
  account->Release();
}

}  // namespace

// --- TVariant --------------------------------------------------------------

namespace {

// A text block is charged a header of kTextHeaderCharge bytes, the
// allocator's overhead and the heap bytes a string of its capacity takes
// (HeapBytes): about what it takes, its bytes after it or in the string it
// adopted, so that the cap bounds the memory really taken.
constexpr size_t kTextHeaderCharge = 64;

size_t TextBlockCharge(size_t capacity) {
  return kTextHeaderCharge + kAllocationOverhead + HeapBytes(capacity);
}

// The bytes of a block and what lies after it, in units aligned as the
// block is.
struct alignas(TTextBlock) TTextBlockUnit {
  std::byte Bytes[alignof(TTextBlock)];
};
size_t TextBlockUnits(size_t tail) {
  return (sizeof(TTextBlock) + tail + sizeof(TTextBlockUnit) - 1) / sizeof(TTextBlockUnit);
}

}  // namespace

TTextBlock::TOwned TTextBlock::Make(size_t capacity) {
  if (capacity > std::numeric_limits<size_t>::max() / 2) throw std::bad_alloc();
  TTextBlockUnit* units = std::allocator<TTextBlockUnit>().allocate(TextBlockUnits(capacity));
  TOwned block(std::construct_at(reinterpret_cast<TTextBlock*>(units)));
  block->Bytes = reinterpret_cast<char*>(block.get() + 1);
  block->Capacity = capacity;
  return block;
}

TTextBlock::TOwned TTextBlock::Adopt(AnsiString&& text) {
  TTextBlockUnit* units =
      std::allocator<TTextBlockUnit>().allocate(TextBlockUnits(sizeof(AnsiString)));
  TOwned block(std::construct_at(reinterpret_cast<TTextBlock*>(units)));
  AnsiString* adopted =
      std::construct_at(reinterpret_cast<AnsiString*>(block.get() + 1), std::move(text));
  block->Adopted = true;
  block->Bytes = adopted->data();
  block->Capacity = adopted->capacity();
  block->Used = adopted->size();
  return block;
}

AnsiString* TTextBlock::AdoptedText() {
  return Adopted ? std::launder(reinterpret_cast<AnsiString*>(this + 1)) : nullptr;
}

void TTextBlock::Destroy(TTextBlock* block) noexcept {
  RefundBlock(block->Account, block->Charge());
  size_t tail = block->Capacity;
  if (AnsiString* adopted = block->AdoptedText()) {
    std::destroy_at(adopted);
    tail = sizeof(AnsiString);
  }
  std::destroy_at(block);
  std::allocator<TTextBlockUnit>().deallocate(reinterpret_cast<TTextBlockUnit*>(block),
                                              TextBlockUnits(tail));
}

size_t TTextBlock::Charge() const {
  return TextBlockCharge(Capacity);
}

namespace {

// Appends `text` to the used bytes of `block`, which has room for it, a
// mebibyte at a time with a look at the run's cancellation between: copying
// a text of hundreds of megabytes takes longer than a run may overrun its
// deadline. The pieces may come from below the used length of the block
// itself, which appending leaves be.
void AppendInPieces(TTextBlock& block, std::string_view text) {
  constexpr size_t kPiece = size_t{1} << 20;
  ZELK_ASSERT(text.size() <= block.Room(), "AppendInPieces past the room of a text block");
  while (text.size() > kPiece) {
    std::memcpy(block.End(), text.data(), kPiece);
    block.Used += kPiece;
    text.remove_prefix(kPiece);
    SpendWork(WorkBetweenChecks);
  }
  if (text.empty()) return;
  std::memcpy(block.End(), text.data(), text.size());
  block.Used += text.size();
}

// The capacity of a string reserved for `requested` bytes (libstdc++): the
// short form's, or at least twice it. Blocks take that room, which fixes
// their charge and when a text growing in them moves.
size_t ReservedCapacity(size_t requested) {
  if (requested <= kInlineCapacity) return kInlineCapacity;
  return std::max(requested, 2 * kInlineCapacity);
}

// A new block holding `text`, with room for `capacity` bytes in all (as
// ReservedCapacity rounds it).
TSharedBlock* NewTextBlock(std::string_view text, size_t capacity) {
  capacity = ReservedCapacity(capacity);
  TPendingCharge charge(TextBlockCharge(capacity));
  TTextBlock::TOwned block = TTextBlock::Make(capacity);
  AppendInPieces(*block, text);
  block->Appended = true;
  block->Account = charge.Settle(block->Charge());
  return block.release();  // owned by the holder count from here on
}

// A new block with room for `capacity` bytes holding `first` and then
// `second`, which fit in it; charged for that room, and not made by
// appending (a copy).
[[gnu::always_inline]] inline TSharedBlock* TextBlockOfPieces(std::string_view first,
                                                              std::string_view second,
                                                              size_t capacity) {
  TPendingCharge charge(TextBlockCharge(capacity));
  TTextBlock::TOwned block = TTextBlock::Make(capacity);
  std::memcpy(block->Bytes, first.data(), first.size());
  if (!second.empty()) std::memcpy(block->Bytes + first.size(), second.data(), second.size());
  block->Used = first.size() + second.size();
  block->Account = charge.Settle(block->Charge());
  return block.release();  // owned by the holder count from here on
}

TTextBlock& TextBlockOf(TSharedBlock* block) {
  return static_cast<TTextBlock&>(*block);
}

// A text's length is kept in 32 bits; a longer text is the memory fault.
uint32_t TextLength(size_t length) {
  if (length > std::numeric_limits<uint32_t>::max()) {
    throw Exception(Message(TMessageId::MemoryOverflow));
  }
  return static_cast<uint32_t>(length);
}

// The text of a value an operator turns into text, as ToText makes it
// (raising as it raises): a text where it lies, an integer or a whole
// Double written into a buffer here, any other value made by ToText.
class TTextOf {
 public:
  explicit TTextOf(const TVariant& value) {
    switch (value.Type()) {
      case TVarType::String:
        FText = value.AsString();
        return;
      case TVarType::Integer:
      case TVarType::Int64:
        FText = std::string_view(FDigits, WriteDecimal(FDigits, value.AsInteger()));
        return;
      case TVarType::Double:
        if (IsWholeDouble(value.AsDouble())) {
          FText = std::string_view(FDigits,
                                   WriteDecimal(FDigits, static_cast<int64_t>(value.AsDouble())));
          return;
        }
        break;
      default:
        break;
    }
    FMade = value.ToText();
    FText = FMade;
  }
  TTextOf(const TTextOf&) = delete;
  TTextOf& operator=(const TTextOf&) = delete;

  std::string_view Text() const { return FText; }
  // The text as a string of its own, as ToText returns it (the one ToText
  // made, or one made as ToText makes it).
  AnsiString Take() {
    if (FMade.empty() && !FText.empty()) return AnsiString(FText);
    return std::move(FMade);
  }

 private:
  char FDigits[kMaxDecimalLength];
  AnsiString FMade;
  std::string_view FText;
};

}  // namespace

// The empty text holds no block.
TVariant TVariant::String(AnsiString value) {
  TVariant result;
  result.FType = TVarType::String;
  if (value.empty()) return result;
  result.FLength = TextLength(value.size());
  TPendingCharge charge(TextBlockCharge(value.capacity()));
  TTextBlock::TOwned block;
  if (value.capacity() <= kInlineCapacity) {
    // A short string holds its bytes in itself: a block of the same room
    // holds them in one allocation.
    block = TTextBlock::Make(kInlineCapacity);
    std::memcpy(block->Bytes, value.data(), value.size());
    block->Used = value.size();
  } else {
    block = TTextBlock::Adopt(std::move(value));
  }
  block->Account = charge.Settle(block->Charge());
  result.FBlock = block.release();  // owned by the holder count from here on
  result.FPayload = TPayload::Text;
  return result;
}

size_t TVariant::BlockCharge() const {
  return FPayload == TPayload::Text ? TextBlockOf(FBlock).Charge() : 0;
}

TVariant TVariant::OwnCopy() const {
  if (FPayload != TPayload::Text) return *this;
  // The room of a string reserved for the capacity, in one allocation.
  TVariant result;
  result.FType = TVarType::String;
  result.FLength = FLength;
  result.FBlock = TextBlockOfPieces(AsString(), std::string_view(),
                                    ReservedCapacity(TextBlockOf(FBlock).Capacity));
  result.FPayload = TPayload::Text;
  return result;
}

TVariant TVariant::WideText(std::u16string_view value) {
  return String(WideToAnsi(value));
}

// `$s .= "x"` reaches here with the left text held by $s, by the copy the
// assignment reads it into and by earlier results, all of one length: a count
// of holders cannot tell the owner, the length can. A left text that ends
// where its block's bytes end grows in place; one that does not (an older
// copy, or a prefix) is copied. A text that outgrows a block made by appending
// moves to a new block of twice the size, which keeps n appends O(n) in all;
// the first append to a text makes a block of the exact size, so that a text
// made once by "." takes no more memory than its bytes.
TVariant TVariant::Concat(const TVariant& left, const TVariant& right) {
  const TTextOf converted(right);
  return ConcatText(left, converted.Text());
}

TVariant TVariant::ConcatText(const TVariant& left, std::string_view rightText) {
  if (left.FType != TVarType::String) {
    CheckMemory(rightText.size());
    AnsiString text = TTextOf(left).Take();
    text += rightText;
    return String(std::move(text));
  }
  if (rightText.empty()) return left;
  const uint32_t length = TextLength(size_t{left.FLength} + rightText.size());
  TVariant result;
  result.FType = TVarType::String;
  result.FLength = length;
  // The payload is set once the block is there: making a block may fail.
  if (left.FPayload == TPayload::Text) {
    TTextBlock& leftBlock = TextBlockOf(left.FBlock);
    const bool atEnd = leftBlock.Used == left.FLength;
    if (atEnd && leftBlock.Room() >= rightText.size()) {
      // In place: the bytes appended lie past every holder's length. The
      // right text may lie in this very block, below the end, untouched.
      AppendInPieces(leftBlock, rightText);
      result.FBlock = left.FBlock;
      result.FPayload = TPayload::Text;
      result.Retain();
      return result;
    }
    const TTextBlock& block = TextBlockOf(left.FBlock);
    const size_t room = atEnd && block.Appended ? size_t{length} * 2 : length;
    result.FBlock = NewTextBlock(left.AsString(), room);
  } else {
    result.FBlock = NewTextBlock(std::string_view(), length);
  }
  result.FPayload = TPayload::Text;
  AppendInPieces(TextBlockOf(result.FBlock), rightText);
  return result;
}

// The copy of the literal is a block of the literal's own capacity, holding
// the literal with `right` in its room; where `right` does not fit, the copy is
// the left text a new block of the exact length is made from, as Concat
// makes it for a left text whose block was not made by appending.
TVariant TVariant::ConcatLiteral(const TVariant& literal, const TVariant& right, size_t held) {
  ZELK_ASSERT(literal.FPayload == TPayload::Text, "ConcatLiteral of a text without a block");
  const TTextOf converted(right);
  const std::string_view rightText = converted.Text();
  const std::string_view leftText = literal.AsString();
  const size_t capacity = TextBlockOf(literal.FBlock).Capacity;
  if (rightText.size() > capacity - leftText.size()) {
    TVariant result;
    result.FType = TVarType::String;
    result.FLength = TextLength(leftText.size() + rightText.size());
    result.FBlock = NewTextBlock(leftText, result.FLength);
    result.FPayload = TPayload::Text;
    AppendInPieces(TextBlockOf(result.FBlock), rightText);
    ReleaseLiteral(held);
    return result;
  }
  ReleaseLiteral(held);
  TVariant result;
  result.FType = TVarType::String;
  result.FLength = TextLength(leftText.size() + rightText.size());
  result.FBlock = TextBlockOfPieces(leftText, rightText, capacity);
  result.FPayload = TPayload::Text;
  return result;
}

namespace {

// Whether an element's key is `key`: the lengths and the first bytes are
// compared inline before memcmp sees the rest, so that a walk over short
// keys of one length (‘apple’, ‘pear’, ‘plum’) calls it only for the key
// it finds. (A hash table's probe meets the key it looks for nearly
// always, and compares as std::string does.)
[[gnu::always_inline]] inline bool SameKey(const AnsiString& name, std::string_view key) {
  return name.size() == key.size() &&
         (key.empty() || (name.front() == key.front() &&
                          std::memcmp(name.data() + 1, key.data() + 1, key.size() - 1) == 0));
}

// Appends `text` to the used bytes of `block` where it has room for it and
// the length stays within a text's limit; false, with nothing changed,
// otherwise.
// A short text is copied byte by byte, inline: a call of memcpy costs more
// than the few bytes of a character or a number.
[[gnu::always_inline]] inline bool AppendWithin(TTextBlock& block, std::string_view text) {
  constexpr size_t kShort = 24;
  if (text.size() > block.Room() ||
      block.Used + text.size() > std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  if (text.size() > kShort) {
    AppendInPieces(block, text);
    return true;
  }
  char* out = block.End();
  for (const char byte : text) *out++ = byte;
  block.Used += text.size();
  return true;
}

// AppendWithin of a number's text, as ToText writes it (a whole Double as
// the integer it is, see IsWholeDouble); false for the other kinds, which
// the operator's routine converts.
[[gnu::noinline]] bool AppendNumberWithin(TTextBlock& block, const TVariant& value) {
  int64_t whole = 0;
  switch (value.Type()) {
    case TVarType::Integer:
    case TVarType::Int64:
      whole = value.AsInteger();
      break;
    case TVarType::Double:
      if (!IsWholeDouble(value.AsDouble()))
        return AppendWithin(block, FormatDouble(value.AsDouble()));
      whole = static_cast<int64_t>(value.AsDouble());
      break;
    default:
      return false;
  }
  char digits[kMaxDecimalLength];
  return AppendWithin(block, std::string_view(digits, WriteDecimal(digits, whole)));
}

}  // namespace

bool AppendTextWithin(TTextBlock& block, uint32_t& length, std::string_view text) {
  if (block.Used != length || !AppendWithin(block, text)) return false;
  length = static_cast<uint32_t>(block.Used);
  return true;
}

bool AppendInPlace(TVar& target, const TVar& operand) {
  TVariant& held = target.FValue;
  if (held.FPayload != TVariantBits::TPayload::Text || &target == &operand || !operand.IsScalar()) {
    return false;
  }
  TTextBlock& block = TextBlockOf(held.FBlock);
  if (block.Used != held.FLength) return false;
  const TVariant& value = operand.FValue;
  const bool appended = value.FType == TVarType::String ? AppendWithin(block, value.AsString())
                                                        : AppendNumberWithin(block, value);
  if (!appended) return false;
  held.FLength = static_cast<uint32_t>(block.Used);
  return true;
}

void ConcatInto(TVar& target, const TVar& operand) {
  static const TVariant emptyText = TVariant::String(AnsiString());  // holds no block
  const auto text = [](const TVar& value) -> const TVariant& {
    return value.IsScalar() && !value.Scalar().IsNull() ? value.FValue : emptyText;
  };
  const TTextOf converted(text(operand));
  const std::string_view rightText = converted.Text();
  TVariant& held = target.FValue;
  if (held.FPayload == TVariantBits::TPayload::Text && !rightText.empty()) {
    TTextBlock& block = TextBlockOf(held.FBlock);
    if (block.Used == held.FLength && AppendWithin(block, rightText)) {
      held.FLength = static_cast<uint32_t>(block.Used);
      return;
    }
  }
  // Made before the target's old value is let go, as SetVarValue would
  // store it, without a copy counted and dropped.
  target.HoldScalar(TVariant::ConcatText(text(target), rightText));
}

bool TVariant::operator==(const TVariant& other) const {
  if (FType != other.FType || FWidth != other.FWidth) return false;
  switch (FType) {
    case TVarType::Null:
    case TVarType::Empty:
      return true;
    case TVarType::Boolean:
      return FBoolean == other.FBoolean;
    case TVarType::Integer:
    case TVarType::Int64:
      return FInteger == other.FInteger;
    case TVarType::Double:
      return FDouble == other.FDouble;
    case TVarType::String:
      return AsString() == other.AsString();
  }
  return false;
}

// Numbers are written straight into `text`: a key like "k$i" is made of
// one.
void TVariant::AppendText(AnsiString& text) const {
  switch (FType) {
    case TVarType::String:
      text += AsString();
      return;
    case TVarType::Integer:
    case TVarType::Int64:
      AppendDecimal(text, FInteger);
      return;
    case TVarType::Double:
      if (IsWholeDouble(FDouble)) {
        AppendDecimal(text, static_cast<int64_t>(FDouble));
      } else {
        text += FormatDouble(FDouble);
      }
      return;
    default:
      text += ToText();
      return;
  }
}

std::string_view TVariant::AsString() const {
  ZELK_ASSERT(FType == TVarType::String, "AsString on a value that is no String");
  if (FPayload != TPayload::Text) return std::string_view();
  return std::string_view(TextBlockOf(FBlock).Bytes, FLength);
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
      return DecimalText(FInteger);
    case TVarType::Double:
      return FormatDouble(FDouble);
    case TVarType::String:
      return AnsiString(AsString());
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
      if (!ParseNumber(AsString(), value)) RaiseValueTypeError();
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
      if (ParseNumber(AsString(), value)) return RoundToInt32(value);
      // A Boolean word read as an integer counts 1 for true, unlike the
      // Boolean kind itself, which counts -1.
      if (IsWord(AsString(), "true")) return 1;
      if (IsWord(AsString(), "false")) return 0;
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
      if (IsWord(AsString(), "true")) return true;
      if (IsWord(AsString(), "false")) return false;
      double value = 0;
      if (ParseNumber(AsString(), value)) return value != 0;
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
  // Whole numbers first, -0 among them ("0"): counters are.
  if (IsWholeDouble(value)) return DecimalText(static_cast<int64_t>(value));
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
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

namespace {

// The key in canonical decimal form of `number`, made without the
// formatting of std::to_string (a short key sits inside its string).
AnsiString DecimalKey(size_t number) {
  return DecimalText(static_cast<int64_t>(number));
}

// The number a key in canonical decimal form (no sign, no leading zero, ASCII
// digits only) stands for; false for any other key.
bool CanonicalIndex(std::string_view key, size_t& number) {
  if (key.empty() || (key.size() > 1 && key[0] == '0')) return false;
  // Up to 19 digits cannot overflow: read by hand, as every store into a
  // list and every read by number asks this of a short key.
  constexpr size_t safeDigits = 19;
  if (key.size() <= safeDigits) {
    size_t value = 0;
    for (const char digit : key) {
      if (digit < '0' || digit > '9') return false;
      value = value * 10 + static_cast<size_t>(digit - '0');
    }
    number = value;
    return true;
  }
  const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
  return error == std::errc() && end == key.data() + key.size();
}

}  // namespace

// The elements of an array and what is known about their keys, which decides
// how an element is found by key:
// - Dense: element i is keyed with the decimal text of i (a list built with
//   ‘$a[] = …’, or by "array"): a key is found by its number, without any
//   index, and the next free key is the length.
// - Indexed: an open-addressing table of element positions by key, 4 bytes a
//   slot and at most half full, kept up to date as elements are added.
// - Unknown: short arrays (a walk costs less than an index) and arrays handed
//   out for editing (MutableItems, which may change keys and order); a long
//   one is looked at again the next time a key is searched.
// The elements and what is known of their keys are TElementList's, in the
// header, so that OwnListElement reads them inline.
struct TElementBlock : TElementList {
  // Element position + 1 by key hash; 0 is a free slot. The first element
  // with a key is the one kept, as a walk would find it.
  std::vector<uint32_t> Slots;
  // Every decimal key below it is taken (the smallest free key only grows
  // while keys are only added).
  size_t NextFreeHint = 0;
  // The account the block is charged to (nullptr when it was made outside an
  // accounted run) and the bytes charged: the block, the element slots, the
  // index and the keys too long to sit inside their strings. The nested
  // values' blocks are charged on their own. The charge follows what the
  // block's own operations add; what a MutableItems editor removes stays
  // charged until the block is freed, which only overstates the use.
  TMemoryAccount* Account = nullptr;
  size_t Charged = 0;

  // The fixed part of the charge: the block itself.
  static size_t FixedBytes() { return sizeof(TElementBlock) + kAllocationOverhead; }
  // The charge for the element storage: every segment and the segment
  // table, as allocated, whether their elements are made yet or not.
  static size_t StorageBytes(const TVarArray& items) {
    return items.HeapBytes() + items.Allocations() * kAllocationOverhead;
  }

  // A block holding `items`, charged to the running engine.
  static std::unique_ptr<TElementBlock> Make(TVarArray items) {
    size_t keyBytes = 0;
    for (const TVar& item : items) keyBytes += HeapBytes(item.Name);
    TPendingCharge charge(FixedBytes() + StorageBytes(items) + keyBytes);
    auto block = std::make_unique<TElementBlock>(std::move(items));
    block->Charged = FixedBytes() + StorageBytes(block->Items) + keyBytes;
    block->Account = charge.Settle(block->Charged);
    return block;
  }

  // A copy of `other`, charged before the elements are copied: copying on
  // write costs as much as the elements are many.
  static std::unique_ptr<TElementBlock> Copy(const TElementBlock& other) {
    const size_t estimate = FixedBytes() +
                            TVarArray::ReservedBytes(other.Items.size(), kAllocationOverhead) +
                            other.Slots.size() * sizeof(uint32_t) + other.KeyBytes();
    TPendingCharge charge(estimate);
    SpendWork(static_cast<int64_t>(other.Items.size() >> 4));
    auto block = std::make_unique<TElementBlock>(other);
    block->Charged = estimate;
    block->Account = charge.Settle(block->Charged);
    return block;
  }

  explicit TElementBlock(TVarArray items = TVarArray()) : TElementList(std::move(items)) {}
  TElementBlock(const TElementBlock& other)
      : TElementList(other), Slots(other.Slots), NextFreeHint(other.NextFreeHint) {}
  TElementBlock& operator=(const TElementBlock&) = delete;

  // The heap bytes of the keys, as charged: what is charged beyond the block
  // and its slots and index.
  size_t KeyBytes() const {
    return Charged - std::min(Charged, FixedBytes() + StorageBytes(Items) +
                                           Slots.capacity() * sizeof(uint32_t));
  }

  // Charges `extra` bytes about to be added to this block. A block made
  // outside an accounted run is charged in full the first time a run grows
  // it, so that a host's array cannot grow unaccounted.
  void ChargeMore(size_t extra) {
    if (extra == 0 && Account != nullptr) {
      ChargeNothing();
      return;
    }
    ChargeBytes(extra);
  }

  // ChargeMore of bytes, out of line: an append into a segment with room
  // charges none.
  [[gnu::noinline]] void ChargeBytes(size_t extra) {
    if (Account != nullptr) {
      const TRunBudget* budget = CurrentBudget();
      Account->Charge(extra, budget != nullptr ? budget->Limit() : 0);
    } else {
      Account = ChargeMemory(Charged + extra);
    }
    Charged += extra;
  }

  // ChargeMore(0) of a block with an account: the account's Charge of no
  // bytes, which adds nothing and raises where the account is past the
  // limit already, made without touching the account's counters.
  void ChargeNothing() const {
    const TRunBudget* budget = CurrentBudget();
    if (budget == nullptr) return;
    const int64_t limit = budget->Limit();
    if (limit > 0 && Account->Used() > limit) RaiseMemoryLimit();
  }

  // Releasing an array releases the arrays nested in it. However deeply a
  // script nested them, that must not recurse once per level (a loop of
  // ‘$a = array($a)’ nests a value 100,000 levels deep in a second): the
  // nested blocks this one alone holds are taken out and released one after
  // the other, each after its own such blocks were taken out.
  ~TElementBlock() {
    RefundBlock(Account, Charged);
    std::vector<std::unique_ptr<TElementBlock>> pending;
    TakeNestedBlocks(Items, pending);
    while (!pending.empty()) {
      std::unique_ptr<TElementBlock> block = std::move(pending.back());
      pending.pop_back();
      TakeNestedBlocks(block->Items, pending);
    }
  }

  // A nested block held more than once (‘array($a, $a)’ holds $a's block
  // twice) loses this hold here, so that the last of its holders, in this
  // array or a later one, takes it out rather than freeing it by recursion.
  static void TakeNestedBlocks(TVarArray& items,
                               std::vector<std::unique_ptr<TElementBlock>>& pending) {
    for (TVar& item : items) {
      TVariant& value = item.FValue;
      if (value.FPayload != TVariant::TPayload::Elements) continue;
      if (value.FBlock->Holders == 1) {
        pending.emplace_back(static_cast<TElementBlock*>(value.FBlock));
      } else {
        --value.FBlock->Holders;
      }
      value.Forget();
    }
  }

  // The value of an array TVar holding `block`.
  static TVariant Hold(std::unique_ptr<TElementBlock> block) {
    TVariant value;
    value.FBlock = block.release();  // owned by the holder count from here on
    value.FPayload = TVariant::TPayload::Elements;
    value.FVarState = static_cast<uint8_t>(TVar::TState::Array);
    return value;
  }

  // Arrays shorter than this are walked; an index would cost more than it saves.
  static constexpr size_t IndexThreshold = 16;

  // Keys are mostly short ("k123", "name"): eight bytes at a time, each
  // word mixed by a multiplication, and the high bits folded into the low
  // ones the table's mask keeps. The table decides nothing but where a
  // search starts, so any mix that spreads the keys serves.
  static size_t Hash(std::string_view key) {
    constexpr uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    uint64_t hash = key.size() * kMultiplier;
    const char* bytes = key.data();
    size_t left = key.size();
    while (left >= sizeof(uint64_t)) {
      uint64_t word = 0;
      std::memcpy(&word, bytes, sizeof word);
      hash = (hash ^ word) * kMultiplier;
      hash ^= hash >> 32;
      bytes += sizeof word;
      left -= sizeof word;
    }
    uint64_t tail = 0;
    for (size_t i = 0; i < left; ++i)
      tail |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    hash = (hash ^ tail) * kMultiplier;
    return static_cast<size_t>(hash ^ (hash >> 29));
  }

  // Puts the element at `position` into the table unless an earlier element
  // has its key; the table has room.
  void Insert(size_t position, const AnsiString& key) {
    const size_t mask = Slots.size() - 1;
    for (size_t slot = Hash(key) & mask;; slot = (slot + 1) & mask) {
      if (Slots[slot] == 0) {
        Slots[slot] = static_cast<uint32_t>(position + 1);
        return;
      }
      if (Items[Slots[slot] - 1].Name == key) return;
    }
  }

  // Positions are kept in 32 bits; an array of 2^32 elements would not fit
  // in memory anyway.
  void BuildTable(size_t capacity) {
    size_t size = 32;
    while (size < capacity * 2) size *= 2;
    if (size > Slots.capacity()) ChargeMore((size - Slots.capacity()) * sizeof(uint32_t));
    Slots.assign(size, 0);
    size_t position = 0;
    for (const TVar& item : Items) Insert(position++, item.Name);
  }

  // Whether every key is the decimal text of its position ("0".."n-1").
  bool KeysArePositions() const {
    size_t position = 0;
    for (const TVar& item : Items) {
      size_t number = 0;
      if (!CanonicalIndex(item.Name, number) || number != position++) return false;
    }
    return true;
  }

  // Looks at the keys of an array long enough to need more than a walk.
  void ClassifyKeys() {
    const bool dense = KeysArePositions();
    NextFreeHint = 0;
    if (dense) {
      Keys = TKeys::Dense;
      Slots = std::vector<uint32_t>();
    } else {
      // The table first: when the cap stops its charge, the array stays
      // one that is walked, not an indexed one without a table.
      BuildTable(Items.size());
      Keys = TKeys::Indexed;
    }
  }

  TVar* Find(std::string_view key) {
    if (Keys == TKeys::Unknown && Items.size() >= IndexThreshold) ClassifyKeys();
    switch (Keys) {
      case TKeys::Dense: {
        size_t number = 0;
        return CanonicalIndex(key, number) && number < Items.size() ? &Items[number] : nullptr;
      }
      case TKeys::Indexed: {
        const size_t mask = Slots.size() - 1;
        for (size_t slot = Hash(key) & mask; Slots[slot] != 0; slot = (slot + 1) & mask) {
          TVar& item = Items[Slots[slot] - 1];
          if (item.Name == key) return &item;
        }
        return nullptr;
      }
      case TKeys::Unknown:
        break;
    }
    for (TVar& item : Items)
      if (SameKey(item.Name, key)) return &item;
    return nullptr;
  }

  // The element at `index` where the keys are the positions (Find of the
  // index's decimal text finds it there); nullptr where Find must decide.
  TVar* AtPosition(int64_t index) {
    if (Keys == TKeys::Unknown && Items.size() >= IndexThreshold) ClassifyKeys();
    if (Keys == TKeys::Unknown) {
      // A short array whose keys are its positions (‘array(...)’) is
      // marked so, as ClassifyKeys marks a long one, which costs no table:
      // found by position from then on. Find of a key, the next key and an
      // append come out the same for it marked or walked.
      if (!KeysArePositions()) {
        // Walked for the index's text, as Find walks it.
        char digits[kMaxDecimalLength];
        return Find(std::string_view(digits, WriteDecimal(digits, index)));
      }
      Keys = TKeys::Dense;
    }
    if (Keys != TKeys::Dense || index < 0 || static_cast<uint64_t>(index) >= Items.size()) {
      return nullptr;
    }
    return &Items[static_cast<size_t>(index)];
  }

  AnsiString NextKey() {
    if (Keys == TKeys::Unknown && Items.size() >= IndexThreshold) ClassifyKeys();
    switch (Keys) {
      case TKeys::Dense:
        return DecimalKey(Items.size());
      case TKeys::Indexed:
        while (Find(DecimalKey(NextFreeHint)) != nullptr) ++NextFreeHint;
        return DecimalKey(NextFreeHint);
      case TKeys::Unknown:
        break;
    }
    return NextArrayKey(Items);
  }

  // Whether the key of an appended element came from NextKey, which keeps a
  // Dense array dense without looking at the key again.
  enum class TKeyOrigin : uint8_t { Given, Next };

  // Append with the next key of a Dense array, its length, written straight
  // into the new element's key (‘$a[] = $i’ 100,000 times makes no other
  // string). The charge is Append's: the key's heap bytes as a string made
  // of its digits holds them, and the storage's growth. The last element's
  // key is the decimal text of the length less one, and counting it up by
  // one costs a digit or two where making the key anew costs a division a
  // pair of digits: "129" -> "130" (the trailing nines become zeros, the
  // digit before them counts up); "999" -> "1000" gains a digit. Inlined
  // into both of its callers: a call would cost ‘$a[] = $i’ a tenth.
  [[gnu::always_inline]] TVar& AppendNumbered() {
    const size_t count = Items.size();
    const AnsiString* last = count > 0 ? &Items[count - 1].Name : nullptr;
    size_t carry = 0;  // where the counting up stops: the trailing nines start
    if (last != nullptr) {
      carry = last->size();
      while (carry > 0 && (*last)[carry - 1] == '9') --carry;
    }
    if (last == nullptr || carry == 0 || last->size() > kInlineCapacity) {
      return AppendNumberedAnew(count);
    }
    ChargeMore(Items.GrowthBytes(kAllocationOverhead));
    TVar& item = Items.emplace_back();  // `last` stays: elements never move
    item.Name = *last;
    char* const digits = item.Name.data();
    ++digits[carry - 1];
    for (size_t at = carry; at < item.Name.size(); ++at) digits[at] = '0';
    item.FValue.FVarState = static_cast<uint8_t>(TVar::TState::Scalar);  // holding Null
    return item;
  }

  // AppendNumbered with the key made from `count`, the length.
  [[gnu::noinline]] TVar& AppendNumberedAnew(size_t count) {
    char digits[kMaxDecimalLength];
    const size_t length = WriteDecimal(digits, static_cast<int64_t>(count));
    const size_t extra =
        (length > kInlineCapacity ? HeapBytes(length) : 0) + Items.GrowthBytes(kAllocationOverhead);
    ChargeMore(extra);
    TVar& item = Items.emplace_back();
    if (length > kInlineCapacity) {
      item.Name = AnsiString(digits, length);  // exactly as long as charged
    } else {
      item.Name.assign(digits, length);
    }
    item.FValue.FVarState = static_cast<uint8_t>(TVar::TState::Scalar);  // holding Null
    return item;
  }

  // The elements of `target` for an append, made an array first when it is
  // none: a Dense array without elements (a scalar it held is lost).
  static TElementBlock& ToAppendTo(TVar& target) {
    if (!target.IsArray()) {
      auto block = Make(TVarArray());
      block->Keys = TKeys::Dense;  // no keys yet
      target.HoldElements(Hold(std::move(block)));
    }
    return target.OwnElements();
  }

  // Find, then Append(key, Given) when nothing is found and `create`; an
  // indexed array hashes the key once and puts the new element into the
  // free slot the search ended at, as Insert would.
  TVar* FindOrAppend(std::string_view key, bool create) {
    if (Keys == TKeys::Unknown && Items.size() >= IndexThreshold) ClassifyKeys();
    if (Keys != TKeys::Indexed) {
      TVar* found = Find(key);
      if (found != nullptr || !create) return found;
      return &Append(AnsiString(key), TKeyOrigin::Given);
    }
    const size_t mask = Slots.size() - 1;
    size_t slot = Hash(key) & mask;
    for (; Slots[slot] != 0; slot = (slot + 1) & mask) {
      TVar& item = Items[Slots[slot] - 1];
      if (item.Name == key) return &item;
    }
    if (!create) return nullptr;
    ChargeMore(HeapBytes(key.size()) + Items.GrowthBytes(kAllocationOverhead));
    TVar& item = Items.emplace_back();
    item.Name = AnsiString(key);  // exactly as long as charged
    item.FValue.FVarState = static_cast<uint8_t>(TVar::TState::Scalar);  // holding Null
    // Into the table as it is, which has room (it is rebuilt once half
    // full), before it grows: when the cap stops its growth, the element
    // stays in the array and the table still finds it.
    Slots[slot] = static_cast<uint32_t>(Items.size());
    if (Items.size() * 2 > Slots.size()) BuildTable(Items.size() * 2);
    return &item;
  }

  // Appends a Null element keyed `key`. The element is made in its place:
  // a list of 100,000 elements is built by as many appends.
  TVar& Append(AnsiString key, TKeyOrigin origin) {
    ChargeMore(HeapBytes(key) + Items.GrowthBytes(kAllocationOverhead));
    TVar& item = Items.emplace_back();
    item.Name = std::move(key);
    item.FValue.FVarState = static_cast<uint8_t>(TVar::TState::Scalar);  // holding Null
    const size_t position = Items.size() - 1;
    if (Keys == TKeys::Dense && origin == TKeyOrigin::Given) {
      size_t number = 0;
      if (!CanonicalIndex(item.Name, number) || number != position) Keys = TKeys::Unknown;
    } else if (Keys == TKeys::Indexed) {
      // As in FindOrAppend: in the table before it grows.
      Insert(position, item.Name);
      if (Items.size() * 2 > Slots.size()) BuildTable(Items.size() * 2);
    }
    // Indexed here rather than at the next lookup, which the two ways of
    // running a statement make at different moments (the reference finds a
    // stored element again by its path, a plan may keep it): the charge for
    // the index then lands at the same point on both.
    if (Keys == TKeys::Unknown && Items.size() >= IndexThreshold) ClassifyKeys();
    return item;
  }
};

TSharedBlock::TSharedBlock(const TSharedBlock&) : Holders(1) {}

// The last holder frees the block. An element block frees the arrays nested
// in it without recursion (see ~TElementBlock).
void TVariant::Destroy() {
  if (FPayload == TPayload::Text) {
    TTextBlock::Destroy(&TextBlockOf(FBlock));
  } else {
    std::unique_ptr<TElementBlock> owned(static_cast<TElementBlock*>(FBlock));
  }
  Forget();
}

TElementBlock& TVar::Elements() const {
  return *static_cast<TElementBlock*>(FValue.FBlock);
}

TElementBlock& TVar::OwnElements() {
  if (FValue.FBlock->Holders > 1) {
    HoldElements(TElementBlock::Hold(TElementBlock::Copy(Elements())));
  }
  return Elements();
}

void TVar::HoldNothing() {
  FValue = TVariant();
}

void TVar::HoldScalar(TVariant value) {
  value.FVarState = static_cast<uint8_t>(TState::Scalar);
  FValue = std::move(value);
}

void TVar::HoldElements(TVariant elements) {
  FValue = std::move(elements);
}

const TVarArray& TVar::Items() const {
  ZELK_ASSERT(State() == TState::Array, "Items() on a TVar that holds no array");
  return Elements().Items;
}

TVarArray& TVar::MutableItems() {
  ZELK_ASSERT(State() == TState::Array, "MutableItems() on a TVar that holds no array");
  TElementBlock& elements = OwnElements();
  elements.Keys = TElementBlock::TKeys::Unknown;  // the caller may change keys and order
  elements.Slots = std::vector<uint32_t>();
  return elements.Items;
}

void NewVar(TVar& target, const AnsiString& name, const TVariant& value) {
  TVariant copy = value;
  AnsiString nameCopy = name;
  target.HoldScalar(std::move(copy));
  target.Name = std::move(nameCopy);
}

void NewArrayVar(TVar& target, const AnsiString& name, TVarArray items) {
  AnsiString nameCopy = name;
  target.HoldElements(TElementBlock::Hold(TElementBlock::Make(std::move(items))));
  target.Name = std::move(nameCopy);
}

// The source may live inside the target (an element assigned to its own
// array), so the copy of the value is taken before anything of the target
// changes. The value, its state and its payload are one TVariant: a scalar is
// copied, an array's element block shared, which gives what matching the
// elements by position gives: the source's length, and every element a copy
// with its key.
void TVar::AssignOverBlock(TVar& target, const TVar& source) {
  TVariant copy = source.FValue;
  target.FValue = std::move(copy);
}

void CopyVar(TVar& target, const TVar& source) {
  AnsiString name = source.Name;
  AssignVar(target, source);
  target.Name = std::move(name);
}

void TVar::StoreOverBlock(TVar& target, const TVariant& value) {
  target.HoldScalar(value);  // a copy: `value` may belong to the target itself
}

void TVar::FreeBlock(TVar& target) {
  target.HoldNothing();
  target.Name.clear();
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

// Only keys in canonical decimal form up to the length of the array can block
// a candidate, so one pass marks them and the first unmarked candidate is the
// answer; among length + 1 candidates one is always free.
AnsiString NextArrayKey(const TVarArray& items) {
  const size_t candidates = items.size() + 1;
  std::vector<bool> taken(candidates, false);
  for (const TVar& item : items) {
    size_t number = 0;
    if (CanonicalIndex(item.Name, number) && number < candidates) taken[number] = true;
  }
  size_t free = 0;
  while (taken[free]) ++free;
  return std::to_string(free);
}

TVar& AddArrayItem(TVar& target, const AnsiString& key) {
  if (key.empty()) return AppendArrayItem(target);
  AnsiString itemKey = key;  // `key` may be a name inside the target
  TElementBlock& elements = TElementBlock::ToAppendTo(target);
  return elements.Append(std::move(itemKey), TElementBlock::TKeyOrigin::Given);
}

TVar& AppendArrayItem(TVar& target) {
  // The common case first: a list no other value shares.
  if (target.IsArray()) {
    TElementBlock& own = target.Elements();
    if (own.Holders == 1 && own.Keys == TElementBlock::TKeys::Dense) return own.AppendNumbered();
  }
  TElementBlock& elements = TElementBlock::ToAppendTo(target);
  if (elements.Keys == TElementBlock::TKeys::Dense) return elements.AppendNumbered();
  AnsiString key = elements.NextKey();
  return elements.Append(std::move(key), TElementBlock::TKeyOrigin::Next);
}

TVar* FindElement(TVar& array, const AnsiString& key) {
  if (!array.IsArray()) return nullptr;
  return array.OwnElements().Find(key);
}

TVar* FindOrAddElement(TVar& array, std::string_view key, bool create) {
  if (!array.IsArray() || key.empty()) {
    // An empty key adds under the next free number.
    const AnsiString keyText(key);
    TVar* found = FindElement(array, keyText);
    if (found == nullptr && create) found = &AddArrayItem(array, keyText);
    return found;
  }
  return array.OwnElements().FindOrAppend(key, create);
}

TVar* AppendListElement(TVar& array, int64_t index) {
  if (!array.IsArray()) return nullptr;
  TElementBlock& own = array.Elements();
  if (own.Holders != 1 || own.Keys != TElementBlock::TKeys::Dense || index < 0 ||
      static_cast<uint64_t>(index) != own.Items.size()) {
    return nullptr;
  }
  return &own.AppendNumbered();
}

TVar* FindListElement(TVar& array, int64_t index) {
  if (TVar* found = OwnListElement(array, index); found != nullptr) return found;
  if (!array.IsArray()) return nullptr;
  return array.OwnElements().AtPosition(index);
}

void TTextCharge::Hold(const AnsiString& text) {
  if (text.empty()) {
    Release();
    return;  // the empty text holds no block
  }
  HoldBytes(TextBlockCharge(text.capacity()));
}

size_t TTextCharge::ShortTextBytes() {
  return TextBlockCharge(0);
}

void TTextCharge::HoldBytes(size_t bytes) {
  Release();
  if (bytes == 0) return;
  FAccount = ChargeMemory(bytes);
  FBytes = bytes;
}

void TTextCharge::Release() {
  if (FAccount == nullptr) return;
  FAccount->Refund(FBytes);
  FAccount->Release();
  FAccount = nullptr;
}

void InitVar(TVar& target) {
  FreeVar(target);
}

// --- TVarMemory ----------------------------------------------------------------

// A scope made by a run (a call's parameters and locals) is charged to the
// running engine, so that nesting calls counts against the cap too.
TVarMemory::TVarMemory() {
  TPendingCharge charge((MemoryCapacity * sizeof(TVar) + kAllocationOverhead));
  FItems.reserve(MemoryCapacity);
  FAccount = charge.Settle((MemoryCapacity * sizeof(TVar) + kAllocationOverhead));
}

TVarMemory::~TVarMemory() {
  Clear();
  RefundBlock(FAccount, (MemoryCapacity * sizeof(TVar) + kAllocationOverhead));
}

void TVarMemory::Park(TRunBudget& budget) {
  Clear();
  ParkStorage(budget);
}

static_assert(TVarMemory::StorageCharge ==
              TVarMemory::MemoryCapacity * sizeof(TVar) + kAllocationOverhead);

void TVarMemory::Clear() {
  FItems.clear();  // releases every value; keeps the reserved storage
  ++FVersion;
  FLayout = 0;
  FKeptFor = nullptr;
}

void TVarMemory::ReleaseWithVariables(const void* owner, int32_t kept) {
  // Values go in slot order, as Clear lets them go.
  const size_t keep = std::min(static_cast<size_t>(kept), FItems.size());
  for (size_t index = 0; index < keep; ++index) FItems[index].DropValue();
  if (keep < FItems.size()) {
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(keep), FItems.end());
  }
  ++FVersion;
  FLayout = 0;
  FKeptFor = owner;
}

// The slot is filled completely before it is appended (the storage is
// reserved, so appending cannot fail), so a failure leaves the memory as it
// was. Only a name that cannot be copied fails, as any allocation does.
int32_t TVarMemory::Add(const TVar& variable) {
  if (Count() >= MemoryCapacity) RaiseOverflow();
  TVar slot;
  slot.Name = variable.Name;
  AssignVar(slot, variable);
  FItems.push_back(std::move(slot));
  ++FVersion;
  FLayout = 0;
  return Count() - 1;
}

void TVarMemory::RaiseOverflow() {
  throw Exception(Message(TMessageId::MemoryOverflow));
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
