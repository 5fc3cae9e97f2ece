// valgrind's callgrind as the lab's machine-event simulator: the command
// that starts a worker under it, and the reading of the profile files it
// writes (callgrind's documented text format).
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "lab/record/MachineEvents.h"

namespace sortbench::lab {

// The simulator is missing or misbehaved, or wrote what cannot be read.
class ESimulatorError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cache geometry every run gives the simulator, so that its figures do
// not depend on the host: 32 KiB 8-way first-level caches and an 8 MiB
// 16-way last level, 64-byte lines.
TEventSimulator SimulatorGeometry();

// valgrind's path: Fixed (Debian's), else the first on PATH. Throws
// ESimulatorError naming the Debian package when there is none.
std::string FindValgrind(const std::string& Fixed = "/usr/bin/valgrind");

// valgrind and its options before a worker's own command line: callgrind
// with the cache and branch simulators, collection off until the worker
// turns it on, each dump to OutputBase.1, OutputBase.2, ...
std::vector<std::string> CallgrindCommand(const std::string& Valgrind,
                                          const std::string& OutputBase);

// One dump of callgrind's: the program that wrote it ("callgrind-3.19.0"),
// why it was written ("Client Request: cell 3"), and the totals of its
// events by callgrind's names.
struct TCallgrindDump {
  std::string Creator;
  std::string Trigger;
  std::map<std::string, int64_t> Totals;
};

// Reads a dump's header and totals. Throws ESimulatorError for a file
// without an "events:" line or without totals (a dump cut short), or with
// a total that is not a number.
TCallgrindDump ParseCallgrindDump(std::string_view Text);

// The lab's events from a dump, less Overhead (the same events of an
// empty collected region, taken once per input), over Inputs inputs.
// Throws ESimulatorError when an event the lab reads is not in the dump.
TMachineEvents EventsFromDump(const TCallgrindDump& Dump, const TCallgrindDump& Overhead,
                              int32_t Inputs);

}  // namespace sortbench::lab
