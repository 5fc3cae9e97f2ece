#include "lab/analysis/Stability.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "lab/plan/Methods.h"
#include "lab/plan/SplitMix64.h"

namespace sortbench::lab {
namespace {

// Pairs of equal keys in descending order: 15 15 14 14 ... 0 0. The first
// exchange of a selection or quick sort already carries one key of a pair
// past the other, whatever the seed.
constexpr int32_t kDescendingPairs = 16;

// Random inputs: few distinct keys, so every key has many equals.
struct TRandomShape {
  int32_t N;
  int32_t DistinctKeys;
};
constexpr TRandomShape kRandomShapes[] = {{64, 4}, {500, 16}, {2000, 50}};

}  // namespace

std::vector<std::vector<int32_t>> StabilityInputs(uint64_t Seed) {
  std::vector<std::vector<int32_t>> Inputs;
  std::vector<int32_t> Pairs;
  for (int32_t Key = kDescendingPairs - 1; Key >= 0; --Key) {
    Pairs.push_back(Key);
    Pairs.push_back(Key);
  }
  Inputs.push_back(std::move(Pairs));
  TSplitMix64 Random(Seed);
  for (const TRandomShape& Shape : kRandomShapes) {
    std::vector<int32_t> Keys(static_cast<std::size_t>(Shape.N));
    for (int32_t& Key : Keys) {
      // Reduced by modulo: the slight bias does not matter for test keys.
      Key = static_cast<int32_t>(Random.Next() % static_cast<uint64_t>(Shape.DistinctKeys));
    }
    Inputs.push_back(std::move(Keys));
  }
  return Inputs;
}

std::vector<TStabilityRow> CheckStability(const std::vector<std::string>& MethodIds,
                                          uint64_t Seed) {
  const std::vector<std::vector<int32_t>> Inputs = StabilityInputs(Seed);
  std::vector<TStabilityRow> Rows;
  for (const std::string& Id : MethodIds) {
    const TLabMethod* Method = FindLabMethod(Id);
    if (Method == nullptr) {
      throw std::invalid_argument("stability check: unknown method \"" + Id + "\"");
    }
    const bool Reported = std::any_of(Rows.begin(), Rows.end(), [&](const TStabilityRow& Row) {
      return Row.Method == Method->Id;
    });
    if (Method->Stability == nullptr || Reported) {
      continue;  // a method named twice (an A/A plan) gets one row
    }
    TStabilityRow Row{Method->Id, {}, Method->StableExpected};
    for (const std::vector<int32_t>& Keys : Inputs) {
      Row.Result = Method->Stability(Keys);
      if (!Row.Result.Stable) {
        break;
      }
    }
    Rows.push_back(std::move(Row));
  }
  return Rows;
}

}  // namespace sortbench::lab
