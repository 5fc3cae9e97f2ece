// The responsive window, measured:
//   BM_StopLatency: from a click on "Стоп" during "Тест" (bubble sort of
//     100000 elements under way) until the worker is gone and the window is
//     idle again. The aim is below half a second.
//   The A/B check after the benchmarks: one lab cell (quick sort, random,
//     N = 10000) measured in the worker while this process repaints the
//     window and animates its progress bar (A), and with nothing else going
//     on (B), five times each in turn; the two medians should be within 5%.
// Drawn offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "lab/worker/PlanSession.h"
#include "lab/worker/WorkerMain.h"
#include "ui/Fonts.h"
#include "ui/MainForm.h"

namespace sortbench {
namespace {

constexpr int kWaitForWorkerMs = 10'000;

bool WorkerAlive(pid_t Pid) {
  return Pid > 0 && kill(Pid, 0) == 0;
}

void BM_StopLatency(benchmark::State& State) {
  TFormServices Services;
  Services.ConfirmTestSeries = [](QWidget*) { return true; };
  Services.ShowErrorBox = [](QWidget*, const QString&, const QString& Text) {
    std::fprintf(stderr, "error box: %s\n", Text.toUtf8().constData());
  };
  Services.TestSeriesSizes = {100000};
  TForm1 Window(std::move(Services));
  Window.show();
  QApplication::processEvents();
  for (auto _ : State) {
    Window.btnTestClick(nullptr);
    // Let it get well into the series: bubble sort is the sixth method.
    QElapsedTimer Waiting;
    Waiting.start();
    while (Window.Measuring() && Window.memoResults->toPlainText().count(u'\n') < 5 &&
           Waiting.elapsed() < kWaitForWorkerMs) {
      QApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    const pid_t Pid = Window.WorkerPid();
    if (!Window.Measuring()) {
      State.SkipWithError("the series ended before the stop");
      break;
    }
    const auto Start = std::chrono::steady_clock::now();
    Window.btnStopClick(nullptr);
    while (Window.Measuring() || WorkerAlive(Pid)) {
      QApplication::processEvents();
    }
    State.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count());
  }
}
BENCHMARK(BM_StopLatency)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

double MeasureCell(bool WindowBusy) {
  lab::TPlan Plan;
  Plan.Methods = {"quick"};
  Plan.Patterns = {"random"};
  Plan.Sizes = {10000};
  Plan.Policy.Seed = 31;
  Plan.Policy.BudgetSeconds.reset();
  Plan.Policy.MinSamples = 30;
  Plan.Policy.MaxSamples = 30;
  Plan.Policy.CountOperations = false;
  lab::TRunResult Result;
  std::atomic<bool> Done{false};
  std::thread Runner([&] {
    Result = lab::RunInWorker(Plan, {});
    Done = true;
  });
  if (WindowBusy) {
    // A window repainting at 60 Hz with a progress bar moving.
    TForm1 Window;
    Window.show();
    QProgressBar Bar;
    Bar.setRange(0, 0);  // the busy animation
    Bar.show();
    QTimer Repaint;
    QObject::connect(&Repaint, &QTimer::timeout, [&] {
      Window.repaint();
      Bar.repaint();
    });
    Repaint.start(16);
    while (!Done.load()) {
      QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
  }
  Runner.join();
  return Result.Cells.at(0).Stats.Median;
}

void AB() {
  std::vector<double> A, B;
  for (int Round = 0; Round < 5; ++Round) {
    A.push_back(MeasureCell(true));
    B.push_back(MeasureCell(false));
  }
  std::sort(A.begin(), A.end());
  std::sort(B.begin(), B.end());
  std::printf("\nA/B, quick sort, random, N = 10000, in the worker:\n");
  std::printf("  window repainting: median %.1f us (rounds %.1f..%.1f)\n", A[2] / 1e3,
              A.front() / 1e3, A.back() / 1e3);
  std::printf("  no window:         median %.1f us (rounds %.1f..%.1f)\n", B[2] / 1e3,
              B.front() / 1e3, B.back() / 1e3);
  std::printf("  A / B = %.3f\n", A[2] / B[2]);
}

}  // namespace
}  // namespace sortbench

int main(int argc, char** argv) {
  // The window's worker is this program too.
  if (argc >= 2 && std::strcmp(argv[1], sortbench::lab::kWorkerArgument) == 0) {
    return sortbench::lab::RunWorkerProcess();
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication Application(argc, argv);
  sortbench::ui::SetupFonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  sortbench::AB();
  return 0;
}
