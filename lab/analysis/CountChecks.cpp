#include "lab/analysis/CountChecks.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

namespace sortbench::lab {
namespace {

// Within [Low, High]; Exact when the bounds meet.
TCountCheck Within(std::string Quantity, int64_t Measured, int64_t Low, int64_t High,
                   std::string Formula) {
  TCountCheck Check;
  Check.Quantity = std::move(Quantity);
  Check.Kind = Low == High ? TCheckKind::Exact : TCheckKind::Bounds;
  Check.Passed = Measured >= Low && Measured <= High;
  Check.Measured = Measured;
  Check.Low = Low;
  Check.High = High;
  Check.Formula = std::move(Formula);
  return Check;
}

TCountCheck Exact(std::string Quantity, int64_t Measured, int64_t Value, std::string Formula) {
  return Within(std::move(Quantity), Measured, Value, Value, std::move(Formula));
}

// Steps of straight insertion whose scan stopped on an element: every step
// but those whose key is below all keys before it, which run off the front.
int64_t StepsStoppedOnAnElement(std::span<const int32_t> Input) {
  if (Input.empty()) {
    return 0;
  }
  int64_t Stopped = 0;
  int32_t Minimum = Input[0];
  for (std::size_t i = 1; i < Input.size(); ++i) {
    if (Input[i] < Minimum) {
      Minimum = Input[i];
    } else {
      ++Stopped;
    }
  }
  return Stopped;
}

// The binary search of step i runs over the i elements A[0..i-1]: between
// floor(log2(i + 1)) and ceil(log2(i + 1)) comparisons, summed over steps.
std::pair<int64_t, int64_t> BinarySearchBounds(int64_t N) {
  int64_t Low = 0;
  int64_t High = 0;
  for (uint64_t i = 1; static_cast<int64_t>(i) < N; ++i) {
    Low += std::bit_width(i + 1) - 1;  // floor(log2(i + 1))
    High += std::bit_width(i);         // ceil(log2(i + 1))
  }
  return {Low, High};
}

// Merges the sorted halves [Begin, Middle) and [Middle, End) of From into To,
// returning the inversions between them.
int64_t MergeCounting(const std::vector<int32_t>& From, std::vector<int32_t>& To, std::size_t Begin,
                      std::size_t Middle, std::size_t End) {
  int64_t Inversions = 0;
  std::size_t Left = Begin;
  std::size_t Right = Middle;
  std::size_t Out = Begin;
  while (Left < Middle && Right < End) {
    if (From[Right] < From[Left]) {
      // Every element still in the left half is greater than this one.
      Inversions += static_cast<int64_t>(Middle - Left);
      To[Out++] = From[Right++];
    } else {
      To[Out++] = From[Left++];
    }
  }
  std::copy(From.begin() + static_cast<std::ptrdiff_t>(Left),
            From.begin() + static_cast<std::ptrdiff_t>(Middle),
            To.begin() + static_cast<std::ptrdiff_t>(Out));
  Out += Middle - Left;
  std::copy(From.begin() + static_cast<std::ptrdiff_t>(Right),
            From.begin() + static_cast<std::ptrdiff_t>(End),
            To.begin() + static_cast<std::ptrdiff_t>(Out));
  return Inversions;
}

}  // namespace

int64_t CountInversions(std::span<const int32_t> Values) {
  // Bottom-up: no recursion depth to worry about at any n.
  std::vector<int32_t> Current(Values.begin(), Values.end());
  std::vector<int32_t> Next(Values.size());
  const std::size_t N = Current.size();
  int64_t Inversions = 0;
  for (std::size_t Width = 1; Width < N; Width *= 2) {
    for (std::size_t Begin = 0; Begin < N; Begin += 2 * Width) {
      const std::size_t Middle = std::min(Begin + Width, N);
      const std::size_t End = std::min(Begin + 2 * Width, N);
      Inversions += MergeCounting(Current, Next, Begin, Middle, End);
    }
    Current.swap(Next);
  }
  return Inversions;
}

std::vector<TCountCheck> CheckCounts(TCountFormula Formula, std::span<const int32_t> Input,
                                     const TOperationCounts& Counts, int64_t Inversions) {
  const auto N = static_cast<int64_t>(Input.size());
  const int64_t Steps = std::max<int64_t>(N - 1, 0);  // High, but 0 for n = 0
  const int64_t AllPairs = N * (N - 1) / 2;
  std::vector<TCountCheck> Checks;
  switch (Formula) {
    case TCountFormula::None:
      break;
    case TCountFormula::StraightSelection:
      Checks.push_back(Exact("comparisons", Counts.Comparisons, AllPairs, "n(n-1)/2"));
      Checks.push_back(Exact("stores", Counts.Stores, 2 * Steps, "2(n-1)"));
      // The held minimum: once per step, and again at each new minimum.
      Checks.push_back(Within("moves", Counts.Moves, 3 * Steps, 3 * Steps + AllPairs,
                              "3(n-1) + new minima, 0 .. n(n-1)/2 of them"));
      break;
    case TCountFormula::StraightInsertion:
      Checks.push_back(Exact("comparisons", Counts.Comparisons,
                             Inversions + StepsStoppedOnAnElement(Input),
                             "inversions + steps that stopped on an element"));
      Checks.push_back(Exact("stores", Counts.Stores, Inversions + Steps, "inversions + n-1"));
      Checks.push_back(Exact("moves", Counts.Moves, Inversions + 2 * Steps, "inversions + 2(n-1)"));
      break;
    case TCountFormula::BinaryInsertion: {
      const auto [Low, High] = BinarySearchBounds(N);
      Checks.push_back(Within("comparisons", Counts.Comparisons, Low, High,
                              "sum of floor(log2(i+1)) .. ceil(log2(i+1)), i = 1..n-1"));
      Checks.push_back(Exact("stores", Counts.Stores, Inversions + Steps, "inversions + n-1"));
      Checks.push_back(Exact("moves", Counts.Moves, Inversions + 2 * Steps, "inversions + 2(n-1)"));
      break;
    }
    case TCountFormula::Shaker:
      // Every exchange follows a comparison, and the first pass compares all
      // n-1 pairs; a quiet first pass ends the sort.
      Checks.push_back(Within("comparisons", Counts.Comparisons, std::max(Inversions, Steps),
                              Inversions == 0 ? Steps : AllPairs,
                              "max(inversions, n-1) .. n(n-1)/2; n-1 when sorted"));
      Checks.push_back(Exact("stores", Counts.Stores, 2 * Inversions, "2 inversions"));
      break;
    case TCountFormula::Bubble:
      Checks.push_back(Exact("comparisons", Counts.Comparisons, N * (N - 1), "n(n-1)"));
      Checks.push_back(Exact("stores", Counts.Stores, 2 * Inversions, "2 inversions"));
      // One neighbour read per comparison and the carried element's start
      // of each of the n passes; nothing at all below two elements.
      Checks.push_back(Exact("moves", Counts.Moves, 2 * Inversions + (N >= 2 ? N * N : 0),
                             "2 inversions + n^2"));
      break;
    case TCountFormula::QuickSort: {
      // The first range alone for n <= 2; later, the pending ranges hold two
      // elements or more each and never the leftmost element of the range
      // being split.
      const int64_t Low = std::min<int64_t>(N, 1);
      const int64_t High = N == 0 ? 0 : std::max<int64_t>(1, Steps / 2);
      Checks.push_back(Within("pending ranges", Counts.PeakPending, Low, High,
                              "1 .. max(1, floor((n-1)/2)); 0 when n = 0"));
      break;
    }
  }
  return Checks;
}

std::optional<TCellCounts> CountCell(const TLabMethod& Method, std::span<const int32_t> Input) {
  if (Method.Count == nullptr) {
    return std::nullopt;
  }
  TCellCounts Cell;
  Cell.Counts = Method.Count(Input);
  Cell.Inversions = CountInversions(Input);
  Cell.Checks = CheckCounts(Method.Formula, Input, Cell.Counts, Cell.Inversions);
  return Cell;
}

double CountPerClass(int64_t Count, int32_t N, TGrowthClass Growth) {
  if (N < 0) {
    throw std::invalid_argument("count per class: negative n " + std::to_string(N));
  }
  const double Size = static_cast<double>(N);
  const double Class =
      Growth == TGrowthClass::NLogN ? (N < 2 ? 0.0 : Size * std::log2(Size)) : Size * Size;
  return Class == 0.0 ? 0.0 : static_cast<double>(Count) / Class;
}

std::vector<std::string> CountFailures(const TRunResult& Run) {
  std::vector<std::string> Failures;
  for (const TCell& Cell : Run.Cells) {
    if (!Cell.Counts) {
      continue;
    }
    for (const TCountCheck& Check : Cell.Counts->Checks) {
      if (!Check.Passed) {
        Failures.push_back(Cell.Method + " on " + Cell.Pattern + ", N = " + std::to_string(Cell.N) +
                           ": " + Check.Quantity + " " + std::to_string(Check.Measured) +
                           ", must be " + Check.Formula);
      }
    }
  }
  // A method not promised stable may come out either way.
  for (const TStabilityRow& Row : Run.Stability) {
    if (Row.Expected && !Row.Result.Stable) {
      Failures.push_back(Row.Method + " must be stable: " + Row.Result.CounterExample);
    }
  }
  return Failures;
}

}  // namespace sortbench::lab
