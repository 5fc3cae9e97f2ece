/*
 * Builds the one error box for an exception: caption from the running executable's path, text from
 * what(), both passed to the caller's ShowErrorBox.
 */
#include "ui/ErrorDisplay.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace sortbench::ui {

QString ApplicationTitle(const QString& ExecutablePath) {
  const QString FileName = QFileInfo(ExecutablePath).fileName();
  const QString Title = FileName.left(FileName.indexOf(u'.'));  // whole name without a period
  if (Title.isEmpty()) {
    return Title;
  }
  return Title.left(1) + Title.mid(1).toLower();
}

QString MessageWithPeriod(const QString& Message) {
  // '!' is below '.' and '?' above it: "Stop!" stays, "Why?" becomes "Why?.".
  if (!Message.isEmpty() && Message.back() > u'.') {
    return Message + u'.';
  }
  return Message;
}

void ShowException(const std::exception& E, QWidget* Owner, const TShowErrorBox& ShowErrorBox) {
  ShowErrorBox(Owner, ApplicationTitle(QCoreApplication::applicationFilePath()),
               MessageWithPeriod(QString::fromUtf8(E.what())));
}

}  // namespace sortbench::ui
