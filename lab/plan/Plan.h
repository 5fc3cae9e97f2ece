// What a lab run measures: methods x input patterns x sizes, and the policy
// that decides how long it may take and how precise it tries to be. A plan
// is checked as a whole before anything runs.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sorting/IntArray.h"

namespace sortbench::lab {

// A plan that cannot run; the message names the bad item and the valid
// choices in English. Problem and Items say the same as data, so that a
// front end can word it in its own language; Other: only the message does.
class EPlanError : public std::invalid_argument {
 public:
  enum class TProblem {
    Other,
    NoMethod,         // the plan names no method
    NoPattern,        // ... no pattern
    NoSize,           // ... no size
    SameMethodId,     // Items: the two plugins' files, their method Id
    BadMethodName,    // Items: the entry's name, DisplayNameProblem's English
    UnknownMethod,    // Items: the Id
    UnknownPattern,   // Items: the name
    BadSwaps,         // Items: the pattern ("swaps:x")
    UnknownBaseline,  // Items: the baseline, then the plan's entries
    LoneBaseline,     // a baseline with nothing to time against it
    NoDataFile,       // "file" without a loaded data file
    SizeOutOfRange,   // Items: the size
    Precision,        // precision out of (0, 100]
    Budget,           // a budget that is not a positive number of seconds
    Samples,          // Items: the limit; samples per cell out of order or beyond it
    EventInputs,      // machine-event inputs beyond 1..kMaxEventInputs
    BatchOverLimit,   // a fixed batch beyond the runner's (lab/measure/PlanMemory.h)
    OverMemory,       // more memory than the machine allows (lab/measure/PlanMemory.h)
    CpuNotAllowed,    // Items: the CPU asked for, then those this process may run on
  };
  using std::invalid_argument::invalid_argument;
  EPlanError(TProblem Problem, std::vector<std::string> Items, const std::string& Message)
      : std::invalid_argument(Message), FProblem(Problem), FItems(std::move(Items)) {}
  TProblem Problem() const { return FProblem; }
  // What the message names, in its order, as the plan gave it.
  const std::vector<std::string>& Items() const { return FItems; }

 private:
  TProblem FProblem = TProblem::Other;
  std::vector<std::string> FItems;
};

struct TPolicy {
  // Target of err% (median absolute percentage error of the samples): a cell
  // stops sampling once it has MinSamples samples and is at least this tight.
  double PrecisionPercent = 2.0;
  // Seconds for the whole run; none measures everything.
  std::optional<double> BudgetSeconds = 180.0;
  // The run's seed; every input is derived from it (lab/plan/Patterns.h). None:
  // the runner draws one from the clock and records it with the results.
  std::optional<uint64_t> Seed;
  int32_t MinSamples = 10;
  int32_t MaxSamples = 100;
  bool CountOperations = true;
  // Machine events per sort under valgrind's simulator, after the timed
  // samples and in a process of their own (lab/worker/EventPass.h), over
  // this many inputs per cell.
  bool MachineEvents = false;
  int32_t MachineEventInputs = 1;
};

// A user's sorting routine in a shared library (include/sortbench/plugin.h),
// loaded only by the worker that runs the plan.
struct TPlanPlugin {
  std::string File;      // its path, as the front end was given it, made absolute
  std::string Checksum;  // SHA-256 of the file, 64 hex digits; empty: not yet known
  std::string Name;      // its display name; filled in by the worker that loads it

  friend bool operator==(const TPlanPlugin&, const TPlanPlugin&) = default;
};

// The method Id of the plugin in File: "plugin:" and the file's name without
// its folder and extension ("plugin:insertion_sentinel").
std::string PluginMethodId(const std::string& File);

inline constexpr std::string_view kPluginIdPrefix = "plugin:";

struct TPlan {
  std::vector<std::string> Methods;   // method Ids; one may appear twice (A/A)
  std::vector<std::string> Patterns;  // pattern names, "swaps:K" with its K
  std::vector<int32_t> Sizes;
  TPolicy Policy;
  // The "file" pattern's array: the window's loaded source, any length (its
  // own length is used, not Sizes).
  IntArray DataFile;
  // The plugins whose methods Methods names (by PluginMethodId).
  std::vector<TPlanPlugin> Plugins;
  // An entry of Methods ("quick", "quick#2") every other entry is timed
  // against, sample pair by sample pair; empty: none.
  std::string Baseline;
};

// A plan may name one method twice (an A/A comparison): each naming is an
// entry, and the k-th entry's cells are named "Id#k" (the first keeps the
// bare Id).
std::string EntryName(std::string_view Id, int32_t Entry);

struct TEntry {
  std::string Id;
  int32_t Entry = 1;
};

// The Id and entry number of a cell's method name: "quick#2" is quick's
// second entry, "quick" its first. A name whose "#" is not followed by a
// number from 2 up is an Id of its own, first entry.
TEntry ParseEntry(std::string_view Name);

// The (pattern, N) pairs Plan measures, patterns in the plan's order, each
// at every size; the data file's at its own length.
std::vector<std::pair<std::string, int32_t>> PlanInputs(const TPlan& Plan);

// The entry names of Methods in order: {"quick", "quick"} gives
// {"quick", "quick#2"}.
std::vector<std::string> EntryNames(const std::vector<std::string>& Methods);

// The largest N a plan may ask for: the working set of a cell (input, its
// copy and the sorted reference) must stay well inside memory.
inline constexpr int32_t kMaxPlanSize = 100'000'000;

// The most inputs a cell's machine events may be counted over.
inline constexpr int32_t kMaxEventInputs = 100;

// Six methods x random, ascending, descending, few-unique, nearly-sorted x
// N = 10..100000 by decades, 180 s, a seed drawn at the start.
TPlan DefaultPlan();

// Throws EPlanError for an empty list, an unknown method or pattern, a size
// below 1 or above kMaxPlanSize, a "file" pattern without data, or a policy
// value out of range. A plugin's method is known when the plan carries its
// plugin (it is loaded only where the plan runs); two plugins of one Id are
// refused.
void ValidatePlan(const TPlan& Plan);

}  // namespace sortbench::lab
