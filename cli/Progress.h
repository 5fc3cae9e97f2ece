// Progress of a run on standard error: on a terminal one line, redrawn
// while the clock ticks and cut to the terminal's width; plain lines every
// few seconds when asked to; nothing otherwise. And the notice that a stop
// waits for the current sort.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "cli/Format.h"
#include "lab/measure/Runner.h"

namespace sortbench::cli {

enum class TProgressMode { Auto, Always, Never };

class TProgressLine final : public lab::TRunObserver {
 public:
  // Watches Stop and the clock from a thread of its own, so the notice
  // appears as soon as a stop is asked for and the line keeps moving
  // through a long sample, whatever the runner is doing.
  TProgressLine(TProgressMode Mode, const lab::TStopToken& Stop);
  ~TProgressLine() override;
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  void OnProgress(const lab::TProgress& Progress) override;
  // Clears the redrawn line before other output; nothing is drawn after it.
  void Finish();

 private:
  using TClock = std::chrono::steady_clock;

  void Watch();
  void TellStopping();
  // Draws the latest progress when it is due (Force: at once).
  void Refresh(bool Force);
  // With FLock held, so that no line is drawn after Finish.
  void Write(const std::string& Text, bool Redraw);

  bool FTerminal;
  bool FEnabled;
  const lab::TStopToken& FStop;
  std::mutex FLock;
  // The runner's latest word and when it came: the clock ticks on from it.
  std::optional<lab::TProgress> FLatest;
  TClock::time_point FLatestAt;
  std::optional<TClock::time_point> FDrawnAt;  // the last line drawn
  bool FShowing = false;                       // a redrawn line is on the terminal
  bool FFinished = false;                      // Finish was called: draw nothing more
  std::atomic<bool> FDone{false};
  std::atomic<bool> FTold{false};
  std::thread FWatcher;
};

}  // namespace sortbench::cli
