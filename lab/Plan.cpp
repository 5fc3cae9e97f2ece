/*
 * Supplies the default plan, derives a plugin's method id from its file path, and checks a plan
 * before it is used. ValidatePlan changes nothing and throws at the first rule broken, so a plan
 * with several faults reports one at a time. Plugin ids tie the parts together: a method name
 * passes when it is registered or when a plugin listed in the plan yields it.
 */
#include "lab/Plan.h"

#include <algorithm>
#include <cmath>

#include "lab/Methods.h"
#include "lab/Patterns.h"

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

// Cuts at the first dot, not the last: "./my.sort.so" becomes "my.sort.so", then "my" behind the
// prefix.
std::string PluginMethodId(const std::string& File) {
  const std::size_t Slash = File.find_last_of('/');
  std::string Name = Slash == std::string::npos ? File : File.substr(Slash + 1);
  const std::size_t Dot = Name.find('.');
  // A leading dot is kept, since cutting there would leave the bare prefix as the id.
  if (Dot != std::string::npos && Dot > 0) {
    Name.erase(Dot);
  }
  return std::string(kPluginIdPrefix) + Name;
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
    throw EPlanError("the plan names no method; valid: " + MethodChoices());
  }
  if (Plan.Patterns.empty()) {
    throw EPlanError("the plan names no pattern; valid: " + PatternChoices());
  }
  // Ids are compared, not paths, so "a/my.so" and "b/my.v2.so" clash, as does one file listed
  // twice.
  for (std::size_t i = 0; i < Plan.Plugins.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (PluginMethodId(Plan.Plugins[i].File) == PluginMethodId(Plan.Plugins[j].File)) {
        throw EPlanError("plugins " + Plan.Plugins[j].File + " and " + Plan.Plugins[i].File +
                         " have the same method id \"" + PluginMethodId(Plan.Plugins[i].File) +
                         "\"; rename one of the files");
      }
    }
  }
  for (const std::string& Id : Plan.Methods) {
    // A plugin's method need not be registered yet; being listed in the plan is enough.
    const bool Carried =
        std::any_of(Plan.Plugins.begin(), Plan.Plugins.end(),
                    [&](const TPlanPlugin& Plugin) { return PluginMethodId(Plugin.File) == Id; });
    if (FindLabMethod(Id) == nullptr && !Carried) {
      throw EPlanError("unknown method \"" + Id + "\"; valid: " + MethodChoices());
    }
  }
  // Stays true only when each pattern is the file pattern, the one case where an empty size list
  // is accepted.
  bool OnlyFile = true;
  for (const std::string& Pattern : Plan.Patterns) {
    ValidatePattern(Pattern);
    if (Pattern == kFilePattern) {
      if (Plan.DataFile.empty()) {
        throw EPlanError("pattern \"file\" needs a loaded data file with at least one value");
      }
    } else {
      OnlyFile = false;
    }
  }
  if (Plan.Sizes.empty() && !OnlyFile) {
    throw EPlanError("the plan names no size; sizes run from 1 to " + std::to_string(kMaxPlanSize));
  }
  // Sizes that are given must be in range even when only the file pattern is named.
  for (const int32_t N : Plan.Sizes) {
    if (N < 1 || N > kMaxPlanSize) {
      throw EPlanError("size " + std::to_string(N) + " is out of range; sizes run from 1 to " +
                       std::to_string(kMaxPlanSize));
    }
  }
  const TPolicy& Policy = Plan.Policy;
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(Policy.PrecisionPercent > 0 && Policy.PrecisionPercent <= 100)) {
    throw EPlanError("precision must be above 0% and at most 100%");
  }
  // An unset budget passes; infinity is above 0, so it needs the separate isfinite test.
  if (Policy.BudgetSeconds &&
      !(*Policy.BudgetSeconds > 0 && std::isfinite(*Policy.BudgetSeconds))) {
    throw EPlanError("the time budget must be a positive number of seconds, or none");
  }
  if (Policy.MinSamples < 1 || Policy.MaxSamples < Policy.MinSamples ||
      Policy.MaxSamples > kMaxSamplesLimit) {
    throw EPlanError("samples per cell must satisfy 1 <= minimum <= maximum <= " +
                     std::to_string(kMaxSamplesLimit));
  }
}

}  // namespace sortbench::lab
