// The interactive prompt: entries typed at a terminal (or read from standard
// input with -i), each run on the same engine, with line editing and a
// history kept from one use to the next.
#pragma once

#include "Arguments.h"

namespace zelk::cli {

// Runs the prompt until Ctrl-D or :quit; gives the runner's exit status (0,
// or 2 when the script to run first cannot be read). With a script in
// `options`, it runs as the first entry.
int RunPrompt(const TOptions& options);

}  // namespace zelk::cli
