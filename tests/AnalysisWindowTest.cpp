// The analysis window, drawn offscreen: a plan runs in a worker of this very
// executable and fills the table, the chart and the counts as cells come;
// a stop keeps the finished cells; a bad entry blocks the run; records,
// CSV and pictures are written whole and read back; a bad record changes
// nothing.
#include <gtest/gtest.h>

#include <QAbstractAxis>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLegendMarker>
#include <QLineEdit>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QShortcut>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTableWidget>
#include <QXmlStreamReader>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "lab/analysis/Compare.h"
#include "lab/analysis/CountChecks.h"
#include "lab/analysis/Growth.h"
#include "lab/measure/PlanMemory.h"
#include "lab/measure/PlanPrediction.h"
#include "lab/measure/Runner.h"
#include "lab/plan/DisplayName.h"
#include "lab/plan/Patterns.h"
#include "lab/plugins/PluginTrial.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/Record.h"
#include "lab/record/Statistics.h"
#include "platform/FileWriter.h"
#include "platform/Machine.h"
#include "tests/EventLoop.h"
#include "tests/SmallTmpfs.h"
#include "tests/TempDir.h"
#include "ui/AnalysisWindow.h"
#include "ui/GrowthChart.h"
#include "ui/LabText.h"
#include "ui/PlanPanel.h"
#include "ui/ResultTables.h"
#include "ui/WatchPanel.h"
#include "ui/WindowPlacement.h"

namespace sortbench::ui {
namespace {

namespace fs = std::filesystem;
using test::WaitUntil;

// Builds one window per test and puts lambdas in place of its dialogs: they record what was asked
// and return a preset answer, so no test waits for a user. A test sets NextFile, LoadCode,
// StartLongRun or SaveAnswer before the action that asks, then reads Errors and the question
// lists.
class AnalysisWindowTest : public ::testing::Test {
 protected:
  // The services are filled before the window is built because they are moved into it. The lambdas
  // capture this and read the answers when a question comes, so a test can change an answer
  // between two clicks.
  void SetUp() override {
    TAnalysisServices Services;
    // An error becomes text in Errors instead of a box on the screen. Only the last argument is
    // kept, so tests can check the message but not what the other string holds.
    Services.ShowErrorBox = [this](QWidget*, const QString&, const QString& Text) {
      Errors.push_back(Text.toStdString());
    };
    // One answer serves opening and saving alike, since the arguments that tell the questions
    // apart are ignored. A test that opens one file and then saves another has to change NextFile
    // in between.
    Services.AskFileName = [this](QWidget*, bool, const QString&, const QString&) {
      return NextFile;
    };
    Services.MeasuringChanged = [this](bool On) { MeasuringCalls.push_back(On); };
    Services.AskLoadCode = [this](QWidget*, const QString& Text) {
      CodeQuestions.push_back(Text.toStdString());
      return LoadCode;
    };
    Services.AskLongRun = [this](QWidget*, const QString& Text) {
      LongRunQuestions.push_back(Text.toStdString());
      return StartLongRun;
    };
    // Inputs that made a routine fail are saved in the test's own folder, where the fault tests
    // look for them by parent path.
    Services.FaultFolder = Dir.Path().string();
    Services.AskSaveRun = [this](QWidget* Owner) {
      SaveQuestions.push_back(Owner);
      return SaveAnswer;
    };
    // A settings file in a temporary folder lets a second window of the same test read what the
    // first one kept.
    Services.SettingsFile = SettingsFile();
    Window = std::make_unique<TAnalysisWindow>(std::move(Services));
  }

  // Apart from Dir, whose files some tests count.
  QString SettingsFile() const { return QString::fromStdString(Settings.File("settings.ini")); }

  // A one-cell plan, run in the worker to its end.
  void RunTinyPlan() {
    // One method, one pattern and one size make exactly one cell. The boxes and the sizes are
    // overwritten, so the helper can follow a test that left another plan in the panel.
    Plan({"quick"}, {"random"}, "100");
    Window->RunButton->click();
    // A failed ASSERT returns from this helper only, as gtest leaves just the current function;
    // the calling test would go on with whatever the window holds then.
    ASSERT_TRUE(Window->Measuring());
    ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }, std::chrono::minutes(2)));
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    ASSERT_FALSE(Window->Run().Cells.empty());
  }

  // A plan whose second cell lasts many seconds, measuring its second cell.
  void StartLongPlan() {
    // The two sizes have two roles. N = 100 ends quickly and leaves something to keep; bubble sort
    // makes n(n-1) comparisons, about 4 * 10^10 for 200000 elements, which leaves time to stop,
    // close or kill the run.
    Plan({"bubble"}, {"random"}, "100, 200000");
    // With no budget the plan has no time limit that could end the long cell before the test acts.
    Window->Panel->NoBudgetBox->setChecked(true);
    Window->RunButton->click();
    // The finished first cell is the sign that the second one is being measured; the check of
    // Measuring() after it makes sure that the run has not ended as well.
    ASSERT_TRUE(WaitUntil([&] { return !Window->Run().Cells.empty(); }));
    ASSERT_TRUE(Window->Measuring());
  }

  // Ticks exactly Methods and Patterns, and writes Sizes.
  void Plan(const std::vector<std::string>& Methods, const std::vector<std::string>& Patterns,
            const QString& Sizes) {
    // Boxes that are not named are cleared, so neither the panel's first ticks nor those of an
    // earlier call stay in the plan. An id without a box is passed over silently: a plugin has to
    // be in the panel before it can be ticked here.
    for (auto& [Id, Box] : Window->Panel->MethodBoxes)
      Box->setChecked(std::find(Methods.begin(), Methods.end(), Id) != Methods.end());
    for (auto& [Name, Box] : Window->Panel->PatternBoxes)
      Box->setChecked(std::find(Patterns.begin(), Patterns.end(), Name) != Patterns.end());
    Window->Panel->SizesEdit->setText(Sizes);
  }

  // Only joins the name to the test's folder; the file need not exist, which the tests of missing
  // files and folders rely on.
  QString File(const std::string& Name) { return QString::fromStdString(Dir.File(Name)); }

  // A small finished run made in this process, saved where Name says.
  lab::TRunResult SavedRun(const std::string& Name) {
    // Two methods, two patterns and two sizes give 2 * 2 * 2 = 8 cells. With MinSamples equal to
    // MaxSamples a cell gets 10 samples, the number that the message for crowded.json quotes later
    // on.
    lab::TPlan Plan;
    Plan.Methods = {"quick", "straight-insertion"};
    Plan.Patterns = {"random", "descending"};
    Plan.Sizes = {100, 1000};
    // A fixed seed and plan make two records from separate calls agree cell by cell, so they can
    // be compared; only the measured times differ.
    Plan.Policy.Seed = 7;
    Plan.Policy.BudgetSeconds.reset();
    Plan.Policy.MinSamples = 10;
    Plan.Policy.MaxSamples = 10;
    lab::TRunOptions Options;
    // RunPlan works in the test's own process here, with no worker between, and this option turns
    // the measuring conditions off for it.
    Options.MeasuringConditions = false;
    lab::TRunResult Run = lab::RunPlan(Plan, Options);
    // The run is both written and returned, so a test can hold what the window reads back against
    // the values still in memory, or change them and write the record again.
    lab::WriteRecord(Run, Dir.File(Name));
    return Run;
  }

  // OpenRecord gets its name from AskFileName, so NextFile has to be set first. It stays set
  // afterwards: a later save without a new name would go to the same file.
  void Open(const std::string& Name) {
    NextFile = File(Name);
    Window->OpenRecord();
  }

  // Shows First and compares Second with it, both written as records first.
  void CompareRecords(const lab::TRunResult& First, const lab::TRunResult& Second) {
    // Both files are written anew even when SavedRun made them before, because the callers change
    // the runs in memory and the window reads only the disk. The first run ends up as the shown
    // one, the second as the one compared with it.
    lab::WriteRecord(First, Dir.File("a.json"));
    lab::WriteRecord(Second, Dir.File("b.json"));
    Open("a.json");
    NextFile = File("b.json");
    Window->CompareWithRecord();
  }

  // Both folders are declared ahead of Window: members are destroyed in reverse order, so the
  // folders still exist while the window is torn down.
  test::TTempDir Dir;
  test::TTempDir Settings;
  std::unique_ptr<TAnalysisWindow> Window;
  // The file dialog's next answer; none stands for a cancelled dialog. It is not used up by a
  // question, so it also answers the next one until a test changes it.
  std::optional<QString> NextFile;
  // Grows over the whole test. Loops over several cases clear it before the action, so that a size
  // of 1 means an error of this case and not of an earlier one.
  std::vector<std::string> Errors;
  // One entry per change, in order: a run that ends by itself or is stopped leaves {true, false}.
  std::vector<bool> MeasuringCalls;
  std::vector<std::string> CodeQuestions;     // asked before loading code
  bool LoadCode = false;                      // the answer to them
  std::vector<std::string> LongRunQuestions;  // asked before a long plan starts
  bool StartLongRun = false;                  // the answer to them
  std::vector<QWidget*> SaveQuestions;        // asked before closing, by owner
  // Discard lets a close go through without a file, so only the tests about saving have to choose
  // another answer.
  TSaveAnswer SaveAnswer = TSaveAnswer::Discard;
};

// Callers count and index lines, so series of other kinds are filtered out. The comparison of
// type() is what makes the static_cast valid; spline series, though derived from QLineSeries,
// report a type of their own and are left out too.
std::vector<QLineSeries*> Lines(QChart& Chart) {
  std::vector<QLineSeries*> Found;
  for (QAbstractSeries* Series : Chart.series()) {
    if (Series->type() == QAbstractSeries::SeriesTypeLine)
      Found.push_back(static_cast<QLineSeries*>(Series));
  }
  return Found;
}

TEST_F(AnalysisWindowTest, TinyPlanRunsInAWorkerAndFillsTableChartAndCounts) {
  // Sizes where every sort lasts over 10 µs, so each method has a fit.
  Plan({"quick", "bubble"}, {"random", "descending"}, "2000, 4000");
  Window->Panel->BudgetBox->setValue(60);
  // The baseline's choices are the ticked methods, and none.
  QComboBox* Baseline = Window->Panel->BaselineBox;
  ASSERT_EQ(Baseline->count(), 3);
  Baseline->setCurrentIndex(Baseline->findData(QString("quick")));
  ASSERT_TRUE(Window->RunButton->isEnabled());
  Window->RunButton->click();

  ASSERT_TRUE(Window->Measuring());
  const pid_t Worker = Window->WorkerPid();
  ASSERT_GT(Worker, 0);
  EXPECT_EQ(test::ExecutableOf(Worker), test::ExecutableOf(getpid()));
  EXPECT_EQ(test::ParentOf(Worker), getpid());
  EXPECT_EQ(Window->RunButton->text().toStdString(), "Остановить");
  EXPECT_FALSE(Window->Panel->isEnabled());
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }, std::chrono::minutes(3)));
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(MeasuringCalls, (std::vector<bool>{true, false}));
  EXPECT_TRUE(test::ProcessGone(Worker));

  const lab::TRunResult& Run = Window->Run();
  EXPECT_FALSE(Run.Partial);
  ASSERT_EQ(Run.Cells.size(), 8u);
  EXPECT_EQ(Run.Plan.Baseline, "quick");
  for (const lab::TCell& Cell : Run.Cells)
    EXPECT_EQ(Cell.VsBaseline.has_value(), Cell.Method == "bubble") << Cell.Method;
  // The comparison tab answers "is it faster" for the run's own pairs:
  // a row per cell timed against the baseline, in the run's order.
  {
    QTableWidget& Pairs = *Window->CompareTable;
    EXPECT_FALSE(Window->CompareHint->isVisibleTo(&Pairs));
    EXPECT_FALSE(Pairs.horizontalHeader()->isHidden());
    EXPECT_TRUE(Pairs.toolTip().contains("относительно " + MethodTitle("quick")));
    int Row = 0;
    for (const lab::TCell& Cell : Run.Cells) {
      if (!Cell.VsBaseline)
        continue;
      SCOPED_TRACE(Cell.Pattern + " " + std::to_string(Cell.N));
      ASSERT_LT(Row, Pairs.rowCount());
      EXPECT_EQ(Pairs.item(Row, 0)->text(), MethodTitle("bubble"));
      EXPECT_EQ(Pairs.item(Row, 2)->text(), QString::number(Cell.N));
      // Bubble sort is far slower than quick sort at 2000 and 4000.
      EXPECT_EQ(Cell.VsBaseline->Verdict, lab::TVerdict::Slower);
      EXPECT_EQ(Pairs.item(Row, 3)->text().toStdString(), "медленнее");
      EXPECT_EQ(Pairs.item(Row, 4)->text(), QString::number(Cell.VsBaseline->Ratio, 'f', 3));
      ++Row;
    }
    EXPECT_EQ(Row, 4);
    EXPECT_EQ(Pairs.rowCount(), Row);
  }
  EXPECT_EQ(Window->RunButton->text().toStdString(), "Запустить");
  EXPECT_EQ(Window->Progress->value(), Window->Progress->maximum());

  for (const std::string Pattern : {"random", "descending"}) {
    SCOPED_TRACE(Pattern);
    Window->PatternBox->setCurrentIndex(
        Window->PatternBox->findData(QString::fromStdString(Pattern)));
    // The table: methods x sizes, each cell its median with a unit and err%,
    // a tooltip with the rest.
    QTableWidget& Table = *Window->TimeTable;
    ASSERT_EQ(Table.rowCount(), 2);
    ASSERT_EQ(Table.columnCount(), 4);
    for (const lab::TCell& Cell : Run.Cells) {
      if (Cell.Pattern != Pattern)
        continue;
      const int Row = Cell.Method == "quick" ? 0 : 1;
      const int Column = Cell.N == 2000 ? 0 : 1;
      QTableWidgetItem* Item = Table.item(Row, Column);
      ASSERT_NE(Item, nullptr);
      EXPECT_TRUE(Item->text().startsWith(FormatNanoseconds(Cell.Stats.Median)))
          << Item->text().toStdString();
      EXPECT_TRUE(Item->text().contains("%"));
      EXPECT_TRUE(Item->toolTip().contains("замеров " + QString::number(Cell.Samples.size())));
      EXPECT_TRUE(Item->toolTip().contains("95% интервал медианы"));
      EXPECT_EQ(Item->toolTip().contains("относительно"), Cell.Method == "bubble");
    }

    // The chart: one line per method, a point per size at the table's
    // median, both axes logarithmic, the fitted exponent in the legend.
    QChart& Chart = *Window->ChartView->chart();
    for (QAbstractAxis* Axis : Chart.axes())
      EXPECT_EQ(Axis->type(), QAbstractAxis::AxisTypeLogValue);
    const std::vector<QLineSeries*> Shown = Lines(Chart);
    ASSERT_EQ(Shown.size(), 2u);
    for (QLineSeries* Series : Shown) {
      const std::string Method =
          Series->name().startsWith(MethodTitle("quick")) ? "quick" : "bubble";
      ASSERT_EQ(Series->count(), 2);
      for (const lab::TCell& Cell : Run.Cells) {
        if (Cell.Pattern == Pattern && Cell.Method == Method) {
          const QPointF Point = Series->at(Cell.N == 2000 ? 0 : 1);
          EXPECT_EQ(Point.x(), Cell.N);
          EXPECT_DOUBLE_EQ(Point.y(), Cell.Stats.Median / 1e3);
        }
      }
      const auto Fit = std::find_if(Run.Growth.begin(), Run.Growth.end(), [&](const auto& F) {
        return F.Method == Method && F.Pattern == Pattern;
      });
      ASSERT_NE(Fit, Run.Growth.end());
      ASSERT_EQ(Fit->Points, 2);
      EXPECT_TRUE(Series->name().endsWith("b = " + QString::number(Fit->Exponent, 'f', 2)))
          << Series->name().toStdString();
      EXPECT_TRUE(Chart.legend()->markers(Series).front()->isVisible());
    }

    // The counts: a row per cell, every check passed, formulas shown.
    QTableWidget& Counts = *Window->CountsTable;
    ASSERT_EQ(Counts.rowCount(), 4);
    for (int Row = 0; Row < 4; ++Row) {
      SCOPED_TRACE(Row);
      EXPECT_EQ(Counts.item(Row, 5)->text().toStdString(), "✓");
      const QString Relations = Counts.item(Row, 6)->text();
      if (Counts.item(Row, 0)->text() == MethodTitle("bubble"))
        EXPECT_TRUE(Relations.contains("сравнения: n(n-1) ✓")) << Relations.toStdString();
      else
        EXPECT_TRUE(Relations.contains("отложенные диапазоны: ")) << Relations.toStdString();
    }
  }
}

// Covers the way from the tab to a recorded sort: find the tab, choose method and size, wait for
// the recording, then step. The player is asked for only after Recording() turns false.
TEST_F(AnalysisWindowTest, TheWatchTabPlaysAMethodOfTheSix) {
  const int Index = Window->Tabs->indexOf(Window->Watch);
  ASSERT_GE(Index, 0);
  EXPECT_EQ(Window->Tabs->tabText(Index).toStdString(), "Наблюдать");
  Window->Tabs->setCurrentIndex(Index);
  Window->Watch->SetMethod("shaker");
  Window->Watch->SetSize(20);
  ASSERT_TRUE(WaitUntil([&] { return !Window->Watch->Recording(); }));
  ASSERT_NE(Window->Watch->Player(), nullptr);
  // A new player stands at step 0, before the first recorded step, so one step forward must give
  // 1.
  Window->Watch->StepForward();
  EXPECT_EQ(Window->Watch->Player()->Step(), 1);
}

// The folder is a macro that the build has to define. Name is the file name without its extension,
// which also gives the method id: insertion_sentinel becomes plugin:insertion_sentinel.
std::string Plugin(const std::string& Name) {
  return std::string(SORTBENCH_TEST_PLUGIN_DIR) + "/" + Name + ".so";
}

// Follows one routine through the whole window: inspected when added, measured beside a method of
// the program, counted without a formula, then traced and played in the watch tab.
TEST_F(AnalysisWindowTest, AUsersRoutineIsAddedMeasuredCountedAndWatched) {
  NextFile = QString::fromStdString(Plugin("insertion_sentinel"));
  Window->AddMethod();
  // AddMethod returns before the library has been inspected. Until Inspecting() turns false there
  // is neither an error nor a box to look at.
  ASSERT_TRUE(WaitUntil([&] { return !Window->Inspecting(); }));
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  const std::string Id = "plugin:insertion_sentinel";
  ASSERT_EQ(Window->Panel->MethodBoxes.count(Id), 1u);
  EXPECT_EQ(Window->Panel->MethodBoxes.at(Id)->text().toStdString(), "плагин: Вставки с барьером");
  // A routine the user has just added is ticked at once, unlike one that arrives with a record,
  // which stays unticked.
  EXPECT_TRUE(Window->Panel->MethodBoxes.at(Id)->isChecked());

  Plan({"straight-insertion", Id}, {"random"}, "100, 1000");
  Window->RunButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }, std::chrono::minutes(3)));
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  const lab::TRunResult& Run = Window->Run();
  ASSERT_EQ(Run.Cells.size(), 4u);
  ASSERT_EQ(Run.Plan.Plugins.size(), 1u);
  // A SHA-256 is 32 bytes, written as two hexadecimal digits a byte: 64 characters.
  EXPECT_EQ(Run.Plan.Plugins[0].Checksum.size(), 64u);
  // The routine has to pass through the same stages as straight insertion, so the loop makes no
  // difference between the two: samples, counts and no fault in all four cells.
  for (const lab::TCell& Cell : Run.Cells) {
    EXPECT_FALSE(Cell.Fault.has_value()) << Cell.Method;
    EXPECT_FALSE(Cell.Samples.empty()) << Cell.Method;
    EXPECT_TRUE(Cell.Counts.has_value()) << Cell.Method;
  }
  // Named by its plugin beside the program's method, counted without a formula.
  EXPECT_EQ(Window->TimeTable->verticalHeaderItem(1)->text().toStdString(),
            "плагин: Вставки с барьером");
  // Rows are counted by title instead of being taken from fixed places: the routine must appear
  // twice, once for N = 100 and once for N = 1000.
  int PluginRows = 0;
  for (int Row = 0; Row < Window->CountsTable->rowCount(); ++Row) {
    if (Window->CountsTable->item(Row, 0)->text() == "плагин: Вставки с барьером") {
      ++PluginRows;
      EXPECT_EQ(Window->CountsTable->item(Row, 5)->text().toStdString(), "нет формулы");
    }
  }
  EXPECT_EQ(PluginRows, 2);

  // Watched: traced in a worker, played to a sorted last frame.
  Window->Watch->SetMethod(Id);
  // Method and size are both set before the wait, so the recording that is waited for is of 40
  // elements sorted by the plugin.
  Window->Watch->SetSize(40);
  ASSERT_TRUE(WaitUntil([&] { return !Window->Watch->Recording(); }));
  ASSERT_NE(Window->Watch->Player(), nullptr);
  // Position 0 is the input, so position Size() is the array after the last step, the frame that
  // has to be sorted.
  Window->Watch->Seek(Window->Watch->Player()->Size());
  EXPECT_TRUE(Window->Watch->Player()->FrameIsSorted());
  // More steps than elements: a trace too short to be a real sort of 40 shuffled elements would
  // not pass.
  EXPECT_GT(Window->Watch->Player()->Size(), 40);
  EXPECT_TRUE(Window->Watch->Verdict->text().contains("✓"));
}

TEST_F(AnalysisWindowTest, ARecordsRoutineIsLoadedOnlyOnceTheUserAgrees) {
  // A record whose plan names a routine: opening it must not load it.
  lab::TRunResult Run = SavedRun("with-plugin.json");
  const std::string File = Plugin("insertion_sentinel");
  const std::string Id = "plugin:insertion_sentinel";
  // The checksum is the library's real one, so the file matches what the record says of it, and
  // only the user's answer decides whether it is loaded.
  Run.Plan.Plugins.push_back({File, lab::PluginChecksum(File), "Вставки с барьером"});
  Run.Plan.Methods.push_back(Id);
  lab::WriteRecord(Run, Dir.File("with-plugin.json"));
  Open("with-plugin.json");
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  ASSERT_EQ(Window->Panel->MethodBoxes.count(Id), 1u);
  QCheckBox* Box = Window->Panel->MethodBoxes.at(Id);
  // The record's plan names the routine among its methods, yet its box comes up unticked: opening
  // a record must not choose somebody else's code for the next run.
  EXPECT_FALSE(Box->isChecked());
  EXPECT_TRUE(Box->text().endsWith("(из записи)")) << Box->text().toStdString();

  // Ticked and refused: nothing starts. Agreed: the run starts.
  Plan({"straight-insertion", Id}, {"random"}, "100");
  // The refusal goes first, because it must leave nothing behind: the second click has to ask
  // again. The list is cleared on each pass so that one click can be seen to ask exactly once.
  for (const bool Agree : {false, true}) {
    LoadCode = Agree;
    CodeQuestions.clear();
    Window->RunButton->click();
    ASSERT_EQ(CodeQuestions.size(), 1u);
    // The question has to show the path and the checksum, the two things by which the user can
    // tell which file is about to be loaded.
    EXPECT_NE(CodeQuestions[0].find(File), std::string::npos) << CodeQuestions[0];
    EXPECT_NE(CodeQuestions[0].find("SHA-256 " + lab::PluginChecksum(File)), std::string::npos);
    // The run starts within the click or not at all, so the state can be compared with the answer
    // at once, without waiting.
    EXPECT_EQ(Window->Measuring(), Agree);
  }
  Window->RunButton->click();  // stops it
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }));
  // Agreed once, asked no more.
  EXPECT_FALSE(Box->text().endsWith("(из записи)"));
  CodeQuestions.clear();
  Window->RunButton->click();
  EXPECT_TRUE(CodeQuestions.empty());
  // The button that started the run now stops it, and the wait after it sees the run through to
  // its end before the test is over.
  Window->RunButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }));
}

// A wrong result is a fault of the routine and not an error of the program: Errors stays empty,
// while the fault shows in Run.Faults, in the warnings and in the table.
TEST_F(AnalysisWindowTest, AUsersRoutineThatLosesAnElementIsShownAsItsFault) {
  NextFile = QString::fromStdString(Plugin("lose_element"));
  Window->AddMethod();
  ASSERT_TRUE(WaitUntil([&] { return !Window->Inspecting(); }));
  ASSERT_TRUE(Errors.empty()) << Errors.front();

  Plan({"quick", "plugin:lose_element"}, {"random"}, "100");
  Window->RunButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }, std::chrono::minutes(3)));
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  const lab::TRunResult& Run = Window->Run();
  // One fault for the one cell the routine had: it is recorded once, not once per sample.
  ASSERT_EQ(Run.Faults.size(), 1u);
  EXPECT_EQ(Run.Faults[0].Kind, lab::TFaultKind::WrongResult);
  // The input that broke the routine is kept so that the failure can be tried again. The fault
  // names the file by path, and FaultFolder from SetUp decides where it goes.
  EXPECT_TRUE(fs::exists(Run.Faults[0].InputFile)) << Run.Faults[0].InputFile;
  EXPECT_EQ(fs::path(Run.Faults[0].InputFile).parent_path(), Dir.Path());
  // The rest of the run went on: quick sort measured.
  for (const lab::TCell& Cell : Run.Cells) {
    if (Cell.Method == "quick") {
      EXPECT_FALSE(Cell.Samples.empty());
    }
  }
  EXPECT_TRUE(Window->Warnings->text().contains("неверный результат"))
      << Window->Warnings->text().toStdString();
  EXPECT_TRUE(Window->Warnings->text().contains(QString::fromStdString(Run.Faults[0].InputFile)));
  // Row 1 is the plugin's, as quick was named first. The cell says that it failed instead of
  // staying empty, which would look like a cell not yet measured.
  EXPECT_TRUE(Window->TimeTable->item(1, 0)->text().startsWith("сбой"));
}

TEST_F(AnalysisWindowTest, ARoutineThatKillsItsWorkerOnALaterInputLosesOnlyItsOwnCells) {
  // It sorts N = 10 and crashes the worker it runs in at N = 100 (never a
  // forked copy): a new worker measures the rest of the plan without it.
  NextFile = QString::fromStdString(Plugin("crash_in_place_from_100"));
  Window->AddMethod();
  ASSERT_TRUE(WaitUntil([&] { return !Window->Inspecting(); }));
  ASSERT_TRUE(Errors.empty()) << Errors.front();

  // The two sizes separate the two behaviours: at N = 10 the routine sorts, at N = 100 it takes
  // its worker down. The program's own method has to come through both sizes untouched.
  Plan({"quick", "plugin:crash_in_place_from_100"}, {"random"}, "10, 100");
  Window->RunButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }, std::chrono::minutes(3)));
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  const lab::TRunResult& Run = Window->Run();
  // Losing a worker to a routine does not make the run partial: the plan was carried out to its
  // end, only with a fault in it.
  EXPECT_FALSE(Run.Partial);
  ASSERT_EQ(Run.Faults.size(), 1u);
  EXPECT_EQ(Run.Faults[0].Kind, lab::TFaultKind::Crash) << Run.Faults[0].Detail;
  EXPECT_EQ(Run.Faults[0].Where, "random/100");
  // The dead worker cannot report its own end, so the text speaks of the worker that ended and not
  // of something the routine did.
  EXPECT_NE(Run.Faults[0].Detail.find("the worker ended"), std::string::npos)
      << Run.Faults[0].Detail;
  EXPECT_EQ(fs::path(Run.Faults[0].InputFile).parent_path(), Dir.Path());
  // All 2 * 2 cells are present, the failed one included: a cell is kept with its fault instead of
  // being dropped.
  ASSERT_EQ(Run.Cells.size(), 4u);
  for (const lab::TCell& Cell : Run.Cells) {
    // Exactly one of the four cells is lost, the plugin's at N = 100. Its cell at N = 10 keeps its
    // samples, and having samples is checked as the exact opposite of having a fault.
    const bool Faulted = Cell.Method != "quick" && Cell.N == 100;
    EXPECT_EQ(Cell.Fault.has_value(), Faulted) << Cell.Method << " " << Cell.N;
    EXPECT_EQ(Cell.Samples.empty(), Faulted) << Cell.Method << " " << Cell.N;
  }
  EXPECT_TRUE(Window->Warnings->text().contains("падение"))
      << Window->Warnings->text().toStdString();
}

// The library is turned down during inspection: there is one error with both version numbers, and
// no method reaches the panel.
TEST_F(AnalysisWindowTest, ATableOfAnotherVersionIsRefusedWithItsMessage) {
  NextFile = QString::fromStdString(Plugin("wrong_version"));
  Window->AddMethod();
  ASSERT_TRUE(WaitUntil([&] { return !Window->Inspecting(); }));
  ASSERT_EQ(Errors.size(), 1u);
  // The program's own version comes from the constant, so raising it does not break the test; 99
  // is the number that the test library reports.
  EXPECT_NE(Errors[0].find("таблица плагина версии 99, а программа понимает версию " +
                           std::to_string(lab::kPluginAbiVersion)),
            std::string::npos)
      << Errors[0];
  EXPECT_EQ(Window->Panel->Plugins().size(), 0u);
}

TEST_F(AnalysisWindowTest, APlanOfDaysStartsOnlyWhenTheUserAgrees) {
  // Bubble sort of 10^8 elements makes about 10^16 comparisons. Even at 10^9 a second that is 10^7
  // seconds, some 115 days for one sort, so the forecast must speak of days on any machine.
  Plan({"bubble", "quick"}, {"random"}, "100, 100000000");
  // With a budget the run would be held to it; only without one does the forecast become the time
  // the user would really wait.
  Window->Panel->NoBudgetBox->setChecked(true);
  Window->RunButton->click();
  ASSERT_EQ(LongRunQuestions.size(), 1u);
  const std::string& Asked = LongRunQuestions[0];
  EXPECT_NE(Asked.find(" дн"), std::string::npos) << Asked;  // days, not minutes
  EXPECT_NE(Asked.find("без бюджета"), std::string::npos) << Asked;
  // The dearest cell first: bubble sort of 10^8, under its own title.
  EXPECT_NE(Asked.find("Дороже всего:\n" + MethodTitle("bubble").toStdString()), std::string::npos)
      << Asked;
  // StartLongRun is still false, so the answer was no. Nothing may start then, and declining is no
  // error either.
  EXPECT_FALSE(Window->Measuring());
  EXPECT_TRUE(Errors.empty());

  // A plan of seconds is not asked about.
  LongRunQuestions.clear();
  Plan({"quick"}, {"random"}, "100");
  Window->RunButton->click();
  EXPECT_TRUE(LongRunQuestions.empty());
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }, std::chrono::minutes(1)));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(AnalysisWindowTest, StopEndsTheWorkerAtOnceAndKeepsTheFinishedCells) {
  // N = 100 finishes at once; bubble sort of 200000 takes many seconds a sort.
  Plan({"bubble"}, {"random"}, "100, 200000");
  Window->Panel->NoBudgetBox->setChecked(true);
  Window->RunButton->click();
  ASSERT_TRUE(Window->Measuring());
  // The pid is taken now because it is needed after the stop, when the window no longer has a
  // worker to ask about.
  const pid_t Worker = Window->WorkerPid();
  // Cells arrive one by one while the worker goes on. A run with a cell that is still measuring
  // therefore has N = 100 done and N = 200000 in progress.
  ASSERT_TRUE(WaitUntil([&] { return !Window->Run().Cells.empty(); }));
  ASSERT_TRUE(Window->Measuring());

  Window->RunButton->click();  // "Остановить"

  // Measuring() turns false within the click itself, while the process may need a moment more to
  // disappear; that is what the half second in the next line is for.
  EXPECT_FALSE(Window->Measuring());
  EXPECT_TRUE(WaitUntil([&] { return test::ProcessGone(Worker); }, std::chrono::milliseconds(500)));
  const lab::TRunResult& Run = Window->Run();
  EXPECT_TRUE(Run.Partial);
  ASSERT_EQ(Run.Cells.size(), 1u);
  EXPECT_EQ(Run.Cells[0].N, 100);
  EXPECT_NE(Run.Seed, 0u);  // drawn by the window: the stopped run stays replayable
  EXPECT_NE(Window->TimeTable->item(0, 0), nullptr);
  // The size that was not finished has no item at all, so it cannot be mistaken for a measured
  // time.
  EXPECT_EQ(Window->TimeTable->item(0, 1), nullptr);
  EXPECT_TRUE(Window->Warnings->isVisibleTo(Window.get()));
  EXPECT_TRUE(Window->Warnings->text().contains("остановлен"));
  EXPECT_TRUE(Errors.empty());
  EXPECT_EQ(MeasuringCalls, (std::vector<bool>{true, false}));
}

TEST_F(AnalysisWindowTest, AWorkerThatDiesIsReportedAndTheWindowGoesOn) {
  Plan({"bubble"}, {"random"}, "100, 200000");
  Window->Panel->NoBudgetBox->setChecked(true);
  Window->RunButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !Window->Run().Cells.empty(); }));

  // SIGKILL cannot be caught, so the worker gets no chance to send a message: what the window
  // reports has to come from the way the process ended. SIGKILL is signal 9, the number looked for
  // in the error.
  kill(Window->WorkerPid(), SIGKILL);
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }));

  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("сигнал 9"), std::string::npos) << Errors[0];
  EXPECT_TRUE(Window->Run().Partial);
  // The finished cell is kept just as after a stop. The difference is the error box: a stop is the
  // user's wish, a dead worker is not.
  EXPECT_EQ(Window->Run().Cells.size(), 1u);
  EXPECT_TRUE(Window->RunButton->isEnabled());
  EXPECT_EQ(Window->RunButton->text().toStdString(), "Запустить");
}

TEST_F(AnalysisWindowTest, BadEntriesAreNamedAtTheirFieldAndBlockTheRun) {
  struct TCase {
    const char* Name;
    std::function<void(TPlanPanel&)> Spoil;
    // A pointer to member names the label, because each case is tried on a panel of its own that
    // does not exist yet when the table is written.
    QLabel* TPlanPanel::*Problem;
  };
  // 100000001 is one past the largest size allowed: APlanOfDaysStartsOnlyWhenTheUserAgrees uses
  // 100000000 and gets as far as the question about its length. "10, 10" is made of good sizes and
  // is refused only for the repetition.
  const TCase Cases[] = {
      {"no sizes", [](TPlanPanel& P) { P.SizesEdit->setText(" "); }, &TPlanPanel::SizesProblem},
      {"a word", [](TPlanPanel& P) { P.SizesEdit->setText("10, ten"); }, &TPlanPanel::SizesProblem},
      {"zero", [](TPlanPanel& P) { P.SizesEdit->setText("0, 10"); }, &TPlanPanel::SizesProblem},
      {"too large", [](TPlanPanel& P) { P.SizesEdit->setText("10, 100000001"); },
       &TPlanPanel::SizesProblem},
      {"twice", [](TPlanPanel& P) { P.SizesEdit->setText("10, 10"); }, &TPlanPanel::SizesProblem},
      {"seed",
       [](TPlanPanel& P) {
         // The automatic seed is switched off first, so that the typed one is what the plan would
         // use.
         P.AutoSeedBox->setChecked(false);
         P.SeedEdit->setText("-1");
       },
       &TPlanPanel::SeedProblem},
      {"no methods",
       [](TPlanPanel& P) {
         for (auto& [Id, Box] : P.MethodBoxes)
           Box->setChecked(false);
       },
       &TPlanPanel::MethodsProblem},
      {"no patterns",
       [](TPlanPanel& P) {
         for (auto& [Name, Box] : P.PatternBoxes)
           Box->setChecked(false);
       },
       &TPlanPanel::PatternsProblem},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A fresh panel for a case keeps earlier spoils out, so the number of problems can be held to
    // exactly 1. Its plan is checked to be valid first, which leaves Spoil as the only possible
    // reason for the refusal.
    TPlanPanel Panel;
    ASSERT_TRUE(Panel.Plan().has_value());
    Case.Spoil(Panel);
    EXPECT_FALSE(Panel.Plan().has_value());
    EXPECT_EQ(Panel.Problems().size(), 1);
    EXPECT_FALSE((Panel.*Case.Problem)->text().isEmpty());
    // Text and visibility are checked apart: a message set on a label that stays hidden would tell
    // the user nothing.
    EXPECT_FALSE((Panel.*Case.Problem)->isHidden());
  }

  Window->Panel->SizesEdit->setText("10, ten");
  EXPECT_FALSE(Window->RunButton->isEnabled());
  // Called directly, past the disabled button: StartRun has to refuse a bad plan by itself, with
  // an error that names the field, whatever way it is reached.
  Window->StartRun();
  EXPECT_FALSE(Window->Measuring());
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("Размеры"), std::string::npos) << Errors[0];
  // Correcting the entry takes the message away and gives the button back without any further
  // action.
  Window->Panel->SizesEdit->setText("10, 100");
  EXPECT_TRUE(Window->RunButton->isEnabled());
  EXPECT_TRUE(Window->Panel->SizesProblem->isHidden());
}

TEST_F(AnalysisWindowTest, ARecordReopensAndItsExportsReadBack) {
  const lab::TRunResult Original = SavedRun("original.json");
  Open("original.json");
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_EQ(Window->Run().Cells.size(), Original.Cells.size());
  EXPECT_EQ(Window->TimeTable->rowCount(), 2);
  // The panel takes over the plan of the opened record, so the same measurement can be run again
  // from there.
  EXPECT_EQ(Window->Panel->SizesEdit->text().toStdString(), "100, 1000");

  NextFile = File("again.json");
  Window->SaveRecord();
  NextFile = File("run.csv");
  Window->SaveCsv();
  // The PNG is drawn at the view's own size, so this call decides the 800 x 500 checked below.
  Window->ChartView->resize(800, 500);
  NextFile = File("chart.png");
  Window->SaveChartPng();
  NextFile = File("chart.svg");
  Window->SaveChartSvg();
  ASSERT_TRUE(Errors.empty()) << Errors.front();

  const lab::TRunResult Again = lab::ReadRecord(Dir.File("again.json"));
  ASSERT_EQ(Again.Cells.size(), Original.Cells.size());
  // The medians are compared for exact equality: writing a record, reading it and writing it again
  // must not round them. The cells must also keep their order, as they are matched by index.
  for (std::size_t i = 0; i < Again.Cells.size(); ++i)
    EXPECT_EQ(Again.Cells[i].Stats.Median, Original.Cells[i].Stats.Median);
  EXPECT_EQ(Again.Seed, Original.Seed);

  std::ifstream Csv(Dir.File("run.csv"));
  std::string Header;
  std::getline(Csv, Header);
  // rfind with position 0 can match only at the very start, so this is a test for a prefix; the
  // columns after n are left open.
  EXPECT_EQ(Header.rfind("method,pattern,n,", 0), 0u);
  // The header has been read already, so the loop counts the data lines alone: one per cell, 8 in
  // all.
  int Rows = 0;
  for (std::string Line; std::getline(Csv, Line);)
    ++Rows;
  EXPECT_EQ(Rows, static_cast<int>(Original.Cells.size()));

  const QImage Png(File("chart.png"), "PNG");
  EXPECT_EQ(Png.size(), QSize(800, 500));
  QSvgRenderer Svg(File("chart.svg"));
  EXPECT_TRUE(Svg.isValid());
  QFile SvgText(File("chart.svg"));
  ASSERT_TRUE(SvgText.open(QIODevice::ReadOnly));
  EXPECT_TRUE(SvgText.readAll().contains("<svg"));
  // Nothing but the four files: no temporary left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 5);
}

TEST_F(AnalysisWindowTest, ARecordsIntervalsSayWhenTheyTookInTheMachinesDrift) {
  lab::TRunResult Run = SavedRun("alone.json");
  Open("alone.json");
  EXPECT_FALSE(Window->Source->text().contains("дрейф"));
  QTableWidgetItem* Item = Window->TimeTable->item(0, 0);
  ASSERT_NE(Item, nullptr);
  EXPECT_FALSE(Item->toolTip().contains("дрейф")) << Item->toolTip().toStdString();

  Run.Drift = lab::TMachineDrift{2.5, 12, -1.24};
  lab::WriteRecord(Run, Dir.File("drift.json"));
  Open("drift.json");
  ASSERT_TRUE(Errors.empty());
  EXPECT_TRUE(Window->Source->text().contains(
      "дрейф машины между запусками: 2.5% по 12 прежним запускам; этот запуск на 1.2% быстрее "
      "их медианы."))
      << Window->Source->text().toStdString();
  Item = Window->TimeTable->item(0, 0);
  ASSERT_NE(Item, nullptr);
  EXPECT_TRUE(Item->toolTip().contains("дрейфу машины между запусками: 2.5% по 12"))
      << Item->toolTip().toStdString();
}

TEST_F(AnalysisWindowTest, ABadRecordOrFolderShowsAnErrorAndChangesNothing) {
  SavedRun("good.json");
  Open("good.json");
  ASSERT_TRUE(Errors.empty());
  // What is shown now is noted before the attempts, since a refused file must leave both the run
  // and the line that names its source as they are.
  const std::size_t Cells = Window->Run().Cells.size();
  const QString Source = Window->Source->text();

  // Three different ways to fail: JSON that breaks off, sound JSON that is no record, and a file
  // with nothing in it.
  const std::pair<const char*, const char*> Broken[] = {
      {"cut.json", "{\"format\": \"sortbench-record\", \"cells\": ["},
      {"foreign.json", "{\"name\": \"something else\"}"},
      {"empty.json", ""},
  };
  for (const auto& [Name, Text] : Broken) {
    SCOPED_TRACE(Name);
    // The temporary stream is closed at the end of the statement, so the text is on the disk
    // before Open reads it.
    std::ofstream(Dir.File(Name)) << Text;
    Errors.clear();
    Open(Name);
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_NE(Errors[0].find(Name), std::string::npos) << Errors[0];
    // The shown run may be replaced only after the new file has been read completely; otherwise a
    // file that breaks off half way would leave the window with neither run.
    EXPECT_EQ(Window->Run().Cells.size(), Cells);
    EXPECT_EQ(Window->Source->text(), Source);
  }

  // A newer format version is refused by name too.
  lab::TRunResult Run = lab::ReadRecord(Dir.File("good.json"));
  // Everything but the version comes from a good record, so the version number is the only thing
  // that can be refused.
  nlohmann::json Newer = lab::RunToJson(Run);
  Newer["version"] = 999;
  std::ofstream(Dir.File("newer.json")) << Newer.dump();
  Errors.clear();
  Open("newer.json");
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Window->Source->text(), Source);

  // A folder that cannot take the file: an error, and no file at all.
  Errors.clear();
  NextFile = File("missing-folder/run.json");
  Window->SaveRecord();
  ASSERT_EQ(Errors.size(), 1u);
  // The save must not make the missing folder on its own either, so the folder is looked for and
  // not only the file in it.
  EXPECT_FALSE(fs::exists(Dir.File("missing-folder")));
}

// A plugin may call itself anything, one of the program's methods
// included: wherever its routine is named, it is named as a plugin.
TEST_F(AnalysisWindowTest, AUsersRoutineIsAlwaysTitledAsAPlugin) {
  // The names come from the run's own plan, as its workers found them.
  lab::TPlan Plan;
  // Four names that could mislead: one equal to a method of the program, one with U+202E, which
  // turns the reading direction, one with markup, and an empty one.
  Plan.Plugins = {{"/opt/plugins/impostor.so", "", "Быстрая сортировка"},
                  {"/opt/plugins/backwards.so", "", "\u202Eevil"},
                  {"/opt/plugins/tagged.so", "", "<font color=red>Red</font>"},
                  {"/opt/plugins/unnamed.so", "", ""}};
  // An id finds its name through the plugin's file name. A suffix such as #2 is put after the name
  // found; an id without a plugin in the plan, or with an empty name, falls back to its own part
  // after the colon. U+202E comes out as a visible escape, and markup stays as written.
  const std::pair<const char*, const char*> Cases[] = {
      {"plugin:impostor", "плагин: Быстрая сортировка"},
      {"plugin:impostor#2", "плагин: Быстрая сортировка #2"},
      {"plugin:nameless", "плагин: nameless"},
      {"plugin:unnamed", "плагин: unnamed"},
      {"plugin:backwards", "плагин: \\u{202E}evil"},
      {"plugin:tagged", "плагин: <font color=red>Red</font>"},
  };
  for (const auto& [Id, Title] : Cases) {
    SCOPED_TRACE(Id);
    EXPECT_EQ(MethodTitle(Id, Plan).toStdString(), Title);
  }
  // Without the plan, the same Id is still a plugin, never the program's.
  EXPECT_EQ(MethodTitle("plugin:impostor").toStdString(), "плагин: impostor");

  // The description is filled in by hand and no library is loaded, so the file it names need not
  // exist.
  lab::TPluginInfo Impostor;
  Impostor.File = "/opt/plugins/impostor.so";
  Impostor.Id = "plugin:impostor";
  Impostor.Name = "Быстрая сортировка";
  Window->Panel->AddPlugin(Impostor);
  EXPECT_EQ(Window->Panel->MethodBoxes.at(Impostor.Id)->text().toStdString(),
            "плагин: Быстрая сортировка");
  Window->Watch->AddPlugin(Impostor);
  // findData returns -1 for an id that is not in the box, which the check for 0 or more catches
  // before the index is used.
  const int Index = Window->Watch->MethodBox->findData(QString::fromStdString(Impostor.Id));
  ASSERT_GE(Index, 0);
  EXPECT_EQ(Window->Watch->MethodBox->itemText(Index).toStdString(), "плагин: Быстрая сортировка");
}

// Where Qt reads text as rich text (the chart's legend and title,
// tooltips), markup from a record or a plugin arrives escaped; where text
// is plain (table headers) it stays as it was written.
TEST_F(AnalysisWindowTest, MarkupFromOutsideIsEscapedWhereQtReadsRichText) {
  const std::string Markup = "<font color=red>Red</font>";
  const std::string Id = "plugin:red_markup";

  // Built by hand, with no worker and no library. The markup is planted in the plugin's name, a
  // check's formula, a fault's detail and, further down, a file name, so that one run reaches all
  // the places listed in Rich.
  lab::TRunResult Run;
  Run.Plan.Plugins = {{"/opt/red_markup.so", "", Markup}};
  lab::TCell Measured;
  Measured.Method = Measured.MethodId = Id;
  Measured.Pattern = "random";
  Measured.N = 100;
  Measured.Samples.resize(3);
  Measured.Stats.Count = 3;
  Measured.Stats.Median = 5000;
  lab::TCellCounts Counts;
  Counts.Checks.push_back({"comparisons", lab::TCheckKind::Exact, true, 1, 1, 1, Markup});
  Measured.Counts = Counts;
  // Starts as a copy of the measured cell and differs in size and outcome: N = 200 puts it in the
  // second column, and without counts it has a fault whose detail is the markup.
  lab::TCell Failed = Measured;
  Failed.N = 200;
  Failed.Counts.reset();
  Failed.Fault = lab::TFault{Id, "random/200", lab::TFaultKind::Crash, Markup, ""};
  Run.Cells = {Measured, Failed};

  // No view takes this chart over, so the test owns it and has to delete it; the unique_ptr does
  // that even when an ASSERT leaves early.
  const std::unique_ptr<QChart> Chart(
      MakeGrowthChart(ChartSeries(Run, "random", TChartScale::PerSort), TChartScale::PerSort,
                      QString::fromStdString("Входные данные: " + Markup)));
  const std::vector<QLineSeries*> Shown = Lines(*Chart);
  // Both cells belong to one method and one pattern, so they share a single line.
  ASSERT_EQ(Shown.size(), 1u);
  QTableWidget Times, Counted;
  FillTimeTable(Times, Run, "random");
  FillCountsTable(Counted, Run, "random");
  ASSERT_NE(Times.item(0, 1), nullptr);
  ASSERT_NE(Counted.item(0, 6), nullptr);
  lab::TPluginInfo Plugin;
  Plugin.File = "/opt/" + Markup + ".so";
  Plugin.Id = Id;
  Plugin.Name = "red";
  Window->Panel->AddPlugin(Plugin);

  const std::pair<const char*, QString> Rich[] = {
      {"series name", Shown.front()->name()},
      {"legend entry", Chart->legend()->markers(Shown.front()).front()->label()},
      {"chart title", Chart->title()},
      {"fault tooltip", Times.item(0, 1)->toolTip()},
      {"relations tooltip", Counted.item(0, 6)->toolTip()},
      {"plugin file tooltip", Window->Panel->MethodBoxes.at(Id)->toolTip()},
  };
  for (const auto& [Where, Text] : Rich) {
    SCOPED_TRACE(Where);
    // The two checks need each other: the escaped form proves that the text arrived at all, and
    // the second one that no raw copy stands beside it.
    EXPECT_TRUE(Text.contains("&lt;font color=red&gt;Red&lt;/font&gt;")) << Text.toStdString();
    EXPECT_FALSE(Text.contains("<font")) << Text.toStdString();
  }
  EXPECT_EQ(Times.verticalHeaderItem(0)->text().toStdString(), "плагин: " + Markup);
}

// A record's fault and warning texts quote what its author wrote: the
// window shows them as written, never as a heading or a link.
TEST_F(AnalysisWindowTest, ARecordsFaultsAndWarningsShowAsPlainText) {
  SavedRun("good.json");
  const std::string Heading = "<h1>Big</h1><a href=http://x>Click here</a><img src=x.png>";
  // The record is changed as JSON and not through the structures, as a file written by somebody
  // else could be. Everything around the planted texts stays a good record, so it opens without an
  // error.
  nlohmann::json Hostile = lab::RunToJson(lab::ReadRecord(Dir.File("good.json")));
  Hostile["faults"] = nlohmann::json::array({{{"method", "plugin:gone"},
                                              {"where", "random/100"},
                                              {"kind", "crash"},
                                              {"detail", Heading},
                                              {"input_file", ""}}});
  Hostile["warnings"] =
      nlohmann::json::array({{{"kind", "governor"}, {"value", 0}, {"detail", Heading}}});
  std::ofstream(Dir.File("hostile.json")) << Hostile.dump();
  Open("hostile.json");
  ASSERT_TRUE(Errors.empty()) << Errors.front();

  // A QLabel left at its default format decides by the content whether to show rich text, so a
  // heading in a record would be enough to switch it. The format therefore has to be set to plain
  // and not merely happen to look right.
  for (QLabel* Label : {Window->Warnings, Window->Source, Window->ProgressText}) {
    SCOPED_TRACE(Label == Window->Warnings ? "warnings" : "source or progress");
    EXPECT_EQ(Label->textFormat(), Qt::PlainText);
  }
  EXPECT_TRUE(Window->Warnings->text().contains(QString::fromStdString(Heading)))
      << Window->Warnings->text().toStdString();
  // The plan has no plugin called gone, so the title falls back to the name in the id, still
  // marked as a plugin.
  EXPECT_TRUE(Window->Warnings->text().contains("плагин: gone"));
}

TEST_F(AnalysisWindowTest, ComparingTwoRecordsShowsTheirRatios) {
  CompareRecords(SavedRun("a.json"), SavedRun("b.json"));
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  QTableWidget& Table = *Window->CompareTable;
  ASSERT_EQ(Table.rowCount(), static_cast<int>(Window->Run().Cells.size()));
  EXPECT_EQ(Window->Tabs->currentWidget(), &Table);
  for (int Row = 0; Row < Table.rowCount(); ++Row) {
    bool Ok = false;
    const double Ratio = Table.item(Row, 6)->text().toDouble(&Ok);
    ASSERT_TRUE(Ok) << Table.item(Row, 6)->text().toStdString();
    EXPECT_GT(Ratio, 0);
  }
}

// At 1024x768, less a panel, the verdict was the last column, out of sight
// behind the full method names: it follows N now, and the names give way,
// whole in their tooltips.
TEST_F(AnalysisWindowTest, AComparisonShowsItsVerdictsAt1024By768) {
  Window->resize(1016, 716);
  Window->show();
  CompareRecords(SavedRun("a.json"), SavedRun("b.json"));
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  QCoreApplication::processEvents();
  QTableWidget& Table = *Window->CompareTable;
  ASSERT_GT(Table.rowCount(), 0);
  const QHeaderView& Header = *Table.horizontalHeader();
  int Verdict = 0;
  while (Verdict < Table.columnCount() && Table.horizontalHeaderItem(Verdict)->text() != "Вывод")
    ++Verdict;
  ASSERT_LT(Verdict, Table.columnCount());
  EXPECT_LE(Header.sectionViewportPosition(Verdict) + Header.sectionSize(Verdict),
            Table.viewport()->width());
  for (int Row = 0; Row < Table.rowCount(); ++Row)
    EXPECT_TRUE(Table.item(Row, 0)->toolTip().contains(Table.item(Row, 0)->text()));
}

// The same times on a core whose clock ran 2% slower in the second record,
// its state probes with it: the note says so, and the ratios are at one
// clock.
TEST_F(AnalysisWindowTest, AComparisonSaysWhenTheCoresClockMoved) {
  lab::TRunResult First = SavedRun("a.json");
  lab::TRunResult Second = First;
  for (lab::TCell& Cell : First.Cells) {
    for (lab::TSample& Sample : Cell.Samples)
      Sample.StateNs = 1000;
  }
  for (lab::TCell& Cell : Second.Cells) {
    for (lab::TSample& Sample : Cell.Samples)
      Sample.StateNs = 1020;
  }
  CompareRecords(First, Second);
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  const QString Note = Window->Source->text();
  EXPECT_TRUE(Note.contains("Частота ядра во второй записи ниже на 2.0% по пробам состояния"))
      << Note.toStdString();
  EXPECT_TRUE(Note.contains("(ячеек: " + QString::number(First.Cells.size()) + ")"))
      << Note.toStdString();
  QTableWidget& Table = *Window->CompareTable;
  ASSERT_GT(Table.rowCount(), 0);
  EXPECT_EQ(Table.item(0, 6)->text(), "0.980");
}

// Straight insertion ran at two speeds in the first record's processes:
// the second record's 1.8 times slower cell of it is not called slower.
TEST_F(AnalysisWindowTest, AComparisonWithholdsAChangeWithinARoutinesTwoSpeeds) {
  lab::TRunResult First = SavedRun("a.json");
  lab::TRunResult Second = First;
  int Scaled = 0;
  for (std::size_t i = 0; i < First.Cells.size(); ++i) {
    if (First.Cells[i].Method != "straight-insertion")
      continue;
    if (First.Cells[i].N == 100 && First.Cells[i].Pattern == "descending") {
      const double Low = First.Cells[i].Stats.Median;
      First.Cells[i].TwoLevels = lab::TTwoLevels{Low, Low * 1.9, 2, 2};
    } else if (First.Cells[i].N == 1000 && First.Cells[i].Pattern == "random") {
      for (lab::TSample& Sample : Second.Cells[i].Samples)
        Sample.BatchNanoseconds = Sample.BatchNanoseconds * 9 / 5;
      lab::UpdateCellStatistics(Second.Cells[i]);
      ++Scaled;
    }
  }
  ASSERT_EQ(Scaled, 1);
  CompareRecords(First, Second);
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  QTableWidget& Table = *Window->CompareTable;
  int TwoSpeeds = 0;
  for (int Row = 0; Row < Table.rowCount(); ++Row) {
    const QTableWidgetItem* Verdict = Table.item(Row, 3);
    EXPECT_NE(Verdict->text(), "медленнее") << Row;
    if (Verdict->text() == "две скорости") {
      ++TwoSpeeds;
      EXPECT_TRUE(Verdict->toolTip().contains("на одной из двух скоростей (до 1.90 раза)"))
          << Verdict->toolTip().toStdString();
    }
  }
  EXPECT_EQ(TwoSpeeds, 1);
}

}  // namespace
}  // namespace sortbench::ui

namespace sortbench::ui {
namespace {

TEST(WindowPlacementTest, AWindowFitsTheScreenWithItsTitleBarOnIt) {
  // What the frame adds around the client area: 8 to the width and 28 to the height. Positions
  // below are those of the frame, sizes those of the client area.
  const QSize Frame(8, 28);
  // In the first case the framed window is 1200 + 8 = 1208 wide and 780 + 28 = 808 high, so it
  // starts at (1920 - 1208) / 2 = 356 and (1080 - 808) / 2 = 136.
  const struct {
    QRect Available;
    QSize Preferred;
    QSize Minimum;
    QPoint Position;
    QSize Client;
  } Cases[] = {
      // Room to spare: as preferred, centred.
      {{0, 0, 1920, 1080}, {1200, 780}, {900, 460}, {356, 136}, {1200, 780}},
      // 1024x768 less a 24-pixel panel on top: sized to the free area.
      {{0, 24, 1024, 744}, {1200, 780}, {900, 460}, {0, 24}, {1016, 716}},
      // A second screen to the right.
      {{1920, 0, 1366, 768}, {1200, 780}, {900, 460}, {1999, 0}, {1200, 740}},
      // Smaller than the minimum: the top left stays on the screen.
      {{0, 0, 800, 600}, {1200, 780}, {900, 460}, {0, 0}, {900, 572}},
  };
  // The second case leaves 1024 - 8 = 1016 by 744 - 28 = 716. In the third, x is 1920 + (1366 -
  // 1208) / 2 = 1999 and the height 768 - 28 = 740. In the last the height shrinks to 600 - 28 =
  // 572, but the width stays at its minimum of 900, wider than the screen.
  for (const auto& Case : Cases) {
    const TWindowPlace Place = PlaceWindow(Case.Preferred, Case.Minimum, Case.Available, Frame);
    EXPECT_EQ(Place.ClientSize, Case.Client) << Case.Available.width();
    EXPECT_EQ(Place.FramePosition, Case.Position) << Case.Available.width();
    // The frame's top, where the title bar is, never above the free area.
    EXPECT_GE(Place.FramePosition.y(), Case.Available.top());
    EXPECT_GE(Place.FramePosition.x(), Case.Available.left());
  }
}

TEST_F(AnalysisWindowTest, EveryKeyIsTakenOnceAndF10OpensTheMenu) {
  // Qt ignores a key that two shortcuts of one window share, both of them.
  std::map<QString, int> Uses;
  // Actions and separate shortcut objects are counted in one map, because a key taken once by each
  // kind is just as much shared as one taken twice by the same kind.
  for (const QAction* Action : Window->findChildren<QAction*>()) {
    for (const QKeySequence& Key : Action->shortcuts())
      ++Uses[Key.toString()];
  }
  QShortcut* F10 = nullptr;
  for (QShortcut* Shortcut : Window->findChildren<QShortcut*>()) {
    ++Uses[Shortcut->key().toString()];
    if (Shortcut->key() == QKeySequence(Qt::Key_F10))
      F10 = Shortcut;
  }
  // Indexing the map adds a missing key with a count of 0, so a shortcut that is gone fails here
  // just as a doubled one does.
  for (const char* Key : {"Ctrl+O", "Ctrl+S", "Ctrl+E", "Ctrl+R", "Esc", "F10"})
    EXPECT_EQ(Uses[Key], 1) << Key;
  for (const auto& [Key, Count] : Uses)
    EXPECT_EQ(Count, 1) << Key.toStdString();
  ASSERT_NE(F10, nullptr);
  Window->show();
  // Emitting the signal runs what is connected to F10 without a key event. The active entry of the
  // menu bar then shows that the first menu was opened.
  emit F10->activated();
  ASSERT_NE(Window->menuBar()->activeAction(), nullptr);
  EXPECT_EQ(Window->menuBar()->activeAction()->text(), "&Файл");
}

TEST_F(AnalysisWindowTest, TheWindowNeedsNoMoreThan960By600) {
  // The hint is computed from what the contents need, whatever size the window has at the moment,
  // so the test does not depend on the screen.
  const QSize Minimum = Window->minimumSizeHint();
  EXPECT_LE(Minimum.width(), 960);
  EXPECT_LE(Minimum.height(), 600);
}

TEST(WindowPlacementTest, AKeptPlaceStaysWhileItFitsTheScreenElseItIsPlacedAfresh) {
  const QSize Frame(8, 28);
  const QSize Minimum(900, 460);
  // Kept is what the settings hold, Available the free area of the screen at the next start. A
  // place is taken over unchanged only if the whole frame fits, the edges included: 24 + 716 + 28
  // is exactly 24 + 744.
  const struct {
    const char* Name;
    TWindowPlace Kept;
    QRect Available;
    TWindowPlace Expected;
  } Cases[] = {
      {"fits", {{100, 50}, {1000, 700}}, {0, 0, 1920, 1080}, {{100, 50}, {1000, 700}}},
      {"fits exactly", {{0, 24}, {1016, 716}}, {0, 24, 1024, 744}, {{0, 24}, {1016, 716}}},
      // The screen got smaller: sized to it.
      {"smaller screen", {{100, 50}, {1200, 780}}, {0, 24, 1024, 744}, {{0, 24}, {1016, 716}}},
      // The screen it was on is gone: centred on the one there is.
      {"screen gone", {{2000, 100}, {1000, 700}}, {0, 0, 1920, 1080}, {{456, 176}, {1000, 700}}},
      // Its title bar above the screen, where it could not be dragged.
      {"title bar off", {{100, -10}, {1000, 700}}, {0, 0, 1920, 1080}, {{456, 176}, {1000, 700}}},
      // Smaller than the window's minimum has grown to since.
      {"below minimum", {{10, 10}, {600, 400}}, {0, 0, 1920, 1080}, {{506, 296}, {900, 460}}},
  };
  // For the screen that is gone the size stays and the place is new: (1920 - 1008) / 2 = 456 and
  // (1080 - 728) / 2 = 176. Below the minimum the size is first raised to 900 x 460, then centred:
  // (1920 - 908) / 2 = 506 and (1080 - 488) / 2 = 296.
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const TWindowPlace Place = FitSavedPlace(Case.Kept, Minimum, Case.Available, Frame);
    EXPECT_EQ(Place.FramePosition, Case.Expected.FramePosition);
    EXPECT_EQ(Place.ClientSize, Case.Expected.ClientSize);
  }
}

TEST(WindowPlacementTest, OnlyAKeptPlaceReadsBackAsAPlace) {
  const test::TTempDir Dir;
  QSettings Settings(QString::fromStdString(Dir.File("settings.ini")), QSettings::IniFormat);
  // An empty settings file gives no place at all, not one of zeros, so the caller can tell a first
  // start from a kept window.
  EXPECT_FALSE(LoadWindowPlace(Settings, "Window").has_value()) << "nothing kept";
  QWidget Window;
  Window.move(12, 34);
  Window.resize(560, 420);
  SaveWindowPlace(Settings, "Window", Window);
  const std::optional<TWindowPlace> Kept = LoadWindowPlace(Settings, "Window");
  ASSERT_TRUE(Kept.has_value());
  EXPECT_EQ(Kept->FramePosition, QPoint(12, 34));
  EXPECT_EQ(Kept->ClientSize, QSize(560, 420));
  // Edited by hand or by another version: not a place.
  for (const auto& [Key, Value] : {std::pair<const char*, QVariant>{"Window/Size", "large"},
                                   {"Window/Size", QSize(0, 0)},
                                   {"Window/Position", "left"}}) {
    SCOPED_TRACE(Key);
    // A good place is saved again on each pass, so only the one key changed next is wrong. A text
    // where a size belongs and an empty size both have to be refused.
    SaveWindowPlace(Settings, "Window", Window);
    Settings.setValue(Key, Value);
    EXPECT_FALSE(LoadWindowPlace(Settings, "Window").has_value());
  }
}

// The screen here (offscreen, 800 pixels wide) is narrower than the
// window's minimum, so a kept place never fits as it was: it is fitted.
TEST_F(AnalysisWindowTest, ItsSizeIsKeptForTheNextWindowAndFittedToTheScreen) {
  Window->show();
  const QSize Fresh = Window->size();
  // A size the window can take, 20 pixels above its smallest height, yet one that a new window
  // would not have by itself; equal sizes would let the test pass with nothing kept.
  const QSize Kept(Window->minimumWidth(), Window->minimumHeight() + 20);
  ASSERT_NE(Kept, Fresh) << "a kept size must differ from a new window's";
  Window->resize(Kept);
  // Closing is what writes the place, so the second window must not be built before this.
  ASSERT_TRUE(Window->close());

  TAnalysisServices Services;
  // Only the settings file is shared with the first window. The other services stay unset, as
  // nothing in this test makes the second window ask anything.
  Services.SettingsFile = SettingsFile();
  TAnalysisWindow Next(std::move(Services));
  Next.show();
  EXPECT_EQ(Next.size(), Kept);
  const QRect Available = Next.screen()->availableGeometry();
  EXPECT_GE(Next.pos().x(), Available.left());
  EXPECT_GE(Next.pos().y(), Available.top());
  EXPECT_TRUE(SaveQuestions.empty()) << "nothing was run, nothing to ask";
}

TEST_F(AnalysisWindowTest, ClosingWithAnUnsavedRunAsksWhetherToSaveIt) {
  Window->show();
  RunTinyPlan();
  const std::size_t Cells = Window->Run().Cells.size();

  // Cancelled, or the file dialog cancelled: the window stays, nothing written.
  SaveAnswer = TSaveAnswer::Cancel;
  // close() returns false when the window refuses to close. Both a cancelled question and a
  // cancelled file dialog must lead to that, or an unsaved run would be lost by a slip.
  EXPECT_FALSE(Window->close());
  SaveAnswer = TSaveAnswer::Save;
  NextFile.reset();
  EXPECT_FALSE(Window->close());
  EXPECT_TRUE(Window->isVisible());
  // Two attempts, two questions, each with this window as its owner.
  EXPECT_EQ(SaveQuestions, (std::vector<QWidget*>{Window.get(), Window.get()}));
  // The folder is still empty: neither the run nor the two attempts wrote anything, and the
  // settings lie elsewhere.
  EXPECT_EQ(std::distance(fs::directory_iterator(Dir.Path()), fs::directory_iterator()), 0);

  // A save that fails keeps the window too, with the error shown.
  NextFile = File("missing-folder/run.json");
  EXPECT_FALSE(Window->close());
  EXPECT_EQ(Errors.size(), 1u);
  // RunTinyPlan further down requires an empty list, so the expected error has to be taken out
  // here.
  Errors.clear();

  NextFile = File("closing");  // the record's extension is added
  EXPECT_TRUE(Window->close());
  EXPECT_EQ(lab::ReadRecord(Dir.File("closing.json")).Cells.size(), Cells);

  // Saved: closing again asks nothing; a new run asks again.
  Window->show();
  EXPECT_TRUE(Window->close());
  // Four questions so far: cancelled, saved without a file name, saved into the missing folder,
  // and saved as closing. The close just before added none, since the run was on the disk by then.
  EXPECT_EQ(SaveQuestions.size(), 4u);
  Window->show();
  RunTinyPlan();
  SaveAnswer = TSaveAnswer::Discard;
  EXPECT_TRUE(Window->close());
  // The new run is unsaved again, so the fifth question comes; the answer to discard lets the
  // window go without a file.
  EXPECT_EQ(SaveQuestions.size(), 5u);
  // A reopened record is saved already.
  Window->show();
  // Opening a record replaces the run that was discarded, and what was read from a file needs no
  // saving, so the count stays at five.
  Open("closing.json");
  EXPECT_TRUE(Window->close());
  EXPECT_EQ(SaveQuestions.size(), 5u);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AnalysisWindowTest, ClosingMidRunCanKeepTheRunOrSaveWhatItHas) {
  Window->show();
  StartLongPlan();
  // Noted before the closes, to check at the end that the process has gone with the window.
  const pid_t Worker = Window->WorkerPid();

  SaveAnswer = TSaveAnswer::Cancel;
  EXPECT_FALSE(Window->close());
  // The question comes before the run is stopped. If the worker were ended first, a cancel could
  // no longer bring the measurement back.
  EXPECT_TRUE(Window->Measuring()) << "cancelling the close keeps the run going";
  SaveAnswer = TSaveAnswer::Save;
  NextFile.reset();
  EXPECT_FALSE(Window->close());
  EXPECT_TRUE(Window->Measuring()) << "cancelling the file dialog keeps the run going";

  NextFile = File("stopped.json");
  // Only a close with a file name stops the run. The record then holds the cell finished so far
  // and is marked partial, as after a stop by the button.
  EXPECT_TRUE(Window->close());
  EXPECT_FALSE(Window->Measuring());
  EXPECT_TRUE(WaitUntil([&] { return test::ProcessGone(Worker); }, std::chrono::seconds(5)));
  const lab::TRunResult Saved = lab::ReadRecord(Dir.File("stopped.json"));
  EXPECT_TRUE(Saved.Partial);
  EXPECT_EQ(Saved.Cells.size(), 1u);
  // Three closes, three questions: one cancelled, one without a file name, one saved.
  EXPECT_EQ(SaveQuestions.size(), 3u);
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

TEST_F(AnalysisWindowTest, TheComparisonTabShowsHowToCompareUntilThereIsAComparison) {
  // The hint quotes the menu as it is.
  QStringList Menus;
  // Collects the paths of the real menu, with the mark of the access key taken out of both parts,
  // so that renaming a menu entry without the hint makes the test fail.
  for (QAction* Menu : Window->menuBar()->actions()) {
    for (QAction* Item : Menu->menu()->actions())
      Menus << Menu->text().remove('&') + " → " + Item->text().remove('&');
  }
  const QString Hint = CompareHintText();
  EXPECT_EQ(Hint.toStdString(), "Сравнить с сохранённым прогоном: Файл → Сравнить с записью…");
  // section with index 1 gives what follows the first colon, which is the menu path alone.
  EXPECT_TRUE(Menus.contains(Hint.section(": ", 1))) << Menus.join(" | ").toStdString();

  QTableWidget& Table = *Window->CompareTable;
  // isVisibleTo tells whether the hint would show if the table did, so the answer does not depend
  // on the window being shown or the tab being in front.
  const auto ShowsTheHint = [&](const char* When) {
    SCOPED_TRACE(When);
    EXPECT_TRUE(Window->CompareHint->isVisibleTo(&Table));
    EXPECT_EQ(Window->CompareHint->text(), Hint);
    EXPECT_EQ(Table.rowCount(), 0);
    EXPECT_EQ(Table.columnCount(), 0) << "no table headed 1 2 3 …";
    EXPECT_TRUE(Table.horizontalHeader()->isHidden());
  };
  // The opposite state. The title of the first column is read too, because a header that is
  // visible but not filled would show plain numbers.
  const auto ShowsAComparison = [&](const char* When) {
    SCOPED_TRACE(When);
    EXPECT_FALSE(Window->CompareHint->isVisibleTo(&Table));
    EXPECT_GT(Table.rowCount(), 0);
    EXPECT_FALSE(Table.horizontalHeader()->isHidden());
    EXPECT_EQ(Table.horizontalHeaderItem(0)->text().toStdString(), "Метод");
  };
  ShowsTheHint("new window");

  SavedRun("a.json");
  SavedRun("b.json");
  Open("a.json");
  NextFile = File("b.json");
  Window->CompareWithRecord();
  ShowsAComparison("compared");

  RunTinyPlan();
  // The comparison belonged to the run shown before, so a new run takes it away and the hint comes
  // back.
  ShowsTheHint("after a new run");

  NextFile = File("b.json");
  Window->CompareWithRecord();
  ShowsAComparison("compared again");
  // The tiny run has one cell, quick on random at N = 100, which b.json holds as well, so the
  // comparison has a row to show.
  EXPECT_EQ(Table.item(0, 0)->text(), MethodTitle("quick"));
  Open("a.json");
  ShowsTheHint("after a record is opened");
  EXPECT_TRUE(Errors.empty()) << Errors.front();
}

// The legend's entries as the written SVG gives them: text and where it
// starts on the picture, in the face it names.
struct TSvgText {
  QString Text;
  // Where the text's baseline starts, in the coordinates of the whole picture: the shift of the
  // enclosing group plus the element's own x and y.
  QPointF At;
  QString Family;
  double Pixels = 0;
};

// Reads the file as a stream and keeps the shift of each open group on a stack. A group without a
// matrix takes its parent's shift; one with a matrix puts the matrix's own shift in its place. A
// text gets the shift on top of the stack added to its position.
std::vector<TSvgText> SvgTexts(const QString& Path) {
  QFile File(Path);
  EXPECT_TRUE(File.open(QIODevice::ReadOnly));
  QXmlStreamReader Xml(&File);
  static const QRegularExpression Matrix(R"(matrix\(([^)]*)\))");
  // The first entry stands for the picture itself, so there is a shift to read even for a text
  // outside all groups, and the stack is not emptied by closing tags.
  std::vector<QPointF> Groups{{0, 0}};
  std::vector<TSvgText> Texts;
  while (!Xml.atEnd()) {
    Xml.readNext();
    if (Xml.isStartElement() && Xml.name() == QLatin1String("g")) {
      QPointF Shift = Groups.back();
      const QRegularExpressionMatch Found =
          Matrix.match(Xml.attributes().value("transform").toString());
      if (Found.hasMatch()) {
        const QStringList Parts = Found.captured(1).split(',');
        // An SVG matrix is written as six numbers, the last two of which are the shift, at indexes
        // 4 and 5. value() gives an empty string past the end, which reads as 0.
        Shift = {Parts.value(4).toDouble(), Parts.value(5).toDouble()};
      }
      Groups.push_back(Shift);
    } else if (Xml.isEndElement() && Xml.name() == QLatin1String("g")) {
      Groups.pop_back();
    } else if (Xml.isStartElement() && Xml.name() == QLatin1String("text")) {
      // The attributes are copied before readElementText moves the reader on to the closing tag,
      // where they are no longer available.
      const QXmlStreamAttributes Attributes = Xml.attributes();
      TSvgText Text;
      Text.At = Groups.back() +
                QPointF(Attributes.value("x").toDouble(), Attributes.value("y").toDouble());
      Text.Family = Attributes.value("font-family").toString();
      Text.Pixels = Attributes.value("font-size").toDouble();
      Text.Text = Xml.readElementText();
      Texts.push_back(Text);
    }
  }
  // The loop also ends when the reader meets broken XML, so only this check tells a complete file
  // from one that was read in part.
  EXPECT_FALSE(Xml.hasError()) << Xml.errorString().toStdString();
  return Texts;
}

TEST_F(AnalysisWindowTest, TheSvgLegendWritesEachEntryWholeInAFaceThatExists) {
  SavedRun("a.json");
  Open("a.json");
  Window->ChartView->resize(800, 500);
  NextFile = File("chart.svg");
  Window->SaveChartSvg();
  ASSERT_TRUE(Errors.empty()) << Errors.front();

  std::vector<TSvgText> Legend;
  for (const TSvgText& Text : SvgTexts(File("chart.svg"))) {
    // A text that begins with "b " would be an exponent torn off its title. It is collected on
    // purpose, so that a split entry raises the count above 2.
    if (Text.Text.startsWith(MethodTitle("quick")) ||
        Text.Text.startsWith(MethodTitle("straight-insertion")) || Text.Text.startsWith("b "))
      Legend.push_back(Text);
  }
  ASSERT_EQ(Legend.size(), 2u) << "one text element per entry";
  const QStringList Faces = QFontDatabase::families();
  for (const TSvgText& Entry : Legend) {
    SCOPED_TRACE(Entry.Text.toStdString());
    // The exponent has two decimals, or a dash stands in its place where there is no fit; with
    // either, the entry has to end there and not be cut short.
    EXPECT_TRUE(Entry.Text.contains(QRegularExpression(", b (= \\d+\\.\\d\\d|—)$")));
    // Tahoma and Verdana are Windows faces: here they are stand-ins that
    // only the program itself knows.
    EXPECT_TRUE(Faces.contains(Entry.Family)) << Entry.Family.toStdString();
    EXPECT_NE(Entry.Family, "Tahoma");
    EXPECT_NE(Entry.Family, "Verdana");
  }
  // Measured in the face they name, the entries stand apart.
  const auto Box = [](const TSvgText& Entry) {
    QFont Font(Entry.Family);
    Font.setPixelSize(static_cast<int>(Entry.Pixels));
    const QFontMetricsF Metrics(Font);
    return QRectF(Entry.At.x(), Entry.At.y() - Metrics.ascent(),
                  Metrics.horizontalAdvance(Entry.Text), Metrics.height());
  };
  // The width is measured in the face that the file names. If the layout had been made with
  // another, narrower one, the first entry would run into the second here.
  EXPECT_FALSE(Box(Legend[0]).intersects(Box(Legend[1])));
  EXPECT_TRUE(QRectF(0, 0, 800, 500).contains(Box(Legend[0]).topLeft()));
}

TEST_F(AnalysisWindowTest, ProblemsAndWarningsMoveNothingBelowThem) {
  Window->show();
  // Layouts are settled while events are processed, so positions read before this call could still
  // be those of an unfinished layout.
  QApplication::processEvents();
  TPlanPanel& Panel = *Window->Panel;
  // Below each problem line, and below the warnings box.
  const std::vector<QWidget*> Below{Panel.PatternBoxes.begin()->second,
                                    Panel.SizesEdit,
                                    Panel.BudgetBox,
                                    Panel.CpuBox,
                                    Panel.BaselineBox,
                                    Window->Tabs};
  // The tops are taken relative to the window, so a shift anywhere above a widget shows in its
  // number, however deeply it is nested.
  const auto Places = [&] {
    std::vector<int> Tops;
    for (QWidget* Widget : Below)
      Tops.push_back(Widget->mapTo(Window.get(), QPoint(0, 0)).y());
    return Tops;
  };
  const std::vector<int> Before = Places();

  // The spoils pile up, as nothing is put right between them. By the last one the methods, the
  // sizes and the seed all show a problem, and the places must still be the first ones.
  const std::pair<const char*, std::function<void()>> Spoils[] = {
      {"no methods",
       [&] {
         for (auto& [Id, Box] : Panel.MethodBoxes)
           Box->setChecked(false);
       }},
      {"a bad size", [&] { Panel.SizesEdit->setText("10, ten"); }},
      {"a long bad size",
       [&] { Panel.SizesEdit->setText("10.." + QString(200, 'x') + ", 20:, 30"); }},
      {"a bad seed",
       [&] {
         Panel.AutoSeedBox->setChecked(false);
         Panel.SeedEdit->setText("-1");
       }},
  };
  for (const auto& [Name, Spoil] : Spoils) {
    SCOPED_TRACE(Name);
    Spoil();
    QApplication::processEvents();
    EXPECT_EQ(Places(), Before);
  }
  EXPECT_FALSE(Panel.SizesProblem->isHidden());
  EXPECT_FALSE(Panel.SeedProblem->isHidden());
  EXPECT_FALSE(Panel.MethodsProblem->isHidden());
  // A long problem is cut on the panel and whole in its tooltip.
  EXPECT_TRUE(Panel.SizesProblem->toolTip().contains(QString(200, 'x')));

  // Warnings, many lines of them, scroll in a box of their own.
  SavedRun("good.json");
  nlohmann::json Warned = lab::RunToJson(lab::ReadRecord(Dir.File("good.json")));
  Warned["warnings"] = nlohmann::json::array();
  // Eight warnings are more than the box can show at once, which the height check at the end
  // confirms.
  for (int Index = 0; Index < 8; ++Index)
    Warned["warnings"].push_back({{"kind", "governor"}, {"value", 0}, {"detail", "powersave"}});
  std::ofstream(Dir.File("warned.json")) << Warned.dump();
  Open("warned.json");
  QApplication::processEvents();
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_TRUE(Window->Warnings->isVisibleTo(Window.get()));
  // back() is the tabs, the one widget in Below that stands under the warnings box.
  EXPECT_EQ(Places().back(), Before.back());
  // The label is taller than the part of it that can be seen, so the lines that do not fit are
  // reached by scrolling and are not cut off.
  EXPECT_GT(Window->Warnings->height(), Window->WarningsArea->viewport()->height());
}

// Latin words left in Text once Allowed (method ids, file names) are taken
// out; single letters are algebra (n, i, N), and so are log and max.
QStringList LatinWords(QString Text, const QStringList& Allowed = {}) {
  // Names are taken out as plain pieces of text in the order given, so a longer name has to come
  // before one it contains: with sortbench removed first, sortbench_plugin_entry would leave
  // plugin and entry behind.
  for (const QString& Name : Allowed)
    Text.remove(Name);
  static const QRegularExpression Word("[A-Za-z]{2,}");
  QStringList Found;
  for (auto Match = Word.globalMatch(Text); Match.hasNext();) {
    const QString Latin = Match.next().captured();
    if (Latin != "log" && Latin != "max")
      Found << Latin;
  }
  return Found;
}

TEST(LabText, EveryCountFormulaTheLabWritesReadsInRussian) {
  // Five elements with the inversions (3,1), (3,2) and (5,4). The values hardly matter, as the
  // test looks at the wording of the checks and not at whether they pass.
  const std::vector<int32_t> Input{3, 1, 2, 5, 4};
  int Checked = 0;
  for (const lab::TCountFormula Formula :
       {lab::TCountFormula::QuickSort, lab::TCountFormula::BinaryInsertion,
        lab::TCountFormula::StraightInsertion, lab::TCountFormula::StraightSelection,
        lab::TCountFormula::Shaker, lab::TCountFormula::Bubble}) {
    // The third argument is left empty because no sort was counted. The checks are still made,
    // with their quantity and formula, which is all that is needed here.
    for (const lab::TCountCheck& Check :
         lab::CheckCounts(Formula, Input, {}, lab::CountInversions(Input))) {
      const QString Text = QuantityText(Check.Quantity) + ": " + CountFormulaText(Check.Formula);
      EXPECT_TRUE(LatinWords(Text).isEmpty()) << Check.Formula << " -> " << Text.toStdString()
                                              << ": " << LatinWords(Text).join(' ').toStdString();
      // Counted so that the loops cannot pass by finding nothing: the six formulas have to give at
      // least six checks together.
      ++Checked;
    }
  }
  EXPECT_GE(Checked, 6);
  EXPECT_EQ(CountFormulaText("inversions + n-1").toStdString(), "инверсии + n-1");
  EXPECT_EQ(QuantityText("pending ranges").toStdString(), "отложенные диапазоны");
}

TEST(LabText, AMachineUnlikeItsEarlierRunsReadsInRussian) {
  const struct {
    double Percent;
    const char* Shows;
  } Cases[] = {
      {6.04,
       "Машина работала на 6.0% медленнее, чем в 12 последних запусках, по пробе состояния: "
       "времена этого запуска могут быть настолько же больше."},
      {-7.5,
       "на 7.5% быстрее, чем в 12 последних запусках, по пробе состояния: времена этого "
       "запуска могут быть настолько же меньше."},
  };
  for (const auto& Case : Cases) {
    const QString Text = WarningText({lab::TWarningKind::UnlikeEarlierRuns, Case.Percent, "12"});
    EXPECT_TRUE(Text.contains(QString::fromUtf8(Case.Shows))) << Text.toStdString();
  }
}

TEST(LabText, AUsersRoutinesFaultsReadInRussian) {
  lab::TPlan Plan;
  Plan.Plugins = {{"/opt/routines/lose_element.so", "", "Теряет элемент"}};
  const std::string Input = "/tmp/faults/lose_element-random-100-fault.dat";
  // Detail is the English text of the lab. Where the lab has a function for a part of it, such as
  // InputPlace or DescribeWrongOutput, that function is called, so the wording cannot drift apart.
  // InputPlace(-1, 0) is read back as the calibration, InputPlace(2, 3) as repeat 2, input 3.
  const struct {
    const char* Name;
    lab::TFaultKind Kind;
    std::string Where;
    std::string Detail;
    const char* Shows;  // a piece the Russian must hold
  } Cases[] = {
      {"a crash in the calibration", lab::TFaultKind::Crash, "random/1000",
       lab::InputPlace(-1, 0) + ": crashed: signal 11 (Segmentation fault)",
       "(случайные, N = 1000), (калибровка, вход 0): сигнал 11 (нарушение доступа к памяти)"},
      {"a wrong result", lab::TFaultKind::WrongResult, "descending/100",
       lab::InputPlace(2, 3) + ": " +
           lab::DescribeWrongOutput(std::vector<int32_t>{1, 0}.data(),
                                    std::vector<int32_t>{0, 1}.data(), 2),
       "(повтор 2, вход 3): элемент 0 равен 1, а в упорядоченном входе — 0"},
      {"a hang on equal keys", lab::TFaultKind::Hang, "stability",
       "(equal keys, input 1): still running after 2.5 s, its time limit", "проверка устойчивости"},
      {"a worker that died, not tried again", lab::TFaultKind::Crash, "random/100",
       "the worker ended in a sample of 4 sorts with signal 9 (Killed); the sample's inputs "
       "could not be tried again: the worker ended with exit status 3",
       "код выхода 3"},
      {"a fault that did not recur", lab::TFaultKind::WrongResult, "random/100",
       lab::InputPlace(0, 1) + ": element 7 is -2, the sorted input has 5; it did not recur "
                               "when the sample's inputs were tried again in another process: "
                               "the file holds the sample's first input",
       "не повторился"},
      {"a library that hung as it loaded", lab::TFaultKind::Hang, "loading",
       "still loading after 20 s: its initialisers did not return",
       "(загрузка библиотеки), загружается дольше 20 с"},
      {"a library that crashed as it loaded", lab::TFaultKind::Crash, "loading",
       "the worker ended while loading it with signal 11 (Segmentation fault)",
       "рабочий процесс завершился при загрузке библиотеки: сигнал 11"},
      {"a counting element that threw", lab::TFaultKind::Crash, "random/10",
       "(counting): plugin:lose_element: the routine with the counting element threw an "
       "exception",
       "выбросил исключение"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const lab::TFault Fault{"plugin:lose_element", Case.Where, Case.Kind, Case.Detail, Input};
    const QString Text = FaultText(Fault, Plan);
    EXPECT_TRUE(Text.contains(QString::fromUtf8(Case.Shows))) << Text.toStdString();
    // Start and end are the same for all kinds of fault: the routine's title from the plan, then
    // the file with the input. Only the middle differs by case.
    EXPECT_TRUE(Text.startsWith("плагин: Теряет элемент: ")) << Text.toStdString();
    EXPECT_TRUE(Text.endsWith("; вход сохранён в " + QString::fromStdString(Input) + "."))
        << Text.toStdString();
    // The path and the method's id may stay in Latin letters; any other Latin word would be a
    // piece of the lab's text that was not translated.
    EXPECT_TRUE(LatinWords(Text, {QString::fromStdString(Input), "plugin:lose_element"}).isEmpty())
        << Text.toStdString();
  }
  // The references, by their routines.
  EXPECT_EQ(MethodTitle("std-sort").toStdString(), "std::sort (эталон)");
  EXPECT_EQ(MethodTitle("std-stable-sort").toStdString(), "std::stable_sort (эталон)");
}

TEST_F(AnalysisWindowTest, ARecordThatCannotBeReadOrWrittenIsToldInRussian) {
  SavedRun("good.json");
  // One good record, and copies that are each spoilt in a single place, so that the field named in
  // the message can only be that one.
  nlohmann::json Good = lab::RunToJson(lab::ReadRecord(Dir.File("good.json")));
  nlohmann::json Newer = Good, Mistyped = Good, Doubtful = Good, Crowded = Good, Relative = Good,
                 Belled = Good;
  Newer["version"] = 999;
  Mistyped["seed"] = "seven";
  // The samples are left alone, so the stored median no longer agrees with them and the reader has
  // to notice the contradiction.
  Doubtful["cells"][0]["stats"]["median_ns"] = 1.0;
  // The cells hold 10 samples from SavedRun; with a limit of 1 in the plan the first cell is
  // already in conflict with it.
  Crowded["plan"]["policy"]["max_samples"] = 1;
  Relative["plan"]["plugins"] = {
      {{"file", "lib.so"}, {"checksum", ""}, {"name", ""}, {"id", "plugin:lib"}}};
  Belled["cells"][0]["method"] = "quick\a";
  // Text is what goes into the file. 1E400 is beyond the largest double, about 1.8 * 10^308, so
  // huge.json fails on the number before its form as a record is looked at.
  const struct {
    const char* Name;
    std::string Text;  // none: the file is not there
    const char* Shows;
  } Cases[] = {
      {"empty.json", "", ": байт 1: нарушена разметка записи"},
      {"cut.json", "{\"format\": ", ": байт "},
      {"foreign.json", "{\"name\": 1}", ": это не запись прогона"},
      {"newer.json", Newer.dump(), ": поле /version: версия формата 999 новее"},
      {"mistyped.json", Mistyped.dump(), ": поле /seed: ожидалось целое число без знака"},
      {"absent.json", {}, ": не удалось прочитать: файл не найден"},
      {"huge.json", "[1E400]", ": число 1E400 не помещается в запись"},
      {"doubtful.json", Doubtful.dump(),
       ": поле /cells/0/stats/median_ns: записано 1, а по замерам ячейки выходит "},
      {"crowded.json", Crowded.dump(),
       ": поле /cells/0/samples: замеров 10, а план записи допускает не больше 1"},
      {"relative.json", Relative.dump(),
       ": поле /plan/plugins/0/file: файл плагина должен быть задан полным путём"},
      {"belled.json", Belled.dump(), ": поле /cells/0/method: имя — от 1 до "},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // absent.json is the one case that must not be written. Comparing with a std::string compares
    // the characters; two const char pointers would be compared by address.
    if (Case.Name != std::string("absent.json"))
      std::ofstream(Dir.File(Case.Name)) << Case.Text;
    Errors.clear();
    Open(Case.Name);
    ASSERT_EQ(Errors.size(), 1u);
    const QString Shown = QString::fromStdString(Errors[0]);
    EXPECT_TRUE(Shown.startsWith(File(Case.Name) + Case.Shows)) << Errors[0];
    // The file and the field named as the record names them.
    const QStringList Names{File(Case.Name),
                            "/version",
                            "/seed",
                            "/cells/0/stats/median_ns",
                            "/cells/0/samples",
                            "/plan/plugins/0/file",
                            "/cells/0/method",
                            "UTF"};
    // File names, field paths and UTF are allowed in Latin letters, as they have to match what is
    // in the record; the rest of the message must be Russian.
    EXPECT_TRUE(LatinWords(Shown, Names).isEmpty())
        << Errors[0] << ": " << LatinWords(Shown, Names).join(' ').toStdString();
  }
  // Written: a folder that is not there.
  Errors.clear();
  NextFile = File("missing-folder/run.json");
  Window->SaveRecord();
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_NE(Errors[0].find("не удалось записать: нет такого файла или папки"), std::string::npos)
      << Errors[0];
  EXPECT_TRUE(LatinWords(QString::fromStdString(Errors[0]), {NextFile.value()}).isEmpty())
      << Errors[0];
}

// The system's reasons a CSV cannot be written, from real failures (a
// small tmpfs gives a full and a read-only disk where the test may mount).
TEST_F(AnalysisWindowTest, ACsvThatCannotBeWrittenIsToldInRussian) {
  // A folder that bears the file's name and a plain file in the place of a folder give two of the
  // errors on any machine, without a mount.
  fs::create_directory(Dir.Path() / "folder.csv");
  std::ofstream(Dir.File("plain")) << "a file";
  test::TSmallTmpfs Full(Dir.Path() / "full");
  test::TSmallTmpfs ReadOnly(Dir.Path() / "read-only");
  // Filling is worth doing only on the small disk; without the mount this would be an ordinary
  // folder of the test.
  if (Full.Mounted()) {
    std::ofstream Filler(Dir.File("full/filler"), std::ios::binary);
    Filler << std::string(128 * 1024, 'x');  // more than the disk holds
  }
  // Both disks are needed: with the first one missing, MakeReadOnly is not even called, and the
  // two cases that need a mount are left out together.
  const bool Mounted = Full.Mounted() && ReadOnly.MakeReadOnly();
  const struct {
    const char* Name;
    const char* Reason;
    bool NeedsMount;
  } Cases[] = {
      {"missing-folder/run.csv", "нет такого файла или папки", false},
      {"folder.csv", "это папка", false},
      {"plain/run.csv", "путь проходит через файл, а не папку", false},
      {"full/run.csv", "на диске нет места", true},
      {"read-only/run.csv", "файловая система только для чтения", true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Where the test may not mount, the case is passed over and not failed; the other three are
    // still checked.
    if (Case.NeedsMount && !Mounted)
      continue;
    Errors.clear();
    NextFile = File(Case.Name);
    Window->SaveCsv();
    ASSERT_EQ(Errors.size(), 1u);
    const QString Shown = QString::fromStdString(Errors[0]);
    // The whole message is compared, so the order of path, failure and reason and the full stop at
    // the end are fixed as well.
    EXPECT_EQ(Shown,
              NextFile.value() + ": не удалось записать: " + QString::fromUtf8(Case.Reason) + ".")
        << Errors[0];
  }
  // Reasons no folder here gives: each worded from the system's own text.
  for (const int Reason : {EACCES, EDQUOT, EFBIG, ENAMETOOLONG, EIO}) {
    const std::string Path = "/data/run.csv";
    const QString Text =
        FileErrorText(Path + ": cannot write: " + platform::SystemErrorText(Reason), Path);
    EXPECT_TRUE(Text.startsWith("/data/run.csv: не удалось записать: ")) << Text.toStdString();
    EXPECT_TRUE(LatinWords(Text, {"/data/run.csv"}).isEmpty()) << Text.toStdString();
  }
}

// A record the reader takes but a comparison cannot: the same cell twice,
// in the record compared with or in the run shown.
TEST_F(AnalysisWindowTest, AComparisonTheLabRefusesIsToldInRussian) {
  SavedRun("good.json");
  nlohmann::json Twice = lab::RunToJson(lab::ReadRecord(Dir.File("good.json")));
  // The first cell is appended once more, which makes nine cells of eight. The JSON is still a
  // record that the reader accepts.
  Twice["cells"].push_back(Twice["cells"][0]);
  std::ofstream(Dir.File("twice.json")) << Twice.dump();
  const lab::TRunResult Good = lab::ReadRecord(Dir.File("good.json"));
  const lab::TCell& Cell = Good.Cells.front();
  // The name of the cell is built from the titles the window uses, so the test does not break when
  // a title changes.
  const QString Named = "«" + MethodTitle(Cell.Method) + " · " + PatternTitle(Cell.Pattern) +
                        " · N = " + QString::number(Cell.N) + "»";
  // The same pair of files in both orders: the message has to say on which side the doubled cell
  // is.
  const struct {
    const char* Shown;
    const char* Compared;
    const char* Where;
  } Cases[] = {
      {"good.json", "twice.json", "Во второй записи"},
      {"twice.json", "good.json", "В показанном прогоне"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Shown);
    Errors.clear();
    Open(Case.Shown);
    // Opening the record with the doubled cell raises no error; the duplicate matters only when
    // cells are matched for a comparison.
    ASSERT_TRUE(Errors.empty()) << Errors.front();
    NextFile = File(Case.Compared);
    Window->CompareWithRecord();
    ASSERT_EQ(Errors.size(), 1u);
    EXPECT_EQ(QString::fromStdString(Errors[0]),
              QString::fromUtf8(Case.Where) + " ячейка " + Named +
                  " встречается дважды: запись испорчена, сравнение невозможно.")
        << Errors[0];
    EXPECT_TRUE(Window->CompareHint->isVisibleTo(Window->CompareTable)) << "no comparison shown";
  }
}

// The worker refuses a plan only it can check: the CPU asked for is not
// one it may run on. The refusal comes back typed, worded like the rest.
TEST_F(AnalysisWindowTest, APlanTheWorkerRefusesIsToldInRussian) {
  const std::vector<int> Allowed = platform::AllowedCpus();
  ASSERT_FALSE(Allowed.empty());
  // One more than the last allowed number, so it is not in the list as long as the list runs
  // upwards.
  const int Barred = Allowed.back() + 1;
  Plan({"quick"}, {"random"}, "100");
  // The entry is added by hand, past the panel's own choices, so that the plan goes through here
  // and the refusal has to come from the worker.
  Window->Panel->CpuBox->addItem(QString::number(Barred), Barred);
  Window->Panel->CpuBox->setCurrentIndex(Window->Panel->CpuBox->count() - 1);
  Window->RunButton->click();
  // The run does start and then ends by itself, so the refusal is seen only after measuring is
  // over.
  ASSERT_TRUE(WaitUntil([&] { return !Window->Measuring(); }, std::chrono::minutes(2)));
  ASSERT_EQ(Errors.size(), 1u);
  QStringList Cpus;
  for (const int Cpu : Allowed)
    Cpus << QString::number(Cpu);
  // The list of processors is taken from this machine, which makes the whole sentence predictable
  // wherever the test runs.
  EXPECT_EQ(QString::fromStdString(Errors[0]),
            "Прогон прерван: Процессор " + QString::number(Barred) +
                " недоступен этому процессу (доступны: " + Cpus.join(", ") + ").")
      << Errors[0];
  EXPECT_TRUE(Window->RunButton->isEnabled());
}

TEST(LabText, DurationsReadAsPeopleSayThem) {
  // Rounding comes before splitting into units, so it carries over: 59.6 s becomes 60 s and reads
  // as 1 minute, 3599.6 s reads as 1 hour and not as 59 minutes 60 seconds. A negative time counts
  // as 0.
  const struct {
    double Seconds;
    const char* Text;
  } Rows[] = {
      {-1, "0 с"},
      {0, "0 с"},
      {44.6, "45 с"},
      {59.6, "1 мин"},
      {165, "2 мин 45 с"},
      {180, "3 мин"},
      {3599.6, "1 ч"},
      {3900, "1 ч 5 мин"},
      {86399, "1 дн"},
      {4 * 86400 + 3 * 3600, "4 дн 3 ч"},
      {9 * 86400 + 23.6 * 3600, "10 дн"},
      {17.2 * 86400, "17 дн"},
  };
  // At most two units are shown: 3900 s is 1 h 5 min. Hours carry into days, so 9 days 23.6 h
  // gives 10 days. A long time drops its hours: 17.2 days loses the 4.8 h, while 4 days keeps its
  // 3 h.
  for (const auto& Row : Rows)
    EXPECT_EQ(DurationText(Row.Seconds).toStdString(), Row.Text) << Row.Seconds;
}

TEST(LabText, TheTimeLeftIsAnEstimateUntilTheLabHasOne) {
  // With true, a missing value and one that rounds to 0 s both read as an estimate still to come;
  // with false, 0 is a real result and is shown as such.
  EXPECT_EQ(RemainingText(std::nullopt, true).toStdString(), "оценка…");
  EXPECT_EQ(RemainingText(0.0, true).toStdString(), "оценка…");
  EXPECT_EQ(RemainingText(0.4, true).toStdString(), "оценка…");
  EXPECT_EQ(RemainingText(0.0, false).toStdString(), "~0 с");
  EXPECT_EQ(RemainingText(165, true).toStdString(), "~2 мин 45 с");
  EXPECT_EQ(RemainingText(17 * 86400, true).toStdString(), "~17 дн");
}

// Every control a user can reach is named for a screen reader, by its own
// name, its text or the label it is the buddy of.
TEST_F(AnalysisWindowTest, EveryControlHasAnAccessibleName) {
  Window->show();
  QApplication::processEvents();
  int Controls = 0;
  // findChildren goes through the whole tree, the widgets on tabs not in front included, so a
  // control cannot escape by being hidden at the moment.
  for (QWidget* Widget : Window->findChildren<QWidget*>()) {
    const bool Control = qobject_cast<QAbstractButton*>(Widget) != nullptr ||
                         qobject_cast<QLineEdit*>(Widget) != nullptr ||
                         qobject_cast<QComboBox*>(Widget) != nullptr ||
                         qobject_cast<QAbstractSpinBox*>(Widget) != nullptr ||
                         qobject_cast<QAbstractSlider*>(Widget) != nullptr ||
                         qobject_cast<QTableWidget*>(Widget) != nullptr ||
                         qobject_cast<QTabWidget*>(Widget) != nullptr;
    // A spin box's or a combo box's own editor is spoken as the box.
    const QWidget* Parent = Widget->parentWidget();
    // Such an editor is a child widget of its box, so its parent's type is enough to recognise it.
    const bool Inner = qobject_cast<const QAbstractSpinBox*>(Parent) != nullptr ||
                       qobject_cast<const QComboBox*>(Parent) != nullptr;
    // Scroll bars and the buttons Qt makes inside its views name themselves
    // by role; only the program's controls are checked.
    const bool QtsOwn = Widget->objectName().startsWith("qt_") ||
                        qobject_cast<QScrollBar*>(Widget) != nullptr ||
                        QString(Widget->metaObject()->className()) == "QTableCornerButton";
    if (!Control || Inner || QtsOwn)
      continue;
    ++Controls;
    QAccessibleInterface* Accessible = QAccessible::queryAccessibleInterface(Widget);
    ASSERT_NE(Accessible, nullptr) << Widget->metaObject()->className();
    EXPECT_FALSE(Accessible->text(QAccessible::Name).trimmed().isEmpty())
        << Widget->metaObject()->className() << " " << Widget->objectName().toStdString()
        << " under " << (Parent ? Parent->metaObject()->className() : "nothing");
  }
  // A lower bound, so that a filter which let nothing through could not pass as a window without
  // unnamed controls.
  EXPECT_GT(Controls, 30);
  // One name is checked word for word, since the loop only asks that a name is not empty.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(Window->Panel->SeedEdit)
                ->text(QAccessible::Name)
                .toStdString(),
            "Зерно");
}

TEST_F(AnalysisWindowTest, ThePresetsBoxSaysWhenTheSizesAreTypedByHand) {
  QComboBox& Presets = *Window->Panel->SizePresetBox;
  QLineEdit& Sizes = *Window->Panel->SizesEdit;
  EXPECT_EQ(Presets.currentText().toStdString(), SizePresets().front().Title);
  // One size more than the preset has is enough to leave it; the box follows the text of the field
  // as it changes.
  Sizes.setText(Sizes.text() + ", 200000");
  EXPECT_EQ(Presets.currentText().toStdString(), "свои");
  // Typed otherwise, a preset's sizes are still that preset.
  Sizes.setText("10,20,50,100,200,500,1000");
  // The text has no spaces after its commas, so what is compared with the presets must be the
  // sizes read from it and not the string.
  EXPECT_EQ(Presets.currentText().toStdString(), SizePresets()[2].Title);
  Sizes.setText("10, ten");
  // Sizes that cannot be read match no preset either, so the box says the same as for a list typed
  // by hand.
  EXPECT_EQ(Presets.currentText().toStdString(), "свои");
  // activated is the signal Qt sends when a user picks an entry. Entry 2 of the box is preset 1,
  // as one more entry stands ahead of the presets.
  emit Presets.activated(2);
  EXPECT_EQ(Sizes.text().toStdString(),
            "10, 20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, "
            "20000, 50000, 100000");
  EXPECT_EQ(Presets.currentText().toStdString(), SizePresets()[1].Title);
}

TEST_F(AnalysisWindowTest, SavingARecordSaysSoWithItsFileName) {
  RunTinyPlan();
  // Given without an extension: the window adds it, and the message has to show the name the file
  // really got.
  NextFile = File("tiny");
  Window->SaveRecord();
  ASSERT_TRUE(Errors.empty()) << Errors.front();
  EXPECT_TRUE(fs::exists(Dir.File("tiny.json")));
  EXPECT_EQ(Window->ProgressText->text().toStdString(), "Запись сохранена: tiny.json");
  // A saved run no longer counts as unsaved, so a close after this would have nothing to ask.
  EXPECT_FALSE(Window->HoldsUnsavedRun());
}

TEST(LabText, GrowthClassesAndPatternDefinitionsReadInRussian) {
  const struct {
    std::string Class;
    const char* Text;
  } Classes[] = {
      {"", "не определён"}, {"1", "1"}, {"N", "N"}, {"N log N", "N log N"}, {"N^2", "N²"}};
  // An empty class means that none was found and gets words of its own; only the square is written
  // differently from the lab's form.
  for (const auto& Row : Classes)
    EXPECT_EQ(GrowthClassText(Row.Class).toStdString(), Row.Text) << Row.Class;
  // As the lab names the class of a quadratic count.
  EXPECT_EQ(GrowthClassText(lab::CountClass({{10, 45}, {100, 4950}, {1000, 499500}})).toStdString(),
            "N²");
  // Runs over the lab's whole catalogue, so a pattern added there without a Russian definition
  // fails here.
  for (const lab::TPatternInfo& Info : lab::PatternCatalogue()) {
    const QString Text = PatternDefinitionText(std::string(Info.Name));
    SCOPED_TRACE(std::string(Info.Name));
    EXPECT_FALSE(Text.isEmpty());
    EXPECT_TRUE(LatinWords(Text, {"SplitMix64", "swaps"}).isEmpty()) << Text.toStdString();
  }
}

TEST(LabText, TheLabsRefusalsOfAPlanReadInRussian) {
  using TProblem = lab::EPlanError::TProblem;
  // Spoil changes a plan that is valid with quick, random and 100, so ValidatePlan can stop only
  // at the intended problem. Problem is compared as a value, and Shows as a piece of the Russian
  // text.
  const struct {
    const char* Name;
    std::function<void(lab::TPlan&)> Spoil;
    TProblem Problem;
    const char* Shows;
  } Cases[] = {
      {"no method", [](lab::TPlan& P) { P.Methods.clear(); }, TProblem::NoMethod,
       "нет ни одного метода"},
      {"no pattern", [](lab::TPlan& P) { P.Patterns.clear(); }, TProblem::NoPattern,
       "нет ни одного вида"},
      {"no size", [](lab::TPlan& P) { P.Sizes.clear(); }, TProblem::NoSize,
       "нет ни одного размера"},
      {"two routines of one name",
       [](lab::TPlan& P) {
         // Both libraries are called p.so in different folders. The id is made from the file name
         // alone, so the two claim the same plugin:p.
         P.Methods = {"plugin:p"};
         P.Plugins = {{"/a/p.so", "", ""}, {"/b/p.so", "", ""}};
       },
       TProblem::SameMethodId, "У библиотек /a/p.so и /b/p.so одно имя метода «plugin:p»"},
      {"a file name that makes no method name",
       [](lab::TPlan& P) {
         // The letter n ends the escape because it is no hexadecimal digit. A name starting with a
         // to f would be drawn into the number and give another character.
         P.Methods = {"plugin:bad\x01name"};
         P.Plugins = {{"/a/bad\x01name.so", "", ""}};
       },
       TProblem::BadMethodName, "управляющий знак"},
      {"an unknown method", [](lab::TPlan& P) { P.Methods = {"nosuch"}; }, TProblem::UnknownMethod,
       "Неизвестный метод «nosuch»"},
      {"an unknown pattern", [](lab::TPlan& P) { P.Patterns = {"nosuch"}; },
       TProblem::UnknownPattern, "Неизвестный вид входных данных «nosuch»"},
      {"swaps without a count", [](lab::TPlan& P) { P.Patterns = {"swaps:x"}; }, TProblem::BadSwaps,
       "K — целое число обменов"},
      {"a baseline not in the plan",
       [](lab::TPlan& P) {
         // Two methods are needed here: with quick alone the plan would be refused for having
         // nothing to compare with the baseline, which is the next case.
         P.Methods = {"quick", "bubble"};
         P.Baseline = "nosuch";
       },
       TProblem::UnknownBaseline, "«nosuch» не из методов плана"},
      {"a baseline alone", [](lab::TPlan& P) { P.Baseline = "quick"; }, TProblem::LoneBaseline,
       "нужен ещё хотя бы один метод"},
      {"no data file", [](lab::TPlan& P) { P.Patterns = {"file"}; }, TProblem::NoDataFile,
       "загрузите в главном окне файл"},
      {"a size of 0", [](lab::TPlan& P) { P.Sizes = {0}; }, TProblem::SizeOutOfRange,
       "Размер 0 вне допустимого"},
      {"no precision", [](lab::TPlan& P) { P.Policy.PrecisionPercent = 0; }, TProblem::Precision,
       "Точность"},
      {"a negative budget", [](lab::TPlan& P) { P.Policy.BudgetSeconds = -1; }, TProblem::Budget,
       "Бюджет времени"},
      {"no samples", [](lab::TPlan& P) { P.Policy.MinSamples = 0; }, TProblem::Samples,
       "Замеров на ячейку"},
      {"no machine-event inputs", [](lab::TPlan& P) { P.Policy.MachineEventInputs = 0; },
       TProblem::EventInputs, "Машинные события"},
  };
  // Shared by the table of cases and by the two memory checks after it, which need other arguments
  // than a spoilt plan.
  const auto Check = [](const lab::EPlanError& Error, TProblem Problem, const char* Shows) {
    EXPECT_EQ(Error.Problem(), Problem);
    const QString Text = PlanErrorText(Error);
    EXPECT_TRUE(Text.contains(QString::fromUtf8(Shows))) << Text.toStdString();
    // The items are names from the plan, often in Latin letters. They are taken out in the form
    // that OutsideText gives them, which has to be the form the message shows them in.
    QStringList Items;
    for (const std::string& Item : Error.Items())
      Items << OutsideText(Item);
    Items << "swaps"
          << "UTF";
    EXPECT_TRUE(LatinWords(Text, Items).isEmpty()) << Text.toStdString();
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    lab::TPlan Plan;
    Plan.Methods = {"quick"};
    Plan.Patterns = {"random"};
    Plan.Sizes = {100};
    Case.Spoil(Plan);
    try {
      lab::ValidatePlan(Plan);
      // Reached only if ValidatePlan did not throw; without it an accepted plan would go through
      // unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const lab::EPlanError& Error) {
      Check(Error, Case.Problem, Case.Shows);
    }
  }
  // The memory a plan needs, against a small machine and a batch too large.
  lab::TPlan Plan;
  Plan.Methods = {"quick"};
  Plan.Patterns = {"random"};
  Plan.Sizes = {1'000'000};
  try {
    // A million elements of 4 bytes take 4,000,000 bytes for a single array, already four times
    // the 1,000,000 given as the machine's memory.
    lab::CheckPlanMemory(Plan, {}, 1'000'000);
    ADD_FAILURE() << "a plan larger than the machine accepted";
  } catch (const lab::EPlanError& Error) {
    Check(Error, TProblem::OverMemory, "Плану нужно около");
  }
  try {
    // The second argument gives this cell 5000 sorts in a sample. The key has to be made by
    // CellKey from the same method, pattern and size, or it would belong to no cell of the plan.
    lab::CheckPlanMemory(Plan, {{lab::CellKey("quick", "random", 1'000'000), 5000}});
    ADD_FAILURE() << "a batch beyond the runner's accepted";
  } catch (const lab::EPlanError& Error) {
    Check(Error, TProblem::BatchOverLimit, "в замере больше сортировок, чем 1,");
  }
}

TEST(LabText, ALibraryThatIsNoPluginIsToldInRussian) {
  test::TTempDir Dir;
  const std::string Notes = Dir.File("notes.so");
  std::ofstream(Notes) << "not a library";
  const std::string Missing = Dir.File("missing.so");
  // Turns a refusal into its message. A library that loads after all adds a failure and gives an
  // empty string, so the table can still be built.
  const auto Refusal = [](const std::function<void()>& Load) {
    try {
      Load();
    } catch (const lab::EPluginError& Error) {
      return std::string(Error.what());
    }
    ADD_FAILURE() << "loaded";
    return std::string();
  };
  // The first three messages are real ones, taken from LoadPlugin while the table is built. The
  // others are typed in, so a change of wording in the lab has to be repeated here.
  const struct {
    const char* Name;
    std::string Message;
    const char* Shows;
    bool Quotes;  // keeps what the loader or the file says (its checksum)
  } Cases[] = {
      {"a file that is not there", Refusal([&] { lab::LoadPlugin(Missing); }),
       "не удалось прочитать: файл не найден", false},
      {"a file that is no library", Refusal([&] { lab::LoadPlugin(Notes); }),
       "библиотека не загружается: ", true},
      {"a file that changed", Refusal([&] { lab::LoadPlugin(Notes, std::string(64, '0')); }),
       "файл изменился: его SHA-256 ", true},
      // As lab/plugins/Plugins.cpp words the rest, which need planted
      // libraries (one of another version is loaded in the window's test).
      {"no entry",
       Notes + ": not a sortbench plugin: it exports no sortbench_plugin_entry (build it with "
               "SORTBENCH_PLUGIN from sortbench/plugin.h)",
       "это не плагин sortbench", false},
      {"a short table", Notes + ": plugin table of 8 bytes; version 1 has 64",
       "таблица плагина — 8 байт, а в версии 1 их 64", false},
      {"no tracing routine", Notes + ": plugin table without its tracing routine",
       "нет сортировки с записью шагов", false},
      {"a long name", Notes + ": the display name is longer than 200 bytes",
       "название длиннее 200 байт", false},
      {"a control in the name", Notes + ": its display name: " + lab::DisplayNameProblem("a\x01"),
       "название плагина не годится: имя — от 1 до 64 печатных знаков UTF-8; в этом U+0001, "
       "управляющий знак",
       false},
      {"a name taken",
       Notes + ": method id \"plugin:notes\" is taken by /b/notes.so; rename one "
               "of the files",
       "имя метода «plugin:notes» уже у /b/notes.so", false},
      {"too many", Notes + ": no more than 256 plugins can be loaded in one process",
       "не больше 256 плагинов", false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const QString Text = LabErrorText(Case.Message);
    EXPECT_TRUE(Text.contains(QString::fromUtf8(Case.Shows))) << Text.toStdString();
    // The cases that quote hold text from the system's loader or a checksum, whose letters cannot
    // be foreseen, so the search for Latin words is left to the others.
    if (!Case.Quotes) {
      // The full paths come first and sortbench after the longer names that contain it, since the
      // names are taken out in this order.
      const QStringList Names{QString::fromStdString(Notes),
                              QString::fromStdString(Missing),
                              "sortbench_plugin_entry",
                              "SORTBENCH_PLUGIN",
                              "sortbench/plugin.h",
                              "sortbench",
                              "plugin:notes",
                              "/b/notes.so",
                              "SHA",
                              "UTF"};
      EXPECT_TRUE(LatinWords(Text, Names).isEmpty()) << Text.toStdString();
    }
  }
}

// Two runs made by hand: every kind of cell pair without a verdict of its
// own, and plans, machines that differ.
TEST(LabText, ComparisonNotesAndDifferencesReadInRussian) {
  // Makes a cell from bare times. Its statistics are not filled in, so what the comparison says of
  // it has to come from the samples.
  const auto Cell = [](const std::string& Method, int32_t N, std::vector<int64_t> Times) {
    lab::TCell Made;
    Made.Method = Made.MethodId = Method;
    Made.Pattern = "random";
    Made.N = N;
    for (const int64_t Time : Times)
      Made.Samples.push_back({Time});
    return Made;
  };
  // Twelve neighbouring values, such as 100 to 111: more than the nine a side that the comparison
  // asks for, and so narrow that 100 and 200 are clearly apart.
  const auto Around = [](int64_t Time) {
    std::vector<int64_t> Times;
    for (int64_t i = 0; i < 12; ++i)
      Times.push_back(Time + i);
    return Times;
  };
  lab::TRunResult First, Second;
  First.Plan.Methods = Second.Plan.Methods = {"quick", "bubble"};
  First.Plan.Patterns = Second.Plan.Patterns = {"random"};
  First.Plan.Sizes = {100, 200, 300};
  // The runs differ on purpose in sizes, budget, seed and completeness, which are the four lines
  // expected of the plan, and in the kernel, which belongs to the machine.
  Second.Plan.Sizes = {100, 200, 300, 1000};
  Second.Plan.Policy.BudgetSeconds.reset();
  First.Seed = 1;
  Second.Seed = 2;
  Second.Partial = true;
  First.Machine.Kernel = "6.1";
  Second.Machine.Kernel = "6.8";
  First.Cells = {Cell("quick", 100, Around(100)), Cell("quick", 200, {0, 5, 6}),
                 Cell("quick", 300, {7, 8, 9}), Cell("bubble", 100, Around(100))};
  // Copied before the cells are spoilt, so the second and third pairs stay equal on both sides and
  // only the first and the last are changed afterwards.
  Second.Cells = First.Cells;
  // The first pair has a different obstacle on each side, skipped in one run and failed in the
  // other, and the note has to name both.
  First.Cells[0].Status = lab::TCellStatus::Skipped;
  Second.Cells[0].Fault = lab::TFault{"quick", "random/100", lab::TFaultKind::Crash, "", ""};
  // About twice as slow with enough samples, so the interval alone would call it slower;
  // MachineChanged is what turns that verdict into a note.
  Second.Cells[3] = Cell("bubble", 100, Around(200));
  Second.Cells[3].MachineChanged = true;
  const lab::TComparison Comparison = lab::CompareRuns(First, Second);
  ASSERT_EQ(Comparison.Cells.size(), 4u);
  const char* Notes[] = {"в первой: ячейка пропущена; во второй: сбой метода",
                         "есть замер нулевого времени",
                         "замеров 3 и 3; нужно не меньше 9 с каждой стороны",
                         ("по интервалу медленнее, но скорость машины менялась, пока ячейку "
                          "мерили во второй записи")};
  // The second pair has a time of 0 and also just three samples; its note names the zero. The
  // third has the three samples alone and gets the note about their number.
  for (std::size_t i = 0; i < std::size(Notes); ++i) {
    const QString Text = CompareNoteText(Comparison.Cells[i], Comparison);
    EXPECT_EQ(Text.toStdString(), Notes[i]) << Comparison.Cells[i].Note;
  }
  // The plans, each difference in the lab's order.
  QStringList Differences;
  for (const lab::TPlanField Field : lab::ChangedPlanFields(First, Second))
    Differences << PlanDifferenceText(Field, First, Second);
  // The list of fields and the lab's own list of differences must be equally long, so no
  // difference is left without a Russian text.
  EXPECT_EQ(Differences.size(), static_cast<qsizetype>(lab::PlanDifferences(First, Second).size()));
  EXPECT_EQ(Differences.join("\n").toStdString(),
            "зерно: 1 → 2\nразмеры: 100, 200, 300 → 100, 200, 300, 1000\n"
            "бюджет: 3 мин → без предела\nпрогон: полный → остановлен до конца");
  const std::vector<lab::TRunDifference> Machines = lab::RunDifferenceList(First, Second);
  ASSERT_EQ(Machines.size(), 1u);
  EXPECT_EQ(RunDifferenceText(Machines[0]).toStdString(), "ядро: «6.1» → «6.8»");
}

TEST(LabText, TheForecastWarnsOfAPlanTheRunWouldAskAboutOrRefuse) {
  // 8 * 2^30 = 8589934592 bytes, 8 GiB. The 64-bit type comes before the shift because the result
  // does not fit into 32 bits.
  constexpr int64_t kMachine = int64_t{8} << 30;
  lab::TPlan Cheap;
  Cheap.Methods = {"quick"};
  Cheap.Patterns = {"random"};
  Cheap.Sizes = {100};
  lab::TPlan Huge = Cheap;
  Huge.Methods = {"bubble"};
  Huge.Sizes = {100, 100'000'000};
  lab::TPlan Unbounded = Huge;
  Unbounded.Policy.BudgetSeconds.reset();
  // Takes the same steps for all cases: predict the time, add the budget and the memory needed,
  // and hold that against what is allowed.
  const auto Line = [](const lab::TPlan& Plan, int64_t Allowed) {
    return ForecastText(lab::PredictPlan(Plan), Plan.Policy.BudgetSeconds,
                        lab::PlanMemoryNeed(Plan).Bytes, Allowed);
  };
  // The cheap plan appears twice: with 8 GiB it gives no warning, with 1 byte it cannot start. The
  // difference is in the machine alone, not in the plan.
  const struct {
    const char* Name;
    TForecastText Shown;
    bool Warning;
    const char* Shows;
  } Cases[] = {
      {"a plan of seconds", Line(Cheap, kMachine), false, "Прогноз: ~"},
      {"far beyond its budget", Line(Huge, kMachine), true, "(бюджет; всё — ~"},
      {"days without a budget", Line(Unbounded, kMachine), true, " дн без бюджета"},
      {"beyond the machine's memory", Line(Cheap, 1), true, "не запустится"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(Case.Shown.Warning, Case.Warning) << Case.Shown.Text.toStdString();
    EXPECT_TRUE(Case.Shown.Text.contains(QString::fromUtf8(Case.Shows)))
        << Case.Shown.Text.toStdString();
    EXPECT_TRUE(Case.Shown.Text.contains("память ~")) << Case.Shown.Text.toStdString();
    EXPECT_TRUE(LatinWords(Case.Shown.Text).isEmpty()) << Case.Shown.Text.toStdString();
  }
}

TEST_F(AnalysisWindowTest, ThePlansForecastFollowsItsEditsAndMovesNothing) {
  Window->show();
  Plan({"quick"}, {"random"}, "100");
  QApplication::processEvents();
  const QString Cheap = Window->Forecast->text();
  EXPECT_TRUE(Cheap.startsWith("Прогноз: ~")) << Cheap.toStdString();
  // The colour stands for the warning here: absent for a plan of seconds, present for the one of
  // days below.
  EXPECT_FALSE(Window->Forecast->styleSheet().contains("#b00000"));
  // The button's place is noted while the forecast is short, since the longer line of the next
  // plan must not push it.
  const int ButtonTop = Window->RunButton->mapTo(Window.get(), QPoint(0, 0)).y();

  Plan({"bubble"}, {"random"}, "100, 100000000");
  Window->Panel->NoBudgetBox->setChecked(true);
  QApplication::processEvents();
  EXPECT_TRUE(Window->Forecast->text().contains(" дн")) << Window->Forecast->text().toStdString();
  EXPECT_TRUE(Window->Forecast->styleSheet().contains("#b00000"));
  EXPECT_EQ(Window->RunButton->mapTo(Window.get(), QPoint(0, 0)).y(), ButtonTop);

  // After a run the plan is the same: so is its line (it was read while the
  // panel was still disabled, and came out empty).
  RunTinyPlan();
  // RunTinyPlan enters the same plan as at the start, so the line must again begin as it did then.
  EXPECT_TRUE(Window->Forecast->text().startsWith("Прогноз: ~"))
      << Window->Forecast->text().toStdString();

  // No plan, no forecast.
  Window->Panel->SizesEdit->setText("ten");
  // The tooltip has to go together with the text; left behind, it would still describe the plan
  // before.
  EXPECT_TRUE(Window->Forecast->text().isEmpty());
  EXPECT_TRUE(Window->Forecast->toolTip().isEmpty());
}

// A routine's file whose name makes no method name: only the lab sees it.
TEST_F(AnalysisWindowTest, APlanTheLabRefusesIsNamedInRussianAndBlocksTheRun) {
  lab::TPluginInfo Bad;
  Bad.File = "/opt/routines/bad\x01name.so";
  // The id is made from the file name, so the control character ends up in it, and that is what
  // the plan is refused for.
  Bad.Id = lab::PluginMethodId(Bad.File);
  Bad.Name = "Плохое имя";
  Bad.Checksum = std::string(64, '0');
  // The checksum has the right length and the version is the program's own, which leaves the name
  // as the only thing to object to.
  Bad.Version = lab::kPluginAbiVersion;
  Window->Panel->AddPlugin(Bad);
  ASSERT_FALSE(Window->Panel->Problems().isEmpty());
  EXPECT_TRUE(Window->Panel->Problems().front().startsWith("Имя метода «"))
      << Window->Panel->Problems().front().toStdString();
  EXPECT_FALSE(Window->Panel->MethodsProblem->isHidden());
  // The same sentence has to stand in the list of problems and on the label at the methods, so the
  // user finds it where the cause is.
  EXPECT_EQ(Window->Panel->MethodsProblem->text(), Window->Panel->Problems().front());
  EXPECT_FALSE(Window->RunButton->isEnabled());
  Window->StartRun();
  ASSERT_EQ(Errors.size(), 1u);
  // The error shows the panel's problems joined by spaces, so refusing the start adds no wording
  // of its own.
  EXPECT_EQ(QString::fromStdString(Errors[0]), Window->Panel->Problems().join(" "));
  EXPECT_FALSE(Window->Measuring());
}

TEST(ResultTables, ACellLeftUncountedSaysWhyInItsRow) {
  lab::TRunResult Run;
  Run.Plan.Methods = {"quick", "bubble"};
  Run.Plan.Patterns = {"random"};
  Run.Plan.Sizes = {100, 1000};
  Run.Partial = true;  // stopped: no machine events were counted
  // An empty note stands for a cell that was counted. It gets counts without any checks, which is
  // why its verdict is that there is no formula.
  const auto Made = [](const std::string& Method, int32_t N, const std::string& Note) {
    lab::TCell Cell;
    Cell.Method = Cell.MethodId = Method;
    Cell.Pattern = "random";
    Cell.N = N;
    Cell.CountsNote = Note;
    if (Note.empty())
      Cell.Counts = lab::TCellCounts{};
    return Cell;
  };
  // Four cells, four outcomes: counted, not measured to the end, too dear to count, and left out
  // because of a fault in another cell. The order is that of Verdicts below.
  Run.Cells = {Made("quick", 100, ""), Made("quick", 1000, "not measured"),
               Made("bubble", 100, "left uncounted: predicted 12.5 s"),
               Made("bubble", 1000, "not counted: the plugin's fault in another cell")};
  const char* Verdicts[] = {"нет формулы", "не считалось: ячейка не замерена до конца",
                            "не хватило бюджета: счёт занял бы ~12.5 с",
                            "не считалось: сбой метода в другой ячейке"};
  // The verdict in column 5 must not depend on machine events. Only when the plan asks for them
  // does column 6 say that they were not counted, as the run is partial.
  for (const bool Events : {false, true}) {
    SCOPED_TRACE(Events ? "with machine events" : "without");
    Run.Plan.Policy.MachineEvents = Events;
    QTableWidget Table;
    FillCountsTable(Table, Run, "random");
    ASSERT_EQ(Table.rowCount(), 4);
    for (int Row = 0; Row < 4; ++Row) {
      EXPECT_EQ(Table.item(Row, 5)->text().toStdString(), Verdicts[Row]);
      if (Events) {
        EXPECT_EQ(Table.item(Row, 6)->text().toStdString(), "не считалось: прогон не закончен");
      }
    }
  }
}

// While a run greys the panel, the seed's field greys as the sizes' does:
// the same ground, and its hint in the ink of their typed text.
TEST_F(AnalysisWindowTest, TheSeedFieldGreysLikeTheOthersWhileTheRunGreysThePanel) {
  TPlanPanel& Panel = *Window->Panel;
  Window->show();
  Panel.setEnabled(false);
  QApplication::processEvents();
  // The seed's field must be empty so that it shows its hint, and the sizes' field filled so that
  // it shows typed text; otherwise two hints or two texts would be compared.
  ASSERT_TRUE(Panel.SeedEdit->text().isEmpty());
  ASSERT_FALSE(Panel.SizesEdit->text().isEmpty());
  // One pixel at half height, close to the right edge: inside the border and away from a short
  // text at the left.
  const auto Ground = [](const QImage& Image) {
    return Image.pixelColor(Image.width() - 4, Image.height() / 2);
  };
  // The darkest pixel of the text: its ink, where a stem covers a pixel.
  const auto Ink = [](const QImage& Image) {
    // Starts from white and keeps the darkest pixel. Three pixels at the border are left out, as a
    // frame darker than the text would win, and only the left half, where the text begins, is
    // searched.
    QColor Darkest = Qt::white;
    for (int Y = 3; Y < Image.height() - 3; ++Y) {
      for (int X = 3; X < Image.width() / 2; ++X) {
        if (Image.pixelColor(X, Y).lightness() < Darkest.lightness())
          Darkest = Image.pixelColor(X, Y);
      }
    }
    return Darkest;
  };
  const QImage Seed = Panel.SeedEdit->grab().toImage();
  const QImage Sizes = Panel.SizesEdit->grab().toImage();
  EXPECT_EQ(Ground(Seed).name(), Ground(Sizes).name());
  // Other glyphs cover their pixels a little differently; a hint in the
  // enabled ink is some 70 levels darker.
  EXPECT_NEAR(Ink(Seed).lightness(), Ink(Sizes).lightness(), 8)
      << Ink(Seed).name().toStdString() << " " << Ink(Sizes).name().toStdString();
}

}  // namespace
}  // namespace sortbench::ui
