// The operation counts of one cell and the relations they must satisfy: each
// method's comparisons, stores, moves and pending ranges, exact where the
// input determines them and within bounds where it does not. n is the input's
// length; the relations and why they hold are in docs/counts.md.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lab/plan/Methods.h"
#include "lab/record/Results.h"

namespace sortbench::lab {

// Pairs i < j with Values[i] > Values[j]; equal values are no inversion.
// O(n log n) by merge counting; up to n(n-1)/2, which needs 64 bits.
int64_t CountInversions(std::span<const int32_t> Values);

// The checks of Formula over one counted sort of Input, whose inversions
// are Inversions. Each check carries its formula as text ("n(n-1)/2") and
// is Exact (Low == High) or Bounds. TCountFormula::None: no checks.
std::vector<TCountCheck> CheckCounts(TCountFormula Formula, std::span<const int32_t> Input,
                                     const TOperationCounts& Counts, int64_t Inversions);

// One counted sort of a copy of Input with its checks; none when Method has
// no count routine.
std::optional<TCellCounts> CountCell(const TLabMethod& Method, std::span<const int32_t> Input);

// Count / (N log2 N) or Count / N^2: the constant in front of the growth
// class, printed beside the count. 0 where the class is 0 (N = 0, and N = 1
// for N log N). Throws std::invalid_argument for a negative N.
double CountPerClass(int64_t Count, int32_t N, TGrowthClass Growth);

// What a run's counts and stability say is wrong, one line each: every
// failed check ("quick on random, N = 100: comparisons 12, must be
// n(n-1)/2"), then every method expected stable that was not ("bubble must
// be stable: " and its counterexample). Empty when all is well.
std::vector<std::string> CountFailures(const TRunResult& Run);

}  // namespace sortbench::lab
