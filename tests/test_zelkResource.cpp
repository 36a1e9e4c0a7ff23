// Script values: the scalar conversions, the TVar routines (deep copies, which
// routine keeps, copies or clears a Name) and the variable memory's limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "zelkMessages.h"
#include "zelkResource.h"

namespace zelk {
namespace {

// --- Fixtures ------------------------------------------------------------------

TVar Scalar(const TVariant& value, const AnsiString& name = "") {
  TVar var;
  NewVar(var, name, value);
  return var;
}

// An array whose elements are the given TVars, keys included.
TVar ArrayOf(std::vector<TVar> items, const AnsiString& name = "") {
  TVar var;
  NewArrayVar(var, name, std::move(items));
  return var;
}

TVar Named(const AnsiString& key, const TVariant& value) {
  return Scalar(value, key);
}

TVar NamedArray(const AnsiString& key, std::vector<TVar> items) {
  return ArrayOf(std::move(items), key);
}

TVariant Str(const char* text) {
  return TVariant::String(text);
}

std::vector<AnsiString> Keys(const TVar& array) {
  std::vector<AnsiString> keys;
  for (const TVar& item : array.Items()) keys.push_back(item.Name);
  return keys;
}

// --- Scalar kinds and conversions ------------------------------------------------

TEST(TVariantTest, FactoriesGiveKindAndWidth) {
  struct TCase {
    TVariant Value;
    TVarType Type;
    TIntWidth Width;
    int64_t Integer;
  };
  const TCase cases[] = {
      {TVariant::Integer(-5), TVarType::Integer, TIntWidth::Signed32, -5},
      {TVariant::Byte(255), TVarType::Integer, TIntWidth::Unsigned8, 255},
      {TVariant::ShortInt(-1), TVarType::Integer, TIntWidth::Signed8, -1},
      {TVariant::Int64(INT64_MIN), TVarType::Int64, TIntWidth::Signed64, INT64_MIN},
      {TVariant::LongWord(4294967295u), TVarType::Int64, TIntWidth::Unsigned32, 4294967295},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Value.Type(), c.Type);
    EXPECT_EQ(c.Value.Width(), c.Width);
    EXPECT_EQ(c.Value.AsInteger(), c.Integer);
  }
  EXPECT_TRUE(TVariant().IsNull());
  EXPECT_EQ(TVariant::Empty().Type(), TVarType::Empty);
  EXPECT_EQ(TVariant::WideText(u"日本語").AsString(), Utf8ToAnsi("日本語"));
  EXPECT_EQ(TVariant::WideText(u"abc"), TVariant::String("abc"));
}

TEST(TVariantDeathTest, AccessorsAssertTheirKind) {
  EXPECT_DEATH(TVariant::Integer(1).AsBoolean(), "AsBoolean");
  EXPECT_DEATH(TVariant::Double(1).AsInteger(), "AsInteger");
  EXPECT_DEATH(TVariant::String("1").AsDouble(), "AsDouble");
  EXPECT_DEATH(TVariant::Null().AsString(), "AsString");
  EXPECT_DEATH(TVar().Scalar(), "Scalar");
  EXPECT_DEATH(Scalar(TVariant::Integer(1)).Items(), "Items");
}

TEST(TVariantTest, ToText) {
  struct TCase {
    TVariant Value;
    std::optional<AnsiString> Text;  // nullopt: the value type error
  };
  const TCase cases[] = {
      {TVariant::Empty(), ""},
      {TVariant::Null(), std::nullopt},
      {TVariant::Boolean(true), "True"},
      {TVariant::Boolean(false), "False"},
      {TVariant::Integer(-42), "-42"},
      {TVariant::Byte(255), "255"},
      {TVariant::ShortInt(-1), "-1"},
      {TVariant::Int64(-9223372036854775807 - 1), "-9223372036854775808"},
      {TVariant::LongWord(4294967279u), "4294967279"},
      {TVariant::Double(3), "3"},
      {TVariant::Double(3.5), "3.5"},
      {TVariant::Double(0.5), "0.5"},
      {TVariant::Double(0.1 + 0.2), "0.3"},
      {TVariant::Double(1.0 / 3), "0.333333333333333"},
      {TVariant::Double(-2.0 / 3), "-0.666666666666667"},
      {TVariant::Double(1e14), "100000000000000"},
      {TVariant::Double(999999999999999), "999999999999999"},
      {TVariant::Double(-999999999999999), "-999999999999999"},
      {TVariant::Double(-65536), "-65536"},
      {TVariant::Double(1e15), "1E15"},
      {TVariant::Double(-1e15), "-1E15"},
      {TVariant::Double(999999999999999.5), "1E15"},             // rounds up to 15 digits
      {TVariant::Double(99999999999999.99), "100000000000000"},  // not whole: 15 digits
      {TVariant::Double(4503599627370497.0), "4.5035996273705E15"},
      {TVariant::Double(1e20), "1E20"},
      {TVariant::Double(123456789012345678.0), "1.23456789012346E17"},
      {TVariant::Double(1e300), "1E300"},
      {TVariant::Double(0.0001), "0.0001"},
      {TVariant::Double(0.00012), "0.00012"},
      {TVariant::Double(1e-5), "1E-5"},
      {TVariant::Double(-2.5e-7), "-2.5E-7"},
      {TVariant::Double(-0.0), "0"},
      {TVariant::Double(std::numeric_limits<double>::quiet_NaN()), "NAN"},
      {TVariant::Double(std::numeric_limits<double>::infinity()), "INF"},
      {TVariant::Double(-std::numeric_limits<double>::infinity()), "-INF"},
      {TVariant::String("abc"), "abc"},
      {TVariant::String(""), ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text.value_or("<error>"));
    if (c.Text) {
      EXPECT_EQ(c.Value.ToText(), *c.Text);
    } else {
      EXPECT_THROW(c.Value.ToText(), EValueTypeError);
    }
  }
}

TEST(TVariantTest, ToNumber) {
  struct TCase {
    TVariant Value;
    std::optional<double> Number;
  };
  const TCase cases[] = {
      {TVariant::Empty(), 0},
      {TVariant::Null(), std::nullopt},
      {TVariant::Boolean(true), -1},
      {TVariant::Boolean(false), 0},
      {TVariant::Integer(-7), -7},
      {TVariant::LongWord(4294967295u), 4294967295.0},
      {TVariant::Int64(1LL << 40), 1099511627776.0},
      {TVariant::Double(2.25), 2.25},
      {Str("12.5"), 12.5},
      {Str("  12.5\t"), 12.5},
      {Str("-3e2"), -300},
      {Str("+7"), 7},
      {Str(".5"), 0.5},
      {Str("5."), 5},
      {Str("1E-3"), 0.001},
      {Str("2e+2"), 200},
      {Str("007"), 7},
      {Str("1e-999"), 0},
      {Str(""), std::nullopt},
      {Str("  "), std::nullopt},
      {Str("abc"), std::nullopt},
      {Str("."), std::nullopt},
      {Str("-"), std::nullopt},
      {Str("1e"), std::nullopt},
      {Str("e5"), std::nullopt},
      {Str("1.2.3"), std::nullopt},
      {Str("1 2"), std::nullopt},
      {Str("0x10"), std::nullopt},
      {Str("inf"), std::nullopt},
      {Str("nan"), std::nullopt},
      {Str("1e999"), std::nullopt},
      {Str("true"), std::nullopt},
      {Str("--1"), std::nullopt},
      // Only space and tab may surround a number text; only ASCII digits count.
      {Str(" \t-2.5e1\t "), -25},
      {Str("1\r"), std::nullopt},
      {Str("1\n"), std::nullopt},
      {Str("\r\n1"), std::nullopt},
      {Str("\v1"), std::nullopt},
      {Str("1\f"), std::nullopt},
      {Str("\x81@1"), std::nullopt},  // the ideographic space (0x81 0x40) before "1"
      {Str("1\x81\x40"), std::nullopt},
      {Str("\x82\x50"), std::nullopt},  // full-width "1"
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Value.Type() == TVarType::String ? c.Value.AsString() : "non-text");
    if (c.Number) {
      EXPECT_DOUBLE_EQ(c.Value.ToNumber(), *c.Number);
    } else {
      EXPECT_THROW(c.Value.ToNumber(), EValueTypeError);
    }
  }
}

TEST(TVariantTest, ToInt32) {
  struct TCase {
    TVariant Value;
    std::optional<int32_t> Integer;
  };
  const TCase cases[] = {
      {TVariant::Empty(), 0},
      {TVariant::Null(), std::nullopt},
      {TVariant::Boolean(true), -1},
      {TVariant::Boolean(false), 0},
      {TVariant::Byte(200), 200},
      {TVariant::Int64(0x100000005LL), 5},  // low 32 bits only
      {TVariant::Int64(0x80000000LL), INT32_MIN},
      {TVariant::LongWord(4294967279u), -17},
      {TVariant::Double(2.5), 2},
      {TVariant::Double(3.5), 4},
      {TVariant::Double(-2.5), -2},
      {TVariant::Double(2.6), 3},
      {TVariant::Double(2147483647.4), INT32_MAX},
      {TVariant::Double(-2147483648.0), INT32_MIN},
      {TVariant::Double(2147483648.0), std::nullopt},
      {TVariant::Double(-2147483649.0), std::nullopt},
      {TVariant::Double(std::numeric_limits<double>::quiet_NaN()), std::nullopt},
      {Str("2.5"), 2},
      {Str(" 7 "), 7},
      {Str("-0.5"), 0},
      {Str("true"), 1},  // a Boolean word counts 1 here, not -1
      {Str("TRUE"), 1},
      {Str("False"), 0},
      {Str("3e10"), std::nullopt},
      {Str("abc"), std::nullopt},
      {Str(""), std::nullopt},
      {Str("yes"), std::nullopt},
      {Str("\t7\t"), 7},
      {Str("7\r"), std::nullopt},
      {Str("\n7"), std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Integer));
    if (c.Integer) {
      EXPECT_EQ(c.Value.ToInt32(), *c.Integer);
    } else {
      EXPECT_THROW(c.Value.ToInt32(), EValueTypeError);
    }
  }
}

TEST(TVariantTest, ToBoolean) {
  struct TCase {
    TVariant Value;
    std::optional<bool> Truth;
  };
  const TCase cases[] = {
      {TVariant::Empty(), false},
      {TVariant::Null(), std::nullopt},
      {TVariant::Boolean(true), true},
      {TVariant::Integer(0), false},
      {TVariant::Integer(-3), true},
      {TVariant::Int64(1LL << 40), true},
      {TVariant::Double(0), false},
      {TVariant::Double(0.1), true},
      {Str("TrUe"), true},
      {Str("FALSE"), false},
      {Str("0"), false},
      {Str("0.0"), false},
      {Str("2"), true},
      {Str(" -1 "), true},
      {Str("yes"), std::nullopt},
      {Str(""), std::nullopt},
      {Str("truth"), std::nullopt},
      {Str("\t1"), true},
      {Str("1\r\n"), std::nullopt},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.Truth));
    if (c.Truth) {
      EXPECT_EQ(c.Value.ToBoolean(), *c.Truth);
    } else {
      EXPECT_THROW(c.Value.ToBoolean(), EValueTypeError);
    }
  }
}

TEST(TVariantTest, ValueTypeErrorCarriesTheOperandMessage) {
  try {
    TVariant::Null().ToText();
    FAIL() << "no exception";
  } catch (const EValueTypeError& error) {
    EXPECT_EQ(error.Message(), Message(TMessageId::OperandTypeMismatch));
  }
}

TEST(RoundHalfEvenTest, TiesGoToTheEvenInteger) {
  const std::pair<double, double> cases[] = {
      {0.5, 0},
      {1.5, 2},
      {2.5, 2},
      {3.5, 4},
      {-0.5, 0},
      {-1.5, -2},
      {-2.5, -2},
      {2.4, 2},
      {2.6, 3},
      {-2.6, -3},
      {7, 7},
      {1e300, 1e300},
      {4503599627370497.0, 4503599627370497.0},
  };
  for (const auto& [value, rounded] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(RoundHalfEven(value), rounded);
  }
}

// --- TVar routines ---------------------------------------------------------------

TEST(TVarTest, NewVarAndNewArrayVarBuildFreshRecords) {
  TVar var;
  NewVar(var, "x", TVariant::Integer(3));
  EXPECT_EQ(var.Name, "x");
  EXPECT_TRUE(var.IsScalar());
  EXPECT_EQ(var.Scalar(), TVariant::Integer(3));

  NewArrayVar(var, "list", {Named("k", TVariant::Integer(1))});
  EXPECT_EQ(var.Name, "list");
  ASSERT_TRUE(var.IsArray());
  EXPECT_EQ(Keys(var), std::vector<AnsiString>{"k"});
}

TEST(TVarTest, AssignVarCopiesDeeplyAndKeepsTheTargetName) {
  TVar source = ArrayOf(
      {Named("a", TVariant::Integer(1)), NamedArray("b", {Named("c", TVariant::String("deep"))})},
      "source");
  TVar target = Scalar(TVariant::Integer(7), "target");
  AssignVar(target, source);

  EXPECT_EQ(target.Name, "target");
  ASSERT_TRUE(target.IsArray());
  EXPECT_EQ(Keys(target), (std::vector<AnsiString>{"a", "b"}));
  EXPECT_EQ(Keys(target.Items()[1]), std::vector<AnsiString>{"c"});

  // Changing the copy at every depth leaves the source alone.
  SetVarValue(target.MutableItems()[0], TVariant::Integer(99));
  SetVarValue(target.MutableItems()[1].MutableItems()[0], TVariant::String("changed"));
  AddArrayItem(target.MutableItems()[1], "new");
  EXPECT_EQ(source.Items()[0].Scalar(), TVariant::Integer(1));
  EXPECT_EQ(source.Items()[1].Items().size(), 1u);
  EXPECT_EQ(source.Items()[1].Items()[0].Scalar(), TVariant::String("deep"));
}

TEST(TVarTest, AssignVarShortensALongerArrayToTheSourceKeys) {
  TVar target = ArrayOf({}, "t");
  for (const char* key : {"v", "w", "x", "y", "z"}) AddArrayItem(target, key);
  AssignVar(target, ArrayOf({Named("0", TVariant::Integer(1)), Named("k", TVariant::Integer(2))}));
  EXPECT_EQ(target.Name, "t");
  EXPECT_EQ(Keys(target), (std::vector<AnsiString>{"0", "k"}));
  EXPECT_EQ(target.Items()[1].Scalar(), TVariant::Integer(2));
}

TEST(TVarTest, AssignVarAndCopyVarFromAValuelessSource) {
  TVar valueless;
  valueless.Name = "src";
  TVar target = ArrayOf({Named("a", TVariant::Integer(1))}, "t");
  AssignVar(target, valueless);
  EXPECT_EQ(target.Name, "t");
  EXPECT_FALSE(target.HasValue());
  EXPECT_FALSE(target.IsArray());
  EXPECT_EQ(GetVarValue(target, TVariant::Integer(42)), TVariant::Integer(42));

  TVar copied = Scalar(TVariant::Integer(1), "t");
  CopyVar(copied, valueless);
  EXPECT_EQ(copied.Name, "src");
  EXPECT_FALSE(copied.HasValue());
}

TEST(TVarTest, CopyVarTakesTheSourceNameAtEveryDepth) {
  TVar source = NamedArray("outer", {NamedArray("inner", {Named("leaf", TVariant::Integer(5))})});
  TVar target = Scalar(TVariant::Integer(0), "old");
  CopyVar(target, source);
  EXPECT_EQ(target.Name, "outer");
  EXPECT_EQ(target.Items()[0].Name, "inner");
  EXPECT_EQ(target.Items()[0].Items()[0].Name, "leaf");

  CopyVar(target, Named("s", TVariant::Double(1.5)));
  EXPECT_EQ(target.Name, "s");
  EXPECT_EQ(target.Scalar(), TVariant::Double(1.5));
}

// The source may live inside the target: an element assigned to its own array.
TEST(TVarTest, AssignFromInsideTheTargetIsSafe) {
  TVar array = ArrayOf(
      {Named("0", TVariant::Integer(1)), NamedArray("1", {Named("x", TVariant::String("in"))})},
      "a");
  AssignVar(array, array.Items()[1]);
  EXPECT_EQ(array.Name, "a");
  ASSERT_TRUE(array.IsArray());
  EXPECT_EQ(Keys(array), std::vector<AnsiString>{"x"});
  EXPECT_EQ(array.Items()[0].Scalar(), TVariant::String("in"));

  AssignVar(array, array.Items()[0]);
  EXPECT_EQ(array.Name, "a");
  EXPECT_EQ(array.Scalar(), TVariant::String("in"));

  TVar nested = ArrayOf({NamedArray("k", {Named("j", TVariant::Integer(2))})}, "n");
  CopyVar(nested, nested.Items()[0]);
  EXPECT_EQ(nested.Name, "k");
  EXPECT_EQ(Keys(nested), std::vector<AnsiString>{"j"});

  TVar self = ArrayOf({Named("0", TVariant::Integer(3))}, "s");
  AssignVar(self, self);
  EXPECT_EQ(Keys(self), std::vector<AnsiString>{"0"});
  EXPECT_EQ(self.Items()[0].Scalar(), TVariant::Integer(3));
}

TEST(TVarTest, SetVarValueMakesAScalarAndKeepsTheName) {
  TVar array = ArrayOf({Named("0", TVariant::Integer(1))}, "a");
  SetVarValue(array, TVariant::String("s"));
  EXPECT_EQ(array.Name, "a");
  ASSERT_TRUE(array.IsScalar());
  EXPECT_EQ(array.Scalar(), TVariant::String("s"));

  TVar valueless;
  valueless.Name = "v";
  SetVarValue(valueless, TVariant::Integer(2));
  EXPECT_EQ(valueless.Name, "v");
  EXPECT_EQ(valueless.Scalar(), TVariant::Integer(2));

  SetVarValue(valueless, valueless.Scalar());  // the value belongs to the target
  EXPECT_EQ(valueless.Scalar(), TVariant::Integer(2));
}

// Stores between every pairing of a value that holds a block (a text, an
// array) and one that holds none (a number, nothing): each side keeps what it
// should, and the blocks are freed exactly once, after their last holder
// (the sanitizer builds see a block freed early or never).
TEST(TVarTest, StoresBetweenNumbersAndBlocksCountEveryHolder) {
  const std::vector<TVar> values = {
      Scalar(TVariant::Double(1.5)), Scalar(TVariant::Int64(-7)),
      Scalar(TVariant::Null()),      TVar(),
      Scalar(Str("text")),           ArrayOf({Named("0", Str("element"))}),
  };
  auto same = [](const TVar& a, const TVar& b) {
    if (a.HasValue() != b.HasValue() || a.IsArray() != b.IsArray()) return false;
    if (a.IsArray()) {
      return a.Items().size() == b.Items().size() && a.Items()[0].Scalar() == b.Items()[0].Scalar();
    }
    return !a.HasValue() || a.Scalar() == b.Scalar();
  };
  for (size_t t = 0; t < values.size(); ++t) {
    for (size_t s = 0; s < values.size(); ++s) {
      SCOPED_TRACE(std::to_string(t) + " <- " + std::to_string(s));
      {
        TVar target = values[t];
        target.Name.assign(1, 't');
        auto source = std::make_optional(values[s]);
        AssignVar(target, *source);
        source.reset();  // the source's hold goes; the target keeps its own
        EXPECT_EQ(target.Name, "t");
        EXPECT_TRUE(same(target, values[s]));
      }
      {
        TVar target = values[t];
        TVar source = values[s];
        source.Name.assign(1, 's');
        MoveVarValue(target, source);
        EXPECT_TRUE(same(target, values[s]));
        EXPECT_FALSE(source.HasValue());
        EXPECT_EQ(source.Name, "s");
        MoveVarValue(target, target);  // onto itself: nothing changes
        EXPECT_TRUE(same(target, values[s]));
      }
      if (values[s].IsScalar()) {
        TVar target = values[t];
        target.Name.assign(1, 't');
        SetVarValue(target, values[s].Scalar());
        EXPECT_EQ(target.Name, "t");
        EXPECT_TRUE(same(target, values[s]));
      }
    }
    TVar freed = values[t];
    freed.Name = "f";
    FreeVar(freed);
    EXPECT_EQ(freed.Name, "");
    EXPECT_FALSE(freed.HasValue());
  }
  // The originals were copied from, never changed.
  EXPECT_EQ(values[4].Scalar(), Str("text"));
  EXPECT_EQ(values[5].Items()[0].Scalar(), Str("element"));
}

// IsTrueVar answers what IsTrueScalar of GetVarValue with the default false
// answers, without the copy.
TEST(TVarTest, IsTrueVarReadsAConditionInPlace) {
  struct TCase {
    const char* Label;
    TVar Value;
    bool Expected;
  };
  const TCase cases[] = {
      {"missing", TVar(), false},
      {"array", ArrayOf({Named("0", TVariant::Boolean(true))}), false},
      {"empty array", ArrayOf({}), false},
      {"Null", Scalar(TVariant::Null()), false},
      {"Empty", Scalar(TVariant::Empty()), false},
      {"true", Scalar(TVariant::Boolean(true)), true},
      {"false", Scalar(TVariant::Boolean(false)), false},
      {"Integer 0", Scalar(TVariant::Integer(0)), false},
      {"ShortInt -1", Scalar(TVariant::ShortInt(-1)), true},
      {"Int64 2^32", Scalar(TVariant::Int64(int64_t{1} << 32)), true},
      {"LongWord 0", Scalar(TVariant::LongWord(0)), false},
      {"0", Scalar(TVariant::Double(0)), false},
      {"-0", Scalar(TVariant::Double(-0.0)), false},
      {"NaN", Scalar(TVariant::Double(std::numeric_limits<double>::quiet_NaN())), true},
      {"1E-320", Scalar(TVariant::Double(1e-320)), true},
      {"\"\"", Scalar(Str("")), false},
      {"\"0\"", Scalar(Str("0")), false},
      {"\"0.0\"", Scalar(Str("0.0")), true},
      {"\" 0\"", Scalar(Str(" 0")), true},
      {"\"false\"", Scalar(Str("false")), true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(IsTrueVar(c.Value), c.Expected);
    EXPECT_EQ(IsTrueScalar(GetVarValue(c.Value, TVariant::Boolean(false))), c.Expected);
  }
}

TEST(TVarTest, GetVarValueFallsBackForArraysMissingValuesAndNull) {
  const TVariant fallback = TVariant::String("default");
  EXPECT_EQ(GetVarValue(ArrayOf({}), fallback), fallback);
  EXPECT_EQ(GetVarValue(TVar(), fallback), fallback);
  EXPECT_EQ(GetVarValue(Scalar(TVariant::Null()), fallback), fallback);
  EXPECT_EQ(GetVarValue(Scalar(TVariant::Empty()), fallback), TVariant::Empty());
  EXPECT_EQ(GetVarValue(Scalar(TVariant::Integer(0)), fallback), TVariant::Integer(0));
}

TEST(TVarTest, GetArrayItemsIsEmptyForScalarsAndMissingValues) {
  EXPECT_TRUE(GetArrayItems(Scalar(TVariant::Integer(1))).empty());
  EXPECT_TRUE(GetArrayItems(TVar()).empty());
  TVar array = ArrayOf({Named("a", TVariant::Integer(1)), Named("b", TVariant::Integer(2))});
  EXPECT_EQ(GetArrayItems(array).size(), 2u);
  EXPECT_EQ(&GetArrayItems(array), &array.Items());
}

TEST(TVarTest, FindArrayItemComparesKeysExactlyAndTakesTheFirst) {
  TVarArray items = {Named("a", TVariant::Integer(1)), Named("1", TVariant::Integer(2)),
                     Named("a", TVariant::Integer(3))};
  EXPECT_EQ(FindArrayItem(items, "a"), &items[0]);
  EXPECT_EQ(FindArrayItem(items, "A"), nullptr);
  EXPECT_EQ(FindArrayItem(items, "01"), nullptr);
  EXPECT_EQ(FindArrayItem(items, ""), nullptr);
  const TVarArray& constItems = items;
  EXPECT_EQ(FindArrayItem(constItems, "1"), &items[1]);
}

TEST(TVarTest, NextArrayKey) {
  struct TCase {
    std::vector<AnsiString> Keys;
    AnsiString Next;
  };
  const TCase cases[] = {
      {{}, "0"},
      {{"0", "1", "5"}, "2"},
      {{"a", "b"}, "0"},
      {{"1", "0"}, "2"},
      {{"0", "1", "2"}, "3"},
      {{"1", "2", "3"}, "0"},
      {{"00", "01"}, "0"},  // not the decimal text of any number
      {{"0", "01"}, "1"},
      {{"0", "+1", " 1", "-0"}, "1"},
      {{"0", "0", "1"}, "2"},
      {{"18446744073709551617", "0"}, "1"},
  };
  for (const TCase& c : cases) {
    TVarArray items;
    for (const AnsiString& key : c.Keys) items.push_back(Named(key, TVariant::Null()));
    SCOPED_TRACE(testing::PrintToString(c.Keys));
    EXPECT_EQ(NextArrayKey(items), c.Next);
  }
}

TEST(TVarTest, AddArrayItemTurnsAScalarIntoAnArray) {
  TVar var = Scalar(TVariant::Integer(7), "v");
  TVar& item = AddArrayItem(var, "");
  EXPECT_EQ(item.Name, "0");
  EXPECT_TRUE(item.IsScalar());
  EXPECT_TRUE(item.Scalar().IsNull());
  EXPECT_EQ(var.Name, "v");
  ASSERT_TRUE(var.IsArray());
  EXPECT_EQ(var.Items().size(), 1u);

  TVar valueless;
  AddArrayItem(valueless, "k");
  EXPECT_EQ(Keys(valueless), std::vector<AnsiString>{"k"});
}

TEST(TVarTest, AddArrayItemAppendsUnderTheNextFreeKey) {
  TVar var = ArrayOf({Named("0", TVariant::Integer(1)), Named("x", TVariant::Integer(2))});
  SetVarValue(AddArrayItem(var, ""), TVariant::Integer(3));
  AddArrayItem(var, "y");
  // The key may be a name inside the target; the element array grows meanwhile.
  AddArrayItem(var, var.Items()[1].Name);
  EXPECT_EQ(Keys(var), (std::vector<AnsiString>{"0", "x", "1", "y", "x"}));
  EXPECT_EQ(var.Items()[2].Scalar(), TVariant::Integer(3));
}

TEST(TVarTest, FreeVarAndInitVarClearEveryField) {
  TVar var = NamedArray("a", {NamedArray("b", {Named("c", TVariant::Integer(1))})});
  FreeVar(var);
  EXPECT_EQ(var.Name, "");
  EXPECT_FALSE(var.HasValue());
  EXPECT_FALSE(var.IsArray());

  TVar scalar = Scalar(TVariant::String("s"), "n");
  InitVar(scalar);
  EXPECT_EQ(scalar.Name, "");
  EXPECT_FALSE(scalar.HasValue());
}

TEST(TVarTest, RecordCopiesAreDeep) {
  TVar source = NamedArray("a", {NamedArray("b", {Named("c", TVariant::Integer(1))})});
  TVar copy = source;
  SetVarValue(copy.MutableItems()[0].MutableItems()[0], TVariant::Integer(2));
  EXPECT_EQ(copy.Name, "a");
  EXPECT_EQ(source.Items()[0].Items()[0].Scalar(), TVariant::Integer(1));
}

// Large arrays find elements and free keys through an index; it must answer
// exactly what walking the elements answers, through appends, duplicate keys,
// edits through MutableItems and copies that share the elements.
TEST(TVarTest, LargeArraysAnswerLikeAWalk) {
  TVar var = ArrayOf({});
  for (int i = 0; i < 40; ++i) {
    if (i == 7) continue;  // leaves the key 7 free
    SetVarValue(AddArrayItem(var, std::to_string(i)), TVariant::Integer(i));
  }
  AddArrayItem(var, "dup");
  SetVarValue(AddArrayItem(var, "dup"), TVariant::Integer(-1));

  const auto expectLikeAWalk = [](TVar& array) {
    for (const AnsiString key : {"0", "7", "39", "40", "dup", "x"}) {
      TVar* indexed = FindElement(array, key);
      const TVar* walked = FindArrayItem(array.Items(), key);
      EXPECT_EQ(indexed, walked) << key;
    }
    const AnsiString expected = NextArrayKey(array.Items());
    EXPECT_EQ(AddArrayItem(array, "").Name, expected);
  };
  expectLikeAWalk(var);  // the next key is 7
  EXPECT_EQ(var.Items().back().Name, "7");
  expectLikeAWalk(var);  // then 40

  TVar copy = var;
  SetVarValue(*FindElement(copy, "3"), TVariant::Integer(99));
  AddArrayItem(copy, "only-in-copy");
  EXPECT_EQ(FindElement(var, "3")->Scalar(), TVariant::Integer(3));
  EXPECT_EQ(FindElement(var, "only-in-copy"), nullptr);

  // Removing the first "dup" through MutableItems: the second one is found.
  auto& items = var.MutableItems();
  items.erase(std::find_if(items.begin(), items.end(),
                           [](const TVar& item) { return item.Name == "dup"; }));
  EXPECT_EQ(FindElement(var, "dup")->Scalar(), TVariant::Integer(-1));
  expectLikeAWalk(var);
}

// Short arrays are walked, the keys compared by length, first byte and then
// the rest: keys that share a length, a first byte or all but the last
// byte, and bytes of code page 932 above 0x7F; the empty key finds nothing.
TEST(TVarTest, ShortArraysFindEveryKeyByItsWholeText) {
  const AnsiString keys[] = {"a",   "ab", "ac", "pear",     "plum",    "peas",
                             "pea", "b",  "ba", "\x82\xa0", "\x82\xa2"};
  TVar var = ArrayOf({});
  int value = 0;
  for (const AnsiString& key : keys) {
    SetVarValue(AddArrayItem(var, key), TVariant::Integer(value++));
  }
  ASSERT_EQ(var.Items().size(), std::size(keys));
  value = 0;
  for (const AnsiString& key : keys) {
    const TVar* found = FindElement(var, key);
    ASSERT_NE(found, nullptr) << key;
    EXPECT_EQ(found->Name, key);
    EXPECT_EQ(found->Scalar(), TVariant::Integer(value++)) << key;
  }
  for (const AnsiString missing : {"", "pe", "plun", "peat", "c", "abc", "\x82", "\x82\xa1"}) {
    EXPECT_EQ(FindElement(var, missing), nullptr) << missing;
  }
}

// --- Texts that share their bytes ---------------------------------------------

// Copies of a text share its bytes, and "." appends in place where no other
// holder can see the bytes appended: whatever order the holders grow in, each
// keeps exactly its own text.
TEST(TVariantTest, ConcatLeavesEveryHolderItsOwnText) {
  const TVariant base = Str("abc");
  const TVariant older = base;  // ends where base ends
  const TVariant grown = TVariant::Concat(base, Str("d"));
  const TVariant fromOlder = TVariant::Concat(older, Str("e"));  // older is a prefix now
  const TVariant grownAgain = TVariant::Concat(grown, Str("f"));
  const TVariant branch = TVariant::Concat(grown, Str("g"));  // so is grown
  const TVariant fromEmpty = TVariant::Concat(Str(""), Str("h"));
  const TVariant nothingAdded = TVariant::Concat(grownAgain, Str(""));
  const TVariant afterNothing = TVariant::Concat(nothingAdded, Str("i"));
  const TVariant selfAppended = TVariant::Concat(grownAgain, grownAgain);
  struct TRow {
    const TVariant& Value;
    const char* Text;
  };
  const TRow rows[] = {
      {base, "abc"},
      {older, "abc"},
      {grown, "abcd"},
      {fromOlder, "abce"},
      {grownAgain, "abcdf"},
      {branch, "abcdg"},
      {fromEmpty, "h"},
      {nothingAdded, "abcdf"},
      {afterNothing, "abcdfi"},
      {selfAppended, "abcdfabcdf"},
  };
  for (const TRow& row : rows) {
    EXPECT_EQ(row.Value.Type(), TVarType::String);
    EXPECT_EQ(row.Value.AsString(), row.Text);
    EXPECT_EQ(row.Value, Str(row.Text));
  }
}

// The other kinds join by their text form, with the conversion's errors.
TEST(TVariantTest, ConcatJoinsTextForms) {
  EXPECT_EQ(TVariant::Concat(TVariant::Integer(5), Str("x")), Str("5x"));
  EXPECT_EQ(TVariant::Concat(Str("x"), TVariant::Double(0.5)), Str("x0.5"));
  EXPECT_EQ(TVariant::Concat(TVariant::Boolean(true), TVariant::Empty()), Str("True"));
  EXPECT_EQ(TVariant::Concat(TVariant::Empty(), TVariant::Empty()), Str(""));
  EXPECT_THROW(TVariant::Concat(Str("x"), TVariant::Null()), EValueTypeError);
  EXPECT_THROW(TVariant::Concat(TVariant::Null(), Str("x")), EValueTypeError);
}

// n appends to a text that only the appender holds move its bytes only when
// the block is full, a few dozen times for 100,000 appends, whatever other
// copies of earlier lengths are kept; those keep their own texts.
TEST(TVariantTest, AppendsGrowInPlaceAndOlderCopiesKeepTheirPrefix) {
  TVariant text = Str("");
  std::vector<TVariant> kept;
  size_t moves = 0;
  const char* previous = nullptr;
  constexpr size_t appends = 100000;
  for (size_t i = 0; i < appends; ++i) {
    const TVariant operand = text;  // the copy an assignment reads its target into
    text = TVariant::Concat(operand, Str(i % 2 == 0 ? "a" : "b"));
    if (text.AsString().data() != previous) ++moves;
    previous = text.AsString().data();
    if (i % 10000 == 0) kept.push_back(text);
  }
  EXPECT_EQ(text.AsString().size(), appends);
  EXPECT_LE(moves, 40u);
  for (size_t k = 0; k < kept.size(); ++k) {
    const std::string_view held = kept[k].AsString();
    ASSERT_EQ(held.size(), k * 10000 + 1);
    EXPECT_EQ(held, text.AsString().substr(0, held.size()));
    EXPECT_EQ(held.back(), 'a');
  }
}

// A literal appended in place (AppendTextInPlace): only onto a text that
// ends where its block's bytes end and while the block has room; otherwise
// false, with the target and every copy as they were, so that the
// operator's routine decides. One byte has a way of its own.
TEST(TVarTest, TextsAppendedInPlaceOnlyWhereNoOtherCopySeesIt) {
  // A text made by a literal, whose block is not yet open for appends.
  TVar made = Scalar(Str("ab"));
  EXPECT_TRUE(AppendTextInPlace(made, "x"));
  EXPECT_TRUE(AppendTextInPlace(made, "yz"));
  EXPECT_EQ(made.Scalar(), Str("abxyz"));

  // A text that outgrows a block made by appending moves to one of twice
  // its length: appended to until that block is full, the append that does
  // not fit changes nothing, and the routine's Concat then moves it.
  const TVariant base = TVariant::Concat(Str("abcdefghijklmnopqrstuvwxyz"), Str("!"));
  TVar grown = Scalar(TVariant::Concat(base, Str("0123456789")));
  std::string expected = "abcdefghijklmnopqrstuvwxyz!0123456789";
  int appended = 0;
  while (AppendTextInPlace(grown, "+")) {
    expected += '+';
    ASSERT_LT(++appended, 1000) << "a block without end";
  }
  EXPECT_GT(appended, 0);
  EXPECT_EQ(grown.Scalar().AsString(), expected);
  EXPECT_FALSE(AppendTextInPlace(grown, "ab"));
  EXPECT_EQ(grown.Scalar().AsString(), expected);

  // An older copy ends below the block's end: it is not grown, and the
  // newer copy keeps its bytes.
  TVar older = Scalar(TVariant::Concat(base, Str("0123456789")));
  TVar newer = older;
  ASSERT_TRUE(AppendTextInPlace(newer, "2"));
  EXPECT_FALSE(AppendTextInPlace(older, "3"));
  EXPECT_FALSE(AppendTextInPlace(older, "34"));
  EXPECT_EQ(older.Scalar(), Str("abcdefghijklmnopqrstuvwxyz!0123456789"));
  EXPECT_EQ(newer.Scalar(), Str("abcdefghijklmnopqrstuvwxyz!01234567892"));
  // A copy of the same length: whichever grows first keeps the block.
  TVar twin = newer;
  ASSERT_TRUE(AppendTextInPlace(twin, "t"));
  EXPECT_FALSE(AppendTextInPlace(newer, "n"));
  EXPECT_EQ(newer.Scalar(), Str("abcdefghijklmnopqrstuvwxyz!01234567892"));
  EXPECT_EQ(twin.Scalar(), Str("abcdefghijklmnopqrstuvwxyz!01234567892t"));

  // No text: the routine converts, or raises.
  const std::vector<TVar> others = {
      Scalar(TVariant::Integer(5)),    Scalar(TVariant::Null()),    Scalar(Str("")),
      Scalar(TVariant::Boolean(true)), ArrayOf({Scalar(Str("a"))}), TVar()};
  for (const TVar& other : others) {
    TVar target = other;
    EXPECT_FALSE(AppendTextInPlace(target, "x"));
    EXPECT_FALSE(AppendTextInPlace(target, "xy"));
    EXPECT_EQ(target.HasValue(), other.HasValue());
    EXPECT_EQ(target.IsArray(), other.IsArray());
    if (other.IsScalar()) {
      EXPECT_EQ(target.Scalar(), other.Scalar());
    }
  }
}

// A text doubled by appending itself, 22 times (4 MiB), with a copy of every
// length kept: each copy keeps its length and its bytes.
TEST(TVariantTest, VeryLongTextsAppendedToThemselves) {
  TVariant text = Str("ab");
  std::vector<TVariant> kept{text};
  for (int i = 0; i < 22; ++i) {
    text = TVariant::Concat(text, text);
    kept.push_back(text);
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    const std::string_view held = kept[k].AsString();
    ASSERT_EQ(held.size(), size_t{2} << k);
    for (size_t at = 0; at < held.size(); at += 4099) {
      ASSERT_EQ(held[at], at % 2 == 0 ? 'a' : 'b') << k << " " << at;
    }
    EXPECT_EQ(held.substr(held.size() - 2), "ab");
  }
}

// A text held by an array element: appending to the variable it came from,
// to the element and to the element of a copy of the array gives three texts.
TEST(TVarTest, TextsInArrayElementsGrowApart) {
  TVar variable = Scalar(Str("ab"), "s");
  TVar array = ArrayOf({});
  AssignVar(AddArrayItem(array, ""), variable);
  const TVar copy = array;
  TVar arrayCopy = array;
  SetVarValue(variable, TVariant::Concat(variable.Scalar(), Str("c")));
  TVar& element = *FindElement(array, "0");
  SetVarValue(element, TVariant::Concat(element.Scalar(), Str("d")));
  TVar& copiedElement = *FindElement(arrayCopy, "0");
  SetVarValue(copiedElement, TVariant::Concat(copiedElement.Scalar(), Str("e")));
  EXPECT_EQ(variable.Scalar(), Str("abc"));
  EXPECT_EQ(array.Items()[0].Scalar(), Str("abd"));
  EXPECT_EQ(arrayCopy.Items()[0].Scalar(), Str("abe"));
  EXPECT_EQ(copy.Items()[0].Scalar(), Str("ab"));
}

// Arrays keyed 0, 1, 2, ... in order are found by number without an index;
// keys that only look like numbers, and any key that breaks the order, must
// still answer what walking the elements answers.
// An element appended under the next number of a list takes the decimal
// text of its position, counted up from the key before it: across every
// carry ("9" -> "10", "199" -> "200", "999" -> "1000"), in a copy that
// shares the elements, and after keys that leave the list no longer dense.
TEST(TVarTest, AppendedKeysAreTheDecimalPositions) {
  TVar list;
  for (size_t i = 0; i < 2100; ++i) {
    TVar& item = AppendArrayItem(list);
    ASSERT_EQ(item.Name, std::to_string(i));
    SetVarValue(item, TVariant::Integer(static_cast<int64_t>(i)));
  }
  TVar copy = list;
  EXPECT_EQ(AppendArrayItem(copy).Name, "2100");
  EXPECT_EQ(list.Items().size(), 2100u);  // the original untouched
  EXPECT_EQ(AddArrayItem(list, "").Name, "2100");
  struct TCase {
    const char* Name;
    std::vector<AnsiString> Keys;  // added first, in order
    std::vector<AnsiString> Next;  // the keys of three appends after them
  };
  const std::vector<TCase> cases = {
      {"after a text key", {"0", "x"}, {"1", "2", "3"}},
      {"after a negative key", {"-5", "0"}, {"1", "2", "3"}},
      {"after a large key", {"0", "1000"}, {"1", "2", "3"}},
      {"after keys that are no canonical numbers", {"01", "1.0", "+2"}, {"0", "1", "2"}},
      {"after keys that leave gaps", {"1", "3"}, {"0", "2", "4"}},
      {"after nines", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, {"10", "11", "12"}},
  };
  for (const TCase& added : cases) {
    SCOPED_TRACE(added.Name);
    TVar array;
    for (const AnsiString& key : added.Keys) AddArrayItem(array, key);
    std::vector<AnsiString> next;
    for (int i = 0; i < 3; ++i) next.push_back(AppendArrayItem(array).Name);
    EXPECT_EQ(next, added.Next);
  }
}

TEST(TVarTest, DenseArraysAnswerLikeAWalk) {
  const auto expectLikeAWalk = [](TVar& array) {
    for (const AnsiString key :
         {"0", "5", "39", "40", "41", "01", "+1", " 1", "-0", "1.0", "x", "18446744073709551617"}) {
      TVar* found = FindElement(array, key);
      const TVar* walked = FindArrayItem(array.Items(), key);
      EXPECT_EQ(found, walked) << key;
    }
  };
  TVar var;
  for (int i = 0; i < 40; ++i) SetVarValue(AddArrayItem(var, ""), TVariant::Integer(i));
  EXPECT_EQ(var.Items().back().Name, "39");
  expectLikeAWalk(var);
  EXPECT_EQ(FindElement(var, "39")->Scalar(), TVariant::Integer(39));

  TVar keyed = var;
  AddArrayItem(keyed, "x");  // no longer dense
  expectLikeAWalk(keyed);
  EXPECT_EQ(AddArrayItem(keyed, "").Name, "40");
  EXPECT_EQ(AddArrayItem(var, "41").Name, "41");  // out of order: "40" stays free
  expectLikeAWalk(var);
  EXPECT_EQ(AddArrayItem(var, "").Name, "40");

  // Renaming through MutableItems: the keys are looked at again.
  TVar renamed = var;
  renamed.MutableItems()[3].Name = "03";
  renamed.MutableItems()[4].Name = "3";
  expectLikeAWalk(renamed);
  EXPECT_EQ(FindElement(renamed, "3"), &renamed.Items()[4]);
  const AnsiString next = NextArrayKey(renamed.Items());
  EXPECT_EQ(AddArrayItem(renamed, "").Name, next);
  EXPECT_EQ(FindElement(var, "3")->Scalar(), TVariant::Integer(3));  // the original untouched
}

// An element found by number is the one the decimal text of the number
// finds. A list whose keys are its positions answers by position; an array
// too short to have its keys looked at is walked for the text, so it
// answers every index; elsewhere (keys of another kind, an index outside
// the list) nothing is found and the text decides. Lists made by appends,
// with a gap, with a key added out of order, with one removed, short
// arrays made whole or keyed out of order, and shared ones.
TEST(TVarTest, ListElementsByNumberAreThoseTheirTextFinds) {
  enum class TAnswers { ByPosition, ByWalk, Partly };
  const auto list = [](int length) {
    TVar var;
    for (int i = 0; i < length; ++i) SetVarValue(AddArrayItem(var, ""), TVariant::Integer(i));
    return var;
  };
  const auto expectLikeTheText = [](TVar& array, TAnswers answers) {
    const int64_t length = static_cast<int64_t>(array.Items().size());
    for (const int64_t index :
         {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{3}, length - 1, length, length + 1,
          int64_t{1} << 40, std::numeric_limits<int64_t>::min()}) {
      SCOPED_TRACE(index);
      // The inline part finds nothing, or what the whole finds.
      const TVar* inPlace = OwnListElement(array, index);
      TVar* byNumber = FindListElement(array, index);
      TVar* byText = FindElement(array, std::to_string(index));
      if (inPlace != nullptr) {
        EXPECT_EQ(inPlace, byNumber);
      }
      if (byNumber == nullptr) {
        // Left to the text: never where the list answers by position, and
        // where it is walked only when the text finds nothing either.
        EXPECT_FALSE(answers == TAnswers::ByPosition && index >= 0 && index < length);
        if (answers == TAnswers::ByWalk) {
          EXPECT_EQ(byText, nullptr);
        }
        continue;
      }
      EXPECT_NE(answers, TAnswers::Partly);
      EXPECT_EQ(byNumber, byText);
      EXPECT_EQ(byNumber->Name, std::to_string(index));
      // Once a list by position is known for one, by the inline part too.
      if (answers == TAnswers::ByPosition) {
        EXPECT_EQ(OwnListElement(array, index), byNumber);
      }
    }
  };
  TVar appended = list(40);
  expectLikeTheText(appended, TAnswers::ByPosition);
  TVar shortList = list(3);  // built by appends: a list from the first
  expectLikeTheText(shortList, TAnswers::ByPosition);

  TVar gap = list(20);
  AddArrayItem(gap, "25");  // past the end: the keys are no longer the positions
  expectLikeTheText(gap, TAnswers::Partly);
  TVar outOfOrder = list(20);
  AddArrayItem(outOfOrder, "21");
  AddArrayItem(outOfOrder, "20");
  expectLikeTheText(outOfOrder, TAnswers::Partly);
  TVar removed = list(20);
  removed.MutableItems().erase(removed.MutableItems().begin() + 5);
  expectLikeTheText(removed, TAnswers::Partly);
  TVar negative = list(20);
  AddArrayItem(negative, "-1");
  expectLikeTheText(negative, TAnswers::Partly);

  // Made whole (as by "array"): looked at once long enough for it.
  TVar made;
  NewArrayVar(made, "m", TVarArray(3));
  for (size_t i = 0; i < 3; ++i) made.MutableItems()[i].Name = std::to_string(i);
  // Short: its keys looked at by the first lookup by number, which finds
  // them the positions; a key out of order makes it one that is walked.
  expectLikeTheText(made, TAnswers::ByPosition);
  AddArrayItem(made, "9");
  expectLikeTheText(made, TAnswers::ByWalk);
  EXPECT_EQ(FindListElement(made, 9), FindElement(made, "9"));
  EXPECT_EQ(AddArrayItem(made, "").Name, "3");  // the first free number, as unmarked
  TVar shortOutOfOrder;
  NewArrayVar(shortOutOfOrder, "o", TVarArray(4));
  for (size_t i = 0; i < 4; ++i) shortOutOfOrder.MutableItems()[i].Name = std::to_string(3 - i);
  expectLikeTheText(shortOutOfOrder, TAnswers::ByWalk);
  TVar madeLong;
  TVarArray items(20);
  for (size_t i = 0; i < items.size(); ++i) items[i].Name = std::to_string(i);
  NewArrayVar(madeLong, "l", std::move(items));
  expectLikeTheText(madeLong, TAnswers::ByPosition);

  // A shared list is copied first, as a lookup by text copies it: the
  // element found is the finder's own.
  // The inline part finds nothing in a shared list, for either holder.
  TVar original = list(20);
  TVar shared = original;
  EXPECT_EQ(OwnListElement(shared, 7), nullptr);
  EXPECT_EQ(OwnListElement(original, 7), nullptr);
  TVar* element = FindListElement(shared, 7);
  ASSERT_NE(element, nullptr);
  SetVarValue(*element, TVariant::Integer(70));
  EXPECT_EQ(FindElement(original, "7")->Scalar(), TVariant::Integer(7));
  EXPECT_EQ(FindElement(shared, "7")->Scalar(), TVariant::Integer(70));
  // Apart now, each holder's own list is found in place.
  EXPECT_EQ(OwnListElement(shared, 7), element);
  ASSERT_NE(OwnListElement(original, 7), nullptr);
  EXPECT_EQ(OwnListElement(original, 7)->Scalar(), TVariant::Integer(7));

  TVar scalar;
  SetVarValue(scalar, TVariant::Integer(1));
  EXPECT_EQ(FindListElement(scalar, 0), nullptr);
  EXPECT_EQ(OwnListElement(scalar, 0), nullptr);
}

// Integers are written as std::to_string writes them, at every length and
// at the edges of each length.
TEST(NumberTextTest, WriteDecimalWritesWhatToStringWrites) {
  std::vector<int64_t> values = {0, std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max()};
  // 10^0 to 10^18, the largest power of ten an int64_t holds.
  for (int64_t power = 1, digits = 0; digits < 19; ++digits) {
    for (const int64_t near : {power - 1, power, power + 1, power * 2, power * 5 - 1}) {
      values.push_back(near);
      values.push_back(-near);
    }
    if (digits < 18) power *= 10;
  }
  for (int64_t value = -1000; value <= 1000; ++value) values.push_back(value);
  for (const int64_t value : values) {
    char digits[kMaxDecimalLength];
    const size_t length = WriteDecimal(digits, value);
    EXPECT_EQ(std::string(digits, length), std::to_string(value));
  }
}

// Numbers joined by "." give the text ToText gives them, on either side,
// whatever their kind and shape.
// ConcatLiteral is Concat of a fresh copy of the literal, made as the
// literal was: the same text, in a block charged the same, with the same
// room left for appends in place; the literal itself stays as it was. Both
// sides of a short text's 15 bytes, of a literal's room and of the doubling
// of a capacity reserved from the short form, and double-byte characters.
TEST(TVariantTest, ConcatLiteralIsTheJoinOfAFreshCopy) {
  const std::vector<AnsiString> literals = {"a",
                                            "fourteen bytes",
                                            "fifteen bytes!!",
                                            "sixteen bytes!!!",
                                            "twenty-nine bytes of a text.",
                                            "a literal of forty bytes or so, and more",
                                            "\x82\xa0\x82\xa2"};
  const std::vector<TVariant> rights = {Str(""),
                                        Str("x"),
                                        TVariant::Integer(-12345),
                                        TVariant::Double(0.25),
                                        TVariant::Boolean(false),
                                        TVariant::Empty(),
                                        Str("\x82\xa4\x82\xa6"),
                                        Str("a right text of thirty-two bytes")};
  for (const AnsiString& text : literals) {
    const TVariant literal = TVariant::String(text);
    for (const TVariant& right : rights) {
      SCOPED_TRACE(text + " . " + right.ToText());
      const TVariant expected = TVariant::Concat(TVariant::String(text), right);
      TVar joined = Scalar(TVariant::ConcatLiteral(literal, right, 0));
      EXPECT_EQ(joined.Scalar(), expected);
      EXPECT_EQ(joined.Scalar().BlockCharge(), expected.BlockCharge());
      EXPECT_EQ(literal, TVariant::String(text));
      // The same room: as many bytes go in place after either.
      TVar grown = Scalar(expected);
      int room = 0;
      while (AppendTextInPlace(grown, "+")) ASSERT_LT(++room, 1000);
      for (int i = 0; i < room; ++i) ASSERT_TRUE(AppendTextInPlace(joined, "+"));
      EXPECT_FALSE(AppendTextInPlace(joined, "+"));
      // The literal's block took none of them.
      EXPECT_EQ(TVariant::Concat(literal, Str("!")), TVariant::String(text + "!"));
    }
  }
}

// A text joined by "." from a text not grown by appending takes a block
// with the room, and so the charge, of a string reserved for its length:
// the short form's 15 bytes, twice that below 30, the length above. A
// script near the memory cap meets it where it did while texts were such
// strings. Both sides of each of those bounds, and a long text handed over
// as a string keeps the room and charge of that string, and a copy of a
// text takes those of a string reserved for its room.
TEST(TVariantTest, AJoinedTextHasTheRoomOfAStringReservedForIt) {
  const auto roomOf = [](const TVariant& text) {
    TVar grown = Scalar(text);
    int room = 0;
    while (AppendTextInPlace(grown, "+")) {
      if (++room > 1000) break;
    }
    return room;
  };
  // `text` against the String of `bytes` in a string reserved for
  // `capacity`: the same text, charge and room; that room (measuring it
  // takes it, so it is measured once).
  const auto expectReserved = [&](const TVariant& text, const AnsiString& bytes, size_t capacity) {
    AnsiString reserved;
    reserved.reserve(capacity);
    reserved.append(bytes);
    const TVariant expected = TVariant::String(std::move(reserved));
    EXPECT_EQ(text, expected);
    EXPECT_EQ(text.BlockCharge(), expected.BlockCharge());
    const int room = roomOf(text);
    EXPECT_EQ(room, roomOf(expected));
    return room;
  };
  for (const size_t length : {2, 15, 16, 29, 30, 31, 64, 1000}) {
    SCOPED_TRACE(length);
    const AnsiString left(length / 2, 'a');
    const AnsiString right(length - length / 2, 'b');
    const TVariant joined = TVariant::Concat(TVariant::String(left), TVariant::String(right));
    AnsiString reserved;
    reserved.reserve(length);
    const size_t capacity = reserved.capacity();
    EXPECT_EQ(expectReserved(joined, left + right, length),
              static_cast<int>(std::min<size_t>(capacity - length, 1001)));
    // A copy of its own (a literal's, OwnCopy) is a string reserved for the
    // capacity of the text it copies.
    expectReserved(joined.OwnCopy(), left + right, capacity);
  }
  // Texts of a capacity a reservation does not give (a string made at its
  // length), copied.
  for (const size_t length : {16, 20, 29}) {
    SCOPED_TRACE(length);
    expectReserved(TVariant::String(AnsiString(length, 'c')).OwnCopy(), AnsiString(length, 'c'),
                   length);
  }
}

// ConcatInto leaves what "." of the target and the operand leaves in the
// target: a text grown in place only where no copy sees it, every other
// kind converted (Null, an array and no value as the empty text), and every
// copy taken before with its own text.
TEST(TVarTest, ConcatIntoLeavesWhatTheOperatorLeaves) {
  const std::vector<TVar> values = {Scalar(Str("ab")),
                                    Scalar(TVariant::Concat(Str("grown"), Str("!"))),
                                    Scalar(Str("")),
                                    Scalar(TVariant::Integer(7)),
                                    Scalar(TVariant::Double(-1.5)),
                                    Scalar(TVariant::Boolean(true)),
                                    Scalar(TVariant::Null()),
                                    Scalar(TVariant::Empty()),
                                    ArrayOf({Scalar(Str("a"))}),
                                    TVar(),
                                    Scalar(Str("\x82\xa0"))};
  const auto operand = [](const TVar& value) {
    return value.IsScalar() && !value.Scalar().IsNull() ? value.Scalar() : Str("");
  };
  for (const TVar& left : values) {
    for (const TVar& right : values) {
      const TVar expected = Scalar(TVariant::Concat(operand(left), operand(right)));
      TVar target = left;
      const TVar copy = target;
      ConcatInto(target, right);
      ASSERT_TRUE(target.IsScalar());
      EXPECT_EQ(target.Scalar(), expected.Scalar());
      if (left.IsScalar()) {
        EXPECT_EQ(copy.Scalar(), left.Scalar());
      }
      // A copy of the grown text and the text grow apart.
      TVar twin = target;
      ConcatInto(target, Scalar(Str("t")));
      ConcatInto(twin, Scalar(TVariant::Integer(9)));
      EXPECT_EQ(target.Scalar().AsString().substr(expected.Scalar().AsString().size()), "t");
      EXPECT_EQ(twin.Scalar().AsString().substr(expected.Scalar().AsString().size()), "9");
    }
  }
}

TEST(TVariantTest, ConcatWritesNumbersAsToTextDoes) {
  const TVariant numbers[] = {
      TVariant::Integer(0),
      TVariant::Integer(-42),
      TVariant::Int64(std::numeric_limits<int64_t>::min()),
      TVariant::LongWord(4294967295u),
      TVariant::Double(7),
      TVariant::Double(-0.0),
      TVariant::Double(-123456),
      TVariant::Double(999999999999999),
      TVariant::Double(1e15),
      TVariant::Double(1e20),
      TVariant::Double(0.1),
      TVariant::Double(-2.5e-7),
      TVariant::Double(std::numeric_limits<double>::quiet_NaN()),
      TVariant::Double(-std::numeric_limits<double>::infinity()),
  };
  // Joined with +=: "lit" + std::string draws a false -Wrestrict at -O3.
  const auto join = [](std::string_view left, std::string_view right) {
    AnsiString joined(left);
    joined += right;
    return joined;
  };
  for (const TVariant& number : numbers) {
    const AnsiString text = number.ToText();
    SCOPED_TRACE(text);
    EXPECT_EQ(TVariant::Concat(Str("a"), number), TVariant::String(join("a", text)));
    EXPECT_EQ(TVariant::Concat(number, Str("b")), TVariant::String(join(text, "b")));
    EXPECT_EQ(TVariant::Concat(number, number), TVariant::String(join(text, text)));
    EXPECT_EQ(TVariant::Concat(TVariant::Empty(), number), TVariant::String(text));
    AnsiString appended = "c";
    number.AppendText(appended);
    EXPECT_EQ(appended, join("c", text));
  }
}

// --- TVarMemory ------------------------------------------------------------------

TEST(TVarMemoryTest, HoldsSixtyFourVariablesAndRefusesTheNext) {
  TVarMemory memory;
  TVar& first = memory.GetVar("v0");
  for (int i = 1; i < TVarMemory::MemoryCapacity; ++i)
    memory.GetVar(std::string("v").append(std::to_string(i)));
  EXPECT_EQ(memory.Count(), 64);
  SetVarValue(first, TVariant::Integer(11));  // slots never move

  for (const std::function<void()>& addOne : std::vector<std::function<void()>>{
           [&] { memory.GetVar("v64"); }, [&] { memory.Add(Scalar(TVariant::Integer(1), "x")); }}) {
    try {
      addOne();
      FAIL() << "no exception";
    } catch (const ETokenError&) {
      FAIL() << "a full memory is no script error";
    } catch (const EValueTypeError&) {
      FAIL() << "a full memory is no value type error";
    } catch (const Exception& error) {
      EXPECT_EQ(error.Message(), Message(TMessageId::MemoryOverflow));
    }
    EXPECT_EQ(memory.Count(), 64);
  }
  EXPECT_EQ(&memory.GetVar("v0"), &first);
  EXPECT_EQ(memory.GetVar("v0").Scalar(), TVariant::Integer(11));
  EXPECT_EQ(memory.GetVar("v63").Name, "v63");
  EXPECT_EQ(memory.IndexOf("v64"), -1);
}

TEST(TVarMemoryTest, GetVarFindsOrCreatesByExactName) {
  TVarMemory memory;
  EXPECT_EQ(memory.IndexOf("a"), -1);
  TVar& a = memory.GetVar("a");
  EXPECT_TRUE(a.IsScalar());
  EXPECT_TRUE(a.Scalar().IsNull());
  EXPECT_EQ(&memory.GetVar("a"), &a);
  EXPECT_EQ(memory.Count(), 1);
  memory.GetVar("A");
  EXPECT_EQ(memory.Count(), 2);
  EXPECT_EQ(memory.IndexOf("A"), 1);
  EXPECT_EQ(memory.Items()[1].Name, "A");
}

TEST(TVarMemoryTest, AddStoresADeepCopyEvenUnderADuplicateName) {
  TVarMemory memory;
  memory.GetVar("x");
  TVar argument = NamedArray("x", {NamedArray("0", {Named("0", TVariant::Integer(1))})});
  EXPECT_EQ(memory.Add(argument), 1);
  SetVarValue(argument.MutableItems()[0].MutableItems()[0], TVariant::Integer(2));
  EXPECT_EQ(memory.Items()[1].Items()[0].Items()[0].Scalar(), TVariant::Integer(1));
  EXPECT_EQ(memory.IndexOf("x"), 0);
  EXPECT_EQ(&memory.GetVar("x"), &memory.Item(0));

  TVar valueless;
  valueless.Name = "none";
  EXPECT_EQ(memory.Add(valueless), 2);
  EXPECT_EQ(memory.Items()[2].Name, "none");
  EXPECT_FALSE(memory.Items()[2].HasValue());
}

TEST(TVarMemoryTest, ClearStartsAgainAtSlotZero) {
  TVarMemory memory;
  SetVarValue(memory.GetVar("a"), TVariant::Integer(1));
  memory.GetVar("b");
  memory.Clear();
  EXPECT_EQ(memory.Count(), 0);
  EXPECT_EQ(memory.IndexOf("a"), -1);
  TVar& again = memory.GetVar("a");
  EXPECT_EQ(memory.IndexOf("a"), 0);
  EXPECT_TRUE(again.Scalar().IsNull());
}

}  // namespace
}  // namespace zelk
