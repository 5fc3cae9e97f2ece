#include "lab/Stability.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sortbench::lab {
namespace {

// splitmix64 (Steele, Lea and Flood): a whole sequence from one 64-bit seed,
// and the same one on every platform, unlike the std distributions.
class TSplitMix64 {
 public:
  explicit TSplitMix64(uint64_t Seed) : FState(Seed) {}

  uint64_t Next() {
    FState += 0x9E3779B97F4A7C15ULL;
    uint64_t Z = FState;
    Z = (Z ^ (Z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    Z = (Z ^ (Z >> 27)) * 0x94D049BB133111EBULL;
    return Z ^ (Z >> 31);
  }

  // Below Bound (> 0); the slight modulo bias does not matter for test keys.
  int32_t Below(int32_t Bound) {
    return static_cast<int32_t>(Next() % static_cast<uint64_t>(Bound));
  }

 private:
  uint64_t FState;
};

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
      Key = Random.Below(Shape.DistinctKeys);
    }
    Inputs.push_back(std::move(Keys));
  }
  return Inputs;
}

TStability JudgeStability(std::span<const int32_t> Keys, std::span<const TTaggedKey> Sorted) {
  if (Sorted.size() != Keys.size()) {
    return {false, "output has " + std::to_string(Sorted.size()) + " elements, input " +
                       std::to_string(Keys.size())};
  }
  // Every input position exactly once, with its own key: nothing lost,
  // duplicated or altered.
  std::vector<bool> Seen(Keys.size(), false);
  for (const TTaggedKey& Item : Sorted) {
    const auto Position = static_cast<std::size_t>(Item.Position);
    if (Item.Position < 0 || Position >= Keys.size() || Seen[Position] ||
        Keys[Position] != Item.Key) {
      return {false, "output does not hold the input's elements: key " + std::to_string(Item.Key) +
                         " from position " + std::to_string(Item.Position)};
    }
    Seen[Position] = true;
  }
  for (std::size_t i = 1; i < Sorted.size(); ++i) {
    const TTaggedKey& Before = Sorted[i - 1];
    const TTaggedKey& After = Sorted[i];
    if (After.Key < Before.Key) {
      return {false, "output out of order at index " + std::to_string(i) + ": key " +
                         std::to_string(Before.Key) + " before key " + std::to_string(After.Key)};
    }
    if (After.Key == Before.Key && After.Position < Before.Position) {
      return {false, "key " + std::to_string(Before.Key) + ": positions " +
                         std::to_string(Before.Position) + " and " +
                         std::to_string(After.Position) + " swapped order"};
    }
  }
  return {};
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
