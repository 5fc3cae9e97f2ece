/*
 * Answers plugin requests inside a worker and, on the front end's side, sends them and reads the
 * answers back. RunPluginRequest parses a request, does the work and writes protocol lines; the
 * front end's functions give RunRequestInWorker a request line and a callback that passes each
 * answer line to ReadAnswer. Exceptions cross between the processes as "error" lines:
 * RunPluginRequest writes a type and ThrowAnswerError turns it back into an exception, so the two
 * lists have to change together. The same holds for the JSON keys that one side writes and the
 * other reads.
 */
#include "lab/worker/PluginRequests.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <utility>

#include "lab/plan/Patterns.h"
#include "lab/plugins/FaultInput.h"
#include "lab/worker/Protocol.h"
#include "lab/worker/TraceEvents.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

constexpr const char* kInfoKind = "plugin-info";
constexpr const char* kCheckKind = "plugin-check";
constexpr const char* kTraceKind = "plugin-trace";

// A worker tracing or checking past this is ended; the work in it has its
// own limits, this one only catches a worker that never answers.
constexpr double kAnswerSlackSeconds = 30;

json InfoToJson(const TPluginInfo& Info) {
  return {{"file", Info.File},
          {"id", Info.Id},
          {"name", Info.Name},
          {"checksum", Info.Checksum},
          {"version", Info.Version}};
}

int AnswerCheck(const json& Body, std::FILE* Out) {
  const TPluginInfo Info =
      LoadPlugin(Body.at("file").get<std::string>(), Body.at("checksum").get<std::string>());
  // Has to follow LoadPlugin: the lookup goes by the Id that loading returned, and its result is
  // dereferenced at once.
  const TLabMethod& Method = *FindLabMethod(Info.Id);
  const std::string Pattern = Body.at("pattern").get<std::string>();
  const auto N = Body.at("n").get<int32_t>();
  const auto Entry = Body.at("entry").get<int32_t>();
  const auto Seed = Body.at("seed").get<uint64_t>();
  const auto Repetition = Body.at("repetition").get<int64_t>();
  // At least 1, so that Inputs[0] below exists, and at most 1048576, so that one request cannot
  // ask for an unbounded number of arrays. A batch of 0 is tried as 1.
  const auto Batch = std::clamp(Body.at("batch").get<int32_t>(), 1, 1 << 20);
  const IntArray DataFile = ProtocolIntegers(Body.at("data_file"), "data_file");
  const double Limit = Body.at("limit_seconds").get<double>();
  const std::string Folder = Body.at("fault_folder").get<std::string>();

  std::vector<IntArray> Inputs(static_cast<std::size_t>(Batch));
  std::vector<IntArray> References(Inputs.size());
  std::vector<const int32_t*> InputPointers, ReferencePointers;
  for (int32_t Place = 0; Place < Batch; ++Place) {
    IntArray& Input = Inputs[static_cast<std::size_t>(Place)];
    SampleInput(Seed, Pattern, Entry, N, Repetition, Place, DataFile, Input);
    IntArray& Reference = References[static_cast<std::size_t>(Place)];
    Reference = Input;
    std::sort(Reference.begin(), Reference.end());
    // The pointers are taken only once both arrays are filled and sorted, as filling an array may
    // move its storage. The arrays must then stay unchanged until TrialSorts returns.
    InputPointers.push_back(Input.data());
    ReferencePointers.push_back(Reference.data());
  }
  // Taken from the input made, not from N. This one size stands for every input of the batch.
  const std::size_t Size = Inputs[0].size();
  const std::optional<TTrialFault> Found =
      TrialSorts(Method, InputPointers, ReferencePointers, Size, Limit);
  json Answer{{"recurred", Found.has_value()}, {"name", Info.Name}};
  TFault Saved;
  Saved.Method = Info.Id;
  if (Found) {
    Answer["kind"] = FaultKindName(Found->Kind);
    Saved.Detail = InputPlace(Repetition, Found->Input) + ": " + Found->Detail;
  }
  // Saves the input that failed, or input 0 when none did. Detail is set before this call, and
  // Detail and InputFile are copied to the answer after it, as nothing else here sets InputFile.
  AttachFaultInput(Saved, Folder, Pattern, Inputs[Found ? Found->Input : 0]);
  Answer["detail"] = Saved.Detail;
  Answer["input_file"] = Saved.InputFile;
  WriteProtocolJson(Out, "checked", Answer);
  return 0;
}

int AnswerTrace(const json& Body, std::FILE* Out) {
  const TPluginInfo Info =
      LoadPlugin(Body.at("file").get<std::string>(), Body.value("checksum", std::string()));
  const std::vector<int32_t> Values = ProtocolIntegers(Body.at("values"), "values");
  const TTrace Trace = RecordPluginTrace(Info.Id, Values);
  // Sends the events in blocks: 150000 events make lines of 65536, 65536 and 18928. A trace
  // without events sends no "events" line at all.
  for (int64_t From = 0; From < Trace.Events.Size(); From += kTraceEventsPerLine) {
    WriteProtocolJson(Out, "events",
                      {{"data", EncodeTraceEvents(Trace.Events, From, kTraceEventsPerLine)}});
  }
  // Comes last, since it ends the answer for the front end, and repeats the event count so that a
  // lost block is noticed there.
  WriteProtocolJson(Out, "traced",
                    {{"events", Trace.Events.Size()},
                     {"comparisons", Trace.Totals.Comparisons},
                     {"stores", Trace.Totals.Stores},
                     {"peak_pending", Trace.Totals.PeakPending},
                     {"ends_sorted", Trace.EndsSorted}});
  return 0;
}

// The answer line of an error, as the front end's functions read it back.
[[noreturn]] void ThrowAnswerError(const json& Body) {
  // The defaults let an error object without these fields still end in an exception. Types not
  // listed below, "request" and "other" among them, become a plain runtime_error.
  const std::string Type = Body.value("type", "other");
  const std::string Message = Body.value("message", "unknown error");
  if (Type == "plugin")
    throw EPluginError(Message);
  if (Type == "fault")
    throw EPluginFault(TFaultKind::Crash, Message);
  if (Type == "too-long")
    throw ETraceTooLong(Message);
  throw std::runtime_error(Message);
}

// One answer line of Request: its kind and body, an "error" answer thrown
// as the exception it stands for, a kind not among Expected refused.
std::pair<std::string, json> ReadAnswer(const std::string& Line, const char* Request,
                                        std::initializer_list<const char*> Expected) {
  TProtocolLine Parts = SplitProtocolLine(Line);
  json Body = json::parse(Parts.Json);
  // Checked before Expected, so callers need not list "error": a worker may answer any request
  // with it.
  if (Parts.Kind == "error")
    ThrowAnswerError(Body);
  if (std::none_of(Expected.begin(), Expected.end(),
                   [&](const char* Kind) { return Parts.Kind == Kind; })) {
    throw EWorkerError("unexpected answer \"" + Parts.Kind + "\" to " + Request);
  }
  return {std::move(Parts.Kind), std::move(Body)};
}

}  // namespace

bool IsPluginRequestKind(const std::string& Kind) {
  return Kind == kInfoKind || Kind == kCheckKind || Kind == kTraceKind;
}

int RunPluginRequest(const std::string& Kind, const std::string& Json, std::FILE* Out) {
  json Body;
  // Parsed in a try block of its own, so that whatever goes wrong before the work starts is
  // answered as a "request" error with status 2.
  try {
    Body = json::parse(Json);
    if (!Body.is_object() || !Body.contains("file") || !Body.at("file").is_string()) {
      throw EWorkerError("a \"" + Kind + "\" request needs a \"file\"");
    }
  } catch (const std::exception& Error) {
    WriteProtocolJson(Out, "error", {{"type", "request"}, {"message", Error.what()}});
    return 2;
  }
  // The handlers run from special to general: json::exception derives from std::exception and
  // would be taken by the last one if that came earlier. A field that is absent or of the wrong
  // JSON type throws json::exception and returns 2; the other handlers fall through to the 1 at
  // the end.
  try {
    if (Kind == kInfoKind) {
      WriteProtocolJson(Out, "plugin", InfoToJson(LoadPlugin(Body.at("file").get<std::string>())));
      return 0;
    }
    if (Kind == kCheckKind) {
      return AnswerCheck(Body, Out);
    }
    // Any kind but the two above ends up here, so the caller has to ask IsPluginRequestKind first.
    return AnswerTrace(Body, Out);
  } catch (const EPluginError& Error) {
    WriteProtocolJson(Out, "error", {{"type", "plugin"}, {"message", Error.what()}});
  } catch (const EPluginFault& Error) {
    WriteProtocolJson(Out, "error", {{"type", "fault"}, {"message", Error.what()}});
  } catch (const ETraceTooLong& Error) {
    WriteProtocolJson(Out, "error", {{"type", "too-long"}, {"message", Error.what()}});
  } catch (const json::exception& Error) {
    WriteProtocolJson(
        Out, "error",
        {{"type", "request"}, {"message", "malformed \"" + Kind + "\" request: " + Error.what()}});
    return 2;
  } catch (const std::exception& Error) {
    WriteProtocolJson(Out, "error", {{"type", "other"}, {"message", Error.what()}});
  }
  return 1;
}

TPluginInfo InspectPluginInWorker(const std::string& File, const TWorkerOptions& Options) {
  TPluginInfo Info;
  // The callback returns true at the first line, as one "plugin" line is the whole answer. An
  // "error" line leaves it as an exception from ReadAnswer instead.
  RunRequestInWorker(
      std::string(kInfoKind) + " " + json{{"file", File}}.dump() + "\n", Options,
      [&](const std::string& Line) {
        const auto [Kind, Body] = ReadAnswer(Line, kInfoKind, {"plugin"});
        Info.File = Body.at("file").get<std::string>();
        Info.Id = Body.at("id").get<std::string>();
        Info.Name = Body.at("name").get<std::string>();
        Info.Checksum = Body.at("checksum").get<std::string>();
        Info.Version = Body.at("version").get<uint32_t>();
        return true;
      },
      kPluginInfoLimitSeconds);
  return Info;
}

TTrace TracePluginInWorker(const std::string& File, std::span<const int32_t> Input,
                           const TWorkerOptions& Options, std::stop_token Stop,
                           const std::string& ExpectedChecksum) {
  // Comes before the worker is started, so an input that StartTrace refuses costs no process. The
  // request then carries Trace.Input, and the events are checked against that same array's size.
  TTrace Trace = StartTrace(Input, Stop);
  bool Ended = false;
  const bool Answered = RunRequestInWorker(
      std::string(kTraceKind) + " " +
          json{{"file", File}, {"checksum", ExpectedChecksum}, {"values", Trace.Input}}.dump() +
          "\n",
      Options,
      [&](const std::string& Line) {
        const auto [Kind, Body] = ReadAnswer(Line, kTraceKind, {"events", "traced"});
        // False asks for more lines: the blocks are appended in the order they arrive, until
        // "traced" closes the answer.
        if (Kind == "events") {
          DecodeTraceEvents(Body.at("data").get<std::string>(), Trace.Input.size(), Trace.Events);
          return false;
        }
        // The totals are taken only when the counts agree. If the worker reports 70000 events and
        // one block of 65536 arrived, the trace is refused rather than returned short.
        if (Body.at("events").get<int64_t>() != Trace.Events.Size())
          throw EWorkerError("the trace's events did not all arrive");
        Trace.Totals.Comparisons = Body.at("comparisons").get<int64_t>();
        Trace.Totals.Stores = Body.at("stores").get<int64_t>();
        Trace.Totals.PeakPending = Body.at("peak_pending").get<int64_t>();
        Trace.EndsSorted = Body.at("ends_sorted").get<bool>();
        Ended = true;
        return true;
      },
      std::nullopt, Stop);
  // Ended is set only by the "traced" line, so a trace cut off between two blocks is never
  // returned as a whole one.
  if (!Answered || !Ended) {
    throw ETraceStopped("the trace was stopped");
  }
  return Trace;
}

std::string PluginCheckRequestLine(const TPluginCheck& Check) {
  // AnswerCheck reads its fields with at(), so dropping one it uses makes the worker answer with a
  // "request" error. The dump escapes line feeds inside strings, which keeps the request on one
  // line.
  const json Request{{"file", Check.File},
                     {"checksum", Check.Checksum},
                     {"method", Check.MethodId},
                     {"entry", Check.Entry},
                     {"pattern", Check.Pattern},
                     {"n", Check.N},
                     {"seed", Check.Seed},
                     {"repetition", Check.Repetition},
                     {"batch", Check.Batch},
                     {"data_file", Check.DataFile},
                     {"limit_seconds", Check.LimitSeconds},
                     {"fault_folder", Check.FaultFolder}};
  return std::string(kCheckKind) + " " + Request.dump() + "\n";
}

double PluginCheckLimitSeconds(const TPluginCheck& Check) {
  // The worker has to outlast the trial's own limit to be able to report a sort that ran too long.
  // A limit of 10 seconds gives 10 + 20 + 30 = 60.
  return Check.LimitSeconds + kPluginInfoLimitSeconds + kAnswerSlackSeconds;
}

TPluginCheckAnswer ParsePluginCheckAnswer(const std::string& Line) {
  const auto [Kind, Body] = ReadAnswer(Line, kCheckKind, {"checked"});
  TPluginCheckAnswer Answer;
  Answer.Recurred = Body.at("recurred").get<bool>();
  if (Answer.Recurred) {
    // The worker writes "kind" only when a fault recurred, hence the test. A name that
    // FaultKindNamed does not know counts as a crash, so the fault itself is not lost.
    Answer.Kind = FaultKindNamed(Body.at("kind").get<std::string>()).value_or(TFaultKind::Crash);
  }
  Answer.Detail = Body.at("detail").get<std::string>();
  Answer.InputFile = Body.at("input_file").get<std::string>();
  Answer.Name = Body.at("name").get<std::string>();
  return Answer;
}

TPluginCheckAnswer CheckPluginInWorker(const TPluginCheck& Check, const TWorkerOptions& Options) {
  TPluginCheckAnswer Answer;
  RunRequestInWorker(
      PluginCheckRequestLine(Check), Options,
      [&](const std::string& Line) {
        Answer = ParsePluginCheckAnswer(Line);
        return true;
      },
      PluginCheckLimitSeconds(Check));
  return Answer;
}

}  // namespace sortbench::lab
