// Machine events in the analysis window's views: the counts tab's columns
// and the chart's event scales, from a run made up here.
#include <gtest/gtest.h>

#include <QChart>
#include <QLineSeries>
#include <QTableWidget>
#include <memory>

#include "ui/GrowthChart.h"
#include "ui/ResultTables.h"

namespace sortbench::ui {
namespace {

lab::TRunResult RunWithEvents() {
  lab::TRunResult Run;
  Run.Plan.Methods = {"quick"};
  Run.Plan.Patterns = {"random"};
  Run.Plan.Policy.MachineEvents = true;
  Run.Simulator = lab::TEventSimulator{"callgrind-3.19.0", "a", "b", "c"};
  for (const int32_t N : {100, 1000, 10000}) {
    lab::TCell Cell;
    Cell.Method = Cell.MethodId = "quick";
    Cell.Pattern = "random";
    Cell.N = N;
    Cell.Samples.resize(1);
    Cell.Stats.Count = 1;
    Cell.Stats.Median = 50.0 * N;
    if (N < 10000) {
      Cell.Events.emplace().Totals[static_cast<std::size_t>(lab::TEvent::Instructions)] =
          200 * N;
      Cell.Events->Totals[static_cast<std::size_t>(lab::TEvent::BranchMisses)] = 6 * N;
    } else {
      Cell.EventsNote = "left uncounted: predicted 240 s under the simulator";
    }
    Run.Cells.push_back(Cell);
  }
  return Run;
}

TEST(EventViewsTest, TheCountsTabShowsEventsPerElementAndWhyACellHasNone) {
  QTableWidget Table;
  FillCountsTable(Table, RunWithEvents(), "random");
  ASSERT_EQ(Table.rowCount(), 3);  // not counted for operations, yet shown for its events
  EXPECT_EQ(Table.horizontalHeaderItem(6)->text(), "Инструкции / N");
  EXPECT_EQ(Table.horizontalHeaderItem(Table.columnCount() - 1)->text(), "Соотношения");
  EXPECT_EQ(Table.item(0, 6)->text(), "200");
  EXPECT_EQ(Table.item(1, 8)->text(), "6");      // mispredicted per element
  EXPECT_EQ(Table.item(1, 11)->text(), "260");   // cycles: 200 + 10 x 6
  EXPECT_EQ(Table.item(2, 6)->text(), "не хватило бюджета: в valgrind ~240 с");
}

TEST(EventViewsTest, AnEventScaleChartsTheCountedCellsPerElement) {
  const std::vector<TChartSeries> Series =
      ChartSeries(RunWithEvents(), "random", TChartScale::Instructions);
  ASSERT_EQ(Series.size(), 1u);
  ASSERT_EQ(Series[0].Points.size(), 2u);  // the uncounted cell has no point
  EXPECT_DOUBLE_EQ(Series[0].Points[1].Value, 200);
  EXPECT_FALSE(Series[0].Exponent.has_value());  // the time's exponent is not the events'
  const std::unique_ptr<QChart> Chart(MakeGrowthChart(Series, TChartScale::Instructions, "x"));
  bool Named = false;
  for (QAbstractSeries* Each : Chart->series())
    Named = Named || Each->name() == "Быстрая сортировка";
  EXPECT_TRUE(Named);
}

}  // namespace
}  // namespace sortbench::ui
