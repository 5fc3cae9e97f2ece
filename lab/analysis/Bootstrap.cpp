#include "lab/analysis/Bootstrap.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "lab/analysis/Statistics.h"

namespace sortbench::lab {
namespace {

// Uniform index below Count from the engine, the same on every standard
// library (std::uniform_int_distribution is not): rejection of the short tail.
std::size_t DrawIndex(std::mt19937_64& Engine, std::size_t Count) {
  const uint64_t Range = static_cast<uint64_t>(Count);
  const uint64_t Limit =
      std::numeric_limits<uint64_t>::max() - std::numeric_limits<uint64_t>::max() % Range;
  uint64_t Draw = Engine();
  while (Draw >= Limit) {
    Draw = Engine();
  }
  return static_cast<std::size_t>(Draw % Range);
}

}  // namespace

TRatioInterval PairedBootstrapRatio(std::span<const double> Baseline,
                                    std::span<const double> Candidate, double Confidence,
                                    int32_t Resamples, uint64_t Seed) {
  if (Baseline.empty() || Baseline.size() != Candidate.size()) {
    throw ECompareError("a paired bootstrap needs two equally long, non-empty sample lists");
  }
  if (Resamples < 1) {
    throw ECompareError("a bootstrap needs at least one resample");
  }
  std::mt19937_64 Engine(Seed);
  const std::size_t Count = Baseline.size();
  std::vector<double> DrawnBaseline(Count);
  std::vector<double> DrawnCandidate(Count);
  std::vector<double> Ratios;
  Ratios.reserve(static_cast<std::size_t>(Resamples));
  for (int32_t Resample = 0; Resample < Resamples; ++Resample) {
    for (std::size_t i = 0; i < Count; ++i) {
      const std::size_t Drawn = DrawIndex(Engine, Count);
      DrawnBaseline[i] = Baseline[Drawn];
      DrawnCandidate[i] = Candidate[Drawn];
    }
    Ratios.push_back(Median(DrawnCandidate) / Median(DrawnBaseline));
  }
  std::sort(Ratios.begin(), Ratios.end());
  const double TailShare = (1 - Confidence) / 2;
  // The small epsilon keeps 0.025 * 10000 at 250, not 249.
  constexpr double kIndexSlack = 1e-9;
  const std::size_t Tail = std::min(
      static_cast<std::size_t>(std::floor(TailShare * Resamples + kIndexSlack)), Ratios.size() / 2);
  return {Ratios[Tail], Ratios[Ratios.size() - 1 - Tail]};
}

}  // namespace sortbench::lab
