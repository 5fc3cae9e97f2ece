// The main window: its stored layout and fonts, each command's steps and the
// states they leave, the log file's bytes, and how errors reach the user.
// The dialogs are answered by the test, the priority is a fake, the worker
// (this test program, started as a child) times with a fake counter, and
// the test series is shortened to sizes 10 to 50.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFontInfo>
#include <QFontMetrics>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/TextEncoding.h"
#include "testing/Testing.h"
#include "tests/EventLoop.h"
#include "tests/TempDir.h"
#include "ui/AnalysisWindow.h"
#include "ui/MainForm.h"
#include "ui/PlanPanel.h"

namespace sortbench {
namespace {

namespace fs = std::filesystem;
using platform::TProcessClass;

// "РАЗМЕРНОСТЬ МАССИВА " in Windows-1251, byte by byte.
const std::string kHeaderBytes =
    "\xD0\xC0\xC7\xCC\xC5\xD0\xCD\xCE\xD1\xD2\xDC \xCC\xC0\xD1\xD1\xC8\xC2\xC0 ";
// The same header in UTF-8, as the memo shows it; tests of the log's raw bytes use kHeaderBytes.
// The size follows directly after the closing blank, so a report for three elements begins with
// this text and "3".
const std::string kHeaderText = "РАЗМЕРНОСТЬ МАССИВА ";

// ---------------------------------------------------------------------------
// Fakes: a priority control that records
// ---------------------------------------------------------------------------
std::vector<int32_t> ThreadPriorities;
// Global, because the callbacks in RecordingPriority capture nothing. SetUp empties both lists
// before it creates the window, so the switch made at creation is the first entry a test sees.
std::vector<TProcessClass> ProcessClasses;

// Returns one static object, since Services hands its address to the window and it has to outlive
// every window made in a test. Both callbacks answer true, so a refused priority is not simulated
// here.
const platform::TPriorityControl& RecordingPriority() {
  static const platform::TPriorityControl Control{
      [](TProcessClass Class) {
        ProcessClasses.push_back(Class);
        return true;
      },
      [](TProcessClass /*Class*/, int32_t ThreadPriority) {
        // The class that comes with a thread priority is dropped; only the first callback adds to
        // ProcessClasses.
        ThreadPriorities.push_back(ThreadPriority);
        return true;
      }};
  return Control;
}

using test::ExecutableOf;
using test::ParentOf;
using test::ProcessGone;
using test::RunEventsFor;
using test::WaitUntil;

// ---------------------------------------------------------------------------
// What the window shows, for comparing before and after a command
// ---------------------------------------------------------------------------
using TLines = std::vector<std::string>;

// Gives UTF-8 strings, so items compare directly with the literals of the tests.
TLines ToLines(const QStringList& Items) {
  TLines Lines;
  for (const QString& Item : Items) {
    Lines.push_back(Item.toStdString());
  }
  return Lines;
}

// The lines as one text, one line feed between each two.
std::string Joined(const TLines& Lines) {
  std::string Text;
  for (std::size_t i = 0; i < Lines.size(); ++i) {
    // The line feed goes before each line but the first, so {"a", ""} becomes "a\n". A report's
    // closing empty line thus survives as a trailing line feed.
    Text += (i == 0 ? "" : "\n") + Lines[i];
  }
  return Text;
}

// A snapshot for comparing the window before and after a command. The defaults describe a fresh
// window: "Старт" disabled and everything empty. StateOf and LoadEntersLoaded fill the members by
// position, so their order matters, and a member added here must be filled in StateOf as well or
// it compares equal by default.
struct TWindowState {
  bool StartEnabled = false;
  TLines Memo;
  TLines InitialItems;
  TLines SortedItems;
  IntArray Initial;

  bool operator==(const TWindowState&) const = default;
};

// GoogleTest finds this by its name and argument and uses it when a comparison fails. It prints
// sizes, not contents, so two states that differ in one element alone print the same.
void PrintTo(const TWindowState& State, std::ostream* Out) {
  *Out << "{Start " << (State.StartEnabled ? "enabled" : "disabled") << ", memo "
       << State.Memo.size() << " lines, initial list " << State.InitialItems.size()
       << " items, sorted list " << State.SortedItems.size() << " items, InitialArray "
       << State.Initial.size() << " elements}";
}

// Copies the lists, the memo and the global InitialArray, so later commands leave the snapshot as
// it was. InitialArray is read apart from the list beside it because the two can differ: a test
// series replaces the array and leaves the list.
TWindowState StateOf(const TForm1& Form) {
  return {Form.btnStart->isEnabled(), Form.memoResults->Lines(),
          ToLines(Form.lboxInitialArray->Items()), ToLines(Form.lboxSortedArray->Items()),
          InitialArray};
}

// One call of the ShowErrorBox service, recorded in place of a dialog. Owner is kept to be
// compared, not used.
struct TErrorBox {
  QWidget* Owner;
  QString Caption;
  QString Text;
};

// Binary mode keeps each "\r\n" as stored. A file that cannot be opened gives an empty string, so
// a missing log looks like an empty one here; tests that need the difference ask fs::exists.
std::string ReadBytes(const fs::path& Path) {
  std::ifstream File(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(File), std::istreambuf_iterator<char>()};
}

// The log file the window should have written for these memo lines.
std::string LogBytesOf(const TLines& Lines) {
  std::string Bytes;
  for (const std::string& Line : Lines) {
    // Memo lines are UTF-8, the log is Windows-1251. Every line gets its line end, the last one
    // too, so a report that closes with an empty line ends the file in "\r\n\r\n".
    Bytes += platform::Utf8ToCp1251(Line) + "\r\n";
  }
  return Bytes;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa". The header text cannot overlap itself, so for it the result is the number of report
// blocks.
std::size_t CountOf(const std::string& Text, const std::string& Part) {
  std::size_t Count = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1)) {
    ++Count;
  }
  return Count;
}

// True when A holds each of 0 to N-1 exactly once, in any order. For N = 3, {2, 0, 1} passes,
// while {2, 0, 2} sorts to {0, 2, 2} and fails; an array of another length fails too.
bool IsPermutationOfFirst(const IntArray& A, std::size_t N) {
  IntArray Sorted = A;
  std::sort(Sorted.begin(), Sorted.end());
  IntArray Expected(N);
  std::iota(Expected.begin(), Expected.end(), 0);
  return Sorted == Expected;
}

// ---------------------------------------------------------------------------
// The fixture: a fresh window in a private working directory
// ---------------------------------------------------------------------------
enum class TState { Empty, Loaded, Measured, Tested };
// The two commands that measure; FailingCommand and StoppedCommand run each of their tests once
// with either.
enum class TCommand { Start, TestSeries };

// Also the suffix of the parameterised tests' names, where GoogleTest accepts only distinct names
// of letters, digits and underscores.
const char* NameOf(TCommand Command) {
  return Command == TCommand::Start ? "Start" : "TestSeries";
}

// Lets GoogleTest print a parameter by name in its output, not as a bare enum value.
std::ostream& operator<<(std::ostream& Out, TCommand Command) {
  return Out << NameOf(Command);
}

// Each counter read in a slow worker waits this long, so a sort of three
// elements lasts long enough to act in.
constexpr int32_t kSlowReadMilliseconds = 40;

// As with the commands, these become test name suffixes and must stay distinct. The return after
// the switch is reached only by a value outside the enumeration.
const char* NameOf(TState State) {
  switch (State) {
    case TState::Empty:
      return "Empty";
    case TState::Loaded:
      return "Loaded";
    case TState::Measured:
      return "Measured";
    case TState::Tested:
      return "Tested";
  }
  return "Unknown";
}

std::ostream& operator<<(std::ostream& Out, TState State) {
  return Out << NameOf(State);
}

// Drives a real TForm1 whose dialogs are replaced by callbacks. A test first sets the answers
// (NextFile, Answer, SaveAnswer) and the fake counter, then clicks through the helpers, and last
// compares the widgets, the global arrays, the log file and the recorded calls.
class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FPreviousDir = fs::current_path();
    // The log and relative file names depend on the process's current folder, so each test gets
    // its own before the window exists.
    fs::current_path(Dir.Path());
    // These arrays are globals and outlive a window; left filled, they would carry one test's data
    // into the next one's StateOf.
    for (IntArray* A : {&InitialArray, &QuickArray, &BinaryInsertionArray, &StraightInsertionArray,
                        &SelectionArray, &ShakerArray, &BubbleArray}) {
      A->clear();
    }
    Fake = {};
    ThreadPriorities.clear();
    ProcessClasses.clear();
    // Comes last because creating the window already switches the priority. That entry has to land
    // in the cleared lists, where StartsEmptyAtRestPriority expects exactly one.
    Form = std::make_unique<TForm1>(Services());
  }

  void TearDown() override {
    // The window's callbacks write into this fixture. Errors and other records are declared after
    // Form, so the fixture's destructor would destroy them before the window; resetting it here
    // ends the window while they all still live.
    Form.reset();
    // The current folder belongs to the whole process, so it is put back before Dir is destroyed
    // and before the next test starts.
    fs::current_path(FPreviousDir);
  }

  // Can be called more than once in a test: a second window then shares the settings file and the
  // records with the first, as ItsPlaceIsKeptForTheNextSessionWhileItIsOnTheScreen needs.
  TFormServices Services() {
    TFormServices Services;
    Services.RunOpenDialog = [this](QFileDialog& Dialog) {
      ++DialogRuns;
      DialogSeen = &Dialog;
      // The dialog itself is not run. An empty NextFile stands for a cancelled dialog, a value for
      // the chosen name.
      return NextFile;
    };
    Services.ConfirmTestSeries = [this](QWidget* Owner) {
      ++Confirmations;
      ConfirmOwner = Owner;
      return Answer;
    };
    Services.ShowErrorBox = [this](QWidget* Owner, const QString& Caption, const QString& Text) {
      Errors.push_back({Owner, Caption, Text});
    };
    // Five sizes give five blocks of eight lines, the 40 memo lines that the tests count. The
    // largest, 50, also fixes which numbers InitialArray holds after a full series.
    Services.TestSeriesSizes = {10, 20, 30, 40, 50};
    Services.Priority = &RecordingPriority();
    // Passed by address, so a test can change Fake after the window exists, for example set Works
    // to false, and the next command takes it up.
    Services.WorkerFakeCounter = &Fake;
    // Inside the private folder, so times kept by one test do not shape the estimates of another.
    Services.CellTimesFile = Dir.File("cache/cell-times.txt");
    Services.SettingsFile = QString::fromStdString(Settings.File("settings.ini"));
    // Carries the save question of the analysis window back to this fixture: each asking adds its
    // owner to SaveQuestions, and SaveAnswer is the reply.
    Services.AdjustAnalysisServices = [this](ui::TAnalysisServices& Analysis) {
      Analysis.AskSaveRun = [this](QWidget* Owner) {
        SaveQuestions.push_back(Owner);
        return SaveAnswer;
      };
    };
    return Services;
  }

  // Relative is taken from Dir, not from the current folder, which a load may have moved. Missing
  // folders are created, and binary mode stores the "\r\n" of the test data unchanged. The
  // temporary stream closes at the end of its statement, so the file is complete when the path is
  // returned.
  fs::path WriteFile(const fs::path& Relative, const std::string& Bytes) {
    const fs::path Path = Dir.Path() / Relative;
    fs::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary) << Bytes;
    return Path;
  }

  // The click runs the handler before it returns, so the result, or the error box, can be checked
  // straight after. A relative path is handed on as it is, for the window to resolve.
  void Load(const fs::path& Path) {
    NextFile = QString::fromStdString(Path.string());
    Form->btnLoad->click();
  }
  void CancelLoad() {
    NextFile.reset();
    Form->btnLoad->click();
  }
  // A command runs in the worker while the event loop turns; these wait
  // for its end.
  void Start() {
    // A click on a disabled button does nothing; no command is running then, so the wait ends at
    // once. The state tests use this to show that a disabled "Старт" changes nothing.
    Form->btnStart->click();
    WaitForCommand();
  }
  void RunTestSeries(bool Yes) {
    // With false, the series is refused at the confirmation and the wait below finds nothing to
    // wait for.
    Answer = Yes;
    Form->btnTest->click();
    WaitForCommand();
  }
  void WaitForCommand() {
    // A failed ASSERT in a helper leaves the helper only. The test is marked as failed but goes on
    // with its next line.
    ASSERT_TRUE(WaitUntil([this] { return !Form->Measuring(); })) << "the command hangs";
  }
  // Starts a command that measures slowly, and waits for its first method line.
  void StartSlowly(TCommand Kind) {
    // Stays in force after this call. A test that then wants a whole command at full speed sets it
    // back to 0 first.
    Fake.DelayMilliseconds = kSlowReadMilliseconds;
    Answer = true;
    (Kind == TCommand::Start ? Form->btnStart : Form->btnTest)->click();
    ASSERT_TRUE(Form->Measuring());
    // Two lines are the header and the first method's result, so the worker is now busy with the
    // second method and the command is neither at its start nor at its end.
    ASSERT_TRUE(WaitUntil([this] { return Form->memoResults->Lines().size() >= 2; }));
    // Asked again after the wait: had the command ended meanwhile, the caller's stop, close or
    // kill would act on nothing and prove nothing.
    ASSERT_TRUE(Form->Measuring()) << "the slow command ended already";
  }

  // Builds each state on the one before, through the buttons: Measured is a load and "Старт",
  // Tested adds a full series. The loaded array is {3, -1, 2}, which many expectations repeat.
  // Measured and Tested also leave a log.txt behind, so a test that needs a known old log writes
  // it after this call.
  void Enter(TState State) {
    if (State == TState::Empty) {
      return;
    }
    Load(WriteFile("first.dat", "3\r\n-1\r\n2\r\n"));
    if (State == TState::Measured || State == TState::Tested) {
      Start();
    }
    if (State == TState::Tested) {
      RunTestSeries(true);
    }
    // The message is built only when the check fails, that is, when there is a first error to
    // show.
    ASSERT_TRUE(Errors.empty()) << Errors.front().Text.toStdString();
  }

  // Reads from the current folder, which follows the last loaded file. Tests that must look in the
  // private folder whatever was loaded use Dir.Path() instead.
  std::string LogBytes() const { return ReadBytes(fs::current_path() / "log.txt"); }

  test::TTempDir Dir;
  test::TTempDir Settings;  // apart from Dir, the working directory
  lab::TFakeCounterSettings Fake;
  std::unique_ptr<TForm1> Form;
  std::vector<QWidget*> SaveQuestions;  // the analysis window's, by owner
  ui::TSaveAnswer SaveAnswer = ui::TSaveAnswer::Discard;

  // The next answer of the open dialog; no value means cancelled. It stays set until Load or
  // CancelLoad replaces it.
  std::optional<QString> NextFile;
  int DialogRuns = 0;
  QFileDialog* DialogSeen = nullptr;
  // The reply to the series' confirmation; refused unless a test says otherwise.
  bool Answer = false;
  int Confirmations = 0;
  QWidget* ConfirmOwner = nullptr;
  // The error boxes in the order they were raised. Nothing empties the list within a test but the
  // test itself, so a count of 1 after a later command means that command raised none.
  std::vector<TErrorBox> Errors;

 private:
  fs::path FPreviousDir;
};

// ---------------------------------------------------------------------------
// Layout, fonts, settings
// ---------------------------------------------------------------------------
TEST_F(MainFormTest, FixedSizeWindowWithCloseBoxOnly) {
  EXPECT_EQ(Form->windowTitle().toStdString(), "Сравнение методов сортировки");
  EXPECT_EQ(Form->size(), QSize(642, 403));
  EXPECT_EQ(Form->minimumSize(), QSize(642, 403));
  // Equal smallest and largest sizes are what hold the window at one size.
  EXPECT_EQ(Form->maximumSize(), QSize(642, 403));
  const Qt::WindowFlags Flags = Form->windowFlags();
  EXPECT_TRUE(Flags.testFlag(Qt::Window));
  EXPECT_TRUE(Flags.testFlag(Qt::CustomizeWindowHint));
  EXPECT_TRUE(Flags.testFlag(Qt::WindowTitleHint));
  EXPECT_TRUE(Flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(Flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(Flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(Form->autoFillBackground());
  EXPECT_EQ(Form->palette().color(QPalette::Window), Form->palette().color(QPalette::Button));
}

TEST_F(MainFormTest, ControlsStandWhereTheLayoutPutsThem) {
  struct TRow {
    const char* Name;
    QWidget* Control;
    QRect Geometry;
    const char* Text;  // nullptr: a list or the memo, empty
  };
  const TRow Rows[] = {
      {"Label1", Form->Label1, QRect(89, 19, 61, 13), "Результаты"},
      {"Label2", Form->Label2, QRect(504, 8, 54, 26), "Исходный массив"},
      {"Label3", Form->Label3, QRect(574, 8, 44, 26), "Отсорт. массив"},
      {"lboxInitialArray", Form->lboxInitialArray, QRect(504, 38, 58, 355), nullptr},
      {"btnStart", Form->btnStart, QRect(8, 69, 75, 25), "Старт"},
      {"btnTest", Form->btnTest, QRect(8, 368, 75, 25), "Тест"},
      {"memoResults", Form->memoResults, QRect(89, 38, 400, 355), nullptr},
      {"btnLoad", Form->btnLoad, QRect(8, 38, 75, 25), "Загрузить"},
      {"lboxSortedArray", Form->lboxSortedArray, QRect(574, 38, 57, 355), nullptr},
      {"btnAnalysis", Form->btnAnalysis, QRect(8, 337, 75, 25), "Анализ…"},
  };
  // Shown only while measuring: in the free part of the left column,
  // clear of every control above.
  const TRow Running[] = {
      {"btnStop", Form->btnStop, QRect(8, 100, 75, 25), "Стоп"},
      {"pbProgress", Form->pbProgress, QRect(8, 131, 75, 16), nullptr},
      {"lblProgress", Form->lblProgress, QRect(8, 151, 75, 92), ""},
  };
  // The three controls are hidden now, yet already have their place. Each is checked against every
  // row above, so moving a control of either group onto one of the other fails here.
  for (const TRow& Row : Running) {
    SCOPED_TRACE(Row.Name);
    EXPECT_EQ(Row.Control->geometry(), Row.Geometry);
    EXPECT_TRUE(Row.Control->isHidden());
    EXPECT_TRUE(Form->rect().contains(Row.Geometry));
    for (const TRow& Other : Rows) {
      EXPECT_FALSE(Row.Geometry.intersects(Other.Geometry)) << Other.Name;
    }
  }
  EXPECT_EQ(Form->btnStop->text().toStdString(), "Стоп");
  for (const TRow& Row : Rows) {
    SCOPED_TRACE(Row.Name);
    EXPECT_EQ(Row.Control->parentWidget(), Form.get());
    EXPECT_EQ(Row.Control->geometry(), Row.Geometry);
    // The control's class decides what Text means: labels and buttons must show it, and anything
    // else must have been listed with nullptr.
    if (auto* Label = qobject_cast<QLabel*>(Row.Control)) {
      EXPECT_EQ(Label->text().toStdString(), Row.Text);
    } else if (auto* Button = qobject_cast<QPushButton*>(Row.Control)) {
      EXPECT_EQ(Button->text().toStdString(), Row.Text);
      EXPECT_FALSE(Button->isDefault());
      EXPECT_FALSE(Button->autoDefault());
    } else {
      EXPECT_EQ(Row.Text, nullptr);
    }
  }
  EXPECT_TRUE(Form->Label2->wordWrap());
  EXPECT_TRUE(Form->Label3->wordWrap());
  EXPECT_EQ(Form->DatOpenDialog->parent(), Form.get());
}

TEST_F(MainFormTest, TabOrderRunsFromTheSourceListToTheSortedListThenAnalysis) {
  const std::vector<QWidget*> Expected{
      Form->lboxInitialArray, Form->btnStart,        Form->btnTest,    Form->memoResults,
      Form->btnLoad,          Form->lboxSortedArray, Form->btnAnalysis};
  std::vector<QWidget*> Chain;
  QWidget* Widget = Form->lboxInitialArray;
  // The focus chain is a ring, so the walk ends when it is back at the source list. The size limit
  // stops it should it not come back, and lets in one entry more than expected, so a surplus
  // control still makes the comparison fail.
  do {
    // Hidden controls such as "Стоп" are passed over. Disabled ones are not: "Старт" is disabled
    // in this empty window and still has its place in the order.
    if ((Widget->focusPolicy() & Qt::TabFocus) && !Widget->isHidden()) {
      Chain.push_back(Widget);
    }
    Widget = Widget->nextInFocusChain();
  } while (Widget != Form->lboxInitialArray && Chain.size() <= Expected.size());
  EXPECT_EQ(Chain, Expected);
  EXPECT_EQ(Form->focusWidget(), Form->lboxInitialArray);
}

TEST_F(MainFormTest, TheFocusedControlShowsAFrameAndKeepsItsPlace) {
  Enter(TState::Loaded);  // every command enabled
  Form->show();
  Form->activateWindow();
  // A widget has the keyboard focus only while its window is the active one, so hasFocus below
  // would fail without this wait.
  ASSERT_TRUE(WaitUntil([&] { return Form->isActiveWindow(); }, std::chrono::seconds(5)));
  const std::pair<const char*, QWidget*> Controls[] = {
      {"lboxInitialArray", Form->lboxInitialArray}, {"btnStart", Form->btnStart},
      {"btnTest", Form->btnTest},                   {"memoResults", Form->memoResults},
      {"btnLoad", Form->btnLoad},                   {"lboxSortedArray", Form->lboxSortedArray},
      {"btnAnalysis", Form->btnAnalysis}};
  for (const auto& [Name, Control] : Controls) {
    SCOPED_TRACE(Name);
    // Given as the program gives it (not by Tab, after which the style
    // marks some controls by itself).
    (Control == Form->btnTest ? Form->btnLoad : Form->btnTest)->setFocus();
    QApplication::processEvents();
    const QRect Place = Control->geometry();
    // Rendered while another control has the focus, then compared pixel by pixel with a second
    // picture taken after setFocus. Equal pictures mean that the focus leaves no visible mark.
    const QImage Unfocused = Control->grab().toImage();
    Control->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(Control->hasFocus());
    EXPECT_FALSE(Control->grab().toImage() == Unfocused) << "the focus does not show";
    EXPECT_EQ(Control->geometry(), Place);
  }
}

TEST_F(MainFormTest, FontsResolveToTahomaAndVerdanaOrTheirStandIns) {
  const QFontInfo FormFont(Form->font());
  EXPECT_TRUE(FormFont.family() == "Tahoma" || FormFont.family() == "DejaVu Sans Condensed")
      << FormFont.family().toStdString();
  EXPECT_EQ(FormFont.pixelSize(), 11);
  for (QWidget* Control : std::initializer_list<QWidget*>{
           Form->Label1, Form->btnLoad, Form->lboxInitialArray, Form->lboxSortedArray}) {
    EXPECT_EQ(QFontInfo(Control->font()).family(), FormFont.family());
    EXPECT_EQ(QFontInfo(Control->font()).pixelSize(), 11);
  }
  const QFontInfo MemoFont(Form->memoResults->font());
  EXPECT_TRUE(MemoFont.family() == "Verdana" || MemoFont.family() == "DejaVu Sans")
      << MemoFont.family().toStdString();
  EXPECT_EQ(MemoFont.pixelSize(), 13);
  // The message boxes take the application's font.
  EXPECT_EQ(QFontInfo(QApplication::font()).family(), FormFont.family());
  EXPECT_EQ(QFontInfo(QApplication::font()).pixelSize(), 11);
}

TEST_F(MainFormTest, LabelsFitTheirBoxes) {
  const QFontMetrics Metrics(Form->Label1->font());
  EXPECT_LE(Metrics.horizontalAdvance(Form->Label1->text()), Form->Label1->width());
  EXPECT_LE(Metrics.height(), Form->Label1->height());
  for (QLabel* Label : {Form->Label2, Form->Label3}) {
    SCOPED_TRACE(Label->text().toStdString());
    // Wraps the text at the label's width in a box 1000 pixels high, more than it needs, so the
    // height that comes back is that of the wrapped text and can be held against the label's.
    const QRect Text = QFontMetrics(Label->font())
                           .boundingRect(QRect(0, 0, Label->width(), 1000),
                                         Qt::TextWordWrap | Qt::AlignLeft, Label->text());
    EXPECT_LE(Text.width(), Label->width());
    EXPECT_LE(Text.height(), Label->height());
    EXPECT_GT(Text.height(), QFontMetrics(Label->font()).height());  // two lines
  }
}

TEST_F(MainFormTest, ListRowsAreThirteenPixelsInArrayOrder) {
  ShowArray({3, -10, 0}, *Form->lboxInitialArray);
  Form->show();
  QApplication::processEvents();
  ui::TListBox& List = *Form->lboxInitialArray;
  EXPECT_EQ(ToLines(List.Items()), (TLines{"3", "-10", "0"}));
  EXPECT_EQ(List.model()->rowCount(), 3);
  EXPECT_EQ(List.model()->index(1, 0).data().toString().toStdString(), "-10");
  EXPECT_EQ(List.sizeHintForRow(0), 13);
  const QRect First = List.visualRect(List.model()->index(0, 0));
  const QRect Second = List.visualRect(List.model()->index(1, 0));
  // The distance between two rows equals the height of one, so no spacing is added between them.
  EXPECT_EQ(Second.top() - First.top(), 13);
}

TEST_F(MainFormTest, MemoIsReadOnlyWrappedWithVerticalScrollBar) {
  EXPECT_TRUE(Form->memoResults->isReadOnly());
  EXPECT_EQ(Form->memoResults->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(Form->memoResults->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_TRUE(Form->memoResults->toPlainText().isEmpty());
}

TEST_F(MainFormTest, OpenDialogOffersDataFilesAndAcceptsAnyName) {
  const QFileDialog& Dialog = *Form->DatOpenDialog;
  EXPECT_EQ(Dialog.nameFilters(), QStringList{"*.dat"});
  // AnyFile lets the user type a name that does not exist or is no data file. The window has to
  // refuse such names itself, which the load tests further down check.
  EXPECT_EQ(Dialog.fileMode(), QFileDialog::AnyFile);
  EXPECT_EQ(Dialog.acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_TRUE(Dialog.testOption(QFileDialog::DontUseNativeDialog));
}

TEST_F(MainFormTest, ItsPlaceIsKeptForTheNextSessionWhileItIsOnTheScreen) {
  Form->show();
  const QRect Desktop = Form->screen()->availableGeometry();
  const QPoint Moved = Desktop.topLeft() + QPoint(20, 30);
  Form->move(Moved);
  ASSERT_TRUE(Form->close());
  // The settings file is the only thing the two windows share, so a place found again must have
  // come through it. The new window is constructed before the assignment destroys the old one.
  Form = std::make_unique<TForm1>(Services());
  Form->show();
  EXPECT_EQ(Form->pos(), Moved);
  EXPECT_EQ(Form->size(), QSize(642, 403));

  // Kept where no screen is now: placed on the screen again.
  Form->move(Desktop.bottomRight() + QPoint(100, 100));
  ASSERT_TRUE(Form->close());
  Form = std::make_unique<TForm1>(Services());
  Form->show();
  // Uses the frame, not the inner area, so the title bar must be on the screen too.
  EXPECT_TRUE(Desktop.contains(Form->frameGeometry()));
}

TEST_F(MainFormTest, CentredOnTheScreenWhenFirstShown) {
  Form->show();
  const QRect Desktop = Form->screen()->availableGeometry();
  // Centre minus centre, in whole pixels. On a desktop of 1920 by 1080 at the origin the centres
  // are (959, 539) and (320, 201), so the window goes to (639, 338).
  const QPoint Centred = Desktop.center() - Form->rect().center();
  EXPECT_EQ(Form->pos(), Centred);
  // Only the first showing places it.
  Form->hide();
  Form->move(Centred + QPoint(10, 20));
  Form->show();
  EXPECT_EQ(Form->pos(), Centred + QPoint(10, 20));
}

// ---------------------------------------------------------------------------
// Start and the commands, step by step
// ---------------------------------------------------------------------------
TEST_F(MainFormTest, StartsEmptyAtRestPriority) {
  // A default TWindowState is the fresh window: "Старт" disabled, memo, lists and array empty.
  EXPECT_EQ(StateOf(*Form), TWindowState{});
  EXPECT_EQ(ThreadPriorities, std::vector<int32_t>{THREAD_PRIORITY_HIGHEST});
  EXPECT_EQ(ProcessClasses, std::vector<TProcessClass>{TProcessClass::High});
}

TEST_F(MainFormTest, LoadListsTheFileAndMakesItsFolderCurrent) {
  const fs::path Data = WriteFile("data folder/values.dat", "3\r\n-1\r\n2\r\n");
  // Dir is still the current folder here, so the relative name resolves. The load then makes the
  // file's own folder current, and the log would go there.
  Load("data folder/values.dat");  // relative to the folder the window started in

  EXPECT_EQ(DialogRuns, 1);
  EXPECT_EQ(DialogSeen, Form->DatOpenDialog);
  EXPECT_EQ(fs::current_path(), Data.parent_path());
  EXPECT_EQ(InitialArray, (IntArray{3, -1, 2}));
  EXPECT_EQ(ToLines(Form->lboxInitialArray->Items()), (TLines{"3", "-1", "2"}));
  EXPECT_TRUE(Form->btnStart->isEnabled());
  EXPECT_FALSE(fs::exists(Data.parent_path() / "log.txt"));
  EXPECT_EQ(ThreadPriorities.size(), 1u);  // only the one at creation
  EXPECT_TRUE(Errors.empty());

  // An empty file is an empty array, and still enables "Старт".
  RunTestSeries(true);
  // The series just before has disabled "Старт" and filled InitialArray, so the checks below show
  // the work of this load. The file lies in Dir itself, which brings the current folder back from
  // "data folder".
  Load(WriteFile("empty.dat", ""));
  EXPECT_TRUE(InitialArray.empty());
  EXPECT_EQ(Form->lboxInitialArray->Count(), 0);
  EXPECT_TRUE(Form->btnStart->isEnabled());
  EXPECT_EQ(fs::current_path(), Dir.Path());
}

TEST_F(MainFormTest, StartMeasuresInTheWorkerAndSavesOneBlock) {
  Enter(TState::Loaded);
  std::ofstream("log.txt", std::ios::binary) << std::string(2000, 'x');  // replaced, not extended
  // Drops the entry from the window's creation, so that the list must still be empty at the end.
  // What the worker does to its own priority happens in another process and cannot appear here.
  ThreadPriorities.clear();

  Start();
  Start();  // a repeat sorts fresh copies and keeps only its own report

  ASSERT_TRUE(Errors.empty()) << Errors.front().Text.toStdString();
  TLines Expected{kHeaderText + "3"};
  // All six times are 0 with the fake counter as it is set here, so the whole report can be
  // foretold line by line: a header, six methods and an empty line, eight in all.
  for (std::size_t Method = 0; Method < 6; ++Method) {
    Expected.push_back(ReportMethodLine(Method, 0));
  }
  Expected.push_back("");
  EXPECT_EQ(Form->memoResults->Lines(), Expected);
  EXPECT_EQ(Form->memoResults->toPlainText().toStdString(), Joined(Expected));  // what is shown

  const std::string Log = LogBytes();
  EXPECT_EQ(Log, LogBytesOf(Expected));
  // The three extra bytes are the digit and "\r\n". Comparing with the bytes written out by hand
  // checks the encoding apart from Utf8ToCp1251, which LogBytesOf relies on.
  EXPECT_EQ(Log.substr(0, kHeaderBytes.size() + 3), kHeaderBytes + "3\r\n");
  // One header after two runs: the second log replaced the first.
  EXPECT_EQ(CountOf(Log, kHeaderBytes), 1u);
  EXPECT_TRUE(Log.ends_with("\r\n\r\n"));

  EXPECT_EQ(ToLines(Form->lboxSortedArray->Items()), (TLines{"-1", "2", "3"}));
  EXPECT_EQ(ToLines(Form->lboxInitialArray->Items()), (TLines{"3", "-1", "2"}));
  EXPECT_EQ(InitialArray, (IntArray{3, -1, 2}));
  // Every method has sorted its own copy, while InitialArray above kept the loaded order.
  for (const IntArray* Working : {&QuickArray, &BinaryInsertionArray, &StraightInsertionArray,
                                  &SelectionArray, &ShakerArray, &BubbleArray}) {
    EXPECT_EQ(*Working, (IntArray{-1, 2, 3}));
  }
  EXPECT_TRUE(Form->btnStart->isEnabled());

  // The worker takes the measuring priority; the window stays at rest.
  EXPECT_TRUE(ThreadPriorities.empty());
}

TEST_F(MainFormTest, TestSeriesRunsEverySizeAndSavesFiveBlocks) {
  Enter(TState::Measured);
  const TWindowState Before = StateOf(*Form);
  ThreadPriorities.clear();

  RunTestSeries(true);

  ASSERT_TRUE(Errors.empty()) << Errors.front().Text.toStdString();
  EXPECT_EQ(Confirmations, 1);
  EXPECT_EQ(ConfirmOwner, Form.get());
  const TLines& Memo = Form->memoResults->Lines();
  ASSERT_EQ(Memo.size(), 40u);
  const int32_t Sizes[] = {10, 20, 30, 40, 50};
  for (std::size_t Block = 0; Block < 5; ++Block) {
    EXPECT_EQ(Memo[Block * 8], kHeaderText + std::to_string(Sizes[Block]));
    EXPECT_EQ(Memo[Block * 8 + 7], "");
  }

  const std::string Log = LogBytes();
  EXPECT_EQ(Log, LogBytesOf(Memo));
  EXPECT_EQ(CountOf(Log, kHeaderBytes), 5u);
  EXPECT_EQ(Log.substr(0, kHeaderBytes.size() + 4), kHeaderBytes + "10\r\n");
  EXPECT_TRUE(Log.ends_with("\r\n\r\n"));

  // Neither list is touched; the source array is the last one generated.
  EXPECT_EQ(ToLines(Form->lboxInitialArray->Items()), Before.InitialItems);
  EXPECT_EQ(ToLines(Form->lboxSortedArray->Items()), Before.SortedItems);
  // The last size is 50, so the array must hold 0 to 49 in some order. The source list still shows
  // the loaded file, so list and array differ from here until the next load.
  EXPECT_TRUE(IsPermutationOfFirst(InitialArray, 50));
  EXPECT_FALSE(Form->btnStart->isEnabled());

  EXPECT_TRUE(ThreadPriorities.empty());
}

TEST(MainFormServices, ProgramRunsTheFullTestSeries) {
  // Uses default services without a window, so nothing is measured and the long sizes cost no
  // time.
  EXPECT_EQ(TFormServices{}.TestSeriesSizes, (std::vector<int32_t>{10, 100, 1000, 10000, 100000}));
}

TEST(MainFormServices, SmokeTestSeriesSizesAreParsedStrictly) {
  struct TCase {
    const char* Text;
    std::optional<std::vector<int32_t>> Sizes;
  };
  // One bad item rejects the whole list; the good ones before it are not kept. 2147483647 is the
  // largest int32_t and passes, while 2147483648 must be refused rather than wrapped to a negative
  // number.
  const TCase Cases[] = {
      {nullptr, std::nullopt},
      {"", std::nullopt},
      {"10", std::vector<int32_t>{10}},
      {"10,100,1000", std::vector<int32_t>{10, 100, 1000}},
      {"1,2147483647", std::vector<int32_t>{1, 2147483647}},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"10,", std::nullopt},
      {",10", std::nullopt},
      {"10,,20", std::nullopt},
      {"10 20", std::nullopt},
      {"10x", std::nullopt},
      {"2147483648", std::nullopt},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(ParseTestSeriesSizes(Case.Text), Case.Sizes)
        << (Case.Text != nullptr ? Case.Text : "(null)");
  }
}

// ---------------------------------------------------------------------------
// The state table: every state, and what each command makes of it
// ---------------------------------------------------------------------------
class FromEveryState : public MainFormTest, public ::testing::WithParamInterface<TState> {};

TEST_P(FromEveryState, LoadEntersLoaded) {
  Enter(GetParam());
  Load(WriteFile("second.dat", "7\r\n-7\r\n"));
  // In member order: "Старт" enabled, memo empty, source list, sorted list empty, array. The same
  // state is expected from every starting point, so a load must also clear what an earlier run
  // left.
  const TWindowState Loaded{true, {}, {"7", "-7"}, {}, {7, -7}};
  EXPECT_EQ(StateOf(*Form), Loaded);
}

TEST_P(FromEveryState, TestSeriesEntersTested) {
  Enter(GetParam());
  // Both lists must come through the series unchanged, whatever they held; from the empty state
  // that means they stay empty, although the array is filled.
  const TWindowState Before = StateOf(*Form);
  RunTestSeries(true);
  const TWindowState After = StateOf(*Form);
  EXPECT_FALSE(After.StartEnabled);
  EXPECT_EQ(After.Memo.size(), 40u);
  EXPECT_EQ(After.InitialItems, Before.InitialItems);
  EXPECT_EQ(After.SortedItems, Before.SortedItems);
  EXPECT_TRUE(IsPermutationOfFirst(After.Initial, 50));
  EXPECT_EQ(CountOf(LogBytes(), kHeaderBytes), 5u);
}

TEST_P(FromEveryState, CancelRefusalAndFailedLoadChangeNothing) {
  Enter(GetParam());
  // Written after Enter, since a "Старт" or a series in there writes its own log. If this text is
  // still there at the end, none of the refused commands touched the file.
  std::ofstream("log.txt", std::ios::binary) << "previous\r\n";
  const fs::path Folder = fs::current_path();
  const TWindowState Before = StateOf(*Form);
  // The count is compared later instead of clearing the list, so a single further switch by a
  // refused command shows.
  const std::size_t Switches = ThreadPriorities.size();

  CancelLoad();
  EXPECT_EQ(StateOf(*Form), Before) << "cancelled dialog";
  EXPECT_EQ(fs::current_path(), Folder);
  EXPECT_TRUE(Errors.empty());

  RunTestSeries(false);
  EXPECT_EQ(StateOf(*Form), Before) << "refused confirmation";
  EXPECT_TRUE(Errors.empty());

  // True for Empty and Tested, the two states in which "Старт" is disabled.
  if (!Before.StartEnabled) {
    Start();  // a disabled button does nothing
    EXPECT_EQ(StateOf(*Form), Before) << "disabled Start";
  }
  EXPECT_EQ(ThreadPriorities.size(), Switches);

  Load(Dir.Path() / "missing.dat");
  EXPECT_EQ(StateOf(*Form), Before) << "missing file";
  // The first line is a good number and the second is not, so a load that filled the array while
  // still reading would leave a 1 behind and fail here.
  Load(WriteFile("bad.dat", "1\r\n12abc\r\n"));
  EXPECT_EQ(StateOf(*Form), Before) << "invalid number";
  // One box for each failed load, in the order of the loads; the cancelled dialog and the refused
  // series raised none.
  ASSERT_EQ(Errors.size(), 2u);
  EXPECT_EQ(Errors[0].Text.toStdString(), "File not found.");
  EXPECT_EQ(Errors[1].Text.toStdString(), "Invalid numeric input.");

  EXPECT_EQ(ReadBytes(Dir.Path() / "log.txt"), "previous\r\n");
}

// A name typed into the open dialog that is no regular file: refused at
// once with the folder's message, the window unchanged and never frozen.
TEST_F(MainFormTest, LoadRefusesPipesDevicesAndFoldersWithoutFreezing) {
  Load(WriteFile("first.dat", "3\r\n-1\r\n2\r\n"));
  const TWindowState Before = StateOf(*Form);
  const fs::path Fifo = Dir.Path() / "pipe.dat";
  // No process has this pipe open for writing, so a plain open for reading would wait without end.
  ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
  // Each path goes wrong in its own way if it is simply read: the pipe blocks, /dev/zero has no
  // end, /dev/null looks like an empty file and would pass as an empty array, and a folder holds
  // no bytes to read.
  for (const fs::path& Path : {Fifo, fs::path("/dev/zero"), fs::path("/dev/null"), Dir.Path()}) {
    Errors.clear();
    // Load returns only when the handler does: a freeze would hang here, and
    // ctest's time-out would end the test.
    Load(Path);
    ASSERT_EQ(Errors.size(), 1u) << Path;
    EXPECT_EQ(Errors[0].Text.toStdString(), "File access denied.") << Path;
    EXPECT_EQ(StateOf(*Form), Before) << Path;
  }
}

INSTANTIATE_TEST_SUITE_P(States, FromEveryState,
                         ::testing::Values(TState::Empty, TState::Loaded, TState::Measured,
                                           TState::Tested),
                         [](const ::testing::TestParamInfo<TState>& Info) {
                           return std::string(NameOf(Info.param));
                         });

// ---------------------------------------------------------------------------
// Failures: the command ends at the failing step, the error box shows it,
// the rest priority comes back
// ---------------------------------------------------------------------------
class FailingCommand : public MainFormTest, public ::testing::WithParamInterface<TCommand> {
 protected:
  void Run() {
    if (GetParam() == TCommand::Start) {
      Start();
    } else {
      RunTestSeries(true);
    }
  }
  // The length of a whole report: one block of eight lines, or five of them.
  std::size_t ReportLines() const { return GetParam() == TCommand::Start ? 8u : 40u; }
};

TEST_P(FailingCommand, MissingCounterLeavesTheHeaderAndTheOldLog) {
  // Measured, not Loaded, so that the sorted list is filled beforehand and its clearing by "Старт"
  // can be seen.
  Enter(TState::Measured);
  std::ofstream("log.txt", std::ios::binary) << "previous\r\n";
  const TWindowState Before = StateOf(*Form);
  Fake.Works = false;

  Run();

  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Caption.toStdString(), "main_form_test");
  EXPECT_EQ(Errors[0].Text.toStdString(),
            "Невозможно инициализировать счетчик производительности.");
  EXPECT_EQ(Errors[0].Owner, Form.get());
  const TWindowState After = StateOf(*Form);
  EXPECT_EQ(LogBytes(), "previous\r\n");
  EXPECT_EQ(ThreadPriorities.back(), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(ProcessClasses.back(), TProcessClass::High);
  EXPECT_EQ(After.InitialItems, Before.InitialItems);
  if (GetParam() == TCommand::Start) {
    // The header is shown before the counter fails, and no method line follows it.
    EXPECT_EQ(After.Memo, TLines{kHeaderText + "3"});
    EXPECT_TRUE(After.SortedItems.empty());
    EXPECT_TRUE(After.StartEnabled);
    EXPECT_EQ(After.Initial, Before.Initial);
  } else {
    // The series ends at its first size, 10, and does not try the others. Its array had been
    // generated by then, hence the ten numbers expected below.
    EXPECT_EQ(After.Memo, TLines{kHeaderText + "10"});
    EXPECT_EQ(After.SortedItems, Before.SortedItems);
    EXPECT_FALSE(After.StartEnabled);
    EXPECT_TRUE(IsPermutationOfFirst(After.Initial, 10));
  }
}

TEST_P(FailingCommand, LogThatCannotBeCreatedKeepsTheReportAndNamesTheFullPath) {
  Enter(TState::Loaded);
  fs::create_directory("log.txt");  // refused even to root

  Run();

  ASSERT_EQ(Errors.size(), 1u);
  const std::string FullPath = (fs::current_path() / "log.txt").string();
  EXPECT_EQ(Errors[0].Text.toStdString(),
            "Cannot create file \"" + FullPath + "\". Is a directory.");
  // The report is complete although saving failed: the log is written after the measuring, and its
  // failure takes nothing back from the memo.
  EXPECT_EQ(Form->memoResults->Lines().size(), ReportLines());
  if (GetParam() == TCommand::Start) {
    EXPECT_EQ(ToLines(Form->lboxSortedArray->Items()), (TLines{"-1", "2", "3"}));
  }
  EXPECT_EQ(ThreadPriorities.back(), THREAD_PRIORITY_HIGHEST);
}

// Caps the size of files this process may write, for as long as it lives.
class TFileSizeLimit {
 public:
  explicit TFileSizeLimit(rlim_t Bytes) {
    // Keeps the old limit for the destructor. A write beyond the limit raises SIGXFSZ, which by
    // default ends the process; once the signal is ignored, the write fails with an error that the
    // program can report.
    getrlimit(RLIMIT_FSIZE, &FPrevious);
    FPreviousHandler = std::signal(SIGXFSZ, SIG_IGN);  // fail the write instead
    rlimit Limit = FPrevious;
    // Only the soft limit is lowered and the hard one is copied from before. A process without
    // privileges cannot raise its hard limit again, so lowering that would make the destructor's
    // restore fail.
    Limit.rlim_cur = Bytes;
    setrlimit(RLIMIT_FSIZE, &Limit);
  }
  ~TFileSizeLimit() {
    // The limit is lifted before the handler returns, so at no moment is the low limit in force
    // with the signal's default action.
    setrlimit(RLIMIT_FSIZE, &FPrevious);
    std::signal(SIGXFSZ, FPreviousHandler);
  }
  // A copy would restore the limit and the handler a second time, perhaps while the first object
  // is still meant to hold them.
  TFileSizeLimit(const TFileSizeLimit&) = delete;
  TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

 private:
  rlimit FPrevious{};
  void (*FPreviousHandler)(int);
};

TEST_P(FailingCommand, FailedWriteSaysStreamWriteError) {
  Enter(TState::Loaded);
  std::ofstream("log.txt", std::ios::binary) << "previous\r\n";
  {
    // The header alone is 20 bytes, so 16 are too few for either report. The inner block lifts the
    // limit again before the checks and before the next command, which must be able to write.
    const TFileSizeLimit Limit(16);
    Run();
  }
  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Text.toStdString(), "Stream write error.");
  EXPECT_EQ(Form->memoResults->Lines().size(), ReportLines());
  EXPECT_EQ(ThreadPriorities.back(), THREAD_PRIORITY_HIGHEST);

  // The window waits for the next command, which works again.
  Load(Dir.Path() / "first.dat");
  // The load just before is needed after a series, which leaves "Старт" disabled. The error count
  // must stay at 1, and the log must hold this run's single block.
  Start();
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_EQ(CountOf(LogBytes(), kHeaderBytes), 1u);
}

INSTANTIATE_TEST_SUITE_P(Commands, FailingCommand,
                         ::testing::Values(TCommand::Start, TCommand::TestSeries),
                         [](const ::testing::TestParamInfo<TCommand>& Info) {
                           return std::string(NameOf(Info.param));
                         });

// ---------------------------------------------------------------------------
// Measuring in the worker: the window goes on, a stop or a close ends the
// worker, a dead worker reaches the error box
// ---------------------------------------------------------------------------
// Counts the paint events a widget receives.
class TPaintCounter final : public QObject {
 public:
  int Paints = 0;
  bool eventFilter(QObject* /*Watched*/, QEvent* Event) override {
    if (Event->type() == QEvent::Paint)
      ++Paints;
    // False lets the event go on to the widget, so counting does not stop the painting.
    return false;
  }
};

TEST_F(MainFormTest, MeasuresInAChildOfItsOwnExecutableWhileTheWindowPaintsAndTicks) {
  Enter(TState::Loaded);
  Form->show();
  TPaintCounter Painted;
  // A QPlainTextEdit paints its text on its viewport, so a filter on the memo itself would miss
  // those events.
  Form->memoResults->viewport()->installEventFilter(&Painted);
  int Ticks = 0;
  QTimer Ticker;
  QObject::connect(&Ticker, &QTimer::timeout, [&Ticks] { ++Ticks; });
  Ticker.start(5);
  Fake.DelayMilliseconds = kSlowReadMilliseconds;

  Form->btnStart->click();

  // The click has returned while the command still runs, so the handler does not wait for the
  // worker.
  ASSERT_TRUE(Form->Measuring());
  const pid_t Worker = Form->WorkerPid();
  ASSERT_GT(Worker, 0);
  EXPECT_EQ(ExecutableOf(Worker), ExecutableOf(getpid()));
  EXPECT_EQ(ParentOf(Worker), getpid());
  // While it measures: only "Стоп" acts, the bar and the text show.
  EXPECT_FALSE(Form->btnLoad->isEnabled());
  EXPECT_FALSE(Form->btnStart->isEnabled());
  EXPECT_FALSE(Form->btnTest->isEnabled());
  EXPECT_TRUE(Form->btnStop->isVisible());
  EXPECT_TRUE(Form->pbProgress->isVisible());
  // Nothing is timed yet: the size and method, no time left.
  EXPECT_EQ(Form->lblProgress->text().toStdString(), "N = 3\nБыстрая сортировка");

  // The lines come one at a time, in order, each shown when it arrives.
  std::vector<std::size_t> Seen;
  ASSERT_TRUE(WaitUntil([&] {
    // The condition is asked again and again while events are handled. Each new line count is
    // noted once, which leaves a record of how the report grew.
    const std::size_t Count = Form->memoResults->Lines().size();
    if (Seen.empty() || Seen.back() != Count)
      Seen.push_back(Count);
    return !Form->Measuring();
  }));
  // Each method's line is 80 ms after the last; the empty line follows the
  // last method's at once, so it may come in the same read.
  EXPECT_TRUE(std::is_sorted(Seen.begin(), Seen.end()));
  // Lines that arrived together would leave only one or two counts. Five of the possible steps are
  // enough, so a slow machine that misses a few still passes.
  EXPECT_GE(Seen.size(), 5u) << "the lines came all at once";
  EXPECT_EQ(Seen.back(), 8u);
  // Six methods of 80 ms take about 480 ms, room for some 96 ticks of 5 ms. More than 10 shows
  // that the event loop was not blocked, with a wide margin for a loaded machine.
  EXPECT_GT(Ticks, 10);
  EXPECT_GT(Painted.Paints, 1);
  EXPECT_TRUE(ProcessGone(Worker));
  EXPECT_FALSE(Form->btnStop->isVisible());
  EXPECT_FALSE(Form->pbProgress->isVisible());
  EXPECT_TRUE(Form->btnLoad->isEnabled());
  EXPECT_TRUE(Form->btnStart->isEnabled());
  EXPECT_TRUE(Errors.empty());
  TLines Expected{kHeaderText + "3"};
  for (std::size_t Method = 0; Method < 6; ++Method) {
    Expected.push_back(ReportMethodLine(Method, 0));
  }
  Expected.push_back("");
  EXPECT_EQ(LogBytes(), LogBytesOf(Expected));
}

TEST_F(MainFormTest, TimeLeftAppearsOnceAMethodIsTimed) {
  Enter(TState::Loaded);
  StartSlowly(TCommand::TestSeries);
  // StartSlowly returns after the first method's line, so the text already names the second
  // method, and there is one time to estimate the rest from.
  const std::string Text = Form->lblProgress->text().toStdString();
  EXPECT_TRUE(Text.starts_with("N = 10\nСортировка двоичным включением\nосталось ~")) << Text;
  EXPECT_GT(Form->pbProgress->value(), 0);
  // Calls the handler directly to end the slow series here, rather than sit through it.
  Form->btnStopClick(Form->btnStop);
}

class StoppedCommand : public MainFormTest, public ::testing::WithParamInterface<TCommand> {};

TEST_P(StoppedCommand, EndsTheWorkerKeepsTheLinesAndTheOldLog) {
  Enter(TState::Measured);
  std::ofstream("log.txt", std::ios::binary) << "previous\r\n";
  const TWindowState Before = StateOf(*Form);
  StartSlowly(GetParam());
  const pid_t Worker = Form->WorkerPid();
  // No event loop turns between this copy and the stop, so no later line can slip into the memo
  // and the two must be equal.
  const TLines Shown = Form->memoResults->Lines();

  if (GetParam() == TCommand::Start) {
    Form->btnStop->click();
  } else {  // Escape, from wherever the focus is
    // On the stack, because sendEvent delivers at once and does not take ownership, unlike
    // postEvent.
    QKeyEvent Escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(Form->focusWidget() != nullptr ? Form->focusWidget() : Form.get(),
                            &Escape);
  }

  EXPECT_FALSE(Form->Measuring());
  EXPECT_TRUE(ProcessGone(Worker));  // ended and reaped at once
  // Longer than the 80 ms a method takes, so a late line, an error box or a log written after the
  // stop would have time to show up.
  RunEventsFor(200);
  const TWindowState After = StateOf(*Form);
  EXPECT_EQ(After.Memo, Shown);
  EXPECT_EQ(ReadBytes(Dir.Path() / "log.txt"), "previous\r\n");
  EXPECT_TRUE(Errors.empty());
  EXPECT_TRUE(Form->btnLoad->isEnabled());
  EXPECT_TRUE(Form->btnTest->isEnabled());
  EXPECT_FALSE(Form->btnStop->isVisible());
  EXPECT_EQ(After.InitialItems, Before.InitialItems);
  // The progress text says it stopped; the report and the log do not.
  EXPECT_FALSE(Form->lblProgress->isHidden());
  EXPECT_EQ(Form->lblProgress->geometry(), QRect(8, 151, 75, 92));
  EXPECT_TRUE(Form->lblProgress->text().endsWith("\nостановлено"))
      << Form->lblProgress->text().toStdString();
  EXPECT_EQ(Joined(After.Memo).find("остановлено"), std::string::npos);
  if (GetParam() == TCommand::Start) {
    EXPECT_TRUE(After.StartEnabled);
    EXPECT_EQ(After.Initial, Before.Initial);
    EXPECT_TRUE(After.SortedItems.empty());
    EXPECT_EQ(BubbleArray, Before.Initial);  // the copy as prepared, not half sorted
  } else {
    EXPECT_FALSE(After.StartEnabled);
    // The stop came during the first size, so the array holds 0 to 9.
    EXPECT_TRUE(IsPermutationOfFirst(After.Initial, 10));
    EXPECT_EQ(After.SortedItems, Before.SortedItems);
  }

  // The next command runs whole.
  Fake.DelayMilliseconds = 0;
  // Also checks that the stop left nothing behind: forty lines and five headers mean that the
  // series ran from its first size to its last.
  RunTestSeries(true);
  EXPECT_EQ(Form->memoResults->Lines().size(), 40u);
  EXPECT_EQ(CountOf(LogBytes(), kHeaderBytes), 5u);
  EXPECT_TRUE(Form->lblProgress->isHidden());
}

INSTANTIATE_TEST_SUITE_P(Commands, StoppedCommand,
                         ::testing::Values(TCommand::Start, TCommand::TestSeries),
                         [](const ::testing::TestParamInfo<TCommand>& Info) {
                           return std::string(NameOf(Info.param));
                         });

TEST_F(MainFormTest, ClosingMidRunEndsTheWorkerWithoutALog) {
  Enter(TState::Loaded);
  Form->show();
  StartSlowly(TCommand::TestSeries);
  const pid_t Worker = Form->WorkerPid();

  EXPECT_TRUE(Form->close());

  EXPECT_FALSE(Form->Measuring());
  EXPECT_TRUE(ProcessGone(Worker));
  RunEventsFor(100);
  // Loading alone writes no log, so the file would exist only if the closed series had saved one.
  EXPECT_FALSE(fs::exists(Dir.Path() / "log.txt"));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainFormTest, ClosingAsksOnceAboutTheAnalysisWindowsUnsavedRun) {
  Enter(TState::Loaded);
  Form->show();
  Form->btnAnalysis->click();
  ui::TAnalysisWindow* Analysis = Form->AnalysisWindow();
  ASSERT_NE(Analysis, nullptr);
  // Sets every box, not just the wanted one, so the plan holds a single method whatever the panel
  // had ticked at first.
  for (auto& [Id, Box] : Analysis->Panel->MethodBoxes)
    Box->setChecked(Id == "quick");
  for (auto& [Name, Box] : Analysis->Panel->PatternBoxes)
    Box->setChecked(Name == "random");
  Analysis->Panel->SizesEdit->setText("100");
  Analysis->RunButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !Analysis->Measuring(); }));
  // The finished run has not been saved, which is what makes closing ask.
  ASSERT_TRUE(Analysis->HoldsUnsavedRun());
  StartSlowly(TCommand::Start);
  const pid_t Worker = Form->WorkerPid();

  // Cancelled: both windows stay, and "Старт" goes on measuring.
  SaveAnswer = ui::TSaveAnswer::Cancel;
  // close returns false when the window refuses. The question has to come before the worker is
  // ended, or a cancelled close would already have cost the measurement.
  EXPECT_FALSE(Form->close());
  EXPECT_TRUE(Form->isVisible());
  EXPECT_TRUE(Analysis->isVisible());
  EXPECT_TRUE(Form->Measuring());

  // Let go: both close, "Старт" ends as a close always ended it.
  SaveAnswer = ui::TSaveAnswer::Discard;
  EXPECT_TRUE(Form->close());
  EXPECT_FALSE(Analysis->isVisible());
  EXPECT_FALSE(Form->Measuring());
  EXPECT_TRUE(ProcessGone(Worker));
  // Two closes, two entries, both owned by the analysis window. Discarding there must not lead to
  // a second question when that window is closed along with the main one.
  EXPECT_EQ(SaveQuestions, (std::vector<QWidget*>{Analysis, Analysis})) << "asked once a close";
  RunEventsFor(100);
  EXPECT_FALSE(fs::exists(Dir.Path() / "log.txt"));
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainFormTest, KilledWorkerReachesTheErrorBoxAndTheWindowGoesOn) {
  Enter(TState::Measured);
  std::ofstream("log.txt", std::ios::binary) << "previous\r\n";
  StartSlowly(TCommand::Start);
  const TLines Shown = Form->memoResults->Lines();

  // SIGKILL cannot be caught, so the worker has no chance to report anything; the window must
  // learn of its end by itself, while WaitForCommand turns the event loop.
  kill(Form->WorkerPid(), SIGKILL);
  WaitForCommand();

  ASSERT_EQ(Errors.size(), 1u);
  EXPECT_EQ(Errors[0].Text.toStdString(), "The measuring process ended with signal 9 (Killed)");
  EXPECT_EQ(Errors[0].Owner, Form.get());
  EXPECT_EQ(Form->memoResults->Lines(), Shown);
  EXPECT_EQ(LogBytes(), "previous\r\n");
  EXPECT_TRUE(Form->btnStart->isEnabled());

  Fake.DelayMilliseconds = 0;
  Start();
  EXPECT_EQ(Errors.size(), 1u);
  EXPECT_EQ(CountOf(LogBytes(), kHeaderBytes), 1u);
}

TEST_F(MainFormTest, OneMeasurementAtATimeAcrossTheTwoWindows) {
  Enter(TState::Loaded);
  Form->btnAnalysis->click();
  ui::TAnalysisWindow* Analysis = Form->AnalysisWindow();
  ASSERT_NE(Analysis, nullptr);
  EXPECT_TRUE(Analysis->isVisible());
  EXPECT_TRUE(Analysis->Panel->PatternBoxes.at("file")->isEnabled())
      << "the loaded file is offered";

  StartSlowly(TCommand::Start);
  EXPECT_FALSE(Analysis->RunButton->isEnabled());
  Form->btnStop->click();
  // Checked right after the click with no wait between, so the stop must give the other window its
  // command back at once.
  EXPECT_TRUE(Analysis->RunButton->isEnabled());

  // A plan slow enough to be measuring while the main window is looked at.
  for (auto& [Id, Box] : Analysis->Panel->MethodBoxes)
    Box->setChecked(Id == "bubble");
  for (auto& [Name, Box] : Analysis->Panel->PatternBoxes)
    Box->setChecked(Name == "random");
  // Bubble sort needs about N²/2 comparisons on random input, here some 20,000 million, so the run
  // cannot end before the checks below.
  Analysis->Panel->SizesEdit->setText("200000");
  // Without this a time budget could cut the plan short.
  Analysis->Panel->NoBudgetBox->setChecked(true);
  Analysis->RunButton->click();
  ASSERT_TRUE(Analysis->Measuring());
  for (QPushButton* Command : {Form->btnStart, Form->btnTest, Form->btnLoad})
    EXPECT_FALSE(Command->isEnabled()) << Command->text().toStdString();
  Analysis->StopRun();
  // Again without a wait: StopRun must have freed the main window's commands by the time it
  // returns.
  for (QPushButton* Command : {Form->btnStart, Form->btnTest, Form->btnLoad})
    EXPECT_TRUE(Command->isEnabled()) << Command->text().toStdString();

  // The program ends with its main window.
  Form->close();
  EXPECT_FALSE(Analysis->isVisible());
  EXPECT_TRUE(Errors.empty());
}

TEST_F(MainFormTest, EachRunKeepsItsTimesForTheNextEstimate) {
  Enter(TState::Loaded);
  Fake.Step = 10;  // one microsecond per cell
  RunTestSeries(true);
  const lab::TCellTimes Kept = lab::LoadCellTimes(Dir.File("cache/cell-times.txt"));
  // Five sizes times six methods, one entry for each pair.
  EXPECT_EQ(Kept.size(), 30u);
  // The last pair: size 50 and method 5, as the six methods are numbered from 0.
  EXPECT_TRUE(Kept.contains({50, 5}));
}

}  // namespace
}  // namespace sortbench
