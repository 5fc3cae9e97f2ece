// The analysis window's words for the lab's data: method and pattern names
// in Russian, durations with their unit, cell marks and warnings.
// Formatting only: every figure comes from the lab.
#pragma once

#include <QString>
#include <string>

#include "lab/record/Results.h"

namespace sortbench::ui {

// The six as the main window's report names them ("quick" -> "Быстрая
// сортировка"); a second entry keeps its "#2"; a user's routine is
// PluginTitle of the display name Plan's plugin gives it (or of its Id
// without "plugin:"); any other method (a reference) keeps its Id.
QString MethodTitle(const std::string& Method, const lab::TPlan& Plan);
// A method of the program's own, with no plan to name plugins.
QString MethodTitle(const std::string& Method);

// A user's routine under its plugin's display name, marked so that it never
// passes for one of the program's methods: "плагин: Вставки с барьером".
QString PluginTitle(const std::string& Name);

// Text from outside the program (a record, a plugin, the system) as the
// windows show it: control characters, bidirectional controls and
// separators spelled out (lab::EscapeControls), so it cannot hide or
// reorder what stands around it. Markup stays markup text: show it only
// where text is plain (Qt::PlainText labels, table items, combo boxes).
QString OutsideText(const std::string& Text);

// Plain text as a tooltip: Qt takes a tooltip that looks like markup for
// rich text, so this one is escaped and marked as rich text, its line
// breaks kept. Empty stays empty (no tooltip).
QString TipText(const QString& Plain);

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

// One fault in a sentence, with the file holding the input that showed it;
// the method named as Plan names it.
QString FaultText(const lab::TFault& Fault, const lab::TPlan& Plan);

// One warning in a sentence.
QString WarningText(const lab::TWarning& Warning);

// Why a cell has no machine events (TCell::EventsNote), in Russian.
QString EventsNoteText(const std::string& Note);

}  // namespace sortbench::ui
