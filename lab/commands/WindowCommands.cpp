#include "lab/commands/WindowCommands.h"

#include <chrono>
#include <thread>

#include "testing/Testing.h"
#include "timing/HiPerfTimer.h"

namespace sortbench::lab {
namespace {

constexpr int64_t kFakeFrequency = 10'000'000;

// The fake counter's state: one request runs per worker process, and the
// in-process tests run one at a time.
TFakeCounterSettings FakeSettings;
int64_t FakeCount = 0;

}  // namespace

const platform::TPerfCounter& FakePerfCounter(const TFakeCounterSettings& Settings) {
  FakeSettings = Settings;
  FakeCount = 0;
  static const platform::TPerfCounter Table{
      [](int64_t& Frequency) {
        if (FakeSettings.Works)
          Frequency = kFakeFrequency;
        return FakeSettings.Works;
      },
      [](int64_t& Count) {
        if (FakeSettings.DelayMilliseconds > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(FakeSettings.DelayMilliseconds));
        }
        FakeCount += FakeSettings.Step;
        Count = FakeCount;
        return true;
      },
      [] {}, [] { return static_cast<uint32_t>(FakeCount); }};
  return Table;
}

namespace {

// Hands each report line on the moment the run appends it. When a series
// has just prepared a new source array, the array goes first, so the
// window holds the source of every line it shows.
class TCommandReport final : public TReportLines {
 public:
  TCommandReport(TWindowCommandOutput& Output, const IntArray& Source)
      : FOutput(Output), FSource(Source) {}
  void AnnounceSourceWithNextLine() { FAnnounce = true; }
  void Add(const std::string& Line) override {
    if (FAnnounce) {
      FAnnounce = false;
      FOutput.OnSource(FSource);
    }
    FOutput.OnLine(Line);
  }
  void MethodTimed(std::size_t Method, int32_t N) override { FOutput.OnMethodTimed(Method, N); }

 private:
  TWindowCommandOutput& FOutput;
  const IntArray& FSource;
  bool FAnnounce = false;
};

}  // namespace

void RunWindowCommand(const TWindowRequest& Request, TWindowCommandOutput& Output,
                      const platform::TPriorityControl& Priority) {
  const platform::TPerfCounter& Counter =
      Request.FakeCounter ? FakePerfCounter(*Request.FakeCounter) : platform::SystemPerfCounter();
  IntArray Source = Request.Values;
  IntArray Quick, BinaryInsertion, StraightInsertion, Selection, Shaker, Bubble;
  TCommandReport Report(Output, Source);
  const TMeasuringPriority Measuring(Priority);
  if (Request.Kind == TWindowRequest::TKind::Start) {
    RunSortTest(static_cast<int32_t>(Source.size()), false, Source, Quick, BinaryInsertion,
                StraightInsertion, Selection, Shaker, Bubble, Report, Counter);
    Output.OnSorted(Bubble);
  } else {
    for (const int32_t N : Request.Sizes) {
      Report.AnnounceSourceWithNextLine();
      RunSortTest(N, true, Source, Quick, BinaryInsertion, StraightInsertion, Selection, Shaker,
                  Bubble, Report, Counter);
    }
  }
}

}  // namespace sortbench::lab
