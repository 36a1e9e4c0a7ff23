#include "zelkSegmentMemory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelk {

namespace {

// The region of a segment of `bytes`, at least kHugeSegmentBytes: whole huge pages.
size_t HugeRegionBytes(size_t bytes) {
  return (bytes + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
}

}  // namespace

void* AllocateSegmentBytes(size_t bytes) {
  if (bytes < kHugeSegmentBytes) return ::operator new(bytes);
  const size_t region = HugeRegionBytes(bytes);
  void* const block = ::operator new (region, std::align_val_t{kHugePageBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Advice that is declined changes nothing, so its outcome is not looked at.
  (void)madvise(block, region, MADV_HUGEPAGE);
#endif
  return block;
}

// The unsized forms: clang++ declares the sized ones only where sized
// deallocation is switched on.
void FreeSegmentBytes(void* block, size_t bytes) noexcept {
  if (bytes < kHugeSegmentBytes) {
    ::operator delete(block);
  } else {
    ::operator delete (block, std::align_val_t{kHugePageBytes});
  }
}

}  // namespace zelk
