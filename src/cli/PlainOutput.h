// The runner's plain output: the variable list as the test window shows it,
// the report of a fault and the token dump, all as UTF-8 text.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "Run.h"

namespace zelk::cli {

// A UTF-8 text with CR, LF, tab and backslash written as \r, \n, \t and \\,
// so that it stays within one line and one tab-separated column.
std::string EscapeField(std::string_view text);

// One line per variable, NAME<TAB>VALUETEXT, then return<TAB>VALUETEXT.
std::string VariableList(const TRunOutcome& outcome);
// The variable lines alone, as VariableList writes them.
std::string VariableRows(std::span<const TVar> variables);
// A value's text as VariableList writes it, escaped, without a line end;
// cut after ShownTextLimit(value) bytes (see ValueText).
std::string ValueField(const TVar& value);

// The text for standard error: the message-box text of a script error with
// the source line and a caret under the token (see ErrorReport.h), or the
// message of any other fault. Each line ends with LF.
std::string FaultReport(const TFault& fault, const WideString& script);

// One line per token: KIND<TAB>POSITION<TAB>LINE<TAB>TEXT.
std::string TokenList(const TWordTokenArray& tokens);

// The name of a token kind ("word", "space", ...), or its number.
std::string TokenKindName(int32_t kind);

}  // namespace zelk::cli
