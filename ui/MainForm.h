// The main window: three commands over the source array and its six working
// copies, the report pane and the two array lists.
#pragma once

#include <QElapsedTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "lab/commands/RunEstimate.h"
#include "lab/worker/WindowRequests.h"
#include "platform/Priority.h"
#include "sorting/IntArray.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/ErrorDisplay.h"

class QFileDialog;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace sortbench {

// The array sizes of one test series, in order.
inline constexpr std::array<int32_t, 5> kTestSeriesSizes{10, 100, 1000, 10000, 100000};

// The name of the environment variable with which the end-to-end smoke test
// shortens the series; nothing else sets it.
inline constexpr const char* kSmokeTestSeriesVariable = "SORTBENCH_SMOKE_TEST_SERIES";

// Sizes written as "10,100,1000": each at least 1. Nothing for a null,
// empty or malformed text.
std::optional<std::vector<int32_t>> ParseTestSeriesSizes(const char* Text);

namespace ui {
class TAnalysisWindow;
class TCommandWorker;
struct TAnalysisServices;
}  // namespace ui

// What the window needs from outside. The defaults are the program's own;
// tests answer the boxes, shorten the series, fake the priority and put a
// fake counter in the measuring worker.
struct TFormServices {
  std::function<std::optional<QString>(QFileDialog& Dialog)> RunOpenDialog = &ui::RunDataFileDialog;
  std::function<bool(QWidget* Owner)> ConfirmTestSeries = &ui::AskTestSeriesConfirmation;
  ui::TShowErrorBox ShowErrorBox = &ui::ShowErrorMessageBox;
  std::vector<int32_t> TestSeriesSizes{kTestSeriesSizes.begin(), kTestSeriesSizes.end()};
  const platform::TPriorityControl* Priority = &platform::SystemPriorityControl();
  // Read when a command starts; null: the worker times with the system's counter.
  const lab::TFakeCounterSettings* WorkerFakeCounter = nullptr;
  // The previous runs' times on this machine, for the time-left estimate;
  // empty: none kept.
  std::string CellTimesFile;
  // Tests answer the analysis window's boxes through this; null: the
  // program's own.
  std::function<void(ui::TAnalysisServices& Services)> AdjustAnalysisServices;
  // Where the windows' places are kept (the analysis window's too); empty:
  // the user's settings.
  QString SettingsFile;
};

// Where the program keeps its previous runs' times: the user's cache folder.
std::string DefaultCellTimesFile();

class TForm1 final : public QWidget {
 public:
  explicit TForm1(TFormServices Services = {}, QWidget* Parent = nullptr);
  ~TForm1() override;

  // The components, owned by the window.
  ui::TListBox* lboxInitialArray;
  ui::TMemo* memoResults;
  QPushButton* btnStart;
  QPushButton* btnTest;
  QPushButton* btnLoad;
  QLabel* Label1;
  QLabel* Label2;
  QFileDialog* DatOpenDialog;
  ui::TListBox* lboxSortedArray;
  QLabel* Label3;
  // Shown only while "Старт" or "Тест" measures.
  QProgressBar* pbProgress;
  QLabel* lblProgress;
  QPushButton* btnStop;
  // Opens the analysis window.
  QPushButton* btnAnalysis;

  // The handlers. Each runs its command's steps in order; an error ends the
  // command at the failing step and goes to the error box.
  void btnStartClick(QObject* Sender);
  void FormCreate(QObject* Sender);
  void btnLoadClick(QObject* Sender);
  void btnTestClick(QObject* Sender);
  // Ends the running command at once: its finished lines stay, no log; the
  // progress text says it was stopped.
  void btnStopClick(QObject* Sender);
  // Shows the analysis window, made on first use.
  void btnAnalysisClick(QObject* Sender);

  // The analysis window once opened, else null.
  ui::TAnalysisWindow* AnalysisWindow() const { return FAnalysis.get(); }

  // A command is measuring in the worker.
  bool Measuring() const { return FWorker != nullptr; }
  // The worker's process id while measuring, else 0.
  pid_t WorkerPid() const;

 protected:
  void showEvent(QShowEvent* Event) override;
  void keyPressEvent(QKeyEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;

 private:
  using THandler = void (TForm1::*)(QObject* Sender);

  void CreateControls();
  void BindCommand(QPushButton* Button, THandler Handler);
  void RunCommand(THandler Handler, QObject* Sender);
  std::optional<QString> RunDatOpenDialog();

  // The command in the worker: its start, each line back, its end.
  void BeginCommand(const lab::TWindowRequest& Request, std::vector<int32_t> Sizes);
  void WorkerMessage(const lab::TWindowMessage& Message);
  void WorkerFailed(const std::string& What);
  void EndCommand();
  void ShowError(const std::exception& E);
  void ShowProgress();
  // The analysis window measures: no command may start meanwhile.
  void AnalysisMeasuring(bool Measuring);
  void RefuseWhileAnalysing() const;

  TFormServices FServices;
  bool FShownBefore = false;
  ui::TCommandWorker* FWorker = nullptr;
  bool FStartCommand = false;  // "Старт", not "Тест"
  std::optional<lab::TRunEstimate> FEstimate;
  lab::TCellTimes FPreviousTimes;
  QElapsedTimer FCellClock;
  QTimer* FProgressTimer;
  // "Старт" has a loaded file to measure (not a series' generated array).
  bool FDataFileLoaded = false;
  std::array<bool, 3> FEnabledBeforeAnalysis{};  // "Старт", "Тест", "Загрузить"
  std::unique_ptr<ui::TAnalysisWindow> FAnalysis;
};

// The source array and the six working arrays, in method order.
extern IntArray InitialArray;
extern IntArray QuickArray;
extern IntArray BinaryInsertionArray;
extern IntArray StraightInsertionArray;
extern IntArray SelectionArray;
extern IntArray ShakerArray;
extern IntArray BubbleArray;

// The main window, set once when the program creates it.
extern TForm1* Form1;

}  // namespace sortbench
