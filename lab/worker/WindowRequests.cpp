/*
 * Turns window commands and their results into text lines and back, each a kind word followed by a
 * JSON body. The sender uses WindowRequestLine for the request and ParseWindowMessage for the
 * answers; the worker rebuilds the request with ParseWindowRequest and runs it with
 * RunWindowRequest, where TProtocolOutput writes a line for each callback. Kind words and field
 * names are spelled out in both a writer and a reader, so the two must change together.
 */
#include "lab/worker/WindowRequests.h"

#include <cstdint>
#include <nlohmann/json.hpp>

#include "lab/worker/Protocol.h"
#include "sorting/SortMethods.h"
#include "timing/HiPerfTimer.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

constexpr const char* kStartKind = "start";
constexpr const char* kSeriesKind = "series";

// The command's report as protocol lines, each flushed as it happens.
class TProtocolOutput final : public TWindowCommandOutput {
 public:
  explicit TProtocolOutput(std::FILE* Out) : FOut(Out) {}
  void OnSource(const IntArray& Values) override {
    WriteProtocolJson(FOut, "source", {{"values", Values}});
  }
  void OnLine(const std::string& Line) override {
    WriteProtocolJson(FOut, "line", {{"text", Line}});
  }
  void OnSorted(const IntArray& Values) override {
    WriteProtocolJson(FOut, "sorted", {{"values", Values}});
  }
  void OnMethodTimed(std::size_t Method, int32_t N) override {
    WriteProtocolJson(FOut, "timed", {{"method", Method}, {"n", N}});
  }

 private:
  // Borrowed from the caller and not closed here, so it must stay open while the command runs.
  std::FILE* FOut;
};

// A missing field makes at() throw; the callers sit inside a try block that turns this into an
// EWorkerError.
IntArray ValuesOf(const json& Body) {
  return ProtocolIntegers(Body.at("values"), "values");
}

}  // namespace

std::string WindowRequestLine(const TWindowRequest& Request) {
  json Body;
  const bool Start = Request.Kind == TWindowRequest::TKind::Start;
  if (Start) {
    Body["values"] = Request.Values;
  } else {
    Body["sizes"] = Request.Sizes;
  }
  // The key is left out when there are no settings, and ParseWindowRequest tests for it with
  // contains.
  if (Request.FakeCounter) {
    Body["fake_counter"] = {{"step", Request.FakeCounter->Step},
                            {"works", Request.FakeCounter->Works},
                            {"delay_ms", Request.FakeCounter->DelayMilliseconds}};
  }
  // dump() without an indent keeps the body on one line and escapes line breaks inside strings, so
  // the final newline alone ends the request. Sizes 10 and 20 give: series {"sizes":[10,20]}
  return std::string(Start ? kStartKind : kSeriesKind) + " " + Body.dump() + "\n";
}

bool IsWindowRequestKind(const std::string& Kind) {
  return Kind == kStartKind || Kind == kSeriesKind;
}

TWindowRequest ParseWindowRequest(const std::string& Kind, const std::string& Json) {
  if (!IsWindowRequestKind(Kind)) {
    throw EWorkerError("unknown request kind \"" + Kind + "\"");
  }
  TWindowRequest Request;
  try {
    const json Body = json::parse(Json);
    if (Kind == kStartKind) {
      Request.Kind = TWindowRequest::TKind::Start;
      Request.Values = ValuesOf(Body);
    } else {
      Request.Kind = TWindowRequest::TKind::Series;
      Request.Sizes = ProtocolIntegers(Body.at("sizes"), "sizes");
      for (const int32_t N : Request.Sizes) {
        // Thrown inside the try, so the handler below wraps it too: a size of 0 is reported as a
        // malformed request with this text at its end. An empty list passes.
        if (N < 1)
          throw EWorkerError("a series size below 1: " + std::to_string(N));
      }
    }
    if (Body.contains("fake_counter")) {
      const json& Fake = Body.at("fake_counter");
      Request.FakeCounter =
          TFakeCounterSettings{Fake.at("step").get<int64_t>(), Fake.at("works").get<bool>(),
                               Fake.at("delay_ms").get<int32_t>()};
    }
  } catch (const std::exception& Error) {
    throw EWorkerError("malformed \"" + Kind + "\" request: " + Error.what());
  }
  return Request;
}

int RunWindowRequest(const TWindowRequest& Request, std::FILE* Out,
                     const platform::TPriorityControl& Priority) {
  TProtocolOutput Output(Out);
  try {
    RunWindowCommand(Request, Output, Priority);
  } catch (const EWin32Error& Error) {
    // The first matching handler wins, so this one stands before the general one and the window
    // gets the type by name. Lines written before the failure have already gone out.
    WriteProtocolJson(Out, "error", {{"type", "EWin32Error"}, {"message", Error.what()}});
    return 1;
  } catch (const std::exception& Error) {
    WriteProtocolJson(Out, "error", {{"type", "other"}, {"message", Error.what()}});
    return 1;
  }
  WriteProtocolJson(Out, "done", json::object());
  return 0;
}

TWindowMessage ParseWindowMessage(const std::string& Line) {
  // Stands outside the try, so whatever this throws reaches the caller unchanged.
  const TProtocolLine Split = SplitProtocolLine(Line);
  TWindowMessage Message;
  try {
    const json Body = json::parse(Split.Json);
    // The "done" branch reads no field, so this test is what refuses a body such as [] there.
    if (!Body.is_object())
      throw EWorkerError("not an object");
    if (Split.Kind == "source") {
      Message.Kind = TWindowMessage::TKind::Source;
      Message.Values = ValuesOf(Body);
    } else if (Split.Kind == "line") {
      Message.Kind = TWindowMessage::TKind::Line;
      Message.Text = Body.at("text").get<std::string>();
    } else if (Split.Kind == "timed") {
      Message.Kind = TWindowMessage::TKind::Timed;
      Message.Method = Body.at("method").get<int32_t>();
      Message.N = Body.at("n").get<int32_t>();
      if (Message.Method < 0 || Message.Method >= static_cast<int32_t>(kSortMethodCount))
        throw EWorkerError("a method out of range");
    } else if (Split.Kind == "sorted") {
      Message.Kind = TWindowMessage::TKind::Sorted;
      Message.Values = ValuesOf(Body);
    } else if (Split.Kind == "error") {
      Message.Kind = TWindowMessage::TKind::Error;
      Message.Type = Body.at("type").get<std::string>();
      Message.Text = Body.at("message").get<std::string>();
    } else if (Split.Kind == "done") {
      Message.Kind = TWindowMessage::TKind::Done;
    } else {
      throw EWorkerError("unknown kind");
    }
  } catch (const std::exception&) {
    // Replaces each error raised in the block, its reason included. The line is cut to 80 bytes
    // because a "source" or "sorted" line carries a whole array.
    throw EWorkerError("malformed protocol line: \"" + Line.substr(0, 80) + "\"");
  }
  return Message;
}

}  // namespace sortbench::lab
