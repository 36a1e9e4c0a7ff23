// What the engine's hosts (the runner zelk and the test window) share: the
// display text of a value and the host functions "file" and "array".
#pragma once

#include "zelkCode.h"

namespace zelk {

// The display text of a value: a scalar's text form (Null and no value give
// ""), an array as "(key->value, ...)" with nested arrays in nested
// parentheses; an element without a key shows its value alone.
AnsiString ValueText(const TVar& value);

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
