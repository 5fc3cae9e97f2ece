// sortbench-cli: the lab, the window's two measurements, records and
// comparisons from the command line.
#pragma once

namespace sortbench::cli {

// Exit statuses, as the manual and --help give them.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;  // a check failed, a file could not be read or written
inline constexpr int kExitUsage = 2;    // wrong usage
// compare: a slowdown beyond --fail-if-slower, or a verdict withheld with --fail-if-withheld
inline constexpr int kExitSlower = 3;
inline constexpr int kExitFaults = 4;  // finished, but a plugin crashed, hung or sorted wrongly
inline constexpr int kExitInterrupted = 130;

// A test hook: the planted faulty methods join the method table, in this
// process and in its measuring workers (after the worker argument).
inline constexpr const char* kPlantedMethodsOption = "--planted-methods";

int RunCli(int argc, char** argv);

}  // namespace sortbench::cli
