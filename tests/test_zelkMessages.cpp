// The message table: texts come out as code page 932, and FormatMessage puts
// its arguments into the placeholders in order.
#include <gtest/gtest.h>

#include "zelkMessages.h"

namespace zelk {
namespace {

TEST(MessagesTest, FormatMessageFillsThePlaceholdersInOrder) {
  const struct {
    TMessageId Id;
    std::initializer_list<std::string_view> Arguments;
    const char* Expected;  // UTF-8
  } cases[] = {
      {TMessageId::BracketRequired, {")"}, "\")\"が必要です"},
      {TMessageId::TraceFrame, {"f", "2", "13", "+"}, "at f: line 2, column 13: +"},
      // An argument's own "%s" is text, not a placeholder.
      {TMessageId::TraceFrame, {"%s", "1", "1", "%s"}, "at %s: line 1, column 1: %s"},
      // Placeholders without an argument stay as they are.
      {TMessageId::TraceFrame, {"g"}, "at g: line %s, column %s: %s"},
      {TMessageId::MissingOperand, {"ignored"}, "式がありません"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Expected);
    EXPECT_EQ(AnsiToUtf8(FormatMessage(row.Id, row.Arguments)), row.Expected);
  }
}

}  // namespace
}  // namespace zelk
