// What a played frame of "Watch a method sort" costs: painting one frame of
// N elements into an image of a window's size (the goal: under 20 ms at
// N = 4096, any size up to 1920x1080), stepping the player through the
// events of one tick, and recording the trace the panel waits for.
// Offscreen unless QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdint>
#include <memory>
#include <string>

#include "lab/instrument/Trace.h"
#include "lab/instrument/TracePlayer.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "ui/Fonts.h"
#include "ui/TraceView.h"

namespace sortbench {
namespace {

IntArray RandomInput(int32_t N) {
  IntArray Input;
  lab::GeneratePattern("random", N, lab::InputSeed(1, "random", N, 0, 0), {}, Input);
  return Input;
}

// Quick sort half way through: elements out of order, a comparison or a
// store marked, ranges waiting under the elements.
void BM_PaintFrame(benchmark::State& State) {
  const auto N = static_cast<int32_t>(State.range(0));
  const lab::TTrace Trace = lab::RecordTrace("quick", RandomInput(N));
  lab::TTracePlayer Player(Trace);
  Player.Seek(Player.Size() / 2);
  QImage Image(static_cast<int>(State.range(1)), static_cast<int>(State.range(2)),
               QImage::Format_RGB32);
  for (auto _ : State) {
    QPainter Painter(&Image);
    ui::PaintTraceFrame(Painter, Image.rect(), Player);
    Painter.end();
    benchmark::DoNotOptimize(Image.constBits());
  }
  State.SetLabel(std::to_string(Player.Pending().size()) + " ranges waiting");
}

// Steps a tick plays at the top speed, 10^7 a second, is about 1.6e5.
void BM_PlayerAdvance(benchmark::State& State) {
  const lab::TTrace Trace = lab::RecordTrace("bubble", RandomInput(2000));
  lab::TTracePlayer Player(Trace);
  const int64_t Steps = State.range(0);
  int64_t Made = 0;
  for (auto _ : State) {
    const int64_t Now = Player.Advance(Steps);
    Made += Now;
    if (Now < Steps) {
      State.PauseTiming();
      Player.Restart();
      State.ResumeTiming();
    }
    benchmark::DoNotOptimize(Player.Frame().data());
  }
  State.SetItemsProcessed(Made);
}

// The panel's wait for a trace: the longest of the six at each N is bubble
// sort's. Its events are fresh memory, so the machine's page faults count.
void BM_RecordBubbleTrace(benchmark::State& State) {
  const IntArray Input = RandomInput(static_cast<int32_t>(State.range(0)));
  int64_t Events = 0;
  for (auto _ : State) {
    const lab::TTrace Trace = lab::RecordTrace("bubble", Input);
    Events = Trace.Events.Size();
  }
  State.SetItemsProcessed(State.iterations() * Events);
  State.SetLabel(std::to_string(Events * static_cast<int64_t>(sizeof(lab::TTraceEvent)) >> 20) +
                 " MiB of events");
}

BENCHMARK(BM_PaintFrame)
    ->ArgNames({"n", "width", "height"})
    ->Args({4096, 640, 360})
    ->Args({4096, 1280, 720})
    ->Args({4096, 1920, 1080})
    ->Args({512, 1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerAdvance)->Arg(160'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordBubbleTrace)->Arg(500)->Arg(2000)->Arg(4096)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sortbench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication Application(argc, argv);
  sortbench::ui::SetupFonts();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
    return 1;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
