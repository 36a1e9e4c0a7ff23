// Pointing at the faulty text of a script error on a terminal.
#pragma once

#include <cstdint>
#include <string>

#include "zelk.h"

namespace zelk::cli {

// The source line that holds the 1-based `position` and, under it, a caret
// line that marks the token: two lines, each ended by LF, or "" when the
// position is below 1 (a position past the end marks the end of the script).
//
// Positions map to the script by ScriptIndexOfPosition, and a character that
// code page 932 cannot hold shows as the "?" it becomes. Columns are counted in code page 932
// bytes, the width a terminal gives a character: one for ASCII and half-width kana, two for the
// rest. For an error inside a double-quoted literal the engine counts from the literal's inside, so
// the caret then marks some other place of the script; the excerpt is still printed and never
// fails.
std::string SourceExcerpt(const WideString& script, int32_t position, const AnsiString& tokenText);

}  // namespace zelk::cli
