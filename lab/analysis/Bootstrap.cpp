/*
 * Builds confidence intervals by resampling: indices are drawn with replacement from one seeded
 * engine, each resample leaves a median or a ratio of medians, and the sorted results are cut
 * equally at both ends. The clustered form is the nested one with every value in a single group.
 * The sequence of engine calls is part of the result, so adding, dropping or reordering a draw
 * changes the interval a given seed yields.
 */
#include "lab/analysis/Bootstrap.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "lab/record/Statistics.h"

namespace sortbench::lab {
namespace {

__extension__ using TUint128 = unsigned __int128;

// Uniform index below Count from the engine by multiply-shift, the same on
// every standard library (std::uniform_int_distribution is not); its bias,
// below Count / 2^64, is far beneath anything a bootstrap can show.
std::size_t DrawIndex(std::mt19937_64& Engine, std::size_t Count) {
  // The high 64 bits of the product: a draw of 2^63 with Count 10 gives 5. The draw is below 2^64,
  // so the result stays below Count, provided Count is not 0.
  return static_cast<std::size_t>((static_cast<TUint128>(Engine()) * Count) >> 64);
}

// The central Confidence share of Values (sorted here).
TRatioInterval PercentileInterval(std::vector<double>& Values, double Confidence) {
  // Sorts the caller's vector itself; NestedBootstrapMedian reads its ends afterwards.
  std::sort(Values.begin(), Values.end());
  const double TailShare = (1 - Confidence) / 2;
  // The small epsilon keeps 0.025 * 10000 at 250, not 249.
  constexpr double kIndexSlack = 1e-9;
  // With Confidence 0.95 and 10000 values, Tail is 250 and the ends are Values[250] and
  // Values[9749]. The cap at half the size keeps both indices in range for a non-empty list.
  const std::size_t Tail =
      std::min(static_cast<std::size_t>(
                   std::floor(TailShare * static_cast<double>(Values.size()) + kIndexSlack)),
               Values.size() / 2);
  return {Values[Tail], Values[Values.size() - 1 - Tail]};
}

}  // namespace

int32_t BoundedResamples(int32_t Asked, std::size_t Pairs) {
  // Zero pairs count as one, which avoids a division by zero. 5000 pairs afford 4000 resamples,
  // 100000 afford 200.
  const int64_t Affordable =
      kBootstrapDrawBudget / static_cast<int64_t>(std::max<std::size_t>(1, Pairs));
  // std::clamp needs its lower bound no greater than its upper, so the floor drops to Asked when
  // fewer than the minimum are asked for: Asked 50 yields 50.
  const int64_t Floor = std::min<int64_t>(Asked, kBootstrapMinimumResamples);
  return static_cast<int32_t>(std::clamp<int64_t>(Affordable, Floor, Asked));
}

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
      // One index serves both lists, so a baseline time stays with its own candidate time.
      const std::size_t Drawn = DrawIndex(Engine, Count);
      DrawnBaseline[i] = Baseline[Drawn];
      DrawnCandidate[i] = Candidate[Drawn];
    }
    // The medians work on scratch buffers that the next resample refills completely, so any
    // reordering there does not reach the inputs.
    Ratios.push_back(MedianInPlace(DrawnCandidate) / MedianInPlace(DrawnBaseline));
  }
  return PercentileInterval(Ratios, Confidence);
}

TRatioInterval ClusteredBootstrapMedian(std::span<const double> Values,
                                        std::span<const int32_t> Clusters, double Confidence,
                                        int32_t Resamples, uint64_t Seed) {
  // Sized by Clusters, so a length that disagrees with Values is still caught by the check in
  // NestedBootstrapMedian.
  const std::vector<int32_t> OneGroup(Clusters.size(), 0);
  return NestedBootstrapMedian(Values, OneGroup, Clusters, Confidence, Resamples, Seed);
}

TRatioInterval NestedBootstrapMedian(std::span<const double> Values,
                                     std::span<const int32_t> Groups,
                                     std::span<const int32_t> Clusters, double Confidence,
                                     int32_t Resamples, uint64_t Seed, double Widen) {
  if (Values.empty() || Clusters.size() != Values.size() || Groups.size() != Values.size()) {
    throw ECompareError("a clustered bootstrap needs values, each with its cluster");
  }
  if (Resamples < 1) {
    throw ECompareError("a bootstrap needs at least one resample");
  }
  using TClusters = std::vector<std::vector<std::size_t>>;
  // Ordered maps put groups and clusters in ascending id order, whatever order the ids first
  // appear in. An entry exists only once a value is added, so no group or cluster is empty and
  // DrawIndex gets a Count of at least 1.
  std::map<int32_t, std::map<int32_t, std::vector<std::size_t>>> Tree;
  for (std::size_t i = 0; i < Values.size(); ++i)
    Tree[Groups[i]][Clusters[i]].push_back(i);
  std::vector<TClusters> Members;
  for (const auto& [Group, ByCluster] : Tree) {
    TClusters& Kept = Members.emplace_back();
    for (const auto& [Cluster, Indices] : ByCluster)
      Kept.push_back(Indices);
  }
  std::mt19937_64 Engine(Seed);
  // One group draws nothing for itself: a plain clustered bootstrap keeps
  // the stream, and so the interval, it always had.
  const auto DrawGroup = [&]() -> const TClusters& {
    return Members.size() == 1 ? Members.front() : Members[DrawIndex(Engine, Members.size())];
  };
  std::vector<double> Drawn;
  std::vector<double> Medians;
  Medians.reserve(static_cast<std::size_t>(Resamples));
  for (int32_t Resample = 0; Resample < Resamples; ++Resample) {
    // The number of values differs between resamples when clusters differ in size: two draws from
    // clusters of 3 and 5 values give 6, 8 or 10.
    Drawn.clear();
    for (std::size_t g = 0; g < Members.size(); ++g) {
      const TClusters& Group = DrawGroup();
      for (std::size_t c = 0; c < Group.size(); ++c) {
        // Draws as many clusters as the group has, then as many values as the chosen cluster has;
        // a cluster drawn twice gets fresh value draws each time.
        const std::vector<std::size_t>& Cluster = Group[DrawIndex(Engine, Group.size())];
        for (std::size_t i = 0; i < Cluster.size(); ++i)
          Drawn.push_back(Values[Cluster[DrawIndex(Engine, Cluster.size())]]);
      }
    }
    Medians.push_back(MedianInPlace(Drawn));
  }
  TRatioInterval Interval = PercentileInterval(Medians, Confidence);
  if (Widen != 1) {
    // Values is read-only, so the median is taken on a copy. With Centre 10, an interval of 8 to
    // 13 and Widen 2, the ends become 6 and 16 before they are limited.
    std::vector<double> Copy(Values.begin(), Values.end());
    const double Centre = MedianInPlace(Copy);
    // Medians is sorted now: no end goes past what some resample gave.
    Interval.Low = std::max(Medians.front(), Centre - (Centre - Interval.Low) * Widen);
    Interval.High = std::min(Medians.back(), Centre + (Interval.High - Centre) * Widen);
  }
  return Interval;
}

}  // namespace sortbench::lab
