// The analysis window: plan a lab run, run it in the measuring worker with
// progress and a stop, and read it as tables of times and counts and as a
// growth chart; save the run as a record, CSV or picture, reopen a record
// and compare two. One measurement at a time in the whole program: the main
// window and this one tell each other when they measure.
#pragma once

#include <QElapsedTimer>
#include <QMainWindow>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "lab/analysis/Compare.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/Results.h"
#include "lab/worker/PlanSession.h"
#include "ui/Dialogs.h"
#include "ui/ErrorDisplay.h"
#include "ui/GrowthChart.h"

class QAction;
class QChartView;
class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QTabWidget;
class QTimer;

namespace sortbench::ui {

class TPlanPanel;
class TWatchPanel;

// What the window needs from outside; tests answer the boxes.
struct TAnalysisServices {
  TShowErrorBox ShowErrorBox;  // empty: the program's error box
  // Asks for a file: to save (Save) or to open. Nothing when cancelled.
  std::function<std::optional<QString>(QWidget* Owner, bool Save, const QString& Caption,
                                       const QString& Filter)>
      AskFileName;  // empty: the toolkit's file dialog
  // True while the main window measures: the run cannot start.
  std::function<bool()> OtherMeasuring;
  // Told when this window starts and ends measuring.
  std::function<void(bool Measuring)> MeasuringChanged;
  // Where a user's routine's failing input is saved; empty: the current folder.
  std::string FaultFolder;
  // Asks whether to load code that the user did not choose here (a
  // record's routines, a file others may change); Text is plain text. True
  // only for yes. Empty: the program's question box.
  std::function<bool(QWidget* Owner, const QString& Text)> AskLoadCode;
  // Asks whether to start a plan predicted far beyond its budget, or long
  // with none; Text is plain text. True only for yes. Empty: the program's
  // question box.
  std::function<bool(QWidget* Owner, const QString& Text)> AskLongRun;
  // Asks whether to save a run going on or not saved yet before the window
  // closes. Empty: the program's question box.
  std::function<TSaveAnswer(QWidget* Owner)> AskSaveRun;
  // Where the window's size and place are kept; empty: the user's settings.
  QString SettingsFile;
};

// The comparison tab's words before there is a comparison: the menu path
// that makes one.
QString CompareHintText();

class TAnalysisWindow final : public QMainWindow {
 public:
  explicit TAnalysisWindow(TAnalysisServices Services = {}, QWidget* Parent = nullptr);
  ~TAnalysisWindow() override;

  // Offers the main window's loaded data file as a pattern (empty: none).
  void SetDataFile(IntArray Values);
  // The main window starts or ends a command: no run may start meanwhile.
  void SetOtherMeasuring(bool Measuring);

  // Placed on its screen before it is first shown.
  void setVisible(bool Visible) override;

  bool Measuring() const { return FSession != nullptr; }
  // A run goes on, or its results are not saved as a record yet.
  bool HoldsUnsavedRun() const { return Measuring() || FUnsaved; }
  // Before the window closes: asks whether to save such a run, and saves
  // it or lets it go. False when the user keeps the window open (cancelled
  // the question or the file dialog, or the save failed).
  bool ConfirmClose();
  pid_t WorkerPid() const;
  // The run shown: the one in progress, the last one, or a reopened record.
  const lab::TRunResult& Run() const { return FRun; }

  // The commands, as the buttons and menu call them; an error goes to the
  // error box.
  void StartRun();
  void StopRun();
  void SaveRecord();
  void SaveCsv();
  void SaveChartPng();
  void SaveChartSvg();
  void OpenRecord();
  void CompareWithRecord();
  // "Добавить метод…": a user's routine, asked about in a worker off this
  // thread, joins the plan and the watch tab.
  void AddMethod();
  bool Inspecting() const { return FInspecting; }

  TPlanPanel* Panel;
  QLabel* Forecast;        // the plan's time and memory before it runs
  QPushButton* RunButton;  // "Запустить" / "Остановить"
  QProgressBar* Progress;
  QLabel* ProgressText;
  QLabel* Warnings;
  QScrollArea* WarningsArea;  // of a fixed height, so the tabs stay put
  QComboBox* PatternBox;
  QComboBox* ScaleBox;
  QTabWidget* Tabs;
  QTableWidget* TimeTable;
  QChartView* ChartView;
  QTableWidget* CountsTable;
  QTableWidget* CompareTable;
  QLabel* CompareHint;  // over the empty comparison table
  TWatchPanel* Watch;   // a method sorting, step by step
  QLabel* Source;       // where the shown run came from

 protected:
  void closeEvent(QCloseEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;

 private:
  void Guarded(const std::function<void()>& Command);
  void StartRunNow();
  bool SaveRecordNow();
  void SaveCsvNow();
  void SaveChartPngNow();
  void SaveChartSvgNow();
  void OpenRecordNow();
  void CompareWithRecordNow();
  void AddMethodNow();
  void Inspected(const std::optional<lab::TPluginInfo>& Plugin, const QString& Error);
  void ShowError(const QString& Text);
  bool AskLoadCode(const QString& Text);
  bool AskLongRun(const QString& Text);
  TSaveAnswer AskSaveRun();
  void ClearComparison();
  // Without a comparison with a record: the run's ratios over its plan's
  // baseline, or the hint when it has none.
  void ShowBaselineRatios();
  std::optional<QString> AskFile(bool Save, const QString& Caption, const QString& Filter);
  void PumpRun();
  void EndRun();
  void ShowRun();
  void ShowPattern();
  void UpdateControls();
  void ShowForecast();

  TAnalysisServices FServices;
  // The run's progress and cells, as its session tells them.
  struct TRunView final : lab::TRunObserver {
    explicit TRunView(TAnalysisWindow& Owner) : Window(Owner) {}
    void OnProgress(const lab::TProgress& Now) override;
    void OnCell(const lab::TCell& Cell) override;
    void OnPass(int32_t Pass, const std::vector<lab::TCell>& Provisional) override;
    TAnalysisWindow& Window;
  };
  TRunView FRunView{*this};
  std::unique_ptr<lab::TPlanSession> FSession;  // while a run goes on
  QTimer* FPumpTimer;
  // Cells still sampling changed since the tables were last drawn; drawn
  // again at most every kRedrawMilliseconds, not at every (pattern, N).
  bool FRunChanged = false;
  QElapsedTimer FDrawn;
  static constexpr int kRedrawMilliseconds = 250;
  bool FOtherMeasuring = false;
  bool FShownBefore = false;
  lab::TRunResult FRun;
  std::optional<lab::TComparison> FComparison;
  bool FUnsaved = false;                 // the run's results are not in a record yet
  std::vector<QAction*> FRecordActions;  // need a run to act on
  bool FInspecting = false;
  std::jthread FInspector;  // last: joined before the rest goes
};

}  // namespace sortbench::ui
