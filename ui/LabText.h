// The analysis window's words for the lab's data: method and pattern names
// in Russian, durations with their unit, cell marks and warnings.
// Formatting only: every figure comes from the lab.
#pragma once

#include <QString>
#include <string>

#include "lab/Results.h"

namespace sortbench::ui {

// The six as the main window's report names them ("quick" -> "Быстрая
// сортировка"); a second entry keeps its "#2"; any other method (a
// reference, a user's routine) keeps its Id.
QString MethodTitle(const std::string& Method);

// "random" -> "случайные"; "swaps:5%" -> "5% обменов"; unknown: the name.
QString PatternTitle(const std::string& Pattern);

// 850 нс, 12.3 мкс, 4.56 мс, 7.89 с: three significant digits.
QString FormatNanoseconds(double Nanoseconds);

// The mark after a cell's median: "*" unstable, "!" few samples, "~"
// partial; a skipped cell is "пропуск" with its predicted time.
QString CellText(const lab::TCell& Cell);

// One warning in a sentence.
QString WarningText(const lab::TWarning& Warning);

}  // namespace sortbench::ui
