// The worker protocol's machine-event messages (docs/worker-protocol.md):
// the "events" request a worker running under valgrind's simulator answers
// by sorting each cell's inputs with collection on around the sort alone,
// and the lines it answers with. The worker's side, and the front end's
// parsing of the answers (lab/worker/EventPass.h runs the pass).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "lab/plan/Plan.h"

namespace sortbench::lab {

// One cell to count: its method entry ("quick#2"), pattern and N.
struct TEventTarget {
  std::string Method;
  std::string Pattern;
  int32_t N = 0;
};

inline constexpr const char* kEventRequestKind = "events";

// The request line, line feed included. Plan must carry its seed; its
// policy says over how many inputs a cell is counted.
std::string EventRequestLine(const TPlan& Plan, const std::vector<TEventTarget>& Cells);

// The worker's side: refuses to run outside valgrind, loads the plan's
// plugins, dumps the cost of an empty collected region, then counts the
// cells in order. Returns the exit status: 0 done, 1 an "error" line says
// why, 2 a malformed request.
int RunEventRequest(const std::string& Json, std::FILE* Out);

// One answer line, parsed.
struct TEventMessage {
  enum class TKind {
    Overhead,  // Dump: the dump of the empty region
    Start,     // Cell: its first sort begins
    Counted,   // Cell, Dump: its sorts' dump
    Wrong,     // Cell, Dump, Detail: a plugin's output was not its input sorted
    Done,
    Error,  // ErrorType ("plan", "verification", "plugin", "other", "request"), Detail
  };
  TKind Kind = TKind::Error;
  int32_t Cell = 0;
  int32_t Dump = 0;
  std::string Detail;
  std::string ErrorType;
};

// Throws EWorkerError for a line that is not one of these answers.
TEventMessage ParseEventMessage(const std::string& Line);

}  // namespace sortbench::lab
