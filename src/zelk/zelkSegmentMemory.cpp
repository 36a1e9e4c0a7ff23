#include "zelkSegmentMemory.h"

#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zelk {

void* AllocateSegmentBytes(size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes);
  void* const block = ::operator new (bytes, std::align_val_t{kHugePageBytes});
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Only whole huge pages can be backed so; the tail keeps small pages.
  // Advice that is declined changes nothing, so its outcome is not looked at.
  (void)madvise(block, bytes & ~(kHugePageBytes - 1), MADV_HUGEPAGE);
#endif
  return block;
}

// The unsized forms: clang++ declares the sized ones only where sized
// deallocation is switched on.
void FreeSegmentBytes(void* block, size_t bytes) noexcept {
  if (bytes < kHugePageBytes) {
    ::operator delete(block);
  } else {
    ::operator delete (block, std::align_val_t{kHugePageBytes});
  }
}

}  // namespace zelk
