// The segmented array: indexing across segment boundaries, elements that never
// move while the array grows, the vector-like editing the engine and hosts
// use (erase, insert, sort), copies, and what it reports to the memory account.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "zelkResource.h"
#include "zelkSegmentedArray.h"

namespace zelk {
namespace {

// Counts the elements alive, so that a test sees every one made is destroyed.
struct TCounted {
  static inline int Alive = 0;
  explicit TCounted(int value = 0) : Value(value) { ++Alive; }
  TCounted(const TCounted& other) : Value(other.Value) { ++Alive; }
  TCounted& operator=(const TCounted&) = default;
  ~TCounted() { --Alive; }
  int Value;
};

using TArray = TSegmentedArray<int>;

std::vector<int> Contents(const TArray& array) {
  return std::vector<int>(array.begin(), array.end());
}

// Sizes on both sides of the segment boundaries of an array grown one at a
// time (segments of 4, 8, 16, ...: boundaries at 4, 12, 28, 60, ...).
const size_t kSizes[] = {0, 1, 3, 4, 5, 11, 12, 13, 27, 28, 29, 59, 60, 61, 1000, 100000};

TEST(TSegmentedArrayTest, AppendedElementsAreFoundByIndexAndWalk) {
  for (const size_t size : kSizes) {
    SCOPED_TRACE(size);
    TArray array;
    for (size_t i = 0; i < size; ++i) array.push_back(static_cast<int>(i) * 3);
    ASSERT_EQ(array.size(), size);
    EXPECT_EQ(array.empty(), size == 0);
    EXPECT_GE(array.capacity(), size);
    EXPECT_LE(array.capacity(),
              std::max<size_t>(2 * size + TArray::MinimumBase, TArray::MinimumBase));
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(array[i], static_cast<int>(i) * 3) << i;
    std::vector<int> expected(size);
    for (size_t i = 0; i < size; ++i) expected[i] = static_cast<int>(i) * 3;
    EXPECT_EQ(Contents(array), expected);
    EXPECT_EQ(std::vector<int>(array.rbegin(), array.rend()),
              std::vector<int>(expected.rbegin(), expected.rend()));
    EXPECT_EQ(array.end() - array.begin(), static_cast<ptrdiff_t>(size));
    if (size > 0) {
      EXPECT_EQ(array.front(), 0);
      EXPECT_EQ(array.back(), static_cast<int>(size - 1) * 3);
    }
  }
}

// The promise the whole container exists for: growing never moves an element.
// An append goes where the last one left off only while nothing else moved
// the end: after each edit that does (removing the last, clearing, erasing,
// inserting, moving the elements into another array, assigning one) the
// next appends land at the new end, across the boundaries of segments.
TEST(TSegmentedArrayTest, AppendsAfterEveryEditLandAtTheEnd) {
  struct TCase {
    const char* Name;
    std::function<void(TArray& array, std::vector<int>& expected)> Edit;
  };
  const std::vector<TCase> cases = {
      {"pop_back",
       [](TArray& array, std::vector<int>& expected) {
         array.pop_back();
         expected.pop_back();
       }},
      {"clear",
       [](TArray& array, std::vector<int>& expected) {
         array.clear();
         expected.clear();
       }},
      {"erase",
       [](TArray& array, std::vector<int>& expected) {
         array.erase(array.begin() + 1);
         expected.erase(expected.begin() + 1);
       }},
      {"insert",
       [](TArray& array, std::vector<int>& expected) {
         array.insert(array.begin() + 2, -7);
         expected.insert(expected.begin() + 2, -7);
       }},
      {"move",
       [](TArray& array, std::vector<int>&) {
         TArray other = std::move(array);
         array = std::move(other);
       }},
      {"copy assigned",
       [](TArray& array, std::vector<int>& expected) {
         TArray other;
         for (int i = 0; i < 3; ++i) other.push_back(100 + i);
         array = other;
         expected = {100, 101, 102};
       }},
  };
  for (const TCase& edit : cases) {
    for (const size_t size : {3, 4, 5, 11, 12, 13, 28}) {
      SCOPED_TRACE(std::string(edit.Name) + " at " + std::to_string(size));
      TArray array;
      std::vector<int> expected;
      for (size_t i = 0; i < size; ++i) {
        array.push_back(static_cast<int>(i));
        expected.push_back(static_cast<int>(i));
      }
      edit.Edit(array, expected);
      for (int i = 0; i < 40; ++i) {
        array.push_back(1000 + i);
        expected.push_back(1000 + i);
      }
      ASSERT_EQ(array.size(), expected.size());
      EXPECT_EQ(Contents(array), expected);
      for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(array[i], expected[i]) << i;
    }
  }
}

TEST(TSegmentedArrayTest, ReferencesStayValidWhileTheArrayGrows) {
  TArray array;
  std::vector<const int*> places;
  for (int i = 0; i < 5000; ++i) {
    places.push_back(&array.emplace_back(i));
    if (i % 97 == 0 || i == 4999) {
      for (int j = 0; j <= i; ++j)
        ASSERT_EQ(&array[static_cast<size_t>(j)], places[static_cast<size_t>(j)]) << j;
    }
  }
}

// A segment of kHugeSegmentBytes or more starts on a huge-page boundary, so
// that the kernel can back it with huge pages (zelkSegmentMemory.h); the
// smaller ones come from the ordinary allocator. Either kind holds and
// gives back its elements alike, in growth, copies and frees.
TEST(TSegmentedArrayTest, LargeSegmentsStartOnHugePageBoundaries) {
  // Segments of 4 << k ints; the one of 1 MiB (k = 16) starts at 4 * (2^16 - 1).
  constexpr size_t kLargeStart = 4 * ((size_t{1} << 16) - 1);
  constexpr size_t kNextStart = 4 * ((size_t{1} << 17) - 1);
  static_assert((4 << 16) * sizeof(int) == kHugeSegmentBytes);
  TArray array;
  for (size_t i = 0; i < kNextStart + 1000; ++i) array.push_back(static_cast<int>(i));
  const auto address = [](const int& element) { return reinterpret_cast<uintptr_t>(&element); };
  EXPECT_EQ(address(array[kLargeStart]) % kHugePageBytes, 0u);
  EXPECT_EQ(address(array[kNextStart]) % kHugePageBytes, 0u);
  const TArray copy(array);  // one segment of 2^20 ints
  EXPECT_EQ(address(copy[0]) % kHugePageBytes, 0u);
  for (size_t i = 0; i < array.size(); i += 997) {
    ASSERT_EQ(array[i], static_cast<int>(i)) << i;
    ASSERT_EQ(copy[i], static_cast<int>(i)) << i;
  }
  EXPECT_EQ(array.back(), static_cast<int>(kNextStart + 999));
}

// An array made at a known size takes one segment of the power of two at or
// above it; it then grows by doubling from there.
TEST(TSegmentedArrayTest, KnownSizesTakeOneSegment) {
  struct TCase {
    size_t Count;
    size_t Capacity;
  };
  const TCase cases[] = {{0, 0}, {1, 4}, {3, 4}, {4, 4}, {5, 8}, {100, 128}, {100000, 131072}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Count);
    const TArray made(c.Count);
    EXPECT_EQ(made.size(), c.Count);
    EXPECT_EQ(made.capacity(), c.Capacity);
    EXPECT_EQ(made.Allocations(), c.Count == 0 ? 0u : 2u);  // the segment and the table
    EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](int value) { return value == 0; }));
    TArray reserved;
    reserved.reserve(c.Count);
    EXPECT_EQ(reserved.capacity(), c.Capacity);
    const TArray copy(made);
    EXPECT_EQ(copy.capacity(), c.Capacity);
  }
  TArray grown(5);  // 8, then 16 more
  for (int i = 0; i < 4; ++i) grown.push_back(i);
  EXPECT_EQ(grown.size(), 9u);
  EXPECT_EQ(grown.capacity(), 24u);
  EXPECT_EQ(grown[8], 3);
}

// What the memory account charges: every byte allocated, and what the next
// append will allocate before it does.
TEST(TSegmentedArrayTest, HeapBytesAndGrowthMatchWhatIsAllocated) {
  constexpr size_t overhead = 16;
  TArray array;
  EXPECT_EQ(array.HeapBytes(), 0u);
  EXPECT_EQ(array.Allocations(), 0u);
  for (int i = 0; i < 2000; ++i) {
    const size_t before = array.HeapBytes() + array.Allocations() * overhead;
    const size_t growth = array.GrowthBytes(overhead);
    EXPECT_EQ(growth == 0, array.size() < array.capacity()) << i;
    array.push_back(i);
    EXPECT_EQ(array.HeapBytes() + array.Allocations() * overhead, before + growth) << i;
  }
  // 2000 elements: segments of 4 to 2048 (9 of them), a table of 16.
  EXPECT_EQ(array.capacity(), 2044u);
  EXPECT_EQ(array.HeapBytes(), 2044 * sizeof(int) + 16 * sizeof(int*));
  EXPECT_EQ(array.Allocations(), 10u);
}

TEST(TSegmentedArrayTest, EraseAndInsertShiftTheLaterElements) {
  struct TCase {
    size_t Size;
    size_t At;
  };
  // Positions at the start, the end and on both sides of a segment boundary.
  const TCase cases[] = {{1, 0}, {5, 0}, {5, 4}, {13, 3}, {13, 4}, {13, 11}, {13, 12}, {30, 27}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << " at " << c.At);
    TArray array;
    std::vector<int> expected;
    for (size_t i = 0; i < c.Size; ++i) {
      array.push_back(static_cast<int>(i));
      expected.push_back(static_cast<int>(i));
    }
    auto next = array.erase(array.begin() + static_cast<ptrdiff_t>(c.At));
    expected.erase(expected.begin() + static_cast<ptrdiff_t>(c.At));
    EXPECT_EQ(next - array.begin(), static_cast<ptrdiff_t>(c.At));
    EXPECT_EQ(Contents(array), expected);
    auto inserted = array.insert(array.begin() + static_cast<ptrdiff_t>(c.At), -1);
    expected.insert(expected.begin() + static_cast<ptrdiff_t>(c.At), -1);
    EXPECT_EQ(*inserted, -1);
    EXPECT_EQ(Contents(array), expected);
    array.insert(array.end(), -2);
    expected.push_back(-2);
    EXPECT_EQ(Contents(array), expected);
  }
}

TEST(TSegmentedArrayTest, SortsWithTheStandardAlgorithms) {
  TArray array;
  for (int i = 0; i < 1000; ++i) array.push_back((i * 7919) % 1000);
  std::sort(array.begin(), array.end());
  std::vector<int> expected(1000);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(Contents(array), expected);
  std::stable_sort(array.begin(), array.end(), [](int a, int b) { return a % 10 < b % 10; });
  EXPECT_TRUE(
      std::is_sorted(array.begin(), array.end(), [](int a, int b) { return a % 10 < b % 10; }));
  EXPECT_EQ(std::lower_bound(array.cbegin(), array.cend(), 0,
                             [](int a, int b) { return a % 10 < b % 10; }) -
                array.cbegin(),
            0);
}

TEST(TSegmentedArrayTest, CopiesAreIndependentAndMovesTakeTheSegments) {
  TArray source;
  for (int i = 0; i < 30; ++i) source.push_back(i);
  TArray copy(source);
  copy[29] = -1;
  copy.push_back(30);
  EXPECT_EQ(source[29], 29);
  EXPECT_EQ(source.size(), 30u);
  const int* first = &source[0];
  TArray moved(std::move(source));
  EXPECT_EQ(&moved[0], first);
  EXPECT_TRUE(source.empty());  // a moved-from array is empty
  EXPECT_EQ(source.capacity(), 0u);
  source.push_back(7);  // a moved-from array is usable again
  EXPECT_EQ(Contents(source), std::vector<int>{7});
  copy = moved;
  EXPECT_EQ(Contents(copy), Contents(moved));
  copy = std::move(moved);
  EXPECT_EQ(copy.size(), 30u);
  EXPECT_EQ(&copy[0], first);
}

TEST(TSegmentedArrayTest, EveryElementMadeIsDestroyed) {
  ASSERT_EQ(TCounted::Alive, 0);
  {
    TSegmentedArray<TCounted> array;
    for (int i = 0; i < 100; ++i) array.emplace_back(i);
    EXPECT_EQ(TCounted::Alive, 100);
    TSegmentedArray<TCounted> copy(array);
    EXPECT_EQ(TCounted::Alive, 200);
    copy.erase(copy.begin() + 50);
    copy.pop_back();
    EXPECT_EQ(TCounted::Alive, 198);
    EXPECT_EQ(copy[50].Value, 51);
    copy.clear();
    EXPECT_EQ(TCounted::Alive, 100);
    EXPECT_GE(copy.capacity(), 100u);  // clearing keeps the segments
  }
  EXPECT_EQ(TCounted::Alive, 0);
}

// The engine's own element type: keys and values travel with the elements.
TEST(TSegmentedArrayTest, HoldsVariablesWithTheirKeys) {
  std::vector<TVar> built(3);
  for (size_t i = 0; i < built.size(); ++i) {
    built[i].Name = "key";
    built[i].Name += std::to_string(i);
    SetVarValue(built[i], TVariant::Integer(static_cast<int32_t>(i)));
  }
  TVarArray items = std::move(built);
  for (int i = 3; i < 40; ++i) {
    TVar& item = items.emplace_back();
    item.Name = std::to_string(i);
    SetVarValue(item, TVariant::String(std::string(20, static_cast<char>('a' + i % 26))));
  }
  TVar array;
  NewArrayVar(array, "list", items);
  EXPECT_EQ(array.Items().size(), 40u);
  EXPECT_EQ(array.Items()[1].Name, "key1");
  EXPECT_EQ(array.Items()[39].Scalar(), TVariant::String(std::string(20, 'n')));
  items[39].Name = "changed";
  EXPECT_EQ(array.Items()[39].Name, "39");  // the array holds a copy
}

}  // namespace
}  // namespace zelk
