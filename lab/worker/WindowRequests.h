// The worker protocol's window commands (docs/worker-protocol.md): the
// "start" and "series" request lines the main window sends, the "source",
// "line", "timed", "sorted", "error" and "done" lines the worker answers with, and
// the worker's side that runs a request (lab/commands/WindowCommands.h) and
// writes them. The window only starts the process and shows what comes back.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "lab/commands/WindowCommands.h"
#include "platform/Priority.h"
#include "sorting/IntArray.h"

namespace sortbench::lab {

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
  enum class TKind { Source, Line, Timed, Sorted, Error, Done };
  TKind Kind = TKind::Done;
  std::string Text;    // Line: the report line; Error: the message
  std::string Type;    // Error: the exception's kind
  IntArray Values;     // Source, Sorted
  int32_t Method = 0;  // Timed: the method's index, 0..5
  int32_t N = 0;       // Timed: the array's size

  bool operator==(const TWindowMessage&) const = default;
};

// Throws EWorkerError for a line that is not one of the kinds above with
// the fields it needs.
TWindowMessage ParseWindowMessage(const std::string& Line);

}  // namespace sortbench::lab
