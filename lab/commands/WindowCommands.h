// The main window's two commands, "Старт" over a given source array and
// "Тест" over a series of sizes, run at the measuring priority; what they
// report goes to an output the caller gives (the worker turns it into
// protocol lines, lab/worker/WindowRequests.h). The report lines are the
// window's own, byte for byte.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/PerfCounter.h"
#include "platform/Priority.h"
#include "sorting/IntArray.h"

namespace sortbench::lab {

// A counter the tests put in the worker through the request, so that report
// bytes can be compared and a run can be made slow enough to stop: 10^7
// counts a second, every read Step counts on after DelayMilliseconds.
struct TFakeCounterSettings {
  int64_t Step = 0;
  bool Works = true;  // false: the frequency query fails, as with no counter
  int32_t DelayMilliseconds = 0;

  bool operator==(const TFakeCounterSettings&) const = default;
};

// The fake counter of Settings; it starts again from 0 at every call. One
// at a time: its state is the process's.
const platform::TPerfCounter& FakePerfCounter(const TFakeCounterSettings& Settings);

struct TWindowRequest {
  enum class TKind { Start, Series };
  TKind Kind = TKind::Start;
  IntArray Values;             // Start: the source array
  std::vector<int32_t> Sizes;  // Series: the sizes, in order
  std::optional<TFakeCounterSettings> FakeCounter;

  bool operator==(const TWindowRequest&) const = default;
};

// What a command reports, in order. A series announces each new source
// array just before the first line measured on it.
class TWindowCommandOutput {
 public:
  virtual ~TWindowCommandOutput() = default;
  virtual void OnSource(const IntArray& Values) = 0;
  virtual void OnLine(const std::string& Line) = 0;
  virtual void OnSorted(const IntArray& Values) = 0;  // "Старт" only: the sorted array
  // After each method's line: which method (0..5) and at which size.
  virtual void OnMethodTimed(std::size_t /*Method*/, int32_t /*N*/) {}
};

// Runs Request at the measuring priority. Throws what the measurement
// throws (EWin32Error among them); the output then holds the lines so far.
void RunWindowCommand(
    const TWindowRequest& Request, TWindowCommandOutput& Output,
    const platform::TPriorityControl& Priority = platform::SystemPriorityControl());

}  // namespace sortbench::lab
