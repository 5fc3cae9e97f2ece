// The main window: three commands over the source array and its six working
// copies, the report pane and the two array lists.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "platform/PerfCounter.h"
#include "platform/Priority.h"
#include "sorting/IntArray.h"
#include "ui/Controls.h"
#include "ui/Dialogs.h"
#include "ui/ErrorDisplay.h"

class QFileDialog;
class QLabel;
class QPushButton;

namespace sortbench {

// The array sizes of one test series, in order.
inline constexpr std::array<int32_t, 5> kTestSeriesSizes{10, 100, 1000, 10000, 100000};

// The name of the environment variable with which the end-to-end smoke test
// shortens the series; nothing else sets it.
inline constexpr const char* kSmokeTestSeriesVariable = "SORTBENCH_SMOKE_TEST_SERIES";

// Sizes written as "10,100,1000": each at least 1. Nothing for a null,
// empty or malformed text.
std::optional<std::vector<int32_t>> ParseTestSeriesSizes(const char* Text);

// What the window needs from outside. The defaults are the program's own;
// tests answer the boxes, shorten the series and fake the clock and priority.
struct TFormServices {
  std::function<std::optional<QString>(QFileDialog& Dialog)> RunOpenDialog = &ui::RunDataFileDialog;
  std::function<bool(QWidget* Owner)> ConfirmTestSeries = &ui::AskTestSeriesConfirmation;
  ui::TShowErrorBox ShowErrorBox = &ui::ShowErrorMessageBox;
  std::vector<int32_t> TestSeriesSizes{kTestSeriesSizes.begin(), kTestSeriesSizes.end()};
  const platform::TPerfCounter* Counter = &platform::SystemPerfCounter();
  const platform::TPriorityControl* Priority = &platform::SystemPriorityControl();
};

class TForm1 final : public QWidget {
 public:
  explicit TForm1(TFormServices Services = {}, QWidget* Parent = nullptr);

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

  // The handlers. Each runs its command's steps in order; an error ends the
  // command at the failing step and goes to the error box.
  void btnStartClick(QObject* Sender);
  void FormCreate(QObject* Sender);
  void btnLoadClick(QObject* Sender);
  void btnTestClick(QObject* Sender);

 protected:
  void showEvent(QShowEvent* Event) override;

 private:
  using THandler = void (TForm1::*)(QObject* Sender);

  void CreateControls();
  void BindCommand(QPushButton* Button, THandler Handler);
  void RunCommand(THandler Handler, QObject* Sender);
  std::optional<QString> RunDatOpenDialog();

  TFormServices FServices;
  bool FShownBefore = false;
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
