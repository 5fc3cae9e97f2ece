// Stability verdicts of the plan's methods: each judged over a few inputs
// full of equal keys (the tagging element is in lab/instrument/Tagging.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lab/record/Results.h"

namespace sortbench::lab {

// The inputs CheckStability judges a method on, derived from Seed: pairs
// of equal keys in descending order, then random inputs of few keys.
std::vector<std::vector<int32_t>> StabilityInputs(uint64_t Seed);

// One row per method that has a stability routine, in the order given, each
// judged over a few inputs full of equal keys derived from Seed (the same
// Seed gives the same inputs); the first counter-example found is kept.
// A method named twice gets one row.
// Throws std::invalid_argument for an unknown method Id.
std::vector<TStabilityRow> CheckStability(const std::vector<std::string>& MethodIds, uint64_t Seed);

}  // namespace sortbench::lab
