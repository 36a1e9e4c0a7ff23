// How the test window tells its user about failures.
//
// The window never opens a message box itself: it reports through a
// TErrorReporter, so that tests can install one that records what would have
// been shown, and no modal loop ever waits for a click that will not come.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <exception>

namespace zelk {

// The two kinds of report the window makes: a script error, shown with its
// own caption, and the default report of any other exception that escapes an
// event handler.
class TErrorReporter {
 public:
  TErrorReporter() = default;
  virtual ~TErrorReporter() = default;
  TErrorReporter(const TErrorReporter&) = delete;
  TErrorReporter& operator=(const TErrorReporter&) = delete;

  // A modal box with an error icon and an OK button.
  virtual void ShowScriptError(const QString& caption, const QString& text) = 0;
  // Shows the message of an exception that no handler took care of.
  virtual void ShowException(const QString& message) = 0;

  // The default error report: the silent cancellation (ESilentAbort) is
  // dropped without a word; every other exception shows its message, which
  // the engine's exceptions carry in code page 932.
  void HandleException(const std::exception& error);
};

// The reporter of the running program: real message boxes over the window.
class TMessageBoxReporter final : public TErrorReporter {
 public:
  explicit TMessageBoxReporter(QWidget* parent) : FParent(parent) {}

  void ShowScriptError(const QString& caption, const QString& text) override;
  void ShowException(const QString& message) override;

 private:
  // The window that the boxes are modal to; guarded because the reporter
  // does not own it.
  QPointer<QWidget> FParent;
};

}  // namespace zelk
