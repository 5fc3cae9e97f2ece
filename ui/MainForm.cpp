#include "ui/MainForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QTimer>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "lab/plan/SizeList.h"
#include "sorting/SortMethods.h"
#include "testing/Testing.h"
#include "ui/AnalysisWindow.h"
#include "ui/CommandWorker.h"
#include "ui/FormLayout.h"
#include "ui/WindowPlacement.h"

namespace sortbench {

IntArray InitialArray;
IntArray QuickArray;
IntArray BinaryInsertionArray;
IntArray StraightInsertionArray;
IntArray SelectionArray;
IntArray ShakerArray;
IntArray BubbleArray;

TForm1* Form1 = nullptr;

namespace {

void Place(QWidget* Control, const ui::TControlLayout& Layout) {
  Control->setGeometry(Layout.Left, Layout.Top, Layout.Width, Layout.Height);
}

QPushButton* CreateButton(QWidget* Parent, const char* Text, const ui::TControlLayout& Layout) {
  auto* Button = new QPushButton(QString::fromUtf8(Text), Parent);
  Place(Button, Layout);
  Button->setAutoDefault(false);
  Button->setDefault(false);
  return Button;
}

QLabel* CreateLabel(QWidget* Parent, const char* Text, const ui::TControlLayout& Layout,
                    bool WordWrap) {
  auto* Label = new QLabel(QString::fromUtf8(Text), Parent);
  Place(Label, Layout);
  Label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Label->setWordWrap(WordWrap);
  return Label;
}

ui::TListBox* CreateListBox(QWidget* Parent, const ui::TControlLayout& Layout) {
  auto* ListBox = new ui::TListBox(Parent);
  Place(ListBox, Layout);
  return ListBox;
}

std::string LocalFileName(const QString& FileName) {
  return QFile::encodeName(FileName).toStdString();
}

constexpr int kProgressSteps = 1000;
// Where the window's place is kept in the settings.
constexpr const char* kPlaceKey = "MainWindow";
constexpr double kSecondsPerMinute = 60;
constexpr double kSecondsPerHour = 3600;

// The method's name as its report line starts: "Быстрая сортировка".
QString MethodName(int32_t Method) {
  const std::string_view Format = SortMethods.at(static_cast<std::size_t>(Method)).ReportFormat;
  return QString::fromUtf8(Format.substr(0, Format.find(':')));
}

// "12 с", "3 мин 20 с", "2 ч 5 мин": whole units, two at most, each number
// kept with its unit by a no-break space when the label wraps.
QString DurationText(double Seconds) {
  const auto Whole = static_cast<long long>(std::llround(Seconds));
  if (Whole < kSecondsPerMinute) {
    return QString::fromUtf8("%1\u00A0с").arg(Whole);
  }
  if (Whole < kSecondsPerHour) {
    return QString::fromUtf8("%1\u00A0мин %2\u00A0с").arg(Whole / 60).arg(Whole % 60);
  }
  return QString::fromUtf8("%1\u00A0ч %2\u00A0мин").arg(Whole / 3600).arg(Whole % 3600 / 60);
}

void SetWorkingArrays(const IntArray& Values) {
  for (IntArray* Working : {&QuickArray, &BinaryInsertionArray, &StraightInsertionArray,
                            &SelectionArray, &ShakerArray, &BubbleArray}) {
    *Working = Values;
  }
}

}  // namespace

std::string DefaultCellTimesFile() {
  const QString Cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
  if (Cache.isEmpty()) {
    return {};
  }
  return LocalFileName(Cache + QStringLiteral("/sortbench/cell-times.txt"));
}

std::optional<std::vector<int32_t>> ParseTestSeriesSizes(const char* Text) {
  if (Text == nullptr || *Text == '\0') {
    return std::nullopt;
  }
  try {
    return lab::ParseSizeList(Text, std::numeric_limits<int32_t>::max());
  } catch (const lab::ESizeListError&) {
    return std::nullopt;
  }
}

// ---------------------------------------------------------------------------
// Construction: the stored layout, then FormCreate
// ---------------------------------------------------------------------------
TForm1::TForm1(TFormServices Services, QWidget* Parent)
    : QWidget(Parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint),
      FServices(std::move(Services)) {
  setWindowTitle(QString::fromUtf8(ui::kFormCaption));
  setFixedSize(ui::kClientWidth, ui::kClientHeight);

  QFont FormFont(QString::fromUtf8(ui::kFormFontFamily));
  FormFont.setPixelSize(ui::kFormFontPixels);
  setFont(FormFont);

  QPalette ButtonFace = palette();
  ButtonFace.setColor(QPalette::Window, ButtonFace.color(QPalette::Button));
  setPalette(ButtonFace);
  setAutoFillBackground(true);

  CreateControls();
  FormCreate(this);
}

TForm1::~TForm1() {
  // The worker is ended before the window goes, never left behind.
  delete FWorker;
  FAnalysis.reset();  // ends its worker too
}

void TForm1::CreateControls() {
  Label1 = CreateLabel(this, ui::kLabel1Text, ui::kLabel1Layout, false);
  Label2 = CreateLabel(this, ui::kLabel2Text, ui::kLabel2Layout, true);
  Label3 = CreateLabel(this, ui::kLabel3Text, ui::kLabel3Layout, true);
  lboxInitialArray = CreateListBox(this, ui::kInitialArrayLayout);
  btnStart = CreateButton(this, ui::kStartText, ui::kStartLayout);
  btnTest = CreateButton(this, ui::kTestText, ui::kTestLayout);

  memoResults = new ui::TMemo(this);
  Place(memoResults, ui::kResultsLayout);
  QFont MemoFont(QString::fromUtf8(ui::kMemoFontFamily));
  MemoFont.setPixelSize(ui::kMemoFontPixels);
  memoResults->setFont(MemoFont);

  btnLoad = CreateButton(this, ui::kLoadText, ui::kLoadLayout);
  lboxSortedArray = CreateListBox(this, ui::kSortedArrayLayout);

  DatOpenDialog = new QFileDialog(this);
  ui::ConfigureDataFileDialog(*DatOpenDialog);

  btnStop = CreateButton(this, ui::kStopText, ui::kStopLayout);
  pbProgress = new QProgressBar(this);
  Place(pbProgress, ui::kProgressLayout);
  pbProgress->setRange(0, kProgressSteps);
  pbProgress->setTextVisible(false);
  lblProgress = CreateLabel(this, "", ui::kProgressTextLayout, true);
  for (QWidget* Shown : std::initializer_list<QWidget*>{btnStop, pbProgress, lblProgress}) {
    Shown->hide();
  }
  FProgressTimer = new QTimer(this);
  FProgressTimer->setInterval(ui::kProgressRefreshMilliseconds);
  connect(FProgressTimer, &QTimer::timeout, this, &TForm1::ShowProgress);

  // Tab order: the initial array list first, the sorted array list last.
  setTabOrder(lboxInitialArray, btnStart);
  setTabOrder(btnStart, btnTest);
  setTabOrder(btnTest, memoResults);
  setTabOrder(memoResults, btnLoad);
  setTabOrder(btnLoad, lboxSortedArray);
  setTabOrder(lboxSortedArray, btnStop);
  btnAnalysis = CreateButton(this, ui::kAnalysisText, ui::kAnalysisLayout);
  setTabOrder(btnStop, btnAnalysis);
  lboxInitialArray->setFocus();

  // The focused control is marked, drawn over the style's own look.
  auto* FocusStyle = new ui::TFocusFrameStyle;
  FocusStyle->setParent(this);
  for (QWidget* Control : std::initializer_list<QWidget*>{
           lboxInitialArray, btnStart, btnTest, memoResults, btnLoad, lboxSortedArray, btnStop,
           btnAnalysis}) {
    Control->setStyle(FocusStyle);
  }

  BindCommand(btnStart, &TForm1::btnStartClick);
  BindCommand(btnLoad, &TForm1::btnLoadClick);
  BindCommand(btnTest, &TForm1::btnTestClick);
  BindCommand(btnStop, &TForm1::btnStopClick);
  BindCommand(btnAnalysis, &TForm1::btnAnalysisClick);
}

// ---------------------------------------------------------------------------
// Errors: every command's error ends at one handler
// ---------------------------------------------------------------------------
void TForm1::BindCommand(QPushButton* Button, THandler Handler) {
  connect(Button, &QPushButton::clicked, this,
          [this, Button, Handler] { RunCommand(Handler, Button); });
}

void TForm1::RunCommand(THandler Handler, QObject* Sender) {
  // Caught here, at the edge of our own code: Qt's widget code is built
  // without exception support, so an exception must not unwind through it.
  try {
    (this->*Handler)(Sender);
  } catch (const std::exception& E) {
    ShowError(E);
  }
}

void TForm1::ShowError(const std::exception& E) {
  QWidget* Owner = QApplication::activeWindow();
  ui::ShowException(E, Owner != nullptr ? Owner : this, FServices.ShowErrorBox);
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------
void TForm1::showEvent(QShowEvent* Event) {
  // Placed once, when first shown: where it was last time while that is on
  // the screen, else centred; without a window manager nobody else would
  // place it. Its size is its own.
  if (!FShownBefore) {
    FShownBefore = true;
    const QRect Desktop = screen()->availableGeometry();
    if (std::optional<ui::TWindowPlace> Saved =
            ui::LoadWindowPlace(*ui::OpenSettings(FServices.SettingsFile), kPlaceKey)) {
      Saved->ClientSize = size();
      move(ui::FitSavedPlace(*Saved, size(), Desktop, ui::EstimatedFrameExtra(*this))
               .FramePosition);
    } else {
      move(Desktop.center() - rect().center());
    }
  }
  QWidget::showEvent(Event);
}

void TForm1::keyPressEvent(QKeyEvent* Event) {
  if (Event->key() == Qt::Key_Escape && Measuring()) {
    btnStopClick(this);
    return;
  }
  QWidget::keyPressEvent(Event);
}

void TForm1::closeEvent(QCloseEvent* Event) {
  // The analysis window's run is saved or let go first; cancelling keeps
  // both windows as they are.
  if (FAnalysis && !FAnalysis->ConfirmClose()) {
    Event->ignore();
    return;
  }
  // Closing ends the measurement with the window: no log, no worker left.
  if (Measuring()) {
    EndCommand();
  }
  // The program ends with its main window.
  if (FAnalysis)
    FAnalysis->close();
  if (isVisible())
    ui::SaveWindowPlace(*ui::OpenSettings(FServices.SettingsFile), kPlaceKey, *this);
  QWidget::closeEvent(Event);
}

void TForm1::FormCreate(QObject* /*Sender*/) {
  SetRunPriority(THREAD_PRIORITY_HIGHEST, *FServices.Priority);
  memoResults->Clear();
  btnStart->setEnabled(false);
}

// ---------------------------------------------------------------------------
// The commands
// ---------------------------------------------------------------------------
std::optional<QString> TForm1::RunDatOpenDialog() {
  const std::optional<QString> Chosen = FServices.RunOpenDialog(*DatOpenDialog);
  if (!Chosen) {
    return std::nullopt;
  }
  // Made full before the working directory moves, so a relative name still
  // names the chosen file.
  const QFileInfo File(*Chosen);
  // The chosen file's folder becomes the working directory, so the log file
  // is written beside the data. A missing folder is left to the load to
  // report.
  QDir::setCurrent(File.absolutePath());
  return File.absoluteFilePath();
}

void TForm1::btnLoadClick(QObject* /*Sender*/) {
  RefuseWhileAnalysing();
  const std::optional<QString> FileName = RunDatOpenDialog();
  if (!FileName) {
    return;
  }
  LoadArrayFromFile(LocalFileName(*FileName), InitialArray);
  lblProgress->hide();  // a stopped command's word is about the old array
  FDataFileLoaded = true;
  if (FAnalysis)
    FAnalysis->SetDataFile(InitialArray);
  btnStart->setEnabled(true);
  memoResults->Clear();
  lboxSortedArray->Clear();
  ShowArray(InitialArray, *lboxInitialArray);
}

void TForm1::btnStartClick(QObject* /*Sender*/) {
  RefuseWhileAnalysing();
  memoResults->Clear();
  lboxSortedArray->Clear();
  FStartCommand = true;
  lab::TWindowRequest Request;
  Request.Kind = lab::TWindowRequest::TKind::Start;
  Request.Values = InitialArray;
  SetWorkingArrays(InitialArray);  // as the run prepares them
  BeginCommand(Request, {static_cast<int32_t>(InitialArray.size())});
}

void TForm1::btnTestClick(QObject* /*Sender*/) {
  RefuseWhileAnalysing();
  if (!FServices.ConfirmTestSeries(this)) {
    return;
  }
  btnStart->setEnabled(false);
  memoResults->Clear();
  FStartCommand = false;
  // The series overwrites the source array: no data file is loaded now.
  FDataFileLoaded = false;
  if (FAnalysis)
    FAnalysis->SetDataFile({});
  lab::TWindowRequest Request;
  Request.Kind = lab::TWindowRequest::TKind::Series;
  Request.Sizes = FServices.TestSeriesSizes;
  BeginCommand(Request, FServices.TestSeriesSizes);
}

void TForm1::btnStopClick(QObject* /*Sender*/) {
  if (!Measuring()) {
    return;
  }
  // Where it stopped, in place of the time left; the next command's
  // progress replaces it.
  QString Stopped = QString::fromUtf8(ui::kStoppedText);
  if (FEstimate && !FEstimate->Finished()) {
    Stopped = QStringLiteral("N = %1\n").arg(FEstimate->CurrentN()) +
              MethodName(FEstimate->CurrentMethod()) + "\n" + Stopped;
  }
  EndCommand();
  lblProgress->setText(Stopped);
  lblProgress->show();
}

void TForm1::RefuseWhileAnalysing() const {
  // The buttons are disabled meanwhile; this keeps any other caller out too.
  if (FAnalysis && FAnalysis->Measuring())
    throw std::runtime_error("Идёт измерение в окне анализа: дождитесь его конца");
}

void TForm1::btnAnalysisClick(QObject* /*Sender*/) {
  if (!FAnalysis) {
    ui::TAnalysisServices Services;
    Services.ShowErrorBox = FServices.ShowErrorBox;
    Services.SettingsFile = FServices.SettingsFile;
    Services.OtherMeasuring = [this] { return Measuring(); };
    Services.MeasuringChanged = [this](bool On) { AnalysisMeasuring(On); };
    if (FServices.AdjustAnalysisServices)
      FServices.AdjustAnalysisServices(Services);
    FAnalysis = std::make_unique<ui::TAnalysisWindow>(std::move(Services));
    FAnalysis->SetDataFile(FDataFileLoaded ? InitialArray : IntArray{});
    FAnalysis->SetOtherMeasuring(Measuring());
  }
  FAnalysis->show();
  FAnalysis->raise();
  FAnalysis->activateWindow();
}

void TForm1::AnalysisMeasuring(bool On) {
  QPushButton* const Commands[] = {btnStart, btnTest, btnLoad};
  for (std::size_t i = 0; i < std::size(Commands); ++i) {
    if (On) {
      FEnabledBeforeAnalysis[i] = Commands[i]->isEnabled();
      Commands[i]->setEnabled(false);
    } else {
      Commands[i]->setEnabled(FEnabledBeforeAnalysis[i]);
    }
  }
}

pid_t TForm1::WorkerPid() const {
  return FWorker != nullptr ? FWorker->Pid() : 0;
}

// ---------------------------------------------------------------------------
// A command in the worker: the window paints and answers while it measures
// ---------------------------------------------------------------------------
void TForm1::BeginCommand(const lab::TWindowRequest& Request, std::vector<int32_t> Sizes) {
  lab::TWindowRequest Sent = Request;
  if (FServices.WorkerFakeCounter != nullptr) {
    Sent.FakeCounter = *FServices.WorkerFakeCounter;
  }
  FWorker = new ui::TCommandWorker(
      lab::WindowRequestLine(Sent),
      [this](const std::string& Line) { WorkerMessage(lab::ParseWindowMessage(Line)); },
      [this](const std::string& What) { WorkerFailed(What); }, this);
  FPreviousTimes = FServices.CellTimesFile.empty() ? lab::TCellTimes{}
                                                   : lab::LoadCellTimes(FServices.CellTimesFile);
  FEstimate.emplace(std::move(Sizes), FPreviousTimes);
  FCellClock.start();

  for (QPushButton* Button : {btnLoad, btnStart, btnTest}) {
    Button->setEnabled(false);
  }
  for (QWidget* Shown : std::initializer_list<QWidget*>{btnStop, pbProgress, lblProgress}) {
    Shown->show();
  }
  btnStop->setFocus();
  ShowProgress();
  FProgressTimer->start();
  if (FAnalysis)
    FAnalysis->SetOtherMeasuring(true);
}

void TForm1::WorkerMessage(const lab::TWindowMessage& Message) {
  using TKind = lab::TWindowMessage::TKind;
  try {
    switch (Message.Kind) {
      case TKind::Source:
        InitialArray = Message.Values;
        SetWorkingArrays(InitialArray);
        break;
      case TKind::Line: {
        memoResults->Add(Message.Text);
        ShowProgress();
        break;
      }
      case TKind::Timed:
        // Wall time, as the user waits for it: the arrays' preparation and
        // the report's travel count with the sorts.
        if (!FEstimate->Finished())
          FEstimate->Record(static_cast<double>(FCellClock.nsecsElapsed()) * 1e-9);
        FCellClock.restart();
        ShowProgress();
        break;
      case TKind::Sorted:
        SetWorkingArrays(Message.Values);
        ShowArray(BubbleArray, *lboxSortedArray);
        break;
      case TKind::Error:
        EndCommand();
        throw std::runtime_error(Message.Text);
      case TKind::Done:
        EndCommand();
        SaveReportToFile(memoResults->Lines(), kLogFileName);
        break;
    }
  } catch (const std::exception& E) {
    ShowError(E);
  }
}

void TForm1::WorkerFailed(const std::string& What) {
  EndCommand();
  ShowError(std::runtime_error(What));
}

void TForm1::EndCommand() {
  FProgressTimer->stop();
  if (FWorker != nullptr) {
    FWorker->Kill();
    // Deleted later: this may run inside the worker's own notification.
    FWorker->deleteLater();
    FWorker = nullptr;
  }
  if (FEstimate && FEstimate->CellsDone() > 0 && !FServices.CellTimesFile.empty()) {
    lab::SaveCellTimes(FServices.CellTimesFile, FPreviousTimes, FEstimate->Measured());
  }
  FEstimate.reset();
  for (QWidget* Shown : std::initializer_list<QWidget*>{btnStop, pbProgress, lblProgress}) {
    Shown->hide();
  }
  if (FAnalysis)
    FAnalysis->SetOtherMeasuring(false);
  btnLoad->setEnabled(true);
  btnTest->setEnabled(true);
  // "Старт" measures the loaded file; after "Тест" the source is a
  // generated array, as it always was.
  btnStart->setEnabled(FStartCommand);
}

void TForm1::ShowProgress() {
  if (!FEstimate || FEstimate->Finished()) {
    return;
  }
  const double Current = static_cast<double>(FCellClock.nsecsElapsed()) * 1e-9;
  pbProgress->setValue(
      static_cast<int>(std::lround(FEstimate->DoneShare(Current) * kProgressSteps)));
  QString Text = QStringLiteral("N = %1\n").arg(FEstimate->CurrentN()) +
                 MethodName(FEstimate->CurrentMethod());
  if (const std::optional<double> Left = FEstimate->RemainingSeconds(Current)) {
    Text += QString::fromUtf8("\nосталось ~") + DurationText(*Left);
  }
  lblProgress->setText(Text);
}

}  // namespace sortbench
