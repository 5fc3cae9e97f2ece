/*
 * Holds both ends of the "events" exchange. EventRequestLine packs a plan and its cells into one
 * line; in the worker, RunEventRequest unpacks it, loads the plugins, dumps an empty collected
 * region and lets CountCell sort and dump the cells one by one. ParseEventMessage turns the answer
 * lines back into messages for the front end. The answers depend on a running dump count that must
 * match callgrind's own numbering, so each dump request is paired with an increment.
 */
#include "lab/worker/EventRequests.h"

#include <valgrind/callgrind.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <span>
#include <stdexcept>

#include "lab/measure/Runner.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/Record.h"
#include "lab/worker/PlanMessages.h"
#include "lab/worker/Protocol.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

// Collection is on while the guard lives: whatever leaves the sort (a
// return or an exception out of a plugin's routine) turns it off again.
class TCollecting {
 public:
  // This is a toggle, not a switch: the guard turns collection on only if it was off before, so
  // guards must not be nested. Outside valgrind the request does nothing.
  TCollecting() { CALLGRIND_TOGGLE_COLLECT; }
  ~TCollecting() { CALLGRIND_TOGGLE_COLLECT; }
  TCollecting(const TCollecting&) = delete;
  TCollecting& operator=(const TCollecting&) = delete;
};

// The arrays sorted under the simulator sit where the timed run's first
// process puts them in a page, so a line split falls where it fell there.
class TWorkArray {
 public:
  TWorkArray(std::size_t Count, uint64_t Seed) {
    constexpr std::size_t kPage = 4096;
    // Rounds down to whole pages, as aligned_alloc wants a multiple of the alignment, and still
    // leaves more than a page after the values for the offset. 1000 values take 4000 bytes: 12192
    // is rounded to 8192, with 4192 to spare. No values still give 8192 bytes.
    const std::size_t Bytes = (Count * sizeof(int32_t) + 2 * kPage) / kPage * kPage;
    FMemory.reset(static_cast<std::byte*>(std::aligned_alloc(kPage, Bytes)));
    if (!FMemory)
      throw std::bad_alloc();
    // FMemory keeps the start of the block for free; FData points inside it and must not be freed.
    FData = reinterpret_cast<int32_t*>(FMemory.get() + WorkOffsetBytes(Seed, 0));
  }
  int32_t* Data() const { return FData; }

 private:
  struct TFree {
    void operator()(std::byte* Memory) const { std::free(Memory); }
  };
  std::unique_ptr<std::byte, TFree> FMemory;
  int32_t* FData = nullptr;
};

// The two must differ somewhere and Sorted must be at least as long as Output, or the iterators
// read here would be at the end. An output of 1, 3, 2 gives "element 1 is 3, the sorted input has
// 2".
std::string WrongDetail(std::span<const int32_t> Output, std::span<const int32_t> Sorted) {
  const auto [Got, Want] = std::mismatch(Output.begin(), Output.end(), Sorted.begin());
  const auto Place = Got - Output.begin();
  return "element " + std::to_string(Place) + " is " + std::to_string(*Got) +
         ", the sorted input has " + std::to_string(*Want);
}

// Counts one cell: Inputs sorts, their dump, and the answer line.
void CountCell(const TPlan& Plan, const TEventTarget& Target, int32_t Index, int32_t& Dumps,
               std::FILE* Out) {
  const TEntry Entry = ParseEntry(Target.Method);
  const TLabMethod* Method = FindLabMethod(Entry.Id);
  if (Method == nullptr || Method->Sort == nullptr)
    throw EPlanError("no method \"" + Entry.Id + "\" to count machine events of");
  // RunEventRequest has already refused a plan without a seed.
  const uint64_t Seed = *Plan.Policy.Seed;
  IntArray Input;
  IntArray Sorted;
  std::string Wrong;
  // Sent before the first sort, so that the front end knows which cell to blame, and from when to
  // time it, if the sort crashes or hangs.
  WriteProtocolJson(Out, "event-start", {{"cell", Index}});
  for (int32_t Repetition = 0; Repetition < Plan.Policy.MachineEventInputs; ++Repetition) {
    SampleInput(Seed, Target.Pattern, Entry.Entry, Target.N, Repetition, 0, Plan.DataFile, Input);
    const std::size_t Count = Input.size();
    TWorkArray Work(Count, Seed);
    // The same sort once uncounted first: the allocator's free lists, the
    // caches and the branch predictor then stand as that sort left them,
    // whatever this process did before, so the counted sort repeats exactly.
    std::copy(Input.begin(), Input.end(), Work.Data());
    // The second argument is the index of the last element, not the count: 100 values pass 99, and
    // an empty input passes -1.
    Method->Sort(Work.Data(), static_cast<int32_t>(Count) - 1);
    // The first sort left the array sorted; the input is copied in again so that the counted sort
    // meets the same values in the same order.
    std::copy(Input.begin(), Input.end(), Work.Data());
    {
      // Covers the sort alone: the copies before it and the check after it run with collection off
      // and add nothing to the dump.
      TCollecting On;
      Method->Sort(Work.Data(), static_cast<int32_t>(Count) - 1);
    }
    Sorted = Input;
    std::sort(Sorted.begin(), Sorted.end());
    const std::span<const int32_t> Output(Work.Data(), Count);
    // Only the first wrong output is described. For a plugin the loop goes on through the other
    // inputs, so the dump and its number are still produced; a wrong output of the program's own
    // method ends the whole request.
    if (!std::equal(Output.begin(), Output.end(), Sorted.begin()) && Wrong.empty()) {
      Wrong = WrongDetail(Output, Sorted);
      if (!Method->Plugin) {
        throw EVerificationError(Target.Method + " did not sort " + Target.Pattern + " at N = " +
                                 std::to_string(Target.N) + " under the simulator: " + Wrong);
      }
    }
  }
  const std::string Reason = "cell " + std::to_string(Index);
  // One dump for all inputs of the cell. Callgrind zeroes its costs after a dump, so the next cell
  // starts from nothing.
  CALLGRIND_DUMP_STATS_AT(Reason.c_str());
  ++Dumps;
  json Answer{{"cell", Index}, {"dump", Dumps}};
  if (!Wrong.empty())
    Answer["detail"] = Wrong;
  WriteProtocolJson(Out, Wrong.empty() ? "event-cell" : "event-wrong", Answer);
}

}  // namespace

std::string EventRequestLine(const TPlan& Plan, const std::vector<TEventTarget>& Cells) {
  json Targets = json::array();
  for (const TEventTarget& Target : Cells)
    Targets.push_back({{"method", Target.Method}, {"pattern", Target.Pattern}, {"n", Target.N}});
  // dump() without an indent writes no line breaks, and those inside strings are escaped, so the
  // request stays on one line and the final line feed ends it.
  return std::string(kEventRequestKind) + " " +
         json{{"plan", PlanToJson(Plan)}, {"cells", Targets}}.dump() + "\n";
}

// Two stages with separate answers: a request that cannot be read gives an error of type "request"
// and status 2, while a failure in the work itself goes through WriteRunError.
int RunEventRequest(const std::string& Json, std::FILE* Out) {
  TPlan Plan;
  std::vector<TEventTarget> Cells;
  try {
    const json Body = json::parse(Json);
    Plan = PlanFromJson(Body.at("plan"), "request");
    for (const json& Item : Body.at("cells")) {
      Cells.push_back({Item.at("method").get<std::string>(), Item.at("pattern").get<std::string>(),
                       Item.at("n").get<int32_t>()});
    }
    if (!Plan.Policy.Seed)
      throw EWorkerError("an events request without a seed");
  } catch (const std::exception& Error) {
    WriteProtocolJson(Out, "error", {{"type", "request"}, {"message", Error.what()}});
    return 2;
  }
  try {
    // Natively the requests to callgrind do nothing, so the sorts would run but no dump would be
    // written.
    if (RUNNING_ON_VALGRIND == 0)
      throw std::runtime_error("machine events are counted only under valgrind's callgrind");
    LoadPlanPlugins(Plan);
    int32_t Dumps = 0;
    // Twice: the first pays for the first touch of the toggles' code.
    for (int Round = 0; Round < 2; ++Round) {
      { TCollecting On; }
      // The dumps made here are 1 and 2, and 2 is the one reported; its costs exclude the first
      // round, zeroed by dump 1. The first cell's dump is then 3.
      CALLGRIND_DUMP_STATS_AT("empty");
      ++Dumps;
    }
    WriteProtocolJson(Out, "event-overhead", {{"dump", Dumps}});
    // The place in the request is the number used in the answers, and the front end maps it back
    // to its own target.
    for (std::size_t i = 0; i < Cells.size(); ++i)
      CountCell(Plan, Cells[i], static_cast<int32_t>(i), Dumps, Out);
    WriteProtocolJson(Out, "event-done", json::object());
    return 0;
  } catch (const std::exception&) {
    return WriteRunError(Out);
  }
}

// Fields are read by kind: a required one that is absent or of the wrong type throws a JSON
// exception, reported below as a malformed line, while the texts have defaults.
TEventMessage ParseEventMessage(const std::string& Line) {
  const TProtocolLine Parts = SplitProtocolLine(Line);
  TEventMessage Message;
  try {
    const json Body = json::parse(Parts.Json);
    if (Parts.Kind == "event-overhead") {
      Message.Kind = TEventMessage::TKind::Overhead;
      Message.Dump = Body.at("dump").get<int32_t>();
    } else if (Parts.Kind == "event-start") {
      Message.Kind = TEventMessage::TKind::Start;
      Message.Cell = Body.at("cell").get<int32_t>();
    } else if (Parts.Kind == "event-cell" || Parts.Kind == "event-wrong") {
      Message.Kind =
          Parts.Kind == "event-cell" ? TEventMessage::TKind::Counted : TEventMessage::TKind::Wrong;
      Message.Cell = Body.at("cell").get<int32_t>();
      Message.Dump = Body.at("dump").get<int32_t>();
      Message.Detail = Body.value("detail", "");
    } else if (Parts.Kind == "event-done") {
      Message.Kind = TEventMessage::TKind::Done;
    } else if (Parts.Kind == "error") {
      Message.Kind = TEventMessage::TKind::Error;
      Message.ErrorType = Body.value("type", "other");
      Message.Detail = Body.value("message", "unknown error");
    } else {
      throw EWorkerError("unknown protocol line kind \"" + Parts.Kind + "\"");
    }
  } catch (const json::exception&) {
    // Quotes at most 80 characters, so a long broken line does not fill the message.
    throw EWorkerError("malformed protocol line: \"" + Line.substr(0, 80) + "\"");
  }
  return Message;
}

}  // namespace sortbench::lab
