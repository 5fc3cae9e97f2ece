/*
 * Carries the window's sorting requests to a worker process and the results back. The front end
 * builds a request with WindowRequestLine; the worker decodes it with ParseWindowRequest and runs
 * it with RunWindowRequest, which streams report lines as they arise and closes with "done" or
 * "error". ParseWindowMessage turns each of those lines back into a message, and TLineBuffer cuts
 * the received text into lines. A request may replace the system's performance counter by a fake
 * one whose state is shared by the whole process.
 */
#include "lab/WindowWorker.h"

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <thread>

#include "lab/Protocol.h"
#include "testing/Testing.h"
#include "timing/HiPerfTimer.h"

namespace sortbench::lab {
namespace {

using nlohmann::json;

constexpr const char* kStartKind = "start";
constexpr const char* kSeriesKind = "series";
// Counts per second: a step of 10000 counts reads as one millisecond.
constexpr int64_t kFakeFrequency = 10'000'000;

void WriteLine(std::FILE* Out, const char* Kind, const json& Body) {
  WriteProtocolLine(Out, Kind, Body.dump());
}

// The fake counter's state: one request runs per worker process, and the
// in-process tests run one at a time.
TFakeCounterSettings FakeSettings;
int64_t FakeCount = 0;

}  // namespace

// Restarts the count and returns the one shared table. Its functions capture nothing and work on
// FakeSettings and FakeCount, so a second call also changes what holders of an earlier reference
// see.
const platform::TPerfCounter& FakePerfCounter(const TFakeCounterSettings& Settings) {
  FakeSettings = Settings;
  FakeCount = 0;
  static const platform::TPerfCounter Table{
      [](int64_t& Frequency) {
        if (FakeSettings.Works)
          Frequency = kFakeFrequency;
        return FakeSettings.Works;
      },
      [](int64_t& Count) {
        if (FakeSettings.DelayMilliseconds > 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(FakeSettings.DelayMilliseconds));
        }
        // Time passes only by being read: with Step 500 the readings are 500, 1000, 1500, so
        // neighbouring ones always differ by Step. The delay above really sleeps but adds nothing
        // to the count.
        FakeCount += FakeSettings.Step;
        Count = FakeCount;
        return true;
      },
      [] {}, [] { return static_cast<uint32_t>(FakeCount); }};
  return Table;
}

namespace {

// Writes each report line the moment the run appends it. When a series
// has just prepared a new source array, the array goes first, so the
// window holds the source of every line it shows.
class TPipeReport final : public TReportLines {
 public:
  // Keeps a reference to Source, which must outlive the report; "source" sends what the array
  // holds when the next line is added, not when the announcement was made.
  TPipeReport(std::FILE* Out, const IntArray& Source) : FOut(Out), FSource(Source) {}
  void AnnounceSourceWithNextLine() { FAnnounce = true; }
  void Add(const std::string& Line) override {
    if (FAnnounce) {
      // Cleared at once, so the array is sent with one line only.
      FAnnounce = false;
      WriteLine(FOut, "source", {{"values", FSource}});
    }
    WriteLine(FOut, "line", {{"text", Line}});
  }

 private:
  std::FILE* FOut;
  const IntArray& FSource;
  bool FAnnounce = false;
};

IntArray ValuesOf(const json& Body) {
  return ProtocolIntegers(Body.at("values"), "values");
}

}  // namespace

// Writes the form ParseWindowRequest reads, line feed included. "fake_counter" is left out when
// none is set, and its absence selects the system's counter.
std::string WindowRequestLine(const TWindowRequest& Request) {
  json Body;
  const bool Start = Request.Kind == TWindowRequest::TKind::Start;
  if (Start) {
    Body["values"] = Request.Values;
  } else {
    Body["sizes"] = Request.Sizes;
  }
  if (Request.FakeCounter) {
    Body["fake_counter"] = {{"step", Request.FakeCounter->Step},
                            {"works", Request.FakeCounter->Works},
                            {"delay_ms", Request.FakeCounter->DelayMilliseconds}};
  }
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
        // Thrown inside the try block, so the handler below wraps it: a size of 0 reports a
        // malformed "series" request with this text as the reason.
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

// Returns 0 after "done" and 1 after "error"; exactly one of the two closes the output, whatever
// lines were already sent.
int RunWindowRequest(const TWindowRequest& Request, std::FILE* Out,
                     const platform::TPriorityControl& Priority) {
  const platform::TPerfCounter& Counter =
      Request.FakeCounter ? FakePerfCounter(*Request.FakeCounter) : platform::SystemPerfCounter();
  // A copy, because Request is const and RunSortTest gets this array to work on. It is declared
  // before Report, which refers to it.
  IntArray Source = Request.Values;
  IntArray Quick, BinaryInsertion, StraightInsertion, Selection, Shaker, Bubble;
  TPipeReport Report(Out, Source);
  try {
    // Lives inside the try block, so a failure to set it up is reported like any other, and it is
    // gone before "done" or "error" is written.
    const TMeasuringPriority Measuring(Priority);
    if (Request.Kind == TWindowRequest::TKind::Start) {
      RunSortTest(static_cast<int32_t>(Source.size()), false, Source, Quick, BinaryInsertion,
                  StraightInsertion, Selection, Shaker, Bubble, Report, Counter);
      // One of the six sorted arrays is enough for the window; the bubble sort's is sent.
      WriteLine(Out, "sorted", {{"values", Bubble}});
    } else {
      for (const int32_t N : Request.Sizes) {
        // Armed again for each size, since each run prepares a new array: two sizes send source,
        // lines, source, lines.
        Report.AnnounceSourceWithNextLine();
        RunSortTest(N, true, Source, Quick, BinaryInsertion, StraightInsertion, Selection, Shaker,
                    Bubble, Report, Counter);
      }
    }
  } catch (const EWin32Error& Error) {
    WriteLine(Out, "error", {{"type", "EWin32Error"}, {"message", Error.what()}});
    return 1;
  } catch (const std::exception& Error) {
    WriteLine(Out, "error", {{"type", "other"}, {"message", Error.what()}});
    return 1;
  }
  WriteLine(Out, "done", json::object());
  return 0;
}

// Whatever is wrong with the body or the kind ends in the same EWorkerError, which quotes at most
// 80 characters because a line can hold a whole array.
TWindowMessage ParseWindowMessage(const std::string& Line) {
  const TProtocolLine Split = SplitProtocolLine(Line);
  TWindowMessage Message;
  try {
    const json Body = json::parse(Split.Json);
    if (!Body.is_object())
      throw EWorkerError("not an object");
    if (Split.Kind == "source") {
      Message.Kind = TWindowMessage::TKind::Source;
      Message.Values = ValuesOf(Body);
    } else if (Split.Kind == "line") {
      Message.Kind = TWindowMessage::TKind::Line;
      Message.Text = Body.at("text").get<std::string>();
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
    throw EWorkerError("malformed protocol line: \"" + Line.substr(0, 80) + "\"");
  }
  return Message;
}

// Takes one complete line, without its line feed, and keeps an unfinished rest for later. With
// "a\nb" pending, the first call gives "a" and the second returns false and leaves "b", so callers
// repeat it until it returns false.
bool TLineBuffer::NextLine(std::string& Line) {
  const auto End = FPending.find('\n');
  if (End == std::string::npos)
    return false;
  Line = FPending.substr(0, End);
  FPending.erase(0, End + 1);
  return true;
}

}  // namespace sortbench::lab
