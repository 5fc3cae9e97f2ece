#include "lab/Worker.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>

#include "lab/Record.h"
#include "lab/WindowWorker.h"
#include "platform/Process.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

// How often a waiting front end looks at its stop token.
constexpr int kStopPollMilliseconds = 20;
// The end of the worker's standard error kept for a crash report.
constexpr std::size_t kErrorTailBytes = 2000;

void WriteLine(std::FILE* Out, const char* Kind, const json& Body) {
  WriteProtocolLine(Out, Kind, Body.dump());
}

json ProgressToJson(const TProgress& Progress) {
  return {{"method", Progress.Method},
          {"pattern", Progress.Pattern},
          {"n", Progress.N},
          {"cells_done", Progress.CellsDone},
          {"cells_total", Progress.CellsTotal},
          {"elapsed_seconds", Progress.ElapsedSeconds},
          {"eta_seconds", Progress.EtaSeconds ? json(*Progress.EtaSeconds) : json(nullptr)},
          {"current_sample_seconds", Progress.CurrentSampleSeconds}};
}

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
  return Progress;
}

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
  explicit TLineReader(int Fd) : FFd(Fd) {}
  // Reads what is there; false at the end of the stream.
  bool Fill() {
    char Buffer[65536];
    for (;;) {
      const ssize_t Count = read(FFd, Buffer, sizeof Buffer);
      if (Count > 0) {
        FPending.append(Buffer, static_cast<std::size_t>(Count));
        return true;
      }
      if (Count == 0)
        return false;
      if (errno != EINTR)
        return false;
    }
  }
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

int RunWorker(std::FILE* In, std::FILE* Out) {
  std::string Request;
  for (int Char; (Char = std::fgetc(In)) != EOF && Char != '\n';) {
    Request.push_back(static_cast<char>(Char));
  }
  TPlan Plan;
  std::optional<TWindowRequest> WindowRequest;  // the window's commands share this worker
  try {
    const TProtocolLine Line = SplitProtocolLine(Request);
    if (IsWindowRequestKind(Line.Kind)) {
      WindowRequest = ParseWindowRequest(Line.Kind, Line.Json);
    } else if (Line.Kind != "plan") {
      throw EWorkerError("expected a \"plan\" line, got \"" + Line.Kind + "\"");
    } else {
      Plan = PlanFromJson(json::parse(Line.Json), "plan");
    }
  } catch (const std::exception& Error) {
    WriteLine(Out, "error", {{"type", "request"}, {"message", Error.what()}});
    return 2;
  }
  if (WindowRequest) {
    return RunWindowRequest(*WindowRequest, Out);
  }
  try {
    TLineWriter Writer(Out);
    TRunOptions Options;
    Options.Observer = &Writer;
    const TRunResult Result = RunPlan(Plan, Options);
    WriteLine(Out, "result", RunToJson(Result));
    return 0;
  } catch (const EPlanError& Error) {
    WriteLine(Out, "error", {{"type", "plan"}, {"message", Error.what()}});
  } catch (const EVerificationError& Error) {
    WriteLine(Out, "error", {{"type", "verification"}, {"message", Error.what()}});
  } catch (const std::exception& Error) {
    WriteLine(Out, "error", {{"type", "other"}, {"message", Error.what()}});
  }
  return 1;
}

std::string PlanRequestLine(const TPlan& Plan) {
  return "plan " + PlanToJson(Plan).dump() + "\n";
}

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
      Message.ErrorType = Body.value("type", "other");
      Message.ErrorMessage = Body.value("message", "unknown error");
    } else {
      throw EWorkerError("unknown protocol line kind \"" + Parts.Kind + "\"");
    }
  } catch (const json::exception&) {
    throw EWorkerError("malformed protocol line: \"" + Line.substr(0, 80) + "\"");
  } catch (const ERecordError& Error) {
    throw EWorkerError(std::string("malformed protocol line: ") + Error.what());
  }
  return Message;
}

void ThrowWorkerError(const TPlanMessage& Error) {
  if (Error.ErrorType == "plan")
    throw EPlanError(Error.ErrorMessage);
  if (Error.ErrorType == "verification")
    throw EVerificationError(Error.ErrorMessage);
  throw std::runtime_error(Error.ErrorMessage);
}

TRunResult RunInWorker(const TPlan& Plan, const TWorkerOptions& Options, TRunObserver* Observer,
                       const TStopToken* Stop) {
  ValidatePlan(Plan);  // a bad plan is refused before a process starts
  std::vector<std::string> Arguments{
      Options.Executable.empty() ? platform::OwnExecutable() : Options.Executable, kWorkerArgument};
  Arguments.insert(Arguments.end(), Options.Arguments.begin(), Options.Arguments.end());
  platform::TChildProcess Worker(Arguments[0], Arguments);
  Worker.Write(PlanRequestLine(Plan));
  Worker.CloseInput();

  TRunResult Partial;
  Partial.Plan = Plan;
  Partial.Partial = true;
  TLineReader Output(Worker.OutputFd());
  TLineReader Errors(Worker.ErrorFd());
  bool OutputOpen = true;
  bool ErrorsOpen = true;
  std::string Line;
  while (OutputOpen) {
    if (Stop != nullptr && Stop->Requested()) {
      Worker.Kill();
      Worker.Wait();
      return Partial;
    }
    pollfd Fds[2] = {{Worker.OutputFd(), POLLIN, 0},
                     {Worker.ErrorFd(), static_cast<short>(ErrorsOpen ? POLLIN : 0), 0}};
    if (poll(Fds, ErrorsOpen ? 2 : 1, kStopPollMilliseconds) <= 0) {
      continue;
    }
    if (ErrorsOpen && Fds[1].revents != 0) {
      ErrorsOpen = Errors.Fill();
    }
    if (Fds[0].revents == 0) {
      continue;
    }
    OutputOpen = Output.Fill();
    while (Output.NextLine(Line)) {
      TPlanMessage Message = ParsePlanMessage(Line);
      switch (Message.Kind) {
        case TPlanMessage::TKind::Progress:
          if (Observer != nullptr)
            Observer->OnProgress(Message.Progress);
          break;
        case TPlanMessage::TKind::Cell:
          Partial.Cells.push_back(std::move(Message.Cell));
          if (Observer != nullptr)
            Observer->OnCell(Partial.Cells.back());
          break;
        case TPlanMessage::TKind::Result:
          Worker.Wait();
          return std::move(Message.Result);
        case TPlanMessage::TKind::Error:
          Worker.Wait();
          ThrowWorkerError(Message);
      }
    }
  }
  // The output ended without a result: the worker died.
  while (ErrorsOpen && Errors.Fill()) {
  }
  const platform::TChildExit Exit = Worker.Wait();
  std::string Tail = Errors.Pending();
  if (Tail.size() > kErrorTailBytes)
    Tail = Tail.substr(Tail.size() - kErrorTailBytes);
  throw EWorkerError("the measuring worker ended with " + Exit.Describe() +
                     (Tail.empty() ? std::string() : ": " + Tail));
}

}  // namespace sortbench::lab
