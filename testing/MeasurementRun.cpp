#include "testing/MeasurementRun.h"

#include <string_view>

#include "sorting/SortMethods.h"
#include "timing/HiPerfTimer.h"

namespace sortbench {
namespace {

constexpr std::string_view kHeaderText = "РАЗМЕРНОСТЬ МАССИВА ";
constexpr std::string_view kNumberField = "%10d";
constexpr std::size_t kNumberWidth = 10;

}  // namespace

std::string ReportHeaderLine(int32_t N) {
  return std::string(kHeaderText) + std::to_string(N);
}

std::string ReportMethodLine(std::size_t MethodIndex, int32_t Microseconds) {
  const std::string_view Format = SortMethods.at(MethodIndex).ReportFormat;
  const std::size_t Field = Format.find(kNumberField);
  const std::string Number = std::to_string(Microseconds);
  std::string Line(Format.substr(0, Field));
  // Right-aligned in ten characters; a longer number widens the field.
  if (Number.size() < kNumberWidth) {
    Line.append(kNumberWidth - Number.size(), ' ');
  }
  Line += Number;
  Line += Format.substr(Field + kNumberField.size());
  return Line;
}

void RunSortTest(int32_t N, bool Regenerate, IntArray& Source, IntArray& Quick,
                 IntArray& BinaryInsertion, IntArray& StraightInsertion, IntArray& Selection,
                 IntArray& Shaker, IntArray& Bubble, TReportLines& Report,
                 const platform::TPerfCounter& Counter, TSeedSource Seed) {
  IntArray* const Working[kSortMethodCount] = {&Quick,     &BinaryInsertion, &StraightInsertion,
                                               &Selection, &Shaker,          &Bubble};
  // Everything is prepared before the first timing, so it never counts.
  if (Regenerate) {
    PrepareTestArrays(N, Source, Quick, BinaryInsertion, StraightInsertion, Selection, Shaker,
                      Bubble, Seed);
  } else {
    for (IntArray* Array : Working) {
      CopyArray(Source, *Array);
    }
  }
  Report.Add(ReportHeaderLine(N));

  THiPerfTimer Timer(Counter);
  // Warm-up: the first yields and counter reads happen here, not in the
  // first method's interval. Its time is never read.
  Timer.Start();
  Counter.YieldTimeSlice();
  Timer.Stop();

  for (std::size_t Method = 0; Method < kSortMethodCount; ++Method) {
    IntArray& Array = *Working[Method];
    const TSortRoutine Sort = SortMethods[Method].Sort;
    Timer.Start();
    Sort(Array.data(), HighOf(Array));
    Timer.Stop();
    Report.Add(ReportMethodLine(Method, Timer.ElapsedMicroseconds()));
    Report.MethodTimed(Method, N);
  }
  Report.Add(std::string());
}

}  // namespace sortbench
