// "Did you mean": the known words nearest to a mistyped one, for unknown
// subcommands and options.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sortbench::cli {

// Edits from A to B: inserting, deleting or replacing a character, or
// swapping two neighbours ("rnu" is one from "run").
std::size_t EditDistance(std::string_view A, std::string_view B);

// " (did you mean run?)", " (did you mean --seed or --sizes?)", or "" when
// no known word is a likely slip: the nearest within a third of the typed
// word's length (one edit at least), else the words it starts.
std::string DidYouMean(std::string_view Typed, const std::vector<std::string>& Known);

}  // namespace sortbench::cli
