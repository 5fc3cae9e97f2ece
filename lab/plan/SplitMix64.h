// The lab's one random generator: SplitMix64 (Steele, Lea, Flood 2014),
// the same sequence on every platform, unlike the std distributions.
#pragma once

#include <cstdint>

namespace sortbench::lab {

// The step SplitMix64 adds to its state before each mix.
inline constexpr uint64_t kSplitMix64Gamma = 0x9E3779B97F4A7C15ull;

// The SplitMix64 mix of one value: a 64-bit bijection.
uint64_t Mix64(uint64_t Value);

// state += kSplitMix64Gamma, then the mix of the state. Small, fast, and
// every seed is a good seed.
class TSplitMix64 {
 public:
  explicit TSplitMix64(uint64_t Seed) : FState(Seed) {}
  uint64_t Next();
  // Uniform in 0..Bound-1 by multiply-shift (bias below 2^-32 for any int32
  // bound); 0 for Bound < 1.
  int32_t Below(int32_t Bound);

 private:
  uint64_t FState;
};

}  // namespace sortbench::lab
