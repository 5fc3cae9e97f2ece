// The window's commands in the worker, run in this process: the request
// and answer lines, the measuring priority, the errors, the lines the
// window refuses; and the time-left estimate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "lab/commands/RunEstimate.h"
#include "lab/worker/LineReader.h"
#include "lab/worker/Protocol.h"
#include "lab/worker/WindowRequests.h"
#include "lab/worker/WorkerMain.h"
#include "testing/Testing.h"
#include "tests/TempDir.h"
#include "timing/HiPerfTimer.h"

namespace sortbench::lab {
namespace {

// Runs window requests inside the test process and compares the parsed answer messages, in order,
// with lists built from the same report-line helpers. RunRequest clears this shared list, sends
// the answer to a memory stream, splits it into lines and parses each one. Thread priorities
// arrive here through RecordingPriority, so a test can check them after the run, until the next
// RunRequest clears them. The later tests need no worker: they feed made-up cell times to the
// time-left estimate and compare its forecasts with sums worked out by hand.
std::vector<int32_t> ThreadPriorities;

// Both callbacks return true without touching the real scheduler. Only thread priorities are kept;
// the process class is accepted and dropped.
const platform::TPriorityControl& RecordingPriority() {
  static const platform::TPriorityControl Control{
      [](platform::TProcessClass) { return true; },
      [](platform::TProcessClass, int32_t ThreadPriority) {
        ThreadPriorities.push_back(ThreadPriority);
        return true;
      }};
  return Control;
}

struct TAnswer {
  int Status;
  std::vector<TWindowMessage> Messages;
};

// Runs Request as the worker would, the answer read back as the window reads it.
TAnswer RunRequest(const TWindowRequest& Request) {
  ThreadPriorities.clear();
  char* Buffer = nullptr;
  std::size_t Size = 0;
  std::FILE* Out = open_memstream(&Buffer, &Size);
  const int Status = RunWindowRequest(Request, Out, RecordingPriority());
  // Closing flushes the stream and settles Buffer and Size, so neither may be read before this
  // line.
  std::fclose(Out);
  // open_memstream allocates with malloc, hence std::free. Owning the buffer here releases it even
  // when ParseWindowMessage throws on a bad line.
  const std::unique_ptr<char, decltype(&std::free)> Owned(Buffer, &std::free);
  TLineBuffer Lines;
  Lines.Append(Buffer, Size);
  TAnswer Answer{Status, {}};
  for (std::string Line; Lines.NextLine(Line);) {
    Answer.Messages.push_back(ParseWindowMessage(Line));
  }
  EXPECT_TRUE(Lines.Pending().empty()) << "a last line without its line feed";
  return Answer;
}

TWindowMessage LineOf(const std::string& Text) {
  return {TWindowMessage::TKind::Line, Text, "", {}};
}

// Fields not set here keep their defaults, and whole messages are compared, so a parsed timing
// event must leave them at their defaults too.
TWindowMessage TimedOf(std::size_t Method, int32_t N) {
  TWindowMessage Timed;
  Timed.Kind = TWindowMessage::TKind::Timed;
  Timed.Method = static_cast<int32_t>(Method);
  Timed.N = N;
  return Timed;
}

// A size's block as the worker sends it: each method's line followed by
// its timing event.
std::vector<TWindowMessage> Block(int32_t N, int32_t Microseconds) {
  std::vector<TWindowMessage> Lines{LineOf(ReportHeaderLine(N))};
  for (std::size_t Method = 0; Method < 6; ++Method) {
    Lines.push_back(LineOf(ReportMethodLine(Method, Microseconds)));
    Lines.push_back(TimedOf(Method, N));
  }
  Lines.push_back(LineOf(""));
  return Lines;
}
// One header, six pairs of method line and timing event, and the closing empty line: 1 + 12 + 1.
constexpr std::size_t kBlockMessages = 14;  // with the source before it: 15

// Ten fake counts a microsecond: one read a start, one a stop.
constexpr TFakeCounterSettings kOneMicrosecond{10, true, 0};

TEST(WindowWorkerTest, StartAnswersEachLineThenTheSortedArrayAtMeasuringPriority) {
  TWindowRequest Request;
  Request.Values = {3, -1, 2, -1};
  Request.FakeCounter = kOneMicrosecond;
  // Sent as the window sends it, read as the worker reads it.
  const std::string Sent = WindowRequestLine(Request);
  // The substr below cuts off exactly this line feed. The assertion also stops an empty string,
  // for which Size - 1 would wrap around.
  ASSERT_TRUE(Sent.ends_with("\n"));
  const TProtocolLine Line = SplitProtocolLine(Sent.substr(0, Sent.size() - 1));
  ASSERT_EQ(ParseWindowRequest(Line.Kind, Line.Json), Request);

  const TAnswer Answer = RunRequest(Request);

  EXPECT_EQ(Answer.Status, 0);
  std::vector<TWindowMessage> Expected = Block(4, 1);
  // The duplicate -1 must come back twice, which shows that values are neither lost nor merged.
  Expected.push_back({TWindowMessage::TKind::Sorted, "", "", {-1, -1, 2, 3}});
  Expected.push_back({TWindowMessage::TKind::Done, "", "", {}});
  EXPECT_EQ(Answer.Messages, Expected);
  // Just two changes for the whole request: raised once and lowered once, not once for each of the
  // six methods, which would give twelve entries.
  EXPECT_EQ(ThreadPriorities,
            (std::vector<int32_t>{THREAD_PRIORITY_TIME_CRITICAL, THREAD_PRIORITY_HIGHEST}));
}

TEST(WindowWorkerTest, SeriesSendsEachSourceBeforeItsBlock) {
  TWindowRequest Request;
  Request.Kind = TWindowRequest::TKind::Series;
  Request.Sizes = {5, 3};
  Request.FakeCounter = kOneMicrosecond;
  const std::string Sent = WindowRequestLine(Request);
  const TProtocolLine Line = SplitProtocolLine(Sent.substr(0, Sent.size() - 1));
  ASSERT_EQ(ParseWindowRequest(Line.Kind, Line.Json), Request);

  const TAnswer Answer = RunRequest(Request);

  EXPECT_EQ(Answer.Status, 0);
  // Two sizes of 15 messages each plus the final Done make 31. It is an assertion because the code
  // below indexes by these positions.
  ASSERT_EQ(Answer.Messages.size(), 2 * (kBlockMessages + 1) + 1);
  for (const auto& [At, N] :
       {std::pair<std::size_t, int32_t>{0, 5}, {kBlockMessages + 1, 3}}) {
    const TWindowMessage& Source = Answer.Messages[At];
    ASSERT_EQ(Source.Kind, TWindowMessage::TKind::Source);
    // The source's order is left open, so a sorted copy is compared: for N = 5 it must hold 0 to
    // 4, each once.
    IntArray Sorted = Source.Values;
    std::sort(Sorted.begin(), Sorted.end());
    IntArray Expected(static_cast<std::size_t>(N));
    std::iota(Expected.begin(), Expected.end(), 0);
    EXPECT_EQ(Sorted, Expected);
    // Skips the source at At and takes the 14 messages after it: indexes 1 to 14 for the first
    // size and 16 to 29 for the second, leaving 30 for Done.
    const std::vector<TWindowMessage> Lines(
        Answer.Messages.begin() + static_cast<std::ptrdiff_t>(At + 1),
        Answer.Messages.begin() + static_cast<std::ptrdiff_t>(At + 1 + kBlockMessages));
    EXPECT_EQ(Lines, Block(N, 1));
  }
  EXPECT_EQ(Answer.Messages.back().Kind, TWindowMessage::TKind::Done);
}

TEST(WindowWorkerTest, MissingCounterEndsAfterTheHeaderWithTheTimersError) {
  TWindowRequest Request;
  Request.Values = {1, 2};
  Request.FakeCounter = TFakeCounterSettings{0, false, 0};

  const TAnswer Answer = RunRequest(Request);

  EXPECT_EQ(Answer.Status, 1);
  // The header has already gone out when the timer fails. The full comparison also shows that no
  // method line and no Done follow the error.
  const std::vector<TWindowMessage> Expected{
      LineOf(ReportHeaderLine(2)),
      {TWindowMessage::TKind::Error, kNoPerfCounterMessage, "EWin32Error", {}}};
  EXPECT_EQ(Answer.Messages, Expected);
  // Only the last change is checked: a failed run must still leave the thread at the lower
  // priority.
  EXPECT_EQ(ThreadPriorities.back(), THREAD_PRIORITY_HIGHEST);
}

TEST(WindowWorkerTest, MalformedRequestsAndAnswersAreRefused) {
  // Each row breaks one rule: absent values, a non-number, an incomplete counter, a size of zero,
  // a number in place of a list, broken JSON and an unknown kind.
  const std::pair<const char*, const char*> Requests[] = {
      {"start", "{}"},
      {"start", "{\"values\":[1,\"x\"]}"},
      {"start", "{\"values\":[1],\"fake_counter\":{\"step\":1}}"},
      {"series", "{\"sizes\":[10,0]}"},
      {"series", "{\"sizes\":10}"},
      {"series", "[10"},
      {"stop", "{}"},
  };
  for (const auto& [Kind, Json] : Requests) {
    EXPECT_THROW(ParseWindowRequest(Kind, Json), EWorkerError) << Kind << " " << Json;
  }
  // Some rows sit just past a limit: 4294967296 is 2^32 and would become 0 if cut to 32 bits, and
  // method 6 follows the last valid index, 5. The leading space in the last row makes its kind
  // empty.
  const char* Answers[] = {
      "",
      "line",
      "line ",
      "line {\"text\":1}",
      "line {\"words\":\"x\"}",
      "line [\"x\"]",
      "sorted {\"values\":[1,2.5]}",
      "sorted {\"values\":[4294967296]}",
      "source {}",
      "error {\"message\":\"no type\"}",
      "cell {}",
      "timed {\"method\":6,\"n\":10}",
      "timed {\"method\":-1,\"n\":10}",
      "timed {\"n\":10}",
      "done {",
      " done {}",
  };
  for (const char* Answer : Answers) {
    EXPECT_THROW(ParseWindowMessage(Answer), EWorkerError) << Answer;
  }
  // The worker itself answers a bad request with an error line and status 2.
  char* Buffer = nullptr;
  std::size_t Size = 0;
  std::FILE* Out = open_memstream(&Buffer, &Size);
  // The length 21 counts the line feed but not the terminating zero, so the worker sees one whole
  // line and then end of input. Mode "r" never writes, which makes the const_cast harmless.
  std::FILE* In = fmemopen(const_cast<char*>("series {\"sizes\":[0]}\n"), 21, "r");
  EXPECT_EQ(RunWorker(In, Out), 2);
  std::fclose(In);
  std::fclose(Out);
  const std::string Written(Buffer, Size);
  std::free(Buffer);
  EXPECT_TRUE(Written.starts_with("error {")) << Written;
}

TEST(WindowWorkerTest, LineBufferHandsOverWholeLinesAcrossReads) {
  TLineBuffer Buffer;
  std::string Line;
  // The 17 bytes hold one complete line and the start of a second, cut inside the key "text".
  Buffer.Append("done {}\nline {\"te", 17);
  ASSERT_TRUE(Buffer.NextLine(Line));
  EXPECT_EQ(Line, "done {}");
  // A failed call must keep the partial text, because the next Append completes it to a line with
  // an empty text.
  EXPECT_FALSE(Buffer.NextLine(Line));
  Buffer.Append("xt\":\"\"}\n", 8);
  ASSERT_TRUE(Buffer.NextLine(Line));
  EXPECT_EQ(ParseWindowMessage(Line), LineOf(""));
  EXPECT_TRUE(Buffer.Pending().empty());
}

// ---------------------------------------------------------------------------
// The time-left estimate
// ---------------------------------------------------------------------------

// Cell times of a machine whose caches make the quadratic sorts grow about
// 220x from 10^4 to 10^5 rather than 100x.
double MachineSeconds(int32_t N, int32_t Method) {
  // Working in double matters: 100000 squared is 10^10, beyond int32_t.
  const double Size = N;
  if (Method == 0)
    return 6e-8 * Size * std::log2(Size);
  const double Base = 1e-9 * (Method + 1) * Size * Size;
  return N >= 100000 ? Base * 2.2 : Base;
}

TEST(RunEstimateTest, SaysNothingBeforeTheFirstCellAndNothingLeftAtTheEnd) {
  TRunEstimate Estimate({10, 100}, {});
  // With no recorded cell and no previous times there is nothing to forecast from, so the answer
  // is empty rather than zero.
  EXPECT_FALSE(Estimate.RemainingSeconds(0.5).has_value());
  EXPECT_EQ(Estimate.CurrentN(), 10);
  EXPECT_EQ(Estimate.CurrentMethod(), 0);
  EXPECT_DOUBLE_EQ(Estimate.DoneShare(0), 0);
  // Two sizes times six methods give 12 cells; each Record closes the current cell and moves on to
  // the next.
  for (int Cell = 0; Cell < 12; ++Cell) {
    Estimate.Record(0.001);
    EXPECT_TRUE(Estimate.RemainingSeconds(0).has_value());
  }
  EXPECT_TRUE(Estimate.Finished());
  EXPECT_DOUBLE_EQ(*Estimate.RemainingSeconds(0), 0);
  EXPECT_DOUBLE_EQ(Estimate.DoneShare(0), 1);
}

// From the second series on, once a tenth of the work is done, the time left
// is within 25% of the truth, though the machine now runs 30% slower than in
// the previous run and the growth is not N².
TEST(RunEstimateTest, ThePreviousRunCalibratesTheSecondSeries) {
  const std::vector<int32_t> Sizes{10, 100, 1000, 10000, 100000};
  TCellTimes Previous;
  double Total = 0;
  for (const int32_t N : Sizes) {
    for (int32_t Method = 0; Method < 6; ++Method) {
      // The previous run is stored at full speed while Total is 1.3 times slower, so the estimate
      // must learn the slowdown from the cells recorded in this run.
      Previous[{N, Method}] = MachineSeconds(N, Method);
      Total += MachineSeconds(N, Method) * 1.3;
    }
  }
  TRunEstimate Calibrated(Sizes, Previous);
  TRunEstimate Uncalibrated(Sizes, {});
  double Done = 0;
  double WorstUncalibrated = 0;
  for (const int32_t N : Sizes) {
    for (int32_t Method = 0; Method < 6; ++Method) {
      const double Cell = MachineSeconds(N, Method) * 1.3;
      // The total is about 574.8 s, nearly all of it at N = 100000. Method 1 there takes 57.2 s
      // and brings Done to about 60 s, past the tenth, so the checks run for methods 2 to 5 of
      // that size.
      if (Done >= Total / 10) {
        const double Truth = Total - Done;
        EXPECT_NEAR(*Calibrated.RemainingSeconds(0), Truth, Truth * 0.25)
            << "N " << N << " method " << Method;
        WorstUncalibrated = std::max(WorstUncalibrated,
                                     std::abs(*Uncalibrated.RemainingSeconds(0) - Truth) / Truth);
      }
      // Recording comes after the check, because Truth still includes the current cell.
      Calibrated.Record(Cell);
      Uncalibrated.Record(Cell);
      Done += Cell;
    }
  }
  // The calibration matters: N² alone misses the cache step.
  EXPECT_GT(WorstUncalibrated, 0.25);
}

TEST(RunEstimateTest, GrowsWhatThisRunMeasuredWhenNothingIsKept) {
  TRunEstimate Estimate({1000, 2000}, {});
  for (int32_t Method = 0; Method < 6; ++Method)
    Estimate.Record(MachineSeconds(1000, Method));
  double Expected = 0;
  for (int32_t Method = 0; Method < 6; ++Method) {
    // Doubling N multiplies the quadratic methods by 4 and method 0 by about 2.2, following N
    // log2(N + 1).
    Expected += Method == 0
                    ? MachineSeconds(1000, 0) * 2000 * std::log2(2001) / (1000 * std::log2(1001))
                    : MachineSeconds(1000, Method) * 4;
  }
  EXPECT_NEAR(*Estimate.RemainingSeconds(0), Expected, Expected * 1e-9);
  // The share counts the cell under way up to its prediction.
  EXPECT_LT(Estimate.DoneShare(0), Estimate.DoneShare(0.001));
}

TEST(RunEstimateTest, KeptTimesAreReadBackAndADamagedFileIsIgnored) {
  const test::TTempDir Dir;
  const std::string Path = Dir.File("cache/sortbench/cell-times.txt");
  EXPECT_TRUE(LoadCellTimes(Path).empty());  // missing
  // New times are merged over the kept ones: {10, 1} changes from 2.0 to 0.25, while {10, 0} stays
  // at 1.0.
  ASSERT_TRUE(SaveCellTimes(Path, {{{10, 0}, 1.0}, {{10, 1}, 2.0}}, {{{10, 1}, 0.25}}));
  EXPECT_EQ(LoadCellTimes(Path), (TCellTimes{{{10, 0}, 1.0}, {{10, 1}, 0.25}}));
  // A method index past 5, a time that is not a number and a foreign header: each empties the
  // whole result, not just the bad row.
  for (const char* Damaged : {"sortbench cell times 1\n10 6 1\n",
                              "sortbench cell times 1\n10 0 x\n", "other header\n10 0 1\n"}) {
    // The successful save above guarantees that the folders exist, and "w" discards the earlier
    // content, so no valid row is left to be read.
    std::FILE* File = std::fopen(Path.c_str(), "w");
    std::fputs(Damaged, File);
    std::fclose(File);
    EXPECT_TRUE(LoadCellTimes(Path).empty()) << Damaged;
  }
}

}  // namespace
}  // namespace sortbench::lab
