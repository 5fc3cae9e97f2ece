// The six methods in the fixed order in which they are timed and reported.
// The measurement run, the tests and the benchmarks all walk this one table.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sortbench {

using TSortRoutine = void (*)(int32_t* A, int32_t High);

struct TSortMethod {
  std::string_view Name;          // the routine's name, for tests and benchmarks
  std::string_view ReportFormat;  // the report line, UTF-8, with one "%10d"
  TSortRoutine Sort;
};

inline constexpr std::size_t kSortMethodCount = 6;

extern const std::array<TSortMethod, kSortMethodCount> SortMethods;

}  // namespace sortbench
