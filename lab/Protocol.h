// The line protocol between a front end and its worker process: each line
// is "<kind> <json>". Shared by the lab's runs and the window's commands
// (docs/worker-protocol.md).
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

namespace sortbench::lab {

// The worker died, or said something the protocol does not allow.
class EWorkerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One line of the protocol: "<kind> <json>". Throws EWorkerError when the
// line is not of that form.
struct TProtocolLine {
  std::string Kind;
  std::string Json;
};
TProtocolLine SplitProtocolLine(const std::string& Line);

// Writes "<Kind> <Json>" and a line feed to Out and flushes it, so the
// other side sees the line at once.
void WriteProtocolLine(std::FILE* Out, const char* Kind, const std::string& Json);

}  // namespace sortbench::lab
