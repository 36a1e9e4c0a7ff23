/*
 * Prints a failed interpreter check to stderr, then aborts without unwinding or running
 * destructors.
 */
#include "zelkAssert.h"

#include <cstdio>
#include <cstdlib>

namespace zelk {

void AssertionFailed(const char* condition, const char* message, const char* file,
                     int line) noexcept {
  std::fprintf(stderr, "zelk: interpreter bug at %s:%d: %s (%s)\n", file, line, message, condition);
  // abort() need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace zelk
