// Tests of the process token list and of the expression compiler: how a run of
// word tokens is classified and grouped into process tokens, where bracket
// groups end, and which token each compile fault names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestSupport.h"
#include "zelkConsts.h"
#include "zelkToken.h"
namespace zelk {
namespace {

using test_support::Describe;
using test_support::Tokens;

// The elements of a compiled list as "kind:run text", a value appended as
// "=value" wherever an element holds one.
std::string Describe(const TProcTokenList& list) {
  std::string text;
  for (int32_t index = 0; index < list.Count(); ++index) {
    const TProcToken& element = list.Get(index);
    if (!text.empty()) text += " | ";
    text += std::to_string(element.Kind);
    text += ':';
    text += WideToUtf8(TokensToText(element.Tokens));
    if (element.Value.HasValue()) {
      text += '=';
      text += Describe(element.Value);
    }
  }
  return text;
}

TVar Scalar(const TVariant& value, const AnsiString& name = "") {
  TVar var;
  NewVar(var, name, value);
  return var;
}

// Runs `action`, which must raise an ETokenError with the given message (in
// UTF-8), token text, position and line.
template <typename TAction>
void ExpectTokenError(TAction&& action, const std::string& message, const std::string& token,
                      int32_t position, int32_t line) {
  try {
    action();
    ADD_FAILURE() << "no error raised; expected " << message;
  } catch (const ETokenError& error) {
    EXPECT_EQ(error.Message(), Utf8ToAnsi(message)) << AnsiToUtf8(error.Message());
    EXPECT_EQ(error.TokenText, Utf8ToAnsi(token)) << AnsiToUtf8(error.TokenText);
    EXPECT_EQ(error.Position, position);
    EXPECT_EQ(error.Line, line);
  } catch (const Exception& error) {
    ADD_FAILURE() << "not an ETokenError: " << AnsiToUtf8(error.Message());
  }
}

// Host functions f (two arguments) and g (one or more), linked into the
// global registry for one test, so that the compiler recognises them.
class CompilerTest : public testing::Test {
 protected:
  CompilerTest() {
    auto nothing = [](const TFunctionArgument&, TVar&) {};
    FHost.AddFunction("f", 2, nothing);
    FHost.AddFunction("g", -1, nothing);
    GlobalFunctions().Link(FHost);
  }
  ~CompilerTest() override { GlobalFunctions().Unlink(FHost); }

 private:
  TFunctions FHost;
};

// --- Process token list ------------------------------------------------------

TEST(ProcTokenListTest, AddKeepsTheValueAndElementsKeepTheirIdentity) {
  TProcTokenList list;
  TProcToken& first = list.Add(Tokens(u"1"), pkValue, Scalar(TVariant::Double(1)));
  // Far more elements than the 16 reserved: the first element must not move.
  for (int32_t index = 0; index < 100; ++index) list.Add(Tokens(u"+"), pkOperator, TVar());
  EXPECT_EQ(&list.Get(0), &first);
  EXPECT_EQ(list.Count(), 101);
  EXPECT_EQ(Describe(first.Value), "Double 1");
  EXPECT_EQ(first.Kind, pkValue);
  EXPECT_EQ(WideToUtf8(TokensToText(first.Tokens)), "1");
}

TEST(ProcTokenListTest, DeleteClosesTheGapAndIndexOfFollowsIdentity) {
  TProcTokenList list;
  TProcToken& a = list.Add(Tokens(u"a"), pkValue, Scalar(TVariant::Double(1)));
  TProcToken& b = list.Add(Tokens(u"b"), pkValue, Scalar(TVariant::Double(2)));
  TProcToken& c = list.Add(Tokens(u"c"), pkValue, Scalar(TVariant::Double(3)));
  EXPECT_EQ(list.IndexOf(&a), 0);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.IndexOf(&b), 0);
  EXPECT_EQ(list.IndexOf(&c), 1);
  EXPECT_EQ(&list.Get(1), &c);
  TProcToken stranger;
  EXPECT_EQ(list.IndexOf(&stranger), -1);
}

TEST(ProcTokenListTest, DeleteAndClearReleaseNestedArrays) {
  TProcTokenList list;
  TVar inner;
  NewArrayVar(inner, "", {});
  AssignVar(AddArrayItem(inner, "x"), Scalar(TVariant::String("deep")));
  TVar outer;
  NewArrayVar(outer, "", {});
  AssignVar(AddArrayItem(outer, ""), inner);
  list.Add({}, pkValue, outer);
  list.Add({}, pkValue, outer);
  list.Add({}, pkValue, outer);
  list.Delete(1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(Describe(list.Get(1).Value), "[0=[x=String deep]]");
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
  list.Clear();  // an empty list stays empty
  EXPECT_EQ(list.Count(), 0);
}

// No script reaches an element outside the list: reading one is an
// interpreter bug, which ends the process rather than raising any error.
TEST(ProcTokenListTest, GetOutsideTheListIsAnInterpreterBug) {
  TProcTokenList list;
  list.Add(Tokens(u"1"), pkValue, TVar());
  for (int32_t index : {-1, 1, 16}) {
    SCOPED_TRACE(index);
    EXPECT_DEATH(list.Get(index), "interpreter bug .*an element index inside the list");
  }
}

TEST(ProcTokenListTest, AddCopyIsIndependentAndNameless) {
  TProcTokenList list;
  TProcToken source{Tokens(u"$a"), pkVariable, Scalar(TVariant::Double(5), "named")};
  TProcToken& copy = list.AddCopy(source);
  EXPECT_EQ(copy.Kind, pkVariable);
  EXPECT_EQ(copy.Tokens, source.Tokens);
  EXPECT_EQ(copy.Value.Name, "");
  SetVarValue(copy.Value, TVariant::Double(6));
  EXPECT_EQ(Describe(source.Value), "Double 5");
  EXPECT_EQ(source.Value.Name, "named");

  TProcToken empty{Tokens(u"+"), pkOperator, TVar()};
  EXPECT_FALSE(list.AddCopy(empty).Value.HasValue());
}

TEST(ProcTokenListTest, CopyProcTokenCopiesDeeplyAndKeepsTheDestinationsName) {
  TVar items;
  NewArrayVar(items, "source", {});
  AssignVar(AddArrayItem(items, "k"), Scalar(TVariant::Double(1)));
  TProcToken source{Tokens(u"1 + 2"), pkValue, items};
  TProcToken dest{Tokens(u"x"), pkGroup, Scalar(TVariant::Null(), "dest")};
  CopyProcToken(dest, source);
  EXPECT_EQ(dest.Tokens, source.Tokens);
  EXPECT_EQ(dest.Kind, pkValue);
  EXPECT_EQ(dest.Value.Name, "dest");
  EXPECT_EQ(Describe(dest.Value), "[k=Double 1]");
  SetVarValue(dest.Value.MutableItems()[0], TVariant::Double(2));
  EXPECT_EQ(Describe(source.Value), "[k=Double 1]");
}

TEST(ProcTokenListTest, ClearProcTokenEmptiesAllFields) {
  TProcToken token{Tokens(u"(1)"), pkGroup, Scalar(TVariant::Double(1), "name")};
  ClearProcToken(token);
  EXPECT_TRUE(token.Tokens.empty());
  EXPECT_EQ(token.Kind, 0);
  EXPECT_FALSE(token.Value.HasValue());
  EXPECT_EQ(token.Value.Name, "");
}

// --- Bracket matching --------------------------------------------------------

TEST(MatchBracketTest, CountsThroughTheClosingBracket) {
  struct TCase {
    const char16_t* Text;
    int32_t Start;
    const char16_t* Open;
    const char16_t* Close;
    int32_t Expected;
  };
  const TCase cases[] = {
      {u"(1 + (2)) + 3", 0, u"(", u")", 9},  // nested groups
      {u"a(b)c", 1, u"(", u")", 3},          // from inside the run
      {u"()()", 0, u"(", u")", 2},           // the first closing at depth 0 ends it
      {u"[(])", 0, u"[", u"]", 3},           // other kinds of bracket are ignored
      {u"(\")\")", 0, u"(", u")", 3},        // a bracket inside a literal does not count
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(WideToUtf8(row.Text));
    EXPECT_EQ(MatchBracket(Tokens(row.Text), row.Start, row.Open, row.Close), row.Expected);
  }
}

TEST(MatchBracketTest, ReportsAWrongStartAndAnUnclosedBracket) {
  const TWordTokenArray tokens = Tokens(u"1 + (2");
  ExpectTokenError([&] { MatchBracket(tokens, 0, u"(", u")"); }, "不正な文字", "1", 1, 0);
  ExpectTokenError([&] { MatchBracket(tokens, 4, u"(", u")"); }, "\")\"が必要です", "(", 5, 0);
}

// --- Expression compiler -----------------------------------------------------

TEST_F(CompilerTest, ClassifiesAndGroupsTheRun) {
  struct TCase {
    const char16_t* Text;
    const char* Expected;
  };
  const TCase cases[] = {
      {u"", ""},
      {u"   ", ""},
      {u"$a[1]", "0:$a[1]"},
      {u"$a[1][2] + 1", "0:$a[1][2] | 4:+ | 3:1=Double 1"},
      {u"$a[] = 1", "0:$a[] | 4:= | 3:1=Double 1"},
      {u"${a}", "0:${a}"},
      {u"'a b' \"x$a\"", "3:'a b'=String a b | 3:\"x$a\"=String x$a"},
      {u"1.5 15", "3:1.5=Double 1.5 | 3:15=Double 15"},
      {u"TRUE False", "3:TRUE=Boolean True | 3:False=Boolean False"},
      {u"f(1, g(2))", "5:f(1, g(2))"},
      {u"F (1)", "5:F | 6:(1)"},
      {u"(1 + (2)) * g", "6:(1 + (2)) | 4:* | 5:g"},
      {u"SIZEOF $a", "4:SIZEOF | 0:$a"},
      // Increment and decrement are glued to the variable beside them,
      // scanning from the right.
      {u"$a ++$b", "0:$a | 0:++$b"},
      {u"++$a++", "0:++$a++"},
      {u"$a+++$b", "0:$a++ | 4:+ | 0:$b"},
      {u"++--$a", "0:++--$a"},
      {u"$a[1]--", "0:$a[1]--"},
      {u"5++", "3:5=Double 5 | 4:++"},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(WideToUtf8(row.Text));
    const TWordTokenArray tokens = Tokens(row.Text);
    EXPECT_EQ(Describe(*CompileExpression(TRunContext(), tokens)), row.Expected);
  }
}

TEST_F(CompilerTest, BraceReferenceKeepsItsFourTokens) {
  const TWordTokenArray tokens = Tokens(u"${a}");
  const auto list = CompileExpression(TRunContext(), tokens);
  ASSERT_EQ(list->Count(), 1);
  EXPECT_EQ(list->Get(0).Tokens.size(), 4u);
}

TEST_F(CompilerTest, ReportsTheFaultyToken) {
  struct TCase {
    const char16_t* Text;
    const char* Message;
    const char* Token;
    int32_t Position;
    int32_t Line;
  };
  const TCase cases[] = {
      // An index group needs two tokens after its "[" within the run.
      {u"$a[]", "未定義の識別子", "[", 3, 0},    {u"$a [1]", "未定義の識別子", "[", 4, 0},
      {u"${a}[1]", "未定義の識別子", "[", 5, 0}, {u"true1", "未定義の識別子", "true1", 1, 0},
      {u"1, 2", "未定義の識別子", ",", 2, 0},    {u"1 +\r\n  )", "未定義の識別子", ")", 8, 1},
      {u"$ a", "不正な文字", "$", 1, 0},         {u"1 + $", "不正な文字", "$", 5, 0},
      {u"${a", "\"}\"が必要です", "{", 2, 0},    {u"(1 + 2", "\")\"が必要です", "(", 1, 0},
      {u"f(1", "\")\"が必要です", "(", 2, 0},    {u"$a[1 + 2", "\"]\"が必要です", "[", 3, 0},
  };
  for (const TCase& row : cases) {
    SCOPED_TRACE(WideToUtf8(row.Text));
    const TWordTokenArray tokens = Tokens(row.Text);
    ExpectTokenError([&] { CompileExpression(TRunContext(), tokens); }, row.Message, row.Token,
                     row.Position, row.Line);
  }
}

}  // namespace
}  // namespace zelk
