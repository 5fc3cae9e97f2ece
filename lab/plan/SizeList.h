// Sizes as people type them, the same for the command line and both
// windows: "10, 100, 1000", ranges "10..100000", or a mix ("10..1000,
// 5000"); items separated by commas or semicolons, blanks around them
// ignored. A range goes by decades (10, 100, ...), or by the step it names:
// "1000..64000:x2" doubles, "100..1000:+300" adds; its end is always one of
// its sizes ("1000..30000" is 1000, 10000, 30000).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lab/plan/Plan.h"

namespace sortbench::lab {

// A size list that cannot be read: what is wrong and with which item, so a
// front end can word it in its own language; what() says it in English.
class ESizeListError : public EPlanError {
 public:
  enum class TKind {
    Empty,      // no size at all
    EmptyItem,  // nothing between two separators
    NotASize,   // not a whole number from 1 to the largest allowed
    Backwards,  // a range whose end is below its start
    Twice,      // the same size given again
    BadRange,   // a range without its start or end, or with a step that is not xK or +K
    TooMany,    // more sizes than kMaxListedSizes
  };
  ESizeListError(TKind Kind, std::string Item, const std::string& Message)
      : EPlanError(Message), FKind(Kind), FItem(std::move(Item)) {}
  TKind Kind() const { return FKind; }
  const std::string& Item() const { return FItem; }

 private:
  TKind FKind;
  std::string FItem;
};

// More sizes than a plan would ever want; a step of +1 over a wide range
// is a slip.
inline constexpr std::size_t kMaxListedSizes = 1000;

// The sizes of Text in the order given, ranges expanded (the start, then
// ten times it or the step's next, ... and the end). Throws ESizeListError;
// Largest is the largest size allowed.
std::vector<int32_t> ParseSizeList(std::string_view Text, int32_t Largest = kMaxPlanSize);

}  // namespace sortbench::lab
