#include "lab/measure/CostModel.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

namespace sortbench::lab {
namespace {

// Cold-start priors, generous on purpose: an overestimate only shares the
// budget out more carefully, an underestimate can overrun it.
constexpr double kPriorNSquaredFactor = 0.6;  // ns per N^2
constexpr double kPriorNLogNFactor = 6.0;     // ns per N log2 N
constexpr double kFixedCostNs = 50;           // call and loop set-up
constexpr double kMinExponent = 1.0;
constexpr double kMaxExponent = 2.3;
// Below this a median is mostly fixed cost and says little about growth.
constexpr double kMinSlopeNanoseconds = 1000;
// The counting element makes every comparison and store a call with a
// counter update: several times a plain sort.
constexpr double kPriorCountRatio = 10;

double ClassExponent(const TLabMethod& Method) {
  return Method.Growth == TGrowthClass::NSquared ? 2.0 : 1.1;
}

double Prior(const TLabMethod& Method, int32_t N) {
  const double Size = N;
  if (Method.Growth == TGrowthClass::NSquared) {
    return kFixedCostNs + kPriorNSquaredFactor * Size * Size;
  }
  return kFixedCostNs + kPriorNLogNFactor * Size * std::log2(std::max(Size, 2.0));
}

// Water-fills Budget over Demands: returns allocations with sum <= Budget.
std::vector<double> WaterFill(const std::vector<double>& Demands, double Budget) {
  std::vector<std::size_t> Order(Demands.size());
  std::iota(Order.begin(), Order.end(), 0);
  std::sort(Order.begin(), Order.end(),
            [&](std::size_t A, std::size_t B) { return Demands[A] < Demands[B]; });
  std::vector<double> Shares(Demands.size(), 0);
  double Left = std::max(0.0, Budget);
  std::size_t Remaining = Demands.size();
  for (const std::size_t Index : Order) {
    const double Fair = Left / static_cast<double>(Remaining);
    Shares[Index] = std::min(Demands[Index], Fair);
    Left -= Shares[Index];
    --Remaining;
  }
  return Shares;
}

}  // namespace

void TCostModel::Record(const std::string& MethodId, const std::string& Pattern, int32_t N,
                        double Nanoseconds) {
  FMedians[{MethodId, Pattern}][N] = Nanoseconds;
}

double TCostModel::PredictSort(const TLabMethod& Method, const std::string& Pattern,
                               int32_t N) const {
  const auto Found = FMedians.find({Method.Id, Pattern});
  if (Found == FMedians.end() || Found->second.empty()) {
    return Prior(Method, N);
  }
  const std::map<int32_t, double>& Known = Found->second;
  if (const auto Same = Known.find(N); Same != Known.end()) {
    return Same->second;
  }
  auto Above = Known.upper_bound(N);
  if (Above == Known.begin()) {
    // Only larger sizes known: scale down by the class exponent.
    return Above->second * std::pow(static_cast<double>(N) / Above->first, ClassExponent(Method));
  }
  const auto Largest = std::prev(Above);
  double Exponent = ClassExponent(Method);
  if (Largest != Known.begin() && Largest->second >= kMinSlopeNanoseconds) {
    const auto Before = std::prev(Largest);
    Exponent = std::log(Largest->second / Before->second) /
               std::log(static_cast<double>(Largest->first) / Before->first);
    Exponent = std::clamp(Exponent, kMinExponent, kMaxExponent);
  }
  return Largest->second * std::pow(static_cast<double>(N) / Largest->first, Exponent);
}

double TCostModel::PredictCount(const TLabMethod& Method, const std::string& Pattern,
                                int32_t N) const {
  const double Ratio = FCountRatio > 0 ? FCountRatio : kPriorCountRatio;
  return PredictSort(Method, Pattern, N) * Ratio;
}

void TCostModel::RecordCount(double SortNanoseconds, double CountNanoseconds) {
  // Tiny sorts give wild ratios (the fixed costs differ); learn from real work.
  if (SortNanoseconds >= kMinSlopeNanoseconds * 10) {
    FCountRatio = std::max(FCountRatio, CountNanoseconds / SortNanoseconds);
  }
}

std::vector<double> ShareBudget(const std::vector<double>& Needs,
                                const std::vector<double>& Minimums,
                                const std::vector<double>& Wants, double Budget) {
  const std::size_t Count = Needs.size();
  std::vector<double> Shares(Count, 0);
  double Left = std::max(0.0, Budget);
  // Minimums, the cheapest first: a cell is kept while its minimum fits in
  // what the cheaper ones left. In that order the first that does not fit
  // leaves every dearer one out too, so only the dearest go without.
  std::vector<std::size_t> Order(Count);
  std::iota(Order.begin(), Order.end(), 0);
  std::stable_sort(Order.begin(), Order.end(),
                   [&](std::size_t A, std::size_t B) { return Minimums[A] < Minimums[B]; });
  std::vector<std::size_t> Dear;
  std::vector<bool> Kept(Count, false);
  for (const std::size_t Index : Order) {
    if (Dear.empty() && Minimums[Index] <= Left) {
      Kept[Index] = true;
      Shares[Index] = Minimums[Index];
      Left -= Minimums[Index];
    } else {
      Dear.push_back(Index);
    }
  }
  // The dear cells, the cheapest first, get one sample each while one fits,
  // then what is left toward their minimums; the rest are given up.
  std::stable_sort(Dear.begin(), Dear.end(),
                   [&](std::size_t A, std::size_t B) { return Needs[A] < Needs[B]; });
  std::vector<double> Short(Count, 0);
  for (const std::size_t Index : Dear) {
    if (Needs[Index] > Left)
      break;
    Kept[Index] = true;
    Shares[Index] = Needs[Index];
    Left -= Needs[Index];
    Short[Index] = Minimums[Index] - Needs[Index];
  }
  const std::vector<double> TowardMinimum = WaterFill(Short, Left);
  for (std::size_t i = 0; i < Count; ++i) {
    Shares[i] += TowardMinimum[i];
    Left -= TowardMinimum[i];
  }
  // Only then does any cell get more than its minimum, up to its wants.
  std::vector<double> Extra(Count, 0);
  for (std::size_t i = 0; i < Count; ++i) {
    if (Kept[i])
      Extra[i] = std::max(0.0, Wants[i] - Shares[i]);
  }
  const std::vector<double> More = WaterFill(Extra, Left);
  for (std::size_t i = 0; i < Count; ++i)
    Shares[i] += More[i];
  return Shares;
}

}  // namespace sortbench::lab
