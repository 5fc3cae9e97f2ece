// The analysis window's words for the lab's data: method and pattern names
// in Russian, durations with their unit, cell marks and warnings, the lab's
// refusals, notes and differences. Formatting only: every figure, check
// and verdict comes from the lab.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

#include "lab/analysis/Compare.h"
#include "lab/measure/PlanPrediction.h"
#include "lab/plan/Plan.h"
#include "lab/record/Results.h"

namespace sortbench::ui {

// The six as the main window's report names them ("quick" -> "Быстрая
// сортировка"); a second entry keeps its "#2"; a user's routine is
// PluginTitle of the display name Plan's plugin gives it (or of its Id
// without "plugin:"); a standard-library reference is its routine, marked
// so ("std::sort (эталон)"); any other method keeps its Id.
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

// What a pattern of the lab's catalogue gives, in Russian ("equal" -> "N
// нулей"); a pattern the window does not know: the catalogue's own words.
QString PatternDefinitionText(const std::string& Pattern);

// A growth class of lab/analysis/Growth.h as algebra ("N^2" -> "N²"); none
// ("") -> "не определён"; one the window does not know is shown as it is.
QString GrowthClassText(const std::string& Class);

// 850 нс, 12.3 мкс, 4.56 мс, 7.89 с: three significant digits.
QString FormatNanoseconds(double Nanoseconds);

// A wall-clock span as people say it, in the two largest units: "45 с",
// "2 мин 45 с", "1 ч 5 мин", "3 дн 4 ч", and whole days from ten days on
// ("17 дн"). Rounded to the smaller unit shown.
QString DurationText(double Seconds);

// A memory size: "350 КБ", "120 МБ", "12.0 ГБ".
QString BytesText(int64_t Bytes);

// The line before a run: the plan's predicted time and memory, and whether
// it warns (far beyond its budget or long without one, as the run asks;
// beyond the memory the machine allows, as the run refuses). A budgeted
// plan lasts its budget at most: the prediction beyond it is told apart.
struct TForecastText {
  QString Text;
  bool Warning = false;
};
TForecastText ForecastText(const lab::TPlanPrediction& Prediction,
                           std::optional<double> BudgetSeconds, int64_t MemoryBytes,
                           std::optional<int64_t> AllowedBytes);

// The time a run has left: "~2 мин 45 с"; "оценка…" while work remains
// and the lab has no estimate yet, or one that rounds to nothing.
QString RemainingText(std::optional<double> EtaSeconds, bool WorkRemains);

// A counted quantity ("comparisons", "pending ranges") in Russian; one the
// window does not know is shown as it is.
QString QuantityText(const std::string& Quantity);

// A count formula as the lab writes it ("inversions + n-1") in Russian
// words around the same algebra; one the window does not know is shown as
// it is.
QString CountFormulaText(const std::string& Formula);

// The mark after a cell's median: "*" unstable, "!" few samples, "~"
// partial; a skipped cell is "пропуск" with its predicted time; a user's
// routine that failed there is "сбой" and what it did.
QString CellText(const lab::TCell& Cell);

// What a user's routine did wrong: "падение", "зависание", "неверный результат".
QString FaultKindText(lab::TFaultKind Kind);

// Where a fault showed: "random/1000" -> "случайные, N = 1000";
// "stability" -> "проверка устойчивости".
QString FaultPlaceText(const std::string& Where);

// What the lab says a user's routine did, worded in Russian phrase by
// phrase ("(calibration, input 0): crashed: signal 11 (Segmentation
// fault)" -> "(калибровка, вход 0): сигнал 11 (нарушение доступа к
// памяти)"); numbers, names and text the window does not know stay.
QString FaultDetailText(const std::string& Detail);

// An error the lab raised while it ran or talked to its worker, with the
// phrases the window knows worded in Russian (a worker's end, a signal, a
// library that is no usable plugin, a display name that breaks the rule).
QString LabErrorText(const std::string& Message);

// A plan the lab refuses (lab::ValidatePlan, lab::CheckPlanMemory), in
// Russian from the error's problem and items; a problem the window does not
// know: LabErrorText of its message.
QString PlanErrorText(const lab::EPlanError& Error);

// Why a cell pair of a comparison has no verdict of its own (not
// comparable, too few samples, withheld); empty when it has one.
QString CompareNoteText(const lab::TCellComparison& Cell, const lab::TComparison& Comparison);

// One difference between the plans of two runs (First shown, Second
// compared with it): "размеры: 10, 100 → 10, 1000".
QString PlanDifferenceText(lab::TPlanField Field, const lab::TRunResult& First,
                           const lab::TRunResult& Second);

// One difference between the machines or builds of two runs:
// "ядро: «6.1» → «6.8»".
QString RunDifferenceText(const lab::TRunDifference& Difference);

// A file that cannot be read or written, as lab's readers and writers say
// it ("<File>: cannot write: <the system's reason>"), in Russian: the
// file's name stays, the reasons the system gives most often are worded
// ("…: не удалось записать: на диске нет места"). A message about another
// file stays as it is.
QString FileErrorText(const std::string& Message, const std::string& File);

// A record that cannot be read or written (lab::ERecordError's message
// about File), in Russian as FileErrorText: the file's name and the place
// in it stay, the common kinds of fault are worded ("байт 1: нарушена
// разметка записи").
QString RecordErrorText(const std::string& Message, const std::string& File);

// A comparison of First (the run shown) with Second (a record) that the lab
// refuses: a cell twice or without a batch in either, named as its run's
// plan names it; any other refusal as LabErrorText of its message.
QString CompareErrorText(const lab::ECompareError& Error, const lab::TRunResult& First,
                         const lab::TRunResult& Second);

// One fault in a sentence, with the file holding the input that showed it;
// the method named as Plan names it.
QString FaultText(const lab::TFault& Fault, const lab::TPlan& Plan);

// One warning in a sentence.
QString WarningText(const lab::TWarning& Warning);

// Why a cell has no machine events (TCell::EventsNote), in Russian. No
// note in a run that did not finish: the run ended (or has not yet come
// to them) before they were counted.
QString EventsNoteText(const std::string& Note, bool RunUnfinished = false);

// Why a cell has no operation counts (TCell::CountsNote), as EventsNoteText.
QString CountsNoteText(const std::string& Note, bool RunUnfinished = false);

}  // namespace sortbench::ui
