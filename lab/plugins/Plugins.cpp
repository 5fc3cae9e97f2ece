/*
 * Makes a sorting method of the lab out of a user's shared library. LoadPlugin, under one lock,
 * checksums the file, has Open load and check it through the same descriptor, registers the method
 * and appends the plugin to the process-wide list. The method's timed routine goes through a
 * numbered guard; its counting and stability routines go through lambdas holding the table
 * pointer. RecordPluginTrace bypasses the registered method: it finds the plugin by id, and its
 * callbacks turn the plugin's reports into trace events. After a table routine returns,
 * LeaveIfForkedCopy runs before its results are read.
 */
#include "lab/plugins/Plugins.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>
#include <utility>
#include <vector>

#include "lab/analysis/Stability.h"
#include "lab/plan/DisplayName.h"
#include "lab/plan/Methods.h"
#include "lab/plugins/PluginTrial.h"
#include "lab/plugins/Sha256.h"
#include "platform/File.h"
#include "platform/FileWriter.h"
#include "platform/Isolation.h"
#include "platform/SharedLibrary.h"
#include "sortbench/plugin.h"
#include "testing/DataFile.h"

namespace sortbench::lab {
namespace {

// Members are destroyed in reverse order, so Library goes before the File it was loaded through.
// Table came from the library's own code and is usable only while Library stays loaded.
struct TLoadedPlugin {
  TPluginInfo Info;
  // Kept open: the library is known to the loader by this descriptor's
  // name, /proc/self/fd/N, which must not come back for another file.
  std::unique_ptr<platform::TInputFile> File;
  std::unique_ptr<platform::TSharedLibrary> Library;
  const sortbench_plugin_table* Table = nullptr;
};

// The plugins of this process, kept for its whole life: their code is
// referenced from the methods table. A deque: loading one more moves none.
std::deque<TLoadedPlugin>& Loaded() {
  static std::deque<TLoadedPlugin> Plugins;
  return Plugins;
}

std::mutex& LoadLock() {
  static std::mutex Lock;
  return Lock;
}

// The timed routines of the loaded plugins, each called through a guard of
// its own: a plain function pointer has no room for the routine it wraps.
// The guard costs a call and a load; a system call there would be timed.
std::array<TSortRoutine, kMaxLoadedPlugins> GuardedSorts{};

// Slot is fixed at compile time, which makes each instance a distinct function. It reads
// GuardedSorts when called, so the slot has to be filled before the guard is handed out.
template <std::size_t Slot>
void GuardedSort(int32_t* Values, int32_t High) {
  GuardedSorts[Slot](Values, High);
  platform::LeaveIfForkedCopy();
}

template <std::size_t... Slots>
constexpr std::array<TSortRoutine, sizeof...(Slots)> MakeGuards(std::index_sequence<Slots...>) {
  return {&GuardedSort<Slots>...};
}

constexpr std::array<TSortRoutine, kMaxLoadedPlugins> kGuards =
    MakeGuards(std::make_index_sequence<kMaxLoadedPlugins>{});

const char* StatusText(int32_t Status) {
  switch (Status) {
    case SORTBENCH_PLUGIN_THREW:
      return "threw an exception";
    case SORTBENCH_PLUGIN_STOPPED:
      return "was stopped";
    case SORTBENCH_PLUGIN_REFUSED:
      return "refused its arguments";
    default:
      return "failed with an unknown status";
  }
}

// Sorts a copy, so Input stays as it was, and compares the result with std::sort before giving out
// the counts: a wrongly sorted array yields a fault, not figures.
TOperationCounts CountWith(const sortbench_plugin_table* Table, const std::string& Id,
                           std::span<const int32_t> Input) {
  std::vector<int32_t> Values(Input.begin(), Input.end());
  sortbench_plugin_counts Counts{};
  // The routine takes the highest index, not the length: five values pass 4. The size is made
  // signed before 1 is taken off, so an empty input passes -1 and does not wrap around.
  const int32_t Status =
      Table->count(Values.data(), static_cast<int32_t>(Values.size()) - 1, &Counts);
  platform::LeaveIfForkedCopy(true);
  if (Status != SORTBENCH_PLUGIN_OK) {
    throw EPluginFault(TFaultKind::Crash,
                       Id + ": the routine with the counting element " + StatusText(Status));
  }
  std::vector<int32_t> Sorted(Input.begin(), Input.end());
  std::sort(Sorted.begin(), Sorted.end());
  const std::string Wrong = DescribeWrongOutput(Values.data(), Sorted.data(), Sorted.size());
  if (!Wrong.empty()) {
    throw EPluginFault(TFaultKind::WrongResult, "with the counting element: " + Wrong);
  }
  // The third figure adds the copies out to the stores: 10 stores and 4 copies out give 14.
  return TOperationCounts{Counts.comparisons, Counts.stores, Counts.stores + Counts.copies_out, 0};
}

// Has the plugin carry along where each key started. Keys 2, 1, 2 start at positions 0, 1, 2; a
// stable sort returns 1, 2, 2 with positions 1, 0, 2, while 1, 2, 0 shows the equal keys swapped.
// The two arrays are then joined into pairs for JudgeStability.
TStability StabilityWith(const sortbench_plugin_table* Table, const std::string& Id,
                         std::span<const int32_t> Keys) {
  std::vector<int32_t> Sorted(Keys.begin(), Keys.end());
  std::vector<int32_t> Positions(Keys.size());
  std::iota(Positions.begin(), Positions.end(), 0);
  const int32_t Status =
      Table->stability(Sorted.data(), Positions.data(), static_cast<int32_t>(Keys.size()) - 1);
  platform::LeaveIfForkedCopy(true);
  if (Status != SORTBENCH_PLUGIN_OK) {
    throw EPluginFault(TFaultKind::Crash,
                       Id + ": the routine with the positioned element " + StatusText(Status));
  }
  std::vector<TTaggedKey> Items;
  Items.reserve(Keys.size());
  for (std::size_t i = 0; i < Keys.size(); ++i) {
    Items.push_back(TTaggedKey{Sorted[i], Positions[i]});
  }
  return JudgeStability(Keys, Items);
}

// Loads the library open as Input (the file named File), whose bytes have
// the checksum Checksum: through the descriptor, so what is loaded is what
// was checked, whatever happens to the name meanwhile.
TLoadedPlugin Open(const std::string& File, const platform::TInputFile& Input,
                   const std::string& Checksum) {
  TLoadedPlugin Plugin;
  Plugin.Info.File = File;
  Plugin.Info.Id = PluginMethodId(File);
  Plugin.Info.Checksum = Checksum;
  try {
    Plugin.Library = std::make_unique<platform::TSharedLibrary>(Input.DescriptorPath());
  } catch (const platform::ESharedLibraryError& Error) {
    throw EPluginError(File + ": cannot be loaded: " + Error.what());
  }
  const auto Entry = reinterpret_cast<sortbench_plugin_entry_function>(
      Plugin.Library->Symbol(SORTBENCH_PLUGIN_ENTRY_NAME));
  if (Entry == nullptr) {
    throw EPluginError(File + ": not a sortbench plugin: it exports no " +
                       SORTBENCH_PLUGIN_ENTRY_NAME +
                       " (build it with SORTBENCH_PLUGIN from sortbench/plugin.h)");
  }
  const sortbench_plugin_table* Table = Entry();
  platform::LeaveIfForkedCopy(true);  // its loading ran its code too
  if (Table == nullptr) {
    throw EPluginError(File + ": its " + SORTBENCH_PLUGIN_ENTRY_NAME + " returned no table");
  }
  Plugin.Info.Version = Table->abi_version;
  // The version is checked before the other fields, since their meaning depends on it, and the
  // size before the pointers: reading them from a shorter table would run past its end.
  if (Table->abi_version != kPluginAbiVersion) {
    throw EPluginError(File + ": plugin table version " + std::to_string(Table->abi_version) +
                       "; this program understands version " + std::to_string(kPluginAbiVersion) +
                       " (build the plugin with this program's sortbench/plugin.h)");
  }
  if (Table->table_size < sizeof(sortbench_plugin_table)) {
    throw EPluginError(File + ": plugin table of " + std::to_string(Table->table_size) +
                       " bytes; version " + std::to_string(kPluginAbiVersion) + " has " +
                       std::to_string(sizeof(sortbench_plugin_table)));
  }
  // The guards, CountWith, StabilityWith and RecordPluginTrace call these pointers without testing
  // them, so a missing one is refused here. The first absent entry in this order is the one named.
  for (const auto& [Present, What] : {std::pair{Table->display_name != nullptr, "display name"},
                                      std::pair{Table->sort != nullptr, "sort routine"},
                                      std::pair{Table->count != nullptr, "counting routine"},
                                      std::pair{Table->stability != nullptr, "stability routine"},
                                      std::pair{Table->trace != nullptr, "tracing routine"}}) {
    if (!Present) {
      throw EPluginError(File + ": plugin table without its " + What);
    }
  }
  // Bounded before it is copied: the table is the library's, not ours.
  Plugin.Info.Name.assign(Table->display_name,
                          strnlen(Table->display_name, kMaxPluginNameBytes + 1));
  // strnlen stops at 201, so a name of 200 bytes passes and a longer one, whatever its length, is
  // measured as 201 and refused.
  if (Plugin.Info.Name.size() > kMaxPluginNameBytes) {
    throw EPluginError(File + ": the display name is longer than " +
                       std::to_string(kMaxPluginNameBytes) + " bytes");
  }
  if (const std::string Problem = DisplayNameProblem(Plugin.Info.Name); !Problem.empty()) {
    throw EPluginError(File + ": its display name: " + Problem);
  }
  Plugin.Table = Table;
  return Plugin;
}

// The caller holds LoadLock. The pointer stays good after the lock is released: plugins are added
// at the end of the deque and none is removed.
const TLoadedPlugin* FindLoaded(const std::string& Id) {
  for (const TLoadedPlugin& Plugin : Loaded()) {
    if (Plugin.Info.Id == Id)
      return &Plugin;
  }
  return nullptr;
}

// Opens File and takes the checksum of its bytes, leaving it open in Input.
std::string OpenAndSum(const std::string& File, platform::TInputFile& Input) {
  std::vector<unsigned char> Bytes;
  const int Code = Input.OpenAndReadAll(File, Bytes);
  if (Code != platform::kIoSuccess) {
    throw EPluginError(File + ": cannot read: " + InOutErrorMessage(Code));
  }
  return Sha256Hex(std::string_view(reinterpret_cast<const char*>(Bytes.data()), Bytes.size()));
}

}  // namespace

std::string PluginChecksum(const std::string& File) {
  platform::TInputFile Input;
  return OpenAndSum(File, Input);
}

std::string PluginFileWarning(const std::string& File) {
  const std::string Who = platform::WritableByOthers(platform::AbsolutePath(File));
  return Who.empty() ? std::string() : platform::AbsolutePath(File) + ": " + Who;
}

TPluginInfo LoadPlugin(const std::string& GivenFile, const std::string& ExpectedChecksum) {
  const std::string File = platform::AbsolutePath(GivenFile);
  const std::lock_guard<std::mutex> Hold(LoadLock());
  const std::string Id = PluginMethodId(File);
  // A file loaded before is not read again: the answer and the checksum compared are those taken
  // when it was loaded.
  if (const TLoadedPlugin* Same = FindLoaded(Id)) {
    if (Same->Info.File != File) {
      throw EPluginError(File + ": method id \"" + Id + "\" is taken by " + Same->Info.File +
                         "; rename one of the files");
    }
    if (!ExpectedChecksum.empty() && ExpectedChecksum != Same->Info.Checksum) {
      throw EPluginError(File + ": the file has changed: its checksum is " + Same->Info.Checksum +
                         ", expected " + ExpectedChecksum);
    }
    return Same->Info;
  }
  if (FindLabMethod(Id) != nullptr) {
    throw EPluginError(File + ": method id \"" + Id + "\" is already taken");
  }
  auto Input = std::make_unique<platform::TInputFile>();
  const std::string Checksum = OpenAndSum(File, *Input);
  if (!ExpectedChecksum.empty() && ExpectedChecksum != Checksum) {
    throw EPluginError(File + ": the file has changed: its checksum is " + Checksum +
                       ", expected " + ExpectedChecksum);
  }
  // The lock is held and plugins are not removed, so the list's size is the first free slot. With
  // 256 loaded, slots 0 to 255 are taken and the next plugin is refused.
  const std::size_t Slot = Loaded().size();
  if (Slot >= kMaxLoadedPlugins) {
    throw EPluginError(File + ": no more than " + std::to_string(kMaxLoadedPlugins) +
                       " plugins can be loaded in one process");
  }
  TLoadedPlugin Plugin = Open(File, *Input, Checksum);
  Plugin.File = std::move(Input);
  const sortbench_plugin_table* Table = Plugin.Table;
  // Filled before the method is registered: from then on the guard may be called, and it calls
  // whatever this slot holds.
  GuardedSorts[Slot] = Table->sort;
  TLabMethod Method;
  Method.Id = Id;
  Method.RoutineName = Plugin.Info.Name;
  Method.Sort = kGuards[Slot];
  // Table and Id are captured by value, as the lambda outlives this call. Moving Plugin into the
  // list hands over the loaded library without reloading it, so the table's address holds.
  Method.Count = [Table, Id](std::span<const int32_t> Input) {
    return CountWith(Table, Id, Input);
  };
  Method.Stability = [Table, Id](std::span<const int32_t> Keys) {
    return StabilityWith(Table, Id, Keys);
  };
  Method.Formula = TCountFormula::None;
  Method.Growth = TGrowthClass::NSquared;
  Method.Plugin = true;
  RegisterExtraMethod(std::move(Method));
  Loaded().push_back(std::move(Plugin));
  return Loaded().back().Info;
}

// A checksum already in the plan must match; an empty one is filled in. The first plugin that
// fails ends the loop, with those before it loaded.
void LoadPlanPlugins(TPlan& Plan) {
  for (TPlanPlugin& Plugin : Plan.Plugins) {
    const TPluginInfo Info = LoadPlugin(Plugin.File, Plugin.Checksum);
    Plugin.Name = Info.Name;
    Plugin.Checksum = Info.Checksum;
  }
}

namespace {

// Makes the events of a plugin's traced sort, as TTracedKey makes them.
struct TTraceRecorder {
  TTrace& Trace;
  std::vector<int32_t> Shadow;  // the array as the reported stores left it
  std::exception_ptr Error;     // what stopped the recording

  // In an array of 4, positions 0 to 3 are valid. kNoPosition passes just where MayBeNone is set,
  // that is for a value reported as held.
  bool Valid(int32_t Position, bool MayBeNone) const {
    return (MayBeNone && Position == kNoPosition) ||
           (Position >= 0 && static_cast<std::size_t>(Position) < Shadow.size());
  }

  // Returns 0 to go on and 1 when recording failed. The exception is caught here so that it does
  // not unwind through the plugin's code; it waits in Error until RecordPluginTrace rethrows it.
  static int32_t Compare(void* Context, int32_t FirstPosition, int32_t FirstHeld,
                         int32_t FirstValue, int32_t SecondPosition, int32_t SecondHeld,
                         int32_t SecondValue) {
    auto& Self = *static_cast<TTraceRecorder*>(Context);
    try {
      if (!Self.Valid(FirstPosition, FirstHeld != 0) ||
          !Self.Valid(SecondPosition, SecondHeld != 0)) {
        throw std::logic_error(
            "trace: the plugin reported a comparison at a position outside "
            "the array");
      }
      Self.Trace.Events.Add(TTraceEvent::Compare({FirstPosition, FirstHeld != 0}, FirstValue,
                                                 {SecondPosition, SecondHeld != 0}, SecondValue));
      // Counted after Add, so an event that Add refused by throwing is not in the totals.
      ++Self.Trace.Totals.Comparisons;
      return 0;
    } catch (...) {
      Self.Error = std::current_exception();
      return 1;
    }
  }

  static int32_t Store(void* Context, int32_t Position, int32_t Value, int32_t SourcePosition,
                       int32_t SourceHeld, int32_t /*Replaced: the shadow knows it*/) {
    auto& Self = *static_cast<TTraceRecorder*>(Context);
    try {
      if (!Self.Valid(Position, false) || !Self.Valid(SourcePosition, SourceHeld != 0)) {
        throw std::logic_error(
            "trace: the plugin reported a store at a position outside the "
            "array");
      }
      // The event needs the value being replaced, so the shadow is updated last: storing 7 where 5
      // stood records 5 as replaced, then leaves 7.
      int32_t& Shadowed = Self.Shadow[static_cast<std::size_t>(Position)];
      Self.Trace.Events.Add(
          TTraceEvent::Store(Position, {SourcePosition, SourceHeld != 0}, Value, Shadowed));
      ++Self.Trace.Totals.Stores;
      Shadowed = Value;
      return 0;
    } catch (...) {
      Self.Error = std::current_exception();
      return 1;
    }
  }
};

}  // namespace

TTrace RecordPluginTrace(const std::string& MethodId, std::span<const int32_t> Input,
                         std::stop_token Stop) {
  const TLoadedPlugin* Plugin = nullptr;
  {
    // Held for the lookup alone, so a long trace does not keep other threads from loading.
    const std::lock_guard<std::mutex> Hold(LoadLock());
    Plugin = FindLoaded(MethodId);
  }
  if (Plugin == nullptr) {
    throw std::invalid_argument("no loaded plugin has method id \"" + MethodId + "\"");
  }
  TTrace Trace = StartTrace(Input, std::move(Stop));
  // The shadow starts as a copy of the input and changes by reported stores, while Values below is
  // sorted by the plugin itself. FinishTrace receives both results.
  TTraceRecorder Recorder{Trace, Trace.Input, nullptr};
  // Callbacks and Recorder live in this call's frame, so the plugin may use them only until trace
  // returns.
  const sortbench_plugin_trace_callbacks Callbacks{sizeof(sortbench_plugin_trace_callbacks),
                                                   &Recorder, &TTraceRecorder::Compare,
                                                   &TTraceRecorder::Store};
  std::vector<int32_t> Values = Trace.Input;
  const int32_t Status =
      Plugin->Table->trace(Values.data(), static_cast<int32_t>(Values.size()) - 1, &Callbacks);
  platform::LeaveIfForkedCopy(true);
  // Looked at before Status: when a callback has failed, its own exception tells more than the
  // status the plugin then returns.
  if (Recorder.Error) {
    std::rethrow_exception(Recorder.Error);
  }
  if (Status != SORTBENCH_PLUGIN_OK) {
    throw EPluginFault(TFaultKind::Crash,
                       MethodId + ": the routine with the tracing element " + StatusText(Status));
  }
  std::vector<TTracedKey> Items;
  Items.reserve(Values.size());
  for (const int32_t Value : Values) {
    Items.emplace_back(Value);
  }
  FinishTrace(Trace, Items, Recorder.Shadow);
  return Trace;
}

}  // namespace sortbench::lab
