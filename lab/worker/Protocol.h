// The line protocol between a front end and its worker process: each line
// is "<kind> <json>". Shared by the lab's runs and the window's commands
// (docs/worker-protocol.md).
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json_fwd.hpp>
#include <stdexcept>
#include <string>
#include <vector>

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
void WriteProtocolJson(std::FILE* Out, const char* Kind, const nlohmann::json& Body);

// Items, the array called Field, as int32 values: whole numbers in the
// int32 range only, as json would silently cut 2.5 to 2 and wrap 2^32.
// Throws EWorkerError naming Field otherwise.
std::vector<int32_t> ProtocolIntegers(const nlohmann::json& Items, const char* Field);

}  // namespace sortbench::lab
