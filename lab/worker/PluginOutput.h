// What plugins print in a plan's worker: their standard output and error go
// to a file of the worker's own (platform/CapturedOutput.h), looked at
// between samples, never during a timed sort. What each plugin wrote comes
// to the front end in "printed" lines and ends as a warning of the run:
// its times include the printing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lab/record/Results.h"
#include "platform/CapturedOutput.h"

namespace sortbench::lab {

// Past this much output the rest goes to /dev/null, uncounted.
inline constexpr int64_t kPluginOutputCapBytes = 1 << 20;
// What of the first line is kept.
inline constexpr std::size_t kPluginFirstLineBytes = 160;

struct TPluginOutput {
  std::string Method;  // "plugin:x"
  int64_t Lines = 0;   // line feeds within the first kPluginOutputCapBytes
  int64_t Bytes = 0;
  bool Capped = false;    // more was written than kept: the rest was dropped
  std::string FirstLine;  // printable ASCII, cut at kPluginFirstLineBytes
};

// Adds what a worker reported to what the run's workers reported before.
void AddPluginOutput(TPluginOutput& Sum, const TPluginOutput& More);

// The run's warning for what a plugin printed.
TWarning PluginOutputWarning(const TPluginOutput& Output);

class TPluginOutputWatch {
 public:
  explicit TPluginOutputWatch(platform::TCapturedOutput& Output) : FOutput(Output) {}

  // What was written since the last look, as Method's; none when nothing
  // was. Once past kPluginOutputCapBytes, points the standard streams at
  // /dev/null. Throws std::system_error.
  std::optional<TPluginOutput> Take(const std::string& Method);

 private:
  platform::TCapturedOutput& FOutput;
  int64_t FSize = 0;  // the file's size at the last look
  bool FSilenced = false;
  bool FInFirstLine = true;  // no line feed seen yet in the file
};

}  // namespace sortbench::lab
