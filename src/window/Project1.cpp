// The test window's program: opens the window and runs the message loop.
//
// With --screenshot FILE it instead opens the window, presses "&Execute"
// once, saves a picture of the window to FILE (PNG) and exits; failures are
// then written to the standard error stream, since no one is there to close a
// message box.
#include <QApplication>
#include <QCommandLineParser>
#include <QPixmap>
#include <QString>
#include <cstdio>
#include <memory>

#include "Unit1.h"

namespace {

// Reports to the standard error stream, for runs that nobody watches.
class TStreamReporter final : public zelk::TErrorReporter {
 public:
  void ShowScriptError(const QString& caption, const QString& text) override {
    std::fprintf(stderr, "%s: %s\n", qUtf8Printable(caption), qUtf8Printable(text));
  }
  void ShowException(const QString& message) override {
    std::fprintf(stderr, "%s\n", qUtf8Printable(message));
  }
};

int SaveScreenshot(zelk::TForm1& form, const QString& fileName) {
  form.SetErrorReporter(std::make_unique<TStreamReporter>());
  form.show();
  QApplication::processEvents();
  form.Button1.click();
  QApplication::processEvents();
  if (!form.grab().save(fileName, "PNG")) {
    std::fprintf(stderr, "Project1: cannot write %s\n", qUtf8Printable(fileName));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Project1"));

  QCommandLineParser parser;
  parser.addHelpOption();
  const QCommandLineOption screenshot(
      QStringLiteral("screenshot"),
      QStringLiteral("Press Execute once, save the window as a PNG picture and exit."),
      QStringLiteral("FILE"));
  parser.addOption(screenshot);
  parser.process(application);

  zelk::TForm1 Form1;
  if (parser.isSet(screenshot)) return SaveScreenshot(Form1, parser.value(screenshot));
  Form1.show();
  return QApplication::exec();
}
