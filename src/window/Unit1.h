// The script test window: an editor holding a script, an "&Execute" button
// that runs it in a fresh engine, and a list of the variables and the result
// value the run left.
#pragma once

#include <QFrame>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "ErrorReporter.h"
#include "zelk.h"

class QKeyEvent;

namespace zelk {

// A stretch of the editor's text, in the editor's characters (UTF-16 code
// units, one per line break).
struct TTextRange {
  int Start = 0;
  int Length = 0;
};

// Where a token the engine names lies in `text`, the text the engine ran.
// `position` is the engine's 1-based position and `length` the token's length,
// both counted as ScriptIndexOfPosition counts; the answer is clamped to the
// text, so a position outside it gives an empty range at its start or end.
TTextRange EditorRangeOfToken(const QString& text, int32_t position, int32_t length);

// The main window, object name "Form1". Its parts are public, as the
// window's designer would have them, so that a test can reach them by name.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // Replaces how failures are shown: the window starts with message boxes.
  void SetErrorReporter(std::unique_ptr<TErrorReporter> reporter);

  // Runs the editor's script in a fresh engine and lists its variables and
  // result. A script error (ETokenError) selects the faulty text and is shown
  // before the list is refilled; every other exception leaves here at once,
  // the list unchanged, for the caller's default error report. Pressing the
  // button calls it and hands such an exception to the reporter.
  void Button1Click();

  // The parts, each declared after the one that holds it: members are
  // destroyed in reverse order, so a child always goes before its parent,
  // and every part is gone before QWidget's own destructor runs.
  QVBoxLayout FormLayout;
  QSplitter Splitter1;
  QPlainTextEdit mmCode;
  QWidget LowerPart;  // the panel with the button and the list below it
  QVBoxLayout LowerLayout;
  QFrame Panel1;
  QHBoxLayout PanelLayout;
  QPushButton Button1;
  QTreeWidget lvVers;

 protected:
  // Enter and Return that no part took press the default button.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PressButton1();
  void ReportScriptError(const ETokenError& error);
  void ListVariables(const TZelk& engine, const TVar& result);

  std::unique_ptr<TErrorReporter> FErrorReporter;
};

}  // namespace zelk
