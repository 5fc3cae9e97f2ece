#include "cli/App.h"

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cctype>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "cli/Comparison.h"
#include "cli/Completion.h"
#include "cli/Format.h"
#include "cli/Help.h"
#include "cli/Progress.h"
#include "cli/Suggest.h"
#include "cli/Terminal.h"
#include "lab/analysis/Compare.h"
#include "lab/analysis/CountChecks.h"
#include "lab/analysis/Replay.h"
#include "lab/commands/RunEstimate.h"
#include "lab/measure/Conditions.h"
#include "lab/measure/PlanMemory.h"
#include "lab/measure/PlanPrediction.h"
#include "lab/measure/Probes.h"
#include "lab/measure/Runner.h"
#include "lab/plan/DisplayName.h"
#include "lab/plan/Methods.h"
#include "lab/plan/Patterns.h"
#include "lab/plan/Planted.h"
#include "lab/plan/SizeList.h"
#include "lab/plugins/Plugins.h"
#include "lab/record/BuildInfo.h"
#include "lab/record/Csv.h"
#include "lab/record/Record.h"
#include "lab/record/RunHistory.h"
#include "lab/worker/EventPass.h"
#include "lab/worker/PlanSession.h"
#include "lab/worker/WindowRequests.h"
#include "platform/FileWriter.h"
#include "platform/Machine.h"
#include "sorting/SortMethods.h"
#include "testing/Testing.h"

namespace sortbench::cli {
namespace {

// Text that is all of one whole number of Value's type, read into it.
template <typename T>
bool WholeNumber(const std::string& Text, T& Value) {
  const char* const End = Text.data() + Text.size();
  const auto [Next, Error] = std::from_chars(Text.data(), End, Value);
  return !Text.empty() && Error == std::errc() && Next == End;
}

// A seed as typed: a whole number from 0 to 2^64 - 1. CLI11 alone would
// wrap "-1" and cut a larger number to the largest, both silently.
CLI::Validator SeedText() {
  return CLI::Validator(
      [](std::string& Text) -> std::string {
        uint64_t Value = 0;
        if (!WholeNumber(Text, Value))
          return "a seed is a whole number from 0 to 18446744073709551615, not \"" + Text + "\"";
        return "";
      },
      "0..18446744073709551615");
}

// "--cpu 3": a CPU's number as typed.
CLI::Validator CpuText() {
  return CLI::Validator(
      [](std::string& Text) -> std::string {
        int Value = 0;
        if (!WholeNumber(Text, Value) || Value < 0)
          return "a CPU is given by its number, 0 or more, not \"" + Text + "\"";
        return "";
      },
      "CPU");
}

// The comparison's equivalence margin as typed: a percentage strictly
// between 0 and 100, refused here rather than by the comparison after the
// records are read.
CLI::Validator MarginText() {
  return CLI::Validator(
      [](std::string& Text) -> std::string {
        double Value = 0;
        const char* const End = Text.data() + Text.size();
        const auto [Next, Error] = std::from_chars(Text.data(), End, Value);
        // The range is tested as "not inside" rather than "outside" because from_chars also reads
        // "nan": a NaN fails both comparisons, so this form refuses it, while Value <= 0 || Value
        // >= 100 would let it through.
        if (Text.empty() || Error != std::errc() || Next != End || !(Value > 0 && Value < 100))
          return "the margin is a percentage above 0 and below 100, not \"" + Text + "\"";
        return "";
      },
      "PERCENT");
}

// A usage error found after parsing (a bad size list, a bad budget).
class EUsage : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A failure with its own message, already worded (exit status 1).
class EFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// At file scope because a signal handler gets no argument to reach it by. OnStopSignal sets it,
// and MeasurePlan hands it to the worker run and the progress line. Nothing here clears it, which
// suits a process that runs one command.
lab::TStopToken StopToken;

// The window's convention for its error box: a final period unless the
// message already ends in punctuation.
std::string Sentence(std::string Text) {
  // The test is on character codes: '.' is 46, so letters, digits and, through the unsigned cast,
  // UTF-8 bytes from 128 up get a period, while '.', '!', ')' and a closing double quote do not.
  // Applying it twice therefore adds no second period.
  if (!Text.empty() && static_cast<unsigned char>(Text.back()) > '.')
    Text += '.';
  return Text;
}

// What the program is doing, for a message when memory runs out.
const char* Doing = "starting";

// The first SIGINT or SIGTERM asks the run to stop after the current sort;
// the default action comes back, so a second one ends the program at once.
extern "C" void OnStopSignal(int Signal) {
  // This runs inside a signal handler, so only what is allowed there may be added. The default
  // action comes back for the signal that arrived and not for the other one: after a SIGINT, a
  // first SIGTERM still lands here and merely asks again.
  StopToken.Request();
  std::signal(Signal, SIG_DFL);
}

// Keeps OnStopSignal installed for as long as the object lives; MeasurePlan holds one while the
// worker runs. The destructor puts back the default actions, not whatever was set before, so two
// of these must not be nested. Copying is off because the death of a copy would take the handlers
// away early.
class TStopSignals {
 public:
  TStopSignals() {
    std::signal(SIGINT, &OnStopSignal);
    std::signal(SIGTERM, &OnStopSignal);
  }
  ~TStopSignals() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
  }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;
};

// Splits at commas and drops empty items, without trimming spaces: "quick,,shaker," gives "quick"
// and "shaker", and an empty text gives an empty list. The loop runs while Start <= size, so a
// text ending in a comma gets one more round, which finds nothing to add.
std::vector<std::string> SplitList(const std::string& Text) {
  std::vector<std::string> Items;
  std::size_t Start = 0;
  while (Start <= Text.size()) {
    // The min turns npos into the end of the text. Without it Comma + 1 would wrap to 0 after the
    // last item and the loop would start over.
    const std::size_t Comma = std::min(Text.find(',', Start), Text.size());
    if (Comma > Start)
      Items.push_back(Text.substr(Start, Comma - Start));
    Start = Comma + 1;
  }
  return Items;
}

// The lab's size lists; a bad one is a usage error.
std::vector<int32_t> ParseSizes(const std::string& Text) {
  try {
    return lab::ParseSizeList(Text);
  } catch (const lab::ESizeListError& Error) {
    throw EUsage(Error.what());
  }
}

// The loader speaks as the window does ("File not found."), whose dialog
// has the file in its title; a command line names the file itself.
void LoadDataFile(const std::string& Path, IntArray& Values) {
  try {
    LoadArrayFromFile(Path, Values);
  } catch (const EInvalidValueError& Error) {
    // The bad text comes out of the file, so its control characters are escaped before it enters a
    // message. The value's number is given because a data file may hold many values.
    throw EFailure(Path + ": value " + std::to_string(Error.ValueNumber()) + ": invalid number \"" +
                   lab::EscapeControls(Error.Text()) + "\"");
  } catch (const EInOutError& Error) {
    throw EFailure(Path + ": " + Sentence(Error.what()));
  }
}

// Any status other than Written becomes an EFailure. A caller that still has something to save
// must catch it, as Finish does around Emit; RunStartCommand lets it end the command, since the
// report has been printed by then.
void WriteFile(const std::string& Path, const std::string& Bytes) {
  const platform::TWriteResult Result = platform::ReplaceFileContents(Path, Bytes);
  if (Result.Status != platform::TWriteStatus::Written) {
    throw EFailure("cannot write " + Path + ": " + platform::SystemErrorText(Result.Error));
  }
}

// A file the run will write, looked at before anything is measured: its
// folder must exist and take new files. Option names where it came from.
void CheckOutputPath(const std::string& Path, const char* Option) {
  // An empty path means the option was not given. Passing this check does not promise the later
  // write: the disk may fill while the run is measured, so Finish and RunReplayCommand still
  // handle a failed write.
  if (Path.empty())
    return;
  if (const int Error = platform::FileWriteError(Path); Error != 0) {
    throw EFailure("cannot write " + Path + " (" + Option +
                   "): " + platform::SystemErrorText(Error));
  }
}

// The fault folder matters only to a plan with plugins.
void CheckFaultFolder(const lab::TPlan& Plan, const std::string& Folder) {
  if (Plan.Plugins.empty())
    return;
  if (const int Error = platform::FolderWriteError(Folder); Error != 0) {
    // An empty folder is shown as ".", so that the message does not have a gap where the name
    // belongs.
    throw EFailure("cannot write in the fault folder " + (Folder.empty() ? "." : Folder) +
                   " (--fault-folder): " + platform::SystemErrorText(Error));
  }
}

void Emit(const std::string& Bytes, const std::string& OutputPath) {
  if (OutputPath.empty()) {
    // Written by length and not as a format, so a percent sign in the output is harmless. The
    // flush puts the output ahead of the messages that follow on standard error when both go to
    // the same place, as stdout is buffered when it is not a terminal.
    std::fwrite(Bytes.data(), 1, Bytes.size(), stdout);
    std::fflush(stdout);
  } else {
    WriteFile(OutputPath, Bytes);
  }
}

// A lab figure in help and tables as people write it: 180, 2, 0.5.
std::string Figure(double Value) {
  char Text[32];
  // %g keeps six significant digits and drops trailing zeros, so 180.0 prints as "180" and 0.5 as
  // "0.5", but 1000000 would come out as "1e+06". The longest result is well under the 32 bytes.
  std::snprintf(Text, sizeof Text, "%g", Value);
  return Text;
}

// SplitList's inverse: a list as an option takes it.
std::string JoinList(const std::vector<std::string>& Items) {
  std::string Text;
  for (const std::string& Item : Items)
    Text += (Text.empty() ? "" : ",") + Item;
  return Text;
}

// ---------------------------------------------------------------------------
// run and replay
// ---------------------------------------------------------------------------
// Where and after how long a warm-up a run measures, and whether a long
// plan may start without asking (run, replay).
struct TMachineArguments {
  std::optional<int> Cpu;
  double WarmupTime = lab::kDefaultWarmupSeconds;
  int32_t Processes = 0;
  bool Yes = false;
  bool NoHistory = false;
};

void AddMachineOptions(CLI::App* Command, TMachineArguments& Arguments) {
  Command
      ->add_option("--cpu", Arguments.Cpu,
                   "Measure on this CPU (default: the fastest by the speed probes of those "
                   "other processes leave quiet)")
      ->check(CpuText());
  Command
      ->add_option("--warmup-time", Arguments.WarmupTime,
                   "Seconds to wait at most for the machine to settle before measuring")
      ->check(CLI::Range(0.0, 60.0))
      ->capture_default_str();
  Command
      ->add_option("--processes", Arguments.Processes,
                   "Fresh worker processes the run takes in turn, so that what a process "
                   "decides at its start is sampled, not inherited (default: for a plan "
                   "predicted at " +
                       Figure(lab::kManyProcessesSeconds) +
                       " s or more, a fresh one for about every " +
                       Figure(lab::TWorkerOptions{}.ProcessShareSeconds) + " s of passes, else 1)")
      ->check(CLI::Range(1, 100));
  Command->add_flag("--yes", Arguments.Yes,
                    "Start a plan predicted to take far longer than its budget (or over " +
                        std::to_string(static_cast<int>(lab::kLongPlanSeconds / 60)) +
                        " minutes with none) without asking");
  Command->add_flag("--no-history", Arguments.NoHistory,
                    "Leave the machine's earlier runs out: the intervals take in this run's "
                    "samples alone, and the run is not added to them "
                    "($XDG_STATE_HOME/sortbench/run-levels.json, else under ~/.local/state)");
}

// A plan predicted far beyond its budget, or long with none, starts only
// with the user's word: asked on a terminal, --yes otherwise.
void ConfirmLongPlan(const lab::TPlan& Plan, const lab::TRunResult* Measured, bool Yes) {
  // Measured is null for a new run and the original result for a replay. Most plans leave at the
  // next test without a word.
  const lab::TPlanPrediction Prediction = lab::PredictPlan(Plan, Measured);
  if (!Prediction.NeedsConsent)
    return;
  std::string Text = "this plan is predicted to take at least " +
                     FormatSeconds(Prediction.Seconds) +
                     (Plan.Policy.BudgetSeconds
                          ? " against its budget of " + FormatSeconds(*Plan.Policy.BudgetSeconds)
                          : std::string(" with no budget")) +
                     "; the dearest cells:";
  for (const lab::TCellPrediction& Cell : Prediction.Dearest) {
    Text += "\n  " + lab::EscapeControls(Cell.Method) + " on " + lab::EscapeControls(Cell.Pattern) +
            ", N = " + std::to_string(Cell.N) + ": " + FormatSeconds(Cell.Seconds);
  }
  // Printed before Yes is looked at, so the prediction and the dearest cells are shown even when
  // nobody is asked.
  std::fprintf(stderr, "sortbench-cli: %s\n", Text.c_str());
  if (Yes)
    return;
  // The question goes to standard error and the answer comes from standard input, so both have to
  // be a terminal. With either one redirected, a script would hang on a question that nobody sees.
  if (isatty(STDIN_FILENO) == 1 && isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "Start it? [y/N] ");
    std::fflush(stderr);
    char Answer[16] = {};
    // Only the first character counts: "y" and "Yes" start the run, while a bare Enter, a leading
    // space or the end of input refuses it.
    if (std::fgets(Answer, sizeof Answer, stdin) != nullptr &&
        (Answer[0] == 'y' || Answer[0] == 'Y'))
      return;
    throw EUsage("not started");
  }
  // A refusal is an EUsage, so it ends with kExitUsage and a pointer to the help, and nothing has
  // been measured.
  throw EUsage("not started: give --yes to start it anyway");
}

// The worker's arguments after the worker argument: the test hook's, when given.
std::vector<std::string> WorkerHooks;

lab::TWorkerOptions WorkerOptions(const TMachineArguments& Arguments) {
  lab::TWorkerOptions Options;
  Options.Arguments = WorkerHooks;
  Options.Cpu = Arguments.Cpu;
  Options.WarmupSeconds = Arguments.WarmupTime;
  Options.Processes = Arguments.Processes;
  if (!Arguments.NoHistory)
    Options.RunHistoryFile = lab::DefaultRunHistoryFile();
  return Options;
}

// Holds the options as typed. An empty string or an empty optional means "not given", and PlanFrom
// then leaves the default plan's value alone. The numbers are optionals so that a typed value,
// whatever it is, can be told from an absent one.
struct TRunArguments {
  std::string Methods, Patterns, Sizes, Budget, Format = "table", Output, Record, Progress = "auto";
  std::optional<double> Precision;
  std::optional<int32_t> MinSamples, MaxSamples;
  std::optional<uint64_t> Seed;
  bool NoCounts = false;
  bool Wide = false;
  bool MachineCounts = false;
  int32_t MachineCountInputs = 1;
  std::string DataFile;
  std::vector<std::string> Plugins;
  std::string Baseline;
  std::string FaultFolder = ".";
  TMachineArguments Machine;
};

// Says on standard error who else may change a plugin's file, before a
// worker loads it.
void WarnOfPluginFile(const std::string& File) {
  if (const std::string Warning = lab::PluginFileWarning(File); !Warning.empty())
    std::fprintf(stderr, "sortbench-cli: warning: %s\n", lab::EscapeControls(Warning).c_str());
}

// A record's plugins are code from whoever wrote the record: a replay loads
// them only when the user names each library again (matched by checksum)
// or says it trusts the record's. Says on standard error what will be
// loaded, from where.
void ConsentToRecordPlugins(lab::TPlan& Plan, const std::vector<std::string>& Given, bool Trusted) {
  // Keyed by checksum because the user's copy may lie in another folder than the one the record
  // names. Two given files with the same bytes share a key, and the later one wins.
  std::map<std::string, std::string> GivenByChecksum;  // checksum -> absolute path
  for (const std::string& File : Given)
    GivenByChecksum[lab::PluginChecksum(File)] = platform::AbsolutePath(File);
  std::vector<std::string> Missing;
  for (lab::TPlanPlugin& Plugin : Plan.Plugins) {
    if (const auto Found = GivenByChecksum.find(Plugin.Checksum); Found != GivenByChecksum.end()) {
      // A plugin's method id is made from its file name, and the record's plan refers to the
      // method by that id. The same library under another name would therefore not match the
      // plan's list of methods, even though its bytes are right.
      if (lab::PluginMethodId(Found->second) != lab::PluginMethodId(Plugin.File)) {
        throw EUsage("--plugin " + Found->second + " has the checksum of the record's " +
                     Plugin.File + " but another file name; its method would not be the record's");
      }
      // From here on the plan points at the file the user named and no longer at the path from the
      // record. The checksum stays as recorded.
      Plugin.File = Found->second;
    } else if (!Trusted) {
      // Collected instead of thrown at once, so that a single message names all the libraries the
      // user still has to give.
      Missing.push_back(Plugin.File + " (" + Plugin.Checksum + ")");
      continue;
    }
    WarnOfPluginFile(Plugin.File);
    std::fprintf(stderr, "sortbench-cli: loading plugin %s, SHA-256 %s\n",
                 lab::EscapeControls(Plugin.File).c_str(), Plugin.Checksum.c_str());
  }
  if (!Missing.empty()) {
    std::string List;
    for (const std::string& Item : Missing)
      List += (List.empty() ? "" : ", ") + Item;
    throw EUsage("the record's plan loads code: " + List +
                 ". Give each library again with --plugin FILE (its checksum must match), or "
                 "--trust-plugins to load the files the record names");
  }
}

// Starts from the lab's default plan and replaces only what was given. Wrong option values throw
// EUsage, and an unreadable data file EFailure. The finished plan is not checked as a whole here;
// RunRunCommand passes it to ValidatePlan next.
lab::TPlan PlanFrom(const TRunArguments& Arguments) {
  lab::TPlan Plan = lab::DefaultPlan();
  if (!Arguments.Methods.empty())
    Plan.Methods = SplitList(Arguments.Methods);
  if (!Arguments.Patterns.empty())
    Plan.Patterns = SplitList(Arguments.Patterns);
  if (!Arguments.Sizes.empty())
    Plan.Sizes = ParseSizes(Arguments.Sizes);
  if (!Arguments.Budget.empty()) {
    if (Arguments.Budget == "none") {
      // "none" empties the optional, which is how a plan says it has no time limit; a budget of 0
      // is refused below.
      Plan.Policy.BudgetSeconds.reset();
    } else {
      std::size_t Used = 0;
      double Seconds = 0;
      try {
        // stod stops at the first character that does not fit and reports how many it took, so
        // "10s" gives 10 with Used = 2. Comparing Used with the length of 3 is what refuses it.
        Seconds = std::stod(Arguments.Budget, &Used);
      } catch (const std::exception&) {
        // Budget is not empty in this branch, so Used = 0 cannot equal its size, and text without
        // a number ends in the same message as "10s".
        Used = 0;
      }
      // Written as !(Seconds > 0) so that a NaN, which stod reads from "nan", is refused along
      // with zero and negative numbers.
      if (Used != Arguments.Budget.size() || !(Seconds > 0)) {
        throw EUsage("--budget takes a positive number of seconds or \"none\", not \"" +
                     Arguments.Budget + "\"");
      }
      Plan.Policy.BudgetSeconds = Seconds;
    }
  }
  if (Arguments.Precision)
    Plan.Policy.PrecisionPercent = *Arguments.Precision;
  if (Arguments.MinSamples)
    Plan.Policy.MinSamples = *Arguments.MinSamples;
  if (Arguments.MaxSamples)
    Plan.Policy.MaxSamples = *Arguments.MaxSamples;
  // Compared after both options are in place, so giving just one of them is checked against the
  // default of the other. The message names both values because the user may have typed only one.
  if (Plan.Policy.MaxSamples < Plan.Policy.MinSamples) {
    throw EUsage("--max-samples " + std::to_string(Plan.Policy.MaxSamples) +
                 " is below the minimum of " + std::to_string(Plan.Policy.MinSamples) +
                 " samples a cell (--min-samples)");
  }
  // Left empty when no --seed was given; the seed is then drawn later and kept in the record.
  Plan.Policy.Seed = Arguments.Seed;
  Plan.Policy.CountOperations = !Arguments.NoCounts;
  Plan.Policy.MachineEvents = Arguments.MachineCounts;
  Plan.Policy.MachineEventInputs = Arguments.MachineCountInputs;
  if (!Arguments.DataFile.empty()) {
    LoadDataFile(Arguments.DataFile, Plan.DataFile);
  }
  // Only the worker loads a plugin; here its file is only read for its
  // checksum, which the worker then checks it loads.
  for (const std::string& File : Arguments.Plugins) {
    const std::string Id = lab::PluginMethodId(File);
    WarnOfPluginFile(File);
    // The path is made absolute because the plan goes into the record, and a replay started from
    // another folder has to find the same file.
    Plan.Plugins.push_back({platform::AbsolutePath(File), lab::PluginChecksum(File), ""});
    // A plugin is measured even if --methods does not mention it. If it does, the id keeps the
    // place the user gave it and is not added twice.
    if (std::find(Plan.Methods.begin(), Plan.Methods.end(), Id) == Plan.Methods.end())
      Plan.Methods.push_back(Id);
    // Compares the texts as typed, before the path is made absolute: "./a.so" after --baseline
    // does not match "a.so" after --plugin.
    if (Arguments.Baseline == File)
      Plan.Baseline = Id;  // named by its file, as --plugin named it
  }
  // A baseline that matched no plugin file is taken as a method id. Whether the plan really has
  // that method is left to ValidatePlan.
  if (Plan.Baseline.empty())
    Plan.Baseline = Arguments.Baseline;
  return Plan;
}

void AddWideOption(CLI::App* Command, bool& Wide) {
  Command->add_flag("--wide", Wide,
                    "Tables with every detail, a row a line, however wide (the count formula "
                    "on every row, both growth classes); by default a table fits the "
                    "terminal, at most " +
                        std::to_string(kFitColumns) + " columns");
}

// A table fits the terminal it is printed on; one going to a file or a
// pipe fits kFitColumns, as its reader's screen is not known.
TTableWidth WidthOf(bool Wide) {
  if (Wide)
    return TTableWidth::Wide;
  const std::optional<std::size_t> Columns = TerminalColumns(STDOUT_FILENO);
  return Columns ? TTableWidth::FitTo(*Columns) : TTableWidth::Fit;
}

// Colour only for a person at a terminal that shows it, and never when
// NO_COLOR (no-color.org) is set to anything.
bool ColourWanted() {
  // An empty NO_COLOR counts as not set, as its convention has it. A missing TERM turns colour off
  // just as "dumb" does, and TERM is tested for null before it becomes a string_view, which must
  // not be built from a null pointer.
  const char* NoColour = std::getenv("NO_COLOR");
  const char* Term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) == 1 && (NoColour == nullptr || *NoColour == '\0') &&
         Term != nullptr && std::string_view(Term) != "dumb";
}

void AddProgressOption(CLI::App* Command, std::string& Mode) {
  Command
      ->add_option("--progress", Mode,
                   "Progress on standard error: auto (on a terminal), always (plain lines "
                   "every few seconds when not a terminal), never")
      ->check(CLI::IsMember({"auto", "always", "never"}));
}

// "auto" is the fall-through. The option's check admits just the three words, so no other text
// arrives here.
TProgressMode ProgressModeOf(const std::string& Text) {
  if (Text == "always")
    return TProgressMode::Always;
  if (Text == "never")
    return TProgressMode::Never;
  return TProgressMode::Auto;
}

// Every plan runs in a worker process: this one's progress output stays
// out of the measured process, a stop ends the worker when the current
// sort would keep the user waiting, and a plugin's crash is its own fault.
lab::TRunResult MeasurePlan(const lab::TPlan& Plan, const std::string& ProgressMode,
                            const lab::TWorkerOptions& Options) {
  // Both callers have validated their plan already, but a replay changes it afterwards, when
  // ConsentToRecordPlugins swaps plugin paths. This check sees the plan exactly as the worker will
  // get it.
  lab::ValidatePlan(Plan);
  // Lives until the function returns, so the gentle stop covers the measuring alone. While results
  // are being written afterwards, a Ctrl-C ends the program at once.
  const TStopSignals Signals;
  TProgressLine Progress(ProgressModeOf(ProgressMode), StopToken);
  lab::TRunResult Result = lab::RunInWorker(Plan, Options, &Progress, &StopToken);
  // Called before the result goes back, so the progress line is finished before the callers print
  // on the same terminal.
  Progress.Finish();
  return Result;
}

// A terminal's table leaves its warnings to standard error; the other
// formats keep them as a saved document's data as well.
std::string RunAs(const lab::TRunResult& Run, const std::string& Format, bool Wide) {
  // Wide matters to the plain table alone; JSON, CSV and Markdown ignore it.
  if (Format == "json")
    return lab::RecordText(Run);
  if (Format == "csv")
    return lab::RunToCsv(Run);
  if (Format == "markdown")
    return FormatRunTable(Run, true);
  return FormatRunTable(Run, false, TWarnings::Apart, WidthOf(Wide));
}

// Said last of all, after the output and the failures: they qualify the
// figures, and a script reading standard error finds its failure first.
// On a terminal each wraps at its width; a file or pipe gets a line each.
void ReportWarnings(const lab::TRunResult& Run) {
  const std::optional<std::size_t> Columns = TerminalColumns(STDERR_FILENO);
  for (const lab::TWarning& Warning : Run.Warnings) {
    const std::string Line =
        "sortbench-cli: warning: " + lab::EscapeControls(lab::DescribeWarning(Warning));
    std::fprintf(stderr, "%s\n",
                 (Columns ? WrapText(Line, std::max(*Columns, kFewestFitColumns)) : Line).c_str());
  }
}

void ReportFaults(const lab::TRunResult& Run) {
  for (const lab::TFault& Fault : Run.Faults) {
    std::fprintf(stderr, "sortbench-cli: FAULT of %s\n", DescribeFault(Fault).c_str());
  }
}

// Tells of a file that could not be written once the run was over: said
// last, after everything that could be shown.
void ReportLost(const std::vector<std::string>& Lost) {
  for (const std::string& Failure : Lost)
    std::fprintf(stderr, "sortbench-cli: %s\n", lab::EscapeControls(Sentence(Failure)).c_str());
}

// A file that cannot be written loses nothing else: the output goes to
// standard output instead, the record is still tried, and each failure is
// told after the rest (exit status 1).
int Finish(const lab::TRunResult& Run, const std::string& Format, bool Wide,
           const std::string& Output, const std::string& Record) {
  Doing = "writing the results";
  std::vector<std::string> Lost;
  // The text is made once, before the try, so that the fallback below prints the same bytes that
  // could not be written to the file.
  const std::string Text = RunAs(Run, Format, Wide);
  try {
    Emit(Text, Output);
  } catch (const std::exception& Error) {
    Lost.push_back(std::string(Error.what()) + "; the output went to standard output instead");
    // With an empty path Emit takes its standard output branch, which does not go through
    // WriteFile and so cannot fail the same way again.
    Emit(Text, "");
  }
  if (!Record.empty()) {
    try {
      // Tried even when the output file failed, because the two paths are independent and the
      // record holds the whole run.
      lab::WriteRecord(Run, Record);
    } catch (const std::exception& Error) {
      Lost.push_back(Error.what());
    }
  }
  const std::vector<std::string> Failures = lab::CountFailures(Run);
  for (const std::string& Failure : Failures) {
    std::fprintf(stderr, "sortbench-cli: COUNT CHECK FAILED: %s\n", Failure.c_str());
  }
  ReportFaults(Run);
  if (Run.Partial) {
    std::fprintf(stderr,
                 "sortbench-cli: interrupted; the finished cells were written, marked partial\n");
  }
  ReportLost(Lost);
  ReportWarnings(Run);
  // The order sets which status wins when several things happened: a lost file or a failed count
  // check comes first, then an interruption, then plugin faults. A run that was interrupted after
  // a plugin crashed returns kExitInterrupted, although its fault was still printed above.
  if (!Lost.empty() || !Failures.empty())
    return kExitFailure;
  if (Run.Partial)
    return kExitInterrupted;
  return Run.Faults.empty() ? kExitDone : kExitFaults;
}

// ---------------------------------------------------------------------------
// compare
// ---------------------------------------------------------------------------

// The two runs' differences of machine and build, then each one's warnings.
std::vector<std::string> ComparisonContext(const lab::TRunResult& A, const lab::TRunResult& B) {
  std::vector<std::string> Context = lab::RunDifferences(A, B);
  for (const auto& [Name, Run] :
       {std::pair<const char*, const lab::TRunResult*>{"A", &A}, {"B", &B}}) {
    for (const lab::TWarning& Warning : Run->Warnings)
      Context.push_back(std::string(Name) + " warned: " + lab::DescribeWarning(Warning));
  }
  return Context;
}

// ---------------------------------------------------------------------------
// series and start: the window's two measurements
// ---------------------------------------------------------------------------
struct TWindowRun {
  // Initial is the input and the other six take one method's result each. A single object serves a
  // whole series, so Report gathers the lines of all its sizes.
  IntArray Initial, Quick, BinaryInsertion, StraightInsertion, Selection, Shaker, Bubble;
  TStringLines Report;
};

// The counter of one command, as the window's worker takes it: the system's,
// or, given a FakeStep (a test hook, so that reports and log bytes can be
// compared with the window's), a fake counter counting from 0.
const platform::TPerfCounter& CommandCounter(int64_t FakeStep) {
  // FakeStep is 0 unless the hidden --fake-counter-step is given, and a negative step also gets
  // the system's counter.
  return FakeStep > 0 ? lab::FakePerfCounter({FakeStep, true, 0}) : platform::SystemPerfCounter();
}

// The lab's name of the window's method Index ("quick"), for progress.
std::string WindowMethodId(int32_t Index) {
  // Goes from the window's index to the routine's name and from there to the lab's id, as the two
  // lists need not have the same order. Index is not checked and must lie within SortMethods. A
  // routine the lab does not list is shown by its own name.
  const std::string_view Routine = SortMethods[static_cast<std::size_t>(Index)].Name;
  for (const lab::TLabMethod& Method : lab::LabMethods()) {
    if (Method.RoutineName == Routine)
      return Method.Id;
  }
  return std::string(Routine);
}

// The window's report as its measurement writes it, told to a progress line
// as each method is timed: where series and start are shows on standard
// error while their standard output stays the window's report.
class TWatchedReport final : public TReportLines {
 public:
  using TClock = std::chrono::steady_clock;

  // Keeps references to Lines and Progress, so both have to outlive it; its users declare it after
  // them in the same or an enclosing scope. Sizes and Pattern are its own. Tell in the body
  // announces the first method before it has been timed, since MethodTimed comes only after one is
  // finished.
  TWatchedReport(TStringLines& Lines, TProgressLine& Progress, std::vector<int32_t> Sizes,
                 std::string Pattern)
      : FLines(Lines),
        FProgress(Progress),
        FEstimate(std::move(Sizes), {}),
        FPattern(std::move(Pattern)),
        FStart(TClock::now()),
        FCellStart(FStart) {
    Tell();
  }

  void Add(const std::string& Line) override { FLines.Add(Line); }

  // Ignores which method was timed and relies on one call for each method, in the order FEstimate
  // counts them. The time recorded runs from the previous call, so it includes the work between
  // two sorts and not just the sort.
  void MethodTimed(std::size_t /*Method*/, int32_t /*N*/) override {
    const TClock::time_point Now = TClock::now();
    FEstimate.Record(std::chrono::duration<double>(Now - FCellStart).count());
    // Takes over Now instead of reading the clock again, so no time falls between two cells and
    // the recorded times add up to the time passed.
    FCellStart = Now;
    Tell();
  }

 private:
  void Tell() {
    // After the last method there is no next one to announce, so nothing is told. The commands
    // close the line themselves with Progress.Finish.
    if (FEstimate.Finished())
      return;
    lab::TProgress Progress;
    Progress.Method = WindowMethodId(FEstimate.CurrentMethod());
    Progress.Pattern = FPattern;
    Progress.N = FEstimate.CurrentN();
    Progress.CellsDone = static_cast<int32_t>(FEstimate.CellsDone());
    Progress.CellsTotal = static_cast<int32_t>(FEstimate.CellCount());
    Progress.ElapsedSeconds = std::chrono::duration<double>(TClock::now() - FStart).count();
    Progress.EtaSeconds = FEstimate.RemainingSeconds(0);
    FProgress.OnProgress(Progress);
  }

  TStringLines& FLines;
  TProgressLine& FProgress;
  lab::TRunEstimate FEstimate;
  std::string FPattern;
  // Must stay declared before FCellStart, which the constructor initializes from it: members are
  // initialized in the order of declaration, not in that of the constructor's list.
  TClock::time_point FStart;
  TClock::time_point FCellStart;
};

// One of the window's measurements: the six methods on N values, as
// "Старт" (the array as given) or "Тест" (a new shuffle) measures them.
void MeasureWindowRun(TWindowRun& Run, TReportLines& Report, int32_t N, bool Regenerate,
                      TSeedSource Seed, const platform::TPerfCounter& Counter) {
  // With Regenerate false, Run.Initial has to hold the N values already, as RunStartCommand loads
  // them. The report lines go through Report, which passes them on to Run.Report and moves the
  // progress line.
  RunSortTest(N, Regenerate, Run.Initial, Run.Quick, Run.BinaryInsertion, Run.StraightInsertion,
              Run.Selection, Run.Shaker, Run.Bubble, Report, Counter, Seed);
}

void PrintReport(const TWindowRun& Run, const std::string& LogPath) {
  for (const std::string& Line : Run.Report.Lines)
    std::printf("%s\n", Line.c_str());
  std::fflush(stdout);
  // The report is printed and flushed before the log is written, so a log that cannot be saved
  // costs the user the file but not the figures.
  if (!LogPath.empty())
    SaveReportToFile(Run.Report.Lines, LogPath);
}

std::string ErrorText(const std::exception& Error) {
  return Sentence(Error.what());
}

// ---------------------------------------------------------------------------
// The subcommands: each adds its options to the parser and, once parsed, runs
// and returns the exit status. Errors are thrown to RunCli, which words them.
// ---------------------------------------------------------------------------
CLI::App* AddRunCommand(CLI::App& App, TRunArguments& Arguments) {
  CLI::App* Run = App.add_subcommand("run", "Measure methods x patterns x sizes (the lab)");
  std::string MethodIds;
  for (const lab::TLabMethod& Method : lab::LabMethods()) {
    // The ids come from the methods registered at this moment. RunCli registers the planted ones
    // after the parse, so they do not show up in this help.
    MethodIds += (MethodIds.empty() ? "" : ", ") + Method.Id;
  }
  // The defaults named here are the ones PlanFrom starts from.
  const lab::TPlan Default = lab::DefaultPlan();
  Run->add_option("--methods", Arguments.Methods,
                  "Comma-separated method ids (default: the six): " + MethodIds +
                      "; plugin:NAME for the plugin NAME.so");
  Run->add_option("--patterns", Arguments.Patterns,
                  "Comma-separated patterns (default: " + JoinList(Default.Patterns) +
                      "): " + lab::PatternChoices());
  // The default 10..100000 is written out here and not taken from Default, unlike the figures
  // around it, so it has to be changed together with the plan's sizes.
  Run->add_option("--sizes", Arguments.Sizes,
                  "Sizes: a list and/or ranges, e.g. 10..100000 (by decades), 1000..64000:x2, "
                  "100..1000:+300; a range's end is always measured (default: 10..100000)");
  Run->add_option("--budget", Arguments.Budget,
                  "Time budget in seconds, or none (default " +
                      (Default.Policy.BudgetSeconds ? Figure(*Default.Policy.BudgetSeconds)
                                                    : std::string("none")) +
                      ")");
  Run->add_option("--precision", Arguments.Precision,
                  "Target err% per cell (default " + Figure(Default.Policy.PrecisionPercent) + ")");
  Run->add_option("--min-samples", Arguments.MinSamples,
                  "Samples a cell takes at least before its precision may end it (default " +
                      std::to_string(Default.Policy.MinSamples) + ")");
  Run->add_option("--max-samples", Arguments.MaxSamples,
                  "Samples a cell takes at most, precise or not (default " +
                      std::to_string(Default.Policy.MaxSamples) + ")");
  Run->add_option("--seed", Arguments.Seed, "Seed of every input (default: drawn, and recorded)")
      ->check(SeedText());
  Run->add_option("--data-file", Arguments.DataFile, "A data file for the \"file\" pattern");
  Run->add_flag("--no-counts", Arguments.NoCounts, "Do not count comparisons and stores");
  Run->add_flag("--machine-counts", Arguments.MachineCounts,
                "Also count machine events per sort (instructions, branch mispredictions, "
                "cache misses) under valgrind's simulator, after the timed samples: exact and "
                "repeatable on any machine; a fifth of the budget, each counted sort about 240 "
                "times its native time");
  Run->add_option("--machine-count-inputs", Arguments.MachineCountInputs,
                  "Inputs per cell counted under the simulator (default 1: the first input "
                  "each timed cell sorted)")
      ->check(CLI::Range(1, lab::kMaxEventInputs));
  // An option that fills a vector would take all the words after it as further values.
  // allow_extra_args(false) holds it to one, so in "--plugin a.so b.so" the second file is left
  // over and UsageProblem explains it.
  Run->add_option("--plugin", Arguments.Plugins,
                  "Also measure your own sorting routine, a shared library built with "
                  "sortbench/plugin.h: one FILE per --plugin, given again for each further "
                  "library; it runs in a worker process, and a crash, hang or wrong result is "
                  "reported as its fault")
      ->allow_extra_args(false);
  Run->add_option("--baseline", Arguments.Baseline,
                  "Time every other method against this one in the same run (a method of "
                  "--methods, e.g. quick or quick#2, or a --plugin FILE): each sample paired "
                  "with the baseline's on the same inputs, moments apart, until each ratio "
                  "gives a verdict or is within --precision");
  Run->add_option("--fault-folder", Arguments.FaultFolder,
                  "Where the input that shows a plugin's fault is saved as a data file "
                  "(default: the current folder)");
  Run->add_option("--format", Arguments.Format, "Output format")
      ->check(CLI::IsMember({"table", "markdown", "csv", "json"}));
  AddWideOption(Run, Arguments.Wide);
  Run->add_option("--output", Arguments.Output,
                  "Write the chosen format to FILE instead of standard output");
  Run->add_option("--record", Arguments.Record, "Also write the JSON record to FILE");
  AddMachineOptions(Run, Arguments.Machine);
  AddProgressOption(Run, Arguments.Progress);
  std::vector<std::string> Sizes;
  for (const int32_t N : Default.Sizes)
    Sizes.push_back(std::to_string(N));
  // The values are read from the default plan and the worker options, so they follow a change
  // there. The words about the fastest CPU and the warm-up are plain text and have to be kept in
  // step by hand.
  Run->footer(
      "The default plan: methods " + JoinList(Default.Methods) + "; patterns " +
      JoinList(Default.Patterns) + "; sizes " + JoinList(Sizes) + "; budget " +
      (Default.Policy.BudgetSeconds ? Figure(*Default.Policy.BudgetSeconds) + " s"
                                    : std::string("none")) +
      "; precision " + Figure(Default.Policy.PrecisionPercent) + "% err; " +
      std::to_string(Default.Policy.MinSamples) + " to " +
      std::to_string(Default.Policy.MaxSamples) + " samples a cell; comparisons and stores " +
      (Default.Policy.CountOperations ? "counted" : "not counted") + "; machine events " +
      (Default.Policy.MachineEvents ? "counted" : "not counted") +
      "; a seed drawn and recorded; the fastest CPU by the speed probes, after a warm-up of at "
      "most " +
      Figure(lab::kDefaultWarmupSeconds) + " s; one worker process, or for a plan predicted at " +
      Figure(lab::kManyProcessesSeconds) + " s or more a fresh one for about every " +
      Figure(lab::TWorkerOptions{}.ProcessShareSeconds) + " s of passes.");
  return Run;
}

int RunRunCommand(const TRunArguments& Arguments) {
  lab::TWorkerOptions Options = WorkerOptions(Arguments.Machine);
  Options.FaultFolder = Arguments.FaultFolder;
  Doing = "making the plan";
  const lab::TPlan Plan = PlanFrom(Arguments);
  // From here down the checks run before anything is measured, so a wrong plan, a missing folder
  // or too little memory is told within moments and not after minutes of sorting. The question
  // about a long plan comes last: the user is not asked about a plan that would be refused anyway.
  lab::ValidatePlan(Plan);
  CheckOutputPath(Arguments.Output, "--output");
  CheckOutputPath(Arguments.Record, "--record");
  CheckFaultFolder(Plan, Arguments.FaultFolder);
  lab::CheckPlanMemory(Plan);
  ConfirmLongPlan(Plan, nullptr, Arguments.Machine.Yes);
  Doing = "measuring";
  const lab::TRunResult Result = MeasurePlan(Plan, Arguments.Progress, Options);
  return Finish(Result, Arguments.Format, Arguments.Wide, Arguments.Output, Arguments.Record);
}

// The window's "Тест" sizes (ui/MainForm.h has them for the window).
const std::vector<int32_t> kSeriesSizes{10, 100, 1000, 10000, 100000};

struct TSeriesArguments {
  std::string Sizes, Log, Progress = "auto";
  std::optional<uint64_t> Seed;
  int64_t FakeStep = 0;
};

CLI::App* AddSeriesCommand(CLI::App& App, TSeriesArguments& Arguments) {
  std::vector<std::string> Sizes;
  for (const int32_t N : kSeriesSizes)
    Sizes.push_back(std::to_string(N));
  // The help takes the first and last of kSeriesSizes for the range, so the list must not be empty
  // and should stay in rising order.
  CLI::App* Series = App.add_subcommand("series", "The window's \"Тест\": the six methods at N = " +
                                                      Sizes.front() + ".." + Sizes.back());
  Series->add_option("--sizes", Arguments.Sizes, "Sizes instead of " + JoinList(Sizes));
  Series->add_option("--seed", Arguments.Seed, "Make the arrays reproducible")->check(SeedText());
  Series->add_option("--log", Arguments.Log,
                     "Also write the report as the window's log.txt (Windows-1251, CR LF)");
  AddProgressOption(Series, Arguments.Progress);
  // The empty group keeps this test hook out of the help, and OptionNames skips it for the same
  // reason, so it is not suggested for a mistyped option.
  Series->add_option("--fake-counter-step", Arguments.FakeStep, "")->group("");
  return Series;
}

int RunSeriesCommand(const TSeriesArguments& Arguments) {
  const std::vector<int32_t> Sizes =
      Arguments.Sizes.empty() ? kSeriesSizes : ParseSizes(Arguments.Sizes);
  const TSeedSource Seed = Arguments.Seed ? lab::SeededReseedSource(*Arguments.Seed) : &SystemSeed;
  CheckOutputPath(Arguments.Log, "--log");
  Doing = "measuring";
  TWindowRun Window;
  {
    // The inner block ends the progress line, the watching report and the measuring priority
    // before the report is printed, so that printing is not part of the measurement.
    TProgressLine Progress(ProgressModeOf(Arguments.Progress), StopToken);
    TWatchedReport Report(Window.Report, Progress, Sizes, "random");
    const TMeasuringPriority Priority;
    const platform::TPerfCounter& Counter = CommandCounter(Arguments.FakeStep);
    // Report is shared by the sizes, so the progress counts methods over the whole series and not
    // for each N anew.
    for (const int32_t N : Sizes)
      MeasureWindowRun(Window, Report, N, true, Seed, Counter);
    Progress.Finish();
  }
  PrintReport(Window, Arguments.Log);
  return kExitDone;
}

struct TStartArguments {
  std::string File, Log, Sorted, Progress = "auto";
  int64_t FakeStep = 0;
};

CLI::App* AddStartCommand(CLI::App& App, TStartArguments& Arguments) {
  CLI::App* Start = App.add_subcommand("start", "The window's \"Старт\" on a data file");
  Start->add_option("file", Arguments.File, "The data file (.dat)")->required();
  Start->add_option("--log", Arguments.Log, "Also write the report as the window's log.txt");
  Start->add_option("--sorted", Arguments.Sorted,
                    "Write the sorted array to FILE, one value per line");
  AddProgressOption(Start, Arguments.Progress);
  Start->add_option("--fake-counter-step", Arguments.FakeStep, "")->group("");
  return Start;
}

int RunStartCommand(const TStartArguments& Arguments) {
  TWindowRun Window;
  Doing = "reading the data file";
  // Read before the output paths are checked, so a bad data file is the first thing told. The size
  // of the loaded array becomes N below.
  LoadDataFile(Arguments.File, Window.Initial);
  CheckOutputPath(Arguments.Log, "--log");
  CheckOutputPath(Arguments.Sorted, "--sorted");
  Doing = "measuring";
  {
    const int32_t N = static_cast<int32_t>(Window.Initial.size());
    TProgressLine Progress(ProgressModeOf(Arguments.Progress), StopToken);
    // One size, so the progress counts the six methods on this array. "file" is the pattern name
    // shown beside them.
    TWatchedReport Report(Window.Report, Progress, {N}, "file");
    const TMeasuringPriority Priority;
    MeasureWindowRun(Window, Report, N, false, &SystemSeed, CommandCounter(Arguments.FakeStep));
    Progress.Finish();
  }
  PrintReport(Window, Arguments.Log);
  if (!Arguments.Sorted.empty()) {
    std::string Text;
    for (const int32_t Value : Window.Bubble)
      Text += std::to_string(Value) + "\n";
    WriteFile(Arguments.Sorted, Text);
  }
  return kExitDone;
}

// What fails a comparison: compare's and replay's gate.
struct TGateArguments {
  // The option's check starts at 0, so a negative value can come only from this default. 0 itself
  // is a gate: any significant slowdown fails.
  double FailIfSlower = -1;  // below 0: no gate
  bool FailIfWithheld = false;
  std::string Metric = "time";
};

// B is how the help text names the second run: "B" for compare and "the new run" for replay. It is
// not a file name.
void AddGateOptions(CLI::App* Command, TGateArguments& Arguments, const std::string& B) {
  Command
      ->add_option("--fail-if-slower", Arguments.FailIfSlower,
                   "Exit with status " + std::to_string(kExitSlower) + " when a cell of " + B +
                       " is significantly slower by more than P percent (never a verdict "
                       "withheld because the machine differed or for a routine's two speeds)")
      ->check(CLI::Range(0.0, 1000.0));
  Command->add_flag("--fail-if-withheld", Arguments.FailIfWithheld,
                    "Exit with status " + std::to_string(kExitSlower) +
                        " when a verdict was withheld because the machine differed or for a "
                        "routine's two speeds");
  Command
      ->add_option("--metric", Arguments.Metric,
                   "What --fail-if-slower judges: time (default), or the exact machine events of "
                   "runs made with --machine-counts: instructions, cycles-estimate (any change of "
                   "0.5% or more counts, on any machine)")
      ->check(CLI::IsMember({"time", "instructions", "cycles-estimate"}));
}

// "time" is the fall-through, as the option's check admits just the three names.
lab::TCompareMetric MetricOf(const std::string& Name) {
  if (Name == "instructions")
    return lab::TCompareMetric::Instructions;
  if (Name == "cycles-estimate")
    return lab::TCompareMetric::CyclesEstimate;
  return lab::TCompareMetric::Time;
}

// The gate's exit status; its failures named on standard error, one line each.
int GateStatus(const lab::TComparison& Comparison, const TGateArguments& Gate) {
  int Status = kExitDone;
  const lab::TCompareMetric Metric = MetricOf(Gate.Metric);
  if (Gate.FailIfSlower >= 0 && Metric != lab::TCompareMetric::Time) {
    // Without this test, records that hold no machine events would give no slower cells, and the
    // gate would pass without having judged anything. One cell with events is enough to go on.
    const bool Any = std::any_of(Comparison.Cells.begin(), Comparison.Cells.end(),
                                 [](const lab::TCellComparison& Cell) { return Cell.Events; });
    if (!Any) {
      throw EUsage("--metric " + Gate.Metric +
                   " needs machine events in both records (run with --machine-counts, the "
                   "same simulator in both)" +
                   (Comparison.SimulatorDifference.empty()
                        ? std::string()
                        : "; the simulators differ: " + Comparison.SimulatorDifference));
    }
  }
  if (Gate.FailIfSlower >= 0) {
    // The pointers lead into Comparison.Cells, so the comparison has to stay alive and unchanged
    // during the loop.
    for (const lab::TCellComparison* Cell :
         lab::SlowerThan(Comparison, Gate.FailIfSlower, Metric)) {
      if (Metric == lab::TCompareMetric::Time) {
        // Ratio and Low are read without a test, so this counts on SlowerThan to list, for time,
        // just those cells that have both. The lower end of the interval is shown because it tells
        // how sure the slowdown is.
        std::fprintf(stderr,
                     "sortbench-cli: %s on %s, N = %d: B is slower than A by more than %g%% "
                     "(B/A %.3f, interval from %.3f)\n",
                     lab::EscapeControls(Cell->Method).c_str(),
                     lab::EscapeControls(Cell->Pattern).c_str(), Cell->N, Gate.FailIfSlower,
                     *Cell->Ratio, *Cell->Low);
      } else {
        std::fprintf(stderr,
                     "sortbench-cli: %s on %s, N = %d: B does more work than A by more than %g%% "
                     "(%s B/A %.4f, exact)\n",
                     lab::EscapeControls(Cell->Method).c_str(),
                     lab::EscapeControls(Cell->Pattern).c_str(), Cell->N, Gate.FailIfSlower,
                     Gate.Metric.c_str(), *lab::EventRatio(*Cell, Metric));
      }
      Status = kExitSlower;
    }
  }
  // Looked at even if the first gate has already failed, so standard error names the reasons of
  // both. Either one gives kExitSlower. Verdicts are counted whatever --metric says.
  if (Gate.FailIfWithheld) {
    const auto Withheld = std::count_if(
        Comparison.Cells.begin(), Comparison.Cells.end(),
        [](const lab::TCellComparison& Cell) { return Cell.Verdict == lab::TVerdict::Withheld; });
    if (Withheld > 0) {
      std::fprintf(stderr,
                   "sortbench-cli: %ld verdict(s) withheld because the machine differed or for a "
                   "routine's two speeds\n",
                   static_cast<long>(Withheld));
      Status = kExitSlower;
    }
  }
  return Status;
}

struct TCompareArguments {
  std::string A, B, Format = "table";
  bool Wide = false;
  double Margin = lab::TCompareOptions{}.MarginPercent;
  bool PlainTime = false;
  TGateArguments Gate;
};

CLI::App* AddCompareCommand(CLI::App& App, TCompareArguments& Arguments) {
  CLI::App* Compare = App.add_subcommand("compare", "Compare two run records cell by cell");
  Compare->add_option("a", Arguments.A, "The baseline record")->required();
  Compare->add_option("b", Arguments.B, "The record compared with it")->required();
  // Arguments.Margin still holds its default here because nothing has been parsed yet, which is
  // why it can be quoted in the help. Its value comes from lab::TCompareOptions.
  Compare
      ->add_option("--margin", Arguments.Margin,
                   "Equivalence margin in percent, above 0 and below 100 (default " +
                       Figure(Arguments.Margin) + ")")
      ->check(MarginText());
  Compare->add_flag("--plain-time", Arguments.PlainTime,
                    "Judge the times alone (by default, when the core's clock moved between "
                    "two runs on one CPU, each time is taken over the state probe timed before "
                    "it)");
  AddGateOptions(Compare, Arguments.Gate, "B");
  Compare->add_option("--format", Arguments.Format, "Output format")
      ->check(CLI::IsMember({"table", "markdown", "csv", "json"}));
  AddWideOption(Compare, Arguments.Wide);
  return Compare;
}

int RunCompareCommand(const TCompareArguments& Arguments) {
  Doing = "reading the records";
  const lab::TRunResult A = lab::ReadRecord(Arguments.A);
  const lab::TRunResult B = lab::ReadRecord(Arguments.B);
  Doing = "comparing the records";
  lab::TCompareOptions Options;
  Options.MarginPercent = Arguments.Margin;
  // The option is worded the other way round from the field: giving --plain-time switches the
  // correction for the core's clock off.
  Options.AtOneClock = !Arguments.PlainTime;
  const lab::TComparison Comparison = lab::CompareRuns(A, B, Options);
  const std::vector<std::string> Context = ComparisonContext(A, B);
  // Context, the differences between the runs and their warnings, goes into the JSON, table and
  // Markdown forms; the CSV has the comparison alone.
  if (Arguments.Format == "csv")
    Emit(lab::ComparisonToCsv(Comparison), "");
  else if (Arguments.Format == "json")
    Emit(ComparisonJson(Comparison, Context), "");
  else
    Emit(FormatComparison(Comparison, Context, Arguments.Format == "markdown",
                          WidthOf(Arguments.Wide), ColourWanted()),
         "");
  // Comes after the output, so a failed gate, or a metric the records lack, still leaves the whole
  // comparison on standard output.
  return GateStatus(Comparison, Arguments.Gate);
}

struct TReplayArguments {
  // Record is the file that is read and NewRecord the one that is written. On the command line
  // they look alike: the first is the positional word, the second follows --record.
  std::string Record, NewRecord, Progress = "auto";
  std::vector<std::string> Plugins;
  bool TrustPlugins = false;
  bool Wide = false;
  TMachineArguments Machine;
  TGateArguments Gate;
};

CLI::App* AddReplayCommand(CLI::App& App, TReplayArguments& Arguments) {
  CLI::App* Replay = App.add_subcommand("replay", "Run a record's plan and seed again and compare");
  Replay->add_option("record", Arguments.Record, "The record to replay")->required();
  Replay->add_option("--record", Arguments.NewRecord, "Write the new run's record to FILE");
  AddProgressOption(Replay, Arguments.Progress);
  Replay
      ->add_option("--plugin", Arguments.Plugins,
                   "A library the record's plan measures, given again (one FILE per --plugin, "
                   "matched by checksum); a record's plugins are loaded only so, or with "
                   "--trust-plugins")
      ->allow_extra_args(false);
  Replay->add_flag("--trust-plugins", Arguments.TrustPlugins,
                   "Load the plugins at the paths the record names (each checked by checksum)");
  AddGateOptions(Replay, Arguments.Gate, "the new run");
  AddWideOption(Replay, Arguments.Wide);
  AddMachineOptions(Replay, Arguments.Machine);
  return Replay;
}

int RunReplayCommand(const TReplayArguments& Arguments) {
  Doing = "reading the record";
  const lab::TRunResult Original = lab::ReadRecord(Arguments.Record);
  lab::TReplay Replay = lab::ReplayOf(Original);
  // The plan comes out of a file that may have been edited or written elsewhere, so it passes the
  // same check as one made from options.
  lab::ValidatePlan(Replay.Plan);
  CheckOutputPath(Arguments.NewRecord, "--record");
  // The fault folder a replay leaves as it is: the working folder.
  CheckFaultFolder(Replay.Plan, lab::TWorkerOptions{}.FaultFolder);
  // A record's batches are its own: one that asks for more than this
  // machine allows is refused with the figures, not cut to fit.
  lab::CheckPlanMemory(Replay.Plan, Replay.FixedBatches);
  // GateStatus would find the missing events as well, but only after the whole run had been
  // measured again.
  if (Arguments.Gate.Metric != "time" && !Replay.Plan.Policy.MachineEvents) {
    throw EUsage("--metric " + Arguments.Gate.Metric +
                 " needs a record made with --machine-counts");
  }
  // Has to come before MeasurePlan, because the worker started there is what loads the libraries.
  // It may also replace their paths in the plan.
  ConsentToRecordPlugins(Replay.Plan, Arguments.Plugins, Arguments.TrustPlugins);
  ConfirmLongPlan(Replay.Plan, &Original, Arguments.Machine.Yes);
  lab::TWorkerOptions Options = WorkerOptions(Arguments.Machine);
  // Moved out of Replay, so it must stay below CheckPlanMemory, which still reads the batches.
  // With the original's batches the new samples are made up like the old ones.
  Options.FixedBatches = std::move(Replay.FixedBatches);
  // On the original's CPU unless asked otherwise; one this process may not
  // use leaves the choice to the probes.
  if (!Options.Cpu && Replay.Cpu) {
    const std::vector<int> Cpus = lab::MeasuringCpus();
    // The record may come from a machine with more CPUs, or this process may be confined to a few,
    // so the recorded number is used only if it is among those that can be measured on.
    if (std::find(Cpus.begin(), Cpus.end(), *Replay.Cpu) != Cpus.end())
      Options.Cpu = Replay.Cpu;
  }
  Doing = "measuring";
  const lab::TRunResult Again = MeasurePlan(Replay.Plan, Arguments.Progress, Options);
  // The comparison first: a record that cannot be written loses nothing else.
  Doing = "comparing the runs";
  const lab::TComparison Comparison = lab::CompareRuns(Original, Again);
  // Both runs' warnings are part of the context, as "A warned" and "B warned", so ReportWarnings
  // is not called for the new run.
  Emit(FormatComparison(Comparison, ComparisonContext(Original, Again), false,
                        WidthOf(Arguments.Wide), ColourWanted()),
       "");
  std::vector<std::string> Lost;
  if (!Arguments.NewRecord.empty()) {
    Doing = "writing the record";
    try {
      lab::WriteRecord(Again, Arguments.NewRecord);
    } catch (const std::exception& Error) {
      Lost.push_back(Error.what());
    }
  }
  ReportFaults(Again);
  ReportLost(Lost);
  // The first match decides the status: a record that could not be written, then an interruption,
  // then the gate, then plugin faults. A replay that is too slow and also had a fault returns
  // kExitSlower. After an interruption the gate is not asked, so it prints nothing about a run
  // that was cut short.
  if (!Lost.empty())
    return kExitFailure;
  if (Again.Partial)
    return kExitInterrupted;
  if (const int Gate = GateStatus(Comparison, Arguments.Gate); Gate != kExitDone)
    return Gate;
  return Again.Faults.empty() ? kExitDone : kExitFaults;
}

struct TShowArguments {
  std::string Record, Format = "table";
  bool Wide = false;
};

CLI::App* AddShowCommand(CLI::App& App, TShowArguments& Arguments) {
  CLI::App* Show = App.add_subcommand("show", "Print a saved run record again, measuring nothing");
  Show->add_option("record", Arguments.Record, "The record (JSON, as --record wrote it)")
      ->required();
  Show->add_option("--format", Arguments.Format, "Output format")
      ->check(CLI::IsMember({"table", "markdown", "csv", "json"}));
  AddWideOption(Show, Arguments.Wide);
  return Show;
}

int RunShowCommand(const TShowArguments& Arguments) {
  Doing = "reading the record";
  const lab::TRunResult Run = lab::ReadRecord(Arguments.Record);
  Emit(RunAs(Run, Arguments.Format, Arguments.Wide), "");
  // A plain table leaves the warnings out, so they are told here; for the other formats they
  // appear both in the output and on standard error. The status is kExitDone even for a partial
  // run or one with faults, since showing it has succeeded.
  ReportWarnings(Run);
  return kExitDone;
}

int RunInfoCommand() {
  const lab::TBuildInfo& Build = lab::ThisBuild();
  const lab::TMachine Machine = lab::ReadMachine();
  std::printf("%s\n", lab::VersionLine("sortbench-cli").c_str());
  // The text joined for the sanitizers is a temporary, but it lives until the end of the whole
  // printf statement, so its c_str() is good for the call. It could not be stored in a pointer
  // first and printed later.
  std::printf("build: %s, flags \"%s\"%s\n", Build.BuildType.c_str(), Build.Flags.c_str(),
              Build.Sanitizers.empty() ? "" : (", sanitizers " + Build.Sanitizers).c_str());
  std::printf("machine: %s, %d logical CPUs, %s\n", Machine.CpuModel.c_str(), Machine.LogicalCpus,
              Machine.Kernel.c_str());
  std::printf("frequency governor: %s\n", Machine.Governor.c_str());
  if (Machine.LoadAtStart)
    std::printf("load average: %.2f\n", *Machine.LoadAtStart);
  std::printf("clock granularity: %.0f ns\n", lab::MeasureGranularity(lab::SystemLabClock()));
  // Stolen time is a share of the time that passed, so it takes two readings with a pause between
  // them. This is why info needs at least half a second.
  const platform::TCpuTimes Before = platform::ReadCpuTimes();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::optional<double> Stolen = lab::StolenPercent(Before, platform::ReadCpuTimes());
  if (Stolen)
    std::printf("stolen time over half a second: %.1f%%\n", *Stolen);
  if (const std::optional<std::string> Missing = platform::HardwareCountersMissing()) {
    std::printf("hardware counters: none on this machine (%s)\n", Missing->c_str());
  } else {
    std::printf("hardware counters: available\n");
  }
  try {
    // A missing simulator is a finding to print and not a failure of info, so the exception stops
    // here and the warnings below still appear.
    std::printf("machine events (run --machine-counts): valgrind's simulator, %s\n",
                lab::CheckSimulator().c_str());
  } catch (const lab::ESimulatorError& Error) {
    std::printf("machine events (run --machine-counts): not available: %s\n", Error.what());
  }
  // Stolen is handed on, so the warnings rest on the same half second as the figure printed above.
  for (const lab::TWarning& Warning : lab::ConditionWarnings(Build, Machine, Stolen)) {
    std::printf("warning: %s\n", lab::DescribeWarning(Warning).c_str());
  }
  return kExitDone;
}

// ---------------------------------------------------------------------------
// Usage errors: one line saying what is wrong, with the nearest known word
// for a mistyped one, and one line saying where the help is.
// ---------------------------------------------------------------------------

// The subcommand the parser went into last, or the program itself.
const CLI::App& Entered(const CLI::App& App) {
  const CLI::App* At = &App;
  // Without a filter, get_subcommands returns the ones met in the parse, so the loop walks down to
  // the deepest: "sortbench-cli run --x" ends at run. If none was met, App itself is returned.
  for (std::vector<CLI::App*> Parsed = At->get_subcommands(); !Parsed.empty();
       Parsed = At->get_subcommands())
    At = Parsed.back();
  return *At;
}

bool Hidden(const CLI::App& Command) {
  // The commands set an empty group to stay out of the help; completion is one of them.
  return Command.get_group().empty();
}

std::vector<std::string> CommandNames(const CLI::App& App) {
  std::vector<std::string> Names;
  // The filter that accepts everything is needed: called without one, get_subcommands gives just
  // the parsed commands, and after a mistyped command there may be none to suggest.
  for (const CLI::App* Sub : App.get_subcommands([](const CLI::App*) { return true; })) {
    if (!Hidden(*Sub))
      Names.push_back(Sub->get_name());
  }
  return Names;
}

std::vector<std::string> OptionNames(const CLI::App& Command) {
  std::vector<std::string> Names;
  for (const CLI::Option* Option : Command.get_options()) {
    if (Option->get_group().empty())
      continue;  // a test hook is nobody's typing slip
    // CLI11 keeps long names without their dashes, so these are put back for comparison with what
    // was typed. Positional arguments have no long name and add nothing.
    for (const std::string& Name : Option->get_lnames())
      Names.push_back("--" + Name);
  }
  return Names;
}

// CLI11's words for a problem without a stray word, said plainly where
// they are its own shorthand.
std::string PlainProblem(const CLI::App& At, const CLI::ParseError& Error) {
  const std::string Said = Error.what();
  std::smatch Match;
  // "b is required": a positional, named with what it is.
  static const std::regex kRequired(R"(^(\w+) is required$)");
  if (std::regex_match(Said, Match, kRequired)) {
    const CLI::Option* Option = At.get_option_no_throw(Match[1].str());
    if (Option != nullptr && Option->get_positional()) {
      std::string What = Option->get_description();
      if (!What.empty())
        What[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(What[0])));
      return "missing " + Match[1].str() + (What.empty() ? "" : ", " + What);
    }
  }
  // "--seed: 1 required UINT:0..18446744073709551615 missing".
  static const std::regex kNoValue(R"(^(--[\w-]+): 1 required .* missing$)");
  if (std::regex_match(Said, Match, kNoValue))
    return Match[1].str() + " needs a value";
  // "--progress: At Most 1 required but received 2".
  static const std::regex kTwice(R"(^(--[\w-]+): At Most 1 required but received (\d+)$)");
  if (std::regex_match(Said, Match, kTwice))
    return Match[1].str() + " given " + Match[2].str() + " times: give it once";
  // "--warmup-time: Value 100 not in range 0.000000 to 60.000000".
  static const std::regex kRange(R"(^(--[\w-]+): Value (.*) not in range (\S+) to (\S+)$)");
  if (std::regex_match(Said, Match, kRange)) {
    const auto Short = [](const std::string& Number) {
      char Text[32];
      std::snprintf(Text, sizeof Text, "%g", std::strtod(Number.c_str(), nullptr));
      return std::string(Text);
    };
    return Match[1].str() + " takes a value from " + Short(Match[3].str()) + " to " +
           Short(Match[4].str()) + ", not \"" + Match[2].str() + "\"";
  }
  // "Could not convert: --precision = abc".
  static const std::regex kNotConverted(R"(^Could not convert: (--[\w-]+) = (.*)$)");
  if (std::regex_match(Said, Match, kNotConverted)) {
    const CLI::Option* Option = At.get_option_no_throw(Match[1].str());
    const bool Whole =
        Option != nullptr && Option->get_type_name().find("INT") != std::string::npos;
    return Match[1].str() + " takes " + (Whole ? "a whole number" : "a number") + ", not \"" +
           Match[2].str() + "\"";
  }
  return Said;
}

// What is wrong, as one line: CLI11's words said plainly, and a word it did
// not expect named with the nearest known one.
std::string UsageProblem(const CLI::App& App, const CLI::ParseError& Error,
                         const std::vector<std::string>& Arguments) {
  const CLI::App& At = Entered(App);
  const std::vector<std::string> Extras = At.remaining(false);
  if (Extras.empty())
    return PlainProblem(At, Error);
  const std::string& Word = Extras.front();
  // What other tools take for help and version, pointed to ours.
  static const std::pair<std::string_view, const char*> kOtherToolsWords[] = {
      {"help", "--help"},
      {"-?", "--help"},
      {"version", "--version"},
      {"-V", "--version"},
      {"-v", "--version"}};
  for (const auto& [Other, Ours] : kOtherToolsWords) {
    if (&At == &App && Word == Other) {
      return std::string(Word.rfind('-', 0) == 0 ? "unknown option " : "unknown command \"") +
             Word + (Word.rfind('-', 0) == 0 ? "" : "\"") + " (did you mean " + Ours + "?)";
    }
  }
  if (&At == &App && Word.rfind('-', 0) != 0)
    return "unknown command \"" + Word + "\"" + DidYouMean(Word, CommandNames(App));
  if (Word.rfind('-', 0) == 0) {
    const std::string Name = Word.substr(0, Word.find('='));
    return "unknown option " + Name + (&At == &App ? "" : " of " + At.get_name()) +
           DidYouMean(Name, OptionNames(At));
  }
  // An option that takes one value each time, given several after it.
  std::string Hint;
  const auto Found = std::find(Arguments.begin(), Arguments.end(), Word);
  if (Found - Arguments.begin() >= 2 && *(Found - 2) == "--plugin")
    Hint = "; --plugin takes one file: give --plugin again for each";
  return "unexpected argument \"" + Word + "\"" + Hint;
}

// Words the error and sets no status; the callers return kExitUsage. The program itself has no
// parent, so its hint is "sortbench-cli --help", while inside run it becomes "sortbench-cli run
// --help".
void ReportUsage(const std::string& Problem, const CLI::App& At) {
  // Messages may quote a file's contents or the user's typing: never a
  // terminal command.
  const std::string Command =
      At.get_parent() != nullptr ? "sortbench-cli " + At.get_name() : "sortbench-cli";
  std::fprintf(stderr, "sortbench-cli: %s\nRun \"%s --help\" for usage.\n",
               lab::EscapeControls(Problem).c_str(), Command.c_str());
}

// The words of option values a shell completes beyond the checks' choices.
std::vector<TValueWords> CompletedValues() {
  std::vector<std::string> Methods, Patterns;
  for (const lab::TLabMethod& Method : lab::LabMethods())
    Methods.push_back(Method.Id);
  for (const lab::TPatternInfo& Pattern : lab::PatternCatalogue())
    Patterns.emplace_back(Pattern.Name);
  // true goes with --methods and --patterns, whose values PlanFrom splits at commas; --baseline
  // names a single method.
  return {
      {"--methods", Methods, true}, {"--baseline", Methods, false}, {"--patterns", Patterns, true}};
}

}  // namespace

int RunCli(int argc, char** argv) {
  CLI::App App{
      "sortbench-cli: benchmark of six classic in-place sorting methods.\n"
      "Exit status: 0 done, 1 a failure (verification, a count check, a file, a plugin "
      "that cannot be loaded), 2 wrong usage, 3 compare found a slowdown beyond "
      "--fail-if-slower (or, with --fail-if-withheld, withheld a verdict), 4 run finished but a "
      "plugin crashed, hung or sorted wrongly "
      "(each fault named on standard error), 130 interrupted.",
      "sortbench-cli"};
  // Before the commands are added: they take their formatter from it.
  App.formatter(
      WrappingHelp(std::min(TerminalColumns(STDOUT_FILENO).value_or(kFitColumns), kFitColumns)));
  App.set_version_flag("--version", lab::VersionLine("sortbench-cli"));
  App.require_subcommand(1);
  bool Planted = false;
  App.add_flag(kPlantedMethodsOption, Planted, "")->group("");

  TRunArguments RunArguments;
  TSeriesArguments SeriesArguments;
  TStartArguments StartArguments;
  TCompareArguments CompareArguments;
  TReplayArguments ReplayArguments;
  TShowArguments ShowArguments;
  const CLI::App* Run = AddRunCommand(App, RunArguments);
  const CLI::App* Series = AddSeriesCommand(App, SeriesArguments);
  const CLI::App* Start = AddStartCommand(App, StartArguments);
  const CLI::App* Compare = AddCompareCommand(App, CompareArguments);
  const CLI::App* Replay = AddReplayCommand(App, ReplayArguments);
  const CLI::App* Show = AddShowCommand(App, ShowArguments);
  const CLI::App* Info =
      App.add_subcommand("info", "Version, build, machine and measuring conditions");
  // For the package's completion files: left out of the help and of itself.
  std::string Shell;
  CLI::App* Completion =
      App.add_subcommand("completion", "Print a shell completion script")->group("");
  Completion->add_option("shell", Shell, "bash or zsh")
      ->required()
      ->check(CLI::IsMember({"bash", "zsh"}));

  const std::vector<std::string> Arguments(argv + std::min(argc, 1), argv + argc);
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError& Error) {
    if (Error.get_exit_code() == 0)
      return App.exit(Error);  // --help, --version
    ReportUsage(UsageProblem(App, Error, Arguments), Entered(App));
    return kExitUsage;
  }
  if (Planted) {
    lab::RegisterPlantedMethods();
    WorkerHooks = {kPlantedMethodsOption};
  }

  try {
    if (Run->parsed())
      return RunRunCommand(RunArguments);
    if (Series->parsed())
      return RunSeriesCommand(SeriesArguments);
    if (Start->parsed())
      return RunStartCommand(StartArguments);
    if (Compare->parsed())
      return RunCompareCommand(CompareArguments);
    if (Replay->parsed())
      return RunReplayCommand(ReplayArguments);
    if (Show->parsed())
      return RunShowCommand(ShowArguments);
    if (Info->parsed())
      return RunInfoCommand();
    if (Completion->parsed()) {
      Emit(CompletionScript(App, Shell, CompletedValues()), "");
      return kExitDone;
    }
  } catch (const EUsage& Error) {
    ReportUsage(Error.what(), Entered(App));
    return kExitUsage;
  } catch (const lab::EPlanError& Error) {
    ReportUsage(Error.what(), Entered(App));
    return kExitUsage;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "sortbench-cli: out of memory while %s\n", Doing);
    return kExitFailure;
  } catch (const std::exception& Error) {
    std::fprintf(stderr, "sortbench-cli: %s\n", lab::EscapeControls(ErrorText(Error)).c_str());
    return kExitFailure;
  }
  return kExitUsage;
}

}  // namespace sortbench::cli
