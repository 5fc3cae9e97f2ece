/*
 * Decides whether a plan can be run and derives the names and the list of inputs that follow from
 * it. A method listed more than once becomes several entries: EntryNames numbers the repeats
 * through EntryName, and ParseEntry takes such a name apart again. ValidatePlan throws at the
 * first problem it meets, with a kind, the items concerned and an English message, and its later
 * checks lean on the earlier ones. It reads the method table as it stands at the time of the call
 * and changes nothing.
 */
#include "lab/plan/Plan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <system_error>

#include "lab/plan/DisplayName.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"

namespace sortbench::lab {
namespace {

std::string MethodChoices() {
  std::string Choices;
  for (const TLabMethod& Method : LabMethods()) {
    if (!Choices.empty()) {
      Choices += ", ";
    }
    Choices += Method.Id;
  }
  return Choices;
}

// More samples than this add nothing to a cell's statistics and only grow
// the record.
constexpr int32_t kMaxSamplesLimit = 100'000;

}  // namespace

// The Id is the file name up to its first dot, behind the plugin prefix: "lib/quick.v2.so" gives
// the stem "quick". A name that begins with a dot is kept whole, since cutting there would leave
// nothing.
std::string PluginMethodId(const std::string& File) {
  const std::size_t Slash = File.find_last_of('/');
  std::string Name = Slash == std::string::npos ? File : File.substr(Slash + 1);
  const std::size_t Dot = Name.find('.');
  if (Dot != std::string::npos && Dot > 0) {
    Name.erase(Dot);
  }
  return std::string(kPluginIdPrefix) + Name;
}

std::string EntryName(std::string_view Id, int32_t Entry) {
  std::string Name(Id);
  // The first entry keeps the bare Id, so a plan without repeats shows plain method names.
  if (Entry != 1) {
    Name += "#" + std::to_string(Entry);
  }
  return Name;
}

TEntry ParseEntry(std::string_view Name) {
  // The search runs from the end, so an Id may hold a '#' itself: "a#b#3" is entry 3 of "a#b".
  const std::size_t Hash = Name.rfind('#');
  if (Hash != std::string_view::npos) {
    int32_t Entry = 0;
    const char* const End = Name.data() + Name.size();
    const auto [Next, Error] = std::from_chars(Name.data() + Hash + 1, End, Entry);
    // Only what EntryName would add counts as a suffix, and it writes no number for entry 1.
    // "quick#1", "quick#" and "quick#2x" are therefore taken whole as Ids, and so is a number too
    // large for int32_t.
    if (Error == std::errc() && Next == End && Entry >= 2) {
      return {std::string(Name.substr(0, Hash)), Entry};
    }
  }
  return {std::string(Name), 1};
}

std::vector<std::pair<std::string, int32_t>> PlanInputs(const TPlan& Plan) {
  std::vector<std::pair<std::string, int32_t>> Inputs;
  for (const std::string& Pattern : Plan.Patterns) {
    // The file has one length of its own, so it gives a single input however many sizes the plan
    // lists. The other patterns give one input per size, in the plan's order.
    if (Pattern == kFilePattern) {
      Inputs.emplace_back(Pattern, static_cast<int32_t>(Plan.DataFile.size()));
      continue;
    }
    for (const int32_t N : Plan.Sizes)
      Inputs.emplace_back(Pattern, N);
  }
  return Inputs;
}

std::vector<std::string> EntryNames(const std::vector<std::string>& Methods) {
  std::vector<std::string> Names;
  std::map<std::string, int32_t, std::less<>> Seen;
  for (const std::string& Id : Methods) {
    // A new key starts at 0 and is raised before use, so quick, bubble, quick becomes quick,
    // bubble, quick#2.
    Names.push_back(EntryName(Id, ++Seen[Id]));
  }
  return Names;
}

TPlan DefaultPlan() {
  TPlan Plan;
  Plan.Methods = DefaultMethodIds();
  Plan.Patterns = {"random", "ascending", "descending", "few-unique", "nearly-sorted"};
  Plan.Sizes = {10, 100, 1000, 10000, 100000};
  return Plan;
}

void ValidatePlan(const TPlan& Plan) {
  if (Plan.Methods.empty()) {
    throw EPlanError(EPlanError::TProblem::NoMethod, {},
                     "the plan names no method; valid: " + MethodChoices());
  }
  if (Plan.Patterns.empty()) {
    throw EPlanError(EPlanError::TProblem::NoPattern, {},
                     "the plan names no pattern; valid: " + PatternChoices());
  }
  for (std::size_t i = 0; i < Plan.Plugins.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      // The derived Ids are compared, not the paths: "a/quick.so" and "b/quick.v2.so" clash,
      // because a method name in the plan could not tell them apart.
      if (PluginMethodId(Plan.Plugins[i].File) == PluginMethodId(Plan.Plugins[j].File)) {
        throw EPlanError(
            EPlanError::TProblem::SameMethodId,
            {Plan.Plugins[j].File, Plan.Plugins[i].File, PluginMethodId(Plan.Plugins[i].File)},
            "plugins " + Plan.Plugins[j].File + " and " + Plan.Plugins[i].File +
                " have the same method id \"" + PluginMethodId(Plan.Plugins[i].File) +
                "\"; rename one of the files");
      }
    }
  }
  // Cells are named by entry ("plugin:<file stem>#2"), and records and
  // tables show those names: a file whose name makes no valid one (too
  // long, a control character) would give a run whose record cannot be read.
  for (const std::string& Name : EntryNames(Plan.Methods)) {
    // The suffix counts towards the length limit: an Id of 63 characters passes once, but its
    // second entry has 65 and is refused. The message escapes Name because it may hold the very
    // characters being refused.
    if (const std::string Problem = DisplayNameProblem(Name); !Problem.empty()) {
      throw EPlanError(EPlanError::TProblem::BadMethodName, {Name, Problem},
                       "method \"" + EscapeControls(Name) + "\": " + Problem +
                           " (a plugin's comes from its file name: rename the file)");
    }
  }
  for (const std::string& Id : Plan.Methods) {
    // A plugin need not be in the method table yet; it is enough that the plan carries its file.
    // Id goes into the message below unescaped, since the loop above has already refused names
    // with control characters.
    const bool Carried =
        std::any_of(Plan.Plugins.begin(), Plan.Plugins.end(),
                    [&](const TPlanPlugin& Plugin) { return PluginMethodId(Plugin.File) == Id; });
    if (FindLabMethod(Id) == nullptr && !Carried) {
      throw EPlanError(EPlanError::TProblem::UnknownMethod, {Id},
                       "unknown method \"" + Id + "\"; valid: " + MethodChoices());
    }
  }
  if (!Plan.Baseline.empty()) {
    const std::vector<std::string> Names = EntryNames(Plan.Methods);
    // The baseline is an entry name, not an Id: "quick#2" is valid only if the plan lists quick at
    // least twice. It has not been through the name check, so its message escapes it.
    if (std::find(Names.begin(), Names.end(), Plan.Baseline) == Names.end()) {
      std::string Listed;
      for (const std::string& Name : Names)
        Listed += (Listed.empty() ? "" : ", ") + Name;
      // The refused baseline comes first and the valid names follow, so the two can be told apart
      // by position.
      std::vector<std::string> Items{Plan.Baseline};
      Items.insert(Items.end(), Names.begin(), Names.end());
      throw EPlanError(EPlanError::TProblem::UnknownBaseline, std::move(Items),
                       "baseline \"" + EscapeControls(Plan.Baseline) +
                           "\" is not one of the plan's methods (" + Listed + ")");
    }
    // Entries are counted, not distinct methods, so quick listed twice is enough for one to be
    // timed against the other.
    if (Names.size() < 2)
      throw EPlanError(EPlanError::TProblem::LoneBaseline, {},
                       "a baseline needs another method to time against it");
  }
  bool OnlyFile = true;
  for (const std::string& Pattern : Plan.Patterns) {
    ValidatePattern(Pattern);
    if (Pattern == kFilePattern) {
      if (Plan.DataFile.empty()) {
        throw EPlanError(EPlanError::TProblem::NoDataFile, {},
                         "pattern \"file\" needs a loaded data file with at least one value");
      }
    } else {
      OnlyFile = false;
    }
  }
  // A plan of nothing but the file pattern may leave its sizes out, as the length comes from the
  // data. Sizes that are given are still range-checked below.
  if (Plan.Sizes.empty() && !OnlyFile) {
    throw EPlanError(EPlanError::TProblem::NoSize, {},
                     "the plan names no size; sizes run from 1 to " + std::to_string(kMaxPlanSize));
  }
  for (const int32_t N : Plan.Sizes) {
    if (N < 1 || N > kMaxPlanSize) {
      throw EPlanError(EPlanError::TProblem::SizeOutOfRange, {std::to_string(N)},
                       "size " + std::to_string(N) + " is out of range; sizes run from 1 to " +
                           std::to_string(kMaxPlanSize));
    }
  }
  const TPolicy& Policy = Plan.Policy;
  // Written as the negation of the valid range so that NaN, for which both comparisons are false,
  // is refused as well.
  if (!(Policy.PrecisionPercent > 0 && Policy.PrecisionPercent <= 100)) {
    throw EPlanError(EPlanError::TProblem::Precision, {},
                     "precision must be above 0% and at most 100%");
  }
  // An unset budget means no limit. NaN fails the first comparison; infinity passes it and needs
  // isfinite to be refused.
  if (Policy.BudgetSeconds &&
      !(*Policy.BudgetSeconds > 0 && std::isfinite(*Policy.BudgetSeconds))) {
    throw EPlanError(EPlanError::TProblem::Budget, {},
                     "the time budget must be a positive number of seconds, or none");
  }
  // Together the three tests give 1 <= MinSamples <= MaxSamples <= kMaxSamplesLimit, so MaxSamples
  // needs no lower bound of its own.
  if (Policy.MinSamples < 1 || Policy.MaxSamples < Policy.MinSamples ||
      Policy.MaxSamples > kMaxSamplesLimit) {
    throw EPlanError(EPlanError::TProblem::Samples, {std::to_string(kMaxSamplesLimit)},
                     "samples per cell must satisfy 1 <= minimum <= maximum <= " +
                         std::to_string(kMaxSamplesLimit));
  }
  if (Policy.MachineEventInputs < 1 || Policy.MachineEventInputs > kMaxEventInputs) {
    throw EPlanError(EPlanError::TProblem::EventInputs, {},
                     "machine events are counted over 1 to " + std::to_string(kMaxEventInputs) +
                         " inputs per cell");
  }
}

}  // namespace sortbench::lab
