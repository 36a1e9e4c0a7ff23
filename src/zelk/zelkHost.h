// What the engine's hosts (the runner zelk and the test window) share: the
// display text of a value and the host functions "file" and "array".
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "zelkCode.h"

namespace zelk {

// The display text of a value: a scalar's text form (Null and no value give
// ""), an array as "(key->value, ...)" with nested arrays in nested
// parentheses; an element without a key shows its value alone. A text longer
// than `limit` bytes is cut there (never inside a double-byte character) and
// ends with "…": arrays share their nested blocks, so a value of a few
// kilobytes can have 2^n leaves, and a host that shows what a script left
// needs a bound. Inside a run (print) the walk also counts against the run's
// budget, its cancellation and its memory cap.
AnsiString ValueText(const TVar& value, size_t limit = std::numeric_limits<size_t>::max());
// Whether ValueText cut `text`.
bool IsCutText(const AnsiString& text, size_t limit);

// What the runner and the test window show of `value`, at most, in bytes. A
// scalar's text is shown up to 4 MiB: as much as a reader can use, and little
// enough to build and write at once. An array whose parts are each held once
// in it may take 16 times the storage it holds on top of that, so an array
// the script built element by element is always shown whole; one that holds
// a part twice (n arrays each holding the next twice have 2^n leaves) gets
// the scalar's bound.
size_t ShownTextLimit(const TVar& value);

// The memory cap the runner and the test window give their engines unless
// told otherwise: 1 GiB, or half the machine's memory where that is less, so
// that a runaway script ends with the memory message before the machine
// runs short.
int64_t DefaultMaxMemory();

// "file"(path): the lines of a text file (code page 932 bytes) as an array
// keyed "0", "1", ...; LF, CR LF and a lone CR each end a line. A file that
// cannot be opened or read raises Exception naming the path and the reason.
void FileFunction(const TFunctionArgument& args, TVar& result);
// "array"(values...): an array of copies of the arguments keyed "0", "1", ...
void ArrayFunction(const TFunctionArgument& args, TVar& result);

// One frame of a script error's trace as the hosts show it, for example
// "at f: line 2, column 13: +" (the line 1-based, as the hosts show lines).
AnsiString TraceFrameText(const TTraceFrame& frame);

// Registers "file" (1 argument) and "array" (one or more) in the engine's
// table, as the test window does for every run.
void RegisterHostFunctions(TZelk& engine);

}  // namespace zelk
