// The test window, driven as a user would: a script in the editor, a press of
// "&Execute", then the list, the selection and what would have been shown.
// Failures are recorded by a reporter installed in place of message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "Unit1.h"

// Shows texts readably in failure messages.
void PrintTo(const QString& text, std::ostream* stream) {
  *stream << '"' << text.toStdString() << '"';
}

namespace zelk {
namespace {

using TRow = std::pair<QString, QString>;

// Records reports instead of showing them.
class TRecordingReporter final : public TErrorReporter {
 public:
  struct TScriptError {
    QString Caption;
    QString Text;
  };

  void ShowScriptError(const QString& caption, const QString& text) override {
    ScriptErrors.push_back({caption, text});
  }
  void ShowException(const QString& message) override { Exceptions.push_back(message); }

  std::vector<TScriptError> ScriptErrors;
  std::vector<QString> Exceptions;
};

// A window shown (off screen) in a temporary working folder that holds a
// text file Unit1 of eleven lines; line 9 (from 0) is Japanese, in code
// page 932 as a file of the system's code page would hold it.
class TWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FFolder.isValid());
    FPreviousFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(FFolder.path()));
    QFile file(QStringLiteral("Unit1"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    std::string content;
    for (int line = 0; line <= 10; ++line) {
      content += line == 9 ? Utf8ToAnsi("十行目") : "L" + std::to_string(line);
      content += "\r\n";
    }
    file.write(content.data(), static_cast<qint64>(content.size()));
    file.close();

    auto reporter = std::make_unique<TRecordingReporter>();
    Reporter = reporter.get();
    Form.SetErrorReporter(std::move(reporter));
    Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
  }

  void TearDown() override { QDir::setCurrent(FPreviousFolder); }

  void Run(const QString& script) {
    Form.mmCode.setPlainText(script);
    QTest::mouseClick(&Form.Button1, Qt::LeftButton);
  }

  std::vector<TRow> Rows() const {
    std::vector<TRow> rows;
    for (int i = 0; i < Form.lvVers.topLevelItemCount(); ++i) {
      const QTreeWidgetItem* item = Form.lvVers.topLevelItem(i);
      rows.emplace_back(item->text(0), item->text(1));
    }
    return rows;
  }

  QString Selection() const { return Form.mmCode.textCursor().selectedText(); }
  int SelectionStart() const { return Form.mmCode.textCursor().selectionStart(); }

  TForm1 Form;
  TRecordingReporter* Reporter = nullptr;  // owned by Form

 private:
  QTemporaryDir FFolder;
  QString FPreviousFolder;
};

TEST_F(TWindowTest, StartsWithTheSampleScript) {
  const QString expected = QStringLiteral(
      "// ファイルを配列に読み込む\n"
      "$a = file('Unit1');\n"
      "\n"
      "// 10行目\n"
      "$b=$a[10-1];\n"
      "\n"
      "$arr = array(\"あ\", \"い\", \"う\", \"え\", \"お\");\n"
      "\n"
      "return $arr[1];");
  EXPECT_EQ(Form.mmCode.toPlainText(), expected);
  EXPECT_EQ(Form.mmCode.document()->blockCount(), 9);
}

TEST_F(TWindowTest, SampleScriptListsItsVariablesAndResult) {
  QTest::mouseClick(&Form.Button1, Qt::LeftButton);

  const std::vector<TRow> expected = {
      {QStringLiteral("a"),
       QStringLiteral("(0->L0, 1->L1, 2->L2, 3->L3, 4->L4, 5->L5, 6->L6, 7->L7, 8->L8, "
                      "9->十行目, 10->L10)")},
      {QStringLiteral("b"), QStringLiteral("十行目")},
      {QStringLiteral("arr"), QStringLiteral("(0->あ, 1->い, 2->う, 3->え, 4->お)")},
      {QStringLiteral("return"), QStringLiteral("い")},
  };
  EXPECT_EQ(Rows(), expected);
  EXPECT_TRUE(Reporter->ScriptErrors.empty());
  EXPECT_TRUE(Reporter->Exceptions.empty());
}

// A script error: the faulty text is selected in the editor, the box shows
// the message, position, line and token, and the list shows what the run had
// done before the fault.
struct TScriptErrorCase {
  const char* Name;
  QString Script;
  QString Text;  // of the message box
  int SelectionStart;
  QString Selection;
  std::vector<TRow> Rows;
};

TEST_F(TWindowTest, ScriptErrorSelectsTheTokenAndIsReported) {
  const QString undefined = QStringLiteral("未定義の識別子");
  const std::vector<TScriptErrorCase> cases = {
      {"first token of the script",
       QStringLiteral("foo;"),
       undefined + QStringLiteral("\r\n位置: 1\r\n行: 1\r\nfoo"),
       0,
       QStringLiteral("foo"),
       {{QStringLiteral("return"), QString()}}},
      // Each line break before the token counts twice in the position.
      {"third line",
       QStringLiteral("$a = 1;\n$b = 2;\n$c = foo;"),
       undefined + QStringLiteral("\r\n位置: 24\r\n行: 3\r\nfoo"),
       21,
       QStringLiteral("foo"),
       {{QStringLiteral("a"), QStringLiteral("1")},
        {QStringLiteral("b"), QStringLiteral("2")},
        {QStringLiteral("return"), QStringLiteral("2")}}},
      {"after Japanese text on the same line",
       QStringLiteral("$s = 'ああ'; $x = foo;"),
       undefined + QStringLiteral("\r\n位置: 17\r\n行: 1\r\nfoo"),
       16,
       QStringLiteral("foo"),
       {{QStringLiteral("s"), QStringLiteral("ああ")},
        {QStringLiteral("return"), QStringLiteral("ああ")}}},
      {"after a Japanese line and Japanese text",
       QStringLiteral("// 日本語\n$x = 'あ' . foo;"),
       undefined + QStringLiteral("\r\n位置: 20\r\n行: 2\r\nfoo"),
       18,
       QStringLiteral("foo"),
       {{QStringLiteral("return"), QString()}}},
      // The engine holds the emoji, which code page 932 lacks, as one "?";
      // the editor holds two code units.
      {"after a character outside code page 932",
       QStringLiteral("$s = '😀'; $x = foo;"),
       undefined + QStringLiteral("\r\n位置: 16\r\n行: 1\r\nfoo"),
       16,
       QStringLiteral("foo"),
       {{QStringLiteral("s"), QStringLiteral("?")},
        {QStringLiteral("return"), QStringLiteral("?")}}},
      // A fault inside a user function: the box names the call, then where
      // the fault came from.
      {"inside a user function",
       QStringLiteral("function f($x) {\n  return $x + ;\n}\n$b = f(1);"),
       QStringLiteral("関数実行エラー\r\n式がありません\r\n位置: 44\r\n行: 4\r\nf(1)"
                      "\r\n  at f: line 2, column 13: +"),
       40,
       QStringLiteral("f(1)"),
       {{QStringLiteral("b"), QString()}, {QStringLiteral("return"), QString()}}},
      // A failing call is reported at its name, with the whole call as the
      // token text.
      {"file of a missing path",
       QStringLiteral("$n = 1;\n$a = file('missing');"),
       QString(),
       13,
       QStringLiteral("file('missing')"),
       {}},
  };
  for (const TScriptErrorCase& test : cases) {
    SCOPED_TRACE(test.Name);
    Reporter->ScriptErrors.clear();
    Run(test.Script);

    ASSERT_EQ(Reporter->ScriptErrors.size(), 1u);
    EXPECT_EQ(Reporter->ScriptErrors[0].Caption, QStringLiteral("実行エラー"));
    if (test.Text.isEmpty()) {
      const QString& text = Reporter->ScriptErrors[0].Text;
      EXPECT_TRUE(text.startsWith(QStringLiteral("関数実行エラー\r\n"))) << text.toStdString();
      EXPECT_TRUE(text.endsWith(QStringLiteral("\r\n位置: 15\r\n行: 2\r\nfile('missing')")))
          << text.toStdString();
    } else {
      EXPECT_EQ(Reporter->ScriptErrors[0].Text, test.Text);
    }
    EXPECT_EQ(SelectionStart(), test.SelectionStart);
    EXPECT_EQ(Selection(), test.Selection);
    if (!test.Rows.empty()) {
      EXPECT_EQ(Rows(), test.Rows);
    }
    EXPECT_TRUE(Reporter->Exceptions.empty());
  }
}

TEST_F(TWindowTest, EmptyScriptListsOnlyTheResult) {
  Run(QString());
  EXPECT_EQ(Rows(), (std::vector<TRow>{{QStringLiteral("return"), QString()}}));
  EXPECT_TRUE(Reporter->ScriptErrors.empty());
}

TEST_F(TWindowTest, EachRunStartsWithAFreshEngine) {
  Run(QStringLiteral("$first = 1;"));
  Run(QStringLiteral("$second = 'x';"));
  EXPECT_EQ(Rows(), (std::vector<TRow>{{QStringLiteral("second"), QStringLiteral("x")},
                                       {QStringLiteral("return"), QStringLiteral("x")}}));
}

// Exceptions that are not script errors end the run without touching the
// list and go to the default report, which drops the silent cancellation.
TEST_F(TWindowTest, OtherExceptionsLeaveTheListAndGoToTheDefaultReport) {
  QString tooManyVariables;
  for (int i = 1; i <= 65; ++i) tooManyVariables += QStringLiteral("$v%1 = %1;\n").arg(i);
  const struct {
    const char* Name;
    QString Script;
    std::vector<QString> Exceptions;
  } cases[] = {
      {"65 variables", tooManyVariables, {QStringLiteral("Memory Over Flow.")}},
      {"silent cancellation", QStringLiteral("function f($a $b) { }\n$x = 1;"), {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.Name);
    Run(QStringLiteral("$kept = 'yes';"));
    const std::vector<TRow> before = {{QStringLiteral("kept"), QStringLiteral("yes")},
                                      {QStringLiteral("return"), QStringLiteral("yes")}};
    ASSERT_EQ(Rows(), before);
    Reporter->Exceptions.clear();

    Run(test.Script);

    EXPECT_EQ(Rows(), before);
    EXPECT_EQ(Reporter->Exceptions, test.Exceptions);
    EXPECT_TRUE(Reporter->ScriptErrors.empty());
  }
}

TEST_F(TWindowTest, Button1ClickLetsOtherExceptionsOut) {
  Form.mmCode.setPlainText(QStringLiteral("function f($a $b) { }"));
  EXPECT_THROW(Form.Button1Click(), ESilentAbort);
}

TEST_F(TWindowTest, PartsAreLaidOutAsDesigned) {
  EXPECT_EQ(Form.objectName(), QStringLiteral("Form1"));
  EXPECT_EQ(Form.windowTitle(), QStringLiteral("スクリプト動作テスト"));
  EXPECT_EQ(Form.size(), QSize(640, 480));
  for (const char* name : {"mmCode", "Splitter1", "Panel1", "Button1", "lvVers"}) {
    EXPECT_NE(Form.findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  }
  EXPECT_EQ(Form.Splitter1.orientation(), Qt::Vertical);
  EXPECT_EQ(Form.Splitter1.handleWidth(), 3);
  EXPECT_EQ(Form.mmCode.geometry(), QRect(0, 0, 640, 257));
  EXPECT_EQ(Form.Panel1.height(), 41);
  EXPECT_EQ(Form.Panel1.mapTo(&Form, QPoint()), QPoint(0, 260));
  EXPECT_EQ(Form.Button1.geometry(), QRect(528, 8, 99, 25));
  EXPECT_EQ(Form.Button1.text(), QStringLiteral("&Execute"));
  EXPECT_TRUE(Form.Button1.isDefault());
  EXPECT_EQ(Form.lvVers.mapTo(&Form, QPoint()), QPoint(0, 301));
  EXPECT_EQ(Form.lvVers.height(), 480 - 301);
  EXPECT_EQ(Form.lvVers.headerItem()->text(0), QStringLiteral("変数名"));
  EXPECT_EQ(Form.lvVers.headerItem()->text(1), QStringLiteral("内容"));
  EXPECT_EQ(Form.lvVers.columnWidth(0), 100);
  EXPECT_FALSE(Form.lvVers.rootIsDecorated());
  EXPECT_EQ(Form.lvVers.editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(Form.lvVers.selectionBehavior(), QAbstractItemView::SelectRows);

  // Resizing keeps the editor's height and the button's right margin.
  Form.resize(800, 600);
  QApplication::processEvents();
  EXPECT_EQ(Form.mmCode.height(), 257);
  EXPECT_EQ(Form.Button1.geometry(), QRect(688, 8, 99, 25));
  EXPECT_EQ(Form.lvVers.height(), 600 - 301);
  EXPECT_EQ(Form.lvVers.columnWidth(0) + Form.lvVers.header()->sectionSize(1),
            Form.lvVers.viewport()->width());
}

TEST_F(TWindowTest, EditorLooksAndTypesAsDesigned) {
  const QPalette palette = Form.mmCode.palette();
  EXPECT_EQ(palette.color(QPalette::Active, QPalette::Base), QColor(Qt::black));
  EXPECT_EQ(palette.color(QPalette::Active, QPalette::Text), QColor(0xC0, 0xC0, 0xC0));
  for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    EXPECT_EQ(palette.color(QPalette::Inactive, role), palette.color(QPalette::Active, role));
  }
  EXPECT_EQ(Form.mmCode.lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(Form.mmCode.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(Form.mmCode.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Monospaced: narrow and wide letters take the same room.
  for (const QWidget* widget :
       {static_cast<const QWidget*>(&Form.mmCode), static_cast<const QWidget*>(&Form.lvVers)}) {
    const QFontMetrics metrics(widget->font());
    EXPECT_EQ(metrics.horizontalAdvance(QLatin1Char('i')),
              metrics.horizontalAdvance(QLatin1Char('W')))
        << widget->objectName().toStdString();
  }

  Form.mmCode.setPlainText(QStringLiteral("ab"));
  Form.mmCode.setFocus();
  QTest::keyClick(&Form.mmCode, Qt::Key_Tab);
  EXPECT_EQ(Form.mmCode.toPlainText(), QStringLiteral("\tab"));
}

// Enter that the list does not take presses the default button, and so does
// Alt+E, the button's mnemonic.
TEST_F(TWindowTest, KeysPressTheButton) {
  Form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form));
  const std::vector<TRow> expected = {{QStringLiteral("z"), QStringLiteral("5")},
                                      {QStringLiteral("return"), QStringLiteral("5")}};

  Form.mmCode.setPlainText(QStringLiteral("$z = 5;"));
  Form.lvVers.setFocus();
  QTest::keyClick(&Form.lvVers, Qt::Key_Return);
  EXPECT_EQ(Rows(), expected);

  // A mnemonic presses the button as a click animation: the press follows
  // after a short delay.
  Form.lvVers.clear();
  QTest::keyClick(&Form, Qt::Key_E, Qt::AltModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return Rows() == expected; }, 2000));

  // Return in the editor is a line break, not a press.
  Form.lvVers.clear();
  Form.mmCode.setFocus();
  QTest::keyClick(&Form.mmCode, Qt::Key_Return);
  EXPECT_EQ(Form.lvVers.topLevelItemCount(), 0);
}

struct TRangeCase {
  const char* Name;
  QString Text;
  int32_t Position;
  int32_t Length;
  int Start;
  int RangeLength;
};

TEST(EditorRangeOfTokenTest, MapsEnginePositionsToEditorCharacters) {
  const TRangeCase cases[] = {
      {"plain text", QStringLiteral("abc"), 2, 1, 1, 1},
      {"after a lone LF", QStringLiteral("a\nb"), 4, 1, 2, 1},
      {"after CR LF", QStringLiteral("a\r\nb"), 4, 1, 3, 1},
      {"after a lone CR", QStringLiteral("a\rb"), 4, 1, 2, 1},
      {"after two line breaks", QStringLiteral("a\n\nb"), 6, 1, 3, 1},
      {"after a surrogate pair", QStringLiteral("😀x"), 2, 1, 2, 1},
      {"over a surrogate pair", QStringLiteral("a😀b"), 2, 2, 1, 3},
      {"position before the text", QStringLiteral("abc"), 0, 2, 0, 2},
      {"length past the end", QStringLiteral("abc"), 3, 5, 2, 1},
      {"position past the end", QStringLiteral("abc"), 10, 1, 3, 0},
      {"empty text", QString(), 1, 3, 0, 0},
  };
  for (const TRangeCase& test : cases) {
    SCOPED_TRACE(test.Name);
    const TTextRange range = EditorRangeOfToken(test.Text, test.Position, test.Length);
    EXPECT_EQ(range.Start, test.Start);
    EXPECT_EQ(range.Length, test.RangeLength);
  }
}

}  // namespace
}  // namespace zelk

int main(int argc, char* argv[]) {
  // The window is tested without a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
