// The analysis window's words for the lab's data: method and pattern names
// in Russian, durations with their unit, cell marks and warnings.
// Formatting only: every figure comes from the lab.
#pragma once

#include <QString>
#include <string>

#include "lab/record/Results.h"

namespace sortbench::ui {

// The six as the main window's report names them ("quick" -> "Быстрая
// сортировка"); a second entry keeps its "#2"; any other method (a
// reference, a user's routine) keeps its Id.
QString MethodTitle(const std::string& Method);

// Names a method MethodTitle knows only by Id: a user's routine, by the
// display name its plugin gives.
void NameMethod(const std::string& Id, const QString& Title);

// The names of Plan's plugins, as NameMethod gives them.
void NamePlanMethods(const lab::TPlan& Plan);

// "random" -> "случайные"; "swaps:5%" -> "5% обменов"; unknown: the name.
QString PatternTitle(const std::string& Pattern);

// 850 нс, 12.3 мкс, 4.56 мс, 7.89 с: three significant digits.
QString FormatNanoseconds(double Nanoseconds);

// The mark after a cell's median: "*" unstable, "!" few samples, "~"
// partial; a skipped cell is "пропуск" with its predicted time; a user's
// routine that failed there is "сбой" and what it did.
QString CellText(const lab::TCell& Cell);

// What a user's routine did wrong: "падение", "зависание", "неверный результат".
QString FaultKindText(lab::TFaultKind Kind);

// One fault in a sentence, with the file holding the input that showed it.
QString FaultText(const lab::TFault& Fault);

// One warning in a sentence.
QString WarningText(const lab::TWarning& Warning);

}  // namespace sortbench::ui
