// Users' own sorting routines, loaded from shared libraries built with
// include/sortbench/plugin.h: the library's table checked, its routines
// registered as one more lab method ("plugin:<file stem>"), traced on
// request. Only a worker process loads plugins (docs/worker-protocol.md); a
// front end asks a worker what a file holds (InspectPluginInWorker in
// lab/worker/PluginRequests.h) and never loads one itself.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <stop_token>
#include <string>

#include "lab/instrument/Trace.h"
#include "lab/plan/Plan.h"

namespace sortbench::lab {

// A plugin that cannot be used: the message names the file and why.
class EPluginError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The table version this program understands.
inline constexpr uint32_t kPluginAbiVersion = 1;

// A display name longer than this (in bytes) is refused.
inline constexpr std::size_t kMaxPluginNameBytes = 200;

// The plugins one process may load: each timed routine is called through a
// guard of its own (a copy the routine forks ends there, platform/Isolation.h).
inline constexpr std::size_t kMaxLoadedPlugins = 256;

struct TPluginInfo {
  std::string File;      // absolute
  std::string Id;        // PluginMethodId(File)
  std::string Name;      // the table's display name
  std::string Checksum;  // SHA-256 of the file, 64 hex digits
  uint32_t Version = 0;  // the table's version

  friend bool operator==(const TPluginInfo&, const TPluginInfo&) = default;
};

// SHA-256 of the file's bytes. Throws EPluginError when it cannot be read.
// Reading is not loading: a front end may take a file's checksum.
std::string PluginChecksum(const std::string& File);

// A warning to give before File is loaded, naming it with who else may
// change it ("/x/p.so: the file is writable by other users"); empty when
// only its owner may. Looking is not loading: a front end may ask.
std::string PluginFileWarning(const std::string& File);

// Loads File into this process (once: loading it again answers the same),
// checks its table and registers its method: Id PluginMethodId(File), the
// display name as routine name, no count formula, stability reported but
// not expected, growth class N^2 until measured (a student's routine is
// most often quadratic, and an overestimate only shares the budget more
// carefully and gives a looser time limit). ExpectedChecksum, when not
// empty, must be the file's. Throws EPluginError naming the file: it cannot
// be read or loaded, exports no entry, has a table of another version, too
// short, or without a routine or a name, has the Id of another plugin, would
// be one more than kMaxLoadedPlugins, or
// does not match ExpectedChecksum, or its display name breaks the rule of
// lab/plan/DisplayName.h. The checksum is taken of the bytes read through
// one descriptor, and the library is loaded through that descriptor
// (/proc/self/fd/N): the file cannot be swapped between the two.
TPluginInfo LoadPlugin(const std::string& File, const std::string& ExpectedChecksum = "");

// Loads every plugin of Plan and fills in its name and checksum: a
// worker's first step. Throws as LoadPlugin does.
void LoadPlanPlugins(TPlan& Plan);

// Traces the loaded plugin of this method Id over Input, making the events
// a TTracedKey would make (lab/instrument/Trace.h; no pending ranges). Throws
// std::invalid_argument for an Id of no loaded plugin and as RecordTraceOf
// does (ETraceTooLong, ETraceStopped, above kMaxTraceSize); EPluginFault
// (lab/plugins/PluginTrial.h) when the routine threw.
TTrace RecordPluginTrace(const std::string& MethodId, std::span<const int32_t> Input,
                         std::stop_token Stop = {});

}  // namespace sortbench::lab
