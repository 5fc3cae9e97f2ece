// The program's version and how this binary was built, for every front
// end's --version and for the records.
#pragma once

#include <string>

namespace sortbench::lab {

struct TBuildInfo {
  std::string Version;     // "0.2.0"
  std::string Commit;      // short hash at configure time, "unknown" outside git
  std::string Compiler;    // "GNU 12.2.0"
  std::string BuildType;   // "Release", "Debug", ...
  std::string Flags;       // the C++ flags of that build type
  std::string Sanitizers;  // "address,undefined" or empty
  bool Optimised = false;  // compiled with optimisation
};

const TBuildInfo& ThisBuild();

// "sortbench 0.2.0 (commit abc1234, GNU 12.2.0, Release)".
std::string VersionLine(const std::string& Program);

}  // namespace sortbench::lab
