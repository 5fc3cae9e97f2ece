#include "ui/AnalysisWindow.h"

#include <QAction>
#include <QChart>
#include <QChartView>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QSplitter>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "lab/analysis/Growth.h"
#include "lab/measure/Conditions.h"
#include "lab/measure/PlanMemory.h"
#include "lab/measure/PlanPrediction.h"
#include "lab/measure/Runner.h"
#include "lab/record/Csv.h"
#include "lab/record/Record.h"
#include "lab/record/RunHistory.h"
#include "lab/worker/PlanSession.h"
#include "lab/worker/PluginRequests.h"
#include "platform/Machine.h"
#include "ui/Dialogs.h"
#include "ui/LabText.h"
#include "ui/PlanPanel.h"
#include "ui/ResultTables.h"
#include "ui/WatchPanel.h"
#include "ui/WindowPlacement.h"

namespace sortbench::ui {
namespace {

// The plan's column at its narrowest.
constexpr int kPlanMinimumWidth = 300;
// The warnings box shows this many lines and scrolls the rest: its height
// never changes, so the tabs below it stay where they are.
constexpr int kWarningLines = 3;
constexpr int kWarningPadding = 4;
// The prediction's line may wrap once in the plan's narrowest column.
constexpr int kForecastLines = 2;

// Where the window's size and place are kept in the settings.
constexpr const char* kPlaceKey = "AnalysisWindow";

// Menu texts that the comparison tab's hint quotes.
constexpr const char* kFileMenuText = "&Файл";
constexpr const char* kCompareActionText = "&Сравнить с записью…";

QString WithoutMnemonic(const char* Text) {
  return QString(Text).remove('&');
}

// One library as a question about loading it shows it: its path, its
// checksum when known, and whether other users may change the file.
QString PluginFileText(const std::string& File, const std::string& Checksum) {
  QString Text = OutsideText(File) + "\n";
  if (!Checksum.empty())
    Text += "SHA-256 " + OutsideText(Checksum) + "\n";
  if (!lab::PluginFileWarning(File).empty())
    Text += "Внимание: этот файл могут изменить другие пользователи.\n";
  return Text;
}

// What the speed probes say of the two machines: it decides whether any
// cell may be called faster or slower.
QString MachineText(const lab::TMachineComparison& Machine) {
  if (!Machine.SlowdownPercent)
    return "Пробы скорости одной из записей неизвестны (запись прежнего формата): смену машины "
           "не отличить от смены кода.";
  const QString Percent = QString::number(std::abs(*Machine.SlowdownPercent), 'f', 0) + "% " +
                          (*Machine.SlowdownPercent >= 0 ? "медленнее" : "быстрее");
  if (Machine.Differed)
    return "Во второй записи машина работала на " + Percent +
           " по пробам скорости: ни одна ячейка не названа быстрее или медленнее.";
  return "Пробы скорости совпали (вторая на " + Percent + ").";
}

// A question in plain text whose "no" is the default: Yes says what it does.
bool AskYesNo(QWidget* Owner, QMessageBox::Icon Icon, const QString& Title, const QString& Text,
              const QString& Yes) {
  QMessageBox Box(Icon, Title, Text, QMessageBox::Yes | QMessageBox::No, Owner);
  Box.setTextFormat(Qt::PlainText);
  Box.button(QMessageBox::Yes)->setText(Yes);
  Box.button(QMessageBox::No)->setText("Отмена");
  Box.setDefaultButton(QMessageBox::No);
  return Box.exec() == QMessageBox::Yes;
}

constexpr const char* kRunText = "Запустить";
constexpr const char* kStopRunText = "Остановить";
constexpr const char* kRecordFilter = "Записи прогонов (*.json);;Все файлы (*)";

// A record read or written: its error in the window's words, the file
// named as the user chose it.
template <class TAction>
auto WithRecordErrors(const QString& Path, const TAction& Action) {
  try {
    return Action();
  } catch (const lab::ERecordError& Error) {
    throw std::runtime_error(RecordErrorText(Error.what(), Path.toStdString()).toStdString());
  }
}

// "record.json": the name a save dialog offers with its extension.
QString WithExtension(QString Path, const QString& Extension) {
  if (!Path.contains('.'))
    Path += Extension;
  return Path;
}

// What the shown run's intervals take in beyond its own samples.
QString DriftNote(const lab::TRunResult& Run) {
  if (!Run.Drift)
    return {};
  const std::optional<double> Level = Run.Drift->LevelPercent;
  return " Интервалы учитывают дрейф машины между запусками: " +
         QString::number(Run.Drift->Percent, 'f', 1) + "% по " + QString::number(Run.Drift->Runs) +
         " прежним запускам" +
         (Level ? "; этот запуск на " + QString::number(std::abs(*Level), 'f', 1) + "% " +
                      (*Level >= 0 ? "медленнее" : "быстрее") + " их медианы"
                : QString()) +
         ".";
}

}  // namespace

QString CompareHintText() {
  return "Сравнить с сохранённым прогоном: " + WithoutMnemonic(kFileMenuText) + " → " +
         WithoutMnemonic(kCompareActionText);
}

TAnalysisWindow::TAnalysisWindow(TAnalysisServices Services, QWidget* Parent)
    : QMainWindow(Parent), FServices(std::move(Services)) {
  setWindowTitle("Анализ методов сортировки");
  resize(1200, 780);

  // The plan (scrolled when the window is low) and, always in view, the
  // run's controls on the left.
  auto* Left = new QWidget;
  auto* LeftLayout = new QVBoxLayout(Left);
  LeftLayout->setContentsMargins(0, 0, 6, 6);
  Panel = new TPlanPanel;
  auto* Scroll = new QScrollArea(Left);
  Scroll->setWidget(Panel);
  Scroll->setWidgetResizable(true);
  Scroll->setFrameShape(QFrame::NoFrame);
  // Narrower than the plan when the screen is: it scrolls sideways then.
  Scroll->setMinimumWidth(kPlanMinimumWidth);
  LeftLayout->addWidget(Scroll, 1);
  // The plan's prediction, before it runs: kForecastLines lines always
  // held, so that the button below stays where it is as the line changes.
  Forecast = new QLabel(Left);
  Forecast->setWordWrap(true);
  Forecast->setTextFormat(Qt::PlainText);
  Forecast->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Forecast->setFixedHeight(kForecastLines * Forecast->fontMetrics().lineSpacing());
  LeftLayout->addWidget(Forecast);
  RunButton = new QPushButton(kRunText, Left);
  Progress = new QProgressBar(Left);
  Progress->setTextVisible(false);  // shown once a run has cells to count
  Progress->setFormat("%v из %m");
  Progress->setValue(0);
  ProgressText = new QLabel(Left);
  ProgressText->setWordWrap(true);
  // The labels below show names, details and paths from records, plugins
  // and the system: plain text, never markup.
  ProgressText->setTextFormat(Qt::PlainText);
  LeftLayout->addWidget(RunButton);
  LeftLayout->addWidget(Progress);
  LeftLayout->addWidget(ProgressText);
  for (QWidget* Control :
       std::initializer_list<QWidget*>{Forecast, RunButton, Progress, ProgressText})
    LeftLayout->setAlignment(Control, Qt::AlignBottom);

  // The results on the right: warnings above, a pattern to show, the tabs.
  auto* Right = new QWidget;
  auto* RightLayout = new QVBoxLayout(Right);
  Source = new QLabel("Прогона ещё нет: задайте план и нажмите «Запустить».", Right);
  Source->setWordWrap(true);
  Source->setTextFormat(Qt::PlainText);
  Warnings = new QLabel;
  Warnings->setWordWrap(true);
  Warnings->setTextFormat(Qt::PlainText);
  Warnings->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Warnings->setStyleSheet(QString("background: #fff4c2; border: 1px solid #d9b700; padding: %1px; "
                                  "color: #000;")
                              .arg(kWarningPadding));
  WarningsArea = new QScrollArea(Right);
  WarningsArea->setWidget(Warnings);
  WarningsArea->setWidgetResizable(true);
  WarningsArea->setFrameShape(QFrame::NoFrame);
  WarningsArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Measured on lines as shown: their marks may come from a fallback face
  // taller than the label's own (Tahoma has no "⚠"), so its line spacing
  // would cut the last line.
  Warnings->ensurePolished();  // its style sheet's padding and border count
  Warnings->setText(QStringList(kWarningLines, "⚠ ✗ Жу").join('\n'));
  WarningsArea->setFixedHeight(Warnings->sizeHint().height());
  Warnings->clear();
  // Its room stays reserved while there is nothing to warn of.
  QSizePolicy Reserved = WarningsArea->sizePolicy();
  Reserved.setRetainSizeWhenHidden(true);
  WarningsArea->setSizePolicy(Reserved);
  WarningsArea->hide();
  auto* PatternRow = new QHBoxLayout;
  PatternBox = new QComboBox(Right);
  PatternBox->setMinimumContentsLength(24);
  ScaleBox = new QComboBox(Right);
  ScaleBox->addItem("время на сортировку", static_cast<int>(TChartScale::PerSort));
  ScaleBox->addItem("время / (N·log₂N)", static_cast<int>(TChartScale::PerNLogN));
  ScaleBox->addItem("время / N²", static_cast<int>(TChartScale::PerNSquared));
  // Machine events per element, where the run counted them (valgrind).
  ScaleBox->addItem("инструкции / N", static_cast<int>(TChartScale::Instructions));
  ScaleBox->addItem("такты (оценка) / N", static_cast<int>(TChartScale::CyclesEstimate));
  ScaleBox->addItem("ошибки предсказания / N", static_cast<int>(TChartScale::BranchMisses));
  ScaleBox->addItem("промахи L1 / N", static_cast<int>(TChartScale::L1Misses));
  ScaleBox->addItem("промахи LL / N", static_cast<int>(TChartScale::LLMisses));
  auto* PatternCaption = new QLabel("Входные данные:", Right);
  PatternCaption->setBuddy(PatternBox);
  auto* ScaleCaption = new QLabel("График:", Right);
  ScaleCaption->setBuddy(ScaleBox);
  PatternRow->addWidget(PatternCaption);
  PatternRow->addWidget(PatternBox);
  PatternRow->addSpacing(16);
  PatternRow->addWidget(ScaleCaption);
  PatternRow->addWidget(ScaleBox);
  PatternRow->addStretch(1);
  Tabs = new QTabWidget(Right);
  TimeTable = new QTableWidget(Tabs);
  ChartView = new QChartView(Tabs);
  ChartView->setRenderHint(QPainter::Antialiasing);
  ChartView->setChart(MakeGrowthChart({}, TChartScale::PerSort, {}));
  CountsTable = new QTableWidget(Tabs);
  CompareTable = new QTableWidget(Tabs);
  // Until there is a comparison, the empty table says how to make one.
  CompareHint = new QLabel(CompareHintText(), CompareTable->viewport());
  CompareHint->setAlignment(Qt::AlignCenter);
  CompareHint->setWordWrap(true);
  auto* HintLayout = new QVBoxLayout(CompareTable->viewport());
  HintLayout->addWidget(CompareHint);
  Tabs->addTab(TimeTable, "Таблица");
  Tabs->addTab(ChartView, "График");
  Tabs->addTab(CountsTable, "Счёт операций");
  Tabs->addTab(CompareTable, "Сравнение");
  Watch = new TWatchPanel(Tabs);
  Tabs->addTab(Watch, "Наблюдать");
  // What a screen reader says for each control; the fields of the plan and
  // of the watch tab name themselves where they are made.
  for (const auto& [Widget, Name] : std::initializer_list<std::pair<QWidget*, const char*>>{
           {Forecast, "Прогноз прогона"},
           {Progress, "Ход прогона"},
           {ProgressText, "Состояние прогона"},
           {Source, "Откуда показанный прогон"},
           {Warnings, "Предупреждения"},
           {PatternBox, "Входные данные для таблиц и графика"},
           {ScaleBox, "Шкала графика"},
           {Tabs, "Результаты"},
           {TimeTable, "Таблица времён"},
           {ChartView, "График роста времени"},
           {CountsTable, "Счёт операций"},
           {CompareTable, "Сравнение с записью или внутри прогона"},
           {Watch, "Наблюдать сортировку"}})
    Widget->setAccessibleName(Name);
  RightLayout->addWidget(Source);
  RightLayout->addWidget(WarningsArea);
  RightLayout->addLayout(PatternRow);
  RightLayout->addWidget(Tabs, 1);

  auto* Split = new QSplitter;
  Split->addWidget(Left);
  Split->addWidget(Right);
  Split->setStretchFactor(1, 1);
  Split->setChildrenCollapsible(false);
  Split->setSizes({Panel->sizeHint().width() + 24, width()});
  setCentralWidget(Split);

  // Mnemonics work with a Russian keyboard layout only; F10 and the Ctrl
  // keys work with any.
  QMenu* File = menuBar()->addMenu(kFileMenuText);
  File->addAction("&Открыть запись…", QKeySequence::Open, this, [this] { OpenRecord(); });
  FRecordActions = {
      File->addAction(kCompareActionText, this, [this] { CompareWithRecord(); }),
      File->addAction("Сохранить &запись…", QKeySequence::Save, this, [this] { SaveRecord(); }),
      File->addAction("Сохранить &CSV…", QKeySequence(Qt::CTRL | Qt::Key_E), this,
                      [this] { SaveCsv(); }),
      File->addAction("Сохранить график &PNG…", this, [this] { SaveChartPng(); }),
      File->addAction("Сохранить график &SVG…", this, [this] { SaveChartSvg(); })};
  File->addSeparator();
  File->addAction("За&крыть", QKeySequence::Close, this, &QWidget::close);
  QMenu* View = menuBar()->addMenu("&Вид");
  for (int Index = 0; Index < Tabs->count(); ++Index) {
    QAction* Show = View->addAction(Tabs->tabText(Index), this,
                                    [this, Index] { Tabs->setCurrentIndex(Index); });
    Show->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + Index)));
  }

  auto* OpenMenu = new QShortcut(QKeySequence(Qt::Key_F10), this);
  connect(OpenMenu, &QShortcut::activated, this, [this] {
    menuBar()->setFocus(Qt::MenuBarFocusReason);
    menuBar()->setActiveAction(menuBar()->actions().value(0));
  });
  // Ctrl+R starts a run (and stops one, as the button does); Escape stops.
  auto* Run = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
  connect(Run, &QShortcut::activated, RunButton, &QPushButton::click);
  auto* Stop = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(Stop, &QShortcut::activated, this, [this] {
    if (Measuring())
      StopRun();
  });
  connect(Panel->AddMethodButton, &QPushButton::clicked, this, [this] { AddMethod(); });
  connect(RunButton, &QPushButton::clicked, this, [this] { Measuring() ? StopRun() : StartRun(); });
  connect(PatternBox, &QComboBox::currentIndexChanged, this, [this] { ShowPattern(); });
  connect(ScaleBox, &QComboBox::currentIndexChanged, this, [this] { ShowPattern(); });
  Panel->OnChanged = [this] {
    ShowForecast();
    UpdateControls();
  };
  FPumpTimer = new QTimer(this);
  FPumpTimer->setInterval(lab::TWorkerChannel::kPollMilliseconds);
  connect(FPumpTimer, &QTimer::timeout, this, [this] { PumpRun(); });
  ClearComparison();
  ShowForecast();
  UpdateControls();
}

TAnalysisWindow::~TAnalysisWindow() = default;  // the session ends its worker

pid_t TAnalysisWindow::WorkerPid() const {
  return FSession != nullptr ? FSession->WorkerPid() : 0;
}

void TAnalysisWindow::SetDataFile(IntArray Values) {
  Panel->SetDataFile(std::move(Values));
}

void TAnalysisWindow::SetOtherMeasuring(bool Measuring) {
  FOtherMeasuring = Measuring;
  UpdateControls();
}

// Caught here, at the edge of our own code: an exception must not unwind
// through Qt's widget code.
void TAnalysisWindow::Guarded(const std::function<void()>& Command) {
  try {
    Command();
  } catch (const lab::EPlanError& Error) {
    ShowError(PlanErrorText(Error));
  } catch (const lab::EPluginError& Error) {
    ShowError(LabErrorText(Error.what()));
  } catch (const std::exception& Error) {
    ShowError(QString::fromStdString(Error.what()));
  }
}

void TAnalysisWindow::ShowError(const QString& Text) {
  const TShowErrorBox& Box = FServices.ShowErrorBox ? FServices.ShowErrorBox : &ShowErrorMessageBox;
  Box(this, windowTitle(), MessageWithPeriod(Text));
}

bool TAnalysisWindow::AskLongRun(const QString& Text) {
  if (FServices.AskLongRun)
    return FServices.AskLongRun(this, Text);
  return AskYesNo(this, QMessageBox::Question, "Долгий прогон", Text, "Запустить");
}

bool TAnalysisWindow::AskLoadCode(const QString& Text) {
  if (FServices.AskLoadCode)
    return FServices.AskLoadCode(this, Text);
  return AskYesNo(this, QMessageBox::Warning, "Загрузить код?", Text, "Загрузить");
}

TSaveAnswer TAnalysisWindow::AskSaveRun() {
  if (FServices.AskSaveRun)
    return FServices.AskSaveRun(this);
  return AskSaveRunResults(this, windowTitle());
}

std::optional<QString> TAnalysisWindow::AskFile(bool Save, const QString& Caption,
                                                const QString& Filter) {
  if (FServices.AskFileName)
    return FServices.AskFileName(this, Save, Caption, Filter);
  const QString Chosen = Save ? QFileDialog::getSaveFileName(this, Caption, {}, Filter)
                              : QFileDialog::getOpenFileName(this, Caption, {}, Filter);
  if (Chosen.isEmpty())
    return std::nullopt;
  return Chosen;
}

void TAnalysisWindow::UpdateControls() {
  const bool Blocked = FOtherMeasuring || (FServices.OtherMeasuring && FServices.OtherMeasuring());
  const QStringList Problems = Panel->Problems();
  RunButton->setText(Measuring() ? kStopRunText : kRunText);
  RunButton->setAccessibleName(Measuring() ? "Остановить прогон" : "Запустить прогон");
  RunButton->setEnabled(Measuring() || (!Blocked && Problems.isEmpty()));
  RunButton->setToolTip(
      TipText(Blocked ? QString("Идёт измерение в главном окне.") : Problems.join("\n")));
  Panel->setEnabled(!Measuring());
  for (QAction* Action : FRecordActions)
    Action->setEnabled(!Measuring() && !FRun.Cells.empty());
}

// As the run will ask or refuse: the shown run's medians sharpen the time.
void TAnalysisWindow::ShowForecast() {
  const std::optional<lab::TPlan> Plan = Panel->Plan();
  if (!Plan) {
    Forecast->clear();
    Forecast->setToolTip({});
    return;
  }
  const std::optional<int64_t> Physical = platform::PhysicalMemoryBytes();
  const TForecastText Line = ForecastText(
      lab::PredictPlan(*Plan, FRun.Cells.empty() ? nullptr : &FRun), Plan->Policy.BudgetSeconds,
      lab::PlanMemoryNeed(*Plan).Bytes,
      Physical ? std::optional<int64_t>(lab::MemoryAllowance(*Physical)) : std::nullopt);
  Forecast->setText(Line.Text);
  Forecast->setToolTip(TipText(Line.Text));
  Forecast->setStyleSheet(Line.Warning ? "color: #b00000;" : "");
}

// ---------------------------------------------------------------------------
// The run
// ---------------------------------------------------------------------------
void TAnalysisWindow::StartRun() {
  Guarded([this] { StartRunNow(); });
}

void TAnalysisWindow::StartRunNow() {
  if (Measuring())
    return;
  if (FOtherMeasuring || (FServices.OtherMeasuring && FServices.OtherMeasuring()))
    throw std::runtime_error("Идёт измерение в главном окне: дождитесь его конца");
  std::optional<lab::TPlan> Plan = Panel->Plan();
  if (!Plan)
    throw std::runtime_error(Panel->Problems().join(" ").toStdString());
  lab::CheckPlanMemory(*Plan);  // before any question: a plan that cannot run is not asked about
  const std::vector<lab::TPluginInfo> Unconfirmed = Panel->UnconfirmedPlugins(*Plan);
  if (!Unconfirmed.empty()) {
    QString Text = "Запись называет библиотеки с кодом; запуск загрузит и выполнит их:\n";
    for (const lab::TPluginInfo& Plugin : Unconfirmed)
      Text += PluginFileText(Plugin.File, Plugin.Checksum);
    Text += "\nЗагружайте код только из источника, которому доверяете. Загрузить?";
    if (!AskLoadCode(Text))
      return;
    for (const lab::TPluginInfo& Plugin : Unconfirmed)
      Panel->ConfirmPlugin(Plugin.Id);
  }
  // A plan far beyond its budget, or long with none, starts only when the
  // user agrees; the shown run's medians sharpen the prediction.
  const lab::TPlanPrediction Prediction =
      lab::PredictPlan(*Plan, FRun.Cells.empty() ? nullptr : &FRun);
  if (Prediction.NeedsConsent) {
    QString Text =
        "Прогон займёт не меньше " + DurationText(Prediction.Seconds) +
        (Plan->Policy.BudgetSeconds ? " при бюджете " + DurationText(*Plan->Policy.BudgetSeconds)
                                    : QString(" без бюджета")) +
        ". Дороже всего:";
    for (const lab::TCellPrediction& Cell : Prediction.Dearest) {
      Text += "\n" + MethodTitle(Cell.Method, *Plan) + " · " + PatternTitle(Cell.Pattern) +
              " · N = " + QString::number(Cell.N) + ": " + DurationText(Cell.Seconds);
    }
    if (!AskLongRun(Text + "\n\nЗапустить?"))
      return;
  }
  lab::TWorkerOptions Options;
  Options.Cpu = Panel->Cpu();
  Options.FaultFolder =
      FServices.FaultFolder.empty() ? QDir::currentPath().toStdString() : FServices.FaultFolder;
  Options.RunHistoryFile = lab::DefaultRunHistoryFile();
  FSession = std::make_unique<lab::TPlanSession>(*Plan, Options, &FRunView);
  FRun = FSession->Snapshot();
  ClearComparison();
  FPumpTimer->start();
  Progress->setRange(0, 1);
  Progress->setValue(0);
  Progress->setTextVisible(true);
  ProgressText->setText("Запуск…");
  ProgressText->setToolTip({});
  Source->setText("Идёт прогон.");
  if (FServices.MeasuringChanged)
    FServices.MeasuringChanged(true);
  UpdateControls();
  ShowRun();
}

void TAnalysisWindow::StopRun() {
  if (!Measuring())
    return;
  FSession->Stop();
  EndRun();
  Source->setText("Прогон остановлен, зерно " + QString::number(FRun.Seed) + ".");
  ProgressText->setText("Остановлено: показаны законченные ячейки.");
}

void TAnalysisWindow::TRunView::OnProgress(const lab::TProgress& Now) {
  Window.Progress->setRange(0, std::max(1, Now.CellsTotal));
  Window.Progress->setValue(Now.CellsDone);
  // After the timed samples, the simulator's pass counts its own cells.
  const QString Phase = Now.Phase.empty() ? QString() : "Машинные события (valgrind): ";
  QString Text = Phase + MethodTitle(Now.Method, Window.FRun.Plan) + " · " +
                 PatternTitle(Now.Pattern) + " · N = " + QString::number(Now.N) + "\nпрошло " +
                 DurationText(Now.ElapsedSeconds) + ", осталось " +
                 RemainingText(Now.EtaSeconds, Now.CellsDone < Now.CellsTotal);
  Window.ProgressText->setText(Text);
}

void TAnalysisWindow::TRunView::OnCell(const lab::TCell&) {
  Window.FRun = Window.FSession->Snapshot();
  Window.ShowRun();
}

// The table fills as the first pass goes: every cell's figure so far.
void TAnalysisWindow::TRunView::OnPass(int32_t, const std::vector<lab::TCell>&) {
  Window.FRunChanged = true;
}

// The session's time, from the event loop: it never waits here.
void TAnalysisWindow::PumpRun() {
  if (!Measuring())
    return;
  try {
    FSession->Pump(0);
    if (FRunChanged && FSession != nullptr && !FSession->Done() &&
        (!FDrawn.isValid() || FDrawn.elapsed() >= kRedrawMilliseconds)) {
      FRunChanged = false;
      FDrawn.start();
      FRun = FSession->Snapshot();
      ShowRun();
    }
  } catch (const std::exception& Error) {
    FSession.reset();
    FRun.Partial = true;  // the cells it finished stay shown
    EndRun();
    // A plan the worker refuses (a CPU it may not run on) comes back typed.
    const auto* Plan = dynamic_cast<const lab::EPlanError*>(&Error);
    ShowError("Прогон прерван: " +
              (Plan != nullptr ? PlanErrorText(*Plan) : LabErrorText(Error.what())));
    return;
  }
  if (!FSession->Done())
    return;
  EndRun();
  Progress->setValue(Progress->maximum());
  ProgressText->setText("Готово за " + DurationText(FRun.ElapsedSeconds) + ".");
  Source->setText("Прогон " + OutsideText(FRun.StartedUtc) + ", зерно " +
                  QString::number(FRun.Seed) + "." + DriftNote(FRun));
}

void TAnalysisWindow::EndRun() {
  FPumpTimer->stop();
  if (FSession != nullptr) {
    FRun = FSession->TakeResult();
    FSession.reset();
  }
  FUnsaved = !FRun.Cells.empty();
  if (FServices.MeasuringChanged)
    FServices.MeasuringChanged(false);
  UpdateControls();
  ShowForecast();  // the plan reads its fields once they are enabled again
  ShowRun();
}

void TAnalysisWindow::setVisible(bool Visible) {
  // Fitted to the screen and centred once, before it is first shown: while
  // the native window is not made yet, QWidget::move places the frame, as
  // the window manager adds it; later it would place the client area and
  // push the title bar above the screen. Without a window manager nobody
  // else would place it.
  if (Visible && !FShownBefore) {
    FShownBefore = true;
    // Before the first show the frame is not known: an estimate stands for it.
    const QSize Frame = EstimatedFrameExtra(*this);
    // Where it was last time, on whichever screen is there now.
    const std::optional<TWindowPlace> Saved =
        LoadWindowPlace(*OpenSettings(FServices.SettingsFile), kPlaceKey);
    QScreen* Screen = Saved ? QGuiApplication::screenAt(
                                  QRect(Saved->FramePosition, Saved->ClientSize + Frame).center())
                            : nullptr;
    const QRect Available = (Screen != nullptr ? Screen : screen())->availableGeometry();
    const TWindowPlace Place = Saved ? FitSavedPlace(*Saved, minimumSizeHint(), Available, Frame)
                                     : PlaceWindow(size(), minimumSizeHint(), Available, Frame);
    resize(Place.ClientSize);
    move(Place.FramePosition);
  }
  QMainWindow::setVisible(Visible);
}

void TAnalysisWindow::closeEvent(QCloseEvent* Event) {
  if (!ConfirmClose()) {
    Event->ignore();
    return;
  }
  StopRun();  // no worker outlives the window
  if (isVisible())
    SaveWindowPlace(*OpenSettings(FServices.SettingsFile), kPlaceKey, *this);
  QMainWindow::closeEvent(Event);
}

bool TAnalysisWindow::ConfirmClose() {
  if (!HoldsUnsavedRun())
    return true;
  switch (AskSaveRun()) {
    case TSaveAnswer::Save: {
      bool Saved = false;
      Guarded([&] { Saved = SaveRecordNow(); });
      return Saved;
    }
    case TSaveAnswer::Discard:
      StopRun();
      FUnsaved = false;
      return true;
    case TSaveAnswer::Cancel:
      break;
  }
  return false;
}

void TAnalysisWindow::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && Measuring()) {
    StopRun();
    return;
  }
  QMainWindow::keyPressEvent(Event);
}

// ---------------------------------------------------------------------------
// The results
// ---------------------------------------------------------------------------
void TAnalysisWindow::ShowRun() {
  QStringList Lines;
  for (const lab::TWarning& Warning : FRun.Warnings)
    Lines << "⚠ " + WarningText(Warning);
  // A user's routine that failed: once each, from the run or from its cells.
  std::vector<lab::TFault> Faults = FRun.Faults;
  for (const lab::TCell& Cell : FRun.Cells) {
    if (Cell.Fault && std::find(Faults.begin(), Faults.end(), *Cell.Fault) == Faults.end())
      Faults.push_back(*Cell.Fault);
  }
  for (const lab::TFault& Fault : Faults)
    Lines << "✗ Сбой метода " + FaultText(Fault, FRun.Plan);
  if (FRun.Partial && !Measuring())
    Lines.prepend("⚠ Прогон остановлен до конца: показаны законченные ячейки (~).");
  Warnings->setText(Lines.join("\n"));
  WarningsArea->setVisible(!Lines.isEmpty());

  const QString Current = PatternBox->currentData().toString();
  PatternBox->blockSignals(true);
  PatternBox->clear();
  for (const std::string& Pattern : RunPatterns(FRun))
    PatternBox->addItem(PatternTitle(Pattern), QString::fromStdString(Pattern));
  const int Index = PatternBox->findData(Current);
  PatternBox->setCurrentIndex(Index >= 0 ? Index : 0);
  PatternBox->blockSignals(false);
  ShowPattern();
  if (!FComparison)
    ShowBaselineRatios();
  UpdateControls();
}

void TAnalysisWindow::ShowPattern() {
  const std::string Pattern = PatternBox->currentData().toString().toStdString();
  FillTimeTable(*TimeTable, FRun, Pattern);
  FillCountsTable(*CountsTable, FRun, Pattern);
  const auto Scale = static_cast<TChartScale>(ScaleBox->currentData().toInt());
  QChart* Old = ChartView->chart();
  ChartView->setChart(
      MakeGrowthChart(ChartSeries(FRun, Pattern, Scale), Scale,
                      Pattern.empty() ? QString() : "Входные данные: " + PatternTitle(Pattern)));
  delete Old;  // the view gives the old chart back to us
}

// ---------------------------------------------------------------------------
// Records and pictures
// ---------------------------------------------------------------------------
void TAnalysisWindow::SaveRecord() {
  Guarded([this] { SaveRecordNow(); });
}

bool TAnalysisWindow::SaveRecordNow() {
  const auto Path = AskFile(true, "Сохранить запись прогона", kRecordFilter);
  if (!Path)
    return false;
  StopRun();  // a run still going (the window closes) is saved as far as it got
  const QString Written = WithExtension(*Path, ".json");
  WithRecordErrors(Written, [&] { lab::WriteRecord(FRun, Written.toStdString()); });
  FUnsaved = false;
  ProgressText->setText("Запись сохранена: " + QFileInfo(Written).fileName());
  ProgressText->setToolTip(TipText(Written));
  return true;
}

void TAnalysisWindow::SaveCsv() {
  Guarded([this] { SaveCsvNow(); });
}

void TAnalysisWindow::SaveCsvNow() {
  const auto Path = AskFile(true, "Сохранить таблицу CSV", "CSV (*.csv)");
  if (!Path)
    return;
  const std::string Written = WithExtension(*Path, ".csv").toStdString();
  try {
    lab::WriteRunCsv(FRun, Written);
  } catch (const std::runtime_error& Error) {
    // The file named, then the system's reason: worded as a record's.
    throw std::runtime_error(FileErrorText(Error.what(), Written).toStdString());
  }
}

void TAnalysisWindow::SaveChartPng() {
  Guarded([this] { SaveChartPngNow(); });
}

void TAnalysisWindow::SaveChartPngNow() {
  if (const auto Path = AskFile(true, "Сохранить график PNG", "PNG (*.png)"))
    SaveWidgetPng(*ChartView, WithExtension(*Path, ".png"));
}

void TAnalysisWindow::SaveChartSvg() {
  Guarded([this] { SaveChartSvgNow(); });
}

void TAnalysisWindow::SaveChartSvgNow() {
  if (const auto Path = AskFile(true, "Сохранить график SVG", "SVG (*.svg)"))
    SaveWidgetSvg(*ChartView, WithExtension(*Path, ".svg"));
}

void TAnalysisWindow::OpenRecord() {
  Guarded([this] { OpenRecordNow(); });
}

void TAnalysisWindow::OpenRecordNow() {
  if (Measuring())
    return;
  const auto Path = AskFile(false, "Открыть запись прогона", kRecordFilter);
  if (!Path)
    return;
  // Read in full before anything shown changes: a bad file changes nothing.
  lab::TRunResult Opened =
      WithRecordErrors(*Path, [&] { return lab::ReadRecord(Path->toStdString()); });
  FRun = std::move(Opened);
  FUnsaved = false;  // it is a record already
  ClearComparison();
  Panel->ShowPlan(FRun.Plan);
  ShowForecast();
  Source->setText("Запись: " + OutsideText(Path->toStdString()) + " (" +
                  OutsideText(FRun.StartedUtc) + ")" + DriftNote(FRun));
  ProgressText->clear();
  ShowRun();
}

void TAnalysisWindow::AddMethod() {
  Guarded([this] { AddMethodNow(); });
}

void TAnalysisWindow::AddMethodNow() {
  if (FInspecting)
    return;
  const auto Path = AskFile(false, "Добавить метод сортировки", "Библиотеки (*.so);;Все файлы (*)");
  if (!Path)
    return;
  if (!lab::PluginFileWarning(Path->toStdString()).empty() &&
      !AskLoadCode("Этот файл могут изменить другие пользователи:\n" +
                   PluginFileText(Path->toStdString(), "") + "\nЗагрузить его код?"))
    return;
  FInspecting = true;
  Panel->AddMethodButton->setEnabled(false);
  if (FInspector.joinable())
    FInspector.join();
  // Loading a library runs its code: a worker does it, off this thread.
  FInspector = std::jthread([this, File = Path->toStdString()] {
    std::optional<lab::TPluginInfo> Plugin;
    QString Error;
    try {
      Plugin = lab::InspectPluginInWorker(File);
    } catch (const std::exception& Failure) {
      Error = LabErrorText(Failure.what());
    }
    QMetaObject::invokeMethod(
        this, [this, Plugin, Error] { Inspected(Plugin, Error); }, Qt::QueuedConnection);
  });
}

void TAnalysisWindow::Inspected(const std::optional<lab::TPluginInfo>& Plugin,
                                const QString& Error) {
  FInspecting = false;
  Panel->AddMethodButton->setEnabled(true);
  if (!Plugin) {
    ShowError(Error);
    return;
  }
  Panel->AddPlugin(*Plugin);
  Watch->AddPlugin(*Plugin);
}

void TAnalysisWindow::CompareWithRecord() {
  Guarded([this] { CompareWithRecordNow(); });
}

void TAnalysisWindow::CompareWithRecordNow() {
  const auto Path = AskFile(false, "Сравнить с записью прогона", kRecordFilter);
  if (!Path)
    return;
  const lab::TRunResult Other =
      WithRecordErrors(*Path, [&] { return lab::ReadRecord(Path->toStdString()); });
  try {
    FComparison = lab::CompareRuns(FRun, Other);
  } catch (const lab::ECompareError& Error) {
    throw std::runtime_error(CompareErrorText(Error, FRun, Other).toStdString());
  }
  FillCompareTable(*CompareTable, *FComparison, FRun.Plan);
  CompareTable->horizontalHeader()->show();
  CompareHint->hide();
  Tabs->setCurrentWidget(CompareTable);
  QString Note = "Первая — показанный прогон, вторая — " + OutsideText(Path->toStdString()) +
                 ". Отношение: вторая / первая (меньше 1 — быстрее).\n" +
                 MachineText(FComparison->Machine);
  // The core's clock moves between runs; the state probe before each
  // sample moves with it, and then the ratio is of the times over it.
  const auto OneClock =
      std::count_if(FComparison->Cells.begin(), FComparison->Cells.end(),
                    [](const lab::TCellComparison& Cell) { return Cell.AtOneClock; });
  if (OneClock > 0)
    Note += "\nЧастота ядра во второй записи " +
            QString(*FComparison->Machine.ClockPercent >= 0 ? "ниже" : "выше") + " на " +
            QString::number(std::abs(*FComparison->Machine.ClockPercent), 'f', 1) +
            "% по пробам состояния: отношение взято при одной частоте, время каждого замера "
            "поделено на пробу перед ним (ячеек: " +
            QString::number(OneClock) + ").";
  for (const lab::TPlanField Field : lab::ChangedPlanFields(FRun, Other))
    Note += "\nПлан: " + PlanDifferenceText(Field, FRun, Other);
  if (!FComparison->SimulatorDifference.empty())
    Note += "\nМашинные события не сравниваются, у valgrind другая версия или кэши: " +
            OutsideText(FComparison->SimulatorDifference);
  // Machines and builds differ in long lines (flags, CPU names): the label
  // above the tabs counts them, the table's tooltip names them.
  QString Details;
  const std::vector<lab::TRunDifference> Builds = lab::RunDifferenceList(FRun, Other);
  for (const lab::TRunDifference& Difference : Builds)
    Details += "\nМашина и сборка: " + RunDifferenceText(Difference);
  CompareTable->setToolTip(TipText(Note + Details));
  Source->setText(Builds.empty()
                      ? Note
                      : Note + "\nРазличий машины и сборки: " + QString::number(Builds.size()) +
                            " (названы в подсказке таблицы).");
}

void TAnalysisWindow::ClearComparison() {
  FComparison.reset();
  ShowBaselineRatios();
}

// No table headed 1 2 3 … without ratios to show: the hint instead.
void TAnalysisWindow::ShowBaselineRatios() {
  FillBaselineTable(*CompareTable, FRun);
  const bool Any = CompareTable->rowCount() > 0;
  CompareTable->horizontalHeader()->setVisible(Any);
  CompareTable->verticalHeader()->hide();
  CompareHint->setVisible(!Any);
  CompareTable->setToolTip(
      Any ? TipText("Каждый метод относительно " + MethodTitle(FRun.Plan.Baseline, FRun.Plan) +
                    " в том же прогоне: замеры на одних и тех же данных парами, отношение — "
                    "медиана отношений пар (меньше 1 — быстрее); «быстрее» и «медленнее» — "
                    "когда весь интервал дальше ±" +
                    QString::number(lab::TCompareOptions{}.MarginPercent, 'f', 0) + "% от 1.\n" +
                    CompareHintText())
          : QString());
}

}  // namespace sortbench::ui
