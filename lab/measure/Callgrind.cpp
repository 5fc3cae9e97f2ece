/*
 * Finds valgrind, builds the command line that runs a worker under callgrind, and turns the text
 * dumps it writes into event counts. A dump goes through ParseCallgrindDump, which pairs event
 * names with totals by position, and then through EventsFromDump, which picks the events in the
 * catalogue and subtracts the cost of an empty region. What cannot be found or read ends in an
 * ESimulatorError rather than in a partial result.
 */
#include "lab/measure/Callgrind.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace sortbench::lab {

namespace {

// The words are views into Text, not copies, so the text must outlive the result. Runs of blanks
// count as one separator.
std::vector<std::string_view> Words(std::string_view Text) {
  std::vector<std::string_view> Result;
  std::size_t At = 0;
  while (At < Text.size()) {
    while (At < Text.size() && (Text[At] == ' ' || Text[At] == '\t'))
      ++At;
    const std::size_t Begin = At;
    while (At < Text.size() && Text[At] != ' ' && Text[At] != '\t')
      ++At;
    // Trailing blanks leave At at the end with nothing after them, and this keeps an empty word
    // out of the result.
    if (At > Begin)
      Result.push_back(Text.substr(Begin, At - Begin));
  }
  return Result;
}

bool Executable(const std::string& Path) {
  return ::access(Path.c_str(), X_OK) == 0;
}

}  // namespace

TEventSimulator SimulatorGeometry() {
  return {"", "32768,8,64", "32768,8,64", "8388608,16,64"};
}

std::string FindValgrind(const std::string& Fixed) {
  if (Executable(Fixed))
    return Fixed;
  if (const char* Path = std::getenv("PATH")) {
    std::istringstream Folders(Path);
    for (std::string Folder; std::getline(Folders, Folder, ':');) {
      // An empty entry, as between the colons of "/a::/b", is passed over rather than searched as
      // the current folder.
      if (!Folder.empty() && Executable(Folder + "/valgrind"))
        return Folder + "/valgrind";
    }
  }
  throw ESimulatorError(
      "machine events need valgrind, which is not installed: install the Debian package "
      "\"valgrind\" (apt-get install valgrind)");
}

std::vector<std::string> CallgrindCommand(const std::string& Valgrind,
                                          const std::string& OutputBase) {
  const TEventSimulator Geometry = SimulatorGeometry();
  return {Valgrind,
          "--tool=callgrind",
          "--quiet",
          "--collect-atstart=no",
          "--cache-sim=yes",
          "--branch-sim=yes",
          "--I1=" + Geometry.I1,
          "--D1=" + Geometry.D1,
          "--LL=" + Geometry.LL,
          "--callgrind-out-file=" + OutputBase};
}

TCallgrindDump ParseCallgrindDump(std::string_view Text) {
  TCallgrindDump Dump;
  std::vector<std::string_view> Events;
  std::vector<std::string_view> Totals;
  bool HaveTotals = false;
  std::size_t At = 0;
  while (At < Text.size()) {
    // The last line may lack its newline; it then ends where the text does, and At moves past the
    // end to stop the loop.
    std::size_t End = Text.find('\n', At);
    if (End == std::string_view::npos)
      End = Text.size();
    std::string_view Line = Text.substr(At, End - At);
    At = End + 1;
    if (!Line.empty() && Line.back() == '\r')
      Line.remove_suffix(1);
    // Gives what follows Key when the line starts with it, without the leading spaces, and nothing
    // otherwise. It captures Line by reference, so it sees the line after its carriage return is
    // cut.
    const auto Value = [&](std::string_view Key) -> std::optional<std::string_view> {
      if (Line.substr(0, Key.size()) != Key)
        return std::nullopt;
      std::string_view Rest = Line.substr(Key.size());
      while (!Rest.empty() && Rest.front() == ' ')
        Rest.remove_prefix(1);
      return Rest;
    };
    if (const auto Creator = Value("creator:")) {
      Dump.Creator = std::string(*Creator);
    } else if (const auto Trigger = Value("desc: Trigger:")) {
      Dump.Trigger = std::string(*Trigger);
    } else if (const auto Names = Value("events:")) {
      // Names and totals are only collected in the loop and paired after it, so the order of these
      // lines in the dump does not matter.
      Events = Words(*Names);
    } else if (const auto Summary = Value("summary:"); Summary && !HaveTotals) {
      Totals = Words(*Summary);
      HaveTotals = true;
    } else if (const auto Final = Value("totals:")) {
      Totals = Words(*Final);  // the file's last word on its totals
      HaveTotals = true;
    }
  }
  if (Events.empty())
    throw ESimulatorError("callgrind output without an \"events:\" line");
  if (!HaveTotals)
    throw ESimulatorError("callgrind output without totals: the dump was cut short");
  if (Totals.size() > Events.size())
    throw ESimulatorError("callgrind output with more totals than events");
  // Trailing zeros may be left out.
  for (std::size_t i = 0; i < Events.size(); ++i) {
    int64_t Number = 0;
    if (i < Totals.size()) {
      const std::string_view Word = Totals[i];
      // The whole word must be consumed, so "12x" is refused, as are "-1" and a number too large
      // for 64 bits.
      const auto [End, Error] = std::from_chars(Word.data(), Word.data() + Word.size(), Number);
      if (Error != std::errc() || End != Word.data() + Word.size() || Number < 0) {
        throw ESimulatorError("callgrind output with a total that is not a count: \"" +
                              std::string(Word) + "\"");
      }
    }
    Dump.Totals[std::string(Events[i])] = Number;
  }
  return Dump;
}

TMachineEvents EventsFromDump(const TCallgrindDump& Dump, const TCallgrindDump& Overhead,
                              int32_t Inputs) {
  TMachineEvents Events;
  Events.Inputs = Inputs;
  // The catalogue and Events.Totals share their index, so the order of the catalogue decides where
  // each count lands.
  for (std::size_t i = 0; i < kEventCount; ++i) {
    const std::string Name(EventCatalogue()[i].Callgrind);
    const auto Found = Dump.Totals.find(Name);
    if (Found == Dump.Totals.end()) {
      throw ESimulatorError("callgrind output without the event " + Name +
                            " (are the cache and branch simulators on?)");
    }
    const auto Empty = Overhead.Totals.find(Name);
    // Overhead is the cost of one region and is scaled by the inputs: a total of 1500 with an
    // overhead of 40 over 10 inputs gives 1100. A total of 300 would give -100 and is held at 0.
    // An event absent from Overhead subtracts nothing, while one absent from Dump throws.
    const int64_t Toggles = Empty == Overhead.Totals.end() ? 0 : Empty->second * Inputs;
    // The empty region's first-touch misses need not recur around a sort.
    Events.Totals[i] = std::max<int64_t>(0, Found->second - Toggles);
  }
  return Events;
}

}  // namespace sortbench::lab
