/*
 * Advances a 64-bit state by a fixed step and scrambles it, so a sequence depends on its seed
 * alone.
 */
#include "lab/plan/SplitMix64.h"

namespace sortbench::lab {
namespace {

__extension__ using TUint128 = unsigned __int128;

}  // namespace

uint64_t Mix64(uint64_t Value) {
  Value = (Value ^ (Value >> 30)) * 0xBF58476D1CE4E5B9ull;
  Value = (Value ^ (Value >> 27)) * 0x94D049BB133111EBull;
  return Value ^ (Value >> 31);
}

uint64_t TSplitMix64::Next() {
  FState += kSplitMix64Gamma;
  return Mix64(FState);
}

int32_t TSplitMix64::Below(int32_t Bound) {
  // Returns before drawing, so the state does not advance.
  if (Bound < 1) {
    return 0;
  }
  // Keeps the product's high 64 bits: a draw of 2^63 with Bound 10 gives 5.
  return static_cast<int32_t>((static_cast<TUint128>(Next()) * static_cast<uint64_t>(Bound)) >> 64);
}

}  // namespace sortbench::lab
