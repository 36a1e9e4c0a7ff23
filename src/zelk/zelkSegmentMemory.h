// The memory of the segments of a TSegmentedArray (zelkSegmentedArray.h).
//
// A large array touches its memory a page at a time as it grows, and on a
// virtual machine each first touch of a page is a costly fault (some 12 µs
// on the machines we measure on, against half a millisecond for all of 8 MiB
// in huge pages): a list of 200,000 elements took some 2,400 of them. A
// segment of at least kHugeSegmentBytes is therefore given a region of whole
// huge pages (2 MiB), on a huge-page boundary, which is offered to the
// kernel for transparent huge pages: it backs the region 2 MiB at a time,
// a few hundred times fewer faults, and fewer misses of the address
// translation cache while the array is walked. The offer is advice: where
// the kernel declines it (huge pages off, none free, another system), the
// segment works as any other. Smaller segments come from the ordinary
// allocator.
//
// The cost: a region is backed a huge page at a time, so a segment may hold
// up to one huge page it has not filled, and a segment of 1.5 MiB takes 2.
// Segments double, so by the time one reaches kHugeSegmentBytes the array
// already holds about as much again: the memory of a large array grows by
// half at most, and that of small ones not at all.
#pragma once

#include <cstddef>

namespace zelk {

// The size of a huge page.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;
// The size from which a segment is given a region of huge pages.
inline constexpr size_t kHugeSegmentBytes = size_t{1} << 20;

// `bytes` of uninitialised memory aligned for any element type the
// ordinary allocator aligns for; raises std::bad_alloc as operator new does.
void* AllocateSegmentBytes(size_t bytes);
// Frees what AllocateSegmentBytes(bytes) gave.
void FreeSegmentBytes(void* block, size_t bytes) noexcept;

}  // namespace zelk
