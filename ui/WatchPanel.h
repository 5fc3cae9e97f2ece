// "Watch a method sort": one of the six sorts an input chosen by pattern, N
// and seed, traced by the lab and played back frame by frame, forward and
// back, at a chosen number of steps a second. Beside the frame, the
// comparisons and stores made so far and what the lab's formulas give for
// this input; at the end, whether the totals equal the lab's counts and the
// last frame is the input sorted. A trace is recorded on a thread of its own,
// so the window never waits for it.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "lab/instrument/Trace.h"
#include "lab/instrument/TracePlayer.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/Results.h"
#include "lab/worker/Watch.h"

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QSpinBox;

namespace sortbench::ui {

class TTraceView;

// The line under a watched sort at its end: the totals against the lab's
// count of the same input (none for a user's routine), and whether the
// last frame is the input sorted; a failed check says plainly that it failed.
QString WatchVerdictText(const lab::TWatchVerdict& Judged, const lab::TTraceCounters& Totals,
                         const std::optional<lab::TCellCounts>& Counts);

inline constexpr int32_t kWatchDefaultSize = 64;
// Steps a second: from one to ten million, on a slider of ten notches a decade.
inline constexpr int kSpeedNotchesPerDecade = 10;
inline constexpr int kSpeedDecades = 7;
inline constexpr double kWatchDefaultSpeed = 200;

class TWatchPanel final : public QWidget {
 public:
  explicit TWatchPanel(QWidget* Parent = nullptr);
  ~TWatchPanel() override;

  // Each choice records its input's trace anew and shows it from the start.
  // Throws std::invalid_argument for a method or pattern the panel does not
  // offer, N outside 1..kMaxTraceSize or a negative seed.
  void SetMethod(const std::string& Id);
  // Offers a user's routine too: its trace is recorded in a worker, as the
  // program never loads a plugin itself. Its counts have no formula.
  void AddPlugin(const lab::TPluginInfo& Plugin);
  void SetPattern(const std::string& Pattern);
  void SetSize(int32_t N);
  void SetSeed(int32_t Seed);
  // Steps a second, rounded to the nearest notch of the slider.
  void SetSpeed(double StepsPerSecond);
  double Speed() const;

  void Play();
  void Pause();
  void StepForward();
  void StepBack();
  void Restart();
  void Seek(int64_t Step);

  bool Playing() const { return FTimer.isActive(); }
  // A trace is being recorded: nothing to play yet.
  bool Recording() const { return FRecording; }
  // nullptr while recording, or when the recording failed.
  const lab::TTracePlayer* Player() const { return FPlayer ? &*FPlayer : nullptr; }
  // The lab's counts of the same input, with their formulas.
  const std::optional<lab::TCellCounts>& Counts() const;
  const std::string& MethodId() const { return FMethodId; }
  const std::string& Pattern() const { return FPattern; }

  QComboBox* MethodBox;
  QComboBox* PatternBox;
  QSpinBox* SizeBox;
  QSpinBox* SeedBox;
  QPushButton* RestartButton;
  QPushButton* BackButton;
  QPushButton* PlayButton;  // "Пуск" / "Пауза"
  QPushButton* ForwardButton;
  QSlider* SpeedSlider;
  QLabel* SpeedText;
  QSlider* Position;
  QLabel* StepText;
  TTraceView* View;
  QLabel* ComparisonsNow;
  QLabel* ComparisonsFormula;
  QLabel* StoresNow;
  QLabel* StoresFormula;
  QLabel* PendingCaption;
  QLabel* PendingNow;
  QLabel* PendingFormula;
  QLabel* EventText;
  QLabel* Verdict;  // at the end: the totals against the counts, the last frame

 protected:
  void hideEvent(QHideEvent* Event) override;

 private:
  struct TRecorded;

  void Record();
  void StopRecorder();
  void Recorded(uint64_t Generation, const std::shared_ptr<TRecorded>& Result);
  void Tick();
  void ShowStep();
  void ShowFormulas();
  void UpdateControls();

  std::map<std::string, lab::TPluginInfo> FPlugins;  // by method Id
  std::string FMethodId;
  std::string FPattern;
  int32_t FSize = kWatchDefaultSize;
  int32_t FSeed = 1;
  std::unique_ptr<lab::TWatched> FWatched;  // the player plays its trace
  std::optional<lab::TTracePlayer> FPlayer;
  bool FRecording = false;
  uint64_t FGeneration = 0;  // of the recording whose result is awaited
  QTimer FTimer;
  QElapsedTimer FSinceTick;
  double FOwedSteps = 0;   // the fraction of a step carried to the next tick
  std::jthread FRecorder;  // last: stopped and joined before the rest goes
};

}  // namespace sortbench::ui
