// The function table's count of changes: what a change is, how it travels up
// the links, and that a table which dies leaves no link behind. Lookups kept
// at call sites hold exactly while the count of the table they start at
// stays, so a change that is not counted would let a call reach a function
// that is gone.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "zelkConsts.h"

namespace zelk {
namespace {

void Nothing(const TFunctionArgument&, TVar&) {}

TEST(FunctionTable, EveryChangeCountsInTheTablesItIsLinkedInto) {
  TFunctions top;
  TFunctions middle;
  TFunctions bottom;
  TFunctions aside;
  top.Link(middle);
  middle.Link(bottom);
  struct TCase {
    const char* Change;
    std::function<void()> Make;
    std::vector<const TFunctions*> Counted;  // the tables whose count goes up; the others stay
  };
  const std::vector<TCase> cases = {
      {"bottom adds", [&] { bottom.AddFunction("a", 0, Nothing); }, {&top, &middle, &bottom}},
      {"middle adds a user function",
       [&] { middle.AddUserFunction("u", 0, {}, {}); },
       {&top, &middle}},
      {"top clears", [&] { top.Clear(); }, {&top}},
      {"bottom links aside", [&] { bottom.Link(aside); }, {&top, &middle, &bottom}},
      {"aside adds", [&] { aside.AddFunction("b", 0, Nothing); }, {&top, &middle, &bottom, &aside}},
      {"middle unlinks bottom", [&] { middle.Unlink(bottom); }, {&top, &middle}},
      {"aside adds, unlinked from top",
       [&] { aside.AddFunction("c", 0, Nothing); },
       {&bottom, &aside}},
      {"unlinking what is not linked", [&] { top.Unlink(bottom); }, {}},
      {"a full table refuses an entry",
       [&] {
         for (int32_t i = aside.Count(); i < TFunctions::Capacity; ++i) {
           // Appended, not joined with "+": g++ 12 misreads that temporary at -O3.
           AnsiString name = "f";
           name += std::to_string(i);
           aside.AddFunction(name, 0, Nothing);
         }
         const uint64_t before = aside.Version();
         EXPECT_THROW(aside.AddFunction("over", 0, Nothing), Exception);
         EXPECT_EQ(aside.Version(), before);
       },
       {&bottom, &aside}},
  };
  const std::vector<const TFunctions*> tables = {&top, &middle, &bottom, &aside};
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Change);
    std::vector<uint64_t> before;
    for (const TFunctions* table : tables) before.push_back(table->Version());
    row.Make();
    for (size_t i = 0; i < tables.size(); ++i) {
      const bool counted =
          std::find(row.Counted.begin(), row.Counted.end(), tables[i]) != row.Counted.end();
      if (counted) {
        EXPECT_GT(tables[i]->Version(), before[i]) << "table " << i;
      } else {
        EXPECT_EQ(tables[i]->Version(), before[i]) << "table " << i;
      }
    }
  }
  bottom.Unlink(aside);
  top.Unlink(middle);
}

TEST(FunctionTable, ATableThatDiesLeavesNoLinkBehind) {
  TFunctions parent;
  {
    TFunctions linked;
    linked.AddFunction("x", 0, Nothing);
    parent.Link(linked);
    EXPECT_EQ(parent.FindFunction("x").Name, "x");
  }  // `linked` dies still linked
  EXPECT_TRUE(parent.Links().empty());
  EXPECT_TRUE(parent.FindFunction("x").Name.empty());

  // The other way round: a table that outlives the one it was linked into
  // counts its changes without reaching the dead one (the sanitizer build
  // reports a use after free otherwise).
  TFunctions child;
  {
    TFunctions shortLived;
    shortLived.Link(child);
  }
  const uint64_t before = child.Version();
  child.AddFunction("y", 0, Nothing);
  EXPECT_GT(child.Version(), before);
}

TEST(FunctionTable, ADeadLinkCountsAsAChangeOfTheTableItWasIn) {
  TFunctions parent;
  uint64_t before = 0;
  {
    TFunctions linked;
    parent.Link(linked);
    before = parent.Version();
  }
  EXPECT_GT(parent.Version(), before);
}

// Links that form a circle make lookups recurse without end, but linking and
// counting must still end, so that a host can undo such a link.
TEST(FunctionTable, LinksInACircleStillCountAChangeOnce) {
  TFunctions first;
  TFunctions second;
  first.Link(second);
  second.Link(first);
  const uint64_t firstBefore = first.Version();
  const uint64_t secondBefore = second.Version();
  first.AddFunction("a", 0, Nothing);
  EXPECT_EQ(first.Version(), firstBefore + 1);
  EXPECT_EQ(second.Version(), secondBefore + 1);
  second.Unlink(first);
  first.Unlink(second);
  EXPECT_EQ(first.FindFunction("a").Name, "a");
}

}  // namespace
}  // namespace zelk
