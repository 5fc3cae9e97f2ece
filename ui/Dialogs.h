// The window's three modal boxes as the program shows them. The window takes
// them as callables, so tests can answer in their place.
#pragma once

#include <QString>
#include <optional>

class QFileDialog;
class QWidget;

namespace sortbench::ui {

inline constexpr const char* kConfirmCaption = "Внимание!";
// Two lines joined by a bare carriage return.
inline constexpr const char* kConfirmText = "Операция может занять длительное время\rВы согласны?";
inline constexpr const char* kYesText = "Да";
inline constexpr const char* kNoText = "Нет";
inline constexpr const char* kOkText = "OK";

// Sets up the window's open dialog: data files, a typed name of a missing
// file accepted, the toolkit's own widgets, no title of its own.
void ConfigureDataFileDialog(QFileDialog& Dialog);

// Runs Dialog; the full path of the chosen file, or nothing when cancelled.
// The dialog keeps its state between runs, so it reopens on the last file.
std::optional<QString> RunDataFileDialog(QFileDialog& Dialog);

// The Yes/No warning before the long test series; true only for Yes.
bool AskTestSeriesConfirmation(QWidget* Owner);

// What becomes of a run not yet saved when its window closes.
enum class TSaveAnswer { Save, Discard, Cancel };
inline constexpr const char* kSaveRunText = "Сохранить результаты прогона?";
inline constexpr const char* kSaveText = "Сохранить";
inline constexpr const char* kDiscardText = "Не сохранять";
inline constexpr const char* kCancelText = "Отмена";

// "Сохранить результаты прогона?" with save, discard and cancel; Escape or
// the close box cancel.
TSaveAnswer AskSaveRunResults(QWidget* Owner, const QString& Caption);

// The error box: stop icon, one OK button, Text shown as plain text.
void ShowErrorMessageBox(QWidget* Owner, const QString& Caption, const QString& Text);

}  // namespace sortbench::ui
