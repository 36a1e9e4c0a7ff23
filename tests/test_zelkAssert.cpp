// The assertion helper for interpreter bugs, and the engine's checks that use
// it: a broken promise ends the process with a report, in every build type,
// instead of raising a script error or reading past a table.
#include <gtest/gtest.h>

#include "zelk.h"
#include "zelkAssert.h"
#include "zelkToken.h"

namespace zelk {
namespace {

TEST(AssertTest, AFailedCheckReportsFileLineMessageAndCondition) {
  EXPECT_DEATH(
      ZELK_ASSERT(1 + 1 == 3, "sums hold"),
      "zelk: interpreter bug at .*test_zelkAssert\\.cpp:[0-9]+: sums hold \\(1 \\+ 1 == 3\\)");
}

TEST(AssertTest, APassingCheckEvaluatesItsConditionOnce) {
  int evaluated = 0;
  ZELK_ASSERT(++evaluated == 1, "evaluated once");
  EXPECT_EQ(evaluated, 1);
}

TEST(AssertTest, EngineBugsAbortRatherThanRaise) {
  const TWordTokenArray tokens = SplitWordTokens(u"(1)");
  EXPECT_DEATH(MatchBracket(tokens, 7, u"(", u")"), "callers start a bracket inside the run");
  const TVariant number = TVariant::Double(1);
  EXPECT_DEATH(number.AsString(), "AsString on a value that is no String");
}

}  // namespace
}  // namespace zelk
