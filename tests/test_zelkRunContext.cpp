// Lookups kept at call sites (TRunContext::TLookupMemo) and the stamp a plan
// checks its lookups against: after every change a host or a run can make to
// the tables, a kept lookup answers exactly what a fresh one does.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zelkMounting.h"
#include "zelkRunContext.h"

namespace zelk {
namespace {

void Nothing(const TFunctionArgument&, TVar&) {}

TEST(RunContext, AKeptLookupAnswersAsAFreshOneAfterEveryChange) {
  TFunctions scope;
  TFunctions linked;
  TFunctions callTable;
  callTable.AddFunction("inner", 0, Nothing);
  callTable.AddFunction("null", 0, Nothing);
  TRunContext context(scope, TRunLimits{});
  std::unique_ptr<TCallTableGuard> running;

  // Names of a built-in function, of functions the steps define, and of none.
  const std::vector<AnsiString> names = {"null", "f", "g", "inner", "none"};
  std::vector<TRunContext::TLookupMemo> memos(names.size());
  struct TStep {
    const char* Change;
    std::function<void()> Make;
  };
  const std::vector<TStep> steps = {
      {"nothing yet", [] {}},
      {"the scope defines f", [&] { scope.AddFunction("f", 0, Nothing); }},
      {"a table is linked into the scope", [&] { scope.Link(linked); }},
      {"the linked table defines g and shadows null",
       [&] {
         linked.AddFunction("g", 1, Nothing);
         linked.AddFunction("null", 2, Nothing);
       }},
      {"a user function with an inner function runs",
       [&] { running = std::make_unique<TCallTableGuard>(context, callTable); }},
      {"the linked table is cleared meanwhile", [&] { linked.Clear(); }},
      {"the user function ends", [&] { running.reset(); }},
      {"the scope is cleared and defines inner",
       [&] {
         scope.Clear();
         scope.AddFunction("inner", 3, Nothing);
       }},
      {"the table is unlinked", [&] { scope.Unlink(linked); }},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Change);
    step.Make();
    // Twice: the first answer refreshes a memo, the second may come from it.
    for (int pass = 0; pass < 2; ++pass) {
      for (size_t i = 0; i < names.size(); ++i) {
        const TFunctionData& fresh = context.FindFunction(names[i]);
        EXPECT_EQ(&context.FindFunction(names[i], memos[i]), &fresh) << AnsiToUtf8(names[i]);
      }
    }
  }
}

TEST(RunContext, AStampHoldsOnlyWhileTheTablesStay) {
  TFunctions scope;
  TFunctions otherScope;
  TFunctions empty;
  TFunctions filled;
  filled.AddFunction("inner", 0, Nothing);
  TRunContext context(scope, TRunLimits{});
  TRunContext other(otherScope, TRunLimits{});

  const TRunContext::TLookupStamp first = context.LookupStamp();
  EXPECT_EQ(context.LookupStamp(), first);
  EXPECT_NE(other.LookupStamp(), first);
  {
    // A call table without functions changes no answer.
    TCallTableGuard running(context, empty);
    EXPECT_EQ(context.LookupStamp(), first);
  }
  {
    // One with functions makes the answers depend on the call: no stamp.
    TCallTableGuard running(context, filled);
    EXPECT_EQ(context.LookupStamp().Scope, nullptr);
  }
  EXPECT_EQ(context.LookupStamp(), first);
  scope.AddFunction("f", 0, Nothing);
  EXPECT_NE(context.LookupStamp(), first);
}

// Memories and argument lists come back empty, whatever the call left in
// them; each level of calls keeps its own, and a deeper level that grows the
// lists leaves the outer ones where they are.
TEST(RunContext, SparesComeBackEmpty) {
  TRunContext context;
  TVarMemory& outer = context.PushMemory();
  NewVar(outer.GetVar("a"), "a", TVariant::Double(1));
  TFunctionArgument& outerList = context.PushArgumentList();
  outerList.emplace_back();
  std::vector<const TVarMemory*> inner;
  for (int level = 0; level < 20; ++level) {
    TVarMemory& memory = context.PushMemory();
    EXPECT_NE(&memory, &outer);
    EXPECT_EQ(memory.Count(), 0);
    inner.push_back(&memory);
    context.PushArgumentList().emplace_back();
  }
  for (int level = 0; level < 20; ++level) {
    context.PopMemory();
    context.PopArgumentList();
  }
  EXPECT_EQ(outer.IndexOf("a"), 0);
  EXPECT_EQ(outerList.size(), 1U);
  context.PopMemory();
  context.PopArgumentList();

  TVarMemory& again = context.PushMemory();
  EXPECT_EQ(&again, &outer);
  EXPECT_EQ(again.Count(), 0);
  EXPECT_EQ(again.IndexOf("a"), -1);
  EXPECT_EQ(&context.PushMemory(), inner.front());
  EXPECT_TRUE(context.PushArgumentList().empty());
  EXPECT_TRUE(context.PushArgumentList().empty());
}

}  // namespace
}  // namespace zelk
