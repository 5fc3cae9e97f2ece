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
  if (Text.empty() || Error != std::errc() || Next != End || Value < 1 || Value > Largest) {
    throw ESizeListError(TKind::NotASize, std::string(Text),
                         "size \"" + std::string(Text) + "\" is not a whole number from 1 to " +
                             std::to_string(Largest));
  }
  return static_cast<int32_t>(Value);
}

}  // namespace

std::vector<int32_t> ParseSizeList(std::string_view Text, int32_t Largest) {
  std::vector<int32_t> Sizes;
  const auto Add = [&](int32_t N) {
    if (std::find(Sizes.begin(), Sizes.end(), N) != Sizes.end()) {
      throw ESizeListError(TKind::Twice, std::to_string(N),
                           "size " + std::to_string(N) + " is given twice");
    }
    Sizes.push_back(N);
  };
  if (Trimmed(Text).empty()) {
    throw ESizeListError(TKind::Empty, "", "no sizes in \"" + std::string(Text) + "\"");
  }
  std::size_t Start = 0;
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
    const int32_t From = ParseSize(Trimmed(Item.substr(0, Dots)), Largest);
    const int32_t To = ParseSize(Trimmed(Item.substr(Dots + 2)), Largest);
    if (To < From) {
      throw ESizeListError(TKind::Backwards, std::string(Item),
                           "size range \"" + std::string(Item) + "\" runs backwards");
    }
    for (int64_t N = From; N <= To; N *= 10) {
      Add(static_cast<int32_t>(N));
    }
  }
  return Sizes;
}

}  // namespace sortbench::lab
