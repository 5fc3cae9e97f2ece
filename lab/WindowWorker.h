// The window's two commands, "Старт" over a given source array and "Тест"
// over a series of sizes, as requests to the lab's worker process: the
// request line the window sends, the lines the worker answers with, and the
// worker's side that runs a request. The protocol is in
// docs/worker-protocol.md; the window only starts the process and shows
// what comes back.
#pragma once

#include <cstdint>
#include <cstdio>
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

// "start {...}\n" or "series {...}\n".
std::string WindowRequestLine(const TWindowRequest& Request);

// Reads a request from its kind and its JSON body. Throws EWorkerError for
// an unknown kind, malformed JSON, a missing or mistyped field, or a size
// below 1.
TWindowRequest ParseWindowRequest(const std::string& Kind, const std::string& Json);
bool IsWindowRequestKind(const std::string& Kind);

// The worker's side: runs Request at the measuring priority and writes each
// line as it happens, flushed. Returns the exit status: 0 done, 1 failed
// (an "error" line says why).
int RunWindowRequest(
    const TWindowRequest& Request, std::FILE* Out,
    const platform::TPriorityControl& Priority = platform::SystemPriorityControl());

// One line from the worker, as the window reads it.
struct TWindowMessage {
  enum class TKind { Source, Line, Sorted, Error, Done };
  TKind Kind = TKind::Done;
  std::string Text;  // Line: the report line; Error: the message
  std::string Type;  // Error: the exception's kind
  IntArray Values;   // Source, Sorted

  bool operator==(const TWindowMessage&) const = default;
};

// Throws EWorkerError for a line that is not one of the kinds above with
// the fields it needs.
TWindowMessage ParseWindowMessage(const std::string& Line);

// Bytes from a pipe in, whole lines out, in order.
class TLineBuffer {
 public:
  void Append(const char* Bytes, std::size_t Count) { FPending.append(Bytes, Count); }
  // The next whole line without its line feed; false when none is complete.
  bool NextLine(std::string& Line);
  const std::string& Pending() const { return FPending; }

 private:
  std::string FPending;
};

}  // namespace sortbench::lab
