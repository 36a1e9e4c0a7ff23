// A sequence whose elements never move once made: the storage of an array's
// elements (TVarArray, zelkResource.h).
//
// A std::vector grows by moving every element into a buffer twice as large,
// so that for a moment both buffers are alive: a list of 100,000 elements of
// 48 bytes peaks at 3 MiB old plus the touched half of 6 MiB new, more than
// the list itself. Here the elements live in segments that are never
// reallocated: segment k holds Base << k elements, so capacity doubles with
// each segment as a vector's does, but growing only adds the next segment.
// Nothing is moved or copied, the memory never holds two copies of the
// elements, and a reference to an element stays valid until that element is
// erased or the array is destroyed, cleared or assigned.
//
// Index i lies in the segment of the highest bit of i + Base, at that
// number minus the bit: one bit scan finds it, with no loop and no division.
// Worked example with Base 4: segments hold 4, 8, 16, ... elements; index 13
// gives 13 + 4 = 17 = 0b10001, highest bit 4, so segment 4 - 2 = 2 at
// 17 - 16 = 1 (indices 12 to 27 live in segment 2).
//
// Base is a power of two, chosen when the first segment is made: at least
// MinimumBase, and the whole of the first request for an array made at a
// known size (a copy, a count, a reserve), so that those take one segment.
// The segments' addresses sit in a table of their own, which grows by
// doubling (a pointer a segment, rarely more than 20 of them).
//
// Iterators are random access (built-ins may sort an array); they hold the
// array, an index and the element's place, and stay valid as an index does
// (an end iterator until the array grows).
#pragma once

#include <algorithm>
#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "zelkAssert.h"
#include "zelkSegmentMemory.h"

namespace zelk {

template <typename T>
class TSegmentedArray {
  template <bool Constant>
  class TIterator;

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = TIterator<false>;
  using const_iterator = TIterator<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  // The first segment of an array grown one element at a time holds this
  // many: fewer would take an allocation for every element or two of a short
  // array, more would waste room in the many arrays of one or two elements.
  static constexpr size_t MinimumBase = 4;

  TSegmentedArray() noexcept = default;
  // `count` elements made by their default constructor, in one segment.
  explicit TSegmentedArray(size_t count) : TSegmentedArray() {
    reserve(count);
    while (FSize < count) emplace_back();
  }
  TSegmentedArray(std::initializer_list<T> items) : TSegmentedArray() {
    reserve(items.size());
    for (const T& item : items) push_back(item);
  }
  // The elements of `items`, moved. Not explicit: hosts build an array's
  // elements in a vector and hand it over as they are.
  TSegmentedArray(std::vector<T>&& items) : TSegmentedArray() {
    reserve(items.size());
    for (T& item : items) push_back(std::move(item));
  }
  // The copy takes one segment of the exact power of two above its size.
  // Delegating to the default constructor makes a copy that fails halfway
  // free what it made.
  TSegmentedArray(const TSegmentedArray& other) : TSegmentedArray() {
    reserve(other.FSize);
    for (const T& item : other) push_back(item);
  }
  TSegmentedArray(TSegmentedArray&& other) noexcept { Take(other); }
  TSegmentedArray& operator=(const TSegmentedArray& other) {
    if (this != &other) {
      TSegmentedArray copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  TSegmentedArray& operator=(TSegmentedArray&& other) noexcept {
    if (this != &other) {
      Free();
      Take(other);
    }
    return *this;
  }
  ~TSegmentedArray() { Free(); }

  size_t size() const { return FSize; }
  bool empty() const { return FSize == 0; }
  // The elements the segments made so far hold: (2^count - 1) * Base.
  size_t capacity() const { return FSegmentCount == 0 ? 0 : (Base() << FSegmentCount) - Base(); }

  T& operator[](size_t index) { return *Locate(index); }
  const T& operator[](size_t index) const { return *Locate(index); }
  T& front() { return (*this)[0]; }
  const T& front() const { return (*this)[0]; }
  T& back() { return (*this)[FSize - 1]; }
  const T& back() const { return (*this)[FSize - 1]; }

  iterator begin() { return iterator(this, 0); }
  iterator end() { return iterator(this, FSize); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, FSize); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  reverse_iterator rbegin() { return reverse_iterator(end()); }
  reverse_iterator rend() { return reverse_iterator(begin()); }
  const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
  const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

  // Makes segments until `count` elements fit. On an array without any,
  // the first segment holds all of them.
  void reserve(size_t count) {
    if (FSegmentCount == 0 && count > 0) {
      FBaseShift =
          static_cast<uint8_t>(std::bit_width(std::bit_ceil(std::max(count, MinimumBase)) - 1));
    }
    while (capacity() < count) AddSegment();
  }

  template <typename... TArguments>
  T& emplace_back(TArguments&&... arguments) {
    if (FNext == FSegmentEnd) MakeRoom();
    T* place = FNext;
    std::construct_at(place, std::forward<TArguments>(arguments)...);
    ++FNext;
    ++FSize;
    return *place;
  }
  void push_back(const T& item) { emplace_back(item); }
  void push_back(T&& item) { emplace_back(std::move(item)); }
  void pop_back() {
    ZELK_ASSERT(FSize > 0, "pop_back on an empty array");
    --FSize;
    std::destroy_at(Locate(FSize));
    ForgetNext();
  }
  // Destroys the elements, a segment at a time, and keeps the segments, as
  // a vector keeps its capacity.
  void clear() noexcept {
    size_t left = FSize;
    for (uint8_t k = 0; left > 0; ++k) {
      const size_t count = std::min(left, Base() << k);
      std::destroy_n(FTable[k], count);
      left -= count;
    }
    FSize = 0;
    ForgetNext();
  }
  // Removes one element; the later ones move down a place.
  iterator erase(const_iterator position) {
    const size_t index = position.Index();
    ZELK_ASSERT(index < FSize, "erase past the end of an array");
    for (size_t i = index + 1; i < FSize; ++i) (*this)[i - 1] = std::move((*this)[i]);
    pop_back();
    return iterator(this, index);
  }
  // Puts `item` before `position`; the later elements move up a place.
  iterator insert(const_iterator position, T item) {
    const size_t index = position.Index();
    ZELK_ASSERT(index <= FSize, "insert past the end of an array");
    emplace_back(std::move(item));
    for (size_t i = FSize - 1; i > index; --i) std::swap((*this)[i], (*this)[i - 1]);
    return iterator(this, index);
  }

  // What the array holds on the heap, for the memory account: the bytes of
  // the segments and of their table, and the number of allocations.
  size_t HeapBytes() const { return capacity() * sizeof(T) + FTableCapacity * sizeof(T*); }
  size_t Allocations() const { return FSegmentCount + (FTableCapacity > 0 ? 1 : 0); }
  // The heap bytes reserve(count) allocates on an array without segments,
  // each allocation counted `overhead` bytes more (what a copy will take).
  static size_t ReservedBytes(size_t count, size_t overhead) {
    if (count == 0) return 0;
    return std::bit_ceil(std::max(count, MinimumBase)) * sizeof(T) + overhead +
           TableBytes(1, overhead);
  }
  // The heap bytes the next emplace_back allocates, each allocation counted
  // `overhead` bytes more: 0 while there is room.
  size_t GrowthBytes(size_t overhead) const {
    if (FNext != FSegmentEnd || FSize < capacity()) return 0;
    if (FSegmentCount == 0) return MinimumBase * sizeof(T) + overhead + TableBytes(1, overhead);
    size_t bytes = (Base() << FSegmentCount) * sizeof(T) + overhead;
    // A full table is replaced by one twice as large: the old one is freed.
    if (FSegmentCount == FTableCapacity) bytes += size_t{FTableCapacity} * sizeof(T*);
    return bytes;
  }

 private:
  // The table of segment addresses starts with room for this many.
  static constexpr uint8_t kFirstTableCapacity = 4;

  size_t Base() const { return size_t{1} << FBaseShift; }
  static size_t TableBytes(size_t segments, size_t overhead) {
    return std::max<size_t>(segments, kFirstTableCapacity) * sizeof(T*) + overhead;
  }

  // The place of element `index`, made or not (below capacity()).
  T* Locate(size_t index) const {
    const size_t shifted = index + Base();
    const int top = std::bit_width(shifted) - 1;
    return FTable[top - FBaseShift] + (shifted - (size_t{1} << top));
  }
  // The place of element `index` and the end of its segment; both nullptr
  // at capacity() (an end that no segment holds yet).
  std::pair<T*, T*> LocateInSegment(size_t index) const {
    if (index >= capacity()) return {nullptr, nullptr};
    const size_t shifted = index + Base();
    const int top = std::bit_width(shifted) - 1;
    T* const segment = FTable[top - FBaseShift];
    return {segment + (shifted - (size_t{1} << top)), segment + (size_t{1} << top)};
  }

  // The place of the next element and the end of its segment, found where
  // the last append left none (FNext == FSegmentEnd): a segment is added
  // first when every one is full.
  [[gnu::noinline]] void MakeRoom() {
    if (FSize == capacity()) {
      if (FSegmentCount == 0)
        reserve(MinimumBase);
      else
        AddSegment();
    }
    std::tie(FNext, FSegmentEnd) = LocateInSegment(FSize);
  }
  // Whatever moves the end other than an append finds the next place anew.
  void ForgetNext() noexcept {
    FNext = nullptr;
    FSegmentEnd = nullptr;
  }

  // Room for `count` elements, uninitialised (see zelkSegmentMemory.h).
  static T* AllocateSegment(size_t count) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    if (count > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateSegmentBytes(count * sizeof(T)));
  }
  // Adds the next segment, uninitialised: its elements are made as they are
  // appended, so a large segment takes its memory as they reach it (a huge
  // page at a time where huge pages back it, zelkSegmentMemory.h).
  void AddSegment() {
    if (FSegmentCount == FTableCapacity) {
      const size_t capacity = std::max<size_t>(size_t{FTableCapacity} * 2, kFirstTableCapacity);
      T** table = std::allocator<T*>().allocate(capacity);
      std::copy_n(FTable, FSegmentCount, table);
      if (FTable != nullptr) std::allocator<T*>().deallocate(FTable, FTableCapacity);
      FTable = table;
      FTableCapacity = static_cast<uint8_t>(capacity);
    }
    FTable[FSegmentCount] = AllocateSegment(Base() << FSegmentCount);
    ++FSegmentCount;
  }

  void Free() noexcept {
    clear();
    for (uint8_t k = 0; k < FSegmentCount; ++k)
      FreeSegmentBytes(FTable[k], (Base() << k) * sizeof(T));
    if (FTable != nullptr) std::allocator<T*>().deallocate(FTable, FTableCapacity);
    FTable = nullptr;
    FSize = 0;
    FSegmentCount = 0;
    FTableCapacity = 0;
    ForgetNext();
  }

  void Take(TSegmentedArray& other) noexcept {
    FTable = std::exchange(other.FTable, nullptr);
    FSize = std::exchange(other.FSize, 0);
    FSegmentCount = std::exchange(other.FSegmentCount, 0);
    FTableCapacity = std::exchange(other.FTableCapacity, 0);
    FBaseShift = std::exchange(other.FBaseShift, 0);
    // The segments moved along, and the places in them with them.
    FNext = std::exchange(other.FNext, nullptr);
    FSegmentEnd = std::exchange(other.FSegmentEnd, nullptr);
  }

  T** FTable = nullptr;  // segment k at FTable[k]
  // Where the next append goes and where its segment ends, kept between
  // appends, so that an append into a segment with room is a pointer step
  // (‘$a[] = $i’ 100,000 times); both null, or equal, when not known.
  T* FNext = nullptr;
  T* FSegmentEnd = nullptr;
  size_t FSize = 0;
  uint8_t FSegmentCount = 0;
  uint8_t FTableCapacity = 0;
  uint8_t FBaseShift = 0;  // Base is 2^FBaseShift
};

// An index into an array and the place it stands for. Comparing and
// subtracting are those of the index. Stepping forward moves the place
// within its segment and looks up the next segment only at a segment's end,
// so that a walk costs what a walk of a vector costs; any other move looks
// the place up again. The place stays right however the array grows, as
// elements never move.
template <typename T>
template <bool Constant>
class TSegmentedArray<T>::TIterator {
  using TArray = std::conditional_t<Constant, const TSegmentedArray, TSegmentedArray>;

 public:
  using iterator_category = std::random_access_iterator_tag;
  using iterator_concept = std::random_access_iterator_tag;
  using value_type = T;
  using difference_type = ptrdiff_t;
  using pointer = std::conditional_t<Constant, const T*, T*>;
  using reference = std::conditional_t<Constant, const T&, T&>;

  TIterator() = default;
  TIterator(TArray* array, size_t index) : FArray(array), FIndex(index) { Reposition(); }
  // A mutable iterator converts to a constant one.
  template <bool Other, typename = std::enable_if_t<Constant && !Other>>
  TIterator(const TIterator<Other>& other) : TIterator(other.Array(), other.Index()) {}

  reference operator*() const { return *FPlace; }
  pointer operator->() const { return FPlace; }
  reference operator[](difference_type offset) const { return *(*this + offset); }

  TIterator& operator++() {
    ++FIndex;
    if (++FPlace == FSegmentEnd) Reposition();
    return *this;
  }
  TIterator operator++(int) {
    TIterator old = *this;
    ++*this;
    return old;
  }
  TIterator& operator--() { return *this -= 1; }
  TIterator operator--(int) {
    TIterator old = *this;
    --*this;
    return old;
  }
  TIterator& operator+=(difference_type offset) {
    FIndex += static_cast<size_t>(offset);
    Reposition();
    return *this;
  }
  TIterator& operator-=(difference_type offset) { return *this += -offset; }
  friend TIterator operator+(TIterator at, difference_type offset) { return at += offset; }
  friend TIterator operator+(difference_type offset, TIterator at) { return at += offset; }
  friend TIterator operator-(TIterator at, difference_type offset) { return at -= offset; }
  friend difference_type operator-(const TIterator& left, const TIterator& right) {
    return static_cast<difference_type>(left.FIndex) - static_cast<difference_type>(right.FIndex);
  }
  friend bool operator==(const TIterator& left, const TIterator& right) {
    return left.FIndex == right.FIndex;
  }
  friend auto operator<=>(const TIterator& left, const TIterator& right) {
    return left.FIndex <=> right.FIndex;
  }

  TArray* Array() const { return FArray; }
  size_t Index() const { return FIndex; }

 private:
  void Reposition() {
    const auto [place, segmentEnd] = FArray->LocateInSegment(FIndex);
    FPlace = place;
    FSegmentEnd = segmentEnd;
  }

  TArray* FArray = nullptr;
  size_t FIndex = 0;
  pointer FPlace = nullptr;
  pointer FSegmentEnd = nullptr;
};

}  // namespace zelk
