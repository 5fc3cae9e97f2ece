// A plugin's routine tried in a forked copy of the process before the
// program runs it itself, so that a crash, a hang or a wrong output is
// reported as the routine's fault and the run goes on (the input that
// showed it is saved by lab/plugins/FaultInput.h).
//
// The time limit of a trial (and of a plugin's sample inside the worker) is
// kPluginLimitFactor times the cost model's prediction plus
// kPluginLimitFloorSeconds: a routine ten times slower than predicted is
// still given its time, and a tiny input is never judged by scheduling noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "lab/plan/Methods.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

inline constexpr double kPluginLimitFactor = 10;
inline constexpr double kPluginLimitFloorSeconds = 2;

// Seconds a plugin may take for work predicted at PredictedNanoseconds.
double PluginTimeLimitSeconds(double PredictedNanoseconds);

// A plugin's routine that misbehaved where the program called it: it threw
// (a Crash) or gave a wrong output (a WrongResult).
class EPluginFault : public std::runtime_error {
 public:
  EPluginFault(TFaultKind Kind, const std::string& What) : std::runtime_error(What), FKind(Kind) {}
  TFaultKind Kind() const { return FKind; }

 private:
  TFaultKind FKind;
};

// What a trial found, and at which of its inputs.
struct TTrialFault {
  TFaultKind Kind = TFaultKind::Crash;
  std::string Detail;
  std::size_t Input = 0;
};

struct TTrialResult {
  std::optional<TTrialFault> Fault;
  std::vector<std::string> Payloads;  // what each input's step returned, in order
};

// Runs Step(0), Step(1), ... Step(Inputs - 1) in a forked copy of this
// process within LimitSeconds in all. A step returns what it has to tell
// (one line, no line feed) or throws: EPluginFault with its kind, anything
// else as a Crash. The copy says which input it is on before each step, so
// a crash or a hang names the input it happened on.
TTrialResult RunTrial(std::size_t Inputs, const std::function<std::string(std::size_t)>& Step,
                      double LimitSeconds);

// Sorts each input (N values) with Method's timed routine in a forked copy
// and compares the output with its reference (the input sorted).
std::optional<TTrialFault> TrialSorts(const TLabMethod& Method,
                                      const std::vector<const int32_t*>& Inputs,
                                      const std::vector<const int32_t*>& References, std::size_t N,
                                      double LimitSeconds);

// Where Output first differs from Expected: "element 3 is 7, the sorted
// input has 5"; empty when they are equal.
std::string DescribeWrongOutput(const int32_t* Output, const int32_t* Expected, std::size_t N);

// Where in a run an input was: "(calibration, input 2)", "(repetition 3,
// input 0)"; without Input, "(repetition 3)".
std::string InputPlace(int64_t Repetition, std::optional<std::size_t> Input = std::nullopt);

// "crash", "hang", "wrong-result".
const char* FaultKindName(TFaultKind Kind);
// The kind of a name FaultKindName gives; none for anything else.
std::optional<TFaultKind> FaultKindNamed(const std::string& Name);

}  // namespace sortbench::lab
