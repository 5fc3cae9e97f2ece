#include "ui/MainForm.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <charconv>
#include <cstring>
#include <utility>

#include "testing/Testing.h"
#include "ui/FormLayout.h"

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

// The measuring priority for as long as it lives. The rest setting comes
// back on every way out, so a command that fails part way does not leave the
// process at time-critical priority.
class TMeasuringPriority {
 public:
  explicit TMeasuringPriority(const platform::TPriorityControl& Control) : FControl(Control) {
    SetRunPriority(THREAD_PRIORITY_TIME_CRITICAL, FControl);
  }
  ~TMeasuringPriority() { SetRunPriority(THREAD_PRIORITY_HIGHEST, FControl); }

  TMeasuringPriority(const TMeasuringPriority&) = delete;
  TMeasuringPriority& operator=(const TMeasuringPriority&) = delete;

 private:
  const platform::TPriorityControl& FControl;
};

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

}  // namespace

std::optional<std::vector<int32_t>> ParseTestSeriesSizes(const char* Text) {
  if (Text == nullptr || *Text == '\0') {
    return std::nullopt;
  }
  std::vector<int32_t> Sizes;
  const char* Position = Text;
  const char* const End = Text + std::strlen(Text);
  while (true) {
    int32_t Size = 0;
    const auto [Next, Error] = std::from_chars(Position, End, Size);
    if (Error != std::errc() || Size < 1) {
      return std::nullopt;
    }
    Sizes.push_back(Size);
    if (Next == End) {
      return Sizes;
    }
    if (*Next != ',') {
      return std::nullopt;
    }
    Position = Next + 1;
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

  // Tab order: the initial array list first, the sorted array list last.
  setTabOrder(lboxInitialArray, btnStart);
  setTabOrder(btnStart, btnTest);
  setTabOrder(btnTest, memoResults);
  setTabOrder(memoResults, btnLoad);
  setTabOrder(btnLoad, lboxSortedArray);
  lboxInitialArray->setFocus();

  BindCommand(btnStart, &TForm1::btnStartClick);
  BindCommand(btnLoad, &TForm1::btnLoadClick);
  BindCommand(btnTest, &TForm1::btnTestClick);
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
    QWidget* Owner = QApplication::activeWindow();
    ui::ShowException(E, Owner != nullptr ? Owner : this, FServices.ShowErrorBox);
  }
}

// ---------------------------------------------------------------------------
// The window
// ---------------------------------------------------------------------------
void TForm1::showEvent(QShowEvent* Event) {
  // Centred once, when first shown; without a window manager nobody else
  // would place it.
  if (!FShownBefore) {
    FShownBefore = true;
    const QRect Desktop = screen()->availableGeometry();
    move(Desktop.center() - rect().center());
  }
  QWidget::showEvent(Event);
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
  const std::optional<QString> FileName = RunDatOpenDialog();
  if (!FileName) {
    return;
  }
  LoadArrayFromFile(LocalFileName(*FileName), InitialArray);
  btnStart->setEnabled(true);
  memoResults->Clear();
  lboxSortedArray->Clear();
  ShowArray(InitialArray, *lboxInitialArray);
}

void TForm1::btnStartClick(QObject* /*Sender*/) {
  TMeasuringPriority Measuring(*FServices.Priority);
  memoResults->Clear();
  lboxSortedArray->Clear();
  RunSortTest(static_cast<int32_t>(InitialArray.size()), false, InitialArray, QuickArray,
              BinaryInsertionArray, StraightInsertionArray, SelectionArray, ShakerArray,
              BubbleArray, *memoResults, *FServices.Counter);
  ShowArray(BubbleArray, *lboxSortedArray);
  SaveReportToFile(memoResults->Lines(), kLogFileName);
}

void TForm1::btnTestClick(QObject* /*Sender*/) {
  if (!FServices.ConfirmTestSeries(this)) {
    return;
  }
  TMeasuringPriority Measuring(*FServices.Priority);
  btnStart->setEnabled(false);
  memoResults->Clear();
  for (const int32_t N : FServices.TestSeriesSizes) {
    RunSortTest(N, true, InitialArray, QuickArray, BinaryInsertionArray, StraightInsertionArray,
                SelectionArray, ShakerArray, BubbleArray, *memoResults, *FServices.Counter);
  }
  SaveReportToFile(memoResults->Lines(), kLogFileName);
}

}  // namespace sortbench
