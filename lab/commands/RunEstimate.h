// How far the window's command has come and how long the rest will take.
// The command times its cells (one size, one method) in a fixed order; each
// cell still to come is predicted from, best first: the previous run's time
// of the same cell on this machine (scaled by how this run compares with
// it), this run's time of the same method at a smaller size grown by the
// method's N² or N log N, the previous run's nearest smaller size grown the
// same way, and last a rough cost per method scaled by what this run has
// measured. Before the first cell is timed there is no time estimate.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sortbench::lab {

// Seconds per cell, keyed by (N, method index).
using TCellTimes = std::map<std::pair<int32_t, int32_t>, double>;

class TRunEstimate {
 public:
  // Sizes: the command's sizes in order, each timed for every method.
  TRunEstimate(std::vector<int32_t> Sizes, TCellTimes Previous);

  // The next cell in order took Seconds.
  void Record(double Seconds);

  std::size_t CellsDone() const { return FDone.size(); }
  std::size_t CellCount() const { return FSizes.size() * kMethods; }
  bool Finished() const { return CellsDone() == CellCount(); }
  // The cell being timed; only while not Finished.
  int32_t CurrentN() const;
  int32_t CurrentMethod() const;

  // Share of the expected work done, 0 to 1, counting CurrentSeconds spent
  // on the cell being timed.
  double DoneShare(double CurrentSeconds) const;
  // Seconds left; nothing before the first cell is timed.
  std::optional<double> RemainingSeconds(double CurrentSeconds) const;

  // The cells timed so far.
  TCellTimes Measured() const;

  static constexpr std::size_t kMethods = 6;

 private:
  // Predicted seconds of cell Index (one not yet timed).
  double Predict(std::size_t Index) const;
  double RoughCost(int32_t N, int32_t Method) const;

  std::vector<int32_t> FSizes;
  TCellTimes FPrevious;
  std::vector<double> FDone;
  double FDrift = 1;  // this run's times over the previous run's, same cells
  double FSecondsPerRoughCost = 0;
};

// The previous runs' times, from a small text file; empty when the file is
// missing or unreadable (it is only a cache).
TCellTimes LoadCellTimes(const std::string& Path);
// Previous with Measured over it, written beside and renamed, the folder
// made when missing. Returns false when it cannot be written.
bool SaveCellTimes(const std::string& Path, TCellTimes Previous, const TCellTimes& Measured);

}  // namespace sortbench::lab
