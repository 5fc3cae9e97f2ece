/*
 * Scores each known word against the typed one by edit distance, in one pass that also gathers the
 * words the typed one begins. Those prefix matches are used only when no word is near enough.
 * Suggestions keep the order of Known.
 */
#include "cli/Suggest.h"

#include <algorithm>
#include <limits>

namespace sortbench::cli {
namespace {

// A shorter word than this starts too many others to say which one was meant.
constexpr std::size_t kMinPrefix = 3;

std::string_view WithoutDashes(std::string_view Word) {
  // For dashes alone the search gives npos; min turns it into the size, so substr returns empty
  // instead of throwing.
  return Word.substr(std::min(Word.find_first_not_of('-'), Word.size()));
}

}  // namespace

std::size_t EditDistance(std::string_view A, std::string_view B) {
  // Rows i-2, i-1 and i of the table of distances between prefixes.
  std::vector<std::size_t> Before(B.size() + 1), Previous(B.size() + 1), Row(B.size() + 1);
  for (std::size_t j = 0; j <= B.size(); ++j)
    Previous[j] = j;
  for (std::size_t i = 1; i <= A.size(); ++i) {
    Row[0] = i;
    for (std::size_t j = 1; j <= B.size(); ++j) {
      const std::size_t Cost = A[i - 1] == B[j - 1] ? 0 : 1;
      Row[j] = std::min({Previous[j] + 1, Row[j - 1] + 1, Previous[j - 1] + Cost});
      // For "rnu" and "run" at i = j = 3, the swap gives Before[1] + 1 = 1, where two replacements
      // cost 2.
      if (i > 1 && j > 1 && A[i - 1] == B[j - 2] && A[i - 2] == B[j - 1])
        Row[j] = std::min(Row[j], Before[j - 2] + 1);
    }
    // Previous ends up with the row just filled; Row gets old storage, overwritten in full next
    // time.
    std::swap(Before, Previous);
    std::swap(Previous, Row);
  }
  return Previous[B.size()];
}

std::string DidYouMean(std::string_view Typed, const std::vector<std::string>& Known) {
  // Dashes are the same on every option: only the names count.
  const std::string_view Name = WithoutDashes(Typed);
  if (Name.empty())
    return "";
  const std::size_t Allowed = std::max<std::size_t>(1, Name.size() / 3);
  std::size_t Best = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> Nearest, Started;
  for (const std::string& Word : Known) {
    const std::string_view Other = WithoutDashes(Word);
    const std::size_t Distance = EditDistance(Name, Other);
    if (Distance <= Allowed && Distance < Best) {
      Best = Distance;
      Nearest.clear();
    }
    // Best stays at the maximum until a word is within Allowed, so far words fail this test; a
    // repeated word is named once.
    if (Distance == Best && std::find(Nearest.begin(), Nearest.end(), Word) == Nearest.end())
      Nearest.push_back(Word);
    if (Name.size() >= kMinPrefix && Other.starts_with(Name))
      Started.push_back(Word);
  }
  const std::vector<std::string>& Words = Nearest.empty() ? Started : Nearest;
  if (Words.empty())
    return "";
  std::string Text = " (did you mean ";
  for (std::size_t i = 0; i < Words.size(); ++i)
    Text += (i == 0 ? "" : i + 1 == Words.size() ? " or " : ", ") + Words[i];
  return Text + "?)";
}

}  // namespace sortbench::cli
