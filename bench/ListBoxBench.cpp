// How long listing an array keeps the window busy: ShowArray into the
// window's list box, alone and followed by the repaint of a shown list, for
// up to MaxFileItems elements; beside a widget-item list box filled the same
// way, the baseline the model-based list replaces. Drawn offscreen unless
// QT_QPA_PLATFORM says otherwise.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QListWidget>
#include <numeric>
#include <string>

#include "testing/ArrayLists.h"
#include "testing/DataFile.h"
#include "ui/Controls.h"
#include "ui/Fonts.h"

namespace sortbench {
namespace {

IntArray Ascending(benchmark::State& State) {
  IntArray A(static_cast<std::size_t>(State.range(0)));
  std::iota(A.begin(), A.end(), -static_cast<int32_t>(A.size() / 2));
  return A;
}

void BM_ShowArray(benchmark::State& State) {
  const IntArray A = Ascending(State);
  ui::TListBox List;
  for (auto _ : State) {
    ShowArray(A, List);
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

// Until the listed rows are on screen: the listing, then the layout and
// repaint that follow when the command returns to the event loop.
void BM_ShowArrayAndRepaint(benchmark::State& State) {
  const IntArray A = Ascending(State);
  ui::TListBox List;
  List.resize(58, 355);
  List.show();
  QApplication::processEvents();
  for (auto _ : State) {
    ShowArray(A, List);
    List.repaint();
    QApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

// The baseline: one widget item per element.
void BM_WidgetItemListBaseline(benchmark::State& State) {
  const IntArray A = Ascending(State);
  QListWidget List;
  List.resize(58, 355);
  List.show();
  QApplication::processEvents();
  for (auto _ : State) {
    List.clear();
    for (const int32_t Value : A) {
      List.addItem(QString::number(Value));
    }
    List.repaint();
    QApplication::processEvents();
  }
  State.SetItemsProcessed(State.iterations() * State.range(0));
}

BENCHMARK(BM_ShowArray)->Arg(1000)->Arg(10000)->Arg(MaxFileItems)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShowArrayAndRepaint)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(MaxFileItems)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WidgetItemListBaseline)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(MaxFileItems)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace sortbench

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication Application(argc, argv);
  sortbench::ui::SetupFonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
