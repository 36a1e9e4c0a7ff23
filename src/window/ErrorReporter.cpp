/*
 * Drops silent aborts and passes other exceptions to ShowException, which the message-box reporter
 * implements with a modal box that blocks until dismissed.
 */
#include "ErrorReporter.h"

#include <QCoreApplication>
#include <QMessageBox>

#include "zelk.h"

namespace zelk {

void TErrorReporter::HandleException(const std::exception& error) {
  if (dynamic_cast<const ESilentAbort*>(&error) != nullptr) return;
  ShowException(QString::fromStdString(AnsiToUtf8(error.what())));
}

void TMessageBoxReporter::ShowScriptError(const QString& caption, const QString& text) {
  // FParent gives null once the window is destroyed; the box then has no parent.
  QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, FParent.data());
  box.exec();
}

void TMessageBoxReporter::ShowException(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                  QMessageBox::Ok, FParent.data());
  box.exec();
}

}  // namespace zelk
