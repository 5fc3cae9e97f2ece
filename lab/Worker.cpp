/*
 * Runs a plan in a separate worker process and carries requests and answers between the two as
 * one-line messages of a kind and a JSON body. In the worker, RunWorker reads a single request
 * line, picks the handler by its kind and answers with progress and cell lines before the final
 * result or error. In the front end, RunInWorker starts a worker for each attempt, and RunAttempt
 * follows its lines under a stop token and a deadline for plugin samples. If a worker dies or
 * hangs in a plugin's sample, the fault is tried again in another process, the plugin leaves the
 * plan and a new worker takes over. Finished cells, cells to skip and time spent pass from attempt
 * to attempt and are merged into the last result.
 */
#include "lab/Worker.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>

#include "lab/Conditions.h"
#include "lab/Growth.h"
#include "lab/Patterns.h"
#include "lab/PluginRequests.h"
#include "lab/Plugins.h"
#include "lab/Record.h"
#include "lab/WindowWorker.h"
#include "platform/Isolation.h"
#include "platform/Process.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

// How often a waiting front end looks at its stop token.
constexpr int kStopPollMilliseconds = 20;
// The end of the worker's standard error kept for a crash report.
constexpr std::size_t kErrorTailBytes = 2000;
// A worker that takes over after a plugin's fault gets at least this much
// of the budget, so its plan stays valid.
constexpr double kMinimumBudgetLeftSeconds = 0.001;

// dump() without an indent escapes line feeds inside strings, so a body can't break the rule of
// one message per line that the readers' search for '\n' depends on.
void WriteLine(std::FILE* Out, const char* Kind, const json& Body) {
  WriteProtocolLine(Out, Kind, Body.dump());
}

// An unknown remaining time is written as null, not left out, because ProgressFromJson requires
// the key.
json ProgressToJson(const TProgress& Progress) {
  json Out{{"method", Progress.Method},
           {"pattern", Progress.Pattern},
           {"n", Progress.N},
           {"cells_done", Progress.CellsDone},
           {"cells_total", Progress.CellsTotal},
           {"elapsed_seconds", Progress.ElapsedSeconds},
           {"eta_seconds", Progress.EtaSeconds ? json(*Progress.EtaSeconds) : json(nullptr)},
           {"current_sample_seconds", Progress.CurrentSampleSeconds}};
  // These three fields go together: the reader takes the limit's presence as the sign that the
  // repetition and batch are there too, and throws if they aren't.
  if (Progress.PluginLimitSeconds) {
    Out["plugin_limit_seconds"] = *Progress.PluginLimitSeconds;
    Out["repetition"] = Progress.Repetition;
    Out["batch"] = Progress.Batch;
  }
  return Out;
}

// at() throws for a missing key and get() for a wrong type; ParsePlanMessage turns both into
// EWorkerError.
TProgress ProgressFromJson(const json& In) {
  TProgress Progress;
  Progress.Method = In.at("method").get<std::string>();
  Progress.Pattern = In.at("pattern").get<std::string>();
  Progress.N = In.at("n").get<int32_t>();
  Progress.CellsDone = In.at("cells_done").get<int32_t>();
  Progress.CellsTotal = In.at("cells_total").get<int32_t>();
  Progress.ElapsedSeconds = In.at("elapsed_seconds").get<double>();
  if (!In.at("eta_seconds").is_null())
    Progress.EtaSeconds = In.at("eta_seconds").get<double>();
  Progress.CurrentSampleSeconds = In.at("current_sample_seconds").get<double>();
  if (In.contains("plugin_limit_seconds")) {
    Progress.PluginLimitSeconds = In.at("plugin_limit_seconds").get<double>();
    Progress.Repetition = In.at("repetition").get<int64_t>();
    Progress.Batch = In.at("batch").get<int32_t>();
  }
  return Progress;
}

// The observer is not sent, since a pointer means nothing in another process; the worker sets its
// own.
json RunOptionsToJson(const TRunOptions& Options) {
  return {{"fault_folder", Options.FaultFolder},
          {"fixed_batches", Options.FixedBatches},
          {"skip_cells", Options.SkipCells}};
}

// Sets just the fields that RunOptionsToJson writes and leaves the rest of Options alone. All
// three keys are required once the object is present.
void RunOptionsFromJson(const json& In, TRunOptions& Options) {
  Options.FaultFolder = In.at("fault_folder").get<std::string>();
  Options.FixedBatches = In.at("fixed_batches").get<std::map<std::string, int32_t>>();
  Options.SkipCells = In.at("skip_cells").get<std::set<std::string>>();
}

// UTC to the whole second; the text takes 20 characters and a terminator of the 32.
std::string UtcNow() {
  const std::time_t Now = std::time(nullptr);
  std::tm Utc{};
  gmtime_r(&Now, &Utc);
  char Text[32];
  std::strftime(Text, sizeof Text, "%Y-%m-%dT%H:%M:%SZ", &Utc);
  return Text;
}

// The steady clock is not moved by changes to the system time, so limits and elapsed times hold
// across them.
double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// Handed to RunPlan as its observer. Cells go out as separate lines before the result, so the
// front end still has the finished ones if this process dies later. The stream is borrowed and
// must outlive the writer.
class TLineWriter final : public TRunObserver {
 public:
  explicit TLineWriter(std::FILE* Out) : FOut(Out) {}
  void OnProgress(const TProgress& Progress) override {
    WriteLine(FOut, "progress", ProgressToJson(Progress));
  }
  void OnCell(const TCell& Cell) override { WriteLine(FOut, "cell", CellToJson(Cell)); }

 private:
  std::FILE* FOut;
};

// Reads whole lines from a file descriptor as they come.
class TLineReader {
 public:
  // The descriptor is borrowed: the reader never closes it, so its owner must outlive the reader.
  explicit TLineReader(int Fd) : FFd(Fd) {}
  // Reads what is there; false at the end of the stream.
  bool Fill() {
    char Buffer[65536];
    for (;;) {
      // Blocks when nothing is there yet. ReadWorkerOutput therefore polls first, while Ending
      // wants the blocking, to read up to the end of the stream.
      const ssize_t Count = read(FFd, Buffer, sizeof Buffer);
      if (Count > 0) {
        FPending.append(Buffer, static_cast<std::size_t>(Count));
        return true;
      }
      if (Count == 0)
        return false;
      // A read interrupted by a signal is tried again. Other errors count as the end of the
      // stream, so loops that run while it is open do finish.
      if (errno != EINTR)
        return false;
    }
  }
  // Text after the last line feed stays pending until a later read completes it: "ab\ncd" gives
  // "ab", then false with "cd" kept.
  bool NextLine(std::string& Line) {
    const auto End = FPending.find('\n');
    if (End == std::string::npos)
      return false;
    Line = FPending.substr(0, End);
    FPending.erase(0, End + 1);
    return true;
  }
  const std::string& Pending() const { return FPending; }

 private:
  int FFd;
  std::string FPending;
};

}  // namespace

// Serves one request and returns the exit status: 0 when the result was written, 1 when the run
// failed, 2 when the request could not be read. Window and plugin requests return their own
// handler's status.
int RunWorker(std::FILE* In, std::FILE* Out) {
  std::string Request;
  // Char is an int so that EOF stays distinct from a byte of value 255. Input that ends without a
  // line feed is still taken as a request.
  for (int Char; (Char = std::fgetc(In)) != EOF && Char != '\n';) {
    Request.push_back(static_cast<char>(Char));
  }
  TPlan Plan;
  TRunOptions Options;
  std::optional<TWindowRequest> WindowRequest;  // the window's commands share this worker
  std::optional<TProtocolLine> PluginRequest;
  // Reading the request has its own try block, so that a bad request gets status 2 and the type
  // "request", apart from failures of the run itself.
  try {
    const TProtocolLine Line = SplitProtocolLine(Request);
    if (IsWindowRequestKind(Line.Kind)) {
      WindowRequest = ParseWindowRequest(Line.Kind, Line.Json);
    } else if (IsPluginRequestKind(Line.Kind)) {
      PluginRequest = Line;
    } else if (Line.Kind != "plan") {
      throw EWorkerError("expected a \"plan\" line, got \"" + Line.Kind + "\"");
    } else {
      const json Body = json::parse(Line.Json);
      Plan = PlanFromJson(Body, "plan");
      // The options are optional: a plan line without them runs with the defaults.
      if (Body.contains("run_options")) {
        RunOptionsFromJson(Body.at("run_options"), Options);
      }
    }
  } catch (const std::exception& Error) {
    WriteLine(Out, "error", {{"type", "request"}, {"message", Error.what()}});
    return 2;
  }
  if (WindowRequest) {
    return RunWindowRequest(*WindowRequest, Out);
  }
  // Plugin code runs in this process and may print to standard output, where its text would mix
  // with the protocol lines. The protocol therefore moves to another stream before a plugin is
  // loaded, since loading alone can run plugin code. A caller that passed some other stream keeps
  // it.
  if ((PluginRequest || !Plan.Plugins.empty()) && Out == stdout) {
    try {
      Out = platform::DivertStandardOutput();
    } catch (const std::exception& Error) {
      WriteLine(Out, "error", {{"type", "other"}, {"message", Error.what()}});
      return 1;
    }
  }
  if (PluginRequest) {
    return RunPluginRequest(PluginRequest->Kind, PluginRequest->Json, Out);
  }
  try {
    // Plugins have to be loaded before RunPlan can measure their methods. Writer is a local that
    // Options points to, so it must live until RunPlan returns.
    LoadPlanPlugins(Plan);
    TLineWriter Writer(Out);
    Options.Observer = &Writer;
    const TRunResult Result = RunPlan(Plan, Options);
    WriteLine(Out, "result", RunToJson(Result));
    return 0;
  } catch (const EPlanError& Error) {
    // Handlers are tried in order, so the particular kinds come before std::exception. The type
    // strings here are the ones ThrowWorkerError turns back into exceptions; a new kind needs both
    // ends changed.
    WriteLine(Out, "error", {{"type", "plan"}, {"message", Error.what()}});
  } catch (const EVerificationError& Error) {
    WriteLine(Out, "error", {{"type", "verification"}, {"message", Error.what()}});
  } catch (const EPluginError& Error) {
    WriteLine(Out, "error", {{"type", "plugin"}, {"message", Error.what()}});
  } catch (const std::exception& Error) {
    WriteLine(Out, "error", {{"type", "other"}, {"message", Error.what()}});
  }
  return 1;
}

// The options travel inside the plan's own object, so that plan and options stay a single line for
// RunWorker to read.
std::string PlanRequestLine(const TPlan& Plan, const TRunOptions& Options) {
  json Body = PlanToJson(Plan);
  Body["run_options"] = RunOptionsToJson(Options);
  return "plan " + Body.dump() + "\n";
}

// Turns one worker line into a message with the fields of its kind filled in. JSON and record
// errors both come out as EWorkerError, so callers need not know which layer refused the line.
TPlanMessage ParsePlanMessage(const std::string& Line) {
  const TProtocolLine Parts = SplitProtocolLine(Line);
  TPlanMessage Message;
  try {
    const json Body = json::parse(Parts.Json);
    if (Parts.Kind == "progress") {
      Message.Kind = TPlanMessage::TKind::Progress;
      Message.Progress = ProgressFromJson(Body);
    } else if (Parts.Kind == "cell") {
      Message.Kind = TPlanMessage::TKind::Cell;
      Message.Cell = CellFromJson(Body, "worker");
    } else if (Parts.Kind == "result") {
      Message.Kind = TPlanMessage::TKind::Result;
      Message.Result = RunFromJson(Body, "worker");
    } else if (Parts.Kind == "error") {
      Message.Kind = TPlanMessage::TKind::Error;
      // Defaults stand in for missing fields, so an incomplete error line still reports an error.
      Message.ErrorType = Body.value("type", "other");
      Message.ErrorMessage = Body.value("message", "unknown error");
    } else {
      throw EWorkerError("unknown protocol line kind \"" + Parts.Kind + "\"");
    }
  } catch (const json::exception&) {
    // Only the first 80 bytes are quoted, because a result line can be very long.
    throw EWorkerError("malformed protocol line: \"" + Line.substr(0, 80) + "\"");
  } catch (const ERecordError& Error) {
    throw EWorkerError(std::string("malformed protocol line: ") + Error.what());
  }
  return Message;
}

// Never returns: it rethrows in this process the exception the worker reported. Types without a
// class of their own here, such as "request" and "other", become std::runtime_error.
void ThrowWorkerError(const TPlanMessage& Error) {
  if (Error.ErrorType == "plan")
    throw EPlanError(Error.ErrorMessage);
  if (Error.ErrorType == "verification")
    throw EVerificationError(Error.ErrorMessage);
  if (Error.ErrorType == "plugin")
    throw EPluginError(Error.ErrorMessage);
  throw std::runtime_error(Error.ErrorMessage);
}

namespace {

// The first element is both the program to start and its own argument zero. With no executable
// given, the running program starts itself again, and kWorkerArgument comes ahead of the caller's
// extra arguments.
std::vector<std::string> WorkerArguments(const TWorkerOptions& Options) {
  std::vector<std::string> Arguments{
      Options.Executable.empty() ? platform::OwnExecutable() : Options.Executable, kWorkerArgument};
  Arguments.insert(Arguments.end(), Options.Arguments.begin(), Options.Arguments.end());
  return Arguments;
}

// Reads standard error to its end before waiting, because a worker blocked on a full pipe would
// never exit. With ErrorsOpen false only text already read is used. The tail is cut from the
// front: of 5000 bytes the last 2000 stay.
std::string Ending(platform::TChildProcess& Worker, TLineReader& Errors, bool ErrorsOpen) {
  while (ErrorsOpen && Errors.Fill()) {
  }
  const platform::TChildExit Exit = Worker.Wait();
  std::string Tail = Errors.Pending();
  if (Tail.size() > kErrorTailBytes)
    Tail = Tail.substr(Tail.size() - kErrorTailBytes);
  return Exit.Describe() + (Tail.empty() ? std::string() : ": " + Tail);
}

// Waits up to kStopPollMilliseconds for the worker to write, taking in its
// standard error as it comes. True when its output was read: Output then
// holds the new lines, and OutputOpen says whether the stream goes on.
bool ReadWorkerOutput(platform::TChildProcess& Worker, TLineReader& Output, TLineReader& Errors,
                      bool& OutputOpen, bool& ErrorsOpen) {
  // Once standard error has ended it is left out of the poll. A closed pipe reports a hang-up at
  // every call, which would turn the wait into a busy loop.
  pollfd Fds[2] = {{Worker.OutputFd(), POLLIN, 0},
                   {Worker.ErrorFd(), static_cast<short>(ErrorsOpen ? POLLIN : 0), 0}};
  // A timeout and a failed or interrupted poll are treated alike: the caller goes round its loop
  // and looks at its stop token and limit again.
  if (poll(Fds, ErrorsOpen ? 2 : 1, kStopPollMilliseconds) <= 0) {
    return false;
  }
  // Tests for any event, not just POLLIN, because a hang-up has to be read too for the end of the
  // stream to be noticed. Taking in standard error here also keeps the worker from blocking on a
  // full pipe.
  if (ErrorsOpen && Fds[1].revents != 0) {
    ErrorsOpen = Errors.Fill();
  }
  if (Fds[0].revents == 0) {
    return false;
  }
  OutputOpen = Output.Fill();
  return true;
}

// What one worker of a plan did before it ended.
struct TAttempt {
  // Empty unless a result line came; RunInWorker decides by this what to do next.
  std::optional<TRunResult> Result;
  std::vector<TCell> Cells;
  std::optional<TProgress> Last;  // the last progress line
  bool Stopped = false;
  bool Hung = false;   // ended by us: no line within a plugin sample's limit
  std::string Ending;  // how it ended, with the end of its standard error
  double Seconds = 0;
};

// Progress of a worker that took over: its time and cells come after those
// of the workers before it.
struct TShift {
  double Seconds = 0;
  int32_t Cells = 0;
};

// Follows one worker from start to end. It returns with a Result, or without one when the worker
// was stopped, hung or died; an error line from the worker is thrown as an exception instead.
// Shift changes only what Observer is shown, not what the attempt records.
TAttempt RunAttempt(const TPlan& Plan, const TRunOptions& Request, const TWorkerOptions& Options,
                    TRunObserver* Observer, const TStopToken* Stop, const TShift& Shift) {
  const auto Started = std::chrono::steady_clock::now();
  const std::vector<std::string> Arguments = WorkerArguments(Options);
  platform::TChildProcess Worker(Arguments[0], Arguments);
  Worker.Write(PlanRequestLine(Plan, Request));
  Worker.CloseInput();

  TAttempt Attempt;
  TLineReader Output(Worker.OutputFd());
  TLineReader Errors(Worker.ErrorFd());
  bool OutputOpen = true;
  bool ErrorsOpen = true;
  // While a plugin's sample runs in the worker: when it is taken for hung;
  // the far future otherwise.
  constexpr auto kNoDeadline = std::chrono::steady_clock::time_point::max();
  std::chrono::steady_clock::time_point Deadline = kNoDeadline;
  std::string Line;
  while (OutputOpen) {
    // Looked at on each turn, so a silent worker is stopped within about 20 ms. Wait after Kill
    // collects the ended process.
    if (Stop != nullptr && Stop->Requested()) {
      Worker.Kill();
      Worker.Wait();
      Attempt.Stopped = true;
      Attempt.Seconds = SecondsSince(Started);
      return Attempt;
    }
    // The sample has outlived its limit with no line from the worker. Ending gets false, so it
    // does not read on in standard error but reports what came before the kill.
    if (Deadline != kNoDeadline && std::chrono::steady_clock::now() > Deadline) {
      Worker.Kill();
      Attempt.Hung = true;
      Attempt.Ending = Ending(Worker, Errors, false);
      Attempt.Seconds = SecondsSince(Started);
      return Attempt;
    }
    if (!ReadWorkerOutput(Worker, Output, Errors, OutputOpen, ErrorsOpen)) {
      continue;
    }
    while (Output.NextLine(Line)) {
      TPlanMessage Message = ParsePlanMessage(Line);
      // A line of any kind shows that the sample before it is over, so the old deadline is lifted.
      // Only a progress line with a plugin limit sets a new one.
      Deadline = kNoDeadline;
      switch (Message.Kind) {
        case TPlanMessage::TKind::Progress:
          if (Message.Progress.PluginLimitSeconds) {
            // The limit is a double in seconds, which does not convert implicitly to the clock's
            // whole ticks.
            Deadline = std::chrono::steady_clock::now() +
                       std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(*Message.Progress.PluginLimitSeconds));
          }
          // Kept unshifted, since ConfirmPluginFault rebuilds the sample from this line.
          Attempt.Last = Message.Progress;
          if (Observer != nullptr) {
            // With 30 cells kept from earlier workers, this one's 2 of 10 is shown as 32 of 40, so
            // the counts don't fall back at a takeover.
            TProgress Shifted = Message.Progress;
            Shifted.ElapsedSeconds += Shift.Seconds;
            Shifted.CellsDone += Shift.Cells;
            Shifted.CellsTotal += Shift.Cells;
            Observer->OnProgress(Shifted);
          }
          break;
        case TPlanMessage::TKind::Cell:
          // Message.Cell is moved from here, so the observer is given the stored cell.
          Attempt.Cells.push_back(std::move(Message.Cell));
          if (Observer != nullptr)
            Observer->OnCell(Attempt.Cells.back());
          break;
        case TPlanMessage::TKind::Result:
          Worker.Wait();
          Attempt.Result = std::move(Message.Result);
          Attempt.Seconds = SecondsSince(Started);
          return Attempt;
        case TPlanMessage::TKind::Error:
          // ThrowWorkerError throws in every case, so no break is needed. An error the worker
          // reports itself ends the whole run; only a worker that dies or hangs can lead to a
          // takeover.
          Worker.Wait();
          ThrowWorkerError(Message);
      }
    }
  }
  // The output ended without a result: the worker died, or was ended by the
  // same interrupt that asked for the stop.
  Attempt.Ending = Ending(Worker, Errors, ErrorsOpen);
  Attempt.Stopped = Stop != nullptr && Stop->Requested();
  Attempt.Seconds = SecondsSince(Started);
  return Attempt;
}

// The kinds that depend on the cells. RunInWorker drops them from the last worker's result, which
// saw only part of the cells, and works them out again over the merged list.
bool IsCellWarning(TWarningKind Kind) {
  return Kind == TWarningKind::UnstableCells || Kind == TWarningKind::FewSamples ||
         Kind == TWarningKind::SkippedCells || Kind == TWarningKind::PreemptedSamples;
}

// The plan as asked, with the display names the workers found.
TPlan NamedPlan(const TPlan& Asked, const TPlan& Measured,
                const std::map<std::string, std::string>& Names) {
  TPlan Plan = Asked;
  for (TPlanPlugin& Plugin : Plan.Plugins) {
    for (const TPlanPlugin& Loaded : Measured.Plugins) {
      if (Loaded.File == Plugin.File) {
        Plugin.Name = Loaded.Name;
        Plugin.Checksum = Loaded.Checksum;
      }
    }
    // A plugin dropped after a fault is not in the last worker's plan, so its name comes from
    // Names. A name already found in the measured plan is not replaced.
    if (const auto Found = Names.find(Plugin.File); Found != Names.end() && Plugin.Name.empty()) {
      Plugin.Name = Found->second;
    }
  }
  return Plan;
}

}  // namespace

// Sends RequestLine and hands each answer line to OnLine until that returns true. Returns true
// then, and false when stopped; throws EWorkerError when the limit passes or the output ends
// first.
bool RunRequestInWorker(const std::string& RequestLine, const TWorkerOptions& Options,
                        const std::function<bool(const std::string&)>& OnLine,
                        std::optional<double> LimitSeconds, std::stop_token Stop) {
  const auto Started = std::chrono::steady_clock::now();
  const std::vector<std::string> Arguments = WorkerArguments(Options);
  platform::TChildProcess Worker(Arguments[0], Arguments);
  Worker.Write(RequestLine);
  Worker.CloseInput();
  TLineReader Output(Worker.OutputFd());
  TLineReader Errors(Worker.ErrorFd());
  bool OutputOpen = true;
  bool ErrorsOpen = true;
  std::string Line;
  while (OutputOpen) {
    if (Stop.stop_requested()) {
      return false;  // the worker is killed as it goes
    }
    // This limit covers the whole request from its start; lines that arrive don't extend it,
    // unlike the plugin deadline in RunAttempt.
    if (LimitSeconds && SecondsSince(Started) > *LimitSeconds) {
      Worker.Kill();
      char Text[96];
      std::snprintf(Text, sizeof Text, "the worker did not answer within %.0f s", *LimitSeconds);
      throw EWorkerError(Text);
    }
    if (!ReadWorkerOutput(Worker, Output, Errors, OutputOpen, ErrorsOpen)) {
      continue;
    }
    while (Output.NextLine(Line)) {
      // OnLine decides which line is the last; lines after it are not handed on.
      if (OnLine(Line)) {
        Worker.Wait();
        return true;
      }
    }
  }
  throw EWorkerError("the worker ended with " + Ending(Worker, Errors, ErrorsOpen));
}

// Has the sample named by the last progress line run again in another process. If that check
// itself fails, the exception is caught and noted in Detail, so the fault as first seen is still
// returned. Name is written only when the check answers.
TFault ConfirmPluginFault(const TPlan& Plan, uint64_t Seed, const TProgress& Last, TFaultKind Seen,
                          const std::string& SeenDetail, const TWorkerOptions& Options,
                          std::string* Name) {
  // A repeated method carries its entry after '#': "p#2" gives the id "p" and entry 2, while plain
  // "p" gives entry 1, as npos makes substr take the whole text.
  const std::size_t Hash = Last.Method.find('#');
  TPluginCheck Check;
  Check.MethodId = Last.Method.substr(0, Hash);
  Check.Entry = Hash == std::string::npos ? 1 : std::stoi(Last.Method.substr(Hash + 1));
  Check.Pattern = Last.Pattern;
  Check.N = Last.N;
  Check.Seed = Seed;
  Check.Repetition = Last.Repetition;
  Check.Batch = std::max(1, Last.Batch);
  Check.DataFile = Plan.DataFile;
  Check.LimitSeconds = Last.PluginLimitSeconds.value_or(kPluginLimitFloorSeconds);
  Check.FaultFolder = Options.FaultFolder;
  for (const TPlanPlugin& Plugin : Plan.Plugins) {
    if (PluginMethodId(Plugin.File) == Check.MethodId) {
      Check.File = Plugin.File;
      Check.Checksum = Plugin.Checksum;
    }
  }
  TFault Fault{Check.MethodId, Last.Pattern + "/" + std::to_string(Last.N), Seen,
               InputPlace(Last.Repetition) + ": " + SeenDetail, ""};
  try {
    const TPluginCheckAnswer Answer = CheckPluginInWorker(Check, Options);
    // When the fault recurs, the second run's kind and detail replace what was first seen, even if
    // the kind differs.
    if (Answer.Recurred) {
      Fault.Kind = Answer.Kind;
      Fault.Detail = Answer.Detail;
    } else {
      Fault.Detail +=
          "; it did not recur when the sample's inputs were tried again in another process: "
          "the file holds the sample's first input";
    }
    Fault.InputFile = Answer.InputFile;
    if (Name != nullptr)
      *Name = Answer.Name;
  } catch (const std::exception& Error) {
    Fault.Detail += "; the sample's inputs could not be tried again: " + std::string(Error.what());
  }
  return Fault;
}

// Works on a copy. Methods holds plain ids, so erasing the id removes the method's repeated
// entries as well.
TPlan PlanWithoutPlugin(const TPlan& Plan, const std::string& MethodId) {
  TPlan Without = Plan;
  std::erase(Without.Methods, MethodId);
  std::erase_if(Without.Plugins,
                [&](const TPlanPlugin& Plugin) { return PluginMethodId(Plugin.File) == MethodId; });
  return Without;
}

// Makes a skipped cell, carrying the fault, for each combination of pattern, size and entry of the
// method that is not in Finished, so the run's table has no gaps.
std::vector<TCell> FaultedCells(const TPlan& Plan, const std::string& MethodId,
                                const std::set<std::string>& Finished, const TFault& Fault) {
  std::vector<std::pair<std::string, int32_t>> Groups;
  for (const std::string& Pattern : Plan.Patterns) {
    if (Pattern == kFilePattern) {
      // The data file has one size, its own, and takes no part in Sizes: with sizes 10 and 100,
      // one ordinary pattern and the file give three groups.
      Groups.emplace_back(Pattern, static_cast<int32_t>(Plan.DataFile.size()));
      continue;
    }
    for (const int32_t N : Plan.Sizes)
      Groups.emplace_back(Pattern, N);
  }
  // A method listed twice gets cells for both its entries, the second named with "#2".
  const auto Entries = std::count(Plan.Methods.begin(), Plan.Methods.end(), MethodId);
  std::vector<TCell> Cells;
  for (const auto& [Pattern, N] : Groups) {
    for (int Entry = 1; Entry <= Entries; ++Entry) {
      TCell Cell;
      Cell.MethodId = MethodId;
      Cell.Method = Entry == 1 ? MethodId : MethodId + "#" + std::to_string(Entry);
      Cell.Pattern = Pattern;
      Cell.N = N;
      // Finished rules out cells already measured or marked. The search through Cells rules out
      // doubles that arise when the plan repeats a pattern or size.
      if (Finished.contains(CellKey(Cell.Method, Pattern, N)) ||
          std::any_of(Cells.begin(), Cells.end(), [&](const TCell& Other) {
            return Other.Method == Cell.Method && Other.Pattern == Pattern && Other.N == N;
          })) {
        continue;
      }
      Cell.Status = TCellStatus::Skipped;
      Cell.CountsNote = "not measured: the plugin's fault";
      Cell.Fault = Fault;
      Cells.push_back(std::move(Cell));
    }
  }
  SortCellsInPlanOrder(Cells, Plan);
  return Cells;
}

// Orders cells by size, then pattern, then method entry. The merge needs it because cells from
// several workers arrive in the order of the attempts.
void SortCellsInPlanOrder(std::vector<TCell>& Cells, const TPlan& Plan) {
  std::vector<std::string> Entries;
  std::map<std::string, int> Seen;
  for (const std::string& Id : Plan.Methods) {
    // Builds the same entry names the cells carry: methods a, b, a become a, b, a#2.
    const int Entry = ++Seen[Id];
    Entries.push_back(Entry == 1 ? Id : Id + "#" + std::to_string(Entry));
  }
  // A name that isn't in the list ranks as the list's length and so sorts last.
  const auto Rank = [](const std::vector<std::string>& Names, const std::string& Name) {
    return static_cast<std::size_t>(std::find(Names.begin(), Names.end(), Name) - Names.begin());
  };
  const auto Key = [&](const TCell& Cell) {
    // The data file's cells come after the other patterns' of its size.
    const std::size_t Pattern =
        Cell.Pattern == kFilePattern ? Plan.Patterns.size() : Rank(Plan.Patterns, Cell.Pattern);
    return std::tuple(Cell.N, Pattern, Rank(Entries, Cell.Method));
  };
  std::stable_sort(Cells.begin(), Cells.end(),
                   [&](const TCell& A, const TCell& B) { return Key(A) < Key(B); });
}

// Each turn of the loop runs one worker. The loop ends with a result, a stop, an exception or no
// methods left; otherwise the faulty plugin is taken out of Current and the next worker goes on
// with the rest.
TRunResult RunInWorker(const TPlan& Plan, const TWorkerOptions& Options, TRunObserver* Observer,
                       const TStopToken* Stop) {
  ValidatePlan(Plan);  // a bad plan is refused before a process starts
  const std::string StartedUtc = UtcNow();
  // Current shrinks with each fault, while Plan stays as asked and gives the reported plan, the
  // cell order and the original budget.
  TPlan Current = Plan;
  if (!Plan.Plugins.empty() && !Current.Policy.Seed) {
    Current.Policy.Seed = DrawSeed();  // a worker that takes over sorts the same inputs
  }
  TRunOptions Request;
  Request.FaultFolder = Options.FaultFolder;
  Request.FixedBatches = Options.FixedBatches;
  std::vector<TCell> Kept;  // finished by workers that died, and marked with a fault
  std::vector<TFault> Faults;
  std::map<std::string, std::string> Names;  // plugin file -> display name
  // The summed time of the attempts that ended without a result.
  double Spent = 0;
  for (;;) {
    TAttempt Attempt = RunAttempt(Current, Request, Options, Observer, Stop,
                                  {Spent, static_cast<int32_t>(Kept.size())});
    if (!Attempt.Result) {
      // The result holds them when there is one.
      for (TCell& Cell : Attempt.Cells) {
        // Keeping a cell and listing it to skip belong together: without the key the next worker
        // would measure it again and the merge would hold it twice.
        Request.SkipCells.insert(CellKey(Cell.Method, Cell.Pattern, Cell.N));
        Kept.push_back(std::move(Cell));
      }
    }
    // No earlier cells to merge, so the worker's own result stands, with only the plan's names
    // filled in.
    if (Attempt.Result && Kept.empty()) {
      TRunResult Result = std::move(*Attempt.Result);
      Result.Plan = NamedPlan(Plan, Result.Plan, Names);
      return Result;
    }
    if (Attempt.Result) {
      TRunResult Result = std::move(*Attempt.Result);
      Result.Plan = NamedPlan(Plan, Result.Plan, Names);
      // Kept goes in front only for the move; the sort that follows sets the order.
      Result.Cells.insert(Result.Cells.begin(), std::make_move_iterator(Kept.begin()),
                          std::make_move_iterator(Kept.end()));
      SortCellsInPlanOrder(Result.Cells, Plan);
      Result.Faults.insert(Result.Faults.begin(), Faults.begin(), Faults.end());
      // Fitted again because the last worker saw only its own cells.
      Result.Growth = FitRunGrowth(Result.Cells);
      std::erase_if(Result.Warnings,
                    [](const TWarning& Warning) { return IsCellWarning(Warning.Kind); });
      for (TWarning& Warning : CellWarnings(Result.Cells))
        Result.Warnings.push_back(std::move(Warning));
      // With 40 s spent before and 25 s in the last worker, the run shows 65 s, counted from the
      // first worker's start.
      Result.ElapsedSeconds += Spent;
      Result.StartedUtc = StartedUtc;
      return Result;
    }
    Spent += Attempt.Seconds;
    // Tested before the search for a fault, so a worker ended by the user's stop isn't blamed on
    // the plugin it was running.
    if (Attempt.Stopped) {
      TRunResult Partial;
      Partial.Plan = NamedPlan(Plan, Current, Names);
      Partial.Seed = Current.Policy.Seed.value_or(0);  // known when the plan has plugins
      Partial.StartedUtc = StartedUtc;
      Partial.Partial = true;
      Partial.Cells = std::move(Kept);
      SortCellsInPlanOrder(Partial.Cells, Plan);
      Partial.Faults = std::move(Faults);
      return Partial;
    }
    // A plugin is held responsible only if the last progress line had a sample limit and a
    // plugin's method id. rfind from position 0 matches only at the start of the text. Any other
    // death ends the run with an exception.
    const bool InPlugin = Attempt.Last && Attempt.Last->PluginLimitSeconds &&
                          Attempt.Last->Method.rfind(kPluginIdPrefix, 0) == 0;
    if (!InPlugin) {
      throw EWorkerError("the measuring worker ended with " + Attempt.Ending);
    }
    const TProgress& Last = *Attempt.Last;
    char Seen[160];
    if (Attempt.Hung) {
      std::snprintf(Seen, sizeof Seen,
                    "still running after %.1f s, the time limit of a sample of %d sorts",
                    *Last.PluginLimitSeconds, Last.Batch);
    } else {
      // The text stops after "with " so that the worker's ending can be appended below.
      std::snprintf(Seen, sizeof Seen, "the worker ended in a sample of %d sorts with ",
                    Last.Batch);
    }
    std::string Name;
    const TFault Fault = ConfirmPluginFault(
        Current, *Current.Policy.Seed, Last, Attempt.Hung ? TFaultKind::Hang : TFaultKind::Crash,
        std::string(Seen) + (Attempt.Hung ? "" : Attempt.Ending), Options, &Name);
    // Saved under the file now, because the plugin is about to leave Current and later workers
    // won't report its name.
    for (const TPlanPlugin& Plugin : Current.Plugins) {
      if (PluginMethodId(Plugin.File) == Fault.Method && !Name.empty())
        Names[Plugin.File] = Name;
    }
    Faults.push_back(Fault);
    // SkipCells already holds what this attempt finished, so measured cells keep their values and
    // only the rest are marked. The observer is told of them too, as no worker will send them.
    for (TCell& Cell : FaultedCells(Current, Fault.Method, Request.SkipCells, Fault)) {
      if (Observer != nullptr)
        Observer->OnCell(Cell);
      Request.SkipCells.insert(CellKey(Cell.Method, Cell.Pattern, Cell.N));
      Kept.push_back(std::move(Cell));
    }
    Current = PlanWithoutPlugin(Current, Fault.Method);
    // Spent is the total so far, so it comes off the budget as asked. Of 60 s, after 20 s and then
    // 15 s, 25 s are left; taking it from Current's 40 s would count the first 20 s twice and
    // leave 5 s.
    if (Current.Policy.BudgetSeconds) {
      // What the workers before used is gone from the budget.
      Current.Policy.BudgetSeconds =
          std::max(*Plan.Policy.BudgetSeconds - Spent, kMinimumBudgetLeftSeconds);
    }
    if (Current.Methods.empty()) {
      // Nothing left to measure: the run is what the dead workers left.
      TRunResult Result;
      Result.Plan = NamedPlan(Plan, Current, Names);
      Result.Seed = *Current.Policy.Seed;
      Result.StartedUtc = StartedUtc;
      Result.ElapsedSeconds = Spent;
      Result.Cells = std::move(Kept);
      SortCellsInPlanOrder(Result.Cells, Plan);
      Result.Faults = std::move(Faults);
      Result.Growth = FitRunGrowth(Result.Cells);
      // No worker returned a result to take these from, so they are read in this process.
      Result.Build = ThisBuild();
      Result.Machine = ReadMachine();
      Result.Warnings = ConditionWarnings(Result.Build, Result.Machine, std::nullopt);
      for (TWarning& Warning : CellWarnings(Result.Cells))
        Result.Warnings.push_back(std::move(Warning));
      return Result;
    }
  }
}

}  // namespace sortbench::lab
