// An element type that counts what a sorting routine does to an array:
// comparisons, stores into the array's elements, and reads of elements.
// Copies into locals (the pivot, the minimum, a temporary) are not stores.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace sortbench::test {

struct TCounts {
  long long Comparisons = 0;
  long long Stores = 0;
  long long Reads = 0;  // element copies taken out of the array
  // Throw from the comparison with this number (1-based); 0 never throws.
  long long ThrowAtComparison = 0;
};

class TCounted {
 public:
  TCounted() = default;
  explicit TCounted(int32_t Value) : FValue(Value) {}
  TCounted(const TCounted& Other) : FValue(Other.FValue) {
    if (InArray(&Other)) {
      ++Counts.Reads;
    }
  }

  TCounted& operator=(const TCounted& Other) {
    if (InArray(this)) {
      ++Counts.Stores;
    }
    if (InArray(&Other)) {
      ++Counts.Reads;
    }
    FValue = Other.FValue;
    return *this;
  }

  friend bool operator<(const TCounted& A, const TCounted& B) {
    ++Counts.Comparisons;
    Counts.Reads += (InArray(&A) ? 1 : 0) + (InArray(&B) ? 1 : 0);
    if (Counts.ThrowAtComparison != 0 && Counts.Comparisons == Counts.ThrowAtComparison) {
      throw std::runtime_error("comparison failed on purpose");
    }
    return A.FValue < B.FValue;
  }

  int32_t Value() const { return FValue; }

  static bool InArray(const TCounted* Item) { return Item >= ArrayBegin && Item < ArrayEnd; }

  // The array whose element stores are counted.
  static inline const TCounted* ArrayBegin = nullptr;
  static inline const TCounted* ArrayEnd = nullptr;
  static inline TCounts Counts;

 private:
  int32_t FValue = 0;
};

// Wraps the values as counted elements and watches that array only.
class TCountedArray {
 public:
  explicit TCountedArray(const std::vector<int32_t>& Values) {
    FItems.reserve(Values.size());
    for (int32_t Value : Values) {
      FItems.emplace_back(Value);
    }
    TCounted::ArrayBegin = FItems.data();
    TCounted::ArrayEnd = FItems.data() + FItems.size();
    TCounted::Counts = TCounts{};
  }
  ~TCountedArray() {
    TCounted::ArrayBegin = nullptr;
    TCounted::ArrayEnd = nullptr;
  }
  TCountedArray(const TCountedArray&) = delete;
  TCountedArray& operator=(const TCountedArray&) = delete;

  TCounted* Data() { return FItems.data(); }
  int32_t High() const { return static_cast<int32_t>(FItems.size()) - 1; }
  const TCounts& Counts() const { return TCounted::Counts; }

  std::vector<int32_t> Values() const {
    std::vector<int32_t> Result;
    for (const TCounted& Item : FItems) {
      Result.push_back(Item.Value());
    }
    return Result;
  }

 private:
  std::vector<TCounted> FItems;
};

}  // namespace sortbench::test
