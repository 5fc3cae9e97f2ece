// Progress of a lab run on standard error: redrawn on one line when it is
// a terminal, plain lines every few seconds when asked to, nothing
// otherwise; and the notice that a stop waits for the current sort.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "cli/Format.h"
#include "lab/measure/Runner.h"

namespace sortbench::cli {

enum class TProgressMode { Auto, Always, Never };

class TProgressLine final : public lab::TRunObserver {
 public:
  // Watches Stop from a thread of its own, so the notice appears as soon as
  // a stop is asked for, whatever the runner is doing.
  TProgressLine(TProgressMode Mode, const lab::TStopToken& Stop);
  ~TProgressLine() override;
  TProgressLine(const TProgressLine&) = delete;
  TProgressLine& operator=(const TProgressLine&) = delete;

  void OnProgress(const lab::TProgress& Progress) override;
  // Clears the redrawn line before other output.
  void Finish();

 private:
  void Watch();
  void TellStopping();
  void Show(const std::string& Text, bool Redraw);

  bool FTerminal;
  bool FEnabled;
  const lab::TStopToken& FStop;
  std::mutex FLock;
  std::string FLast;
  double FLastPlainAt = -1e9;
  std::atomic<double> FCurrentSampleSeconds{0};
  std::atomic<bool> FDone{false};
  std::atomic<bool> FTold{false};
  std::thread FWatcher;
};

}  // namespace sortbench::cli
