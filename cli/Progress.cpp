#include "cli/Progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "cli/Columns.h"
#include "cli/Terminal.h"
#include "lab/plan/DisplayName.h"

namespace sortbench::cli {
namespace {

// Plain progress lines (standard error not a terminal) come this seldom.
constexpr auto kPlainLineInterval = std::chrono::seconds(5);
// A terminal's line is redrawn this often: the elapsed time visibly ticks.
constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr auto kWatchInterval = std::chrono::milliseconds(50);
// A sample this long gets its own countdown; a shorter one is over before
// anybody could read it.
constexpr double kSampleShownSeconds = 1;
// When the terminal does not say how wide it is.
constexpr std::size_t kDefaultColumns = 80;

// The cell counts and the clocks first, so a narrow terminal keeps them:
// "[3/12, pass 2] elapsed 4.2 s  ETA 12.0 s  quick random N=1000  sample ends
// in 2.1 s". The pass from the second on: cells finish late, passes move.
// Since: seconds since the runner said Progress.
std::string ProgressText(const lab::TProgress& Progress, double Since) {
  std::string Text = "[" + std::to_string(Progress.CellsDone) + "/" +
                     std::to_string(Progress.CellsTotal) +
                     (Progress.Pass > 0 ? ", pass " + std::to_string(Progress.Pass + 1) : "") +
                     "] elapsed " + FormatSeconds(Progress.ElapsedSeconds + Since);
  if (Progress.EtaSeconds)
    Text += "  ETA " + FormatSeconds(std::max(0.0, *Progress.EtaSeconds - Since));
  // Names may come from a plugin's file: text, never a terminal command.
  Text += "  " + (Progress.Phase.empty() ? "" : lab::EscapeControls(Progress.Phase) + ": ") +
          lab::EscapeControls(Progress.Method) + " " + lab::EscapeControls(Progress.Pattern) +
          " N=" + std::to_string(Progress.N);
  if (Progress.CurrentSampleSeconds >= kSampleShownSeconds) {
    Text +=
        "  sample ends in " + FormatSeconds(std::max(0.0, Progress.CurrentSampleSeconds - Since));
  }
  return Text;
}

double SecondsBetween(std::chrono::steady_clock::time_point From,
                      std::chrono::steady_clock::time_point To) {
  return std::chrono::duration<double>(To - From).count();
}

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
    Refresh(false);
    std::this_thread::sleep_for(kWatchInterval);
  }
}

void TProgressLine::TellStopping() {
  if (FTold.exchange(true))
    return;
  // Said whatever the mode: the user asked and waits for an answer. The
  // lab waits for a sort only this short (lab::kGracefulStopSeconds).
  const std::lock_guard<std::mutex> Guard(FLock);
  const double Left =
      FLatest
          ? std::max(0.0, FLatest->CurrentSampleSeconds - SecondsBetween(FLatestAt, TClock::now()))
          : 0.0;
  if (Left <= lab::kGracefulStopSeconds) {
    Write("stopping after the current sort, about " + FormatSeconds(Left) +
              " (Ctrl-C again ends at once)",
          false);
  } else {
    Write("stopping now: the current sort would take about " + FormatSeconds(Left) +
              " more; the finished cells are kept",
          false);
  }
}

void TProgressLine::Write(const std::string& Text, bool Redraw) {
  if (FTerminal) {
    const std::string Line =
        Redraw ? FitColumns(Text, TerminalColumns(STDERR_FILENO).value_or(kDefaultColumns)) : Text;
    std::fprintf(stderr, "\r\033[K%s%s", Line.c_str(), Redraw ? "" : "\n");
    FShowing = Redraw;
  } else {
    std::fprintf(stderr, "%s\n", Text.c_str());
  }
  std::fflush(stderr);
}

void TProgressLine::Refresh(bool Force) {
  const std::lock_guard<std::mutex> Guard(FLock);
  if (!FEnabled || FFinished || !FLatest)
    return;
  const TClock::time_point Now = TClock::now();
  const auto Interval =
      FTerminal ? TClock::duration(kRedrawInterval) : TClock::duration(kPlainLineInterval);
  if (!Force && FDrawnAt && Now - *FDrawnAt < Interval)
    return;
  FDrawnAt = Now;
  Write(ProgressText(*FLatest, SecondsBetween(FLatestAt, Now)), FTerminal);
}

void TProgressLine::OnProgress(const lab::TProgress& Progress) {
  bool NewCell = false;
  {
    const std::lock_guard<std::mutex> Guard(FLock);
    // A new cell shows at once on a terminal; plain lines keep their pace.
    NewCell =
        FTerminal && (!FLatest || FLatest->CellsDone != Progress.CellsDone ||
                      FLatest->Method != Progress.Method || FLatest->Pattern != Progress.Pattern ||
                      FLatest->N != Progress.N || FLatest->Phase != Progress.Phase);
    FLatest = Progress;
    FLatestAt = TClock::now();
  }
  Refresh(NewCell);
}

void TProgressLine::Finish() {
  // A run that stopped before the watcher looked still owes the notice.
  if (FStop.Requested())
    TellStopping();
  const std::lock_guard<std::mutex> Guard(FLock);
  FFinished = true;
  if (FTerminal && FShowing) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    FShowing = false;
  }
}

}  // namespace sortbench::cli
