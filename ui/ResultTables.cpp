/*
 * Turns a run's results, or a comparison of two records, into the rows and columns of a
 * QTableWidget. Each fill clears the table and sets its dimensions again, so the same table can be
 * filled repeatedly, and nothing is kept here between calls. The time and counts tables show one
 * input pattern at a time and take their method order from RunMethods, while the comparison and
 * baseline tables keep the order of the cells they are given. Cells pass through small helpers
 * that format the text, and the detail that does not fit goes into tooltips. Rows are addressed by
 * index while they are filled, so the table must not have sorting enabled then.
 */
#include "ui/ResultTables.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QTableWidget>
#include <algorithm>
#include <optional>

#include "ui/LabText.h"

namespace sortbench::ui {
namespace {

// Text is shown as it is; Tip is plain text too, though tooltips are
// rich text (TipText).
QTableWidgetItem* Item(const QString& Text, const QString& Tip = {}) {
  auto* Cell = new QTableWidgetItem(Text);
  // Setting the flags afresh leaves out Qt::ItemIsEditable, which a new item has by default, so
  // results can be selected but not typed over.
  Cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
  if (!Tip.isEmpty())
    Cell->setToolTip(TipText(Tip));
  // The item has no owner until setItem gives it to a table, so each caller must place what it
  // gets.
  return Cell;
}

QTableWidgetItem* Number(const QString& Text) {
  QTableWidgetItem* Cell = Item(Text);
  Cell->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return Cell;
}

// One decimal below 10, none from 10 up: 3.24 gives "3.2%" and 12.4 gives "12%". The choice is
// made before rounding, so 9.96 gives "10.0%".
QString Percent(double Value) {
  return QString::number(Value, 'f', Value < 10 ? 1 : 0) + "%";
}

// The error is added only when there are samples, since without them the statistics describe
// nothing. With an error of 3.24 the text ends in "±3.2%", and "≠" follows when the passes fell
// into two levels, which TimeCellTip then spells out.
QString TimeCellText(const lab::TCell& Cell) {
  QString Text = CellText(Cell);
  if (!Cell.Samples.empty())
    Text += "  ±" + Percent(Cell.Stats.ErrPercent);
  if (Cell.TwoLevels)
    Text += " ≠";
  return Text;
}

// Declared ahead because TimeCellTip uses it before its definition.
QString VerdictText(lab::TVerdict Verdict);

// The first columns of a table of ratios: the method (its whole name in
// the tooltip), the input, N.
void SetRowKey(QTableWidget& Table, int Row, const QString& Method, const std::string& Pattern,
               int32_t N) {
  Table.setItem(Row, 0, Item(Method, Method));
  Table.setItem(Row, 1, Item(PatternTitle(Pattern)));
  Table.setItem(Row, 2, Number(QString::number(N)));
}

// A ratio's interval, "—" without one.
QTableWidgetItem* IntervalItem(const std::optional<double>& Low,
                               const std::optional<double>& High) {
  // Both bounds must be present: one alone counts as no interval, and neither optional is
  // dereferenced unless both are set. Bounds 0.95 and 1.1 show as "0.950 … 1.100".
  return Number(Low && High ? QString("%1 … %2").arg(*Low, 0, 'f', 3).arg(*High, 0, 'f', 3)
                            : QString("—"));
}

// A table of cells keyed by method in its first column: the full method
// names are wide, so they keep their distinguishing end, the whole name in
// the tooltip.
void NarrowMethodColumn(QTableWidget& Table) {
  Table.verticalHeader()->hide();
  // The widths are measured from the present contents, so this must run after the rows are filled.
  Table.resizeColumnsToContents();
  const QFontMetrics Metrics = Table.fontMetrics();
  const int MethodMost = Metrics.horizontalAdvance(QStringLiteral("…двоичным включением")) +
                         2 * Metrics.averageCharWidth();
  // Eliding on the left keeps the end of a long text. The mode belongs to the whole table, not
  // only to the method column.
  Table.setTextElideMode(Qt::ElideLeft);
  // The limit only narrows: a column already slimmer than the sample text plus two average
  // characters keeps its width.
  Table.setColumnWidth(0, std::min(Table.columnWidth(0), MethodMost));
}

// The order of the checks matters: a fault hides everything else, then a skipped cell gets its
// predicted time, and only the remaining cells reach the statistics. The later lines are
// independent additions, each present only when its condition holds, so one cell may carry several
// of them.
QString TimeCellTip(const lab::TCell& Cell, const lab::TRunResult& Run) {
  const lab::TPlan& Plan = Run.Plan;
  if (Cell.Fault)
    return FaultText(*Cell.Fault, Plan);
  // The prediction is in seconds and the formatter takes nanoseconds, hence the factor: 0.002 s is
  // passed as 2000000.
  if (Cell.Status == lab::TCellStatus::Skipped)
    return "Не уместилась в бюджет: один замер занял бы ~" +
           FormatNanoseconds(Cell.PredictedSeconds * 1e9);
  QString Tip = "медиана " + FormatNanoseconds(Cell.Stats.Median) + "\nминимум " +
                FormatNanoseconds(Cell.Stats.Minimum) + "\nсреднее " +
                FormatNanoseconds(Cell.Stats.Mean) + "\nMAD " + FormatNanoseconds(Cell.Stats.Mad) +
                "\nзамеров " + QString::number(Cell.Samples.size()) + ", сортировок в замере " +
                QString::number(Cell.Batch);
  if (Cell.PreemptedSamples > 0)
    Tip += "\nпрерванных вытеснением " + QString::number(Cell.PreemptedSamples);
  if (Cell.Stats.Unstable)
    Tip += "\n* нестабильно: err% выше " + Percent(lab::kUnstablePercent);
  if (Cell.Status == lab::TCellStatus::FewSamples)
    Tip += "\n! замеров меньше минимума плана";
  if (Cell.Status == lab::TCellStatus::Partial)
    Tip += "\n~ прогон остановлен до конца ячейки";
  // The wording depends on the run: with a drift estimate the text also names the drift percentage
  // and the number of earlier runs behind it, otherwise only processes and passes.
  if (Cell.Interval) {
    Tip += "\n95% интервал медианы: " + FormatNanoseconds(Cell.Interval->Low) + " … " +
           FormatNanoseconds(Cell.Interval->High) +
           (Run.Drift ? " (по процессам, проходам и дрейфу машины между запусками: " +
                            Percent(Run.Drift->Percent) + " по " +
                            QString::number(Run.Drift->Runs) + " прежним запускам)"
                      : QString(" (по процессам и проходам)")) +
           "\nзаметное изменение: от " + Percent(Cell.Interval->DetectablePercent);
  }
  if (Cell.TwoLevels) {
    Tip += "\n≠ два уровня: " + FormatNanoseconds(Cell.TwoLevels->Low) + " (проходов " +
           QString::number(Cell.TwoLevels->LowPasses) + ") и " +
           FormatNanoseconds(Cell.TwoLevels->High) + " (проходов " +
           QString::number(Cell.TwoLevels->HighPasses) + ")";
  }
  if (Cell.VsBaseline) {
    const lab::TBaselineRatio& Ratio = *Cell.VsBaseline;
    Tip += "\nотносительно " + MethodTitle(Ratio.Baseline, Plan) + ": " +
           QString::number(Ratio.Ratio, 'f', 3);
    // The ratio is shown even without an interval; the brackets need both bounds.
    if (Ratio.Low && Ratio.High) {
      Tip += " [" + QString::number(*Ratio.Low, 'f', 3) + ", " +
             QString::number(*Ratio.High, 'f', 3) + "]";
    }
    Tip += " — " + VerdictText(Ratio.Verdict) + ", пар " + QString::number(Ratio.Pairs);
  }
  return Tip;
}

// The table's columns for one pattern, ascending. The plan's sizes come first, so a planned size
// without a cell still gets its column, and sizes found only in cells are added. With a plan of 10
// and 100 and a cell at 50 the result is 10, 50, 100. For "file" the plan's sizes are not used: a
// single cell of 37 elements gives just 37.
std::vector<int32_t> PatternSizes(const lab::TRunResult& Run, const std::string& Pattern) {
  std::vector<int32_t> Sizes;
  if (Pattern != "file")
    Sizes = Run.Plan.Sizes;
  for (const lab::TCell& Cell : Run.Cells) {
    if (Cell.Pattern == Pattern && std::find(Sizes.begin(), Sizes.end(), Cell.N) == Sizes.end())
      Sizes.push_back(Cell.N);
  }
  std::sort(Sizes.begin(), Sizes.end());
  return Sizes;
}

QString VerdictText(lab::TVerdict Verdict) {
  // There is no default branch, so a compiler that warns about unhandled enumerators can point at
  // a verdict added later. A value outside the list falls through to an empty string.
  switch (Verdict) {
    case lab::TVerdict::Faster:
      return "быстрее";
    case lab::TVerdict::Slower:
      return "медленнее";
    case lab::TVerdict::Equivalent:
      return "равны";
    case lab::TVerdict::Inconclusive:
      return "неясно";
    case lab::TVerdict::TooFewSamples:
      return "мало замеров";
    case lab::TVerdict::NotComparable:
      return "несравнимо";
    case lab::TVerdict::BaselineOnly:
      return "только в первой";
    case lab::TVerdict::CandidateOnly:
      return "только во второй";
    case lab::TVerdict::Withheld:
      return "машина менялась";
  }
  return {};
}

}  // namespace

// The plan's methods in plan order, then those that appear only in cells, in order of first
// appearance, without repeats. Since every cell's method is in the result, callers may look one up
// without checking for a miss.
std::vector<std::string> RunMethods(const lab::TRunResult& Run) {
  std::vector<std::string> Methods;
  auto Add = [&](const std::string& Method) {
    if (std::find(Methods.begin(), Methods.end(), Method) == Methods.end())
      Methods.push_back(Method);
  };
  for (const std::string& Name : lab::EntryNames(Run.Plan.Methods)) {
    Add(Name);
  }
  for (const lab::TCell& Cell : Run.Cells)
    Add(Cell.Method);
  return Methods;
}

// Follows the same plan-first order as RunMethods, but copies the plan's list as it stands and
// checks for repeats only when adding from the cells.
std::vector<std::string> RunPatterns(const lab::TRunResult& Run) {
  std::vector<std::string> Patterns = Run.Plan.Patterns;
  for (const lab::TCell& Cell : Run.Cells) {
    if (std::find(Patterns.begin(), Patterns.end(), Cell.Pattern) == Patterns.end())
      Patterns.push_back(Cell.Pattern);
  }
  return Patterns;
}

// Rows are methods and columns are sizes, followed by the growth exponent and the growth class. A
// method and size with no cell in this pattern leaves its place blank.
void FillTimeTable(QTableWidget& Table, const lab::TRunResult& Run, const std::string& Pattern) {
  const std::vector<std::string> Methods = RunMethods(Run);
  const std::vector<int32_t> Sizes = PatternSizes(Run, Pattern);
  // clear() removes the items and header labels but keeps the dimensions, so both counts are set
  // anew and the labels are written afterwards.
  Table.clear();
  Table.setRowCount(static_cast<int>(Methods.size()));
  Table.setColumnCount(static_cast<int>(Sizes.size()) + 2);
  QStringList Columns;
  for (const int32_t N : Sizes)
    Columns << "N = " + QString::number(N);
  Columns << "рост, b"
          << "класс";
  Table.setHorizontalHeaderLabels(Columns);
  QStringList Rows;
  for (const std::string& Method : Methods)
    Rows << MethodTitle(Method, Run.Plan);
  Table.setVerticalHeaderLabels(Rows);

  for (const lab::TCell& Cell : Run.Cells) {
    if (Cell.Pattern != Pattern)
      continue;
    // Neither search can miss: RunMethods includes the method of every cell and PatternSizes the
    // size of every cell of this pattern. Should two cells share a method and size, the later one
    // replaces the earlier, as setItem deletes the item it displaces.
    const auto Row = std::find(Methods.begin(), Methods.end(), Cell.Method) - Methods.begin();
    const auto Column = std::find(Sizes.begin(), Sizes.end(), Cell.N) - Sizes.begin();
    QTableWidgetItem* Shown = Number(TimeCellText(Cell));
    Shown->setToolTip(TipText(TimeCellTip(Cell, Run)));
    Table.setItem(static_cast<int>(Row), static_cast<int>(Column), Shown);
  }
  const int GrowthColumn = static_cast<int>(Sizes.size());
  for (const lab::TGrowthFit& Fit : Run.Growth) {
    // A fit is of use with at least two points for a slope or with a class from exact counts. With
    // one point and a count class the exponent column stays blank and only the class is filled.
    if (Fit.Pattern != Pattern || (Fit.Points < 2 && Fit.CountClass.empty()))
      continue;
    const auto Row = std::find(Methods.begin(), Methods.end(), Fit.Method) - Methods.begin();
    // Growth fits are not among the sources of RunMethods, so a fit may name a method without a
    // row; it is passed over rather than written past the last row.
    if (Row == static_cast<long>(Methods.size()))
      continue;
    QString Slopes;
    for (const lab::TGrowthFit::TSlope& Slope : Fit.LocalSlopes)
      Slopes +=
          QString("\n%1 → %2: %3").arg(Slope.FromN).arg(Slope.ToN).arg(Slope.Exponent, 0, 'f', 2);
    // A half-width of zero means no interval to show: the "±" is dropped here, and its explanation
    // is dropped from the tooltip by the same test.
    const QString Interval =
        Fit.ExponentHalfWidth > 0 ? " ± " + QString::number(Fit.ExponentHalfWidth, 'f', 2) : "";
    if (Fit.Points >= 2)
      Table.setItem(
          static_cast<int>(Row), GrowthColumn,
          Item(QString::number(Fit.Exponent, 'f', 2) + Interval,
               "time = a·N^b по " + QString::number(Fit.Points) +
                   " размерам (от 10 мкс), R² = " + QString::number(Fit.RSquared, 'f', 3) +
                   (Interval.isEmpty() ? "" : "; ±: 95% интервал b") +
                   "\nлокальные наклоны:" + Slopes));
    // The class of the exact counts where the method was counted; its times'
    // class otherwise, marked so.
    const QString TimeTip = Fit.Points < 2 ? "по времени: меньше двух размеров от 10 мкс"
                                           : "по времени: " + GrowthClassText(Fit.BestClass) +
                                                 ", ошибка " + Percent(Fit.BestClassRmsError * 100);
    Table.setItem(
        static_cast<int>(Row), GrowthColumn + 1,
        Fit.CountClass.empty()
            ? Item(GrowthClassText(Fit.BestClass) + " (по времени)", TimeTip)
            : Item(GrowthClassText(Fit.CountClass),
                   "по точным счётам: сравнения " + GrowthClassText(Fit.ComparisonsClass) +
                       ", записи " + GrowthClassText(Fit.StoresClass) + "\n" + TimeTip));
  }
  Table.resizeColumnsToContents();
}

// Columns 6..11 of the counts table: a cell's machine events per element,
// or why it has none.
void FillEventColumns(QTableWidget& Table, int Row, const lab::TCell& Cell, bool RunUnfinished) {
  constexpr int kFirst = 6;
  // Without events the reason takes the first of the six columns and the other five stay empty.
  if (!Cell.Events) {
    Table.setItem(Row, kFirst, Item(EventsNoteText(Cell.EventsNote, RunUnfinished)));
    return;
  }
  using lab::TEvent;
  const lab::TMachineEvents& Events = *Cell.Events;
  // The floor of 1 keeps an empty array from causing a division by zero.
  const double N = std::max(1, Cell.N);
  const auto Sum = [&](std::initializer_list<TEvent> Kinds) {
    double Total = 0;
    for (const TEvent Kind : Kinds)
      Total += Events.PerSort(Kind);
    return Total;
  };
  // The order must match the six event headers in FillCountsTable, since a figure's index is its
  // column offset. Related kinds are added before dividing: 30 instruction, 50 read and 20 write
  // L1 misses per sort at N = 100 show as 1.
  const double Figures[] = {
      Sum({TEvent::Instructions}),
      Sum({TEvent::Branches}),
      Sum({TEvent::BranchMisses, TEvent::IndirectMisses}),
      Sum({TEvent::L1InstructionMisses, TEvent::L1ReadMisses, TEvent::L1WriteMisses}),
      Sum({TEvent::LLInstructionMisses, TEvent::LLReadMisses, TEvent::LLWriteMisses}),
      lab::EstimatedCycles(Events)};
  // Four significant digits, so large figures switch to exponent form: 12345.67 shows as
  // "1.235e+04".
  for (int i = 0; i < static_cast<int>(std::size(Figures)); ++i)
    Table.setItem(Row, kFirst + i, Number(QString::number(Figures[i] / N, 'g', 4)));
}

void FillCountsTable(QTableWidget& Table, const lab::TRunResult& Run, const std::string& Pattern) {
  Table.clear();
  QStringList Headers{"Метод", "N", "Сравнения", "Записи", "Перемещения", "Проверка"};
  // Machine events per element (valgrind's simulator), where the run counted
  // them, before the long relations, so that they are seen without scrolling.
  const bool Events = Run.Plan.Policy.MachineEvents;
  if (Events) {
    Headers << "Инструкции / N"
            << "Ветвления / N"
            << "Ошибки предсказания / N"
            << "Промахи L1 / N"
            << "Промахи LL / N"
            << "Такты (оценка) / N";
  }
  // Taken from the header count so far, as the column moves: 6 without machine events, 12 with
  // them.
  const int RelationsColumn = static_cast<int>(Headers.size());
  Headers << "Соотношения";
  Table.setColumnCount(static_cast<int>(Headers.size()));
  Table.setHorizontalHeaderLabels(Headers);
  // Every cell of a run that counts, a cell without counts with the reason.
  const bool Counts = Run.Plan.Policy.CountOperations || Events;
  // Pointers into Run.Cells let the rows be reordered without copying cells or touching the run;
  // they stay valid because Run is constant throughout.
  std::vector<const lab::TCell*> Counted;
  for (const lab::TCell& Cell : Run.Cells) {
    if (Cell.Pattern == Pattern && (Cell.Counts || Counts))
      Counted.push_back(&Cell);
  }
  const std::vector<std::string> Methods = RunMethods(Run);
  // Rows are grouped by method in RunMethods order and ascend by N within a method. Cells equal in
  // both keep their order in the run.
  std::stable_sort(Counted.begin(), Counted.end(), [&](const lab::TCell* A, const lab::TCell* B) {
    const auto RankA = std::find(Methods.begin(), Methods.end(), A->Method) - Methods.begin();
    const auto RankB = std::find(Methods.begin(), Methods.end(), B->Method) - Methods.begin();
    return RankA != RankB ? RankA < RankB : A->N < B->N;
  });
  Table.setRowCount(static_cast<int>(Counted.size()));
  int Row = 0;
  for (const lab::TCell* Cell : Counted) {
    Table.setItem(Row, 0, Item(MethodTitle(Cell->Method, Run.Plan)));
    Table.setItem(Row, 1, Number(QString::number(Cell->N)));
    if (Events)
      FillEventColumns(Table, Row, *Cell, Run.Partial);
    if (!Cell->Counts) {
      // The reason stands in the check column, with columns 2 to 4 left empty. It distinguishes a
      // plan that never asked for counts from one that did but got none for this cell. The events
      // were already written above, so a cell may show them without operation counts.
      const QString Why = Run.Plan.Policy.CountOperations
                              ? CountsNoteText(Cell->CountsNote, Run.Partial)
                              : QString("не считалось: план без счёта операций");
      Table.setItem(Row, 5, Item(Why, Why));
      ++Row;
      continue;
    }
    const lab::TCellCounts& Counts = *Cell->Counts;
    Table.setItem(Row, 2, Number(QString::number(Counts.Counts.Comparisons)));
    Table.setItem(Row, 3, Number(QString::number(Counts.Counts.Stores)));
    Table.setItem(Row, 4, Number(QString::number(Counts.Counts.Moves)));
    QStringList Relations;
    // Checks of kind None state no relation and are left out, so a method with only such checks
    // ends up as "нет формулы" instead of a tick. Otherwise a single failed check is enough for
    // "✗".
    for (const lab::TCountCheck& Check : Counts.Checks) {
      if (Check.Kind == lab::TCheckKind::None)
        continue;
      Relations << QuantityText(Check.Quantity) + ": " + CountFormulaText(Check.Formula) +
                       (Check.Passed ? " ✓" : " ✗");
    }
    QString Verdict = "нет формулы";
    if (!Relations.isEmpty())
      Verdict = Counts.AllPassed() ? "✓" : "✗";
    QTableWidgetItem* Checked = Item(Verdict);
    Checked->setTextAlignment(Qt::AlignCenter);
    if (!Counts.AllPassed())
      Checked->setForeground(QColor(0xb0, 0, 0));
    Table.setItem(Row, 5, Checked);
    // The same relations appear twice: on one line in the cell, and one per line in the tooltip,
    // where a long list stays readable.
    Table.setItem(Row, RelationsColumn, Item(Relations.join("; "), Relations.join("\n")));
    ++Row;
  }
  Table.verticalHeader()->hide();
  Table.resizeColumnsToContents();
}

// One row for each compared cell, in the comparison's own order. The plan serves only to turn
// method names into titles.
void FillCompareTable(QTableWidget& Table, const lab::TComparison& Comparison,
                      const lab::TPlan& Plan) {
  Table.clear();
  Table.setColumnCount(8);
  // The verdict right after what the row is: the numbers behind it may go
  // out of sight in a narrow window, the verdict must not.
  Table.setHorizontalHeaderLabels(
      {"Метод", "Данные", "N", "Вывод", "Первая", "Вторая", "Отношение", "Интервал 95%"});
  Table.setRowCount(static_cast<int>(Comparison.Cells.size()));
  int Row = 0;
  for (const lab::TCellComparison& Cell : Comparison.Cells) {
    SetRowKey(Table, Row, MethodTitle(Cell.Method, Plan), Cell.Pattern, Cell.N);
    // A verdict withheld because of two speeds gets its own wording instead of the general one for
    // Withheld, and the note in the tooltip gives the details.
    Table.setItem(
        Row, 3,
        Item(lab::WithheldForTwoSpeeds(Cell) ? QString("две скорости") : VerdictText(Cell.Verdict),
             CompareNoteText(Cell, Comparison)));
    // A side without samples has no median to show, so the sample count decides between a time and
    // a dash. The ratio below depends on its own optional.
    Table.setItem(Row, 4,
                  Number(Cell.BaselineSamples > 0 ? FormatNanoseconds(Cell.BaselineMedian) : "—"));
    Table.setItem(
        Row, 5, Number(Cell.CandidateSamples > 0 ? FormatNanoseconds(Cell.CandidateMedian) : "—"));
    Table.setItem(Row, 6, Number(Cell.Ratio ? QString::number(*Cell.Ratio, 'f', 3) : "—"));
    Table.setItem(Row, 7, IntervalItem(Cell.Low, Cell.High));
    ++Row;
  }
  NarrowMethodColumn(Table);
}

void FillBaselineTable(QTableWidget& Table, const lab::TRunResult& Run) {
  Table.clear();
  int Rows = 0;
  // Each cell adds 1 or 0. Counting first lets the row count be set before any item is placed,
  // because setItem ignores rows outside the table.
  for (const lab::TCell& Cell : Run.Cells)
    Rows += Cell.VsBaseline.has_value();
  // With nothing timed against a baseline the table shrinks to no rows and no columns, so no bare
  // header is left from an earlier run.
  if (Rows == 0) {
    Table.setRowCount(0);
    Table.setColumnCount(0);
    return;
  }
  Table.setColumnCount(6);
  // The verdict right after what the row is, as in a comparison of records.
  Table.setHorizontalHeaderLabels({"Метод", "Данные", "N", "Вывод", "Отношение", "Интервал 95%"});
  // The header item exists only once the labels are set, so this must follow them. The ratio is
  // the method's time over the baseline's: 0.800 means the method took 80% of the baseline's time.
  Table.horizontalHeaderItem(4)->setToolTip(
      TipText("время метода / время " + MethodTitle(Run.Plan.Baseline, Run.Plan) +
              ", медиана по парам замеров (меньше 1 — быстрее)"));
  Table.setRowCount(Rows);
  int Row = 0;
  for (const lab::TCell& Cell : Run.Cells) {
    // This must be the same condition as in the count above, or the rows would no longer match the
    // number reserved.
    if (!Cell.VsBaseline)
      continue;
    const lab::TBaselineRatio& Ratio = *Cell.VsBaseline;
    SetRowKey(Table, Row, MethodTitle(Cell.Method, Run.Plan), Cell.Pattern, Cell.N);
    Table.setItem(Row, 3,
                  Item(VerdictText(Ratio.Verdict), "пар замеров " + QString::number(Ratio.Pairs)));
    Table.setItem(Row, 4, Number(QString::number(Ratio.Ratio, 'f', 3)));
    Table.setItem(Row, 5, IntervalItem(Ratio.Low, Ratio.High));
    ++Row;
  }
  NarrowMethodColumn(Table);
}

}  // namespace sortbench::ui
