#include "Unit1.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPalette>
#include <QScreen>
#include <QStringList>
#include <QTextCursor>
#include <QTreeWidgetItem>

namespace zelk {
namespace {

// The window's geometry, in pixels.
constexpr int kFormWidth = 640;
constexpr int kFormHeight = 480;
constexpr int kEditorHeight = 257;
constexpr int kSplitterHandle = 3;
constexpr int kPanelHeight = 41;
constexpr int kButtonLeft = 528;
constexpr int kButtonTop = 8;
constexpr int kButtonWidth = 99;
constexpr int kButtonHeight = 25;
// The button keeps this distance to the panel's right edge when the window
// is resized: the margin it has in a window of the designed width.
constexpr int kButtonRightMargin = kFormWidth - kButtonLeft - kButtonWidth;
constexpr int kNameColumnWidth = 100;
constexpr int kFontPixels = 12;
constexpr int kTabColumns = 8;

// The script the editor starts with. Run where a text file Unit1 of at least
// ten lines lies, it reads that file, picks its tenth line, builds an array
// of five Japanese letters and returns the second.
QString SampleScript() {
  return QStringList{
      QStringLiteral("// ファイルを配列に読み込む"),
      QStringLiteral("$a = file('Unit1');"),
      QString(),
      QStringLiteral("// 10行目"),
      QStringLiteral("$b=$a[10-1];"),
      QString(),
      QStringLiteral("$arr = array(\"あ\", \"い\", \"う\", \"え\", \"お\");"),
      QString(),
      QStringLiteral("return $arr[1];"),
  }
      .join(QLatin1Char('\n'));
}

// A 12-pixel font that shows Japanese text: the first of `families` that is
// installed, else whatever the font system finds for `hint`.
QFont JapaneseFont(const QStringList& families, QFont::StyleHint hint) {
  QFont font;
  font.setFamilies(families);
  font.setStyleHint(hint);
  font.setFixedPitch(hint == QFont::Monospace);
  font.setPixelSize(kFontPixels);
  return font;
}

QFont ProportionalFont() {
  return JapaneseFont(
      {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
       QStringLiteral("VL PGothic"), QStringLiteral("TakaoPGothic"), QStringLiteral("MS PGothic")},
      QFont::SansSerif);
}

QFont MonospacedFont() {
  return JapaneseFont(
      {QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans Mono CJK JP"),
       QStringLiteral("VL Gothic"), QStringLiteral("TakaoGothic"), QStringLiteral("MS Gothic")},
      QFont::Monospace);
}

// Engine texts (code page 932) as the window shows them.
QString FromAnsi(const AnsiString& text) {
  return QString::fromStdString(AnsiToUtf8(text));
}

// The text as the engine takes it: the same UTF-16 code units.
WideString ToWide(const QString& text) {
  return WideString(reinterpret_cast<const char16_t*>(text.utf16()),
                    static_cast<size_t>(text.size()));
}

// Adds a row to the list, which takes ownership of it.
void AddRow(QTreeWidget& list, const QString& name, const QString& text) {
  list.addTopLevelItem(std::make_unique<QTreeWidgetItem>(QStringList{name, text}).release());
}

}  // namespace

TTextRange EditorRangeOfToken(const QString& text, int32_t position, int32_t length) {
  // The editor's text is UTF-16 as the engine's is, so indexes carry over.
  const std::u16string_view script(reinterpret_cast<const char16_t*>(text.utf16()),
                                   static_cast<size_t>(text.size()));
  const size_t start = ScriptIndexOfPosition(script, position);
  const size_t end = AdvanceByPositions(script, start, length);
  return {static_cast<int>(start), static_cast<int>(end - start)};
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent),
      FormLayout(this),
      Splitter1(Qt::Vertical),
      LowerLayout(&LowerPart),
      PanelLayout(&Panel1),
      FErrorReporter(std::make_unique<TMessageBoxReporter>(this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("スクリプト動作テスト"));
  setFont(ProportionalFont());
  resize(kFormWidth, kFormHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame(QPoint(), size());
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }

  FormLayout.setContentsMargins(0, 0, 0, 0);
  FormLayout.setSpacing(0);
  FormLayout.addWidget(&Splitter1);

  // The editor above the splitter keeps its height when the window is
  // resized; the panel and the list below take the change.
  Splitter1.setObjectName(QStringLiteral("Splitter1"));
  Splitter1.setHandleWidth(kSplitterHandle);
  Splitter1.setChildrenCollapsible(false);
  Splitter1.addWidget(&mmCode);
  Splitter1.addWidget(&LowerPart);
  Splitter1.setStretchFactor(0, 0);
  Splitter1.setStretchFactor(1, 1);
  Splitter1.setSizes({kEditorHeight, kFormHeight - kEditorHeight - kSplitterHandle});

  mmCode.setObjectName(QStringLiteral("mmCode"));
  mmCode.setFont(MonospacedFont());
  mmCode.setLineWrapMode(QPlainTextEdit::NoWrap);
  mmCode.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmCode.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  mmCode.setTabChangesFocus(false);
  mmCode.setTabStopDistance(QFontMetricsF(mmCode.font()).horizontalAdvance(QLatin1Char(' ')) *
                            kTabColumns);
  QPalette editorPalette = mmCode.palette();
  editorPalette.setColor(QPalette::Base, Qt::black);
  editorPalette.setColor(QPalette::Text, QColor(0xC0, 0xC0, 0xC0));
  // A script error selects the faulty text while the focus may be elsewhere
  // (on the button that was pressed): the selection looks the same then.
  for (const QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    editorPalette.setColor(QPalette::Inactive, role, editorPalette.color(QPalette::Active, role));
  }
  mmCode.setPalette(editorPalette);
  mmCode.setPlainText(SampleScript());

  LowerLayout.setContentsMargins(0, 0, 0, 0);
  LowerLayout.setSpacing(0);
  LowerLayout.addWidget(&Panel1);
  LowerLayout.addWidget(&lvVers);

  Panel1.setObjectName(QStringLiteral("Panel1"));
  Panel1.setFrameShape(QFrame::NoFrame);
  Panel1.setFixedHeight(kPanelHeight);
  // The stretch before the button pins it to the panel's right edge.
  PanelLayout.setContentsMargins(0, kButtonTop, kButtonRightMargin,
                                 kPanelHeight - kButtonTop - kButtonHeight);
  PanelLayout.setSpacing(0);
  PanelLayout.addStretch(1);
  PanelLayout.addWidget(&Button1, 0, Qt::AlignTop);

  Button1.setObjectName(QStringLiteral("Button1"));
  Button1.setText(QStringLiteral("&Execute"));
  Button1.setFixedSize(kButtonWidth, kButtonHeight);
  Button1.setDefault(true);
  connect(&Button1, &QPushButton::clicked, this, &TForm1::PressButton1);

  lvVers.setObjectName(QStringLiteral("lvVers"));
  lvVers.setFont(MonospacedFont());
  lvVers.setRootIsDecorated(false);
  lvVers.setItemsExpandable(false);
  lvVers.setUniformRowHeights(true);
  lvVers.setEditTriggers(QAbstractItemView::NoEditTriggers);
  lvVers.setSelectionMode(QAbstractItemView::SingleSelection);
  lvVers.setSelectionBehavior(QAbstractItemView::SelectRows);
  lvVers.setAllColumnsShowFocus(true);
  lvVers.setHeaderLabels({QStringLiteral("変数名"), QStringLiteral("内容")});
  lvVers.setColumnWidth(0, kNameColumnWidth);
  lvVers.header()->setStretchLastSection(true);
}

TForm1::~TForm1() = default;

void TForm1::SetErrorReporter(std::unique_ptr<TErrorReporter> reporter) {
  FErrorReporter = std::move(reporter);
}

void TForm1::Button1Click() {
  TVar result;
  TZelk engine;
  const QString text = mmCode.toPlainText();
  try {
    engine.SetScript(ToWide(text));
    // Setting the script empties the engine's table, so the host functions
    // come after it.
    RegisterHostFunctions(engine);
    // The runner's default cap: a runaway script ends with the memory
    // message instead of taking the window down.
    engine.MaxMemory = DefaultMaxMemory();
    engine.Execute(result);
  } catch (const ETokenError& error) {
    const TTextRange range = EditorRangeOfToken(
        text, error.Position, static_cast<int32_t>(AnsiToWide(error.TokenText).size()));
    QTextCursor cursor(mmCode.document());
    cursor.setPosition(range.Start);
    cursor.setPosition(range.Start + range.Length, QTextCursor::KeepAnchor);
    mmCode.setTextCursor(cursor);
    // The faulty text is selected before the box opens, so that it shows
    // behind it.
    ReportScriptError(error);
  }
  ListVariables(engine, result);
  FreeVar(result);
}

void TForm1::keyPressEvent(QKeyEvent* event) {
  const bool isEnter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (isEnter && Button1.isEnabled() && Button1.isVisible()) {
    Button1.click();
    return;
  }
  QWidget::keyPressEvent(event);
}

// What pressing the button does: Button1Click, with any exception that it
// lets out going to the default error report, as an event handler's would.
void TForm1::PressButton1() {
  try {
    Button1Click();
  } catch (const std::exception& error) {
    FErrorReporter->HandleException(error);
  }
}

void TForm1::ReportScriptError(const ETokenError& error) {
  const QString lineBreak = QStringLiteral("\r\n");
  const QString text = FromAnsi(error.Message()) + lineBreak + QStringLiteral("位置: ") +
                       QString::number(error.Position) + lineBreak + QStringLiteral("行: ") +
                       QString::number(static_cast<int64_t>(error.Line) + 1) + lineBreak +
                       FromAnsi(error.TokenText);
  // Where a fault inside user functions came from, innermost first.
  QString trace;
  for (const TTraceFrame& frame : error.Trace)
    trace += lineBreak + QStringLiteral("  ") + FromAnsi(TraceFrameText(frame));
  FErrorReporter->ShowScriptError(QStringLiteral("実行エラー"), text + trace);
}

void TForm1::ListVariables(const TZelk& engine, const TVar& result) {
  lvVers.clear();
  for (const TVar& variable : engine.Memory.Items()) {
    AddRow(lvVers, FromAnsi(variable.Name),
           FromAnsi(ValueText(variable, ShownTextLimit(variable))));
  }
  AddRow(lvVers, QStringLiteral("return"), FromAnsi(ValueText(result, ShownTextLimit(result))));
}

}  // namespace zelk
