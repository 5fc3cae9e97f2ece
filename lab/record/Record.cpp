/*
 * Converts a run to JSON and back, as well as a plan, a cell or a sample alone, and reads and
 * writes whole records as files. Reading goes from ReadRecord through ParseRecord and RunFromJson
 * to the helpers that take a TReader, which carries a value with its place in the document, so
 * that a missing key, a wrong type or a number out of range ends in an ERecordError saying where.
 * Writing mirrors this, and both directions share the same tables of names. Keys that came later
 * or are optional are read only when present. Reading also checks that parts agree: figures with
 * samples, plugin ids with files, sample counts with the plan.
 */
#include "lab/record/Record.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>

#include "lab/plan/DisplayName.h"
#include "lab/record/Statistics.h"
#include "platform/File.h"
#include "platform/FileWriter.h"
#include "testing/DataFile.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

// Reads one value of a document, knowing where it is, so that every error
// names the file and the place (a JSON pointer).
class TReader {
 public:
  // Only the path is owned. The value and the source name are references, so the document and the
  // source string must outlive every reader made from them.
  TReader(const json& Value, const std::string& Source, std::string Path)
      : FValue(Value), FSource(Source), FPath(std::move(Path)) {}

  // Gives messages such as "run.json: /cells/3/n: out of range"; the root, whose path is empty, is
  // shown as "/". Being [[noreturn]], it may end a function that has to return a value, as Enum
  // does.
  [[noreturn]] void Fail(const std::string& What) const {
    throw ERecordError(FSource + ": " + (FPath.empty() ? "/" : FPath) + ": " + What);
  }

  // For a key that must be there. A null value passes here and is then refused by whichever typed
  // getter reads it.
  TReader operator[](const char* Key) const {
    if (!FValue.is_object())
      Fail("expected an object");
    const auto Found = FValue.find(Key);
    if (Found == FValue.end()) {
      // A reader made just to fail, so that the message names the absent key and not the object
      // around it.
      TReader(FValue, FSource, FPath + "/" + Key).Fail("missing");
    }
    return TReader(*Found, FSource, FPath + "/" + Key);
  }

  // Null counts as absent, which is how "counts": null and "budget_seconds": null are read.
  // Something that is not an object has no keys and gives false instead of an error.
  bool Has(const char* Key) const {
    return FValue.is_object() && FValue.contains(Key) && !FValue.at(Key).is_null();
  }

  // The readers returned refer to the document's own elements and carry their own paths. A loop
  // over In["cells"].Items() therefore stays valid although the reader In["cells"] is gone by the
  // time the body runs.
  std::vector<TReader> Items() const {
    if (!FValue.is_array())
      Fail("expected an array");
    std::vector<TReader> Items;
    for (std::size_t i = 0; i < FValue.size(); ++i) {
      Items.emplace_back(FValue[i], FSource, FPath + "/" + std::to_string(i));
    }
    return Items;
  }

  // Both bounds are inclusive. A number with a decimal point or exponent, such as 1.0, is not an
  // integer to the JSON library and is refused.
  int64_t Int(int64_t Low = std::numeric_limits<int64_t>::min(),
              int64_t High = std::numeric_limits<int64_t>::max()) const {
    if (!FValue.is_number_integer())
      Fail("expected an integer");
    // Must come before the conversion: the library keeps large positive numbers as uint64_t, and
    // 9223372036854775808 read as int64_t would turn negative and could then pass a caller's
    // bounds.
    if (FValue.is_number_unsigned() &&
        FValue.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      Fail("out of range");
    }
    const int64_t Value = FValue.get<int64_t>();
    if (Value < Low || Value > High) {
      Fail("out of range (" + std::to_string(Low) + " to " + std::to_string(High) + ")");
    }
    return Value;
  }

  // The bounds are int32_t themselves, so a value that passes Int fits and the cast loses nothing.
  int32_t Int32(int32_t Low = std::numeric_limits<int32_t>::min(),
                int32_t High = std::numeric_limits<int32_t>::max()) const {
    return static_cast<int32_t>(Int(Low, High));
  }

  // For values that may use all 64 bits, such as a seed above the int64_t maximum, which Int would
  // refuse. A non-negative value that the document holds as signed is accepted too.
  uint64_t Unsigned() const {
    if (!FValue.is_number_integer() ||
        (FValue.is_number_integer() && !FValue.is_number_unsigned() && FValue.get<int64_t>() < 0)) {
      Fail("expected an unsigned integer");
    }
    return FValue.get<uint64_t>();
  }

  // Takes integers as well as decimals. The finite test is needed beside the bounds because NaN
  // compares false with both of them.
  double Number(double Low = -std::numeric_limits<double>::max(),
                double High = std::numeric_limits<double>::max()) const {
    if (!FValue.is_number())
      Fail("expected a number");
    const double Value = FValue.get<double>();
    if (!std::isfinite(Value) || Value < Low || Value > High)
      Fail("out of range");
    return Value;
  }

  bool Bool() const {
    if (!FValue.is_boolean())
      Fail("expected true or false");
    return FValue.get<bool>();
  }

  std::string String() const {
    if (!FValue.is_string())
      Fail("expected a string");
    return FValue.get<std::string>();
  }

  // A name that is shown to people (a method, a pattern, a plugin's
  // display name): plain printable text only.
  std::string Name() const {
    std::string Text = String();
    if (const std::string Problem = DisplayNameProblem(Text); !Problem.empty())
      Fail(Problem);
    return Text;
  }

  // 16 hex digits.
  uint64_t Hex64() const {
    const std::string Text = String();
    uint64_t Value = 0;
    // sscanf alone would accept a short number, leading blanks, a sign or an 0x prefix; the length
    // and the alphabet rule these out. Upper-case digits are refused as well, since Hex writes
    // lower-case ones.
    if (Text.size() != 16 || std::sscanf(Text.c_str(), "%16" SCNx64, &Value) != 1 ||
        Text.find_first_not_of("0123456789abcdef") != std::string::npos) {
      Fail("expected 16 lower-case hex digits");
    }
    return Value;
  }

  // The reverse of NameOf over the same table. Choices grows while the search goes on, so when
  // nothing matched it already lists every allowed name for the message.
  template <class TEnum, std::size_t Count>
  TEnum Enum(const std::pair<TEnum, const char*> (&Names)[Count]) const {
    const std::string Text = String();
    std::string Choices;
    for (const auto& [Value, Name] : Names) {
      if (Text == Name)
        return Value;
      Choices += Choices.empty() ? Name : std::string(", ") + Name;
    }
    Fail("\"" + Text + "\" is not one of " + Choices);
  }

 private:
  const json& FValue;
  const std::string& FSource;
  std::string FPath;
};

// These words are the file format: changing one makes records already written unreadable. An
// enumerator without an entry would be written as "unknown" by NameOf and refused by Enum, so a
// new one needs its line here first.
const std::pair<TCellStatus, const char*> kStatusNames[] = {
    {TCellStatus::Measured, "measured"},
    {TCellStatus::FewSamples, "few-samples"},
    {TCellStatus::Skipped, "skipped"},
    {TCellStatus::Partial, "partial"},
};

// Five of TVerdict's nine values, the ones a cell's ratio to its baseline may carry in a record.
// Any other would not read back.
const std::pair<TVerdict, const char*> kBaselineVerdictNames[] = {
    {TVerdict::Faster, "faster"},
    {TVerdict::Slower, "slower"},
    {TVerdict::Equivalent, "equivalent"},
    {TVerdict::Inconclusive, "inconclusive"},
    {TVerdict::TooFewSamples, "too-few-samples"},
};

const std::pair<TFaultKind, const char*> kFaultNames[] = {
    {TFaultKind::Crash, "crash"},
    {TFaultKind::Hang, "hang"},
    {TFaultKind::WrongResult, "wrong-result"},
};

const std::pair<TCheckKind, const char*> kCheckNames[] = {
    {TCheckKind::None, "none"},
    {TCheckKind::Exact, "exact"},
    {TCheckKind::Bounds, "bounds"},
};

// WarningKindName hands these out too, and RunToCsv joins them with blanks, so a name must not
// contain one.
const std::pair<TWarningKind, const char*> kWarningNames[] = {
    {TWarningKind::NotOptimised, "not-optimised"},
    {TWarningKind::Sanitizers, "sanitizers"},
    {TWarningKind::Governor, "governor"},
    {TWarningKind::StolenTime, "stolen-time"},
    {TWarningKind::HighLoad, "high-load"},
    {TWarningKind::UnstableCells, "unstable-cells"},
    {TWarningKind::FewSamples, "few-samples"},
    {TWarningKind::SkippedCells, "skipped-cells"},
    {TWarningKind::PreemptedSamples, "preempted-samples"},
    {TWarningKind::CpusDiffer, "cpus-differ"},
    {TWarningKind::MachineChanged, "machine-changed"},
    {TWarningKind::NotSettled, "not-settled"},
    {TWarningKind::CpuBusy, "cpu-busy"},
    {TWarningKind::PluginPrinted, "plugin-printed"},
    {TWarningKind::NoHardwareCounters, "no-hardware-counters"},
    {TWarningKind::RunHistory, "run-history"},
    {TWarningKind::UnlikeEarlierRuns, "unlike-earlier-runs"},
};

// The times carry no names: the position in the array says which probe each belongs to, so their
// order is part of the format.
json ProbeTimesToJson(const TProbeTimes& Times) {
  return json(std::vector<double>(Times.begin(), Times.end()));
}

TProbeTimes ProbeTimesFrom(const TReader& In) {
  const std::vector<TReader> Items = In.Items();
  // A shorter or longer array is refused as a whole, since its positions could not be matched to
  // probes. Changing kProbeCount thus shuts out records with the old number.
  if (Items.size() != kProbeCount)
    In.Fail("expected " + std::to_string(kProbeCount) + " probe times");
  TProbeTimes Times{};
  for (std::size_t i = 0; i < kProbeCount; ++i)
    Times[i] = Items[i].Number(0);
  return Times;
}

// Writes the totals over all inputs, not figures per sort; a reader divides by "inputs" to get
// those.
json EventsToJson(const TMachineEvents& Events) {
  json Out{{"inputs", Events.Inputs}};
  for (std::size_t i = 0; i < kEventCount; ++i)
    Out[std::string(EventCatalogue()[i].Key)] = Events.Totals[i];
  return Out;
}

TMachineEvents EventsFrom(const TReader& In) {
  TMachineEvents Events;
  // At least 1, because TMachineEvents::PerSort divides by it.
  Events.Inputs = In["inputs"].Int32(1, kMaxEventInputs);
  // Every event of the catalogue must be present. An event added to it would make existing records
  // with machine events fail here as missing.
  for (std::size_t i = 0; i < kEventCount; ++i)
    Events.Totals[i] = In[std::string(EventCatalogue()[i].Key).c_str()].Int(0);
  return Events;
}

json ProbesToJson(const TProbes& Probes) {
  // An explicit array, so that a list without entries is written as []. A plain json value left
  // untouched would be null, which Items refuses.
  json Cpus = json::array();
  for (const TCpuProbe& Cpu : Probes.Cpus) {
    json Item = {{"cpu", Cpu.Cpu}, {"ns", ProbeTimesToJson(Cpu.Times)}};
    if (Cpu.OthersPercent)
      Item["others_percent"] = *Cpu.OthersPercent;
    Cpus.push_back(std::move(Item));
  }
  json Samples = json::array();
  for (const TProbeSample& Sample : Probes.Samples)
    Samples.push_back({{"at_s", Sample.AtSeconds},
                       {"ns", ProbeTimesToJson(Sample.Times)},
                       {"off_cpu_percent", Sample.OffCpuPercent}});
  json Changes = json::array();
  for (const TMachineChange& Change : Probes.Changes) {
    Changes.push_back(
        {{"from_s", Change.FromSeconds}, {"to_s", Change.ToSeconds}, {"percent", Change.Percent}});
  }
  return {{"cpus", Cpus},
          {"cpu", Probes.Cpu},
          {"cpu_asked", Probes.CpuAsked},
          {"warmup_seconds", Probes.WarmupSeconds},
          {"warmup_settled", Probes.WarmupSettled},
          {"samples", Samples},
          {"changes", Changes}};
}

TProbes ProbesFrom(const TReader& In) {
  TProbes Probes;
  for (const TReader& Item : In["cpus"].Items()) {
    // OthersPercent starts empty and is set through back() only when the record has it, so an
    // unknown share stays apart from 0.
    Probes.Cpus.push_back({Item["cpu"].Int32(0), ProbeTimesFrom(Item["ns"]), std::nullopt});
    if (Item.Has("others_percent"))
      Probes.Cpus.back().OthersPercent = Item["others_percent"].Number(0, 100);
  }
  // -1 is allowed here, unlike in the list of probed CPUs above, whose numbers start at 0.
  Probes.Cpu = In["cpu"].Int32(-1);
  Probes.CpuAsked = In["cpu_asked"].Bool();
  Probes.WarmupSeconds = In["warmup_seconds"].Number(0);
  Probes.WarmupSettled = In["warmup_settled"].Bool();
  for (const TReader& Item : In["samples"].Items()) {
    Probes.Samples.push_back({Item["at_s"].Number(0), ProbeTimesFrom(Item["ns"]),
                              Item["off_cpu_percent"].Number(0, 100)});
  }
  for (const TReader& Item : In["changes"].Items()) {
    // The two times cannot be negative, but the percentage can, so it alone has no lower bound.
    Probes.Changes.push_back(
        {Item["from_s"].Number(0), Item["to_s"].Number(0), Item["percent"].Number()});
  }
  return Probes;
}

// Falls back to "unknown", a word in none of the tables, so a value without a name is refused when
// the record is read.
template <class TEnum, std::size_t Count>
const char* NameOf(TEnum Value, const std::pair<TEnum, const char*> (&Names)[Count]) {
  for (const auto& [Each, Name] : Names) {
    if (Each == Value)
      return Name;
  }
  return "unknown";
}

// Pads with zeros to the 16 digits that Hex64 demands: 42 becomes 000000000000002a. The 17th
// character is the terminator.
std::string Hex(uint64_t Value) {
  char Text[17];
  std::snprintf(Text, sizeof Text, "%016" PRIx64, Value);
  return Text;
}

json StatsToJson(const TStatistics& Stats) {
  return {{"count", Stats.Count},
          {"median_ns", Stats.Median},
          {"min_ns", Stats.Minimum},
          {"mean_ns", Stats.Mean},
          {"mad_ns", Stats.Mad},
          {"err_percent", Stats.ErrPercent},
          // err% and MAD need two samples: say so rather than let 0 read as exact.
          {"err_known", Stats.Count >= 2},
          {"unstable", Stats.Unstable}};
}

// "err_known" is not read back, since it follows from the count.
TStatistics StatsFromJson(const TReader& In) {
  TStatistics Stats;
  Stats.Count = In["count"].Int32(0);
  Stats.Median = In["median_ns"].Number(0);
  Stats.Minimum = In["min_ns"].Number(0);
  Stats.Mean = In["mean_ns"].Number(0);
  Stats.Mad = In["mad_ns"].Number(0);
  Stats.ErrPercent = In["err_percent"].Number(0);
  Stats.Unstable = In["unstable"].Bool();
  return Stats;
}

// A missing budget or seed is written as null, so both keys are always there and "none" is stated
// outright.
json PolicyToJson(const TPolicy& Policy) {
  json Out{{"precision_percent", Policy.PrecisionPercent},
           {"budget_seconds", nullptr},
           {"seed", nullptr},
           {"min_samples", Policy.MinSamples},
           {"max_samples", Policy.MaxSamples},
           {"count_operations", Policy.CountOperations}};
  if (Policy.BudgetSeconds)
    Out["budget_seconds"] = *Policy.BudgetSeconds;
  if (Policy.Seed)
    Out["seed"] = *Policy.Seed;
  // With events off neither key is written, and PlanFrom leaves both fields at their defaults. A
  // number of inputs set in such a policy does not survive the round trip.
  if (Policy.MachineEvents) {
    Out["machine_events"] = true;
    Out["machine_event_inputs"] = Policy.MachineEventInputs;
  }
  return Out;
}

// Used for the fault of a single cell and for the run's own list of faults, which thus share one
// layout.
json FaultToJson(const TFault& Fault) {
  return {{"method", Fault.Method},
          {"where", Fault.Where},
          {"kind", NameOf(Fault.Kind, kFaultNames)},
          {"detail", Fault.Detail},
          {"input_file", Fault.InputFile}};
}

TFault FaultFrom(const TReader& In) {
  TFault Fault;
  Fault.Method = In["method"].String();
  Fault.Where = In["where"].String();
  Fault.Kind = In["kind"].Enum(kFaultNames);
  Fault.Detail = In["detail"].String();
  Fault.InputFile = In["input_file"].String();
  return Fault;
}

// Shared by PlanFromJson and RunFromJson. The policy's keys come first in doubt: those read
// without a Has test must be present even in old records.
TPlan PlanFrom(const TReader& In) {
  TPlan Plan;
  for (const TReader& Item : In["methods"].Items())
    Plan.Methods.push_back(Item.Name());
  for (const TReader& Item : In["patterns"].Items())
    Plan.Patterns.push_back(Item.Name());
  for (const TReader& Item : In["sizes"].Items())
    Plan.Sizes.push_back(Item.Int32(1, kMaxPlanSize));
  const TReader Policy = In["policy"];
  Plan.Policy.PrecisionPercent = Policy["precision_percent"].Number(0, 100);
  // null is "no budget", not "the default budget".
  Plan.Policy.BudgetSeconds.reset();
  if (Policy.Has("budget_seconds"))
    Plan.Policy.BudgetSeconds = Policy["budget_seconds"].Number(0);
  if (Policy.Has("seed"))
    Plan.Policy.Seed = Policy["seed"].Unsigned();
  Plan.Policy.MinSamples = Policy["min_samples"].Int32(1);
  Plan.Policy.MaxSamples = Policy["max_samples"].Int32(1);
  Plan.Policy.CountOperations = Policy["count_operations"].Bool();
  // "machine_events" speaks for both keys: once it is there, "machine_event_inputs" must be too.
  if (Policy.Has("machine_events")) {
    Plan.Policy.MachineEvents = Policy["machine_events"].Bool();
    Plan.Policy.MachineEventInputs = Policy["machine_event_inputs"].Int32(1, kMaxEventInputs);
  }
  if (In.Has("data_file")) {
    // Any int32_t is a valid value here, negative ones included; these are the numbers to sort,
    // not sizes.
    for (const TReader& Item : In["data_file"].Items())
      Plan.DataFile.push_back(Item.Int32());
  }
  if (In.Has("baseline"))
    Plan.Baseline = In["baseline"].Name();
  // Records made before plugins have none.
  if (In.Has("plugins")) {
    for (const TReader& Item : In["plugins"].Items()) {
      TPlanPlugin Plugin;
      Plugin.File = Item["file"].String();
      // Relative to what? A record read elsewhere must never name a library
      // that resolves against the reader's current folder.
      if (Plugin.File.empty() || Plugin.File.front() != '/')
        Item["file"].Fail("a plugin's file must be an absolute path");
      Plugin.Checksum = Item["checksum"].String();
      // May be empty until LoadPlanPlugins has filled it in; anything else has to be a whole
      // SHA-256 in lower case.
      if (!Plugin.Checksum.empty() &&
          (Plugin.Checksum.size() != 64 ||
           Plugin.Checksum.find_first_not_of("0123456789abcdef") != std::string::npos)) {
        Item["checksum"].Fail("expected 64 lower-case hex digits");
      }
      // Filled in by the worker that loads it; empty in a request.
      if (!Item["name"].String().empty())
        Plugin.Name = Item["name"].Name();
      // TPlanPlugin gets no id from the record. PlanToJson derives it from the file and this check
      // does so again, so a file path edited without its id, or the other way round, is refused.
      if (Item["id"].String() != PluginMethodId(Plugin.File)) {
        Item["id"].Fail("is not the id of its file (" + PluginMethodId(Plugin.File) + ")");
      }
      Plan.Plugins.push_back(std::move(Plugin));
    }
  }
  return Plan;
}

// The figures must be the samples': a record whose statistics say
// otherwise would show one thing in a table and another in a comparison.
void CheckFiguresAgainstSamples(const TCell& Cell, const TReader& In) {
  // A fresh cell gets just the batch and the samples, and its figures are worked out again from
  // those. If UpdateCellStatistics came to depend on another field, that field would have to be
  // copied here as well, or valid records would be refused.
  TCell Recomputed;
  Recomputed.Batch = Cell.Batch;
  Recomputed.Samples = Cell.Samples;
  UpdateCellStatistics(Recomputed);
  // The tolerance is relative: a median of 1000 ns may be off by 0.000001 ns. The comparison has
  // to be <= because two zeros give 0 on both sides. A zero against anything else always differs.
  const auto Same = [](double Read, double Computed) {
    // Written with full precision; allow only for the last bits of rounding.
    return std::fabs(Read - Computed) <= 1e-9 * std::max(std::fabs(Read), std::fabs(Computed));
  };
  // Block is the key in the cell, "stats" or "undisturbed", so a mismatch is reported at the
  // figure itself, for example /cells/0/stats/median_ns.
  const auto Check = [&](const char* Block, const TStatistics& Read, const TStatistics& Computed) {
    const TReader Stats = In[Block];
    const std::pair<const char*, std::pair<double, double>> Figures[] = {
        {"median_ns", {Read.Median, Computed.Median}},
        {"min_ns", {Read.Minimum, Computed.Minimum}},
        {"mean_ns", {Read.Mean, Computed.Mean}},
        {"mad_ns", {Read.Mad, Computed.Mad}},
        {"err_percent", {Read.ErrPercent, Computed.ErrPercent}},
        {"count", {Read.Count, Computed.Count}}};
    for (const auto& [Name, Values] : Figures) {
      if (!Same(Values.first, Values.second)) {
        char Text[160];
        // 17 significant digits tell any two different doubles apart, so the message cannot show
        // two equal numbers that failed the test.
        std::snprintf(Text, sizeof Text, "is %.17g, but the cell's samples give %.17g",
                      Values.first, Values.second);
        Stats[Name].Fail(Text);
      }
    }
    if (Read.Unstable != Computed.Unstable)
      Stats["unstable"].Fail("does not agree with the cell's samples");
  };
  Check("stats", Cell.Stats, Recomputed.Stats);
  Check("undisturbed", Cell.Undisturbed, Recomputed.Undisturbed);
  if (Cell.PreemptedSamples != Recomputed.PreemptedSamples)
    In["preempted_samples"].Fail("does not match the samples marked preempted");
}

// Index: the sample's place in its cell, which names its inputs in records
// from before passes.
TSample SampleFrom(const TReader& Item, int64_t Index) {
  // The index matters only when the record has no "pass"; otherwise the repetition is read from
  // the sample.
  TSample Sample;
  Sample.BatchNanoseconds = Item["batch_ns"].Int(0);
  Sample.CpuNanoseconds = Item["cpu_ns"].Int(0);
  Sample.InvoluntarySwitches = Item["involuntary_switches"].Int(0);
  Sample.Preempted = Item["preempted"].Bool();
  Sample.InputChecksum = Item["input_checksum"].Hex64();
  // Since version 3.
  if (Item.Has("pass")) {
    // "pass" stands for the whole group: with it, the process, repetition and time become
    // required.
    Sample.Pass = Item["pass"].Int32(0);
    Sample.Process = Item["process"].Int32(0);
    Sample.Repetition = Item["repetition"].Int(0);
    Sample.AtSeconds = Item["at_s"].Number(0);
  } else {
    Sample.Repetition = Index;
  }
  if (Item.Has("state_ns"))
    Sample.StateNs = Item["state_ns"].Number(0);
  return Sample;
}

// The order matters in the middle: batch, samples and both sets of figures must be in Cell before
// they are checked against each other. What comes after is independent of that check.
TCell CellFrom(const TReader& In) {
  TCell Cell;
  Cell.Method = In["method"].Name();
  Cell.MethodId = In["method_id"].Name();
  Cell.Pattern = In["pattern"].Name();
  Cell.N = In["n"].Int32(0);
  Cell.Status = In["status"].Enum(kStatusNames);
  Cell.PredictedSeconds = In["predicted_seconds"].Number(0);
  Cell.Batch = In["batch"].Int32(1);
  // The size before push_back is the new sample's index: 0 for the first, 1 for the second.
  for (const TReader& Item : In["samples"].Items())
    Cell.Samples.push_back(SampleFrom(Item, static_cast<int64_t>(Cell.Samples.size())));
  Cell.Stats = StatsFromJson(In["stats"]);
  Cell.Undisturbed = StatsFromJson(In["undisturbed"]);
  Cell.PreemptedSamples = In["preempted_samples"].Int32(0);
  // The recomputation below would find this too; testing it first gives a plainer message for the
  // simplest mismatch.
  if (Cell.Stats.Count != static_cast<int32_t>(Cell.Samples.size())) {
    In["stats"]["count"].Fail("does not match the number of samples");
  }
  CheckFiguresAgainstSamples(Cell, In);
  if (In.Has("counts")) {
    const TReader Counts = In["counts"];
    // Built apart and assigned at the end. When "counts" is null, Cell.Counts stays empty, which
    // means not counted and differs from counts of zero.
    TCellCounts Result;
    Result.Counts.Comparisons = Counts["comparisons"].Int(0);
    Result.Counts.Stores = Counts["stores"].Int(0);
    Result.Counts.Moves = Counts["moves"].Int(0);
    Result.Counts.PeakPending = Counts["peak_pending"].Int(0);
    Result.Inversions = Counts["inversions"].Int(0);
    for (const TReader& Item : Counts["checks"].Items()) {
      TCountCheck Check;
      Check.Quantity = Item["quantity"].String();
      Check.Kind = Item["kind"].Enum(kCheckNames);
      Check.Passed = Item["passed"].Bool();
      Check.Measured = Item["measured"].Int();
      Check.Low = Item["low"].Int();
      Check.High = Item["high"].Int();
      Check.Formula = Item["formula"].String();
      Result.Checks.push_back(Check);
    }
    Cell.Counts = Result;
  }
  // Required even when there is nothing to say: CellToJson writes an empty string then.
  Cell.CountsNote = In["counts_note"].String();
  Cell.SortNanoseconds = In["sort_ns"].Int(0);
  Cell.EngineNanoseconds = In["engine_ns"].Int(0);
  if (In.Has("fault")) {
    Cell.Fault = FaultFrom(In["fault"]);
  }
  if (In.Has("machine_events"))
    Cell.Events = EventsFrom(In["machine_events"]);
  if (In.Has("machine_events_note"))
    Cell.EventsNote = In["machine_events_note"].String();
  // Since version 2.
  if (In.Has("from_s")) {
    // "from_s" answers for all three keys. Its value is the lower bound of "to_s", so a cell that
    // ends before it starts is refused, while equal times pass.
    Cell.FromSeconds = In["from_s"].Number(0);
    Cell.ToSeconds = In["to_s"].Number(Cell.FromSeconds);
    Cell.MachineChanged = In["machine_changed"].Bool();
  }
  // Since version 3.
  if (In.Has("interval")) {
    const TReader Interval = In["interval"];
    // Read into a local first because it bounds the upper end: low 120 with high 110 fails at
    // high_ns as out of range.
    const double Low = Interval["low_ns"].Number(0);
    Cell.Interval = TMedianInterval{Low, Interval["high_ns"].Number(Low),
                                    Interval["detectable_percent"].Number(0)};
  }
  if (In.Has("two_levels")) {
    const TReader Levels = In["two_levels"];
    const double Low = Levels["low_ns"].Number(0);
    // Each level needs at least one pass behind it, or it would not be a level.
    Cell.TwoLevels = TTwoLevels{Low, Levels["high_ns"].Number(Low), Levels["low_passes"].Int32(1),
                                Levels["high_passes"].Int32(1)};
  }
  if (In.Has("vs_baseline")) {
    const TReader Against = In["vs_baseline"];
    TBaselineRatio Ratio;
    Ratio.Baseline = Against["baseline"].Name();
    Ratio.Pairs = Against["pairs"].Int32(0);
    Ratio.Ratio = Against["ratio"].Number(0);
    // Low and high come as a pair: with "low" present, "high" is required and may not be below it.
    // Code that tests only Low before using High, as CellToJson and RunToCsv do, relies on this.
    if (Against.Has("low")) {
      Ratio.Low = Against["low"].Number(0);
      Ratio.High = Against["high"].Number(*Ratio.Low);
    }
    Ratio.Verdict = Against["verdict"].Enum(kBaselineVerdictNames);
    Cell.VsBaseline = Ratio;
  }
  return Cell;
}

}  // namespace

// A data file, baseline or plugin list that is empty leaves its key out, and PlanFrom reads the
// absence as empty again.
json PlanToJson(const TPlan& Plan) {
  json Out{{"methods", Plan.Methods},
           {"patterns", Plan.Patterns},
           {"sizes", Plan.Sizes},
           {"policy", PolicyToJson(Plan.Policy)}};
  if (!Plan.DataFile.empty())
    Out["data_file"] = Plan.DataFile;
  if (!Plan.Baseline.empty())
    Out["baseline"] = Plan.Baseline;
  if (!Plan.Plugins.empty()) {
    json Plugins = json::array();
    for (const TPlanPlugin& Plugin : Plan.Plugins) {
      // In the JSON library a brace list made up of pairs that each begin with a string becomes an
      // object, so this adds one object with four keys, not nested arrays.
      Plugins.push_back({{"file", Plugin.File},
                         {"checksum", Plugin.Checksum},
                         {"name", Plugin.Name},
                         {"id", PluginMethodId(Plugin.File)}});
    }
    Out["plugins"] = Plugins;
  }
  return Out;
}

// The document is itself the plan here, so places in errors start at its root: /sizes/0, not
// /plan/sizes/0 as in a whole record.
TPlan PlanFromJson(const json& Document, const std::string& Source) {
  return PlanFrom(TReader(Document, Source, ""));
}

json SampleToJson(const TSample& Sample) {
  json Out = {{"batch_ns", Sample.BatchNanoseconds},
              {"cpu_ns", Sample.CpuNanoseconds},
              {"involuntary_switches", Sample.InvoluntarySwitches},
              {"preempted", Sample.Preempted},
              {"input_checksum", Hex(Sample.InputChecksum)},
              {"pass", Sample.Pass},
              {"process", Sample.Process},
              {"repetition", Sample.Repetition},
              {"at_s", Sample.AtSeconds}};
  // Left out when there was no probe, so that 0 is not taken for a measured time; SampleFrom then
  // keeps the default.
  if (Sample.StateNs > 0)
    Out["state_ns"] = Sample.StateNs;
  return Out;
}

// A lone sample has no place in a cell, hence index 0. SampleToJson always writes "pass", so the
// index plays no part for what it wrote.
TSample SampleFromJson(const json& Document, const std::string& Source) {
  return SampleFrom(TReader(Document, Source, ""), 0);
}

// Optional parts are added after the fixed ones and only when the cell has them. "counts" is the
// exception: it is always written, as null when nothing was counted.
json CellToJson(const TCell& Cell) {
  json Samples = json::array();
  for (const TSample& Sample : Cell.Samples)
    Samples.push_back(SampleToJson(Sample));
  json Out{{"method", Cell.Method},
           {"method_id", Cell.MethodId},
           {"pattern", Cell.Pattern},
           {"n", Cell.N},
           {"status", NameOf(Cell.Status, kStatusNames)},
           {"predicted_seconds", Cell.PredictedSeconds},
           {"batch", Cell.Batch},
           {"samples", Samples},
           {"stats", StatsToJson(Cell.Stats)},
           {"undisturbed", StatsToJson(Cell.Undisturbed)},
           {"preempted_samples", Cell.PreemptedSamples},
           {"counts", nullptr},
           {"counts_note", Cell.CountsNote},
           {"sort_ns", Cell.SortNanoseconds},
           {"engine_ns", Cell.EngineNanoseconds},
           {"from_s", Cell.FromSeconds},
           {"to_s", Cell.ToSeconds},
           {"machine_changed", Cell.MachineChanged}};
  if (Cell.Interval) {
    Out["interval"] = {{"low_ns", Cell.Interval->Low},
                       {"high_ns", Cell.Interval->High},
                       {"detectable_percent", Cell.Interval->DetectablePercent}};
  }
  if (Cell.TwoLevels) {
    Out["two_levels"] = {{"low_ns", Cell.TwoLevels->Low},
                         {"high_ns", Cell.TwoLevels->High},
                         {"low_passes", Cell.TwoLevels->LowPasses},
                         {"high_passes", Cell.TwoLevels->HighPasses}};
  }
  if (Cell.VsBaseline) {
    json Against{{"baseline", Cell.VsBaseline->Baseline},
                 {"pairs", Cell.VsBaseline->Pairs},
                 {"ratio", Cell.VsBaseline->Ratio},
                 {"verdict", NameOf(Cell.VsBaseline->Verdict, kBaselineVerdictNames)}};
    // Without an interval neither bound is written. High is read unchecked, so it must be set
    // whenever Low is.
    if (Cell.VsBaseline->Low) {
      Against["low"] = *Cell.VsBaseline->Low;
      Against["high"] = *Cell.VsBaseline->High;
    }
    Out["vs_baseline"] = Against;
  }
  if (Cell.Counts) {
    json Checks = json::array();
    for (const TCountCheck& Check : Cell.Counts->Checks) {
      Checks.push_back({{"quantity", Check.Quantity},
                        {"kind", NameOf(Check.Kind, kCheckNames)},
                        {"passed", Check.Passed},
                        {"measured", Check.Measured},
                        {"low", Check.Low},
                        {"high", Check.High},
                        {"formula", Check.Formula}});
    }
    const TOperationCounts& Counts = Cell.Counts->Counts;
    // Replaces the null put there above.
    Out["counts"] = {{"comparisons", Counts.Comparisons},
                     {"stores", Counts.Stores},
                     {"moves", Counts.Moves},
                     {"peak_pending", Counts.PeakPending},
                     {"inversions", Cell.Counts->Inversions},
                     {"checks", Checks}};
  }
  if (Cell.Fault) {
    Out["fault"] = FaultToJson(*Cell.Fault);
  }
  if (Cell.Events)
    Out["machine_events"] = EventsToJson(*Cell.Events);
  if (!Cell.EventsNote.empty())
    Out["machine_events_note"] = Cell.EventsNote;
  return Out;
}

// Makes all of CellFrom's checks, including the recomputed figures, but not the limit on the
// number of samples: that needs the plan and is left to RunFromJson.
TCell CellFromJson(const json& Document, const std::string& Source) {
  return CellFrom(TReader(Document, Source, ""));
}

// Gathers the lists first and then builds the document around them. Parts that a run may lack
// follow as separate keys, and RunFromJson asks for each of those with Has.
json RunToJson(const TRunResult& Run) {
  json Cells = json::array();
  for (const TCell& Cell : Run.Cells)
    Cells.push_back(CellToJson(Cell));
  json Growth = json::array();
  for (const TGrowthFit& Fit : Run.Growth) {
    json Slopes = json::array();
    for (const auto& Slope : Fit.LocalSlopes) {
      Slopes.push_back(
          {{"from_n", Slope.FromN}, {"to_n", Slope.ToN}, {"exponent", Slope.Exponent}});
    }
    Growth.push_back({{"method", Fit.Method},
                      {"pattern", Fit.Pattern},
                      {"points", Fit.Points},
                      {"exponent", Fit.Exponent},
                      {"coefficient_ns", Fit.Coefficient},
                      {"r_squared", Fit.RSquared},
                      {"best_class", Fit.BestClass},
                      {"best_class_rms_error", Fit.BestClassRmsError},
                      // Fewer than two timed sizes fit nothing: the zeros above mean that.
                      {"fitted", Fit.Points >= 2},
                      {"exponent_half_width", Fit.ExponentHalfWidth},
                      {"count_class", Fit.CountClass},
                      {"comparisons_class", Fit.ComparisonsClass},
                      {"stores_class", Fit.StoresClass},
                      {"local_slopes", Slopes}});
  }
  json Stability = json::array();
  for (const TStabilityRow& Row : Run.Stability) {
    Stability.push_back({{"method", Row.Method},
                         {"stable", Row.Result.Stable},
                         {"counter_example", Row.Result.CounterExample},
                         {"expected_stable", Row.Expected}});
  }
  json Warnings = json::array();
  for (const TWarning& Warning : Run.Warnings) {
    Warnings.push_back({{"kind", NameOf(Warning.Kind, kWarningNames)},
                        {"value", Warning.Value},
                        {"detail", Warning.Detail}});
  }
  // An unknown load is written as null rather than 0, which would read as an idle machine.
  const auto Load = [](const std::optional<double>& Value) {
    return Value ? json(*Value) : json(nullptr);
  };
  // The order of the keys here is not the order in the file, as nlohmann::json keeps an object's
  // keys sorted. The version is the current one, even for a run that was read from an older
  // record.
  json Out{
      {"format", kRecordFormat},
      {"version", kRecordVersion},
      {"program",
       {{"version", Run.Build.Version},
        {"commit", Run.Build.Commit},
        {"compiler", Run.Build.Compiler},
        {"build_type", Run.Build.BuildType},
        {"flags", Run.Build.Flags},
        {"sanitizers", Run.Build.Sanitizers},
        {"optimised", Run.Build.Optimised}}},
      {"machine",
       {{"cpu_model", Run.Machine.CpuModel},
        {"logical_cpus", Run.Machine.LogicalCpus},
        {"governor", Run.Machine.Governor},
        {"kernel", Run.Machine.Kernel},
        {"load_at_start", Load(Run.Machine.LoadAtStart)},
        {"load_at_end", Load(Run.Machine.LoadAtEnd)}}},
      {"started_utc", Run.StartedUtc},
      {"elapsed_seconds", Run.ElapsedSeconds},
      {"clock_granularity_ns", Run.ClockGranularityNs},
      {"seed", Run.Seed},
      {"partial", Run.Partial},
      {"plan", PlanToJson(Run.Plan)},
      {"cells", Cells},
      {"growth", Growth},
      {"stability", Stability},
      {"warnings", Warnings},
      {"overhead",
       {{"sort_seconds", Run.Overhead.SortSeconds},
        {"prepare_seconds", Run.Overhead.PrepareSeconds},
        {"verify_seconds", Run.Overhead.VerifySeconds},
        {"count_seconds", Run.Overhead.CountSeconds},
        {"probe_seconds", Run.Overhead.ProbeSeconds},
        {"simulator_seconds", Run.Overhead.SimulatorSeconds}}},
  };
  if (!Run.Faults.empty()) {
    json Faults = json::array();
    for (const TFault& Fault : Run.Faults)
      Faults.push_back(FaultToJson(Fault));
    Out["faults"] = Faults;
  }
  if (Run.Probes)
    Out["probes"] = ProbesToJson(*Run.Probes);
  if (Run.Simulator) {
    Out["event_simulator"] = {{"version", Run.Simulator->Version},
                              {"i1", Run.Simulator->I1},
                              {"d1", Run.Simulator->D1},
                              {"ll", Run.Simulator->LL}};
  }
  if (Run.Drift) {
    Out["machine_drift"] = {{"percent", Run.Drift->Percent}, {"runs", Run.Drift->Runs}};
    // The level is a key of its own inside the drift, since a drift may be known without it.
    if (Run.Drift->LevelPercent)
      Out["machine_drift"]["level_percent"] = *Run.Drift->LevelPercent;
  }
  return Out;
}

TRunResult RunFromJson(const json& Document, const std::string& Source) {
  const TReader In(Document, Source, "");
  // Looks at the document directly, so that any other JSON is told apart as "not a record" instead
  // of failing on some missing key. The order of the tests matters: operator[] on a const object
  // is undefined for an absent key, so contains must come before it.
  if (!Document.is_object() || !Document.contains("format") || !Document["format"].is_string() ||
      Document["format"] != kRecordFormat) {
    In.Fail(std::string("not a ") + kRecordFormat + " document");
  }
  // Used only to turn away newer records. What an older record lacks is decided key by key through
  // Has, not by this number.
  const int64_t Version = In["version"].Int(1);
  if (Version > kRecordVersion) {
    In["version"].Fail("format version " + std::to_string(Version) +
                       " is newer than this program reads (" + std::to_string(kRecordVersion) +
                       ")");
  }
  TRunResult Run;
  const TReader Program = In["program"];
  Run.Build.Version = Program["version"].String();
  Run.Build.Commit = Program["commit"].String();
  Run.Build.Compiler = Program["compiler"].String();
  Run.Build.BuildType = Program["build_type"].String();
  Run.Build.Flags = Program["flags"].String();
  Run.Build.Sanitizers = Program["sanitizers"].String();
  Run.Build.Optimised = Program["optimised"].Bool();
  const TReader Machine = In["machine"];
  Run.Machine.CpuModel = Machine["cpu_model"].String();
  // The upper limit is 1048576, far within an int, so the cast keeps the value.
  Run.Machine.LogicalCpus = static_cast<int>(Machine["logical_cpus"].Int(1, 1 << 20));
  Run.Machine.Governor = Machine["governor"].String();
  Run.Machine.Kernel = Machine["kernel"].String();
  if (Machine.Has("load_at_start"))
    Run.Machine.LoadAtStart = Machine["load_at_start"].Number(0);
  if (Machine.Has("load_at_end"))
    Run.Machine.LoadAtEnd = Machine["load_at_end"].Number(0);
  Run.StartedUtc = In["started_utc"].String();
  Run.ElapsedSeconds = In["elapsed_seconds"].Number(0);
  Run.ClockGranularityNs = In["clock_granularity_ns"].Number(0);
  Run.Seed = In["seed"].Unsigned();
  Run.Partial = In["partial"].Bool();
  // Read before the cells, because the plan's max_samples limits how many samples each of them may
  // hold.
  Run.Plan = PlanFrom(In["plan"]);
  for (const TReader& Item : In["cells"].Items()) {
    Run.Cells.push_back(CellFrom(Item));
    const auto Samples = static_cast<int64_t>(Run.Cells.back().Samples.size());
    // With max_samples 30, a cell of 31 samples is refused at /cells/0/samples. This comes after
    // CellFrom, so errors within the cell are reported first.
    if (Samples > Run.Plan.Policy.MaxSamples) {
      Item["samples"].Fail("holds " + std::to_string(Samples) + " samples; its plan allows " +
                           std::to_string(Run.Plan.Policy.MaxSamples));
    }
  }
  for (const TReader& Item : In["growth"].Items()) {
    TGrowthFit Fit;
    Fit.Method = Item["method"].Name();
    Fit.Pattern = Item["pattern"].String();
    Fit.Points = Item["points"].Int32(0);
    // Unbounded, since the slope is negative when the times fall as N grows.
    Fit.Exponent = Item["exponent"].Number();
    Fit.Coefficient = Item["coefficient_ns"].Number(0);
    Fit.RSquared = Item["r_squared"].Number();
    Fit.BestClass = Item["best_class"].String();
    Fit.BestClassRmsError = Item["best_class_rms_error"].Number(0);
    // Older records have no interval and no classes from counts.
    if (Item.Has("exponent_half_width"))
      Fit.ExponentHalfWidth = Item["exponent_half_width"].Number(0);
    // The three classes came together, so one key answers for all; without it they stay empty.
    if (Item.Has("count_class")) {
      Fit.CountClass = Item["count_class"].String();
      Fit.ComparisonsClass = Item["comparisons_class"].String();
      Fit.StoresClass = Item["stores_class"].String();
    }
    for (const TReader& Slope : Item["local_slopes"].Items()) {
      Fit.LocalSlopes.push_back(
          {Slope["from_n"].Int32(1), Slope["to_n"].Int32(1), Slope["exponent"].Number()});
    }
    Run.Growth.push_back(std::move(Fit));
  }
  for (const TReader& Item : In["stability"].Items()) {
    TStabilityRow Row;
    Row.Method = Item["method"].Name();
    Row.Result.Stable = Item["stable"].Bool();
    Row.Result.CounterExample = Item["counter_example"].String();
    Row.Expected = Item["expected_stable"].Bool();
    Run.Stability.push_back(std::move(Row));
  }
  for (const TReader& Item : In["warnings"].Items()) {
    // The kind must be in kWarningNames: a record with a warning this program does not know cannot
    // be read.
    Run.Warnings.push_back(
        {Item["kind"].Enum(kWarningNames), Item["value"].Number(), Item["detail"].String()});
  }
  const TReader Overhead = In["overhead"];
  // The first four figures are required; probe and simulator time are optional and keep their
  // defaults when absent.
  Run.Overhead.SortSeconds = Overhead["sort_seconds"].Number(0);
  Run.Overhead.PrepareSeconds = Overhead["prepare_seconds"].Number(0);
  Run.Overhead.VerifySeconds = Overhead["verify_seconds"].Number(0);
  Run.Overhead.CountSeconds = Overhead["count_seconds"].Number(0);
  if (Overhead.Has("probe_seconds"))
    Run.Overhead.ProbeSeconds = Overhead["probe_seconds"].Number(0);
  if (Overhead.Has("simulator_seconds"))
    Run.Overhead.SimulatorSeconds = Overhead["simulator_seconds"].Number(0);
  if (In.Has("faults")) {
    for (const TReader& Item : In["faults"].Items())
      Run.Faults.push_back(FaultFrom(Item));
  }
  if (In.Has("probes"))
    Run.Probes = ProbesFrom(In["probes"]);
  if (In.Has("event_simulator")) {
    const TReader Simulator = In["event_simulator"];
    Run.Simulator = TEventSimulator{Simulator["version"].String(), Simulator["i1"].String(),
                                    Simulator["d1"].String(), Simulator["ll"].String()};
  }
  if (In.Has("machine_drift")) {
    const TReader Drift = In["machine_drift"];
    // The braces at the end leave the level empty until the test below finds one.
    Run.Drift = TMachineDrift{Drift["percent"].Number(0, 100), Drift["runs"].Int32(1), {}};
    // A level at or below -100% would be a run that took no time.
    if (Drift.Has("level_percent"))
      Run.Drift->LevelPercent = Drift["level_percent"].Number(-99.999, 1e6);
  }
  return Run;
}

std::string RecordText(const TRunResult& Run) {
  // The JSON library writes NaN and infinity as null, which Number refuses on reading, so figures
  // must be finite to survive. For a string that is not valid UTF-8 dump throws the library's own
  // exception, not ERecordError.
  return RunToJson(Run).dump(2) + "\n";
}

TRunResult ParseRecord(const std::string& Text, const std::string& Source) {
  json Document;
  // Only the parsing is inside the try block: RunFromJson's errors already name their place and
  // pass through unchanged.
  try {
    // parse_error derives from json::exception, so its handler has to stay first, or the byte
    // position would be lost to the general one.
    Document = json::parse(Text);
  } catch (const json::parse_error& Error) {
    throw ERecordError(Source + ": byte " + std::to_string(Error.byte) + ": not valid JSON");
  } catch (const json::exception& Error) {
    // A number beyond a double ("1E400") is valid JSON that the parser refuses.
    throw ERecordError(Source + ": " + Error.what());
  }
  // Document is local, and the readers refer into it; the run returned holds copies of its own.
  return RunFromJson(Document, Source);
}

void WriteRecord(const TRunResult& Run, const std::string& Path) {
  // The text is complete before the file layer is called, so an exception while building it leaves
  // the file as it was.
  const platform::TWriteResult Result = platform::ReplaceFileContents(Path, RecordText(Run));
  if (Result.Status != platform::TWriteStatus::Written) {
    throw ERecordError(Path + ": cannot write: " + platform::SystemErrorText(Result.Error));
  }
}

// Gives other code, such as the CSV's run_warnings column, the record's own words without exposing
// the table.
const char* WarningKindName(TWarningKind Kind) {
  return NameOf(Kind, kWarningNames);
}

TRunResult ReadRecord(const std::string& Path) {
  // The loader's file layer: it refuses pipes and devices instead of
  // blocking on them.
  platform::TInputFile File;
  std::vector<unsigned char> Bytes;
  // Close is called only after a full read, and a failure to close counts as a failure to read.
  // Code holds the first error met, which the message then puts into words.
  int Code = File.OpenAndReadAll(Path, Bytes);
  if (Code == platform::kIoSuccess)
    Code = File.Close();
  if (Code != platform::kIoSuccess) {
    throw ERecordError(Path + ": cannot read: " + InOutErrorMessage(Code));
  }
  // The path goes along as the source, so errors in the content name the file just as errors in
  // reading it do.
  return ParseRecord(std::string(Bytes.begin(), Bytes.end()), Path);
}

}  // namespace sortbench::lab
