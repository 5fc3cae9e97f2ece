// Input patterns: named generators of N int32 values, each reproducible
// from the run's seed. Every input of a run is identified by (pattern, N,
// repetition, place in the batch) and derived from the seed alone, so a
// replay sorts the same arrays whatever its batch sizes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lab/plan/SplitMix64.h"
#include "sorting/IntArray.h"
#include "testing/TestArrays.h"

namespace sortbench::lab {

struct TPatternInfo {
  std::string_view Name;
  std::string_view Definition;  // one line, as the README gives it
  bool Seeded = true;           // false: the same input whatever the seed
};

// The patterns in their documented order ("swaps" stands for "swaps:K").
const std::vector<TPatternInfo>& PatternCatalogue();

// The valid pattern names, comma-separated, for error messages.
std::string PatternChoices();

inline constexpr std::string_view kFilePattern = "file";

// Whether the pattern's inputs draw on their seed; ascending, the data file
// and the like give one input for every seed.
bool PatternIsSeeded(std::string_view Name);

// Throws EPlanError when Name is not a pattern (or a bad "swaps:K").
void ValidatePattern(std::string_view Name);

// The seed of one input: Mix64 over the run's seed, the pattern's name,
// N, the repetition and the place in the batch.
uint64_t InputSeed(uint64_t RunSeed, std::string_view Pattern, int32_t N, int64_t Repetition,
                   int32_t Place);

// One input of a run as the runner makes it: place Place of Repetition
// (-1: the calibration) for the Entry-th entry of a method in the plan (1
// for its first), of the pattern at N, from the run's Seed.
void SampleInput(uint64_t Seed, const std::string& Pattern, int32_t Entry, int32_t N,
                 int64_t Repetition, int32_t Place, const IntArray& DataFile, IntArray& Out);

// Out becomes the pattern's N values for Seed. The "file" pattern copies
// DataFile (its own length; N is ignored).
void GeneratePattern(std::string_view Pattern, int32_t N, uint64_t Seed, const IntArray& DataFile,
                     IntArray& Out);

// The re-seed values a "shuffle" input with this seed hands the program's
// generator, one per pair in order: the low 32 bits of successive
// TSplitMix64(Seed).Next() values.
uint32_t ShuffleReseedValue(uint64_t Seed, int64_t Pair);

// A seed source for the window's shuffles (FillRandomArray, the measurement
// run) that hands out ShuffleReseedValue(Seed, 0), (Seed, 1), ... on this
// thread, from here on: a seeded series makes the same arrays every time.
TSeedSource SeededReseedSource(uint64_t Seed);

}  // namespace sortbench::lab
