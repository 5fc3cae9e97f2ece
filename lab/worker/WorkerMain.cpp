#include "lab/worker/WorkerMain.h"

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "lab/measure/PlanMemory.h"
#include "lab/record/BuildInfo.h"
#include "lab/worker/EventRequests.h"
#include "lab/worker/PlanMessages.h"
#include "lab/worker/PluginRequests.h"
#include "lab/worker/Protocol.h"
#include "lab/worker/WindowRequests.h"
#include "platform/CapturedOutput.h"
#include "platform/Isolation.h"
#include "platform/Process.h"

namespace sortbench::lab {

int RunWorkerProcess() {
  platform::MarkOwnProcess();  // a copy a plugin forks never runs the worker's code
  platform::ServeParent(&OnParentStopRequest);
  platform::IgnoreFileSizeSignal();
  return RunWorker(stdin, stdout);
}

int RunWorker(std::FILE* In, std::FILE* Out) {
  std::string Request;
  for (int Char; (Char = std::fgetc(In)) != EOF && Char != '\n';) {
    Request.push_back(static_cast<char>(Char));
  }
  std::optional<TPlanRequest> PlanRequest;
  std::optional<TWindowRequest> WindowRequest;  // the window's commands share this worker
  std::optional<TProtocolLine> PluginRequest;
  std::optional<TProtocolLine> EventRequest;  // under valgrind's simulator
  try {
    const TProtocolLine Line = SplitProtocolLine(Request);
    if (IsWindowRequestKind(Line.Kind)) {
      WindowRequest = ParseWindowRequest(Line.Kind, Line.Json);
    } else if (IsPluginRequestKind(Line.Kind)) {
      PluginRequest = Line;
    } else if (Line.Kind == kEventRequestKind) {
      EventRequest = Line;
    } else if (Line.Kind != "plan") {
      throw EWorkerError("expected a \"plan\" line, got \"" + Line.Kind + "\"");
    } else {
      PlanRequest = ParsePlanRequest(Line.Json);
    }
  } catch (const std::exception& Error) {
    WriteProtocolJson(Out, "error", {{"type", "request"}, {"message", Error.what()}});
    return 2;
  }
  if (WindowRequest) {
    return RunWindowRequest(*WindowRequest, Out);
  }
  if (EventRequest) {
    // A plugin counted here prints into nothing; the simulator keeps its own
    // address space, so only the core file is limited.
    if (Out == stdout) {
      try {
        Out = platform::DivertStandardOutput();
        platform::SilenceStandardStreams();
        platform::LimitOwnResources(std::nullopt);
      } catch (const std::exception& Error) {
        WriteProtocolJson(Out, "error", {{"type", "other"}, {"message", Error.what()}});
        return 1;
      }
    }
    return RunEventRequest(EventRequest->Json, Out);
  }
  // A plugin's prints must never wait for a reader: a plan's worker keeps
  // them in a file and reports them, a plugin request's drops them.
  std::unique_ptr<platform::TCapturedOutput> Printed;
  if ((PluginRequest || !PlanRequest->Plan.Plugins.empty()) && Out == stdout) {
    try {
      Out = platform::DivertStandardOutput();
      std::optional<int64_t> AddressSpace;
      if (PluginRequest) {
        platform::SilenceStandardStreams();
      } else {
        Printed = std::make_unique<platform::TCapturedOutput>();
        // The sanitizers reserve far more address space than they use.
        if (ThisBuild().Sanitizers.empty()) {
          AddressSpace = WorkerAddressSpaceLimit(
              PlanMemoryNeed(PlanRequest->Plan, PlanRequest->Options.FixedBatches).Bytes);
        }
      }
      // A plugin's crash leaves no core file; its runaway allocation fails in it.
      platform::LimitOwnResources(AddressSpace);
    } catch (const std::exception& Error) {
      WriteProtocolJson(Out, "error", {{"type", "other"}, {"message", Error.what()}});
      return 1;
    }
  }
  if (PluginRequest) {
    return RunPluginRequest(PluginRequest->Kind, PluginRequest->Json, Out);
  }
  return RunPlanRequest(std::move(*PlanRequest), Out, Printed.get());
}

}  // namespace sortbench::lab
