/*
 * Carries three plugin requests (information, check, trace) between a front end and its worker
 * process, and holds both ends of each. In the worker, RunPluginRequest parses the request, loads
 * the plugin and writes answer lines. In the front end, the InWorker functions send one request
 * line and decode the answers in a handler that returns true at the last one. Trace events travel
 * as fixed-size records in base64, so PutEvent and GetEvent must agree byte for byte. Failures
 * cross as an "error" line, whose type ThrowAnswerError turns back into an exception.
 */
#include "lab/PluginRequests.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lab/Protocol.h"
#include "lab/Runner.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

constexpr const char* kInfoKind = "plugin-info";
constexpr const char* kCheckKind = "plugin-check";
constexpr const char* kTraceKind = "plugin-trace";

// Events per "events" line: some 1.2 MB of text.
constexpr int64_t kEventsPerLine = 65536;
// One event on the wire: kind, held flags, two 16-bit positions, two values.
constexpr std::size_t kEventBytes = 14;
// A worker tracing or checking past this is ended; the work in it has its
// own limits, this one only catches a worker that never answers.
constexpr double kAnswerSlackSeconds = 30;

void WriteLine(std::FILE* Out, const char* Kind, const json& Body) {
  WriteProtocolLine(Out, Kind, Body.dump());
}

constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes at a time into 24 bits and cuts them into four 6-bit digits. Raw event bytes
// cannot go into the JSON directly, as its strings must be valid UTF-8. The single byte 0x4D
// becomes the word 0x4D0000, digits 19 and 16, then padding: "TQ==".
std::string Base64(const std::string& Bytes) {
  std::string Text;
  Text.reserve((Bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < Bytes.size(); i += 3) {
    const std::size_t Have = std::min<std::size_t>(3, Bytes.size() - i);
    uint32_t Word = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      Word = Word << 8 | (k < Have ? static_cast<unsigned char>(Bytes[i + k]) : 0u);
    }
    for (std::size_t k = 0; k < 4; ++k) {
      // Have input bytes fill Have + 1 digits, hence <= and not <; the remaining places are
      // padding.
      Text += k <= Have ? kBase64[(Word >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return Text;
}

// The strict inverse of Base64: a wrong length, a foreign character or misplaced padding throws.
// Empty text gives empty bytes.
std::string FromBase64(const std::string& Text) {
  if (Text.size() % 4 != 0) {
    throw EWorkerError("malformed event block");
  }
  std::string Bytes;
  Bytes.reserve(Text.size() / 4 * 3);
  for (std::size_t i = 0; i < Text.size(); i += 4) {
    uint32_t Word = 0;
    int Pad = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const char Char = Text[i + k];
      // The search ends after 64 characters, which keeps the array's terminating zero out of the
      // alphabet.
      const char* At = std::find(kBase64, kBase64 + 64, Char);
      // Padding counts only in the last two places of the last group. Anywhere else '=' is not
      // found in the alphabet and the next test throws, as it does for a digit that follows
      // padding.
      if (Char == '=' && k >= 2 && i + 4 == Text.size()) {
        ++Pad;
        Word <<= 6;
        continue;
      }
      if (At == kBase64 + 64 || Pad > 0) {
        throw EWorkerError("malformed event block");
      }
      Word = Word << 6 | static_cast<uint32_t>(At - kBase64);
    }
    // Each padding character stands for one byte fewer: "TQ==" has Pad 2 and yields one byte.
    for (int k = 0; k < 3 - Pad; ++k) {
      Bytes += static_cast<char>((Word >> (16 - 8 * k)) & 0xff);
    }
  }
  return Bytes;
}

// Writes the low Size bytes, lowest first, whatever the byte order of the machine. With Size 2, -1
// becomes ff ff and 300 becomes 2c 01.
void PutInt(std::string& Bytes, int32_t Value, int Size) {
  const auto Bits = static_cast<uint32_t>(Value);
  for (int k = 0; k < Size; ++k) {
    Bytes += static_cast<char>((Bits >> (8 * k)) & 0xff);
  }
}

// Reads what PutInt wrote, for a Size of 2 or 4. The caller makes sure that At + Size stays within
// Bytes.
int32_t GetInt(const std::string& Bytes, std::size_t At, int Size) {
  uint32_t Bits = 0;
  for (int k = 0; k < Size; ++k) {
    // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and
    // overwrite the higher bits.
    Bits |= uint32_t{static_cast<unsigned char>(Bytes[At + static_cast<std::size_t>(k)])}
            << (8 * k);
  }
  if (Size == 2) {
    return static_cast<int16_t>(static_cast<uint16_t>(Bits));  // positions: -1 stays -1
  }
  return static_cast<int32_t>(Bits);
}

// Appends one record of kEventBytes: kind at offset 0, flags at 1, positions at 2 and 4, values at
// 6 and 10. What A and B mean depends on the kind, and GetEvent reads them back by the same rule.
// A position has to fit a signed 16-bit number to survive the trip.
void PutEvent(std::string& Bytes, const TTraceEvent& Event) {
  TTracePlace First, Second;
  int32_t A = 0, B = 0;
  switch (Event.Kind()) {
    case TTraceEventKind::Compare:
      First = Event.First();
      Second = Event.Second();
      A = Event.FirstValue();
      B = Event.SecondValue();
      break;
    case TTraceEventKind::Store:
      First = TTracePlace::InArray(Event.Position());
      Second = Event.Source();
      A = Event.Value();
      B = Event.Replaced();
      break;
    // A range has no places, so First and Second keep their defaults and the two ends travel in
    // the value fields.
    case TTraceEventKind::Push:
    case TTraceEventKind::Take:
      A = Event.Range().Left;
      B = Event.Range().Right;
      break;
  }
  Bytes += static_cast<char>(Event.Kind());
  Bytes += static_cast<char>((First.Held ? 1 : 0) | (Second.Held ? 2 : 0));
  PutInt(Bytes, First.Position, 2);
  PutInt(Bytes, Second.Position, 2);
  PutInt(Bytes, A, 4);
  PutInt(Bytes, B, 4);
}

// Decodes the record at At, which the caller guarantees to be complete. Size is the length of the
// traced array; compares and stores that point outside it are refused before they become events.
TTraceEvent GetEvent(const std::string& Bytes, std::size_t At, std::size_t Size) {
  const auto Kind = static_cast<unsigned char>(Bytes[At]);
  const auto Flags = static_cast<unsigned char>(Bytes[At + 1]);
  const TTracePlace First{GetInt(Bytes, At + 2, 2), (Flags & 1) != 0};
  const TTracePlace Second{GetInt(Bytes, At + 4, 2), (Flags & 2) != 0};
  const int32_t A = GetInt(Bytes, At + 6, 4);
  const int32_t B = GetInt(Bytes, At + 10, 4);
  // With Size 5, positions up to 4 pass and 5 fails. kNoPosition is accepted only for a held
  // value, which need not have a place in the array.
  const auto Inside = [Size](const TTracePlace& Place) {
    return Place.Position >= kNoPosition && Place.Position < static_cast<int32_t>(Size) &&
           (Place.Held || Place.Position != kNoPosition);
  };
  switch (static_cast<TTraceEventKind>(Kind)) {
    case TTraceEventKind::Compare:
      if (Kind <= 3 && Inside(First) && Inside(Second))
        return TTraceEvent::Compare(First, A, Second, B);
      break;
    case TTraceEventKind::Store:
      // The target of a store is an array place, so a record that flags it as held is malformed.
      if (!First.Held && Inside(First) && Inside(Second))
        return TTraceEvent::Store(First.Position, Second, A, B);
      break;
    case TTraceEventKind::Push:
      return TTraceEvent::Push(TSortRange{A, B});
    case TTraceEventKind::Take:
      return TTraceEvent::Take(TSortRange{A, B});
  }
  throw EWorkerError("malformed trace event");
}

json InfoToJson(const TPluginInfo& Info) {
  return {{"file", Info.File},
          {"id", Info.Id},
          {"name", Info.Name},
          {"checksum", Info.Checksum},
          {"version", Info.Version}};
}

// Repeats one sample: regenerates its inputs from the seed and the cell's description, then lets
// TrialSorts compare the method's output with std::sort's. A fault that recurs is a regular
// answer, so the result is 0 either way.
int AnswerCheck(const json& Body, std::FILE* Out) {
  const TPluginInfo Info =
      LoadPlugin(Body.at("file").get<std::string>(), Body.at("checksum").get<std::string>());
  // The method is looked up by the id the load returned, so the load has to come first.
  const TLabMethod& Method = *FindLabMethod(Info.Id);
  const std::string Pattern = Body.at("pattern").get<std::string>();
  const auto N = Body.at("n").get<int32_t>();
  const auto Entry = Body.at("entry").get<int32_t>();
  const auto Seed = Body.at("seed").get<uint64_t>();
  const auto Repetition = Body.at("repetition").get<int64_t>();
  // At least one input must exist, because Inputs[0] is used below; the upper bound of 1048576
  // limits what a request can make the worker allocate.
  const auto Batch = std::clamp(Body.at("batch").get<int32_t>(), 1, 1 << 20);
  const IntArray DataFile = ProtocolIntegers(Body.at("data_file"), "data_file");
  const double Limit = Body.at("limit_seconds").get<double>();
  const std::string Folder = Body.at("fault_folder").get<std::string>();

  // Both vectors get their full length here and are not resized later, so the data pointers
  // collected in the loop stay valid.
  std::vector<IntArray> Inputs(static_cast<std::size_t>(Batch));
  std::vector<IntArray> References(Inputs.size());
  std::vector<const int32_t*> InputPointers, ReferencePointers;
  for (int32_t Place = 0; Place < Batch; ++Place) {
    IntArray& Input = Inputs[static_cast<std::size_t>(Place)];
    SampleInput(Seed, Pattern, Entry, N, Repetition, Place, DataFile, Input);
    IntArray& Reference = References[static_cast<std::size_t>(Place)];
    Reference = Input;
    std::sort(Reference.begin(), Reference.end());
    InputPointers.push_back(Input.data());
    ReferencePointers.push_back(Reference.data());
  }
  // One length is passed for the whole batch, so its inputs must all be equally long.
  const std::size_t Size = Inputs[0].size();
  const std::optional<TTrialFault> Found =
      TrialSorts(Method, InputPointers, ReferencePointers, Size, Limit);
  json Answer{{"recurred", Found.has_value()}, {"name", Info.Name}};
  std::string Detail;
  if (Found) {
    Answer["kind"] = FaultKindName(Found->Kind);
    Detail = InputPlace(Repetition, Found->Input) + ": " + Found->Detail;
  }
  std::string File;
  try {
    // Saves the input that failed, or the first one when nothing did. A failed save must not cost
    // the verdict: it is added to the detail text and "input_file" stays empty.
    File = SaveFaultInput(Folder, Info.Id, Pattern, Inputs[Found ? Found->Input : 0]);
  } catch (const std::exception& Error) {
    Detail +=
        (Detail.empty() ? "" : "; ") + std::string("the input could not be saved: ") + Error.what();
  }
  Answer["detail"] = Detail;
  Answer["input_file"] = File;
  WriteLine(Out, "checked", Answer);
  return 0;
}

// Records the whole trace first, then sends it as blocks of events followed by one "traced" line
// with the totals. An error while recording therefore comes before any event is written.
int AnswerTrace(const json& Body, std::FILE* Out) {
  const TPluginInfo Info =
      LoadPlugin(Body.at("file").get<std::string>(), Body.value("checksum", std::string()));
  const std::vector<int32_t> Values = ProtocolIntegers(Body.at("values"), "values");
  const TTrace Trace = RecordPluginTrace(Info.Id, Values);
  std::string Bytes;
  for (int64_t i = 0; i < Trace.Events.Size(); ++i) {
    PutEvent(Bytes, Trace.Events[i]);
    // Blocks hold whole records only. 70000 events go out as one line of 65536 and, after the
    // loop, one of 4464.
    if ((i + 1) % kEventsPerLine == 0) {
      WriteLine(Out, "events", {{"data", Base64(Bytes)}});
      Bytes.clear();
    }
  }
  // Nothing is left over when the count is a multiple of kEventsPerLine; a trace without events
  // sends no "events" line at all.
  if (!Bytes.empty()) {
    WriteLine(Out, "events", {{"data", Base64(Bytes)}});
  }
  // The event count lets the reader notice a block that went missing.
  WriteLine(Out, "traced",
            {{"events", Trace.Events.Size()},
             {"comparisons", Trace.Totals.Comparisons},
             {"stores", Trace.Totals.Stores},
             {"peak_pending", Trace.Totals.PeakPending},
             {"ends_sorted", Trace.EndsSorted}});
  return 0;
}

// The answer line of an error, as the front end's functions read it back.
[[noreturn]] void ThrowAnswerError(const json& Body) {
  // Missing fields take defaults, and a type without its own exception below, such as "request" or
  // "other", ends as a plain runtime_error.
  const std::string Type = Body.value("type", "other");
  const std::string Message = Body.value("message", "unknown error");
  if (Type == "plugin")
    throw EPluginError(Message);
  // Only the message crosses the pipe, so the kind of fault is set to Crash here.
  if (Type == "fault")
    throw EPluginFault(TFaultKind::Crash, Message);
  if (Type == "too-long")
    throw ETraceTooLong(Message);
  throw std::runtime_error(Message);
}

}  // namespace

bool IsPluginRequestKind(const std::string& Kind) {
  return Kind == kInfoKind || Kind == kCheckKind || Kind == kTraceKind;
}

// Answers one request and returns 0 when it was answered, 2 when the request itself was malformed
// and 1 when the work failed. Kind must have passed IsPluginRequestKind, since whatever is neither
// information nor check is run as a trace.
int RunPluginRequest(const std::string& Kind, const std::string& Json, std::FILE* Out) {
  json Body;
  try {
    Body = json::parse(Json);
    if (!Body.is_object() || !Body.contains("file") || !Body.at("file").is_string()) {
      throw EWorkerError("a \"" + Kind + "\" request needs a \"file\"");
    }
  } catch (const std::exception& Error) {
    WriteLine(Out, "error", {{"type", "request"}, {"message", Error.what()}});
    return 2;
  }
  try {
    if (Kind == kInfoKind) {
      WriteLine(Out, "plugin", InfoToJson(LoadPlugin(Body.at("file").get<std::string>())));
      return 0;
    }
    if (Kind == kCheckKind) {
      return AnswerCheck(Body, Out);
    }
    return AnswerTrace(Body, Out);
  } catch (const EPluginError& Error) {
    WriteLine(Out, "error", {{"type", "plugin"}, {"message", Error.what()}});
  } catch (const EPluginFault& Error) {
    WriteLine(Out, "error", {{"type", "fault"}, {"message", Error.what()}});
  } catch (const ETraceTooLong& Error) {
    WriteLine(Out, "error", {{"type", "too-long"}, {"message", Error.what()}});
  } catch (const json::exception& Error) {
    // Fields other than "file" are read while answering, so a missing or mistyped one surfaces
    // here and returns 2, like a parse failure. This handler must precede the one for
    // std::exception, its base class.
    WriteLine(
        Out, "error",
        {{"type", "request"}, {"message", "malformed \"" + Kind + "\" request: " + Error.what()}});
    return 2;
  } catch (const std::exception& Error) {
    WriteLine(Out, "error", {{"type", "other"}, {"message", Error.what()}});
  }
  return 1;
}

// The plugin is loaded in the worker; this process only reads back the description, and waits no
// longer than kPluginInfoLimitSeconds for it.
TPluginInfo InspectPluginInWorker(const std::string& File, const TWorkerOptions& Options) {
  TPluginInfo Info;
  // dump() without indentation escapes line feeds inside strings, so the request stays on one line
  // whatever the file name holds.
  RunRequestInWorker(
      std::string(kInfoKind) + " " + json{{"file", File}}.dump() + "\n", Options,
      [&](const std::string& Line) {
        const TProtocolLine Parts = SplitProtocolLine(Line);
        const json Body = json::parse(Parts.Json);
        if (Parts.Kind == "error")
          ThrowAnswerError(Body);
        if (Parts.Kind != "plugin")
          throw EWorkerError("unexpected answer \"" + Parts.Kind + "\" to " + kInfoKind);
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

// Rebuilds the trace from the worker's blocks and returns it only after a "traced" line has
// confirmed the event count. Any other ending throws.
TTrace TracePluginInWorker(const std::string& File, std::span<const int32_t> Input,
                           const TWorkerOptions& Options, std::stop_token Stop,
                           const std::string& ExpectedChecksum) {
  // The request sends Trace.Input and GetEvent checks positions against its size, so both ends
  // refer to the same array.
  TTrace Trace = StartTrace(Input, Stop);
  bool Ended = false;
  const bool Answered = RunRequestInWorker(
      std::string(kTraceKind) + " " +
          json{{"file", File}, {"checksum", ExpectedChecksum}, {"values", Trace.Input}}.dump() +
          "\n",
      Options,
      [&](const std::string& Line) {
        const TProtocolLine Parts = SplitProtocolLine(Line);
        const json Body = json::parse(Parts.Json);
        if (Parts.Kind == "error")
          ThrowAnswerError(Body);
        if (Parts.Kind == "events") {
          const std::string Bytes = FromBase64(Body.at("data").get<std::string>());
          // A record never spans two lines: 28 bytes are two events, 30 are an error.
          if (Bytes.size() % kEventBytes != 0)
            throw EWorkerError("malformed event block");
          for (std::size_t At = 0; At < Bytes.size(); At += kEventBytes) {
            Trace.Events.Add(GetEvent(Bytes, At, Trace.Input.size()));
          }
          // More lines follow an event block, so the handler asks to go on.
          return false;
        }
        if (Parts.Kind != "traced")
          throw EWorkerError("unexpected answer \"" + Parts.Kind + "\" to " + kTraceKind);
        if (Body.at("events").get<int64_t>() != Trace.Events.Size())
          throw EWorkerError("the trace's events did not all arrive");
        Trace.Totals.Comparisons = Body.at("comparisons").get<int64_t>();
        Trace.Totals.Stores = Body.at("stores").get<int64_t>();
        Trace.Totals.PeakPending = Body.at("peak_pending").get<int64_t>();
        Trace.EndsSorted = Body.at("ends_sorted").get<bool>();
        // Set last, once the totals have all been read without an exception.
        Ended = true;
        return true;
      },
      std::nullopt, Stop);
  if (!Answered || !Ended) {
    throw ETraceStopped("the trace was stopped");
  }
  return Trace;
}

TPluginCheckAnswer CheckPluginInWorker(const TPluginCheck& Check, const TWorkerOptions& Options) {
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
  TPluginCheckAnswer Answer;
  // The wait adds up the check's own limit, the limit for loading and the slack: with LimitSeconds
  // 10 it is 40 seconds plus kPluginInfoLimitSeconds.
  RunRequestInWorker(
      std::string(kCheckKind) + " " + Request.dump() + "\n", Options,
      [&](const std::string& Line) {
        const TProtocolLine Parts = SplitProtocolLine(Line);
        const json Body = json::parse(Parts.Json);
        if (Parts.Kind == "error")
          ThrowAnswerError(Body);
        if (Parts.Kind != "checked")
          throw EWorkerError("unexpected answer \"" + Parts.Kind + "\" to " + kCheckKind);
        Answer.Recurred = Body.at("recurred").get<bool>();
        // The worker sends "kind" only with a fault, so reading it otherwise would throw. A name
        // FaultKindNamed does not know counts as a crash.
        if (Answer.Recurred) {
          Answer.Kind =
              FaultKindNamed(Body.at("kind").get<std::string>()).value_or(TFaultKind::Crash);
        }
        Answer.Detail = Body.at("detail").get<std::string>();
        Answer.InputFile = Body.at("input_file").get<std::string>();
        Answer.Name = Body.at("name").get<std::string>();
        return true;
      },
      Check.LimitSeconds + kPluginInfoLimitSeconds + kAnswerSlackSeconds);
  return Answer;
}

}  // namespace sortbench::lab
