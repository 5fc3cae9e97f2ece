// One measurement run: the eight report lines to the character, the order of
// timer and sort, the failure paths, and the arrays it leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "sorting/SortMethods.h"
#include "testing/ArrayLists.h"
#include "testing/MeasurementRun.h"
#include "tests/FakePerfCounter.h"
#include "timing/HiPerfTimer.h"

namespace sortbench {
namespace {

using Lines = std::vector<std::string>;

// Counts the bytes that don't have the UTF-8 continuation pattern 10xxxxxx, which gives one per
// character. Cyrillic letters take two bytes each, so size() would report 6 for "мкс" where this
// returns 3.
std::size_t CharacterCount(const std::string& Utf8) {
  return static_cast<std::size_t>(std::count_if(Utf8.begin(), Utf8.end(), [](char Byte) {
    return (static_cast<unsigned char>(Byte) & 0xC0) != 0x80;
  }));
}

// Spaces, then an optional minus and at least one digit, nothing else.
bool IsTimeField(const std::string& Field) {
  // For an empty or all-space field this is npos, which also fails the size check in the return,
  // so the result is false.
  std::size_t i = Field.find_first_not_of(' ');
  if (i != std::string::npos && Field[i] == '-')
    ++i;
  // A lone minus leaves i equal to the size and is rejected. The search runs to the end of the
  // field, so a trailing space fails too.
  return i < Field.size() && Field.find_first_not_of("0123456789", i) == std::string::npos;
}

// Working points at this object's own members, in the order RunSortTest takes them. A copy would
// still point into the original, so use an instance where it was created.
struct TArrays {
  IntArray Source, Quick, BinaryInsertion, StraightInsertion, Selection, Shaker, Bubble;
  IntArray* Working[6] = {&Quick,     &BinaryInsertion, &StraightInsertion,
                          &Selection, &Shaker,          &Bubble};

  void Run(int32_t N, bool Regenerate, TReportLines& Report,
           const platform::TPerfCounter& Counter = platform::SystemPerfCounter(),
           TSeedSource Seed = &SystemSeed) {
    RunSortTest(N, Regenerate, Source, Quick, BinaryInsertion, StraightInsertion, Selection, Shaker,
                Bubble, Report, Counter, Seed);
  }
};

TEST(ReportLines, MethodLinesToTheCharacter) {
  // The prefix of each line, the field of ten, one space and "мкс".
  const Lines Expected{
      "Быстрая сортировка:                          1234 мкс",
      "Сортировка двоичным включением:      1234 мкс",
      "Сортировка прямым включением:         1234 мкс",
      "Сортировка прямым выбором:              1234 мкс",
      "Шейкерная сортировка:                     1234 мкс",
      "Пузырьковая сортировка:                   1234 мкс",
  };
  // Whole lines in characters: method 1 has a 31-character prefix, the field of ten and 4 for "
  // мкс", which makes 45.
  const std::size_t Lengths[] = {53, 45, 46, 48, 50, 50};
  for (std::size_t Method = 0; Method < 6; ++Method) {
    const std::string Line = ReportMethodLine(Method, 1234);
    EXPECT_EQ(Line, Expected[Method]);
    EXPECT_EQ(CharacterCount(Line), Lengths[Method]) << Line;
    // INT32_MAX has ten digits and just fills the field, so the length must not change. INT32_MIN
    // needs eleven characters and is left to the next test.
    for (int32_t Time : {0, -1, 999999999, INT32_MAX}) {
      EXPECT_EQ(CharacterCount(ReportMethodLine(Method, Time)), Lengths[Method]) << Time;
    }
  }
}

TEST(ReportLines, FieldWidensNeverCuts) {
  // Eleven characters in a field of ten: the line grows by one and no digit is lost.
  EXPECT_EQ(ReportMethodLine(1, INT32_MIN), "Сортировка двоичным включением:-2147483648 мкс");
  EXPECT_EQ(ReportMethodLine(1, -7), "Сортировка двоичным включением:        -7 мкс");
  EXPECT_EQ(ReportMethodLine(1, 2147483647), "Сортировка двоичным включением:2147483647 мкс");
}

TEST(ReportLines, Header) {
  EXPECT_EQ(ReportHeaderLine(100000), "РАЗМЕРНОСТЬ МАССИВА 100000");
  EXPECT_EQ(ReportHeaderLine(0), "РАЗМЕРНОСТЬ МАССИВА 0");
  EXPECT_EQ(ReportHeaderLine(-5), "РАЗМЕРНОСТЬ МАССИВА -5");
  EXPECT_EQ(CharacterCount(ReportHeaderLine(0)), 21u);
}

TEST(RunSortTest, BlockOfEightLinesAndSortedIndependentArrays) {
  TArrays A;
  // A duplicate, a zero and both int32_t limits; a comparison done by subtraction would overflow
  // on the limits.
  A.Source = {5, -3, 9, 0, 2147483647, -2147483648, 5, 1};
  const IntArray Input = A.Source;
  TStringLines Report;
  Report.Lines = {"earlier line"};
  A.Run(static_cast<int32_t>(Input.size()), false, Report);

  ASSERT_EQ(Report.Lines.size(), 9u);
  EXPECT_EQ(Report.Lines[0], "earlier line");  // appended, nothing cleared
  EXPECT_EQ(Report.Lines[1], "РАЗМЕРНОСТЬ МАССИВА 8");
  for (std::size_t Method = 0; Method < 6; ++Method) {
    // Index 0 is the earlier line and 1 the header, so the methods take 2 to 7 and the closing
    // empty line is 8.
    const std::string& Line = Report.Lines[2 + Method];
    const std::string_view Format = SortMethods[Method].ReportFormat;
    // Real times can't be predicted, so the fixed text comes from the format table and the number
    // is checked for shape alone.
    const std::string Prefix(Format.substr(0, Format.find("%10d")));
    ASSERT_EQ(Line.rfind(Prefix, 0), 0u) << Line;
    // The 7 counts bytes: one space and three Cyrillic letters of two bytes. The prefix assertion
    // above must hold first, or the offsets mean nothing.
    const std::string Field = Line.substr(Prefix.size(), Line.size() - Prefix.size() - 7);
    EXPECT_EQ(Field.size(), 10u) << Line;
    EXPECT_TRUE(IsTimeField(Field)) << Line;
    EXPECT_EQ(Line.substr(Line.size() - 7), " мкс");
  }
  EXPECT_EQ(Report.Lines[8], "");

  IntArray Sorted = Input;
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_EQ(A.Source, Input);
  for (IntArray* W : A.Working) {
    EXPECT_EQ(*W, Sorted);
    // Separate buffers: sorting a working array in place can't disturb the source.
    EXPECT_NE(W->data(), A.Source.data());
  }
}

TEST(RunSortTest, TimerBracketsEachSortAlone) {
  // Counter readings: warm-up 0 -> 10, then each method's start and stop.
  // Times 1, 2, ... 6 us at 10 MHz prove the lines take each own interval.
  test::FakeCounter = test::TFakeCounterState{};
  test::FakeCounter.Readings = {0, 10};
  int64_t Clock = 100;
  // Method 3 reads 2100 and 2130: 30 ticks, or 3 us. Starts lie 1000 ticks apart, so an interval
  // reaching into the next method would show 100 us or more.
  for (int64_t Method = 1; Method <= 6; ++Method) {
    test::FakeCounter.Readings.push_back(Clock);
    test::FakeCounter.Readings.push_back(Clock + Method * 10);
    Clock += 1000;
  }
  TArrays A;
  A.Source = {3, 1, 2};
  TStringLines Report;
  A.Run(3, false, Report, test::FakePerfCounter());
  ASSERT_EQ(Report.Lines.size(), 8u);
  for (int32_t Method = 0; Method < 6; ++Method) {
    // The report started empty, so the header is at 0 and the methods begin at 1.
    EXPECT_EQ(Report.Lines[1 + static_cast<std::size_t>(Method)],
              ReportMethodLine(static_cast<std::size_t>(Method), Method + 1));
  }
  // Warm-up: Start's yield and the extra yield; then one yield per Start.
  EXPECT_EQ(test::FakeCounter.Yields, 2 + 6);
  // Two warm-up readings, then a start and a stop for six methods. An extra read would also shift
  // the later readings out of their pairs.
  EXPECT_EQ(test::FakeCounter.CounterReads, 2 + 12);
}

TEST(RunSortTest, EmptySourceStillReportsEveryMethod) {
  TArrays A;
  // Stale contents show that the run overwrites the working arrays even when the source is empty.
  for (IntArray* W : A.Working)
    *W = {1, 2, 3};
  TStringLines Report;
  A.Run(0, false, Report);
  ASSERT_EQ(Report.Lines.size(), 8u);
  EXPECT_EQ(Report.Lines[0], "РАЗМЕРНОСТЬ МАССИВА 0");
  for (IntArray* W : A.Working)
    EXPECT_TRUE(W->empty());
}

TEST(RunSortTest, NOnlyShowsInTheHeaderWithoutRegeneration) {
  TArrays A;
  A.Source = {4, 3, 2, 1};
  TStringLines Report;
  // N disagrees with the four elements on purpose: the header shows 100, while the arrays keep the
  // source's size.
  A.Run(100, false, Report);
  EXPECT_EQ(Report.Lines[0], "РАЗМЕРНОСТЬ МАССИВА 100");
  for (IntArray* W : A.Working)
    EXPECT_EQ(*W, (IntArray{1, 2, 3, 4}));
  EXPECT_EQ(A.Source, (IntArray{4, 3, 2, 1}));
}

TEST(RunSortTest, RegenerationReplacesTheSource) {
  TArrays A;
  A.Source = {42};
  TStringLines Report;
  A.Run(1000, true, Report);
  // Must stop the test on failure, since back() on an empty array is undefined.
  ASSERT_EQ(A.Source.size(), 1000u);
  EXPECT_EQ(A.Source.back(), 999);
  IntArray Sorted = A.Source;
  std::sort(Sorted.begin(), Sorted.end());
  EXPECT_NE(Sorted, A.Source);  // 1001 exchanges of a real counter leave it shuffled
  // With the size check, this proves a permutation of 0 to 999, with no value lost or repeated.
  for (int32_t i = 0; i < 1000; ++i)
    EXPECT_EQ(Sorted[static_cast<std::size_t>(i)], i);
  for (IntArray* W : A.Working)
    EXPECT_EQ(*W, Sorted);
  EXPECT_EQ(Report.Lines[0], "РАЗМЕРНОСТЬ МАССИВА 1000");
}

TEST(RunSortTest, NoCounterLeavesOnlyTheHeader) {
  test::FakeCounter = test::TFakeCounterState{};
  // The failing frequency query makes the run throw after the header is added and the arrays are
  // filled, but before any sort.
  test::FakeCounter.FrequencyWorks = false;
  TArrays A;
  // Descending, so a sort that ran despite the failure would be visible below.
  A.Source = {2, 1};
  TStringLines Report;
  EXPECT_THROW(A.Run(2, false, Report, test::FakePerfCounter()), EWin32Error);
  EXPECT_EQ(Report.Lines, Lines{"РАЗМЕРНОСТЬ МАССИВА 2"});
  for (IntArray* W : A.Working)
    EXPECT_EQ(*W, (IntArray{2, 1}));  // prepared, not sorted
}

TEST(ShowArray, ReplacesTheListWithDecimalTexts) {
  TStringLines List;
  List.Lines = {"old"};
  // Unlike RunSortTest, which appends, ShowArray must drop "old".
  ShowArray(IntArray{3, -10, 0, INT32_MIN, INT32_MAX}, List);
  EXPECT_EQ(List.Lines, (Lines{"3", "-10", "0", "-2147483648", "2147483647"}));
  // An empty array still clears the five texts left by the previous call.
  ShowArray(IntArray{}, List);
  EXPECT_TRUE(List.Lines.empty());
}

}  // namespace
}  // namespace sortbench
