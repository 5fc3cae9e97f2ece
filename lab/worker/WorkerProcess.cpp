/*
 * Starts a worker, gives it one request line and collects what it answers. RunRequestInWorker
 * loops over a TWorkerChannel: WaitForOutput polls the two pipes and fills the buffers, NextLine
 * takes lines out, and OnLine says which is the last. The waits are short so that the stop and the
 * time limit are looked at in between. When the output closes too early, Ending supplies the text
 * of the exception.
 */
#include "lab/worker/WorkerProcess.h"

#include <poll.h>

#include <chrono>
#include <cstdio>

#include "lab/worker/Protocol.h"

namespace sortbench::lab {

std::vector<std::string> WorkerArguments(const TWorkerOptions& Options) {
  std::vector<std::string> Arguments = Options.Wrapper;
  Arguments.push_back(Options.Executable.empty() ? platform::OwnExecutable() : Options.Executable);
  Arguments.push_back(kWorkerArgument);
  Arguments.insert(Arguments.end(), Options.Arguments.begin(), Options.Arguments.end());
  return Arguments;
}

// Delegates so that one list lives through FProcess's construction, which needs both its first
// element and the whole.
TWorkerChannel::TWorkerChannel(const std::string& RequestLine, const TWorkerOptions& Options)
    : TWorkerChannel(RequestLine, WorkerArguments(Options)) {}

TWorkerChannel::TWorkerChannel(const std::string& RequestLine,
                               const std::vector<std::string>& Arguments)
    : FProcess(Arguments[0], Arguments) {
  FProcess.Write(RequestLine);
  FProcess.CloseInput();
}

bool TWorkerChannel::WaitForOutput(int TimeoutMilliseconds) {
  // Once the error pipe has ended it is left out of the poll; its hang-up would otherwise be
  // reported on each call and end the wait at once.
  pollfd Fds[2] = {{FProcess.OutputFd(), POLLIN, 0},
                   {FProcess.ErrorFd(), static_cast<short>(FErrorsOpen ? POLLIN : 0), 0}};
  if (poll(Fds, FErrorsOpen ? 2 : 1, TimeoutMilliseconds) <= 0) {
    return false;
  }
  // Tests for any event, not just POLLIN: a hang-up can come alone, and the read then finds the
  // end.
  if (FErrorsOpen && Fds[1].revents != 0) {
    FErrorsOpen = ReadInto(FProcess.ErrorFd(), FErrors) != TReadResult::End;
  }
  if (Fds[0].revents == 0) {
    return false;
  }
  FOutputOpen = ReadInto(FProcess.OutputFd(), FOutput) != TReadResult::End;
  return true;
}

std::string TWorkerChannel::Ending(bool ReadErrorsToEnd) {
  while (ReadErrorsToEnd && FErrorsOpen &&
         ReadInto(FProcess.ErrorFd(), FErrors) != TReadResult::End) {
  }
  return DescribeEnding(FProcess.Wait(), FErrors);
}

bool RunRequestInWorker(const std::string& RequestLine, const TWorkerOptions& Options,
                        const std::function<bool(const std::string&)>& OnLine,
                        std::optional<double> LimitSeconds, std::stop_token Stop) {
  const auto Started = std::chrono::steady_clock::now();
  const auto Elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - Started).count();
  };
  TWorkerChannel Worker(RequestLine, Options);
  std::string Line;
  while (Worker.OutputOpen()) {
    if (Stop.stop_requested()) {
      return false;  // the worker is killed as it goes
    }
    if (LimitSeconds && Elapsed() > *LimitSeconds) {
      Worker.Kill();
      char Text[96];
      std::snprintf(Text, sizeof Text, "the worker did not answer within %.0f s", *LimitSeconds);
      throw EWorkerError(Text);
    }
    if (!Worker.WaitForOutput()) {
      continue;
    }
    // One read may bring several lines, so the buffer is emptied before waiting again or leaving
    // the loop on a closed output.
    while (Worker.NextLine(Line)) {
      if (OnLine(Line)) {
        Worker.Wait();
        return true;
      }
    }
  }
  throw EWorkerError("the worker ended with " + Worker.Ending());
}

}  // namespace sortbench::lab
