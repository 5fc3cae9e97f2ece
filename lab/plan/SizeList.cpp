/*
 * Turns typed text into a flat list of sizes. The main loop cuts the text at commas and
 * semicolons, trims each piece and passes it to ParseSize as one number or, if it contains "..",
 * to ParseRange, whose result it then expands. Both paths end in the same Add step, so the limit
 * on the count and the ban on repeats hold across items, not just within one. The first problem
 * found throws, so a caller gets a complete list or none.
 */
#include "lab/plan/SizeList.h"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace sortbench::lab {
namespace {

using TKind = ESizeListError::TKind;

std::string_view Trimmed(std::string_view Text) {
  const auto First = Text.find_first_not_of(" \t\r\n");
  if (First == std::string_view::npos)
    return {};
  const auto Last = Text.find_last_not_of(" \t\r\n");
  return Text.substr(First, Last - First + 1);
}

int32_t ParseSize(std::string_view Text, int32_t Largest) {
  int64_t Value = 0;
  const char* const End = Text.data() + Text.size();
  const auto [Next, Error] = std::from_chars(Text.data(), End, Value);
  // from_chars stops at the first character that is no digit, so "10k" fails on Next != End, and a
  // number too big for 64 bits fails on Error. The range is checked while the value is still 64
  // bits wide, which makes the narrowing below lossless.
  if (Text.empty() || Error != std::errc() || Next != End || Value < 1 || Value > Largest) {
    throw ESizeListError(TKind::NotASize, std::string(Text),
                         "size \"" + std::string(Text) + "\" is not a whole number from 1 to " +
                             std::to_string(Largest));
  }
  return static_cast<int32_t>(Value);
}

struct TRange {
  int32_t From = 0;
  int32_t To = 0;
  bool Multiply = true;
  int64_t Step = 10;
};

[[noreturn]] void BadRange(std::string_view Item, const std::string& What) {
  throw ESizeListError(TKind::BadRange, std::string(Item),
                       "size range \"" + std::string(Item) + "\" " + What);
}

// "From..To" or "From..To:xK" / "From..To:+K"; Dots is where ".." is.
TRange ParseRange(std::string_view Item, std::size_t Dots, int32_t Largest) {
  TRange Range;
  std::string_view Rest = Item.substr(Dots + 2);
  const auto Colon = Rest.find(':');
  const std::string_view Start = Trimmed(Item.substr(0, Dots));
  // Without a colon the count is npos, so End takes the whole rest.
  const std::string_view End = Trimmed(Rest.substr(0, Colon));
  if (Start.empty())
    BadRange(Item, "has no start: write it as FROM..TO");
  if (End.empty())
    BadRange(Item, "has no end: write it as FROM..TO");
  Range.From = ParseSize(Start, Largest);
  Range.To = ParseSize(End, Largest);
  if (Range.To < Range.From) {
    throw ESizeListError(TKind::Backwards, std::string(Item),
                         "size range \"" + std::string(Item) + "\" runs backwards");
  }
  if (Colon == std::string_view::npos)
    return Range;
  const std::string_view Step = Trimmed(Rest.substr(Colon + 1));
  int64_t Value = 0;
  // At least two characters, so that something follows the sign; the short-circuit also keeps
  // Step[0] from being read on an empty step.
  const bool Known = Step.size() >= 2 && (Step[0] == 'x' || Step[0] == '+');
  const char* const StepEnd = Step.data() + Step.size();
  const auto [Next, Error] =
      Known ? std::from_chars(Step.data() + 1, StepEnd, Value) : std::from_chars_result{};
  // "x1" and "+0" are refused because they would never advance the loop in ParseSizeList.
  if (!Known || Error != std::errc() || Next != StepEnd || Value < 1 ||
      (Step[0] == 'x' && Value < 2)) {
    BadRange(Item, "has step \"" + std::string(Step) +
                       "\": write xK to multiply by K (2 or more) or +K to add K");
  }
  Range.Multiply = Step[0] == 'x';
  // From is at least 1, so a step of Largest reaches To in either mode; the cap also keeps N *
  // Step within 64 bits.
  Range.Step = std::min<int64_t>(Value, Largest);  // one step past the end is enough
  return Range;
}

}  // namespace

std::vector<int32_t> ParseSizeList(std::string_view Text, int32_t Largest) {
  std::vector<int32_t> Sizes;
  const auto Add = [&](int32_t N) {
    // Tested before the insertion, so exactly kMaxListedSizes sizes still pass. It also bounds the
    // linear search below.
    if (Sizes.size() == kMaxListedSizes) {
      throw ESizeListError(TKind::TooMany, std::to_string(kMaxListedSizes),
                           "more than " + std::to_string(kMaxListedSizes) + " sizes");
    }
    // Overlaps count as repeats too: "10..1000, 100" throws for 100.
    if (std::find(Sizes.begin(), Sizes.end(), N) != Sizes.end()) {
      throw ESizeListError(TKind::Twice, std::to_string(N),
                           "size " + std::to_string(N) + " is given twice");
    }
    Sizes.push_back(N);
  };
  // Blank text is caught here so that it is reported as Empty, not as an EmptyItem.
  if (Trimmed(Text).empty()) {
    throw ESizeListError(TKind::Empty, "", "no sizes in \"" + std::string(Text) + "\"");
  }
  std::size_t Start = 0;
  // The "<=" gives a trailing separator its empty last item: after "10," Start is 3, equal to the
  // size, and the next pass throws. For "10" Start becomes 3, past the size of 2, and the loop
  // ends.
  while (Start <= Text.size()) {
    const std::size_t Separator = std::min(Text.find_first_of(",;", Start), Text.size());
    const std::string_view Item = Trimmed(Text.substr(Start, Separator - Start));
    Start = Separator + 1;
    if (Item.empty()) {
      throw ESizeListError(TKind::EmptyItem, "", "an empty size in \"" + std::string(Text) + "\"");
    }
    const auto Dots = Item.find("..");
    if (Dots == std::string_view::npos) {
      Add(ParseSize(Item, Largest));
      continue;
    }
    const TRange Range = ParseRange(Item, Dots, Largest);
    // To is left out here and added once afterwards, whether or not a step lands on it:
    // "1000..30000" adds 1000 and 10000, stops at 100000, then adds 30000.
    for (int64_t N = Range.From; N < Range.To;
         N = Range.Multiply ? N * Range.Step : N + Range.Step) {
      Add(static_cast<int32_t>(N));
    }
    Add(Range.To);
  }
  return Sizes;
}

}  // namespace sortbench::lab
