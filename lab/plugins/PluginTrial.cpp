/*
 * Runs a plugin's steps in a separate process and rebuilds what happened from the text it sent
 * back. RunTrial has two halves: the lambda runs in the copy and reports around each step, and the
 * code after RunIsolated parses that report, falling back on how the process ended when no fault
 * line arrived. TrialSorts supplies a step that sorts and compares. The kind names are part of the
 * line format, so FaultKindName and FaultKindNamed must stay in agreement.
 */
#include "lab/plugins/PluginTrial.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/Isolation.h"

namespace sortbench::lab {
namespace {

constexpr double kNanosecondsPerSecond = 1e9;

// One line of the copy's report: no line feed may cut it.
std::string OneLine(std::string Text) {
  std::replace(Text.begin(), Text.end(), '\n', ' ');
  std::replace(Text.begin(), Text.end(), '\r', ' ');
  return Text;
}

}  // namespace

double PluginTimeLimitSeconds(double PredictedNanoseconds) {
  // A prediction of 5e8 ns gives 10 * 0.5 + 2 = 7 s; a negative one counts as zero and leaves the
  // floor of 2 s.
  return kPluginLimitFactor * std::max(0.0, PredictedNanoseconds) / kNanosecondsPerSecond +
         kPluginLimitFloorSeconds;
}

// The copy's lines: "i <k>" before input k, "p <payload>" after it, "f
// <kind> <detail>" for a fault it caught, "done" at the end.
TTrialResult RunTrial(std::size_t Inputs, const std::function<std::string(std::size_t)>& Step,
                      double LimitSeconds) {
  const platform::TIsolatedOutcome Outcome = platform::RunIsolated(
      [&](const platform::TIsolatedChannel& Channel) {
        for (std::size_t i = 0; i < Inputs; ++i) {
          Channel.Send("i " + std::to_string(i) + "\n");
          try {
            Channel.Send("p " + OneLine(Step(i)) + "\n");
          } catch (const EPluginFault& Fault) {
            Channel.Send(std::string("f ") + FaultKindName(Fault.Kind()) + " " +
                         OneLine(Fault.what()) + "\n");
            return;
          } catch (const std::exception& Error) {
            Channel.Send("f crash threw " + OneLine(Error.what()) + "\n");
            return;
          }
        }
        // Tells a full run from a routine that ended the process early, even with exit code 0.
        Channel.Send("done\n");
      },
      LimitSeconds);

  TTrialResult Result;
  std::size_t Current = 0;
  bool Done = false;
  std::size_t Start = 0;
  while (Start < Outcome.Sent.size()) {
    std::size_t End = Outcome.Sent.find('\n', Start);
    if (End == std::string::npos) {
      break;  // a line the copy did not finish
    }
    const std::string Line = Outcome.Sent.substr(Start, End - Start);
    Start = End + 1;
    if (Line.rfind("i ", 0) == 0) {
      Current = static_cast<std::size_t>(std::stoull(Line.substr(2)));
    } else if (Line.rfind("p ", 0) == 0) {
      Result.Payloads.push_back(Line.substr(2));
    } else if (Line.rfind("f ", 0) == 0) {
      const std::size_t Space = Line.find(' ', 2);
      // The kind is a single word, so the first space after it starts the detail: in "f hang x"
      // the space is at 6 and the kind is 4 characters long.
      const std::string Kind = Line.substr(2, Space == std::string::npos ? Space : Space - 2);
      // Current is the number from the latest "i" line, hence the input being tried. An unknown
      // kind counts as a crash.
      Result.Fault = TTrialFault{FaultKindNamed(Kind).value_or(TFaultKind::Crash),
                                 Space == std::string::npos ? "" : Line.substr(Space + 1), Current};
      // A reported fault settles the result; how the process ended is not looked at.
      return Result;
    } else if (Line == "done") {
      Done = true;
    }
  }
  // All three are needed: the copy may still crash or hang after sending "done", and an exit code
  // of 0 without it means that the steps were cut short.
  if (Done && Outcome.End == platform::TIsolatedEnd::Exited && Outcome.Code == 0) {
    return Result;
  }
  char Limit[64];
  std::snprintf(Limit, sizeof Limit, "%.1f", LimitSeconds);
  switch (Outcome.End) {
    case platform::TIsolatedEnd::TimedOut:
      Result.Fault =
          TTrialFault{TFaultKind::Hang,
                      "still running after " + std::string(Limit) + " s, its time limit", Current};
      break;
    case platform::TIsolatedEnd::Signalled:
      Result.Fault = TTrialFault{TFaultKind::Crash, "crashed: " + Outcome.Describe(), Current};
      break;
    case platform::TIsolatedEnd::Exited:
      Result.Fault = TTrialFault{
          TFaultKind::Crash, "ended the process it ran in (" + Outcome.Describe() + ")", Current};
      break;
  }
  return Result;
}

std::optional<TTrialFault> TrialSorts(const TLabMethod& Method,
                                      const std::vector<const int32_t*>& Inputs,
                                      const std::vector<const int32_t*>& References, std::size_t N,
                                      double LimitSeconds) {
  const TTrialResult Result = RunTrial(
      Inputs.size(),
      [&](std::size_t i) {
        // The routine sorts in place, so each input is copied first and stays as it was.
        std::vector<int32_t> Work(Inputs[i], Inputs[i] + N);
        // The routine takes the last index, not the count: N = 0 passes -1.
        Method.Sort(Work.data(), static_cast<int32_t>(N) - 1);
        const std::string Wrong = DescribeWrongOutput(Work.data(), References[i], N);
        if (!Wrong.empty()) {
          // Thrown inside the copy, where RunTrial's handler turns it into an "f wrong-result"
          // line for the parent.
          throw EPluginFault(TFaultKind::WrongResult, Wrong);
        }
        return std::string();
      },
      LimitSeconds);
  return Result.Fault;
}

std::string DescribeWrongOutput(const int32_t* Output, const int32_t* Expected, std::size_t N) {
  if (N == 0 || std::memcmp(Output, Expected, N * sizeof(int32_t)) == 0) {
    return {};
  }
  std::size_t At = 0;
  // Needs no bound: memcmp has already shown that some element below N differs.
  while (Output[At] == Expected[At])
    ++At;
  return "element " + std::to_string(At) + " is " + std::to_string(Output[At]) +
         ", the sorted input has " + std::to_string(Expected[At]);
}

std::string InputPlace(int64_t Repetition, std::optional<std::size_t> Input) {
  // A negative Repetition stands for calibration, so -1 with input 2 gives "(calibration, input
  // 2)".
  std::string Text = Repetition < 0 ? "(calibration" : "(repetition " + std::to_string(Repetition);
  if (Input)
    Text += ", input " + std::to_string(*Input);
  return Text + ")";
}

const char* FaultKindName(TFaultKind Kind) {
  switch (Kind) {
    case TFaultKind::Crash:
      return "crash";
    case TFaultKind::Hang:
      return "hang";
    case TFaultKind::WrongResult:
      return "wrong-result";
  }
  return "crash";
}

std::optional<TFaultKind> FaultKindNamed(const std::string& Name) {
  // Comparing through FaultKindName keeps the spellings in one place, but a new kind must be added
  // to this list too, or RunTrial will read it as a crash.
  for (const TFaultKind Kind : {TFaultKind::Crash, TFaultKind::Hang, TFaultKind::WrongResult}) {
    if (Name == FaultKindName(Kind))
      return Kind;
  }
  return std::nullopt;
}

}  // namespace sortbench::lab
