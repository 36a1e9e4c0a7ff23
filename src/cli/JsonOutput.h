// The runner's JSON output (--json): one object per run, or the token dump.
#pragma once

#include <string>

#include "Run.h"

namespace zelk::cli {

// {"code", "result", "variables", "error", "printed"} of a run, with a final
// newline; "printed" holds the lines print() wrote, in order.
std::string OutcomeJson(const TRunOutcome& outcome);

// {"tokens": [{"kind", "position", "line", "length", "quote", "text"}, ...],
//  "error": null or ERROR}, with a final newline.
std::string TokensJson(const TWordTokenArray& tokens, const TFault& fault);

}  // namespace zelk::cli
