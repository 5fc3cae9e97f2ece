// The real sortbench-cli, run as users run it: exit statuses, outputs read
// back, the window's report and log bytes, an interrupt.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/Columns.h"
#include "lab/analysis/MachineDrift.h"
#include "lab/analysis/Spread.h"
#include "lab/plan/Patterns.h"
#include "lab/record/BuildInfo.h"
#include "lab/record/Record.h"
#include "lab/record/RunHistory.h"
#include "lab/record/Statistics.h"
#include "lab/worker/WindowRequests.h"
#include "platform/Process.h"
#include "testing/Testing.h"
#include "tests/SmallTmpfs.h"
#include "tests/TempDir.h"

namespace sortbench {
namespace {

// The program's runs here keep a history of their own, never the user's:
// a folder of this test process's, removed at its end.
const test::TTempDir& StateHome() {
  static const test::TTempDir Folder;
  return Folder;
}
const bool kStateHomeSet = setenv("XDG_STATE_HOME", StateHome().Path().c_str(), 1) == 0;

// The tests run sortbench-cli as a child process through RunCli and judge it by its exit status,
// its two output streams and the files it leaves; one test calls the column-fitting functions
// directly in this process. Most plans come from TinyRun, a small fixed run to which a test adds
// its own options. Records carry data from one run to the next: a test lets the program write one,
// reads it with lab::ReadRecord, may alter it in memory and write it back, then hands it to
// compare, show or replay. Tests that need files make their own temporary directory, so they share
// only constants and helpers and can run in any order.
struct TOutcome {
  platform::TChildExit Exit;
  std::string Out;
  std::string Err;
};

// Runs the program to its end; OnStderr may act on what it has said so far
// (return true once it has acted).
TOutcome RunCli(const std::vector<std::string>& Arguments,
                const std::function<bool(pid_t, const std::string&)>& OnStderr = nullptr) {
  // Argv[0] serves twice, as the program to start and as the first word of its argument list, so
  // the caller's arguments begin at index 1.
  std::vector<std::string> Argv{SORTBENCH_CLI};
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
  platform::TChildProcess Child(Argv[0], Argv);
  // With its input closed at once, the child cannot sit waiting for an answer that no test would
  // give.
  Child.CloseInput();
  TOutcome Outcome;
  // A stream counts as open until a read on it returns nothing. The loop runs until both are
  // closed, so no output is lost when the child ends.
  bool OutOpen = true, ErrOpen = true, Acted = false;
  while (OutOpen || ErrOpen) {
    // poll skips an entry whose descriptor is -1 and reports no event for it, so a finished stream
    // stays in its slot without being read again.
    pollfd Fds[2] = {{OutOpen ? Child.OutputFd() : -1, POLLIN, 0},
                     {ErrOpen ? Child.ErrorFd() : -1, POLLIN, 0}};
    // Both pipes are watched together: reading one to its end first could block for good once the
    // child had filled the other. After a timeout of one second revents is still 0, so nothing is
    // read and the loop goes round again.
    poll(Fds, 2, 1000);
    char Buffer[4096];
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not POLLIN alone. When the child closes its end poll may report
      // only a hang-up, and the read that follows returns 0 and closes the stream here.
      if (Fds[i].revents == 0)
        continue;
      const ssize_t Count = read(Fds[i].fd, Buffer, sizeof Buffer);
      bool& Open = i == 0 ? OutOpen : ErrOpen;
      if (Count <= 0) {
        Open = false;
        continue;
      }
      (i == 0 ? Outcome.Out : Outcome.Err).append(Buffer, static_cast<std::size_t>(Count));
    }
    // The callback gets the whole of standard error so far, not the last piece, so a word split
    // between two reads is still found. It is asked again on each round until it returns true.
    if (OnStderr && !Acted)
      Acted = OnStderr(Child.Pid(), Outcome.Err);
  }
  // The child is waited for only after both streams have ended, when it can no longer be blocked
  // on a full pipe.
  Outcome.Exit = Child.Wait();
  return Outcome;
}

// Binary mode keeps line ends as they are, which the byte comparisons need. A file that cannot be
// opened gives an empty string, not an error.
std::string ReadBytes(const std::string& Path) {
  std::ifstream File(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(File), {});
}

// Two methods, two patterns and two sizes make 8 cells, the count several tests expect. The
// progress option and its value must stay the last two entries: the test of unwritable outputs
// cuts them off by position.
const std::vector<std::string> kTinyRun{"run",
                                        "--methods",
                                        "quick,straight-insertion",
                                        "--patterns",
                                        "random,ascending",
                                        "--sizes",
                                        "10,100",
                                        "--budget",
                                        "5",
                                        "--seed",
                                        "9",
                                        "--progress",
                                        "never"};

// Works on a copy, so kTinyRun stays the same for the other tests. The added words follow the
// plan's: TinyRun({"--format", "csv"}) ends in never, --format, csv.
std::vector<std::string> TinyRun(std::vector<std::string> More) {
  std::vector<std::string> Arguments = kTinyRun;
  Arguments.insert(Arguments.end(), More.begin(), More.end());
  return Arguments;
}

struct TExitCase {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits or underscores, as GoogleTest requires.
  const char* Name;
  std::vector<std::string> Arguments;
  int Status;
  // Need only occur somewhere in the text. The empty string is found in any text, so such a case
  // checks the status alone.
  const char* Says;  // on standard error
};

class ExitStatusTest : public testing::TestWithParam<TExitCase> {};

// The search goes on one character after each match, not after its end, so overlapping matches
// count too: "aa" occurs twice in "aaa".
std::size_t CountOf(const std::string& Text, const std::string& Part) {
  std::size_t Count = 0;
  for (std::size_t At = Text.find(Part); At != std::string::npos; At = Text.find(Part, At + 1))
    ++Count;
  return Count;
}

TEST_P(ExitStatusTest, MatchesTheDocumentedTable) {
  const TOutcome Outcome = RunCli(GetParam().Arguments);
  // A child killed by a signal has not chosen an exit status, so this is checked apart from the
  // code.
  EXPECT_FALSE(Outcome.Exit.Signalled);
  EXPECT_EQ(Outcome.Exit.Code, GetParam().Status) << Outcome.Err;
  EXPECT_NE(Outcome.Err.find(GetParam().Says), std::string::npos) << Outcome.Err;
  // A usage error points to the help once, on its last line.
  if (GetParam().Status == 2) {
    EXPECT_EQ(CountOf(Outcome.Err, "for usage"), 1u) << Outcome.Err;
    // The search starts at the last but one character to step over the final newline. In "a\nb\n",
    // of size 4, it starts at index 2 and finds the newline at 1, so Last is "b\n". With a single
    // line rfind gives npos, npos + 1 wraps to 0 and the whole text is taken.
    const std::string Last =
        Outcome.Err.substr(Outcome.Err.rfind('\n', Outcome.Err.size() - 2) + 1);
    EXPECT_NE(Last.find("--help"), std::string::npos) << Outcome.Err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, ExitStatusTest,
    testing::Values(
        TExitCase{"GoodRun", kTinyRun, 0, ""},
        TExitCase{"UnknownOption", {"run", "--fast"}, 2, "--help"},
        TExitCase{"NoSubcommand", {}, 2, "--help"},
        TExitCase{
            "UnknownPattern", {"run", "--patterns", "zigzag"}, 2, "unknown pattern \"zigzag\""},
        TExitCase{"BadSizes", {"run", "--sizes", "10..x"}, 2, "size \"x\""},
        TExitCase{"OpenRange", {"run", "--sizes", "10.."}, 2, "\"10..\" has no end"},
        TExitCase{"NegativeSeed", {"run", "--seed", "-1"}, 2, "not \"-1\""},
        TExitCase{"SeedBeyond64Bits",
                  {"series", "--seed", "18446744073709551616"},
                  2,
                  "from 0 to 18446744073709551615"},
        TExitCase{"UnknownCommand", {"rnu"}, 2, "unknown command \"rnu\" (did you mean run?)"},
        TExitCase{"UnknownOptionOfACommand",
                  {"run", "--metods", "quick"},
                  2,
                  "unknown option --metods of run (did you mean --methods?)"},
        TExitCase{"UnknownOptionUnlikeAny",
                  {"compare", "--zzzz"},
                  2,
                  "unknown option --zzzz of compare\n"},
        TExitCase{"AnOptionWithoutItsValue", {"run", "--seed"}, 2, "--seed needs a value\n"},
        TExitCase{"ACpuNotANumber",
                  {"run", "--cpu", "x"},
                  2,
                  "--cpu: a CPU is given by its number, 0 or more, not \"x\"\n"},
        TExitCase{"ASecondRecordMissing",
                  {"compare", "a.json"},
                  2,
                  "missing b, the record compared with it\n"},
        TExitCase{"AValueOutOfItsRange",
                  {"run", "--warmup-time", "100"},
                  2,
                  "--warmup-time takes a value from 0 to 60, not \"100\"\n"},
        TExitCase{"NotAWholeNumber",
                  {"run", "--min-samples", "x"},
                  2,
                  "--min-samples takes a whole number, not \"x\"\n"},
        TExitCase{"AnOptionTwice",
                  {"run", "--progress", "never", "--progress", "auto"},
                  2,
                  "sortbench-cli: --progress given 2 times: give it once\n"},
        TExitCase{"TwoFilesAfterOnePlugin",
                  {"run", "--plugin", "a.so", "b.so"},
                  2,
                  "unexpected argument \"b.so\"; --plugin takes one file"},
        // Refused as typed, before the records are read.
        TExitCase{"MarginOfZero",
                  {"compare", "a.json", "b.json", "--margin", "0"},
                  2,
                  "above 0 and below 100, not \"0\""},
        TExitCase{"MaxSamplesBelowMin",
                  {"run", "--max-samples", "5"},
                  2,
                  "--max-samples 5 is below the minimum of 10"},
        TExitCase{"NoSuchShell", {"completion", "fish"}, 2, "fish not in {bash,zsh}"},
        // Other tools' words for help and version point to ours.
        TExitCase{"HelpAsACommand", {"help"}, 2, "unknown command \"help\" (did you mean --help?)"},
        TExitCase{"ShortVersion", {"-V"}, 2, "unknown option -V (did you mean --version?)"},
        TExitCase{"MissingDataFile",
                  {"start", "no-such-file.dat"},
                  1,
                  "sortbench-cli: no-such-file.dat: File not found.\n"},
        TExitCase{"MissingDataFileOption",
                  {"run", "--patterns", "file", "--data-file", "no-such-file.dat"},
                  1,
                  "sortbench-cli: no-such-file.dat: File not found.\n"},
        TExitCase{"ShowMissingRecord", {"show", "no-such.json"}, 1, "no-such.json: cannot read"},
        TExitCase{"WrongOutput",
                  {"--planted-methods", "run", "--methods", "planted-broken", "--sizes", "10",
                   "--patterns", "random", "--progress", "never"},
                  1,
                  "planted-broken gave a wrong result on pattern random, N = 10"},
        TExitCase{"MissingRecord", {"compare", "a.json", "b.json"}, 1, "a.json: cannot read"},
        TExitCase{"BaselineNotInThePlan", TinyRun({"--baseline", "bubble"}), 2,
                  "baseline \"bubble\" is not one of the plan's methods (quick, "
                  "straight-insertion)"},
        // Not a terminal, no --yes: a plan of days is refused before it starts.
        TExitCase{"PlanOfDaysRefused",
                  {"run", "--methods", "bubble", "--patterns", "random", "--sizes", "100000000",
                   "--budget", "none"},
                  2,
                  "predicted to take at least"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// A data file with a bad value names the file, which value, and its text.
TEST(CliTest, AnInvalidValueInADataFileIsNamedWithItsPlace) {
  const test::TTempDir Dir;
  const std::string Data = Dir.File("bad.dat");
  std::ofstream(Data) << "5\r\n\r\n12a\r\n7\r\n";
  // Both ways to load a data file, start and a run on the file pattern, must give the same
  // message.
  for (const std::vector<std::string>& Args :
       {std::vector<std::string>{"start", Data},
        std::vector<std::string>{"run", "--patterns", "file", "--data-file", Data}}) {
    const TOutcome Outcome = RunCli(Args);
    EXPECT_EQ(Outcome.Exit.Code, 1) << Outcome.Err;
    // The whole of standard error is compared, so a usage hint or a second message would fail the
    // test.
    EXPECT_EQ(Outcome.Err, "sortbench-cli: " + Data + ": value 2: invalid number \"12a\"\n");
  }
}

// The run writes CSV, and the test checks the header's baseline columns and then the planted
// method's row. Only what holds on a noisy machine is asked of the figures: a ratio above 1 and no
// verdict of faster.
TEST(CliTest, ABaselineRunTimesAPlantedSlowdownAgainstItsOriginal) {
  // planted-slow is quick sort and a tenth of its time more, on inputs of
  // its own; at N = 1000 a sort takes tens of microseconds.
  const TOutcome Outcome = RunCli({"--planted-methods",
                                   "run",
                                   "--methods",
                                   "quick,planted-slow",
                                   "--patterns",
                                   "random",
                                   "--sizes",
                                   "1000",
                                   "--budget",
                                   "none",
                                   "--no-counts",
                                   "--baseline",
                                   "quick",
                                   "--seed",
                                   "3",
                                   "--progress",
                                   "never",
                                   "--warmup-time",
                                   "0",
                                   "--format",
                                   "csv"});
  ASSERT_EQ(Outcome.Exit.Code, 0) << Outcome.Err;
  const std::string Header = Outcome.Out.substr(0, Outcome.Out.find('\n'));
  EXPECT_NE(Header.find(",baseline,ratio,ratio_low,ratio_high,baseline_verdict"), std::string::npos)
      << Header;
  // The leading newline ties the match to the start of a line, so the header or a later field
  // cannot be taken for the row.
  const std::size_t Row = Outcome.Out.find("\nplanted-slow,random,1000,");
  ASSERT_NE(Row, std::string::npos) << Outcome.Out;
  // Row is the newline before the row, so the text starts one further on. With Row at 50 and the
  // next newline at 90, it is the 39 characters from 51 to 89.
  const std::string Line = Outcome.Out.substr(Row + 1, Outcome.Out.find('\n', Row + 1) - Row - 1);
  // The ratio column follows the baseline column, as the header check shows, so this matches the
  // baseline's name and then a ratio from 1 to just under 2.
  EXPECT_NE(Line.find(",quick,1."), std::string::npos) << Line;  // a ratio above 1
  // The verdict is the interval's; under sanitizers or a busy machine it
  // may not clear the margin, but it is never "faster".
  EXPECT_EQ(Line.find("faster"), std::string::npos) << Line;
}

TEST(CliTest, ARunsIntervalsTakeInTheDriftOfTheMachinesEarlierRuns) {
  ASSERT_TRUE(kStateHomeSet);
  const test::TTempDir Dir;
  const std::string History = StateHome().File("sortbench/run-levels.json");
  ASSERT_EQ(RunCli(TinyRun({"--no-history"})).Exit.Code, 0);
  EXPECT_FALSE(std::filesystem::exists(History)) << "--no-history wrote the history";
  for (int Run = 0; Run < lab::kDriftMinRuns; ++Run) {
    const std::string Record = Dir.File("early" + std::to_string(Run) + ".json");
    ASSERT_EQ(RunCli(TinyRun({"--record", Record})).Exit.Code, 0);
    EXPECT_FALSE(lab::ReadRecord(Record).Drift) << "run " << Run << " had too few before it";
  }
  EXPECT_EQ(lab::ReadRunHistory(History).size(), static_cast<std::size_t>(lab::kDriftMinRuns));

  const std::string Record = Dir.File("later.json");
  const TOutcome Later = RunCli(TinyRun({"--record", Record}));
  ASSERT_EQ(Later.Exit.Code, 0) << Later.Err;
  const lab::TRunResult Run = lab::ReadRecord(Record);
  ASSERT_TRUE(Run.Drift);
  EXPECT_EQ(Run.Drift->Runs, lab::kDriftMinRuns);
  EXPECT_NE(Later.Out.find("with the machine's drift between runs"), std::string::npos)
      << Later.Out;
  ASSERT_TRUE(Run.Drift->LevelPercent) << "the run timed state probes";
  EXPECT_NE(Later.Out.find(*Run.Drift->LevelPercent >= 0 ? "slower than their median"
                                                         : "faster than their median"),
            std::string::npos)
      << Later.Out;
  // The record's intervals are wider than its samples alone give.
  ASSERT_GT(Run.Drift->Percent, 0);
  int Wider = 0;
  for (const lab::TCell& Cell : Run.Cells) {
    if (!Cell.Interval)
      continue;
    const std::optional<lab::TMedianInterval> Alone = lab::MedianInterval(Cell, Run.Seed);
    ASSERT_TRUE(Alone);
    EXPECT_LE(Cell.Interval->Low, Alone->Low) << Cell.Method << " " << Cell.N;
    EXPECT_GE(Cell.Interval->High, Alone->High) << Cell.Method << " " << Cell.N;
    Wider += Cell.Interval->High - Cell.Interval->Low > Alone->High - Alone->Low;
  }
  EXPECT_GT(Wider, 0);
}

// What the program prints to a terminal Columns wide (standard output and
// error both), and its wait status.
std::pair<std::string, int> OnTerminal(const std::vector<std::string>& Arguments,
                                       unsigned short Columns) {
  winsize Size{};
  Size.ws_row = 50;
  Size.ws_col = Columns;
  std::vector<std::string> Argv{SORTBENCH_CLI};
  Argv.insert(Argv.end(), Arguments.begin(), Arguments.end());
  std::vector<char*> Pointers;
  for (std::string& Argument : Argv)
    Pointers.push_back(Argument.data());
  Pointers.push_back(nullptr);
  int Terminal = -1;
  const pid_t Child = forkpty(&Terminal, nullptr, nullptr, &Size);
  if (Child < 0)
    return {"forkpty failed", -1};
  if (Child == 0) {
    execv(Pointers[0], Pointers.data());
    _exit(127);
  }
  std::string Printed;
  char Buffer[4096];
  for (ssize_t Count; (Count = read(Terminal, Buffer, sizeof Buffer)) > 0;)
    Printed.append(Buffer, static_cast<std::size_t>(Count));
  close(Terminal);
  int Status = -1;
  waitpid(Child, &Status, 0);
  return {Printed, Status};
}

// The lines a terminal shows, without its carriage returns.
std::vector<std::string> TerminalLines(const std::string& Printed) {
  std::vector<std::string> Lines;
  std::istringstream In(Printed);
  for (std::string Line; std::getline(In, Line);) {
    if (!Line.empty() && Line.back() == '\r')
      Line.pop_back();
    Lines.push_back(Line);
  }
  return Lines;
}

// A run on a terminal 60 columns wide: every line it prints fits, its
// warnings on standard error too, each still whole once its lines are
// joined (a debug or sanitized build always warns of itself).
TEST(CliTest, OnANarrowTerminalEveryLineFitsItsWidth) {
  const std::string Plugin = std::string(SORTBENCH_TEST_PLUGIN_DIR) + "/insertion_sentinel.so";
  // The second run's ratios are keyed by a plugin's long name.
  for (const std::vector<std::string>& Arguments :
       {TinyRun({"--no-history"}),
        TinyRun({"--no-history", "--plugin", Plugin, "--baseline", Plugin})}) {
    SCOPED_TRACE(Arguments.back());
    const auto [Printed, Status] = OnTerminal(Arguments, 60);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Printed;
    // A warning's lines after its first open with two blanks.
    std::vector<std::string> Warnings;
    bool InWarning = false;
    for (const std::string& Line : TerminalLines(Printed)) {
      EXPECT_LE(cli::TextColumns(Line), 60u) << Line;
      if (InWarning && Line.starts_with("  ")) {
        Warnings.back() += " " + Line.substr(2);
        continue;
      }
      InWarning = Line.starts_with("sortbench-cli: warning: ");
      if (InWarning)
        Warnings.push_back(Line);
    }
    if (lab::ThisBuild().Optimised && lab::ThisBuild().Sanitizers.empty())
      continue;
    const auto Said = std::find_if(Warnings.begin(), Warnings.end(), [](const std::string& W) {
      return W.find("times say little") != std::string::npos;
    });
    ASSERT_NE(Said, Warnings.end()) << Printed;
    EXPECT_GT(Said->size(), 60u) << "the warning was long enough to wrap";
  }
}

// Every command's help fits a terminal 60 columns wide, its descriptions
// broken under their column; none loses a word.
TEST(CliTest, TheHelpFitsANarrowTerminal) {
  for (const char* Command : {"", "run", "compare", "replay", "show", "series", "start"}) {
    SCOPED_TRACE(Command);
    std::vector<std::string> Arguments;
    if (*Command != '\0')
      Arguments.push_back(Command);
    Arguments.push_back("--help");
    const auto [Printed, Status] = OnTerminal(Arguments, 60);
    ASSERT_TRUE(WIFEXITED(Status) && WEXITSTATUS(Status) == 0) << Printed;
    for (const std::string& Line : TerminalLines(Printed))
      EXPECT_LE(cli::TextColumns(Line), 60u) << Line;
    // The same text but for where its lines break.
    const auto Unbroken = [](std::string Text) {
      std::erase_if(Text, [](char Character) { return std::isspace(Character) != 0; });
      return Text;
    };
    EXPECT_EQ(Unbroken(Printed), Unbroken(RunCli(Arguments).Out));
  }
}

// The same small plan goes out as CSV, as a record file and as JSON on standard output, and each
// must show its 8 cells. The record is then replayed to prove that it holds enough to make the
// same input arrays again.
TEST(CliTest, EachFormatReadsBack) {
  const test::TTempDir Dir;
  const std::string Record = Dir.Path().string() + "/run.json";
  const TOutcome Csv = RunCli(TinyRun({"--format", "csv", "--record", Record}));
  ASSERT_EQ(Csv.Exit.Code, 0) << Csv.Err;
  std::istringstream Lines(Csv.Out);
  std::string Header, Line;
  std::getline(Lines, Header);
  // rfind with a start of 0 can match only at position 0, so this tests that the header begins
  // with these columns.
  EXPECT_EQ(Header.rfind("method,pattern,n,", 0), 0u) << Header;
  int Rows = 0;
  while (std::getline(Lines, Line))
    Rows += Line.empty() ? 0 : 1;
  EXPECT_EQ(Rows, 8);  // 2 methods x 2 patterns x 2 sizes
  const lab::TRunResult Run = lab::ReadRecord(Record);
  // The seed must survive in the record, since a replay has nothing else on its command line to
  // make the arrays from.
  EXPECT_EQ(Run.Seed, 9u);
  EXPECT_EQ(Run.Cells.size(), 8u);
  const TOutcome Json = RunCli(TinyRun({"--format", "json"}));
  ASSERT_EQ(Json.Exit.Code, 0) << Json.Err;
  // The JSON on standard output has to parse as a record, so the format and the record file can be
  // read by the same function.
  EXPECT_EQ(lab::ParseRecord(Json.Out, "stdout").Cells.size(), 8u);
  // A replay sorts the very same arrays in each repetition (a cell that
  // rested for its budget in one may have skipped it, in either run).
  const lab::TRunResult Original = lab::ReadRecord(Record);
  const std::string Again = Dir.Path().string() + "/again.json";
  const TOutcome Replay = RunCli({"replay", Record, "--record", Again, "--progress", "never"});
  ASSERT_EQ(Replay.Exit.Code, 0) << Replay.Err;
  const lab::TRunResult Second = lab::ReadRecord(Again);
  // The loop below uses one index for both runs, so unequal counts must stop the test here.
  ASSERT_EQ(Second.Cells.size(), Original.Cells.size());
  for (std::size_t c = 0; c < Original.Cells.size(); ++c) {
    const auto& A = Original.Cells[c].Samples;
    const auto& B = Second.Cells[c].Samples;
    ASSERT_FALSE(A.empty());
    ASSERT_FALSE(B.empty());
    // Samples are paired by repetition number and not by position, because either run may have
    // skipped one. With repetitions 0, 1, 2 in one and 0, 2 in the other, two pairs are compared.
    std::size_t Paired = 0;
    for (const lab::TSample& Before : A) {
      for (const lab::TSample& After : B) {
        if (After.Repetition != Before.Repetition)
          continue;
        EXPECT_EQ(Before.InputChecksum, After.InputChecksum)
            << Original.Cells[c].Method << ", repetition " << Before.Repetition;
        ++Paired;
      }
    }
    // Without this a cell with no repetition in common would pass though nothing had been
    // compared.
    EXPECT_GT(Paired, 0u) << Original.Cells[c].Method;
  }
  EXPECT_NE(Replay.Out.find("verdict"), std::string::npos);
}

// Only A is really measured. The records set against it are made from its figures by fixed
// factors, so the outcome depends on the planted difference and not on how noisy two separate runs
// would have been.
TEST(CliTest, CompareNamesEachSlowCellAndWithholdsVerdictsWhenTheMachineDiffered) {
  const test::TTempDir Dir;
  const std::string A = Dir.Path().string() + "/a.json";
  ASSERT_EQ(RunCli(TinyRun({"--record", A})).Exit.Code, 0);
  const lab::TRunResult Original = lab::ReadRecord(A);
  // Both checks guard later steps: Probes is dereferenced without a test, and with no probe
  // samples the scaling by 1.4 would change nothing, leaving the two B records alike.
  ASSERT_TRUE(Original.Probes.has_value());
  ASSERT_FALSE(Original.Probes->Samples.empty());
  // B: the same run with quick sort 50% slower; on the same machine, then
  // on one whose probes ran 40% slower.
  lab::TRunResult Slower = Original;
  for (lab::TCell& Cell : Slower.Cells) {
    // Cleared before the method is looked at, so it applies to every cell and not to quick sort's
    // alone. A change noticed during the real run must not affect the verdicts here.
    Cell.MachineChanged = false;
    if (Cell.Method != "quick")
      continue;
    // Multiplying before dividing gives the factor 1.5 even in whole numbers: 100 becomes 150,
    // while 3 / 2 worked out first would be 1.
    for (lab::TSample& Sample : Cell.Samples)
      Sample.BatchNanoseconds = Sample.BatchNanoseconds * 3 / 2;
    // The cell's statistics were worked out from the old samples, so they must be renewed before
    // the record is written.
    lab::UpdateCellStatistics(Cell);
  }
  Slower.Probes->Changes.clear();
  lab::TRunResult Clean = Original;
  for (lab::TCell& Cell : Clean.Cells)
    Cell.MachineChanged = false;
  Clean.Probes->Changes.clear();
  // Replaces the measured record in A with the cleaned one. Both copies were taken from memory
  // beforehand, so nothing more is needed from the old file.
  lab::WriteRecord(Clean, A);
  const std::string Same = Dir.Path().string() + "/same.json";
  // Must be written before the probes are scaled: the same object is changed further and becomes
  // the record of the other machine.
  lab::WriteRecord(Slower, Same);
  for (lab::TProbeSample& Sample : Slower.Probes->Samples) {
    // A probe time of 10 becomes 14, the 40% that the comparison has to name below.
    for (double& Ns : Sample.Times)
      Ns *= 1.4;
  }
  const std::string Other = Dir.Path().string() + "/other-machine.json";
  lab::WriteRecord(Slower, Other);

  // Quick sort is 50% slower against a limit of 10%, and the probes are equal, so the gate must
  // fail with status 3.
  const TOutcome Gate = RunCli({"compare", A, Same, "--fail-if-slower", "10"});
  EXPECT_EQ(Gate.Exit.Code, 3) << Gate.Err;
  EXPECT_NE(Gate.Out.find("machine: the speed probes agree"), std::string::npos) << Gate.Out;
  // Every failing cell is named: quick sort's, whose samples suffice.
  for (const lab::TCell& Cell : Clean.Cells) {
    // Scaling left the number of samples alone, so Clean's counts hold for both records. A cell
    // with fewer than nine samples is not required to be named, as it may not support a verdict.
    if (Cell.Method == "quick" && Cell.Samples.size() >= 9) {
      const std::string Named = "quick on " + Cell.Pattern + ", N = " + std::to_string(Cell.N);
      EXPECT_NE(Gate.Err.find(Named), std::string::npos) << Named << "\n" << Gate.Err;
    }
  }
  // This method's samples are identical in both records, so naming it would be a false alarm.
  EXPECT_EQ(Gate.Err.find("straight-insertion on"), std::string::npos) << Gate.Err;

  // The sorting times are those of the failing comparison above; only the probes differ. That must
  // turn status 3 into 0 and remove the word SLOWER from the table.
  const TOutcome Withheld = RunCli({"compare", A, Other, "--fail-if-slower", "10"});
  EXPECT_EQ(Withheld.Exit.Code, 0) << Withheld.Err;
  EXPECT_NE(Withheld.Out.find("the machine ran 40% slower during B"), std::string::npos)
      << Withheld.Out;
  EXPECT_NE(Withheld.Out.find("machine differed"), std::string::npos) << Withheld.Out;
  EXPECT_EQ(Withheld.Out.find("SLOWER"), std::string::npos) << Withheld.Out;
  // A withheld verdict fails only when asked for. The next line shows that this option ignores a
  // real slowdown: quick sort is 50% slower there and the status is 0.
  EXPECT_EQ(RunCli({"compare", A, Other, "--fail-if-withheld"}).Exit.Code, 3);
  EXPECT_EQ(RunCli({"compare", A, Same, "--fail-if-withheld"}).Exit.Code, 0);
}

// Machine events: a replay of the same code finds every figure identical;
// quick sort with a few instructions an element more fails the gate.
TEST(CliTest, MachineCountsReplayIdenticallyAndAPlantedExtraPassFailsTheGate) {
  const test::TTempDir Dir;
  const std::string A = Dir.File("a.json");
  // One method on one pattern at two sizes gives two cells, the 2 that the replay has to report as
  // identical.
  const std::vector<std::string> Plan{"run",    "--methods",        "quick",    "--patterns",
                                      "random", "--sizes",          "100,1000", "--budget",
                                      "20",     "--seed",           "5",        "--progress",
                                      "never",  "--machine-counts", "--record", A};
  const TOutcome Run = RunCli(Plan);
  if (!lab::ThisBuild().Sanitizers.empty()) {
    // valgrind cannot run a sanitizer build: refused in one line, nothing measured.
    EXPECT_EQ(Run.Exit.Code, 1);
    EXPECT_NE(Run.Err.find("valgrind cannot run it"), std::string::npos) << Run.Err;
    EXPECT_EQ(Run.Out, "");
    // The later steps need the record of a successful run, so under sanitizers the test ends here,
    // as passed and not as skipped.
    return;
  }
  ASSERT_EQ(Run.Exit.Code, 0) << Run.Err;
  EXPECT_NE(Run.Out.find("random: machine events per element"), std::string::npos) << Run.Out;
  EXPECT_NE(Run.Out.find("machine events: callgrind-"), std::string::npos) << Run.Out;

  // With a limit of 0 even a tiny increase would fail the gate, which is possible only because
  // event counts, unlike times, repeat exactly.
  const TOutcome Again = RunCli(
      {"replay", A, "--metric", "instructions", "--fail-if-slower", "0", "--progress", "never"});
  EXPECT_EQ(Again.Exit.Code, 0) << Again.Err;
  EXPECT_NE(Again.Out.find("2 cell(s) in both, 2 identical"), std::string::npos) << Again.Out;

  // The same plan with the planted routine in quick sort's place, named
  // back as quick sort: the same inputs, a little more work.
  std::string Text = ReadBytes(A);
  // Each search starts from the beginning and ends because the new text does not contain the old
  // one with its quotes. The length 7 is the five letters and two quotes, and the quotes keep
  // longer names that contain the word from being changed.
  for (std::size_t At; (At = Text.find("\"quick\"")) != std::string::npos;)
    Text.replace(At, 7, "\"planted-more-work\"");
  const std::string Planted = Dir.File("planted.json");
  std::ofstream(Planted) << Text;
  const std::string B = Dir.File("b.json");
  // The record now names a planted method, so the replay has to be started with --planted-methods
  // to know it.
  ASSERT_EQ(RunCli({"--planted-methods", "replay", Planted, "--record", B, "--progress", "never"})
                .Exit.Code,
            0);
  Text = ReadBytes(B);
  // The same replacement backwards, so that compare finds the cells of A and B under one name. The
  // length 19 is 17 characters and two quotes.
  for (std::size_t At; (At = Text.find("\"planted-more-work\"")) != std::string::npos;)
    Text.replace(At, 19, "\"quick\"");
  std::ofstream(B) << Text;
  const TOutcome Gate =
      RunCli({"compare", A, B, "--metric", "instructions", "--fail-if-slower", "1"});
  EXPECT_EQ(Gate.Exit.Code, 3) << Gate.Err;
  for (const char* Named : {"quick on random, N = 100:", "quick on random, N = 1000:"})
    EXPECT_NE(Gate.Err.find(Named), std::string::npos) << Gate.Err;
  EXPECT_NE(Gate.Out.find("instructions"), std::string::npos) << Gate.Out;
  // The extra work must show in a second metric as well, from the same two records.
  EXPECT_EQ(
      RunCli({"compare", A, B, "--metric", "cycles-estimate", "--fail-if-slower", "1"}).Exit.Code,
      3);
  // Records without machine events cannot be judged by them.
  lab::TRunResult Timed = lab::ReadRecord(B);
  // Strips the simulator and the cells' events but keeps the timings. B is then a valid record
  // without machine events, while A still has them.
  Timed.Simulator.reset();
  for (lab::TCell& Cell : Timed.Cells)
    Cell.Events.reset();
  lab::WriteRecord(Timed, B);
  const TOutcome Unjudged =
      RunCli({"compare", A, B, "--metric", "instructions", "--fail-if-slower", "1"});
  // Status 2 and not 3: that the records cannot be judged must not look like a slowdown.
  EXPECT_EQ(Unjudged.Exit.Code, 2);
  EXPECT_NE(Unjudged.Err.find("needs machine events in both records"), std::string::npos)
      << Unjudged.Err;
}

// The expected bytes are made in this process with RunSortTest and SaveReportToFile, and the
// program's output has to equal them. A fake counter and a fixed seed take real time and chance
// out of both sides.
TEST(CliTest, SeriesAndStartWriteTheWindowsBytes) {
  const test::TTempDir Dir;
  const std::string Log = Dir.Path().string() + "/cli-log.txt";
  const TOutcome Series = RunCli(
      {"series", "--sizes", "10,100", "--seed", "4", "--log", Log, "--fake-counter-step", "37"});
  ASSERT_EQ(Series.Exit.Code, 0) << Series.Err;

  // What the window's "Тест" does with the same counter and arrays.
  const lab::TFakeCounterSettings Fake{37, true, 0};
  IntArray Source, Q, B, S, Sel, Sh, Bu;
  TStringLines Report;
  // The same seed as the child's --seed 4. One source serves both sizes, as in the child's single
  // run.
  const TSeedSource Seed = lab::SeededReseedSource(4);
  const platform::TPerfCounter& Counter = lab::FakePerfCounter(Fake);
  // The sizes must come in the order given to the child, because the report grows from one to the
  // next and its lines are compared in order.
  for (const int32_t N : {10, 100}) {
    RunSortTest(N, true, Source, Q, B, S, Sel, Sh, Bu, Report, Counter, Seed);
  }
  const std::string Expected = Dir.Path().string() + "/window-log.txt";
  SaveReportToFile(Report.Lines, Expected);
  EXPECT_EQ(ReadBytes(Log), ReadBytes(Expected));
  std::string Text;
  // Standard output ends each line with a single newline, so its text is built here from the lines
  // and not taken from the log file.
  for (const std::string& Line : Report.Lines)
    Text += Line + "\n";
  EXPECT_EQ(Series.Out, Text);
  // Progress, when asked for, goes to standard error alone.
  const TOutcome Watched = RunCli({"series", "--sizes", "10,100", "--seed", "4",
                                   "--fake-counter-step", "37", "--progress", "always"});
  ASSERT_EQ(Watched.Exit.Code, 0) << Watched.Err;
  EXPECT_EQ(Watched.Out, Text);
  // The position 0 means that progress is the first thing on standard error. The total of 12
  // covers both sizes, six steps for each.
  EXPECT_EQ(Watched.Err.rfind("[0/12] elapsed ", 0), 0u) << Watched.Err;
  // The newline after N=10 keeps a line for N=100 from matching.
  EXPECT_NE(Watched.Err.find("  quick random N=10\n"), std::string::npos) << Watched.Err;

  // "Старт" on a data file: the report, the log and the sorted array.
  const std::string Data = Dir.Path().string() + "/in.dat";
  std::ofstream(Data) << "5\r\n-3\r\n12\r\n0\r\n";
  const std::string StartLog = Dir.Path().string() + "/start-log.txt";
  const std::string Sorted = Dir.Path().string() + "/sorted.dat";
  const TOutcome Start =
      RunCli({"start", Data, "--log", StartLog, "--sorted", Sorted, "--fake-counter-step", "37"});
  ASSERT_EQ(Start.Exit.Code, 0) << Start.Err;
  IntArray Loaded;
  LoadArrayFromFile(Data, Loaded);
  TStringLines StartReport;
  // N is the number of values in the file. The second argument is false where the series passes
  // true, and no seed source is given, since the values come from the file through Loaded.
  RunSortTest(4, false, Loaded, Q, B, S, Sel, Sh, Bu, StartReport, lab::FakePerfCounter(Fake));
  // Expected is used again here; the series log was compared with it before this overwrites it.
  SaveReportToFile(StartReport.Lines, Expected);
  EXPECT_EQ(ReadBytes(StartLog), ReadBytes(Expected));
  IntArray Back;
  LoadArrayFromFile(Sorted, Back);
  EXPECT_EQ(Back, (IntArray{-3, 0, 5, 12}));
}

TEST(CliTest, AFullDiskFailsTheOutputNamingItAndKeepsTheOldFile) {
  const test::TTempDir Dir;
  // Mounted inside the temporary directory, so that writing to the full disk affects nothing
  // outside the test.
  test::TSmallTmpfs Mount(Dir.Path() / "disk");
  if (!Mount.Mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  const std::string Output = (Dir.Path() / "disk" / "out.csv").string();
  // Written before the disk is filled, while there is still room for it.
  std::ofstream(Output, std::ios::binary) << "old";
  {
    // Fill what is left of the disk.
    std::ofstream Filler(Dir.Path() / "disk" / "filler", std::ios::binary);
    const std::string Block(4096, 'x');
    // At most 32 blocks of 4096 bytes, 128 KiB, are written, so the disk must be no larger than
    // that to be filled. The flush after each block makes the stream fail as soon as the space
    // runs out, which ends the loop.
    for (int i = 0; i < 32 && Filler; ++i)
      Filler << Block << std::flush;
  }
  const TOutcome Outcome = RunCli(TinyRun({"--format", "csv", "--output", Output}));
  EXPECT_EQ(Outcome.Exit.Code, 1) << Outcome.Err;
  EXPECT_NE(Outcome.Err.find("cannot write " + Output), std::string::npos) << Outcome.Err;
  // A program that emptied the file before writing its new content would leave nothing here,
  // because the new content does not fit.
  EXPECT_EQ(ReadBytes(Output), "old");
}

// The directory comes from the build, and Name is the file's name without its ending: merge_sort
// gives merge_sort.so in that directory.
std::string TestPlugin(const std::string& Name) {
  return std::string(SORTBENCH_TEST_PLUGIN_DIR) + "/" + Name + ".so";
}

// The newline is left out. If there is none, find gives npos and the whole text is returned.
std::string FirstLine(const std::string& Text) {
  return Text.substr(0, Text.find('\n'));
}

TEST(CliTest, AnOutputThatCannotBeWrittenIsRefusedBeforeAnythingIsMeasured) {
  const test::TTempDir Dir;
  const std::string Base = Dir.File("base.json");
  ASSERT_EQ(RunCli(TinyRun({"--record", Base})).Exit.Code, 0);
  const std::string Data = Dir.File("data.dat");
  std::ofstream(Data, std::ios::binary) << "3\r\n1\r\n2\r\n";
  // The folders in this path are not created, so opening the file fails with "No such file or
  // directory".
  const std::string Missing = Dir.File("no/such/dir/new.json");
  const std::string Folder = Dir.Path().string();
  // Uses an ordinary file as if it were a folder, which the system reports as "Not a directory", a
  // different error from a missing path.
  const std::string UnderAFile = Data + "/out.csv";
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Says;  // the first line of standard error, whole
  };
  // A run that measured would say so on standard error: every line of its progress.
  const auto Watched = [](std::vector<std::string> More) {
    // Stops two entries before the end to drop the progress option with its value; the line below
    // puts in always instead.
    std::vector<std::string> Arguments(kTinyRun.begin(), kTinyRun.end() - 2);  // no "never"
    Arguments.insert(Arguments.end(), {"--progress", "always"});
    Arguments.insert(Arguments.end(), More.begin(), More.end());
    return Arguments;
  };
  // The cases cover --record, --output, --fault-folder and --sorted, and the commands run, replay
  // and start. The message must name both the path and the option, since a command line can hold
  // several paths.
  const TCase Cases[] = {
      {Watched({"--record", Missing}),
       "sortbench-cli: cannot write " + Missing + " (--record): No such file or directory."},
      {Watched({"--output", Folder}),
       "sortbench-cli: cannot write " + Folder + " (--output): Is a directory."},
      {Watched({"--format", "csv", "--output", UnderAFile}),
       "sortbench-cli: cannot write " + UnderAFile + " (--output): Not a directory."},
      {Watched({"--plugin", TestPlugin("insertion_sentinel"), "--fault-folder",
                Dir.File("no-faults-here")}),
       "sortbench-cli: cannot write in the fault folder " + Dir.File("no-faults-here") +
           " (--fault-folder): No such file or directory."},
      {{"replay", Base, "--record", Missing, "--progress", "always"},
       "sortbench-cli: cannot write " + Missing + " (--record): No such file or directory."},
      {{"start", Data, "--sorted", Missing},
       "sortbench-cli: cannot write " + Missing + " (--sorted): No such file or directory."},
  };
  for (const TCase& Case : Cases) {
    const TOutcome Outcome = RunCli(Case.Arguments);
    EXPECT_EQ(Outcome.Exit.Code, 1) << Outcome.Err;
    EXPECT_EQ(FirstLine(Outcome.Err), Case.Says);
    EXPECT_EQ(Outcome.Err, Case.Says + "\n");  // that line alone: nothing was measured
    EXPECT_EQ(Outcome.Out, "");
  }
  // Checking whether the folder can be written must not create it.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("no-faults-here")));
}

// A small real record is altered to ask for a huge batch. The replay has to turn it down from the
// figures alone, before it sorts anything or takes the memory.
TEST(CliTest, AReplayOfABatchThisProgramNeverTakesIsRefusedWithTheFigures) {
  const test::TTempDir Dir;
  const std::string Base = Dir.File("base.json");
  ASSERT_EQ(
      RunCli({"run", "--methods", "quick", "--patterns", "random", "--sizes", "1000", "--budget",
              "1", "--seed", "3", "--no-counts", "--progress", "never", "--record", Base})
          .Exit.Code,
      0);
  // A record anybody may have written: 10000 sorts of 1000 values a sample.
  lab::TRunResult Run = lab::ReadRecord(Base);
  ASSERT_EQ(Run.Cells.size(), 1u);
  // Ten million values a sample, so the 120 MB in the message comes to 12 bytes a value. The limit
  // it names is 1048 sorts at this N, about a tenth of what is asked.
  Run.Cells[0].Batch = 10'000;
  lab::UpdateCellStatistics(Run.Cells[0]);
  const std::string Forged = Dir.File("forged.json");
  lab::WriteRecord(Run, Forged);
  const TOutcome Replay = RunCli({"replay", Forged, "--progress", "always"});
  EXPECT_EQ(Replay.Exit.Code, 2) << Replay.Err;
  EXPECT_EQ(FirstLine(Replay.Err),
            "sortbench-cli: the plan needs about 120 MB for quick on random at N = 1000 (batch "
            "10000): more sorts a sample than the 1048 this program takes at that N");
  // Progress lines write N= without spaces while the message writes "N = 1000", so this finds
  // progress only.
  EXPECT_EQ(Replay.Err.find("N="), std::string::npos) << Replay.Err;  // no progress: not measured
  EXPECT_EQ(Replay.Out, "");
}

TEST(CliTest, AFileThatCannotBeWrittenAfterMeasuringLosesNothingElse) {
  const test::TTempDir Dir;
  // Kept outside the small disk, so the replay further down can read a complete record although
  // the disk is full.
  const std::string Base = Dir.File("base.json");
  ASSERT_EQ(RunCli(TinyRun({"--record", Base})).Exit.Code, 0);
  test::TSmallTmpfs Mount(Dir.Path() / "disk");
  if (!Mount.Mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
  }
  {
    // Fill the disk: the folder takes new files, but none gets written.
    std::ofstream Filler(Dir.Path() / "disk" / "filler", std::ios::binary);
    const std::string Block(4096, 'x');
    for (int i = 0; i < 32 && Filler; ++i)
      Filler << Block << std::flush;
  }
  const std::string Record = (Dir.Path() / "disk" / "new.json").string();
  const TOutcome Run = RunCli(TinyRun({"--format", "csv", "--record", Record}));
  EXPECT_EQ(Run.Exit.Code, 1) << Run.Err;
  // The record fails but the measured table must still reach standard output, or the time spent on
  // the run would be lost.
  EXPECT_NE(Run.Out.find("straight-insertion"), std::string::npos) << Run.Out;  // the table
  EXPECT_EQ(FirstLine(Run.Err),
            "sortbench-cli: " + Record + ": cannot write: No space left on device.")
      << Run.Err;

  // The same failure by way of replay: its comparison must be printed although the new record
  // cannot be saved.
  const TOutcome Replay = RunCli({"replay", Base, "--record", Record, "--progress", "never"});
  EXPECT_EQ(Replay.Exit.Code, 1) << Replay.Err;
  EXPECT_NE(Replay.Out.find("margin ±"), std::string::npos) << Replay.Out;  // the comparison
  EXPECT_EQ(FirstLine(Replay.Err),
            "sortbench-cli: " + Record + ": cannot write: No space left on device.")
      << Replay.Err;
  // Neither failed attempt may leave an empty or half-written record behind.
  EXPECT_FALSE(std::filesystem::exists(Record));
}

TEST(CliTest, AnInterruptKeepsWhatIsFinishedAndExits130) {
  const test::TTempDir Dir;
  const std::string Record = Dir.Path().string() + "/partial.json";
  // Long enough that the interrupt lands mid-run: bubble sort up to 10^5.
  const TOutcome Outcome =
      RunCli({"run", "--methods", "quick,bubble", "--patterns", "random", "--sizes", "10..100000",
              "--budget", "none", "--no-counts", "--record", Record, "--progress", "always"},
             [](pid_t Pid, const std::string& Err) {
               // Waits until progress reaches the long sorts; the text also matches N=100000,
               // which serves as well. Returning true makes RunCli stop asking, so the signal is
               // sent once.
               if (Err.find("N=10000") == std::string::npos)
                 return false;
               kill(Pid, SIGINT);
               return true;
             });
  // 128 plus 2, the number of SIGINT, as shells report it. Here it is an exit status the program
  // chose itself after saving its record.
  EXPECT_EQ(Outcome.Exit.Code, 130) << Outcome.Err;
  // After the current sort when it ends within a second, at once otherwise:
  // which one depends on where the interrupt lands.
  EXPECT_TRUE(Outcome.Err.find("stopping after the current sort") != std::string::npos ||
              Outcome.Err.find("stopping now") != std::string::npos)
      << Outcome.Err;
  const lab::TRunResult Run = lab::ReadRecord(Record);
  EXPECT_TRUE(Run.Partial);
  // Two methods at two sizes make the 4 cells. The larger sizes are not counted on, as the
  // interrupt may cut them short.
  EXPECT_GE(Run.Cells.size(), 4u);  // N = 10 and 100 at least
}

TEST(CliTest, APluginIsMeasuredBesideTheMethodsInAWorker) {
  const test::TTempDir Dir;
  const std::string Record = Dir.File("run.json");
  const TOutcome Outcome =
      RunCli(TinyRun({"--plugin", TestPlugin("insertion_sentinel"), "--record", Record}));
  ASSERT_EQ(Outcome.Exit.Code, 0) << Outcome.Err;
  // Its row in each pattern's table, beside the methods asked for.
  std::istringstream Lines(Outcome.Out);
  int Rows = 0;
  for (std::string Line; std::getline(Lines, Line);) {
    // The row must begin with the plugin's id and hold N^2 on the same line; the space after the
    // id keeps a longer name from matching.
    if (Line.rfind("plugin:insertion_sentinel ", 0) == 0 && Line.find("N^2") != std::string::npos)
      ++Rows;
  }
  EXPECT_GE(Rows, 1) << Outcome.Out;
  EXPECT_NE(Outcome.Out.find("Вставки с барьером"), std::string::npos) << Outcome.Out;
  const lab::TRunResult Run = lab::ReadRecord(Record);
  EXPECT_EQ(Run.Cells.size(), 12u);  // 3 methods x 2 patterns x 2 sizes
  EXPECT_TRUE(Run.Faults.empty());
  // Checked with ASSERT because the next line reads the first element.
  ASSERT_EQ(Run.Plan.Plugins.size(), 1u);
  EXPECT_EQ(Run.Plan.Plugins[0].Name, "Вставки с барьером");
}

TEST(CliTest, APluginsCrashEndsTheRunWithStatus4NamingTheFault) {
  const test::TTempDir Dir;
  const TOutcome Outcome = RunCli(
      TinyRun({"--plugin", TestPlugin("crash_on_large"), "--fault-folder", Dir.Path().string()}));
  // The crash is the plugin's. The program itself must go on to its end and leave with its own
  // status, not die of the plugin's signal.
  EXPECT_FALSE(Outcome.Exit.Signalled);
  EXPECT_EQ(Outcome.Exit.Code, 4) << Outcome.Err;
  EXPECT_NE(Outcome.Err.find("FAULT of plugin:crash_on_large on random/100: crash"),
            std::string::npos)
      << Outcome.Err;
  // The file name is made of the plugin's name, the pattern and N, so the failing input can be
  // found from the fault's message.
  const std::string Input = Dir.File("crash_on_large-random-100-fault.dat");
  EXPECT_NE(Outcome.Err.find(Input), std::string::npos) << Outcome.Err;
  IntArray Values;
  LoadArrayFromFile(Input, Values);
  // The saved input must be the whole array of the failing cell, N = 100, so that the crash can be
  // repeated from the file.
  EXPECT_EQ(Values.size(), 100u);
  // The methods asked for are measured all the same.
  EXPECT_NE(Outcome.Out.find("fault: crash"), std::string::npos) << Outcome.Out;
  EXPECT_NE(Outcome.Out.find("straight-insertion"), std::string::npos) << Outcome.Out;
}

TEST(CliTest, AReplayLoadsARecordsPluginsOnlyWhenTheUserNamesThem) {
  const test::TTempDir Dir;
  const std::string Record = Dir.File("with-plugin.json");
  const std::string Plugin = TestPlugin("insertion_sentinel");
  ASSERT_EQ(RunCli(TinyRun({"--plugin", Plugin, "--record", Record})).Exit.Code, 0);
  struct TCase {
    std::vector<std::string> More;
    int Status;
    const char* Says;  // on standard error
  };
  // A plugin is code, so a record alone must not get it loaded: without an option the replay is
  // refused. Naming the file, or accepting the record's plugins with --trust-plugins, lets it go
  // on.
  const TCase Cases[] = {
      {{}, 2, "the record's plan loads code: "},
      {{"--plugin", Plugin}, 0, "loading plugin "},
      {{"--trust-plugins"}, 0, "loading plugin "},
  };
  for (const TCase& Case : Cases) {
    std::vector<std::string> Arguments{"replay", Record, "--progress", "never"};
    Arguments.insert(Arguments.end(), Case.More.begin(), Case.More.end());
    const TOutcome Outcome = RunCli(Arguments);
    EXPECT_EQ(Outcome.Exit.Code, Case.Status) << Outcome.Err;
    EXPECT_NE(Outcome.Err.find(Case.Says), std::string::npos) << Outcome.Err;
    // Either way the library is named by its absolute path.
    EXPECT_NE(Outcome.Err.find(Plugin), std::string::npos) << Outcome.Err;
  }
  // A different library given in its place is no consent to the record's.
  const TOutcome Other =
      RunCli({"replay", Record, "--progress", "never", "--plugin", TestPlugin("merge_sort")});
  // A plugin was named, but not the one in the record, so the refusal has the same status as when
  // none is named.
  EXPECT_EQ(Other.Exit.Code, 2) << Other.Err;
}

// A record shown again is the run's table, without measuring; its warnings
// go to standard error in every format and stay in the formats that are data.
TEST(CliTest, ShowPrintsARecordAgainAndItsWarningsOnStandardError) {
  const test::TTempDir Dir;
  const std::string Record = Dir.File("run.json");
  const TOutcome Run = RunCli(TinyRun({"--record", Record}));
  ASSERT_EQ(Run.Exit.Code, 0) << Run.Err;
  lab::TRunResult Saved = lab::ReadRecord(Record);
  // Taken before the warnings are changed, so that the later table can be compared with it.
  const std::string Shown = RunCli({"show", Record}).Out;
  EXPECT_EQ(Shown, Run.Out);
  // Replaces whatever the run warned of with one known warning, so that standard error can be
  // compared whole. The 1 is the number of cells in its text.
  Saved.Warnings = {{lab::TWarningKind::SkippedCells, 1, ""}};
  lab::WriteRecord(Saved, Record);
  const std::string Said =
      "sortbench-cli: warning: 1 cell(s) skipped: predicted longer than their share of the "
      "budget\n";
  const TOutcome Table = RunCli({"show", Record});
  EXPECT_EQ(Table.Exit.Code, 0) << Table.Err;
  EXPECT_EQ(Table.Err, Said);
  EXPECT_EQ(Table.Out, Shown);  // the table itself unchanged
  const TOutcome Json = RunCli({"show", Record, "--format", "json"});
  EXPECT_EQ(Json.Err, Said);
  // Parsing also shows that the warning did not mix with the JSON on standard output. It is kept
  // as data inside the document, as the checks below confirm.
  const lab::TRunResult Back = lab::ParseRecord(Json.Out, "stdout");
  EXPECT_EQ(Back.Cells.size(), Saved.Cells.size());
  ASSERT_EQ(Back.Warnings.size(), 1u);
  EXPECT_EQ(Back.Warnings[0].Kind, lab::TWarningKind::SkippedCells);
  const TOutcome Markdown = RunCli({"show", Record, "--format", "markdown"});
  EXPECT_EQ(Markdown.Err, Said);
  EXPECT_NE(Markdown.Out.find("\nwarning: 1 cell(s) skipped"), std::string::npos) << Markdown.Out;
  const TOutcome Csv = RunCli({"show", Record, "--format", "csv"});
  EXPECT_EQ(Csv.Err, Said);
  // The table has to start with its header, so no warning may be printed ahead of it.
  EXPECT_EQ(Csv.Out.rfind("method,pattern,n,", 0), 0u) << Csv.Out;
}

TEST(CliTest, CompareWritesTheComparisonInEachFormat) {
  const test::TTempDir Dir;
  const std::string A = Dir.File("a.json");
  const std::string B = Dir.File("b.json");
  ASSERT_EQ(RunCli(TinyRun({"--record", A})).Exit.Code, 0);
  ASSERT_EQ(RunCli(TinyRun({"--record", B})).Exit.Code, 0);
  const TOutcome Json = RunCli({"compare", A, B, "--format", "json", "--margin", "7.5"});
  ASSERT_EQ(Json.Exit.Code, 0) << Json.Err;
  // parse throws on any other text around the document, so this also proves that standard output
  // holds JSON only.
  const nlohmann::json Document = nlohmann::json::parse(Json.Out);
  EXPECT_EQ(Document["margin_percent"], 7.5);
  ASSERT_EQ(Document["cells"].size(), 8u);  // 2 methods x 2 patterns x 2 sizes
  // Two real runs are compared, so the verdict depends on the machine. The test asks only that it
  // is one of these words.
  const std::vector<std::string> Verdicts{"faster",          "slower",          "equivalent",
                                          "inconclusive",    "too-few-samples", "not-comparable",
                                          "machine-differed"};
  for (const nlohmann::json& Cell : Document["cells"]) {
    EXPECT_NE(std::find(Verdicts.begin(), Verdicts.end(), Cell["verdict"]), Verdicts.end())
        << Cell.dump();
    EXPECT_GT(Cell["baseline_samples"].get<int>(), 0) << Cell.dump();
    EXPECT_TRUE(Cell["ratio"].is_number()) << Cell.dump();
  }
  const TOutcome Markdown = RunCli({"compare", A, B, "--format", "markdown"});
  ASSERT_EQ(Markdown.Exit.Code, 0) << Markdown.Err;
  EXPECT_NE(Markdown.Out.find("\n### cells\n\n| method "), std::string::npos) << Markdown.Out;
  // The newline and bar tie the match to the first column of a row. Two patterns at two sizes make
  // 4 rows for each method.
  EXPECT_EQ(CountOf(Markdown.Out, "\n| quick "), 4u) << Markdown.Out;
  EXPECT_EQ(CountOf(Markdown.Out, "\n| straight-insertion "), 4u) << Markdown.Out;
}

// Both limits are given because the usual minimum is 10: a maximum of 4 alone would be refused, as
// the MaxSamplesBelowMin case shows for 5.
TEST(CliTest, SampleLimitsAreThePlansPolicy) {
  const test::TTempDir Dir;
  const std::string Record = Dir.File("run.json");
  const TOutcome Outcome =
      RunCli(TinyRun({"--min-samples", "3", "--max-samples", "4", "--record", Record}));
  ASSERT_EQ(Outcome.Exit.Code, 0) << Outcome.Err;
  const lab::TRunResult Run = lab::ReadRecord(Record);
  EXPECT_EQ(Run.Plan.Policy.MinSamples, 3);
  EXPECT_EQ(Run.Plan.Policy.MaxSamples, 4);
  // Only the upper limit is checked on the samples themselves.
  for (const lab::TCell& Cell : Run.Cells)
    EXPECT_LE(Cell.Samples.size(), 4u) << Cell.Method << " " << Cell.Pattern << " " << Cell.N;
}

// Text is kept whole if it takes at most Columns - 1 columns; otherwise Columns - 2 of them are
// kept and the ellipsis takes one more. For "abcdef" in 6 that is four letters and the ellipsis,
// five columns. With 2 only the ellipsis is left, and with 1 or 0 nothing.
TEST(CliTest, AProgressLineIsCutToTheTerminalsWidth) {
  struct TCase {
    const char* Text;
    std::size_t Columns;
    const char* Fits;
  };
  const TCase Cases[] = {
      {"[1/2] quick N=10", 80, "[1/2] quick N=10"},
      {"abcdef", 7, "abcdef"},  // the last column stays empty
      {"abcdef", 6, "abcd…"},
      {"ETA 12.3 µs", 8, "ETA 12…"},
      {"µµµµµµ", 6, "µµµµ…"},  // two bytes, one column each
      {"αβγ", 3, "α…"},
      {"abc", 2, "…"},
      {"abc", 1, ""},
      {"abc", 0, ""},
      {"", 5, ""},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(cli::FitColumns(Case.Text, Case.Columns), Case.Fits)
        << Case.Text << " in " << Case.Columns;
  }
  // Columns are counted, not bytes: the text has 9 characters but takes 12 bytes in UTF-8, two for
  // the µ and three for the check mark.
  EXPECT_EQ(cli::TextColumns("12.3 µs ✓"), 9u);
}

// The script is made from the parser: every command and option of the
// help, method ids and pattern names; bash reads it and completes with it.
TEST(CliTest, TheBashCompletionKnowsEveryCommandAndCompletes) {
  const TOutcome Script = RunCli({"completion", "bash"});
  ASSERT_EQ(Script.Exit.Code, 0) << Script.Err;
  EXPECT_NE(Script.Out.find("run|series|start|compare|replay|show|info)"), std::string::npos)
      << Script.Out;
  for (const char* Word : {"--methods", "--min-samples", "--fail-if-slower", "--trust-plugins",
                           "--progress", "straight-selection", "organ-pipe"})
    EXPECT_NE(Script.Out.find(Word), std::string::npos) << Word;
  EXPECT_EQ(Script.Out.find("--fake-counter-step"), std::string::npos);  // test hooks stay hidden
  // The package's copies are the program's: regenerate them when they differ.
  const std::filesystem::path Completion =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "packaging" / "completion";
  // The path is built from this source file's own, so the source tree must still be where it was
  // compiled. A missing copy reads as empty and fails the comparison.
  EXPECT_EQ(ReadBytes((Completion / "bash-completion/completions/sortbench-cli").string()),
            Script.Out)
      << "sortbench-cli completion bash > packaging/completion/bash-completion/completions/"
         "sortbench-cli";
  EXPECT_EQ(ReadBytes((Completion / "zsh/vendor-completions/_sortbench-cli").string()),
            RunCli({"completion", "zsh"}).Out)
      << "sortbench-cli completion zsh > "
         "packaging/completion/zsh/vendor-completions/_sortbench-cli";
  const test::TTempDir Dir;
  const std::string File = Dir.File("sortbench-cli.bash");
  std::ofstream(File) << Script.Out;
  // With -n bash only parses the script. A syntax error stops the test here, before the cases
  // below try to use it.
  ASSERT_EQ(std::system(("bash -n '" + File + "'").c_str()), 0);
  const std::pair<const char*, const char*> Cases[] = {
      {"run --min", "--min-samples"},
      {"ru", "run"},
      {"run --methods quick,bu", "quick,bubble"},
      {"compare a b --format m", "markdown"},
  };
  for (const auto& [Typed, Completed] : Cases) {
    // Plays the part of an interactive bash: it sets the typed words and the index of the last
    // one, then calls the completion function. For "run --min" there are three words with the
    // program's name, so the index is 2. The outer single quotes keep the shell that popen starts
    // from expanding the variables. All answers are printed on one line, so an extra candidate
    // fails the comparison.
    const std::string Command = "bash -c 'source \"" + File + "\"; COMP_WORDS=(sortbench-cli " +
                                Typed + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
                                "_sortbench_cli; echo \"${COMPREPLY[*]}\"'";
    FILE* Pipe = popen(Command.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    // Filled with zeros, so that if nothing can be read the comparison below sees an empty string.
    char Line[256] = {};
    const bool Read = std::fgets(Line, sizeof Line, Pipe) != nullptr;
    pclose(Pipe);
    EXPECT_TRUE(Read) << Typed;
    EXPECT_EQ(std::string(Line), std::string(Completed) + "\n") << Typed;
  }
}

// zsh reads the script, and for every command hands _arguments words of
// the form it parses: the option's names, its description in [...] with
// its own brackets escaped, then :message:action. _arguments itself is
// replaced by a stand-in that prints them, so no terminal is needed.
TEST(CliTest, TheZshCompletionGivesWellFormedArgumentsForEveryCommand) {
  if (std::system("command -v zsh > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "zsh is not installed (scripts/install-deps.sh installs it)";
  const test::TTempDir Dir;
  const std::string File = Dir.File("_sortbench-cli");
  std::ofstream(File) << RunCli({"completion", "zsh"}).Out;
  ASSERT_EQ(std::system(("zsh -n '" + File + "'").c_str()), 0);
  // An option ("(excluded)--name[description]:message:action") or a
  // positional ("1:message:action").
  const std::regex WellFormed(
      R"(^\*?(\([^)]*\))?-{1,2}[a-z][-a-z0-9]*(\[([^\]\\]|\\.)*\])?(:[^:]*:.+)?$|^[0-9]+:[^:]+:.+$)");
  // One option for each command that its list must contain. The bracket after the name shows that
  // a description follows.
  const std::pair<const char*, const char*> Commands[] = {
      {"run", "--wide["},
      {"compare", "--fail-if-withheld["},
      {"replay", "--trust-plugins["},
      {"show", "--format["},
      {"series", "--sizes["},
      {"start", "--sorted["},
      {"info", "--help["},
  };
  for (const auto& [Command, Expected] : Commands) {
    SCOPED_TRACE(Command);
    // The replaced _arguments plays two parts. Called with -C first, it pretends that the command
    // has been typed, by setting state and line, so the script goes on to that command's options.
    // Any other call prints its arguments one to a line. The -f keeps the user's zsh start-up
    // files out of the test.
    const std::string Script = std::string("zsh -f -c '") +
                               "_arguments() { if [[ $1 == -C ]]; then state=argument; line=(" +
                               Command + "); else printf \"%s\\n\" \"$@\"; fi; }; " +
                               "_describe() { :; }; source \"" + File + "\"'";
    FILE* Pipe = popen(Script.c_str(), "r");
    ASSERT_NE(Pipe, nullptr);
    std::string Out;
    char Line[1024];
    // A line longer than the buffer arrives in several pieces, which are joined again by
    // appending; the split into lines comes afterwards.
    while (std::fgets(Line, sizeof Line, Pipe) != nullptr)
      Out += Line;
    // pclose gives the status of the shell, so a script that fails while running is caught even if
    // it printed something.
    ASSERT_EQ(pclose(Pipe), 0) << Out;
    EXPECT_NE(Out.find(Expected), std::string::npos) << Out;
    std::istringstream Lines(Out);
    int Described = 0;
    for (std::string Each; std::getline(Lines, Each); ++Described)
      EXPECT_TRUE(std::regex_match(Each, WellFormed)) << Each;
    // With no output the loop above would check nothing and pass, so more than one line is
    // required.
    EXPECT_GT(Described, 1) << Out;
  }
}

}  // namespace
}  // namespace sortbench
