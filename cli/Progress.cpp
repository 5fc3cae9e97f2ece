#include "cli/Progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace sortbench::cli {
namespace {

// Plain progress lines (standard error not a terminal) come this seldom.
constexpr double kPlainLineSeconds = 5;
constexpr auto kWatchInterval = std::chrono::milliseconds(50);

}  // namespace

TProgressLine::TProgressLine(TProgressMode Mode, const lab::TStopToken& Stop)
    : FTerminal(isatty(STDERR_FILENO) == 1),
      FEnabled(Mode == TProgressMode::Always || (Mode == TProgressMode::Auto && FTerminal)),
      FStop(Stop),
      FWatcher(&TProgressLine::Watch, this) {}

TProgressLine::~TProgressLine() {
  FDone = true;
  FWatcher.join();
  Finish();
}

void TProgressLine::Watch() {
  while (!FDone) {
    if (FStop.Requested())
      TellStopping();
    std::this_thread::sleep_for(kWatchInterval);
  }
}

void TProgressLine::TellStopping() {
  if (FTold.exchange(true))
    return;
  // Said whatever the mode: the user asked and waits for an answer. The
  // lab waits for a sort only this short (lab::kGracefulStopSeconds).
  const double Left = FCurrentSampleSeconds.load();
  if (Left <= lab::kGracefulStopSeconds) {
    Show("stopping after the current sort, about " + FormatSeconds(Left) +
             " (Ctrl-C again ends at once)",
         false);
  } else {
    Show("stopping now: the current sort would take about " + FormatSeconds(Left) +
             " more; the finished cells are kept",
         false);
  }
}

void TProgressLine::Show(const std::string& Text, bool Redraw) {
  const std::lock_guard<std::mutex> Guard(FLock);
  if (FTerminal) {
    std::fprintf(stderr, "\r\033[K%s%s", Text.c_str(), Redraw ? "" : "\n");
    FLast = Redraw ? Text : "";
  } else {
    std::fprintf(stderr, "%s\n", Text.c_str());
  }
  std::fflush(stderr);
}

void TProgressLine::OnProgress(const lab::TProgress& Progress) {
  FCurrentSampleSeconds = Progress.CurrentSampleSeconds;
  if (!FEnabled)
    return;
  if (!FTerminal) {
    if (Progress.ElapsedSeconds - FLastPlainAt < kPlainLineSeconds)
      return;
    FLastPlainAt = Progress.ElapsedSeconds;
  }
  std::string Text = "[" + std::to_string(Progress.CellsDone) + "/" +
                     std::to_string(Progress.CellsTotal) + "] " +
                     (Progress.Phase.empty() ? "" : Progress.Phase + ": ") + Progress.Method + " " +
                     Progress.Pattern + " N=" + std::to_string(Progress.N) + "  elapsed " +
                     FormatSeconds(Progress.ElapsedSeconds);
  if (Progress.EtaSeconds)
    Text += "  ETA " + FormatSeconds(*Progress.EtaSeconds);
  Show(Text, FTerminal);
}

void TProgressLine::Finish() {
  // A run that stopped before the watcher looked still owes the notice.
  if (FStop.Requested())
    TellStopping();
  const std::lock_guard<std::mutex> Guard(FLock);
  if (FTerminal && !FLast.empty()) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    FLast.clear();
  }
}

}  // namespace sortbench::cli
