/*
 * Lets the user choose a sort, an input pattern, a size and a seed, has the lab trace that run on
 * a background thread, and plays the trace back with counters, formulas and a verdict. A changed
 * choice goes through Record(), which drops the old trace and starts a new thread; the result
 * returns to the GUI thread as a queued call to Recorded(), which builds the player. From then on
 * the buttons, the seek bar and the timer move the player, and ShowStep() redraws the panel from
 * it. An empty FPlayer means there is nothing to play. FPlayer plays the trace inside FWatched, so
 * it is built after FWatched and dropped before it.
 */
#include "ui/WatchPanel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "sorting/SortMethods.h"
#include "ui/LabText.h"
#include "ui/TraceView.h"

namespace sortbench::ui {
namespace {

// Characters a method's or a pattern's name keeps at the narrowest.
constexpr int kShortestChoice = 14;

// About sixty frames a second.
constexpr int kTickMilliseconds = 16;
// After a stall (a seek, a busy machine) playing goes on where it was
// rather than rushing through the steps it missed.
constexpr double kMostSecondsPerTick = 0.1;

const QString kPlayText = QString::fromUtf8("Пуск");
const QString kPauseText = QString::fromUtf8("Пауза");
const QColor kPassedColour(0x1e, 0x7a, 0x34);
const QColor kFailedColour(0xb0, 0x00, 0x00);

// Groups digits the Russian way whatever the default locale, so 4032 reads "4 032". The braces
// would refuse a narrowing conversion.
QString Number(int64_t Value) {
  return QLocale(QLocale::Russian).toString(qlonglong{Value});
}

// The slider is logarithmic: notch 0 gives 1 step a second, notch 23 gives 10^2.3, about 199.5,
// and notch 70 gives ten million. The cast keeps the division from being done in whole numbers.
double SpeedOfNotch(int Notch) {
  return std::pow(10.0, static_cast<double>(Notch) / kSpeedNotchesPerDecade);
}

// "A[3] (7)"; a held copy with the place its value was last seen in.
QString PlaceText(lab::TTracePlace Place, int32_t Value) {
  // kNoPosition is not an index to print, so such a copy is shown by its value alone.
  if (Place.Held) {
    return Place.Position == lab::kNoPosition
               ? QString::fromUtf8("копия (%1)").arg(Value)
               : QString::fromUtf8("копия A[%1] (%2)").arg(Place.Position).arg(Value);
  }
  return QString::fromUtf8("A[%1] (%2)").arg(Place.Position).arg(Value);
}

QString EventDescription(const lab::TTraceEvent& Event) {
  // There is no default branch, so a compiler that checks enum switches can point out a kind added
  // later; such a kind would get the empty text at the end.
  switch (Event.Kind()) {
    case lab::TTraceEventKind::Compare:
      // The answer is worked out again from the two values with a strict "less than", so comparing
      // 7 with 7 reads "нет".
      return QString::fromUtf8("сравнение: %1 < %2 — %3")
          .arg(PlaceText(Event.First(), Event.FirstValue()),
               PlaceText(Event.Second(), Event.SecondValue()),
               Event.FirstValue() < Event.SecondValue() ? QString::fromUtf8("да")
                                                        : QString::fromUtf8("нет"));
    case lab::TTraceEventKind::Store:
      // Chained arg calls fill the lowest remaining marker each time, so their order must follow
      // %1 to %4.
      return QString::fromUtf8("запись: A[%1] ← %2 из %3, было %4")
          .arg(Event.Position())
          .arg(Event.Value())
          .arg(Event.Source().Held ? QString::fromUtf8("копии")
                                   : QString::fromUtf8("A[%1]").arg(Event.Source().Position))
          .arg(Event.Replaced());
    case lab::TTraceEventKind::Push:
      return QString::fromUtf8("отложен диапазон %1…%2")
          .arg(Event.Range().Left)
          .arg(Event.Range().Right);
    case lab::TTraceEventKind::Take:
      return QString::fromUtf8("взят диапазон %1…%2")
          .arg(Event.Range().Left)
          .arg(Event.Range().Right);
  }
  return {};
}

// "= 4 032 (n(n-1))" or "10 … 21 (its formula)", and the check's mark at the
// end. A range's formula is worded "от … до …" itself: the bounds go bare.
QString FormulaText(const lab::TCountCheck& Check, bool AtEnd) {
  // An exact check shows Low alone; other kinds show both bounds.
  QString Text = Check.Kind == lab::TCheckKind::Exact
                     ? QString::fromUtf8("= %1").arg(Number(Check.Low))
                     : QString::fromUtf8("%1 … %2").arg(Number(Check.Low), Number(Check.High));
  Text += QString::fromUtf8(" (%1)").arg(CountFormulaText(Check.Formula));
  // The mark waits for the last step, when the running count beside the formula has become the
  // final one.
  if (AtEnd) {
    Text += Check.Passed ? QString::fromUtf8(" ✓") : QString::fromUtf8(" ✗");
  }
  return Text;
}

// Returns the first check with this name, or nullptr when the sort has none for that quantity. The
// pointer leads into Counts.Checks and is good only while Counts stays in place.
const lab::TCountCheck* FindCheck(const lab::TCellCounts& Counts, std::string_view Quantity) {
  for (const lab::TCountCheck& Check : Counts.Checks) {
    if (Check.Quantity == Quantity) {
      return &Check;
    }
  }
  return nullptr;
}

// A click on the seek bar's groove goes to the step under the pointer, as
// on a media player's bar, not a page of steps towards it.
class TJumpClickStyle final : public QProxyStyle {
 public:
  using QProxyStyle::QProxyStyle;
  int styleHint(StyleHint Hint, const QStyleOption* Option, const QWidget* Widget,
                QStyleHintReturn* Return) const override {
    // This hint is a set of mouse buttons that make a slider jump to the pointer. Other hints go
    // on to the base style, so the bar looks and behaves as usual otherwise.
    if (Hint == SH_Slider_AbsoluteSetButtons)
      return Qt::LeftButton;
    return QProxyStyle::styleHint(Hint, Option, Widget, Return);
  }
};

QLabel* NumberLabel(QWidget* Parent) {
  auto* Label = new QLabel(Parent);
  Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // Room for eight digits from the start keeps the columns from shifting as the numbers grow
  // during play. It is a minimum, so a longer number still widens the label.
  Label->setMinimumWidth(Label->fontMetrics().horizontalAdvance(QStringLiteral("00 000 000")));
  return Label;
}

}  // namespace

QString WatchVerdictText(const lab::TWatchVerdict& Judged, const lab::TTraceCounters& Totals,
                         const std::optional<lab::TCellCounts>& Counts) {
  // Each half says what is so: a failed check never reads like a pass.
  const QString Frame =
      Judged.Sorted
          ? QString::fromUtf8("✓ Последний кадр — исходный массив, упорядоченный по возрастанию.")
          : QString::fromUtf8(
                "✗ Последний кадр НЕ совпадает с исходным массивом, упорядоченным по "
                "возрастанию: метод отсортировал неверно.");
  // This tests whether CountsMatch holds an answer, not whether the answer is yes: a mismatch
  // passes on to the code below. After this return both optionals hold values and may be
  // dereferenced.
  if (!Judged.CountsMatch || !Counts) {
    // A user's routine: no formula and no count of the lab's to hold it to.
    return QString::fromUtf8("Сравнений %1, записей %2.  %3")
        .arg(Number(Totals.Comparisons), Number(Totals.Stores), Frame);
  }
  // On a match one pair of numbers is enough, as both sides are equal. On a mismatch the trace's
  // totals come first and the lab's second.
  const QString Tally =
      *Judged.CountsMatch
          ? QString::fromUtf8("✓ Итог совпал с подсчётом лаборатории: сравнений %1, записей %2.")
                .arg(Number(Counts->Counts.Comparisons), Number(Counts->Counts.Stores))
          : QString::fromUtf8(
                "✗ Итог НЕ совпал с подсчётом лаборатории: здесь сравнений %1, записей %2, "
                "у лаборатории — %3 и %4.")
                .arg(Number(Totals.Comparisons), Number(Totals.Stores),
                     Number(Counts->Counts.Comparisons), Number(Counts->Counts.Stores));
  return Tally + "  " + Frame;
}

// What the recording thread hands back: Watched on success, or a null Watched with the reason in
// Error. Recorded() tells the two apart by Watched.
struct TWatchPanel::TRecorded {
  std::unique_ptr<lab::TWatched> Watched;
  QString Error;
};

// The signals are connected only after the boxes are filled and set, so building the panel does
// not start a recording for each value. The one Record() at the end starts the first trace.
TWatchPanel::TWatchPanel(QWidget* Parent) : QWidget(Parent) {
  MethodBox = new QComboBox(this);
  for (std::size_t i = 0; i < kSortMethodCount; ++i) {
    const lab::TLabMethod& Method = lab::LabMethods().at(i);
    const std::string& Id = Method.Id;
    // Methods without a trace function are not offered. Each item shows a title and carries the Id
    // as its data; findData and the change handlers work with the Id.
    if (Method.Trace != nullptr) {
      MethodBox->addItem(MethodTitle(Id), QString::fromStdString(Id));
    }
  }
  PatternBox = new QComboBox(this);
  for (const lab::TPatternInfo& Info : lab::PatternCatalogue()) {
    // No data file here, and "swaps:K" is a family, not one pattern.
    if (Info.Name != lab::kFilePattern && Info.Name != "swaps:K") {
      const std::string Name(Info.Name);
      PatternBox->addItem(PatternTitle(Name), QString::fromStdString(Name));
      // The definition is a view that need not end in a zero byte, so its length is passed along.
      const QString Definition =
          QString::fromUtf8(Info.Definition.data(), static_cast<qsizetype>(Info.Definition.size()));
      PatternBox->setItemData(PatternBox->count() - 1, Definition, Qt::ToolTipRole);
    }
  }
  // findData gives -1 when "random" is not offered; max then selects the first entry.
  PatternBox->setCurrentIndex(std::max(0, PatternBox->findData(QStringLiteral("random"))));
  SizeBox = new QSpinBox(this);
  SizeBox->setRange(1, lab::kMaxTraceSize);
  SizeBox->setValue(FSize);
  SizeBox->setKeyboardTracking(false);  // one recording when the number is typed, not one a digit
  SeedBox = new QSpinBox(this);
  SeedBox->setRange(0, std::numeric_limits<int32_t>::max());
  SeedBox->setValue(FSeed);
  SeedBox->setKeyboardTracking(false);
  SeedBox->setToolTip(
      QString::fromUtf8("Входные данные те же, что у прогона лаборатории с этим зерном"));
  // Record() reads these fields, not the boxes, and no handler is connected yet to fill them in.
  FMethodId = MethodBox->currentData().toString().toStdString();
  FPattern = PatternBox->currentData().toString().toStdString();

  RestartButton = new QPushButton(QString::fromUtf8("В начало"), this);
  BackButton = new QPushButton(QString::fromUtf8("Шаг назад"), this);
  PlayButton = new QPushButton(kPlayText, this);
  ForwardButton = new QPushButton(QString::fromUtf8("Шаг вперёд"), this);
  SpeedSlider = new QSlider(Qt::Horizontal, this);
  SpeedSlider->setRange(0, kSpeedDecades * kSpeedNotchesPerDecade);
  SpeedSlider->setMinimumWidth(100);
  SpeedText = new QLabel(this);
  // Wide enough for the text of the top notch, so the row does not shift as the speed changes.
  SpeedText->setMinimumWidth(
      SpeedText->fontMetrics().horizontalAdvance(QString::fromUtf8("10 000 000 шагов/с")));
  Position = new QSlider(Qt::Horizontal, this);
  // Given a name, the proxy creates a base style of its own. Given the pointer, it would take
  // ownership of a style that other widgets share.
  auto* JumpStyle = new TJumpClickStyle(Position->style()->name());
  JumpStyle->setParent(Position);  // a widget does not own its style
  Position->setStyle(JumpStyle);
  StepText = new QLabel(this);
  View = new TTraceView(this);

  auto* CountsGrid = new QGridLayout;
  auto Caption = [this](const char* Text) { return new QLabel(QString::fromUtf8(Text), this); };
  CountsGrid->addWidget(Caption("к этому шагу"), 0, 1, Qt::AlignRight);
  CountsGrid->addWidget(Caption("по формулам для этих данных"), 0, 2);
  CountsGrid->addWidget(Caption("Сравнения:"), 1, 0);
  ComparisonsNow = NumberLabel(this);
  ComparisonsFormula = new QLabel(this);
  CountsGrid->addWidget(ComparisonsNow, 1, 1);
  CountsGrid->addWidget(ComparisonsFormula, 1, 2);
  CountsGrid->addWidget(Caption("Записи в массив:"), 2, 0);
  StoresNow = NumberLabel(this);
  StoresFormula = new QLabel(this);
  CountsGrid->addWidget(StoresNow, 2, 1);
  CountsGrid->addWidget(StoresFormula, 2, 2);
  PendingCaption = Caption("Отложенные диапазоны:");
  PendingNow = NumberLabel(this);
  PendingFormula = new QLabel(this);
  CountsGrid->addWidget(PendingCaption, 3, 0);
  CountsGrid->addWidget(PendingNow, 3, 1);
  CountsGrid->addWidget(PendingFormula, 3, 2);
  CountsGrid->setColumnStretch(2, 1);
  CountsGrid->setHorizontalSpacing(12);
  EventText = new QLabel(this);
  Verdict = new QLabel(this);
  Verdict->setWordWrap(true);

  // Two short rows rather than one long one, and names that may be cut
  // short: the panel fits the analysis window on a 1024-pixel screen.
  for (QComboBox* Box : {MethodBox, PatternBox}) {
    // With this policy the width comes from the minimum length set below, not from the longest
    // name in the list.
    Box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    Box->setMinimumContentsLength(kShortestChoice);
  }
  // A caption names its field to a screen reader too.
  auto Named = [&](const char* Text, QWidget* Field, const char* Name) {
    QLabel* Label = Caption(Text);
    Label->setBuddy(Field);
    Field->setAccessibleName(QString::fromUtf8(Name));
    return Label;
  };
  auto* Choices = new QHBoxLayout;
  Choices->addWidget(Named("Метод:", MethodBox, "Метод"));
  Choices->addWidget(MethodBox, 1);
  Choices->addSpacing(8);
  Choices->addWidget(Named("Данные:", PatternBox, "Входные данные"));
  Choices->addWidget(PatternBox, 1);

  auto* Settings = new QHBoxLayout;
  Settings->addWidget(Named("N:", SizeBox, "Размер массива N"));
  Settings->addWidget(SizeBox);
  Settings->addSpacing(8);
  Settings->addWidget(Named("Зерно:", SeedBox, "Зерно входных данных"));
  Settings->addWidget(SeedBox);
  Settings->addSpacing(12);
  Settings->addWidget(Named("Скорость:", SpeedSlider, "Скорость, шагов в секунду"));
  Settings->addWidget(SpeedSlider);
  Settings->addWidget(SpeedText);
  Settings->addStretch(1);

  auto* Buttons = new QHBoxLayout;
  Buttons->addWidget(RestartButton);
  Buttons->addWidget(BackButton);
  Buttons->addWidget(PlayButton);
  Buttons->addWidget(ForwardButton);
  Buttons->addStretch(1);

  Position->setAccessibleName(QString::fromUtf8("Шаг сортировки"));
  View->setAccessibleName(QString::fromUtf8("Массив на этом шаге"));
  auto* Scrub = new QHBoxLayout;
  Scrub->addWidget(Position, 1);
  Scrub->addWidget(StepText);

  auto* Layout = new QVBoxLayout(this);
  Layout->addLayout(Choices);
  Layout->addLayout(Settings);
  Layout->addLayout(Buttons);
  Layout->addLayout(Scrub);
  Layout->addWidget(View, 1);
  Layout->addLayout(CountsGrid);
  Layout->addWidget(EventText);
  Layout->addWidget(Verdict);

  // Runs for the user's own choices. SetMethod() blocks this signal and calls Record() itself, so
  // one change makes one recording; the pattern, size and seed work the same way.
  connect(MethodBox, &QComboBox::currentIndexChanged, this, [this] {
    FMethodId = MethodBox->currentData().toString().toStdString();
    Record();
  });
  connect(PatternBox, &QComboBox::currentIndexChanged, this, [this] {
    FPattern = PatternBox->currentData().toString().toStdString();
    Record();
  });
  connect(SizeBox, &QSpinBox::valueChanged, this, [this](int Value) {
    FSize = Value;
    Record();
  });
  connect(SeedBox, &QSpinBox::valueChanged, this, [this](int Value) {
    FSeed = Value;
    Record();
  });
  connect(RestartButton, &QPushButton::clicked, this, &TWatchPanel::Restart);
  connect(BackButton, &QPushButton::clicked, this, &TWatchPanel::StepBack);
  connect(ForwardButton, &QPushButton::clicked, this, &TWatchPanel::StepForward);
  connect(PlayButton, &QPushButton::clicked, this, [this] { Playing() ? Pause() : Play(); });
  connect(SpeedSlider, &QSlider::valueChanged, this, [this] {
    SpeedText->setText(QString::fromUtf8("%1 шагов/с").arg(Number(std::llround(Speed()))));
  });
  // Only moves made by the user arrive here, as ShowStep() blocks the bar's signals while it sets
  // the position.
  connect(Position, &QSlider::valueChanged, this, [this](int Value) { Seek(Value); });
  FTimer.setInterval(kTickMilliseconds);
  connect(&FTimer, &QTimer::timeout, this, &TWatchPanel::Tick);

  // Also fills in the speed label, which the slider's signal would leave empty if the value did
  // not change.
  SetSpeed(kWatchDefaultSpeed);
  Record();
}

TWatchPanel::~TWatchPanel() {
  // The thread posts its result to this object, so it must end while the panel is still whole. Qt
  // discards a result already queued for a destroyed object.
  StopRecorder();
}

void TWatchPanel::SetMethod(const std::string& Id) {
  const int Index = MethodBox->findData(QString::fromStdString(Id));
  // Checked before anything changes, so a refused Id leaves the current choice and its trace as
  // they were.
  if (Index < 0) {
    throw std::invalid_argument("no method \"" + Id + "\" to watch");
  }
  FMethodId = Id;
  // Without the blocker the box's handler would call Record() too, and the same trace would be
  // started twice.
  const QSignalBlocker Quiet(MethodBox);
  MethodBox->setCurrentIndex(Index);
  Record();
}

void TWatchPanel::AddPlugin(const lab::TPluginInfo& Plugin) {
  // A routine added again under the same Id gets no second entry in the box; its stored details
  // are replaced, and Record() looks them up by that Id.
  if (FPlugins.count(Plugin.Id) == 0)
    MethodBox->addItem(PluginTitle(Plugin.Name), QString::fromStdString(Plugin.Id));
  FPlugins[Plugin.Id] = Plugin;
}

void TWatchPanel::SetPattern(const std::string& Pattern) {
  const int Index = PatternBox->findData(QString::fromStdString(Pattern));
  if (Index < 0) {
    throw std::invalid_argument("no pattern \"" + Pattern + "\" to watch");
  }
  FPattern = Pattern;
  const QSignalBlocker Quiet(PatternBox);
  PatternBox->setCurrentIndex(Index);
  Record();
}

void TWatchPanel::SetSize(int32_t N) {
  // The spin box would quietly clamp such a number and then show a size other than FSize, so it is
  // refused first.
  if (N < 1 || N > lab::kMaxTraceSize) {
    throw std::invalid_argument("N = " + std::to_string(N) + " is outside 1.." +
                                std::to_string(lab::kMaxTraceSize));
  }
  FSize = N;
  const QSignalBlocker Quiet(SizeBox);
  SizeBox->setValue(N);
  Record();
}

void TWatchPanel::SetSeed(int32_t Seed) {
  // Record() converts the seed to an unsigned 64-bit number, where a negative one would turn into
  // a huge one.
  if (Seed < 0) {
    throw std::invalid_argument("seed " + std::to_string(Seed) + " is negative");
  }
  FSeed = Seed;
  const QSignalBlocker Quiet(SeedBox);
  SeedBox->setValue(Seed);
  Record();
}

void TWatchPanel::SetSpeed(double StepsPerSecond) {
  // Speeds below 1 count as 1, as the slider starts at notch 0. For 200, log10 is 2.301, times ten
  // is 23.01, so notch 23 is set; its 199.5 steps a second are shown as 200. Speeds above the top
  // notch are held there by the slider's range.
  const double Notch = std::log10(std::max(StepsPerSecond, 1.0)) * kSpeedNotchesPerDecade;
  SpeedSlider->setValue(static_cast<int>(std::lround(Notch)));
  // setValue is silent when the value does not change: show it anyway.
  SpeedText->setText(QString::fromUtf8("%1 шагов/с").arg(Number(std::llround(Speed()))));
}

double TWatchPanel::Speed() const {
  return SpeedOfNotch(SpeedSlider->value());
}

const std::optional<lab::TCellCounts>& TWatchPanel::Counts() const {
  // The function returns a reference, so "none" needs an object that outlives the call. A
  // reference to real counts leads into FWatched and ends with the next Record().
  static const std::optional<lab::TCellCounts> kNone;
  return FWatched ? FWatched->Counts : kNone;
}

void TWatchPanel::Play() {
  if (!FPlayer) {
    return;
  }
  // Play at the last frame starts over, as there would be nothing left to advance.
  if (FPlayer->AtEnd()) {
    FPlayer->Restart();
  }
  // The leftover fraction is dropped and the clock restarted, so time spent paused is not played
  // as steps.
  FOwedSteps = 0;
  FSinceTick.start();
  FTimer.start();
  // Comes after the timer starts, because the button's text is taken from Playing().
  ShowStep();
}

void TWatchPanel::Pause() {
  // The timer stops even without a player, as the panel can be hidden while a recording is under
  // way. ShowStep() then turns the button back to "Пуск".
  FTimer.stop();
  if (FPlayer) {
    ShowStep();
  }
}

void TWatchPanel::StepForward() {
  if (FPlayer) {
    // Pausing first keeps the next tick from moving away from the frame the user stepped to.
    Pause();
    FPlayer->StepForward();
    ShowStep();
  }
}

void TWatchPanel::StepBack() {
  if (FPlayer) {
    Pause();
    FPlayer->StepBack();
    ShowStep();
  }
}

void TWatchPanel::Restart() {
  if (FPlayer) {
    Pause();
    FPlayer->Restart();
    ShowStep();
  }
}

void TWatchPanel::Seek(int64_t Step) {
  // A seek to the step already shown does nothing; others are clamped to 0..Size(). Playing is not
  // paused, so it goes on from the new step.
  if (FPlayer && Step != FPlayer->Step()) {
    FPlayer->Seek(std::clamp<int64_t>(Step, 0, FPlayer->Size()));
    ShowStep();
  }
}

void TWatchPanel::hideEvent(QHideEvent* Event) {
  Pause();  // nobody watches a hidden tab
  QWidget::hideEvent(Event);
}

void TWatchPanel::StopRecorder() {
  // False before the first recording and after Recorded() has joined the thread. The stop request
  // must precede the join, or the window would wait for the whole trace; the join still waits
  // until WatchSort acts on it.
  if (FRecorder.joinable()) {
    FRecorder.request_stop();
    FRecorder.join();
  }
}

void TWatchPanel::Record() {
  FTimer.stop();
  StopRecorder();
  // The player goes before the trace it plays. The view still holds a pointer to it until
  // SetPlayer(nullptr) below, and no paint event is handled in between.
  FPlayer.reset();
  FWatched.reset();
  FRecording = true;
  View->SetPlayer(nullptr, QString::fromUtf8("Записываю, как идёт сортировка…"));
  // The choices are copied here and moved into the thread, which therefore reads none of the
  // panel's fields that the user may change meanwhile.
  lab::TWatchRequest Request{FMethodId, FPattern, FSize, static_cast<uint64_t>(FSeed), {}};
  if (const auto Plugin = FPlugins.find(FMethodId); Plugin != FPlugins.end())
    Request.Plugin = Plugin->second;
  // A stopped thread may already have queued its result. If recording 4 has done so when a new
  // choice starts recording 5, the late call carries 4, differs from FGeneration and is dropped.
  const uint64_t Generation = ++FGeneration;
  FRecorder = std::jthread([this, Generation, Request = std::move(Request)](std::stop_token Stop) {
    auto Result = std::make_shared<TRecorded>();
    try {
      Result->Watched = std::make_unique<lab::TWatched>(lab::WatchSort(Request, Stop));
    } catch (const lab::ETraceStopped&) {
      return;  // a newer recording replaces this one
    } catch (const std::exception& Error) {
      Result->Error = FaultDetailText(Error.what());
    }
    // Widgets may be touched only on the GUI thread, so the result is queued to the panel's thread
    // instead of being shown from here. The shared pointer keeps it alive until that call has run.
    QMetaObject::invokeMethod(
        this, [this, Generation, Result] { Recorded(Generation, Result); }, Qt::QueuedConnection);
  });
  UpdateControls();
}

void TWatchPanel::Recorded(uint64_t Generation, const std::shared_ptr<TRecorded>& Result) {
  if (Generation != FGeneration) {
    return;  // chosen over since
  }
  // Posting the result is the thread's last act, so this wait is short. It leaves FRecorder not
  // joinable, ready for the next recording.
  FRecorder.join();
  FRecording = false;
  // FPlayer stays empty after a failure, so the playback controls stay disabled until another
  // choice records successfully.
  if (!Result->Watched) {
    View->SetPlayer(nullptr, QString::fromUtf8("Не удалось записать: %1").arg(Result->Error));
    UpdateControls();
    return;
  }
  // The trace must be in its final home before the player is built on it. The view then gets a
  // pointer into FPlayer, which holds until the next Record().
  FWatched = std::move(Result->Watched);
  FPlayer.emplace(FWatched->Trace);
  View->SetPlayer(&*FPlayer);
  ShowFormulas();
  ShowStep();
}

void TWatchPanel::Tick() {
  if (!FPlayer) {
    FTimer.stop();
    return;
  }
  const double Seconds =
      std::min(static_cast<double>(FSinceTick.restart()) / 1000.0, kMostSecondsPerTick);
  // At notch 23 a 16 ms tick owes 199.5 × 0.016, about 3.19 steps: three are due now and the 0.19
  // is carried on. At one step a second 0.016 is added a tick, so a step falls due about every 63
  // ticks.
  FOwedSteps += Speed() * Seconds;
  const auto Due = static_cast<int64_t>(FOwedSteps);
  if (Due > 0) {
    FOwedSteps -= static_cast<double>(FPlayer->Advance(Due));
    // The timer stops before ShowStep(), so the button already reads "Пуск" on the last frame.
    if (FPlayer->AtEnd()) {
      FTimer.stop();
    }
    ShowStep();
  }
}

void TWatchPanel::ShowFormulas() {
  // The names must match the lab's Quantity texts exactly. Without counts, as for a user's
  // routine, all three pointers are null.
  const lab::TCountCheck* Comparisons =
      FWatched && FWatched->Counts ? FindCheck(*FWatched->Counts, "comparisons") : nullptr;
  const lab::TCountCheck* Stores =
      FWatched && FWatched->Counts ? FindCheck(*FWatched->Counts, "stores") : nullptr;
  const lab::TCountCheck* Pending =
      FWatched && FWatched->Counts ? FindCheck(*FWatched->Counts, "pending ranges") : nullptr;
  const bool AtEnd = FPlayer && FPlayer->AtEnd();
  // Quick sort's comparisons and stores depend on the data beyond any formula.
  const QString NoFormula = QString::fromUtf8("формулы нет");
  ComparisonsFormula->setText(Comparisons ? FormulaText(*Comparisons, AtEnd) : NoFormula);
  StoresFormula->setText(Stores ? FormulaText(*Stores, AtEnd) : NoFormula);
  PendingFormula->setText(Pending ? FormulaText(*Pending, AtEnd) : QString());
  // Judged by the peak of the whole trace, not the current step, so the row does not appear or
  // vanish in the middle of playing.
  const bool HasRanges = FWatched && FWatched->Trace.Totals.PeakPending > 0;
  PendingCaption->setVisible(HasRanges);
  PendingNow->setVisible(HasRanges);
  PendingFormula->setVisible(HasRanges);
}

void TWatchPanel::ShowStep() {
  // Runs even without a player: it is what disables the controls and clears the labels then.
  UpdateControls();
  if (!FPlayer) {
    return;
  }
  const lab::TTracePlayer& Player = *FPlayer;
  const lab::TTraceCounters& Counters = Player.Counters();
  {
    const QSignalBlocker Quiet(Position);
    // The range comes before the value, or the value would be clamped to the previous trace's
    // length. The blocker keeps both calls from coming back through Seek().
    Position->setRange(0, static_cast<int>(Player.Size()));
    Position->setValue(static_cast<int>(Player.Step()));
  }
  StepText->setText(
      QString::fromUtf8("шаг %1 из %2").arg(Number(Player.Step()), Number(Player.Size())));
  ComparisonsNow->setText(Number(Counters.Comparisons));
  StoresNow->setText(Number(Counters.Stores));
  PendingNow->setText(QString::fromUtf8("%1 (наибольшее %2)")
                          .arg(Number(Counters.Pending), Number(Counters.PeakPending)));
  // Null when no event led to this frame; the text then names it as the input array.
  const lab::TTraceEvent* Current = Player.Current();
  EventText->setText(Current ? EventDescription(*Current) : QString::fromUtf8("исходный массив"));
  ShowFormulas();
  // Stepping back from the end takes the verdict away again, as it holds for the finished run
  // only.
  if (!Player.AtEnd()) {
    Verdict->clear();
  } else {
    // The totals against the lab's own count of the same input.
    const lab::TWatchVerdict Judged = lab::JudgeWatch(*FWatched, Player);
    Verdict->setText(WatchVerdictText(Judged, Counters, FWatched->Counts));
    QPalette Palette = Verdict->palette();
    Palette.setColor(QPalette::WindowText, Judged.Passed() ? kPassedColour : kFailedColour);
    Verdict->setPalette(Palette);
  }
  View->update();
}

void TWatchPanel::UpdateControls() {
  const bool Ready = FPlayer.has_value();
  RestartButton->setEnabled(Ready && FPlayer->Step() > 0);
  BackButton->setEnabled(Ready && FPlayer->Step() > 0);
  ForwardButton->setEnabled(Ready && !FPlayer->AtEnd());
  // Stays enabled at the last step, unlike the forward button, because Play() starts again from
  // there.
  PlayButton->setEnabled(Ready);
  PlayButton->setText(Playing() ? kPauseText : kPlayText);
  Position->setEnabled(Ready);
  if (!Ready) {
    StepText->setText(FRecording ? QString::fromUtf8("запись…") : QString());
    // Texts of the previous trace must not stand beside an empty view. ShowStep() fills them in
    // again once there is a player.
    for (QLabel* Label : {ComparisonsNow, StoresNow, PendingNow, ComparisonsFormula, StoresFormula,
                          PendingFormula, EventText, Verdict}) {
      Label->clear();
    }
  }
}

}  // namespace sortbench::ui
