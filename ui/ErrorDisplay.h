// How an error that ends a command reaches the user: one error box whose
// caption is the application's title and whose text is the error's message.
#pragma once

#include <QString>
#include <exception>
#include <functional>

class QWidget;

namespace sortbench::ui {

// Shows an error box: stop icon, one OK button, Caption and Text. Text is
// plain text: an error may quote a record or a plugin, never markup.
using TShowErrorBox =
    std::function<void(QWidget* Owner, const QString& Caption, const QString& Text)>;

// The executable's file name without its folder, cut at the first period,
// every letter after the first in lower case: "/opt/SortBench.exe" gives
// "Sortbench".
QString ApplicationTitle(const QString& ExecutablePath);

// Message with "." appended, unless it is empty or its last character is
// "." or another character whose code is not above that of ".".
QString MessageWithPeriod(const QString& Message);

// The one handler every command's error goes to: shows E's message in an
// error box captioned with the running program's title.
void ShowException(const std::exception& E, QWidget* Owner, const TShowErrorBox& ShowErrorBox);

}  // namespace sortbench::ui
