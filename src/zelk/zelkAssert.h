// Checks of the interpreter's own promises. A failed check is a bug of the
// interpreter, never a fault of a script (those are ETokenError): it is
// reported on standard error with its file, line and message, and the process
// aborts, because going on would read the wrong member of a value or index
// past a table and give a wrong result without a word.
//
// The checks stay in every build type, Release included: each is a cheap
// comparison, and a bug that only shows in the build hosts use is the one
// that most needs reporting.
#pragma once

namespace zelk {

// Reports a failed ZELK_ASSERT and aborts; called only by the macro.
[[noreturn]] void AssertionFailed(const char* condition, const char* message, const char* file,
                                  int line) noexcept;

}  // namespace zelk

// ZELK_ASSERT(condition, "what the interpreter promised") aborts the process
// when `condition` is false.
#define ZELK_ASSERT(condition, message)              \
  (__builtin_expect(static_cast<bool>(condition), 1) \
       ? static_cast<void>(0)                        \
       : ::zelk::AssertionFailed(#condition, message, __FILE__, __LINE__))
