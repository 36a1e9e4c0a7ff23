// The memory of the segments of a TSegmentedArray (zelkSegmentedArray.h).
//
// A large array touches its memory a page at a time as it grows, and on a
// virtual machine each first touch of a page is a costly fault: a list of
// 200,000 elements takes some 2,400 of them. A segment of at least a huge
// page (2 MiB) is therefore placed on a huge-page boundary and offered to
// the kernel for transparent huge pages, which back it 2 MiB at a time: a
// few hundred times fewer faults, and fewer misses of the address
// translation cache while the array is walked. The offer is advice: where
// the kernel declines it (huge pages off, none free, another system), the
// segment works as any other. Smaller segments come from the ordinary
// allocator.
#pragma once

#include <cstddef>

namespace zelk {

// The size from which a segment is placed for huge pages.
inline constexpr size_t kHugePageBytes = size_t{2} << 20;

// `bytes` of uninitialised memory aligned for any element type the
// ordinary allocator aligns for; raises std::bad_alloc as operator new does.
void* AllocateSegmentBytes(size_t bytes);
// Frees what AllocateSegmentBytes(bytes) gave.
void FreeSegmentBytes(void* block, size_t bytes) noexcept;

}  // namespace zelk
