// What an entry of the prompt is: the lines typed until the brackets close,
// run as a script in which the final ";" may be left out.
#pragma once

#include "zelk.h"

namespace zelk::cli {

// Whether the entry typed so far goes on at the next line: it does while a
// "(", "[" or "{" outside string literals and comments is still open.
//
// String literals end at their line in this language, so a quote left open
// does not continue the entry: the next line could not close it. An entry with
// such a quote, or with more closing brackets than opening ones, is complete,
// and running it reports the fault.
bool EntryContinues(const WideString& text);

// The joined tokens of an entry, as SetScript would make them, with a ";"
// after the last token when that is neither ";" nor "}", so that `$a * 21`
// gives its value as `$a * 21;` does. The ";" takes the position just after
// the last token, which is where a fault it causes is reported. An entry
// without tokens other than blanks (nothing, or only comments) gives none.
TWordTokenArray EntryTokens(const WideString& text);

}  // namespace zelk::cli
