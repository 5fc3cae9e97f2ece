/*
 * Turns a flat list of timed cells into progress and remaining time, and keeps cell times in a
 * text file between runs. Cell Index stands for size Index / kMethods and method Index % kMethods,
 * so the length of FDone alone tells which cell is current. Record has to be called in that order;
 * it appends a time and refits the two scale factors Predict reads. Once a cell is timed,
 * DoneShare and RemainingSeconds ask Predict afresh for the cells still to come.
 */
#include "lab/commands/RunEstimate.h"

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/FileWriter.h"

namespace sortbench::lab {
namespace {

// Rough relative costs of the six methods in report order, per N log2 N
// for quick sort and per N² for the others. Used only for a method this
// run has not timed at any size and the previous run never timed; the first
// cell timed scales them to seconds.
constexpr std::array<double, TRunEstimate::kMethods> kRoughWeights{4.0, 0.15, 0.3, 0.5, 1.0, 1.2};
constexpr int32_t kQuickSortIndex = 0;
constexpr const char* kCellTimesHeader = "sortbench cell times 1";

double GrowthCost(int32_t N, int32_t Method) {
  const double Size = N;
  if (Method == kQuickSortIndex) {
    // The + 1 keeps the cost above zero at N = 1, where log2(1) would be 0 and Predict would
    // divide by it.
    return Size * std::log2(Size + 1);
  }
  return Size * Size;
}

// The largest size below N at which Times has Method, if any.
std::optional<std::pair<int32_t, double>> NearestSmaller(const TCellTimes& Times, int32_t N,
                                                         int32_t Method) {
  std::optional<std::pair<int32_t, double>> Best;
  for (const auto& [Key, Seconds] : Times) {
    if (Key.second == Method && Key.first < N && (!Best || Key.first > Best->first)) {
      Best = std::make_pair(Key.first, Seconds);
    }
  }
  return Best;
}

}  // namespace

TRunEstimate::TRunEstimate(std::vector<int32_t> Sizes, TCellTimes Previous)
    : FSizes(std::move(Sizes)), FPrevious(std::move(Previous)) {}

int32_t TRunEstimate::CurrentN() const {
  // With 8 cells done this is FSizes[1], and CurrentMethod gives 2. Once finished, the index is
  // past the end and at() throws std::out_of_range.
  return FSizes.at(CellsDone() / kMethods);
}

int32_t TRunEstimate::CurrentMethod() const {
  return static_cast<int32_t>(CellsDone() % kMethods);
}

double TRunEstimate::RoughCost(int32_t N, int32_t Method) const {
  return kRoughWeights[static_cast<std::size_t>(Method)] * GrowthCost(N, Method);
}

void TRunEstimate::Record(double Seconds) {
  if (Finished())
    return;
  FDone.push_back(Seconds);
  double Measured = 0, PreviousSum = 0, Rough = 0, Timed = 0;
  // Both factors are refitted from all cells so far. Only cells the previous run also timed enter
  // the drift: 2 s and 5 s now against 1 s and 4 s then give 7 / 5 = 1.4.
  for (std::size_t Index = 0; Index < FDone.size(); ++Index) {
    const int32_t N = FSizes[Index / kMethods];
    const auto Method = static_cast<int32_t>(Index % kMethods);
    Rough += RoughCost(N, Method);
    Timed += FDone[Index];
    if (const auto Found = FPrevious.find({N, Method}); Found != FPrevious.end()) {
      Measured += FDone[Index];
      PreviousSum += Found->second;
    }
  }
  // Tiny cells say little about the machine's speed; the drift is taken
  // from the sums, so the large cells decide it.
  if (PreviousSum > 0 && Measured > 0)
    FDrift = Measured / PreviousSum;
  if (Rough > 0)
    FSecondsPerRoughCost = Timed / Rough;
}

double TRunEstimate::Predict(std::size_t Index) const {
  const int32_t N = FSizes[Index / kMethods];
  const auto Method = static_cast<int32_t>(Index % kMethods);
  if (const auto Found = FPrevious.find({N, Method}); Found != FPrevious.end()) {
    return Found->second * FDrift;
  }
  if (const auto Here = NearestSmaller(Measured(), N, Method)) {
    // No drift here, since the time comes from this run. For a quadratic method, 2 s at N = 1000
    // predicts 8 s at N = 2000.
    return Here->second * GrowthCost(N, Method) / GrowthCost(Here->first, Method);
  }
  if (const auto Before = NearestSmaller(FPrevious, N, Method)) {
    return Before->second * FDrift * GrowthCost(N, Method) / GrowthCost(Before->first, Method);
  }
  // Gives 0 until Record has set the factor, so both callers handle the untimed state before they
  // rely on a prediction.
  return RoughCost(N, Method) * FSecondsPerRoughCost;
}

double TRunEstimate::DoneShare(double CurrentSeconds) const {
  if (Finished())
    return 1;
  // Before anything is timed, shares of the rough costs; after, seconds.
  const bool Rough = FDone.empty();
  double Done = 0, Total = 0;
  for (std::size_t Index = 0; Index < CellCount(); ++Index) {
    const int32_t N = FSizes[Index / kMethods];
    const auto Method = static_cast<int32_t>(Index % kMethods);
    const double Cost = Rough                  ? RoughCost(N, Method)
                        : Index < FDone.size() ? FDone[Index]
                                               : Predict(Index);
    Total += Cost;
    if (Index < FDone.size()) {
      Done += Cost;
    } else if (Index == FDone.size() && !Rough) {
      // Capped at the prediction, so an overrunning cell cannot count for more than its part of
      // Total: 6 s spent on a cell predicted at 4 s counts as 4.
      Done += std::min(CurrentSeconds, Cost);
    }
  }
  return Total > 0 ? std::min(1.0, Done / Total) : 0;
}

std::optional<double> TRunEstimate::RemainingSeconds(double CurrentSeconds) const {
  // An empty list of sizes is finished from the start and yields 0 rather than nothing.
  if (FDone.empty() && !Finished())
    return std::nullopt;
  double Left = 0;
  for (std::size_t Index = FDone.size(); Index < CellCount(); ++Index) {
    const double Cell = Predict(Index);
    Left += Index == FDone.size() ? std::max(0.0, Cell - CurrentSeconds) : Cell;
  }
  return Left;
}

TCellTimes TRunEstimate::Measured() const {
  TCellTimes Times;
  for (std::size_t Index = 0; Index < FDone.size(); ++Index) {
    Times[{FSizes[Index / kMethods], static_cast<int32_t>(Index % kMethods)}] = FDone[Index];
  }
  return Times;
}

TCellTimes LoadCellTimes(const std::string& Path) {
  std::ifstream File(Path);
  std::string Line;
  if (!std::getline(File, Line) || Line != kCellTimesHeader)
    return {};
  TCellTimes Times;
  int32_t N = 0, Method = 0;
  double Seconds = 0;
  while (File >> N >> Method >> Seconds) {
    // Written as !(Seconds >= 0) so that NaN is rejected along with negative times. One bad row
    // discards the whole file.
    if (N < 1 || Method < 0 || Method >= static_cast<int32_t>(TRunEstimate::kMethods) ||
        !(Seconds >= 0)) {
      return {};
    }
    Times[{N, Method}] = Seconds;
  }
  // A word where a number belongs stops the loop short of the end of the file, and then the rows
  // already read are dropped too.
  return File.eof() ? Times : TCellTimes{};
}

bool SaveCellTimes(const std::string& Path, TCellTimes Previous, const TCellTimes& Measured) {
  // Previous is this function's own copy; cells this run did not time keep their old values.
  for (const auto& [Key, Seconds] : Measured)
    Previous[Key] = Seconds;
  std::ostringstream Text;
  Text.precision(9);
  Text << kCellTimesHeader << '\n';
  for (const auto& [Key, Seconds] : Previous) {
    Text << Key.first << ' ' << Key.second << ' ' << Seconds << '\n';
  }
  std::error_code Ignored;
  // The error_code overload reports a failure without throwing; the return value depends on the
  // write alone.
  std::filesystem::create_directories(std::filesystem::path(Path).parent_path(), Ignored);
  return platform::ReplaceFileContents(Path, Text.str()).Status == platform::TWriteStatus::Written;
}

}  // namespace sortbench::lab
