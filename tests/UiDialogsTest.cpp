// The boxes the window shows, driven as a user would, and the rules that make
// an error's caption and text.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTranslator>
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "tests/TempDir.h"
#include "ui/Dialogs.h"
#include "ui/ErrorDisplay.h"
#include "ui/MainForm.h"
#include "ui/Translations.h"

namespace sortbench::ui {
namespace {

// Calls Act on the next modal dialog once it is up. A dialog that never
// becomes the modal one fails the test and is closed, so nothing hangs.
void WhenModalAppears(std::function<void(QWidget*)> Act) {
  // The timer has no parent, so each way out of the callback has to delete it. Call this before
  // the function that opens the box: that call blocks in its own event loop, and the timer ticks
  // there.
  auto* Poll = new QTimer;
  int Polls = 0;
  // Polls is copied into the mutable lambda, so the count lives on between ticks after this
  // function has returned. Act moves in for the same reason.
  QObject::connect(Poll, &QTimer::timeout, [Poll, Polls, Act = std::move(Act)]() mutable {
    if (QWidget* Modal = QApplication::activeModalWidget()) {
      // Stopping before Act keeps a later tick from calling it twice, should Act itself run
      // events. Deletion is deferred because this code runs inside the timer's own signal, and the
      // connection that goes with the timer holds Act.
      Poll->deleteLater();
      Poll->stop();
      Act(Modal);
      return;
    }
    // At 10 ms a tick, the 501st tick gives up, after about five seconds.
    if (++Polls > 500) {
      Poll->deleteLater();
      Poll->stop();
      ADD_FAILURE() << "no modal dialog came up";
      // No widget is modal here, so the dialog has to be looked for among the visible top-level
      // windows. Rejecting it ends the loop its caller may be waiting in.
      for (QWidget* Window : QApplication::topLevelWidgets()) {
        if (auto* Dialog = qobject_cast<QDialog*>(Window);
            Dialog != nullptr && Dialog->isVisible()) {
          Dialog->reject();
        }
      }
    }
  });
  Poll->start(10);
}

// ---------------------------------------------------------------------------
// The rules of the error box's caption and text
// ---------------------------------------------------------------------------
TEST(ErrorDisplay, TitleIsTheFileNameCutAtItsFirstPeriodInLowerCase) {
  struct TCase {
    const char* Path;
    const char* Title;
  };
  // Folders go first, then everything from the first period on, then the letters after the first
  // are lowered: "/opt/Bench/SortBench.exe" gives "SortBench.exe", "SortBench" and "Sortbench". In
  // ".hidden" the first period is the first character, so nothing is left.
  const TCase Cases[] = {
      {"/usr/local/bin/sortbench", "sortbench"},
      {"/opt/Bench/SortBench.exe", "Sortbench"},
      {"SORTBENCH", "Sortbench"},
      {"sortBench.v2.exe", "sortbench"},  // the first letter stays as it is
      {"/home/user.name/prog", "prog"},   // periods in folders do not count
      {"/opt/.hidden", ""},
      {"ПРОГРАММА.exe", "Программа"},
      {"", ""},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(ApplicationTitle(QString::fromUtf8(Case.Path)).toStdString(), Case.Title)
        << Case.Path;
  }
}

TEST(ErrorDisplay, PeriodOnlyAfterCharactersAboveThePeriod) {
  struct TCase {
    const char* Message;
    const char* Shown;
  };
  // Only the last character decides, by its code against the period's 0x2E. A blank (0x20), "!"
  // (0x21) and a quote (0x22) lie below it and get no period; digits and letters, Cyrillic ones
  // too, lie above it and do. An empty message stays empty.
  const TCase Cases[] = {
      {"", ""},
      {"File not found", "File not found."},
      {"I/O error 32", "I/O error 32."},
      {"Stream write error.", "Stream write error."},
      {"Внимание!", "Внимание!"},
      {"Невозможно инициализировать счетчик производительности",
       "Невозможно инициализировать счетчик производительности."},
      {"ends in a blank ", "ends in a blank "},
      {"ends in a dash-", "ends in a dash-"},     // 0x2D
      {"ends in a slash/", "ends in a slash/."},  // 0x2F
      {"Cannot create file \"/x/log.txt\"", "Cannot create file \"/x/log.txt\""},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(MessageWithPeriod(QString::fromUtf8(Case.Message)).toStdString(), Case.Shown)
        << Case.Message;
  }
}

TEST(ErrorDisplay, ShowsTheMessageUnderTheProgramsTitle) {
  QWidget Owner;
  QWidget* ShownOwner = nullptr;
  QString Caption;
  QString Text;
  // The lambda stands in for the real box, so no modal loop runs and the three values can be
  // checked as soon as the call returns.
  ShowException(std::runtime_error("File not found"), &Owner,
                [&](QWidget* BoxOwner, const QString& BoxCaption, const QString& BoxText) {
                  ShownOwner = BoxOwner;
                  Caption = BoxCaption;
                  Text = BoxText;
                });
  EXPECT_EQ(ShownOwner, &Owner);
  // The expected caption is tied to the name of the test executable: renaming that program means
  // changing this string.
  EXPECT_EQ(Caption.toStdString(), "main_form_test");
  EXPECT_EQ(Text.toStdString(), "File not found.");
}

// ---------------------------------------------------------------------------
// The real boxes
// ---------------------------------------------------------------------------
TEST(Dialogs, ErrorBoxHasStopIconAndOneOkButton) {
  QWidget Owner;
  // Shows that the checks in the callback were reached: an ASSERT there leaves only the lambda,
  // not the test.
  bool Seen = false;
  WhenModalAppears([&](QWidget* Modal) {
    auto* Box = qobject_cast<QMessageBox*>(Modal);
    ASSERT_NE(Box, nullptr);
    Seen = true;
    EXPECT_EQ(Box->parentWidget(), &Owner);
    EXPECT_EQ(Box->windowTitle().toStdString(), "sortbench");
    EXPECT_EQ(Box->text().toStdString(), "File not found.");
    EXPECT_EQ(Box->icon(), QMessageBox::Critical);
    EXPECT_EQ(Box->windowModality(), Qt::ApplicationModal);
    // Must hold before front() is used below, as front() on an empty list is undefined.
    ASSERT_EQ(Box->buttons().size(), 1);
    EXPECT_EQ(Box->buttons().front()->text().toStdString(), "OK");
    Box->buttons().front()->click();
  });
  // Blocks until the callback clicks the button, so the locals captured by reference are still
  // alive when it runs.
  ShowErrorMessageBox(&Owner, "sortbench", "File not found.");
  EXPECT_TRUE(Seen);
}

// An error may quote a record or a plugin: its markup is shown as the
// characters it is, not as a heading, a link and a picture.
TEST(Dialogs, ErrorBoxShowsMarkupAsText) {
  const QString Text = "<h1>Big</h1><a href=\"http://x\">Click here</a><img src=\"x.png\">";
  QWidget Owner;
  bool Seen = false;
  WhenModalAppears([&](QWidget* Modal) {
    auto* Box = qobject_cast<QMessageBox*>(Modal);
    ASSERT_NE(Box, nullptr);
    Seen = true;
    // text() gives back the same string whatever the format, so the format has to be checked apart
    // from it.
    EXPECT_EQ(Box->textFormat(), Qt::PlainText);
    EXPECT_EQ(Box->text(), Text);
    // Qt's own object name for the label inside a message box. Checking it covers the widget that
    // draws the text, not just the box's properties.
    auto* Label = Box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(Label, nullptr);
    EXPECT_EQ(Label->textFormat(), Qt::PlainText);
    EXPECT_EQ(Label->text(), Text);
    Box->buttons().front()->click();
  });
  ShowErrorMessageBox(&Owner, "sortbench", Text);
  EXPECT_TRUE(Seen);
}

TEST(Dialogs, ConfirmationGoesOnOnlyWithYes) {
  enum class TAnswer { Yes, No, Escape };
  struct TCase {
    TAnswer Answer;
    bool Confirmed;
  };
  for (const TCase Case :
       {TCase{TAnswer::Yes, true}, TCase{TAnswer::No, false}, TCase{TAnswer::Escape, false}}) {
    QWidget Owner;
    WhenModalAppears([&](QWidget* Modal) {
      auto* Box = qobject_cast<QMessageBox*>(Modal);
      ASSERT_NE(Box, nullptr);
      EXPECT_EQ(Box->parentWidget(), &Owner);
      EXPECT_EQ(Box->windowTitle().toStdString(), "Внимание!");
      EXPECT_EQ(Box->text().toStdString(), "Операция может занять длительное время\rВы согласны?");
      EXPECT_EQ(Box->icon(), QMessageBox::Warning);
      EXPECT_EQ(Box->windowModality(), Qt::ApplicationModal);
      ASSERT_EQ(Box->buttons().size(), 2);
      EXPECT_EQ(Box->button(QMessageBox::Yes)->text().toStdString(), "Да");
      EXPECT_EQ(Box->button(QMessageBox::No)->text().toStdString(), "Нет");
      // defaultButton() returns a QPushButton pointer and button() a QAbstractButton one; the cast
      // brings both to the base type for the comparison.
      EXPECT_EQ(static_cast<QAbstractButton*>(Box->defaultButton()), Box->button(QMessageBox::Yes));
      switch (Case.Answer) {
        case TAnswer::Yes:
          Box->button(QMessageBox::Yes)->click();
          break;
        case TAnswer::No:
          Box->button(QMessageBox::No)->click();
          break;
        case TAnswer::Escape:
          // Closes the box with no button clicked, so the result must be false for this as well as
          // for No.
          Box->reject();
          break;
      }
    });
    EXPECT_EQ(AskTestSeriesConfirmation(&Owner), Case.Confirmed);
  }
}

TEST(Dialogs, SaveQuestionOffersSaveDiscardAndCancelInRussian) {
  struct TCase {
    const char* Name;
    std::function<void(QMessageBox&)> Answer;
    TSaveAnswer Expected;
  };
  // The "return" case clicks whichever button is the default instead of sending a key, so it pins
  // Save as the default.
  const TCase Cases[] = {
      {"save", [](QMessageBox& Box) { Box.button(QMessageBox::Save)->click(); },
       TSaveAnswer::Save},
      {"discard", [](QMessageBox& Box) { Box.button(QMessageBox::Discard)->click(); },
       TSaveAnswer::Discard},
      {"cancel", [](QMessageBox& Box) { Box.button(QMessageBox::Cancel)->click(); },
       TSaveAnswer::Cancel},
      {"escape",
       [](QMessageBox& Box) {
         // A real key event goes through the message box's own choice of an escape button, which a
         // direct reject() would bypass. sendEvent delivers at once and takes no ownership, so the
         // event can live on the stack.
         QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
         QApplication::sendEvent(&Box, &Escape);
       },
       TSaveAnswer::Cancel},
      {"return", [](QMessageBox& Box) { Box.defaultButton()->click(); }, TSaveAnswer::Save},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    QWidget Owner;
    WhenModalAppears([&](QWidget* Modal) {
      auto* Box = qobject_cast<QMessageBox*>(Modal);
      ASSERT_NE(Box, nullptr);
      EXPECT_EQ(Box->parentWidget(), &Owner);
      EXPECT_EQ(Box->windowTitle().toStdString(), "Анализ");
      EXPECT_EQ(Box->text().toStdString(), "Сохранить результаты прогона?");
      ASSERT_EQ(Box->buttons().size(), 3);
      EXPECT_EQ(Box->button(QMessageBox::Save)->text().toStdString(), "Сохранить");
      EXPECT_EQ(Box->button(QMessageBox::Discard)->text().toStdString(), "Не сохранять");
      EXPECT_EQ(Box->button(QMessageBox::Cancel)->text().toStdString(), "Отмена");
      Case.Answer(*Box);
    });
    EXPECT_EQ(AskSaveRunResults(&Owner, "Анализ"), Case.Expected);
  }
}

TEST(Dialogs, OpenDialogAcceptsATypedMissingNameAndRemembersIt) {
  const test::TTempDir Dir;
  const QString Folder = QString::fromStdString(Dir.Path().string());
  QWidget Owner;
  // One dialog object serves both runs below, which is what lets the second show the name typed in
  // the first.
  QFileDialog Dialog(&Owner);
  ConfigureDataFileDialog(Dialog);
  Dialog.setDirectory(Folder);

  WhenModalAppears([](QWidget* Modal) {
    auto* Shown = qobject_cast<QFileDialog*>(Modal);
    ASSERT_NE(Shown, nullptr);
    // This is the object name in Qt's own file dialog; a native system dialog would have no such
    // child to find.
    auto* Name = Shown->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(Name, nullptr);
    Name->setText("missing.dat");
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own handling of the typed name still runs.
    static_cast<QDialog*>(Shown)->accept();
  });
  const std::optional<QString> Chosen = RunDataFileDialog(Dialog);
  ASSERT_TRUE(Chosen.has_value());
  // The test never creates missing.dat, so getting its full path back shows that the file need not
  // exist.
  EXPECT_EQ(*Chosen, Folder + "/missing.dat");

  QString ShownAgain;
  WhenModalAppears([&ShownAgain](QWidget* Modal) {
    if (auto* Name = Modal->findChild<QLineEdit*>("fileNameEdit")) {
      // Read before the reject below closes the dialog. If the field is not found, ShownAgain
      // stays empty and the last check fails.
      ShownAgain = Name->text();
    }
    static_cast<QDialog*>(Modal)->reject();
  });
  EXPECT_EQ(RunDataFileDialog(Dialog), std::nullopt);  // cancelled
  EXPECT_EQ(ShownAgain.toStdString(), "missing.dat");
}

// Qt's own words in the open dialog, as a new user sees them.
TEST(Dialogs, OpenDialogSpeaksRussianWithQtsTranslations) {
  // Has to come before the dialog is built, so that its widgets take their words from the
  // translators.
  ASSERT_TRUE(InstallQtTranslations(*QCoreApplication::instance()))
      << "qtbase_ru.qm is missing (Debian package qt6-translations-l10n)";
  QStringList Texts;
  {
    QFileDialog Dialog;
    ConfigureDataFileDialog(Dialog);
    for (const QLabel* Label : Dialog.findChildren<QLabel*>())
      Texts << Label->text();
    for (const QPushButton* Button : Dialog.findChildren<QPushButton*>())
      Texts << Button->text();
  }
  // The application object is shared by the tests in this program, so translators left installed
  // would change Qt's words in later ones. findChildren returns a separate list, so deleting the
  // children while walking it is fine.
  for (QTranslator* Translator : QCoreApplication::instance()->findChildren<QTranslator*>()) {
    QCoreApplication::removeTranslator(Translator);
    delete Translator;
  }
  // contains() on a string list matches whole entries, so forms with and without the "&" shortcut
  // mark are listed separately.
  for (const char* English :
       {"Look in:", "File name:", "Files of type:", "&Open", "Open", "Cancel", "&Cancel"}) {
    EXPECT_FALSE(Texts.contains(QString::fromUtf8(English))) << English;
  }
  for (const char* Russian : {"Открыть", "Отмена"}) {
    // Text is taken by value because remove() edits it in place: "&Открыть" becomes "Открыть" in
    // the copy, and Texts stays whole for the failure message.
    EXPECT_TRUE(
        std::any_of(Texts.begin(), Texts.end(),
                    [&](QString Text) { return Text.remove(u'&') == QString::fromUtf8(Russian); }))
        << Russian << " in " << Texts.join(u'|').toStdString();
  }
}

}  // namespace
}  // namespace sortbench::ui
