// Run records: a record reads back into what was written, and every kind
// of broken record is refused with the file and the place named.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "lab/measure/Runner.h"
#include "lab/record/Record.h"
#include "tests/SmallTmpfs.h"
#include "tests/TempDir.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

// A small real run: the three kinds of data a record holds all appear
// (samples, counts with checks, growth fits, stability).
const TRunResult& SmallRun() {
  // The function-local static measures on the first call and hands later callers the same object,
  // so the tests share one real run. A test that wants to change it takes a copy. Its times differ
  // from one program run to the next, so tests compare them with the run itself, not with fixed
  // figures.
  static const TRunResult Run = [] {
    TPlan Plan;
    Plan.Methods = {"quick", "straight-insertion"};
    Plan.Patterns = {"random", "file"};
    Plan.DataFile = {5, -1, 3};
    Plan.Sizes = {10, 2000};
    Plan.Policy.Seed = 42;
    Plan.Policy.BudgetSeconds = 5.0;
    // More than one sample per cell matters to the MoreSamplesThanThePlanAllows case below, which
    // lowers the plan's maximum to 1 and expects the samples to exceed it.
    Plan.Policy.MinSamples = 3;
    Plan.Policy.MaxSamples = 3;
    TRunOptions Options;
    Options.MeasuringConditions = false;
    return RunPlan(Plan, Options);
  }();
  return Run;
}

TEST(RecordTest, ARecordReadsBackIntoTheSameRun) {
  const TRunResult& Run = SmallRun();
  // These two must be ASSERTs: indexing an empty vector or reading through an empty optional below
  // would be undefined.
  ASSERT_FALSE(Run.Cells.empty());
  ASSERT_TRUE(Run.Cells[0].Counts.has_value());
  const std::string Text = RecordText(Run);
  const TRunResult Back = ParseRecord(Text, "memory");
  // Written again, the read-back run gives the very same bytes.
  EXPECT_EQ(RecordText(Back), Text);
  // Equal text cannot show a member the writer leaves out, since it would be absent from both
  // texts. These checks compare the read-back run with the one in memory instead.
  EXPECT_EQ(Back.Seed, 42u);
  EXPECT_EQ(Back.Plan.DataFile, Run.Plan.DataFile);
  ASSERT_EQ(Back.Cells.size(), Run.Cells.size());
  EXPECT_EQ(Back.Cells[0].Samples[0].InputChecksum, Run.Cells[0].Samples[0].InputChecksum);
  EXPECT_EQ(Back.Cells[0].Counts->Counts, Run.Cells[0].Counts->Counts);
  // Counted at two sizes on random input: a class from the counts.
  const auto Random = std::find_if(Run.Growth.begin(), Run.Growth.end(),
                                   [](const TGrowthFit& Fit) { return Fit.Pattern == "random"; });
  ASSERT_NE(Random, Run.Growth.end());
  // An iterator into Run.Growth cannot be used on Back.Growth, so the position is kept as an
  // index. This relies on the record keeping the order of the fits.
  const std::size_t Fit = static_cast<std::size_t>(Random - Run.Growth.begin());
  EXPECT_FALSE(Random->CountClass.empty());
  ASSERT_EQ(Back.Growth.size(), Run.Growth.size());
  EXPECT_EQ(Back.Growth[Fit].CountClass, Random->CountClass);

  // A record from before the classes from counts and the probes' time reads.
  json Older = json::parse(Text);
  // The loop's Fit is a JSON object that hides the index Fit from above; after the loop the name
  // means the index again.
  for (json& Fit : Older["growth"]) {
    // Erasing an absent key does nothing and reports no error, so these names must stay in step
    // with what the writer puts out.
    for (const char* Member :
         {"exponent_half_width", "count_class", "comparisons_class", "stores_class"})
      Fit.erase(Member);
  }
  Older["overhead"].erase("probe_seconds");
  // The absent members must come back as an empty class and zero seconds, while BestClass, still
  // in the text, must be read as before.
  const TRunResult FromOlder = ParseRecord(Older.dump(), "older");
  EXPECT_EQ(FromOlder.Growth[Fit].CountClass, "");
  EXPECT_EQ(FromOlder.Growth[Fit].BestClass, Random->BestClass);
  EXPECT_EQ(FromOlder.Overhead.ProbeSeconds, 0);
}

// Zeros that mean "nothing to measure" are told from measured zeros.
TEST(RecordTest, WhatWasNotFittedOrHasNoSpreadSaysSo) {
  // The run is built by hand and goes through the writer alone. Its cells claim a count but hold
  // no samples.
  TRunResult Run;
  // One sample has no spread, two are the fewest that have one. The cells get N = 10 and N = 20.
  for (const int32_t Count : {1, 2}) {
    TCell Cell;
    Cell.Method = "quick";
    Cell.Pattern = "random";
    Cell.N = 10 * Count;
    Cell.Stats.Count = Count;
    Run.Cells.push_back(Cell);
  }
  // One point cannot fix a slope, two can. The order of the loop decides the indexes checked
  // below: growth 0 has one point, growth 1 has two.
  for (const int32_t Points : {1, 2}) {
    TGrowthFit Fit;
    Fit.Method = "quick";
    Fit.Pattern = Points == 1 ? "random" : "ascending";
    Fit.Points = Points;
    Run.Growth.push_back(Fit);
  }
  const json Document = RunToJson(Run);
  EXPECT_EQ(Document["cells"][0]["stats"]["err_known"], false);
  EXPECT_EQ(Document["cells"][1]["stats"]["err_known"], true);
  EXPECT_EQ(Document["growth"][0]["fitted"], false);
  EXPECT_EQ(Document["growth"][1]["fitted"], true);
}

TEST(RecordTest, MachineEventsReadBackAndOlderRecordsHaveNone) {
  // A copy, not a reference: the shared run must stay without events, as the end of this test
  // writes it again as the older record.
  TRunResult Run = SmallRun();
  Run.Plan.Policy.MachineEvents = true;
  Run.Plan.Policy.MachineEventInputs = 3;
  Run.Simulator = TEventSimulator{"callgrind-3.19.0", "32768,8,64", "32768,8,64", "8388608,16,64"};
  for (std::size_t i = 0; i < kEventCount; ++i)
    Run.Cells[0].Events.emplace().Totals[i] = static_cast<int64_t>(1000 * i + 7);
  Run.Cells[0].Events->Inputs = 3;
  // The second cell has a note in place of counts, so both outcomes pass through the record.
  Run.Cells[1].EventsNote = "left uncounted: predicted 80 s under the simulator";
  const std::string Text = RecordText(Run);
  const TRunResult Back = ParseRecord(Text, "memory");
  EXPECT_EQ(RecordText(Back), Text);
  EXPECT_EQ(Back.Cells[0].Events, Run.Cells[0].Events);
  EXPECT_EQ(Back.Cells[1].EventsNote, Run.Cells[1].EventsNote);
  EXPECT_EQ(Back.Simulator, Run.Simulator);
  EXPECT_EQ(Back.Plan.Policy.MachineEventInputs, 3);

  // A record from before machine events reads with none.
  const TRunResult Older = ParseRecord(RecordText(SmallRun()), "older");
  EXPECT_FALSE(Older.Plan.Policy.MachineEvents);
  EXPECT_FALSE(Older.Simulator.has_value());
  EXPECT_FALSE(Older.Cells[0].Events.has_value());

  // -1 is a well-formed JSON integer, so the refusal has to come from a check of the value, not
  // from the JSON parser.
  json Broken = json::parse(Text);
  Broken["cells"][0]["machine_events"]["branch_misses"] = -1;
  EXPECT_THROW(ParseRecord(Broken.dump(), "broken"), ERecordError);
}

// One way to spoil a good record. Name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores. Spoil is a plain function pointer, so its lambda cannot
// capture anything.
struct TBroken {
  const char* Name;
  void (*Spoil)(json&);
  const char* Expected;  // in the message, after the file name
};

// Each entry starts from a fresh good document. Expected begins with the JSON path of the fault,
// as in "/cells/0/stats/count", and stops before figures that change with the measured times. Mind
// the spelling of paths in Spoil: [] on a mutable JSON object adds a missing member instead of
// failing.
const TBroken kBroken[] = {
    {"NotARecord",
     [](json& J) {
       // Replaces the whole document with an object of one member, so the place named is the root,
       // "/".
       J = json{{"hello", 1}};
     },
     "/: not a sortbench-record"},
    {"NewerVersion", [](json& J) { J["version"] = 99; }, "/version: format version 99 is newer"},
    {"MissingCells", [](json& J) { J.erase("cells"); }, "/cells: missing"},
    {"NegativeTime", [](json& J) { J["cells"][0]["samples"][0]["batch_ns"] = -5; },
     "/cells/0/samples/0/batch_ns: out of range"},
    {"SizeZero", [](json& J) { J["plan"]["sizes"][0] = 0; }, "/plan/sizes/0: out of range"},
    {"BadChecksum", [](json& J) { J["cells"][0]["samples"][0]["input_checksum"] = "xyz"; },
     "/cells/0/samples/0/input_checksum: expected 16"},
    {"UnknownStatus", [](json& J) { J["cells"][1]["status"] = "great"; },
     "/cells/1/status: \"great\" is not one of"},
    {"CountMismatch", [](json& J) { J["cells"][0]["stats"]["count"] = 99; },
     "/cells/0/stats/count: does not match"},
    {"WrongType", [](json& J) { J["seed"] = "forty-two"; }, "/seed: expected an unsigned integer"},
    // Records from someone else: no code named relative to the reader's
    // folder, no markup or terminal commands in names, figures that are
    // the samples' own.
    {"RelativePluginFile",
     [](json& J) {
       // The checksum is empty here too, yet the message must name the file's path.
       J["plan"]["plugins"] = json::array(
           {{{"file", "evil.so"}, {"checksum", ""}, {"name", "x"}, {"id", "plugin:evil"}}});
     },
     "/plan/plugins/0/file: a plugin's file must be an absolute path"},
    {"ShortPluginChecksum",
     [](json& J) {
       // The path is absolute here, so the three-character checksum is what must be refused.
       J["plan"]["plugins"] = json::array(
           {{{"file", "/p/evil.so"}, {"checksum", "abc"}, {"name", "x"}, {"id", "plugin:evil"}}});
     },
     "/plan/plugins/0/checksum: expected 64 lower-case hex digits"},
    {"PluginNameReversed",
     [](json& J) {
       // Path and checksum have the accepted form, leaving the name at fault. U+202E makes the
       // text after it display right to left.
       J["plan"]["plugins"] = json::array({{{"file", "/p/evil.so"},
                                            {"checksum", std::string(64, 'a')},
                                            {"name", "std-sort \u202Elive"},
                                            {"id", "plugin:evil"}}});
     },
     "/plan/plugins/0/name: a name is 1 to 64 printable characters of UTF-8; this one holds "
     "U+202E"},
    {"TerminalTitleInMethod", [](json& J) { J["cells"][0]["method"] = "\x1b]0;owned\x07quick"; },
     "/cells/0/method: a name is 1 to 64 printable characters of UTF-8; this one holds U+001B"},
    {"C1ControlInPattern", [](json& J) { J["plan"]["patterns"][0] = "random\u009b2J"; },
     "/plan/patterns/0: a name is 1 to 64 printable characters of UTF-8; this one holds U+009B"},
    {"NameTooLong", [](json& J) { J["cells"][0]["method_id"] = std::string(65, 'q'); },
     "/cells/0/method_id: a name is 1 to 64 printable characters of UTF-8; this one has 65"},
    {"MedianNotTheSamples", [](json& J) { J["cells"][0]["stats"]["median_ns"] = 1; },
     "/cells/0/stats/median_ns: is 1, but the cell's samples give"},
    {"UndisturbedMeanNotTheSamples",
     [](json& J) { J["cells"][0]["undisturbed"]["mean_ns"] = 12345.5; },
     "/cells/0/undisturbed/mean_ns: is 12345.5, but the cell's samples give"},
    {"UnstableFlagFlipped",
     [](json& J) {
       // Whether the cell is unstable depends on real timings, so the flag is inverted rather than
       // set to a fixed value.
       J["cells"][0]["stats"]["unstable"] = !J["cells"][0]["stats"]["unstable"].get<bool>();
     },
     "/cells/0/stats/unstable: does not agree with the cell's samples"},
    {"MoreSamplesThanThePlanAllows", [](json& J) { J["plan"]["policy"]["max_samples"] = 1; },
     "samples; its plan allows 1"},
};

class BrokenRecordTest : public testing::TestWithParam<TBroken> {};

// A try block instead of EXPECT_THROW, because the message itself is checked: it must start with
// the name given to ParseRecord and contain the expected place.
TEST_P(BrokenRecordTest, IsRefusedNamingFileAndPlace) {
  json Document = RunToJson(SmallRun());
  GetParam().Spoil(Document);
  try {
    ParseRecord(Document.dump(), "old.json");
    FAIL() << "accepted";
  } catch (const ERecordError& Error) {
    // Searching backwards from position 0 can match nowhere but at 0, so this tests for a prefix.
    EXPECT_EQ(std::string(Error.what()).rfind("old.json: ", 0), 0u) << Error.what();
    EXPECT_NE(std::string(Error.what()).find(GetParam().Expected), std::string::npos)
        << Error.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Records, BrokenRecordTest, testing::ValuesIn(kBroken),
                         [](const auto& Info) { return std::string(Info.param.Name); });

TEST(RecordTest, TruncatedAndNonJsonTextIsRefused) {
  const std::string Text = RecordText(SmallRun());
  // Half a record starts well but never closes, the second is control bytes, the third is empty.
  // The JSON library's own exception escaping would fail the test, as ERecordError is required.
  for (const std::string& Bad :
       {Text.substr(0, Text.size() / 2), std::string("\x01\x02"), std::string()}) {
    EXPECT_THROW(ParseRecord(Bad, "cut.json"), ERecordError);
  }
}

TEST(RecordTest, AFailedWriteLeavesTheOldRecordWhole) {
  const test::TTempDir Dir;
  const std::string Path = Dir.Path().string() + "/run.json";
  WriteRecord(SmallRun(), Path);
  EXPECT_EQ(ReadRecord(Path).Seed, 42u);
  // A folder in the way of the file: the write fails and says where.
  const std::string Blocked = Dir.Path().string() + "/folder.json";
  // A folder blocks the write even for root, whom permission bits would not stop.
  ASSERT_EQ(mkdir(Blocked.c_str(), 0700), 0);
  try {
    WriteRecord(SmallRun(), Blocked);
    FAIL() << "wrote over a folder";
  } catch (const ERecordError& Error) {
    EXPECT_NE(std::string(Error.what()).find(Blocked), std::string::npos);
  }
  EXPECT_THROW(ReadRecord(Dir.Path().string() + "/missing.json"), ERecordError);
}

// Each round mounts its own small disk, writes an old record, then attempts a write that must
// fail: first for lack of room, then because the disk is read-only.
TEST(RecordTest, AFullOrReadOnlyDiskKeepsTheOldRecordWhole) {
  const test::TTempDir Dir;
  for (const bool ReadOnly : {false, true}) {
    const std::filesystem::path Folder = Dir.Path() / (ReadOnly ? "read-only" : "full");
    test::TSmallTmpfs Mount(Folder);
    if (!Mount.Mounted()) {
      // Skipping returns from the test at once, so the second round is not tried either.
      GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const std::string Path = (Folder / "run.json").string();
    {
      // The inner scope closes the stream, which flushes the old record to the disk before it is
      // made read-only or filled.
      std::ofstream Old(Path, std::ios::binary);
      Old << "old record";
    }
    // A record larger than the whole disk: 64 KB cannot hold it.
    TRunResult Big = SmallRun();
    // 50,000 numbers of nine digits come to 450,000 bytes before any separators.
    Big.Plan.DataFile.assign(50'000, 123456789);
    if (ReadOnly) {
      ASSERT_TRUE(Mount.MakeReadOnly());
    }
    try {
      WriteRecord(Big, Path);
      // Unlike FAIL, this does not return, so the old record and the folder are still checked
      // after a write that wrongly succeeded.
      ADD_FAILURE() << "written";
    } catch (const ERecordError& Error) {
      EXPECT_NE(std::string(Error.what()).find(Path), std::string::npos) << Error.what();
    }
    std::ifstream Back(Path, std::ios::binary);
    // The old content is not a valid record, so its bytes are compared directly instead of through
    // ReadRecord.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(Back), {}), "old record");
    // Directory iteration leaves out "." and "..", so a count of 1 means run.json alone.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Folder),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left behind";
  }
}

}  // namespace
}  // namespace sortbench::lab
