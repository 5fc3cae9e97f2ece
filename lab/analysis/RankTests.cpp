#include "lab/analysis/RankTests.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace sortbench::lab {
namespace {

// The z with P(|Z| > z) = Alpha for a standard normal Z: bisection on erfc,
// which is exact to the last bits that matter here and needs no table.
double TwoSidedNormalQuantile(double Alpha) {
  double Low = 0;
  double High = 40;
  for (int Step = 0; Step < 200 && High - Low > 1e-15; ++Step) {
    const double Middle = (Low + High) / 2;
    if (std::erfc(Middle / std::sqrt(2.0)) > Alpha) {
      Low = Middle;
    } else {
      High = Middle;
    }
  }
  return (Low + High) / 2;
}

// The candidate's U (its rank sum less its least possible) and the U
// statistic's standard deviation under no difference, corrected for ties
// (each run of t equal pooled values removes t^3 - t). Ranking by sorting
// keeps this O(n log n): a cell may hold up to 100 000 samples.
struct TRanked {
  double U = 0;
  double Sigma = 0;
};

TRanked RankSum(std::span<const double> Baseline, std::span<const double> Candidate) {
  std::vector<std::pair<double, bool>> Pooled;  // value, is a candidate's
  Pooled.reserve(Baseline.size() + Candidate.size());
  for (const double Value : Baseline) {
    Pooled.emplace_back(Value, false);
  }
  for (const double Value : Candidate) {
    Pooled.emplace_back(Value, true);
  }
  std::sort(Pooled.begin(), Pooled.end());
  double CandidateRanks = 0;
  double TieSum = 0;
  for (std::size_t i = 0; i < Pooled.size();) {
    std::size_t j = i;
    std::size_t Candidates = 0;
    while (j < Pooled.size() && Pooled[j].first == Pooled[i].first) {
      Candidates += Pooled[j].second ? 1 : 0;
      ++j;
    }
    // Ranks i + 1 .. j shared equally by the run.
    const double Run = static_cast<double>(j - i);
    CandidateRanks += static_cast<double>(Candidates) * (static_cast<double>(i + j) + 1) / 2;
    TieSum += Run * Run * Run - Run;
    i = j;
  }
  const double N1 = static_cast<double>(Baseline.size());
  const double N2 = static_cast<double>(Candidate.size());
  const double N = N1 + N2;
  const double Variance = N1 * N2 / 12 * ((N + 1) - TieSum / (N * (N - 1)));
  return {CandidateRanks - N2 * (N2 + 1) / 2, std::sqrt(std::max(Variance, 0.0))};
}

// The pairwise differences C[j] - B[i] of two ascending lists, counted and
// selected without writing them out (n1 n2 of them would not fit in memory
// for large cells).
class TPairDifferences {
 public:
  TPairDifferences(std::vector<double> B, std::vector<double> C)
      : FB(std::move(B)), FC(std::move(C)) {
    std::sort(FB.begin(), FB.end());
    std::sort(FC.begin(), FC.end());
  }

  // The Rank-th smallest difference, 1-based.
  double Select(std::size_t Rank) const {
    // Bisection on the value: Count(Low) < Rank <= Count(High) throughout.
    double Low = FC.front() - FB.back();
    double High = FC.back() - FB.front();
    if (CountAtMost(Low).Count >= Rank) {
      return Low;
    }
    // Enough halvings to reach adjacent doubles for any span of log times.
    constexpr int kMaxHalvings = 200;
    for (int Step = 0; Step < kMaxHalvings; ++Step) {
      const double Middle = Low + (High - Low) / 2;
      if (Middle <= Low || Middle >= High) {
        break;
      }
      (CountAtMost(Middle).Count >= Rank ? High : Low) = Middle;
    }
    // The Rank-th difference is the largest one not above High.
    return CountAtMost(High).Largest;
  }

 private:
  struct TCount {
    std::size_t Count = 0;
    double Largest = -std::numeric_limits<double>::infinity();
  };

  // Differences <= Limit, and the largest of them: for each C[j] the
  // differences fall as i rises, and the first i that fits only moves right
  // as j does.
  TCount CountAtMost(double Limit) const {
    TCount Result;
    std::size_t First = 0;
    for (const double C : FC) {
      while (First < FB.size() && C - FB[First] > Limit) {
        ++First;
      }
      if (First == FB.size()) {
        break;
      }
      Result.Count += FB.size() - First;
      Result.Largest = std::max(Result.Largest, C - FB[First]);
    }
    return Result;
  }

  std::vector<double> FB;
  std::vector<double> FC;
};

}  // namespace

TMannWhitney MannWhitneyU(std::span<const double> Baseline, std::span<const double> Candidate) {
  if (Baseline.empty() || Candidate.empty()) {
    throw ECompareError("the U test needs samples on both sides");
  }
  const TRanked Ranked = RankSum(Baseline, Candidate);
  TMannWhitney Result;
  Result.U = Ranked.U;
  if (Ranked.Sigma == 0) {
    return Result;  // every value equal: no evidence either way
  }
  const double Mean =
      static_cast<double>(Baseline.size()) * static_cast<double>(Candidate.size()) / 2;
  const double Distance = std::max(std::fabs(Result.U - Mean) - 0.5, 0.0);
  Result.Z = std::copysign(Distance / Ranked.Sigma, Result.U - Mean);
  Result.PValue = std::min(1.0, std::erfc(Distance / Ranked.Sigma / std::sqrt(2.0)));
  return Result;
}

TRatioInterval HodgesLehmannRatio(std::span<const double> Baseline,
                                  std::span<const double> Candidate, double Confidence) {
  if (Baseline.empty() || Candidate.empty()) {
    throw ECompareError("the Hodges-Lehmann interval needs samples on both sides");
  }
  const auto Logs = [](std::span<const double> Times) {
    std::vector<double> Result;
    Result.reserve(Times.size());
    for (const double Time : Times) {
      Result.push_back(std::log(Time));
    }
    return Result;
  };
  const TPairDifferences Differences(Logs(Baseline), Logs(Candidate));
  const std::size_t Pairs = Baseline.size() * Candidate.size();
  const double Z = TwoSidedNormalQuantile(1 - Confidence);
  // Rounded down: the interval errs on the wide side.
  const double Reach =
      std::floor(static_cast<double>(Pairs) / 2 - Z * RankSum(Baseline, Candidate).Sigma);
  const std::size_t K = static_cast<std::size_t>(std::max(Reach, 1.0));
  return {std::exp(Differences.Select(K)), std::exp(Differences.Select(Pairs + 1 - K))};
}

}  // namespace sortbench::lab
