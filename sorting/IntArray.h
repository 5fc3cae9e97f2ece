// The element type and the array of the benchmark.
#pragma once

#include <cstdint>
#include <vector>

namespace sortbench {

// Zero-based dynamic array of 32-bit signed integers. It owns its elements:
// assignment copies them, so a working array never shares storage with the
// source it was copied from.
using IntArray = std::vector<int32_t>;

// The highest index of A, -1 when A is empty: the form the sorting routines take.
inline int32_t HighOf(const IntArray& A) { return static_cast<int32_t>(A.size()) - 1; }

}  // namespace sortbench
