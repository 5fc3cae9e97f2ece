/*
 * Checks a tagged sort result in three passes, from gross to subtle: size, then contents, then
 * order. Each pass relies on the ones before it, and the first failure ends the check with its
 * message.
 */
#include "lab/instrument/Tagging.h"

#include <string>
#include <vector>

namespace sortbench::lab {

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
    // The range tests come first because they guard the two lookups after them. As the sizes
    // match, no repeated position also means none is missing.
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
    // Neighbours are enough: in ordered output equal keys stand together, so any swap among them
    // shows as a falling position somewhere in the run.
    if (After.Key == Before.Key && After.Position < Before.Position) {
      return {false, "key " + std::to_string(Before.Key) + ": positions " +
                         std::to_string(Before.Position) + " and " +
                         std::to_string(After.Position) + " swapped order"};
    }
  }
  return {};
}

}  // namespace sortbench::lab
