// The lab's traces: each method's events against sequences worked by hand,
// the packing of an event at its limits, totals against the counting
// element over a table of patterns and sizes, and the player's steps back,
// seeks and last frame; a routine that writes round the traced element, and
// inputs or methods a trace does not take.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "lab/instrument/Counting.h"
#include "lab/instrument/Trace.h"
#include "lab/instrument/TracePlayer.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/plan/Plan.h"
#include "lab/worker/Watch.h"
#include "sorting/StraightInsertionSortUnit.h"

namespace sortbench::lab {

// How GoogleTest prints an event: "compare A[0]=3 < held@1=1".
std::string PlaceText(TTracePlace Place) {
  return (Place.Held ? "held@" : "A[") + std::to_string(Place.Position) + (Place.Held ? "" : "]");
}

void PrintTo(const TTraceEvent& Event, std::ostream* Out) {
  switch (Event.Kind()) {
    case TTraceEventKind::Compare:
      *Out << "compare " << PlaceText(Event.First()) << "=" << Event.FirstValue() << " < "
           << PlaceText(Event.Second()) << "=" << Event.SecondValue();
      break;
    case TTraceEventKind::Store:
      *Out << "store A[" << Event.Position() << "] = " << Event.Value() << " from "
           << PlaceText(Event.Source()) << " over " << Event.Replaced();
      break;
    case TTraceEventKind::Push:
      *Out << "push " << Event.Range().Left << ".." << Event.Range().Right;
      break;
    case TTraceEventKind::Take:
      *Out << "take " << Event.Range().Left << ".." << Event.Range().Right;
      break;
  }
}

namespace {

using TValues = std::vector<int32_t>;
using TEvents = std::vector<TTraceEvent>;

const std::vector<std::string> kSixIds{
    "quick", "binary-insertion", "straight-insertion", "straight-selection", "shaker", "bubble"};

TTracePlace At(int32_t Position) {
  return TTracePlace::InArray(Position);
}
TTracePlace Held(int32_t LastSeen) {
  return TTracePlace::HeldCopy(LastSeen);
}

TTraceEvent Compare(TTracePlace First, int32_t FirstValue, TTracePlace Second,
                    int32_t SecondValue) {
  return TTraceEvent::Compare(First, FirstValue, Second, SecondValue);
}
TTraceEvent Store(int32_t Position, TTracePlace Source, int32_t Value, int32_t Replaced) {
  return TTraceEvent::Store(Position, Source, Value, Replaced);
}
TTraceEvent Push(int32_t Left, int32_t Right) {
  return TTraceEvent::Push({Left, Right});
}
TTraceEvent Take(int32_t Left, int32_t Right) {
  return TTraceEvent::Take({Left, Right});
}

TEvents EventsOf(const TTrace& Trace) {
  TEvents Events;
  for (int64_t i = 0; i < Trace.Events.Size(); ++i) {
    Events.push_back(Trace.Events[i]);
  }
  return Events;
}

// ---------------------------------------------------------------------------
// Events worked by hand from each routine's code
// ---------------------------------------------------------------------------
struct THandTrace {
  const char* Id;
  TValues Input;
  TEvents Expected;
};

TEST(TraceEvents, MatchSequencesWorkedByHand) {
  const THandTrace Cases[] = {
      // Pivot A[1] = 1; the right scan stops on the pivot itself, one
      // exchange through Temp, 1..2 waits. Then pivot A[1] = 3 of 1..2: both
      // scans stop at once, 3 and 2 exchanged, nothing left to wait.
      {"quick",
       {3, 1, 2},
       {Push(0, 2), Take(0, 2),                                        //
        Compare(At(0), 3, Held(1), 1), Compare(Held(1), 1, At(2), 2),  //
        Compare(Held(1), 1, At(1), 1), Store(0, At(1), 1, 3),          //
        Store(1, Held(0), 3, 1), Push(1, 2), Take(1, 2),               //
        Compare(At(1), 3, Held(1), 3), Compare(Held(1), 3, At(2), 2),  //
        Store(1, At(2), 2, 3), Store(2, Held(1), 3, 2)}},
      // Searches over 0..i-1 probing m = (L + R) / 2, then the shift from the
      // top down and the key into its place.
      {"binary-insertion",
       {4, 1, 3, 2},
       {Compare(Held(1), 1, At(0), 4), Store(1, At(0), 4, 1), Store(0, Held(1), 1, 4),
        Compare(Held(2), 3, At(1), 4), Compare(Held(2), 3, At(0), 1),  //
        Store(2, At(1), 4, 3), Store(1, Held(2), 3, 4),                //
        Compare(Held(3), 2, At(1), 3), Compare(Held(3), 2, At(0), 1),  //
        Store(3, At(2), 4, 2), Store(2, At(1), 3, 4), Store(1, Held(3), 2, 3)}},
      // The key stays "seen at" its own place after a shift overwrote it.
      {"straight-insertion",
       {3, 1, 2},
       {Compare(Held(1), 1, At(0), 3), Store(1, At(0), 3, 1), Store(0, Held(1), 1, 3),
        Compare(Held(2), 2, At(1), 3), Store(2, At(1), 3, 2),  //
        Compare(Held(2), 2, At(0), 1), Store(1, Held(2), 2, 3)}},
      // The held minimum moves to each new minimum's place; the first step
      // exchanges 3 and 1, the second 3 and 2.
      {"straight-selection",
       {3, 1, 2},
       {Compare(At(1), 1, Held(0), 3), Compare(At(2), 2, Held(1), 1),  //
        Store(1, At(0), 3, 1), Store(0, Held(1), 1, 3),                //
        Compare(At(2), 2, Held(1), 3), Store(2, At(1), 3, 2), Store(1, Held(2), 2, 3)}},
      // Down pass carrying the smaller element from A[2], then the up pass
      // from L = 2 carrying the larger; both ends meet after one round.
      {"shaker",
       {3, 1, 2},
       {Compare(Held(2), 2, Held(1), 1), Compare(Held(1), 1, Held(0), 3),  //
        Store(0, Held(1), 1, 3), Store(1, Held(0), 3, 1),                  //
        Compare(Held(2), 2, Held(1), 3), Store(1, Held(2), 2, 3), Store(2, Held(1), 3, 2)}},
      // Three passes over both pairs: the first carries 3 to the end, the
      // other two only compare.
      {"bubble",
       {3, 1, 2},
       {Compare(Held(1), 1, Held(0), 3), Store(0, Held(1), 1, 3), Store(1, Held(0), 3, 1),
        Compare(Held(2), 2, Held(1), 3), Store(1, Held(2), 2, 3), Store(2, Held(1), 3, 2),
        Compare(Held(1), 2, Held(0), 1), Compare(Held(2), 3, Held(1), 2),  //
        Compare(Held(1), 2, Held(0), 1), Compare(Held(2), 3, Held(1), 2)}},
  };
  for (const THandTrace& Case : Cases) {
    SCOPED_TRACE(Case.Id);
    const TTrace Trace = RecordTrace(Case.Id, Case.Input);
    EXPECT_EQ(EventsOf(Trace), Case.Expected);
    EXPECT_TRUE(Trace.EndsSorted);
  }
}

// Quick sort partitions even a range of one: both scans stop on the pivot's
// own element, which is then exchanged with itself.
TEST(TraceEvents, EmptyAndSingleInputsRecordNothingButQuickSortsRange) {
  const TEvents QuickOfOne{Push(0, 0),
                           Take(0, 0),
                           Compare(At(0), 7, Held(0), 7),
                           Compare(Held(0), 7, At(0), 7),
                           Store(0, At(0), 7, 7),
                           Store(0, Held(0), 7, 7)};
  for (const std::string& Id : kSixIds) {
    SCOPED_TRACE(Id);
    EXPECT_EQ(RecordTrace(Id, TValues{}).Events.Size(), 0);
    const TEvents One = EventsOf(RecordTrace(Id, TValues{7}));
    EXPECT_EQ(One, Id == "quick" ? QuickOfOne : TEvents{});
  }
}

// Places and values at the ends of what the 12 bytes hold.
TEST(TraceEvents, KeepPlacesAndValuesAtTheirLimits) {
  const int32_t Last = kMaxTraceSize - 1;
  const TTraceEvent Compared = Compare(Held(kNoPosition), INT_MIN, At(Last), INT_MAX);
  EXPECT_EQ(Compared.Kind(), TTraceEventKind::Compare);
  EXPECT_EQ(Compared.First(), Held(kNoPosition));
  EXPECT_EQ(Compared.Second(), At(Last));
  EXPECT_EQ(Compared.FirstValue(), INT_MIN);
  EXPECT_EQ(Compared.SecondValue(), INT_MAX);

  const TTraceEvent Stored = Store(Last, Held(Last), -1, INT_MIN);
  EXPECT_EQ(Stored.Kind(), TTraceEventKind::Store);
  EXPECT_EQ(Stored.Position(), Last);
  EXPECT_EQ(Stored.Source(), Held(Last));
  EXPECT_EQ(Stored.Value(), -1);
  EXPECT_EQ(Stored.Replaced(), INT_MIN);

  const TTraceEvent Taken = Take(0, Last);
  EXPECT_EQ(Taken.Kind(), TTraceEventKind::Take);
  EXPECT_EQ(Taken.Range().Left, 0);
  EXPECT_EQ(Taken.Range().Right, Last);
  EXPECT_EQ(Push(0, Last).Kind(), TTraceEventKind::Push);
  EXPECT_NE(Push(0, Last), Taken);
}

// ---------------------------------------------------------------------------
// Totals against the counting element
// ---------------------------------------------------------------------------
TEST(TraceTotals, EqualTheCountsForEveryMethodPatternAndSize) {
  const char* Patterns[] = {"random",   "ascending",  "descending",    "equal",
                            "sawtooth", "few-unique", "nearly-sorted", "quick-adversary"};
  const int32_t Sizes[] = {0, 1, 2, 3, 16, 101, 300};
  for (const std::string& Id : kSixIds) {
    const TLabMethod& Method = *FindLabMethod(Id);
    for (const char* Pattern : Patterns) {
      for (const int32_t N : Sizes) {
        SCOPED_TRACE(Id + ", " + Pattern + ", n = " + std::to_string(N));
        IntArray Input;
        GeneratePattern(Pattern, N, InputSeed(1, Pattern, N, 0, 0), {}, Input);
        const TTrace Trace = RecordTrace(Id, Input);
        const TOperationCounts Counts = Method.Count(Input);
        EXPECT_EQ(Trace.Totals.Comparisons, Counts.Comparisons);
        EXPECT_EQ(Trace.Totals.Stores, Counts.Stores);
        EXPECT_EQ(Trace.Totals.PeakPending, Counts.PeakPending);

        TTracePlayer Player(Trace);
        Player.Seek(Player.Size());
        EXPECT_TRUE(Player.FrameIsSorted());
        EXPECT_EQ(Player.Counters(),
                  (TTraceCounters{Counts.Comparisons, Counts.Stores, 0, Counts.PeakPending}));
        EXPECT_TRUE(Trace.EndsSorted);
        if (HasFailure()) {
          return;  // one failing cell says enough
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// The player
// ---------------------------------------------------------------------------
// Everything a frame shows, to compare two ways of reaching one step.
struct TSnapshot {
  int64_t Step = 0;
  TValues Frame;
  TTraceCounters Counters;
  std::vector<std::pair<int32_t, int32_t>> Pending;

  friend bool operator==(const TSnapshot&, const TSnapshot&) = default;
};

TSnapshot SnapshotOf(const TTracePlayer& Player) {
  TSnapshot Snapshot{
      Player.Step(), TValues(Player.Frame().begin(), Player.Frame().end()), Player.Counters(), {}};
  for (const TSortRange& Range : Player.Pending()) {
    Snapshot.Pending.emplace_back(Range.Left, Range.Right);
  }
  return Snapshot;
}

// Every step of the trace, reached by stepping forward from the start.
std::vector<TSnapshot> EveryStep(const TTrace& Trace) {
  TTracePlayer Player(Trace);
  std::vector<TSnapshot> Steps{SnapshotOf(Player)};
  while (Player.StepForward()) {
    Steps.push_back(SnapshotOf(Player));
  }
  return Steps;
}

TValues Shuffled(int32_t N, uint32_t Seed) {
  TValues Values(static_cast<std::size_t>(N));
  for (int32_t i = 0; i < N; ++i) {
    Values[static_cast<std::size_t>(i)] = i % 7;  // ties as well
  }
  std::shuffle(Values.begin(), Values.end(), std::mt19937(Seed));
  return Values;
}

TEST(TracePlayer, StepsBackExactlyAndForwardAgain) {
  for (const std::string& Id : kSixIds) {
    SCOPED_TRACE(Id);
    const TTrace Trace = RecordTrace(Id, Shuffled(24, 3));
    const std::vector<TSnapshot> Steps = EveryStep(Trace);
    ASSERT_EQ(static_cast<int64_t>(Steps.size()), Trace.Events.Size() + 1);
    TTracePlayer Player(Trace);
    EXPECT_FALSE(Player.StepBack());
    while (Player.StepForward()) {
      const std::size_t Step = static_cast<std::size_t>(Player.Step());
      ASSERT_TRUE(Player.StepBack());
      ASSERT_EQ(SnapshotOf(Player), Steps[Step - 1]) << "back from step " << Step;
      ASSERT_TRUE(Player.StepForward());
      ASSERT_EQ(SnapshotOf(Player), Steps[Step]) << "forward again to step " << Step;
    }
    EXPECT_FALSE(Player.StepForward());
    EXPECT_TRUE(Player.FrameIsSorted());
    // All the way back is the input, with nothing counted.
    while (Player.StepBack()) {
    }
    EXPECT_EQ(SnapshotOf(Player), Steps.front());
  }
}

TEST(TracePlayer, SeekReachesWhatSteppingReaches) {
  for (const std::string& Id : {std::string("quick"), std::string("shaker")}) {
    SCOPED_TRACE(Id);
    const TTrace Trace = RecordTrace(Id, Shuffled(40, 5));
    const std::vector<TSnapshot> Steps = EveryStep(Trace);
    const int64_t Size = Trace.Events.Size();
    TTracePlayer Player(Trace);
    // The ends, near the start from far away, then random jumps both ways.
    std::vector<int64_t> Targets{Size, 0, Size, 1, Size - 1, Size / 2, Size / 2};
    std::mt19937 Random(9);
    std::uniform_int_distribution<int64_t> Any(0, Size);
    for (int i = 0; i < 50; ++i) {
      Targets.push_back(Any(Random));
    }
    for (const int64_t Target : Targets) {
      Player.Seek(Target);
      ASSERT_EQ(SnapshotOf(Player), Steps[static_cast<std::size_t>(Target)]) << "seek " << Target;
    }
    EXPECT_THROW(Player.Seek(-1), std::out_of_range);
    EXPECT_THROW(Player.Seek(Size + 1), std::out_of_range);
    Player.Restart();
    EXPECT_EQ(SnapshotOf(Player), Steps.front());
    EXPECT_EQ(Player.Advance(Size + 10), Size);
    EXPECT_EQ(SnapshotOf(Player), Steps.back());
  }
}

// Quick sort's ranges: what waits at each step is the stack the routine had.
TEST(TracePlayer, PendingRangesFollowPushAndTake) {
  const TTrace Trace = RecordTrace("quick", TValues{3, 1, 2});
  TTracePlayer Player(Trace);
  Player.Seek(1);  // pushed 0..2
  ASSERT_EQ(Player.Pending().size(), 1u);
  EXPECT_EQ(Player.Pending()[0].Right, 2);
  Player.Seek(2);  // taken
  EXPECT_TRUE(Player.Pending().empty());
  EXPECT_EQ(Player.Counters().PeakPending, 1);
  Player.Seek(8);  // 1..2 pushed
  ASSERT_EQ(Player.Pending().size(), 1u);
  EXPECT_EQ(Player.Pending()[0].Left, 1);
  Player.Seek(0);
  EXPECT_EQ(Player.Counters().PeakPending, 0);
}

// Bubble sort compares two held copies; each shows at its place while its
// value is still there, and a held key overwritten by a shift does not.
TEST(TracePlayer, MarksShowTheComparisonAndStoreOfOneStep) {
  const TTrace Bubble = RecordTrace("bubble", TValues{3, 1, 2});
  TTracePlayer Player(Bubble);
  EXPECT_EQ(Player.Current(), nullptr);
  EXPECT_FALSE(Player.Marks().Comparison.has_value());

  Player.Seek(1);  // Next (1, from A[1]) < Larger (3, from A[0])
  TTraceMarks Marks = Player.Marks();
  ASSERT_TRUE(Marks.Comparison.has_value());
  EXPECT_FALSE(Marks.Store.has_value());
  EXPECT_EQ(Player.ShownAt(Marks.Comparison->First(), Marks.Comparison->FirstValue()), 1);
  EXPECT_EQ(Player.ShownAt(Marks.Comparison->Second(), Marks.Comparison->SecondValue()), 0);

  Player.Seek(2);  // A[0] = 1: the held 3 is no longer at 0
  Marks = Player.Marks();
  ASSERT_TRUE(Marks.Comparison.has_value());
  ASSERT_TRUE(Marks.Store.has_value());
  EXPECT_EQ(Marks.Store->Position(), 0);
  EXPECT_EQ(Player.ShownAt(Marks.Comparison->First(), Marks.Comparison->FirstValue()), 1);
  EXPECT_EQ(Player.ShownAt(Marks.Comparison->Second(), Marks.Comparison->SecondValue()),
            kNoPosition);

  Player.Seek(3);  // A[1] = 3: the latest store is marked
  EXPECT_EQ(Player.Marks().Store->Position(), 1);
  EXPECT_EQ(*Player.Current(), *Player.Marks().Store);

  // Binary insertion of 1 into 2, 3, 4, 5 ends with four shifts and the
  // key's store: no comparison among the last four events.
  const TTrace Binary = RecordTrace("binary-insertion", TValues{5, 4, 3, 2, 1});
  TTracePlayer Shifting(Binary);
  Shifting.Seek(Shifting.Size());
  EXPECT_FALSE(Shifting.Marks().Comparison.has_value());
  EXPECT_EQ(Shifting.Marks().Store->Position(), 0);
}

// ---------------------------------------------------------------------------
// Routines of one's own, and what a trace does not take
// ---------------------------------------------------------------------------
// Straight insertion that shifts with memmove, as one written for plain ints
// might: the shifted elements reach the array round the traced element.
template <class T>
void MemmoveInsertionOf(T* A, int32_t High) {
  for (int32_t i = 1; i <= High; ++i) {
    const T x = A[i];
    int32_t j = i;
    while (j > 0 && x < A[j - 1]) {
      --j;
    }
    std::memmove(static_cast<void*>(A + j + 1), static_cast<const void*>(A + j),
                 sizeof(T) * static_cast<std::size_t>(i - j));
    A[j] = x;
  }
}

// Sorts, then copies the second element over the first.
template <class T>
void LosesAValueOf(T* A, int32_t High) {
  StraightInsertionSortOf(A, High);
  if (High >= 1) {
    A[0] = A[1];
  }
}

TEST(TraceRoutines, WriteRoundTheElementIsCaught) {
  EXPECT_THROW(RecordTraceOf<&MemmoveInsertionOf<TTracedKey>>(TValues{3, 1, 2}), std::logic_error);
  // Nothing shifted, nothing missed.
  EXPECT_NO_THROW(RecordTraceOf<&MemmoveInsertionOf<TTracedKey>>(TValues{1, 2, 3}));
}

TEST(TraceRoutines, UnsortedEndIsFlaggedNotHidden) {
  const TTrace Trace = RecordTraceOf<&LosesAValueOf<TTracedKey>>(TValues{2, 3, 1});
  EXPECT_FALSE(Trace.EndsSorted);
  TTracePlayer Player(Trace);
  Player.Seek(Player.Size());
  EXPECT_FALSE(Player.FrameIsSorted());
  EXPECT_EQ(Player.Frame()[0], 2);
  EXPECT_EQ(Player.Frame()[1], 2);
}

TEST(TraceRoutines, StopsWhenAskedTo) {
  std::stop_source Stop;
  Stop.request_stop();
  EXPECT_THROW(RecordTrace("bubble", TValues{2, 1}, Stop.get_token()), ETraceStopped);
  // Two passes of one comparison, the first with an exchange.
  EXPECT_EQ(RecordTrace("bubble", TValues{2, 1}, std::stop_source().get_token()).Events.Size(), 4);
}

TEST(TraceRoutines, RefusesUnknownMethodsAndTooLongInputs) {
  EXPECT_EQ(FindTraceRoutine("std-sort"), nullptr);
  EXPECT_THROW(RecordTrace("std-sort", TValues{1}), std::invalid_argument);
  EXPECT_THROW(RecordTrace("no-such-method", TValues{1}), std::invalid_argument);
  for (const std::string& Id : kSixIds) {
    EXPECT_NE(FindTraceRoutine(Id), nullptr) << Id;
  }
  const TValues Largest = Shuffled(kMaxTraceSize, 11);
  EXPECT_TRUE(RecordTrace("quick", Largest).EndsSorted);
  TValues TooLong = Largest;
  TooLong.push_back(0);
  EXPECT_THROW(RecordTrace("quick", TooLong), std::invalid_argument);
}

TEST(WatchTest, AWatchedSortIsJudgedAgainstTheLabsCountOfTheSameInput) {
  for (const char* Method : {"quick", "binary-insertion", "bubble"}) {
    SCOPED_TRACE(Method);
    const TWatchRequest Request{Method, "random", 60, 7, {}};
    TWatched Watched = WatchSort(Request);
    EXPECT_EQ(Watched.Trace.Input, WatchInput(Request));
    ASSERT_TRUE(Watched.Counts.has_value());
    TTracePlayer Player(Watched.Trace);
    // Midway nothing is judged passed: the frame is not the sorted input yet.
    Player.Seek(Player.Size() / 2);
    EXPECT_FALSE(JudgeWatch(Watched, Player).Passed());
    Player.Seek(Player.Size());
    const TWatchVerdict AtEnd = JudgeWatch(Watched, Player);
    EXPECT_TRUE(AtEnd.Sorted);
    EXPECT_EQ(AtEnd.CountsMatch, true);
    EXPECT_TRUE(AtEnd.Passed());
    // A count that disagrees with the trace's totals fails the verdict.
    ++Watched.Counts->Counts.Stores;
    const TWatchVerdict Off = JudgeWatch(Watched, Player);
    EXPECT_EQ(Off.CountsMatch, false);
    EXPECT_FALSE(Off.Passed());
  }
  // The input is the first a run with the same seed sorts.
  IntArray First;
  SampleInput(7, "random", 1, 60, 0, 0, {}, First);
  EXPECT_EQ(WatchInput({"quick", "random", 60, 7, {}}), First);
  EXPECT_THROW(WatchSort({"no-such-method", "random", 10, 1, {}}), EPlanError);
}

}  // namespace
}  // namespace sortbench::lab
