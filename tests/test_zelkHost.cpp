// The hosts' shared helpers: ValueText and the host functions "file" and
// "array".
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zelk.h"

namespace zelk {
namespace {

namespace fs = std::filesystem;

// An empty name, the default, makes an element without a key. ValueText then shows the value
// alone, as in "(a, k->b)", where only the second element was named.
TVar Scalar(const TVariant& value, const AnsiString& name = "") {
  TVar var;
  NewVar(var, name, value);
  return var;
}

// The elements keep the names the caller gave them, since nothing here numbers them. A row that
// wants the keys "0" and "1" has to write them out.
TVar ArrayOf(std::vector<TVar> items, const AnsiString& name = "") {
  TVar var;
  NewArrayVar(var, name, TVarArray(std::move(items)));
  return var;
}

// The keys and texts of an array's elements, in order.
std::vector<std::pair<AnsiString, AnsiString>> Elements(const TVar& array) {
  std::vector<std::pair<AnsiString, AnsiString>> elements;
  for (const TVar& item : GetArrayItems(array)) elements.emplace_back(item.Name, ValueText(item));
  return elements;
}

TEST(ValueTextTest, ShowsScalarsAndArraysAsTheVariableListDoes) {
  // A default-made variable holds no value at all, which is not the same as holding Null, though
  // both come out as an empty text.
  TVar noValue;
  struct TCase {
    const char* Name;
    TVar Value;
    AnsiString Text;
  };
  // A nested array brings its own parentheses: the inner array named "0" gives 0->(0->1, 1->2),
  // and the element after it adds 1->3. An element with an empty text still leaves its comma and
  // arrow, hence "(, n->)".
  const TCase cases[] = {
      {"no value", noValue, ""},
      {"Null", Scalar(TVariant::Null()), ""},
      {"Empty", Scalar(TVariant::Empty()), ""},
      {"true", Scalar(TVariant::Boolean(true)), "True"},
      {"Double 3", Scalar(TVariant::Double(3)), "3"},
      {"unsigned 8-bit", Scalar(TVariant::Byte(255)), "255"},
      {"String", Scalar(TVariant::String("a b")), "a b"},
      {"keyed", ArrayOf({Scalar(TVariant::Double(1), "x"), Scalar(TVariant::Double(2), "y")}),
       "(x->1, y->2)"},
      {"nested",
       ArrayOf({ArrayOf({Scalar(TVariant::Double(1), "0"), Scalar(TVariant::Double(2), "1")}, "0"),
                Scalar(TVariant::Double(3), "1")}),
       "(0->(0->1, 1->2), 1->3)"},
      {"element without a key",
       ArrayOf({Scalar(TVariant::String("a")), Scalar(TVariant::String("b"), "k")}), "(a, k->b)"},
      {"empty array", ArrayOf({}), "()"},
      {"empty arrays nested", ArrayOf({ArrayOf({}, "0"), ArrayOf({})}), "(0->(), ())"},
      {"element without value", ArrayOf({noValue, Scalar(TVariant::Null(), "n")}), "(, n->)"},
      {"deep", ArrayOf({ArrayOf({ArrayOf({Scalar(TVariant::String("z"), "c")}, "b")}, "a")}),
       "(a->(b->(c->z)))"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ValueText(c.Value), c.Text) << c.Name;
}

class FileFunctionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zelk-host-XXXXXX").string();
    // mkdtemp writes the final name over the six X characters, so it needs a writable buffer, and
    // pattern names the real folder only afterwards.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    Dir = pattern;
  }
  void TearDown() override { fs::remove_all(Dir); }

  // The code page 932 path of a file in the test's folder holding `bytes`;
  // `utf8Name` is the file's name as the file system stores it.
  AnsiString MakeFile(const std::string& utf8Name, const std::string& bytes) {
    // Binary mode keeps the CR and LF bytes as given. The stream is a temporary, closed at the end
    // of this statement, so the file is complete before its path is handed out. Opening truncates,
    // which lets a loop reuse one file name.
    std::ofstream(Dir / utf8Name, std::ios::binary) << bytes;
    return Utf8ToAnsi((Dir / utf8Name).string());
  }

  static TVar Call(const AnsiString& path) {
    TVar result;
    FileFunction({Scalar(TVariant::String(path))}, result);
    return result;
  }

  fs::path Dir;
};

TEST_F(FileFunctionTest, OneElementPerLineWhateverTheLineEnds) {
  struct TCase {
    const char* Name;
    // A std::string rather than a C string, so that a row can carry a NUL byte in the middle.
    std::string Bytes;
    std::vector<AnsiString> Lines;
  };
  // CR LF counts as one break, and so does a CR or an LF on its own. Thus "\n\r\n\r" reads as LF,
  // CR LF, CR and gives three empty lines, while "a\n\rb" holds two breaks with an empty line
  // between them. After a final break no further line is added.
  const TCase cases[] = {
      {"empty file", "", {}},
      {"no final line break", "one\ntwo", {"one", "two"}},
      {"final LF adds no line", "one\ntwo\n", {"one", "two"}},
      {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
      {"lone CR", "one\rtwo\r", {"one", "two"}},
      {"mixed", "a\r\nb\rc\nd", {"a", "b", "c", "d"}},
      {"empty lines", "\n\r\n\r", {"", "", ""}},
      {"CR CR LF", "a\r\r\nb", {"a", "", "b"}},
      {"LF CR", "a\n\rb", {"a", "", "b"}},
      {"blanks are kept", " a \t\n", {" a \t"}},
      {"code page 932 bytes as they are",
       "\x93\xFA\x96\x7B\n\x83\x5C",
       {"\x93\xFA\x96\x7B", "\x83\x5C"}},
      {"NUL byte", std::string("a\0b", 3), {std::string("a\0b", 3)}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TVar result = Call(MakeFile("lines.txt", c.Bytes));
    ASSERT_TRUE(result.IsArray());
    std::vector<std::pair<AnsiString, AnsiString>> expected;
    for (size_t n = 0; n < c.Lines.size(); ++n)
      expected.emplace_back(std::to_string(n), c.Lines[n]);
    EXPECT_EQ(Elements(result), expected);
    // Elements compares texts only, so the type of the stored values has to be checked separately.
    for (const TVar& item : result.Items()) EXPECT_EQ(item.Scalar().Type(), TVarType::String);
  }
}

TEST_F(FileFunctionTest, ReadsTwoThousandFiveHundredLines) {
  std::string bytes;
  for (int n = 0; n < 2500; ++n) bytes += "line " + std::to_string(n) + "\r\n";
  TVar result = Call(MakeFile("long.txt", bytes));
  const TVarArray& items = GetArrayItems(result);
  ASSERT_EQ(items.size(), 2500u);
  // Fatal assertions stop at the first wrong line instead of reporting up to 2500 of them.
  for (size_t n = 0; n < items.size(); ++n) {
    ASSERT_EQ(items[n].Name, std::to_string(n));
    ASSERT_EQ(ValueText(items[n]), "line " + std::to_string(n));
  }
}

// The path arrives as code page 932 text; the file system has UTF-8 names.
TEST_F(FileFunctionTest, ConvertsTheJapanesePathOfTheFile) {
  TVar result = Call(MakeFile("データ.txt", "x\n"));
  EXPECT_EQ(Elements(result), (std::vector<std::pair<AnsiString, AnsiString>>{{"0", "x"}}));
}

TEST_F(FileFunctionTest, ReplacesWhateverTheResultHeld) {
  // Both old elements must be gone, and the numbering has to start at "0" rather than go on from
  // what was there.
  TVar result = ArrayOf({Scalar(TVariant::Double(1), "old"), Scalar(TVariant::Double(2), "9")});
  FileFunction({Scalar(TVariant::String(MakeFile("one.txt", "new")))}, result);
  EXPECT_EQ(Elements(result), (std::vector<std::pair<AnsiString, AnsiString>>{{"0", "new"}}));
}

// A file that cannot be read raises the base exception (not a script error:
// the call's wrapping makes one of it) naming the path and the reason.
TEST_F(FileFunctionTest, MissingOrUnreadableFileRaisesWithPathAndReason) {
  // An existing folder has to fail for a different reason than a missing path, so the reason
  // cannot be a fixed text.
  fs::create_directory(Dir / "folder");
  struct TCase {
    AnsiString Path;
    const char* Reason;
  };
  const TCase cases[] = {
      {Utf8ToAnsi((Dir / "no such file").string()), "No such file or directory"},
      {Utf8ToAnsi((Dir / "ない.txt").string()), "No such file or directory"},
      {Utf8ToAnsi((Dir / "folder").string()), "Is a directory"},
      {"", "No such file or directory"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(AnsiToUtf8(c.Path));
    TVar result;
    // Handlers are tried in order, so the script error has to be caught before the base exception,
    // which would take it as well.
    try {
      FileFunction({Scalar(TVariant::String(c.Path))}, result);
      ADD_FAILURE() << "no exception";
    } catch (const ETokenError&) {
      ADD_FAILURE() << "a script error";
    } catch (const Exception& error) {
      EXPECT_NE(error.Message().find(c.Path), std::string::npos) << AnsiToUtf8(error.Message());
      EXPECT_NE(error.Message().find(c.Reason), std::string::npos) << AnsiToUtf8(error.Message());
    }
  }
}

TEST(ArrayFunctionTest, CopiesTheArgumentsUnderTheKeysZeroOneTwo) {
  TVar inner = ArrayOf({Scalar(TVariant::Double(2), "k")});
  TVar noValue;
  TFunctionArgument args = {Scalar(TVariant::String("a"), "ignored"), inner, noValue};
  TVar result;
  result.Name = "slot";
  ArrayFunction(args, result);

  EXPECT_EQ(result.Name, "slot");  // the result keeps its own name
  ASSERT_TRUE(result.IsArray());
  const TVarArray& items = result.Items();
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].Name, "0");
  EXPECT_EQ(ValueText(items[0]), "a");
  EXPECT_EQ(items[1].Name, "1");
  EXPECT_EQ(ValueText(items[1]), "(k->2)");
  EXPECT_EQ(items[2].Name, "2");
  EXPECT_FALSE(items[2].HasValue());

  // The copies are deep: changing the argument leaves the result alone.
  SetVarValue(args[1].MutableItems()[0], TVariant::Double(5));
  // With a shared element this would now read "(k->5)". The change goes through args because args
  // holds its own copy of inner.
  EXPECT_EQ(ValueText(result.Items()[1]), "(k->2)");
}

TEST(RegisterHostFunctionsTest, RegistersFileAndArrayInTheEnginesTable) {
  TZelk engine;
  RegisterHostFunctions(engine);
  int32_t file = engine.Functions.IndexOf("file");
  int32_t array = engine.Functions.IndexOf("array");
  // The entries are read by position below, so a name that is not found must end the test here.
  ASSERT_GE(file, 0);
  ASSERT_GE(array, 0);
  EXPECT_EQ(engine.Functions.Item(file).ArgCount, 1);
  // "array" has no fixed number of arguments, which its entry states as -1.
  EXPECT_EQ(engine.Functions.Item(array).ArgCount, -1);
  EXPECT_FALSE(engine.Functions.Item(file).IsUser);
}

}  // namespace
}  // namespace zelk
