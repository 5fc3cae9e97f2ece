#include "ui/Dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "ui/FormLayout.h"

namespace sortbench::ui {

namespace {

// A text button, without the icon some styles put on standard buttons.
void SetPlainButton(QAbstractButton* Button, const char* Text) {
  Button->setText(QString::fromUtf8(Text));
  Button->setIcon(QIcon());
}

}  // namespace

void ConfigureDataFileDialog(QFileDialog& Dialog) {
  Dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  Dialog.setAcceptMode(QFileDialog::AcceptOpen);
  // AnyFile, not ExistingFile: a typed name of a missing file is accepted,
  // and the load then reports it.
  Dialog.setFileMode(QFileDialog::AnyFile);
  Dialog.setNameFilter(QString::fromUtf8(kDataFileFilter));
}

std::optional<QString> RunDataFileDialog(QFileDialog& Dialog) {
  if (Dialog.exec() != QDialog::Accepted || Dialog.selectedFiles().isEmpty()) {
    return std::nullopt;
  }
  return Dialog.selectedFiles().front();
}

bool AskTestSeriesConfirmation(QWidget* Owner) {
  QMessageBox Box(QMessageBox::Warning, QString::fromUtf8(kConfirmCaption),
                  QString::fromUtf8(kConfirmText), QMessageBox::Yes | QMessageBox::No, Owner);
  SetPlainButton(Box.button(QMessageBox::Yes), kYesText);
  SetPlainButton(Box.button(QMessageBox::No), kNoText);
  Box.setDefaultButton(QMessageBox::Yes);
  Box.setWindowModality(Qt::ApplicationModal);
  return Box.exec() == QMessageBox::Yes;
}

TSaveAnswer AskSaveRunResults(QWidget* Owner, const QString& Caption) {
  QMessageBox Box(QMessageBox::Question, Caption, QString::fromUtf8(kSaveRunText),
                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, Owner);
  SetPlainButton(Box.button(QMessageBox::Save), kSaveText);
  SetPlainButton(Box.button(QMessageBox::Discard), kDiscardText);
  SetPlainButton(Box.button(QMessageBox::Cancel), kCancelText);
  Box.setDefaultButton(QMessageBox::Save);
  Box.setEscapeButton(QMessageBox::Cancel);
  switch (Box.exec()) {
    case QMessageBox::Save:
      return TSaveAnswer::Save;
    case QMessageBox::Discard:
      return TSaveAnswer::Discard;
    default:
      return TSaveAnswer::Cancel;
  }
}

void ShowErrorMessageBox(QWidget* Owner, const QString& Caption, const QString& Text) {
  QMessageBox Box(QMessageBox::Critical, Caption, Text, QMessageBox::Ok, Owner);
  // An error may quote a file or a plugin: its text is shown, never run as markup.
  Box.setTextFormat(Qt::PlainText);
  SetPlainButton(Box.button(QMessageBox::Ok), kOkText);
  Box.setWindowModality(Qt::ApplicationModal);
  Box.exec();
}

}  // namespace sortbench::ui
