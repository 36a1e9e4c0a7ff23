// Script values and variable memory.
//
// Every value a script handles is a TVar: a named slot that holds no value, one
// scalar (a TVariant), or an ordered array of further named slots whose names
// are their keys. Every copy behaves as a deep copy: a change to one copy never
// reaches another. Element arrays are shared between copies until one of them
// is changed (copy on write), so that handing an array around (reading a
// variable, passing an argument, returning a result) does not copy its
// elements. The name belongs to the slot, not to the value. Readers take a scalar with
// GetVarValue and a default of their own, which replaces arrays, missing values
// and Null, so reading never fails.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zelkAssert.h"
#include "zelkCodePage.h"
#include "zelkErrors.h"
#include "zelkLimits.h"
#include "zelkSegmentedArray.h"

namespace zelk {

class TMemoryAccount;  // zelkLimits.h
class TVar;

// The scalar kinds.
enum class TVarType : uint8_t { Null, Empty, Boolean, Integer, Int64, Double, String };

// The width and signedness an integer was made with. "!" complements in the
// same width, so it has to be kept: the operator defaults 0 and 1 are unsigned
// 8-bit (Integer kind), "!" of Empty gives the signed 8-bit -1 (Integer kind),
// and "sizeof" of a scalar gives the unsigned 32-bit 16 (Int64 kind).
enum class TIntWidth : uint8_t { Signed32, Unsigned8, Signed8, Signed64, Unsigned32 };

// The storage that values share between copies: the bytes of a text, the
// elements of an array. Counted by the values that hold it, without atomic
// operations: a value and all its copies belong to one engine, which one
// thread uses at a time (see the threading notes in README.md). A block made
// during a run is charged to the running engine's memory account
// (zelkLimits.h) before its memory is taken, and gives the charge back when
// the last holder frees it.
struct TSharedBlock {
  TSharedBlock() = default;
  TSharedBlock(const TSharedBlock&);  // a copy starts with its one holder
  TSharedBlock& operator=(const TSharedBlock&) = delete;
  uint32_t Holders = 1;
};

// The bytes of a text, shared by the values that hold a prefix of them (see
// TVariant). Used is the length in use, Capacity the room in all; the
// block never reallocates its bytes (a text that outgrows it moves to a new
// block), so a view of a holder's text stays valid while the holder keeps
// the block. A block made for its room (Make) holds its bytes right after
// itself, in the one allocation it is: a text made by "." costs one
// allocation, not one for the block and one for the bytes. A block made of
// a long string (Adopt) keeps the string, so that its bytes are not copied.
// Here rather than with the values' routines: a plan appends one byte
// inline (AppendTextInPlace).
struct TTextBlock : TSharedBlock {
  // Made by Make and Adopt alone, which give it its bytes.
  TTextBlock() = default;
  TTextBlock(const TTextBlock&) = delete;
  TTextBlock& operator=(const TTextBlock&) = delete;

  // Gives the block's charge back and frees it.
  static void Destroy(TTextBlock* block) noexcept;
  struct TDestroy {
    void operator()(TTextBlock* block) const noexcept { Destroy(block); }
  };
  using TOwned = std::unique_ptr<TTextBlock, TDestroy>;
  // A block with room for `capacity` bytes, none in use, raising
  // std::bad_alloc as operator new does.
  static TOwned Make(size_t capacity);
  // A block holding the bytes of `text`, with its capacity for room.
  static TOwned Adopt(AnsiString&& text);

  // Made by "." or ".=": a text at its end is being grown, and a full block
  // is replaced by one with room to grow further (see TVariant::Concat).
  bool Appended = false;
  // Made by Adopt (beside Appended, in the room the holder count leaves).
  bool Adopted = false;
  char* Bytes = nullptr;
  size_t Capacity = 0;
  size_t Used = 0;
  // The account the block is charged to, nullptr when it was made outside
  // an accounted run. The charge is Charge(), fixed by the capacity.
  TMemoryAccount* Account = nullptr;

  size_t Charge() const;
  size_t Room() const { return Capacity - Used; }
  // Where the next bytes go.
  char* End() { return Bytes + Used; }

 private:
  // The string after the block whose bytes it holds (Adopt), or nullptr.
  AnsiString* AdoptedText();
};

// The 16 bytes of a TVariant, apart so that they copy as one trivially
// copyable whole (see TVariant::CopyBits).
struct TVariantBits {
  // What the payload points to. A TVar keeps its array in the payload of its
  // own TVariant (see TVar), so that an element costs no more than its key
  // and these 16 bytes.
  enum class TPayload : uint8_t { None, Text, Elements };

  TVarType FType = TVarType::Null;
  TIntWidth FWidth = TIntWidth::Signed32;
  TPayload FPayload = TPayload::None;
  uint8_t FVarState = 0;  // the state of the TVar holding this value (TVar::TState)
  uint32_t FLength = 0;   // a String's length; 0 and no block for the empty text
  union {
    bool FBoolean;
    int64_t FInteger;
    double FDouble;
    TSharedBlock* FBlock;  // set exactly when FPayload is not None
  };
};

// One scalar, 16 bytes: kind, width, a text's length and an 8-byte payload
// (the number, or the shared text). Copying one never allocates; a text's
// bytes are shared by every copy. Strings are held as code page 932 bytes:
// the wide texts of string literals and the 8-bit results of "." behave as one
// kind everywhere.
//
// A text is a length and a shared block of bytes that only ever grows at its
// end: bytes below any holder's length never change, so every holder sees its
// own text however the others grow theirs, and each copy behaves as a deep
// copy. "." and ".=" append in place when the left text ends where the block's
// bytes end and the block has room: nobody else can see bytes past their own
// length, so `$s .= "x"` costs the one byte and n appends cost O(n) in all.
// When an older copy ends at the same place, whichever grows first keeps the
// block; the other then copies its bytes into a block of its own.
class TVariant : private TVariantBits {
 public:
  TVariant() { FInteger = 0; }  // Null
  TVariant(const TVariant& other) : TVariant(other, 0) { Retain(); }
  TVariant(TVariant&& other) noexcept : TVariant(other, 0) { other.Forget(); }
  TVariant& operator=(const TVariant& other) {
    other.Retain();  // first: `other` may be this value, or live inside its block
    Release();
    CopyBits(other);
    return *this;
  }
  TVariant& operator=(TVariant&& other) noexcept {
    if (this == &other) return *this;
    TVariant taken(std::move(other));  // `other` may live inside this value's block
    Release();
    CopyBits(taken);
    taken.Forget();
    return *this;
  }
  ~TVariant() { Release(); }

  // The scalars without a text are made here, inline: an operator that
  // stores a number through SetVarValue then writes the number's 16 bytes and
  // nothing else.
  static TVariant Null() { return TVariant(); }
  static TVariant Empty() { return MakeNumber(TVarType::Empty, TIntWidth::Signed32, 0); }
  static TVariant Boolean(bool value) {
    TVariant result;
    result.FType = TVarType::Boolean;
    result.FBoolean = value;
    return result;
  }
  // signed 32-bit, Integer kind
  static TVariant Integer(int32_t value) {
    return MakeNumber(TVarType::Integer, TIntWidth::Signed32, value);
  }
  // unsigned 8-bit, Integer kind
  static TVariant Byte(uint8_t value) {
    return MakeNumber(TVarType::Integer, TIntWidth::Unsigned8, value);
  }
  // signed 8-bit, Integer kind
  static TVariant ShortInt(int8_t value) {
    return MakeNumber(TVarType::Integer, TIntWidth::Signed8, value);
  }
  // signed 64-bit, Int64 kind
  static TVariant Int64(int64_t value) {
    return MakeNumber(TVarType::Int64, TIntWidth::Signed64, value);
  }
  // unsigned 32-bit, Int64 kind
  static TVariant LongWord(uint32_t value) {
    return MakeNumber(TVarType::Int64, TIntWidth::Unsigned32, value);
  }
  static TVariant Double(double value) {
    TVariant result;
    result.FType = TVarType::Double;
    result.FDouble = value;
    return result;
  }
  static TVariant String(AnsiString value);
  static TVariant WideText(std::u16string_view value);  // stored converted
  // The text of `left` followed by the text of `right`, each the value itself
  // for a String and its text form otherwise (the conversion's errors
  // included). Appends in place where the comment above the class says.
  static TVariant Concat(const TVariant& left, const TVariant& right);
  // Concat of a fresh copy of `literal` (a text a plan keeps, as OwnCopy
  // makes it) and `right`, without the copy made where it would be let go
  // at once: the same text in the same block, charged alike. The copy's
  // `held` bytes, held against the cap in its place (TLiteralHold), are
  // given back where the copy would be let go: before the block of the
  // text that fits in the copy's room is charged (the copy's block, grown
  // in place), after the larger block is charged otherwise.
  static TVariant ConcatLiteral(const TVariant& literal, const TVariant& right, size_t held);
  // What the block of this text is charged (0 for a value holding none),
  // whether it was charged or made outside an accounted run.
  size_t BlockCharge() const;
  // The same text in a block of its own with the same room, charged to the
  // running engine as this one's block was when it was made: a literal a
  // plan keeps, as the reference path makes it anew on each evaluation.
  TVariant OwnCopy() const;

  TVarType Type() const { return FType; }
  TIntWidth Width() const { return FWidth; }
  bool IsNull() const { return FType == TVarType::Null; }

  // Raw accessors; each asserts the kind. The view of AsString stays valid as
  // long as this value lives unchanged.
  bool AsBoolean() const {
    ZELK_ASSERT(FType == TVarType::Boolean, "AsBoolean on a value that is no Boolean");
    return FBoolean;
  }
  // Integer and Int64 kinds, widened
  int64_t AsInteger() const {
    ZELK_ASSERT(FType == TVarType::Integer || FType == TVarType::Int64,
                "AsInteger on a value that is no integer");
    return FInteger;
  }
  double AsDouble() const {
    ZELK_ASSERT(FType == TVarType::Double, "AsDouble on a value that is no Double");
    return FDouble;
  }
  std::string_view AsString() const;

  // The conversions of the value table; each raises EValueTypeError where the
  // table says so (Null always does).
  AnsiString ToText() const;
  double ToNumber() const;
  int32_t ToInt32() const;
  bool ToBoolean() const;
  // Appends the text form to `text`, without copying a String's bytes twice.
  void AppendText(AnsiString& text) const;

  bool operator==(const TVariant& other) const;

 private:
  // Concat of the text of the right operand, made already.
  static TVariant ConcatText(const TVariant& left, std::string_view rightText);
  // A bitwise copy, before the holder count is taken care of: the 16 bytes
  // as one, two moves.
  TVariant(const TVariant& other, int) { CopyBits(other); }
  void CopyBits(const TVariant& other) {
    static_cast<TVariantBits&>(*this) = static_cast<const TVariantBits&>(other);
  }
  void Retain() const {
    if (FPayload != TPayload::None) ++FBlock->Holders;
  }
  void Release() {
    if (FPayload != TPayload::None && --FBlock->Holders == 0) Destroy();
  }
  // Leaves a value whose payload was handed on: Null, holding nothing (and a
  // TVar holding it holds no value).
  void Forget() {
    FType = TVarType::Null;
    FPayload = TPayload::None;
    FVarState = 0;
    FLength = 0;
    FInteger = 0;
  }
  void Destroy();
  static TVariant MakeNumber(TVarType type, TIntWidth width, int64_t value) {
    TVariant result;
    result.FType = type;
    result.FWidth = width;
    result.FInteger = value;
    return result;
  }
  // Whether the value holds a share of a block, which copying, storing over
  // and freeing it must count: only texts and arrays do.
  bool HoldsBlock() const { return FPayload != TPayload::None; }

  friend class TVar;
  friend struct TElementBlock;
  friend void AssignVar(TVar&, const TVar&);
  friend void SetVarValue(TVar&, const TVariant&);
  friend void SetVarNumber(TVar&, TVarType, TIntWidth, int64_t);
  friend void SetVarDouble(TVar&, double);
  friend void SetVarBoolean(TVar&, bool);
  friend void ReplaceVarDouble(TVar&, double);
  friend void ReplaceVarInteger(TVar&, TIntWidth, int64_t);
  friend void MoveVarValue(TVar&, TVar&);
  friend void FreeVar(TVar&);
  friend bool AppendInPlace(TVar&, const TVar&);
  friend bool AppendTextInPlace(TVar&, std::string_view);
  friend bool AppendByteInPlace(TVar&, char);
  friend TVar* OwnListElement(TVar&, int64_t);
  friend void ConcatInto(TVar&, const TVar&);
};

// Text form of a Double: general format, at most 15 significant digits,
// exponent form for magnitudes of 1E15 and above or below 0.0001 ("1E20").
AnsiString FormatDouble(double value);
// The longest decimal text of a 64-bit integer: a sign and 19 digits.
inline constexpr size_t kMaxDecimalLength = 20;
// Writes the decimal text of `value` at `out` (room for kMaxDecimalLength
// bytes), the text std::to_string gives, and returns its length. Counters
// turned into text and keys by number go through here: the digits are
// counted from the number's bit length (its bits times log10(2), 1233/4096,
// gives the count or one less, which a power of ten tells apart), not by a
// division loop, and written two at a time from a table.
inline size_t WriteDecimal(char* out, int64_t value) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  static constexpr uint64_t kPowers[] = {1u,
                                         10u,
                                         100u,
                                         1000u,
                                         10000u,
                                         100000u,
                                         1000000u,
                                         10000000u,
                                         100000000u,
                                         1000000000u,
                                         10000000000u,
                                         100000000000u,
                                         1000000000000u,
                                         10000000000000u,
                                         100000000000000u,
                                         1000000000000000u,
                                         10000000000000000u,
                                         100000000000000000u,
                                         1000000000000000000u,
                                         10000000000000000000u};
  uint64_t magnitude =
      value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  // 0 counts as 1, which has one digit as well.
  const uint64_t counted = magnitude | 1;
  const size_t estimate = (static_cast<size_t>(std::bit_width(counted)) * 1233) >> 12;
  const size_t digits = estimate + (counted >= kPowers[estimate] ? 1 : 0);
  const size_t length = digits + (value < 0 ? 1 : 0);
  char* at = out + length;
  while (magnitude >= 100) {
    const size_t pair = static_cast<size_t>(magnitude % 100) * 2;
    magnitude /= 100;
    *--at = kPairs[pair + 1];
    *--at = kPairs[pair];
  }
  if (magnitude >= 10) {
    const size_t pair = static_cast<size_t>(magnitude) * 2;
    *--at = kPairs[pair + 1];
    *--at = kPairs[pair];
  } else {
    *--at = static_cast<char>('0' + magnitude);
  }
  if (value < 0) *--at = '-';
  return length;
}
// Reads a decimal number text (optional sign, digits, optional fraction and
// exponent, ASCII digits only, surrounding spaces and tabs ignored); false when
// the text is no number.
bool ParseNumber(std::string_view text, double& value);
// Rounds to the nearest integer, a tie to the even one (2.5 gives 2).
double RoundHalfEven(double value);

// The elements of an array, in insertion order; each element's Name is its key.
// They sit in segments that never move (zelkSegmentedArray.h): an array that
// grows never holds its elements twice, and appending moves no element.
using TVarArray = TSegmentedArray<TVar>;
// The slots of a variable memory: one contiguous block, reserved once, so that
// a slot's index is its distance from the first (see TVarMemory).
using TVarSlots = std::vector<TVar>;
// The shared storage of an array's elements, with a lookup index by key
// (private to zelkResource.cpp).
struct TElementBlock;

class TVar {
 public:
  TVar() = default;
  TVar(const TVar&) = default;  // a deep copy, elements shared until written
  TVar(TVar&&) noexcept = default;
  TVar& operator=(const TVar&) = default;  // likewise, name included
  TVar& operator=(TVar&&) noexcept = default;

  AnsiString Name;

  bool HasValue() const { return State() != TState::None; }
  // 1 for an array that holds a value; a TVar without value counts as a scalar.
  bool IsArray() const { return State() == TState::Array; }
  bool IsScalar() const { return State() == TState::Scalar; }

  // The scalar held; asserts IsScalar().
  const TVariant& Scalar() const {
    ZELK_ASSERT(State() == TState::Scalar, "Scalar() on a TVar that holds no scalar");
    return FValue;
  }
  // The elements; asserts IsArray(). The mutable form is for routines that
  // edit an array in place (removing an element, filling a new array); it
  // first gives this TVar elements of its own when they are shared, so a
  // reference it returns, or one into it, is valid only until this TVar, or
  // an array holding it, is next copied or changed.
  const TVarArray& Items() const;
  TVarArray& MutableItems();

 private:
  enum class TState : uint8_t { None, Scalar, Array };

  // The scalar, or for an array the element block in the payload; the state
  // lives in the TVariant's spare byte. 48 bytes a TVar with its Name.
  TVariant FValue;

  TState State() const { return static_cast<TState>(FValue.FVarState); }
  TElementBlock& Elements() const;
  // Gives this TVar elements of its own when they are shared.
  TElementBlock& OwnElements();
  // The three ways to set the value; each takes its argument first, so that
  // the argument may live inside this TVar.
  void HoldNothing();
  // Lets go of the value, as HoldNothing does, inline where it is no block
  // (a number, Null): the slot of a kept parameter (TVarMemory::Release).
  void DropValue() {
    if (FValue.HoldsBlock()) {
      HoldNothing();
    } else {
      FValue.CopyBits(TVariant());
    }
  }
  void HoldScalar(TVariant value);
  void HoldElements(TVariant elements);  // the payload of an array TVar's value
  // The forms of AssignVar, SetVarValue and FreeVar for a target that holds
  // a block: its share has to be given back, which may free the block.
  static void AssignOverBlock(TVar& target, const TVar& source);
  static void StoreOverBlock(TVar& target, const TVariant& value);
  static void FreeBlock(TVar& target);

  friend void NewVar(TVar&, const AnsiString&, const TVariant&);
  friend void NewArrayVar(TVar&, const AnsiString&, TVarArray);
  friend void AssignVar(TVar&, const TVar&);
  friend void CopyVar(TVar&, const TVar&);
  friend void SetVarValue(TVar&, const TVariant&);
  friend void SetVarNumber(TVar&, TVarType, TIntWidth, int64_t);
  friend void SetVarDouble(TVar&, double);
  friend void SetVarBoolean(TVar&, bool);
  friend void ReplaceVarDouble(TVar&, double);
  friend void ReplaceVarInteger(TVar&, TIntWidth, int64_t);
  friend TVar& AddArrayItem(TVar&, const AnsiString&);
  friend TVar& AppendArrayItem(TVar&);
  friend TVar* FindElement(TVar&, const AnsiString&);
  friend TVar* FindOrAddElement(TVar&, std::string_view, bool);
  friend TVar* FindListElement(TVar&, int64_t);
  friend TVar* OwnListElement(TVar&, int64_t);
  friend TVar* AppendListElement(TVar&, int64_t);
  friend void FreeVar(TVar&);
  friend void MoveVarValue(TVar&, TVar&);
  friend bool AppendInPlace(TVar&, const TVar&);
  friend bool AppendTextInPlace(TVar&, std::string_view);
  friend bool AppendByteInPlace(TVar&, char);
  friend void ConcatInto(TVar&, const TVar&);
  friend struct TElementBlock;
  friend class TVarMemory;
};

// The part of an array's shared element block (TElementBlock, in
// zelkResource.cpp) that OwnListElement reads inline: the elements, and
// what is known of their keys, which decides how an element is found by
// key (see TElementBlock).
struct TElementList : TSharedBlock {
  enum class TKeys : uint8_t { Unknown, Dense, Indexed };

  TElementList() = default;
  explicit TElementList(TVarArray items) : Items(std::move(items)) {}
  TElementList(const TElementList&) = default;  // the copy starts with its one holder
  TElementList& operator=(const TElementList&) = delete;

  TVarArray Items;
  TKeys Keys = TKeys::Unknown;
};

// A scalar TVar named `name` holding a copy of `value`.
void NewVar(TVar& target, const AnsiString& name, const TVariant& value);
// An array TVar named `name` holding `items` itself.
void NewArrayVar(TVar& target, const AnsiString& name, TVarArray items);

// AssignVar, SetVarValue, MoveVarValue and FreeVar run on every operator and
// every store, and nearly always on numbers: over a target that holds no
// block (a number, Null, nothing) they only copy 16 bytes, counting the
// source's block when it has one, and take the out-of-line form only when the
// target's own block has to be let go.

// Copies the value of `source` (deeply) into `target`, which keeps its Name.
inline void AssignVar(TVar& target, const TVar& source) {
  if (target.FValue.HoldsBlock()) {
    TVar::AssignOverBlock(target, source);
    return;
  }
  source.FValue.Retain();
  target.FValue.CopyBits(source.FValue);
}
// Moves the value of `source` into `target`, which keeps its Name; `source`
// is left holding no value. Nothing is copied or counted: the evaluator hands
// a result on this way.
inline void MoveVarValue(TVar& target, TVar& source) {
  if (&target == &source) return;
  if (target.FValue.HoldsBlock()) {
    target.FValue = std::move(source.FValue);
    return;
  }
  target.FValue.CopyBits(source.FValue);
  source.FValue.Forget();
}
// ‘$s .= x’ where "." would append in place (see TVariant): `target` holds
// a text that ends where its block's bytes end, the block has room for the
// text of `operand`, a text or a number other than `target` itself, and the
// sum of the lengths fits. Then the operand's text is written straight after
// the target's and the target's length grows: no value is made, stored or
// released, and nothing is charged, as the append "." makes there charges
// nothing. Otherwise false, with nothing changed: the operator's routine
// decides (growing the block, converting, raising).
bool AppendInPlace(TVar& target, const TVar& operand);
// ‘$t = $t . x’ on a value of the caller's own (a chain's value so far): the
// value OpConcat(target, operand, target) leaves, with the operand's text
// made once, appended in place where AppendInPlace appends and by Concat
// otherwise, raising as Concat raises.
void ConcatInto(TVar& target, const TVar& operand);
// AppendInPlace of a text (a literal a plan keeps), without an operand to
// look at. The text may lie in the target's own block, below its end.
// AppendTextWithin appends `text` onto the text of `length` bytes in
// `block` likewise.
bool AppendTextWithin(TTextBlock& block, uint32_t& length, std::string_view text);
// The commonest of them, one byte, inline, as a store and two lengths;
// false, with nothing changed, wherever it takes more (AppendTextInPlace).
[[gnu::always_inline]] inline bool AppendByteInPlace(TVar& target, char byte) {
  TVariant& held = target.FValue;
  if (held.FPayload != TVariantBits::TPayload::Text) return false;
  TTextBlock& block = static_cast<TTextBlock&>(*held.FBlock);
  const size_t used = block.Used;
  // A text's length stays within 32 bits.
  if (used != held.FLength || used >= block.Capacity ||
      held.FLength == std::numeric_limits<uint32_t>::max()) {
    return false;
  }
  block.Bytes[used] = byte;
  block.Used = used + 1;
  held.FLength = static_cast<uint32_t>(used + 1);
  return true;
}
inline bool AppendTextInPlace(TVar& target, std::string_view text) {
  if (text.size() == 1 && AppendByteInPlace(target, text.front())) return true;
  TVariant& held = target.FValue;
  if (held.FPayload != TVariantBits::TPayload::Text) return false;
  return AppendTextWithin(static_cast<TTextBlock&>(*held.FBlock), held.FLength, text);
}
// AssignVar with names: `target` also takes the Name of `source`.
void CopyVar(TVar& target, const TVar& source);
// Stores a scalar; an array or a TVar without value becomes a scalar. Name kept.
inline void SetVarValue(TVar& target, const TVariant& value) {
  if (target.FValue.HoldsBlock()) {
    TVar::StoreOverBlock(target, value);
    return;
  }
  value.Retain();  // `value` may be the target's own: counted before it is written
  target.FValue.CopyBits(value);
  target.FValue.FVarState = static_cast<uint8_t>(TVar::TState::Scalar);
}
// SetVarValue of a number or a Boolean made in place: the operators that
// compute on numbers write the scalar's 16 bytes into a target that holds
// no block, without a TVariant made, copied and released. `SetVarNumber`
// takes the Integer and Int64 kinds with their width, as TVariant::Integer,
// Int64 and the others make them.
[[gnu::always_inline]] inline void SetVarNumber(TVar& target, TVarType type, TIntWidth width,
                                                int64_t value) {
  TVariant& held = target.FValue;
  if (held.HoldsBlock()) {
    TVar::StoreOverBlock(target, TVariant::MakeNumber(type, width, value));
    return;
  }
  held.FType = type;
  held.FWidth = width;
  held.FVarState = static_cast<uint8_t>(TVar::TState::Scalar);
  held.FLength = 0;
  held.FInteger = value;
}
[[gnu::always_inline]] inline void SetVarDouble(TVar& target, double value) {
  TVariant& held = target.FValue;
  if (held.HoldsBlock()) {
    TVar::StoreOverBlock(target, TVariant::Double(value));
    return;
  }
  held.FType = TVarType::Double;
  held.FWidth = TIntWidth::Signed32;
  held.FVarState = static_cast<uint8_t>(TVar::TState::Scalar);
  held.FLength = 0;
  held.FDouble = value;
}
[[gnu::always_inline]] inline void SetVarBoolean(TVar& target, bool value) {
  TVariant& held = target.FValue;
  if (held.HoldsBlock()) {
    TVar::StoreOverBlock(target, TVariant::Boolean(value));
    return;
  }
  held.FType = TVarType::Boolean;
  held.FWidth = TIntWidth::Signed32;
  held.FVarState = static_cast<uint8_t>(TVar::TState::Scalar);
  held.FLength = 0;
  // The whole payload, as TVariant::Boolean leaves it: the bytes past the
  // flag are 0.
  held.FInteger = 0;
  held.FBoolean = value;
}
// SetVarDouble and SetVarNumber over a target that holds a number of the
// same kind already (a counter stepped, ‘$sum += $i’ on a Double): it holds
// no block, and its kind and state stand, so only the number, and an
// integer's width, are written. The caller has looked at the target's kind.
[[gnu::always_inline]] inline void ReplaceVarDouble(TVar& target, double value) {
  target.FValue.FDouble = value;
}
[[gnu::always_inline]] inline void ReplaceVarInteger(TVar& target, TIntWidth width, int64_t value) {
  target.FValue.FWidth = width;
  target.FValue.FInteger = value;
}
// Reads a TVar as one scalar: arrays, missing values and Null give `fallback`.
inline TVariant GetVarValue(const TVar& source, const TVariant& fallback) {
  if (!source.IsScalar() || source.Scalar().IsNull()) return fallback;
  return source.Scalar();
}
// The truth of a condition value: false for Null, Empty, false, a zero
// number, the empty text and exactly "0"; every other text is true, also one
// that does not read as a number.
inline bool IsTrueScalar(const TVariant& value) {
  switch (value.Type()) {
    case TVarType::Boolean:
      return value.AsBoolean();
    case TVarType::Integer:
    case TVarType::Int64:
      return value.AsInteger() != 0;
    case TVarType::Double:
      return value.AsDouble() != 0;
    case TVarType::String:
      return !value.AsString().empty() && value.AsString() != "0";
    case TVarType::Null:
    case TVarType::Empty:
      return false;
  }
  return false;
}
// The truth of a condition's result, as IsTrueScalar of GetVarValue with a
// default of false gives it, without a copy of the value: an array and a
// TVar without value are false.
inline bool IsTrueVar(const TVar& value) {
  return value.IsScalar() && IsTrueScalar(value.Scalar());
}
// The elements of an array; an empty array for a scalar or a TVar without value.
const TVarArray& GetArrayItems(const TVar& source);
// The first element whose Name equals `key` exactly, or nullptr.
TVar* FindArrayItem(TVarArray& items, const AnsiString& key);
const TVar* FindArrayItem(const TVarArray& items, const AnsiString& key);
// FindArrayItem on the elements of an array TVar, for writing: the first
// element keyed `key`, or nullptr (also when `array` is no array). Large
// arrays keep an index by key for it, so finding an element does not walk the
// array. The element stays valid as MutableItems() describes.
TVar* FindElement(TVar& array, const AnsiString& key);
// The key for an element added without one: the smallest n >= 0 whose
// decimal text is no element's key.
AnsiString NextArrayKey(const TVarArray& items);
// Appends a Null element under `key` (NextArrayKey when empty), making the
// target an array first (a scalar it held is lost). Returns the new element,
// which stays valid until the target's element array next changes.
TVar& AddArrayItem(TVar& target, const AnsiString& key);
// AddArrayItem with an empty key: ‘$a[] = v’ appends under the next number.
TVar& AppendArrayItem(TVar& target);
// FindElement, then, when nothing is found and `create`, AddArrayItem, with
// the same charges and the same element made, on an array TVar: the key is
// hashed once and copied once, into the new element.
TVar* FindOrAddElement(TVar& array, std::string_view key, bool create);
// The element FindOrAddElement finds for the key that is the decimal text of
// `index`, found by position without the text, where the array is a list
// whose keys are its positions ("0".."n-1" in order) and `index` is one of
// them, and by a walk for that text in an array too short to have its keys
// looked at; nullptr where that does not settle it (no array, keys of
// another kind, an index outside the list, a short array without the key),
// and the caller takes FindOrAddElement.
// It does first what FindOrAddElement does first on an array (takes the
// elements for its own, a shared array copied; looks at the keys of a long
// array not looked at yet), so that taking FindOrAddElement after it does
// and charges nothing twice.
TVar* FindListElement(TVar& array, int64_t index);
// The element a store by number adds at the end of a list no other value
// shares and whose keys are its positions, `index` its length (‘$a[$i] =
// $i’ filling a list): appended with the next number as AppendArrayItem
// appends it, which is the element, key and charge FindOrAddElement gives
// the index's decimal text there, without making and reading the text;
// nullptr otherwise, with nothing done.
TVar* AppendListElement(TVar& array, int64_t index);
// FindListElement where it takes and looks at nothing first: the element
// at `index` of a list that no other value shares and whose keys are known
// to be its positions, `index` one of them; nullptr otherwise, with
// nothing done, and FindListElement decides. What a store by number into
// a list, and a read of one, find on nearly every pass: inline. A negative
// index turns into one past any length.
inline TVar* OwnListElement(TVar& array, int64_t index) {
  if (!array.IsArray()) return nullptr;
  TElementList& list = static_cast<TElementList&>(*array.FValue.FBlock);
  if (list.Holders != 1 || list.Keys != TElementList::TKeys::Dense ||
      static_cast<uint64_t>(index) >= list.Items.size()) {
    return nullptr;
  }
  return &list.Items[static_cast<size_t>(index)];
}
// Holds, while alive, the charge of a text value holding `text` (what
// TVariant::String takes for it), raising as it would past the cap: a key
// looked up by its text, without the value, is held against the cap as the
// value would have been while the lookup runs.
class TTextCharge {
 public:
  TTextCharge() = default;
  ~TTextCharge() { Release(); }
  TTextCharge(const TTextCharge&) = delete;
  TTextCharge& operator=(const TTextCharge&) = delete;

  void Hold(const AnsiString& text);
  // What Hold holds for a text that is not empty and short enough to sit
  // inside its string.
  static size_t ShortTextBytes();
  // Holds `bytes`, the charge of a value made elsewhere (see BlockCharge).
  void HoldBytes(size_t bytes);
  void Release();

 private:
  TMemoryAccount* FAccount = nullptr;
  size_t FBytes = 0;
};
// Releases the value and clears every field, the Name included.
inline void FreeVar(TVar& target) {
  if (target.FValue.HoldsBlock()) {
    TVar::FreeBlock(target);
    return;
  }
  target.FValue.CopyBits(TVariant());
  target.Name.clear();
}
// Clears every field of a TVar that holds nothing yet.
void InitVar(TVar& target);

// The variables of one scope: at most 64 named slots, in the order of their
// creation. Slots are never removed or reordered while the memory lives, and
// the slot storage is reserved once, so a reference to a slot stays valid for
// the memory's whole life.
class TVarMemory {
 public:
  // A scope holds at most this many variables; a 65th raises
  // "Memory Over Flow." (the engine's tables never grow).
  static constexpr int32_t MemoryCapacity = 64;
  // What a memory's slot storage is charged: the slots and the allocator's
  // 16 bytes beside them.
  static constexpr size_t StorageCharge = MemoryCapacity * sizeof(TVar) + 16;

  TVarMemory();
  virtual ~TVarMemory();
  TVarMemory(const TVarMemory&) = delete;
  TVarMemory& operator=(const TVarMemory&) = delete;

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  // The variables, slot 0 first; Items()[i] for i below Count(). A plain
  // vector, unlike an array's elements: slots are told apart by their
  // distance from Items().data().
  const TVarSlots& Items() const { return FItems; }
  TVar& Item(int32_t index) { return FItems[static_cast<size_t>(index)]; }

  void Clear();
  // Clear, for a memory the run keeps for the next call at its level: its
  // storage stays charged but is not held against the cap until Unpark
  // takes it back into use, which raises as making a memory would, so that
  // calls count against the cap as if each made its own (see ParkMemory).
  void Park(TRunBudget& budget);
  // The parking alone, for a memory emptied another way (Release).
  void ParkStorage(TRunBudget& budget) { ParkMemory(budget, FAccount, StorageCharge); }
  void Unpark(TRunBudget& budget) { UnparkMemory(budget, FAccount, StorageCharge); }
  // Appends a deep copy of `variable` under its Name; returns its index.
  int32_t Add(const TVar& variable);
  // Appends `variable` itself, its name and value moved into the slot (the
  // binding of a call's parameters hands over arguments this way, once a
  // call: inline).
  int32_t Add(TVar&& variable) {
    if (Count() >= MemoryCapacity) RaiseOverflow();
    FItems.push_back(std::move(variable));
    ++FVersion;
    FLayout = 0;
    return Count() - 1;
  }
  // Appends a slot named `name` that takes the value of `value`, which
  // keeps its own name and is left holding none: how a call's parameters
  // take their arguments, once a call (inline). The name is copied into
  // the slot in place (a short name is a few bytes written, where moving a
  // whole TVar in would copy them through memcpy); a failure leaves the
  // memory as it was.
  void AddMoved(const AnsiString& name, TVar& value) {
    if (Count() >= MemoryCapacity) RaiseOverflow();
    TVar& slot = FItems.emplace_back();
    try {
      slot.Name = name;
    } catch (...) {
      FItems.pop_back();
      throw;
    }
    MoveVarValue(slot, value);
    ++FVersion;
    FLayout = 0;
  }
  // Empties the memory for the next call that binds the same parameters
  // into it: every value is released and every slot from `kept` on is
  // dropped, as Clear would, but the first `kept` slots keep their names
  // (without values), so that a call of the same definition binding as
  // many parameters finds them in place (KeepsNamesOf, Rebind) rather than
  // copying each name again. `owner` is the definition whose parameters
  // the first `kept` slots are, in their order, each named once.
  // Inline where the call made no variable of its own (the memory holds
  // its parameters alone), as every call of a function like fib does.
  void Release(const void* owner, int32_t kept) {
    if (static_cast<size_t>(kept) != FItems.size()) {
      ReleaseWithVariables(owner, kept);
      return;
    }
    for (TVar& slot : FItems) slot.DropValue();
    ++FVersion;
    FLayout = 0;
    FKeptFor = owner;
  }
  // Whether the memory holds exactly the `count` parameter names of
  // `owner`, left by Release, and nothing else.
  bool KeepsNamesOf(const void* owner, int32_t count) const {
    return FKeptFor == owner && Count() == count;
  }
  // Starts serving a call that binds the parameters whose names the memory
  // keeps (KeepsNamesOf), one to each of the first Count() arguments, as
  // Clear, StartGeneration and one AddMoved per parameter would leave it
  // (the version included). The arguments are left without values.
  void Rebind(uint64_t version, TVar* arguments) {
    FVersion = version;
    FKeptFor = nullptr;
    for (TVar& slot : FItems) MoveVarValue(slot, *arguments++);
    FVersion += FItems.size();
    FLayout = 0;
  }
  // Rebind for arguments already evaluated straight into the slots the
  // memory keeps (a call whose arguments could call nothing, so nothing
  // used the memory meanwhile): the same state, with nothing to move.
  void BindInPlace(uint64_t version) {
    FVersion = version + FItems.size();
    FKeptFor = nullptr;
    FLayout = 0;
  }
  // Lets go of the values of the slots, which keep their names: a memory
  // whose kept slots took arguments for a call that did not start.
  void DropValues() {
    for (TVar& slot : FItems) slot.DropValue();
  }
  // Index of the first variable named exactly `name`, or -1.
  int32_t IndexOf(const AnsiString& name) const;
  // The variable named `name`, created holding Null when absent.
  TVar& GetVar(const AnsiString& name);

  // Which slot a name finds changes only when a slot is added, the memory
  // is cleared or a slot is renamed; the version counts the first two
  // itself. Names are public fields, so whoever may have renamed a slot
  // (host code, see TRunContext) says so with NoteChange. A lookup kept
  // beside an expression (zelkPlan) holds while its memory shows the
  // version the lookup was made at.
  uint64_t Version() const { return FVersion; }
  void NoteChange() {
    ++FVersion;
    FLayout = 0;
  }
  // Sets the version when the memory starts serving another scope, to a
  // value no other memory at this address showed while such lookups were
  // kept (TPlanCache::NewMemoryGeneration).
  void StartGeneration(uint64_t version) {
    FVersion = version;
    FLayout = 0;
    FKeptFor = nullptr;
  }
  // A stamp of the names in the memory's slots, in their order, set by
  // whoever filled it in a known order (a call that bound its parameters
  // into an empty memory): any memory that shows the same stamp holds the
  // same names at the same slots, whatever its address and version, so a
  // lookup kept beside an expression holds in every memory showing the
  // stamp it was made under. Every change the version counts drops the
  // stamp (0: none).
  uint64_t Layout() const { return FLayout; }
  void SetLayout(uint64_t layout) { FLayout = layout; }
  // Whether no two slots can share a name: true for a memory that only the
  // engine fills, through GetVar and the binding of parameters, neither of
  // which adds a name that is there already, and that no host code reaches
  // (the memory of a call). There the slot of a name is the only one, so a
  // slot found once is found again by its name alone, whatever the version.
  bool NamesUnique() const { return FNamesUnique; }
  void SetNamesUnique() { FNamesUnique = true; }

 private:
  [[noreturn]] static void RaiseOverflow();
  void ReleaseWithVariables(const void* owner, int32_t kept);

  TVarSlots FItems;
  uint64_t FVersion = 0;
  uint64_t FLayout = 0;
  bool FNamesUnique = false;
  // The definition whose parameter names the slots keep (Release); nullptr
  // when they are no call's kept names.
  const void* FKeptFor = nullptr;
  // The engine's account the slots are charged to; nullptr for a memory
  // made outside an accounted run (an engine's own Memory).
  TMemoryAccount* FAccount = nullptr;
};

}  // namespace zelk
