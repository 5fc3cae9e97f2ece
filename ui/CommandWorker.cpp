#include "ui/CommandWorker.h"

#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <utility>

#include "lab/Protocol.h"
#include "lab/Worker.h"

namespace sortbench::ui {
namespace {

// The end of the worker's standard error kept for the error box.
constexpr std::size_t kErrorTailBytes = 500;
constexpr std::size_t kReadBytes = 65536;

std::vector<std::string> WorkerArguments() {
  return {platform::OwnExecutable(), lab::kWorkerArgument};
}

// One read of what the pipe holds: the byte count, 0 at its end, -1 when
// nothing is there yet.
ssize_t ReadSome(int Fd, std::string& Into) {
  char Buffer[kReadBytes];
  for (;;) {
    const ssize_t Count = read(Fd, Buffer, sizeof Buffer);
    if (Count >= 0) {
      Into.append(Buffer, static_cast<std::size_t>(Count));
      return Count;
    }
    if (errno != EINTR)
      return errno == EAGAIN ? -1 : 0;
  }
}

}  // namespace

TCommandWorker::TCommandWorker(const std::string& RequestLine, TLineHandler OnLine,
                               TFailureHandler OnFailure, QObject* Parent)
    : QObject(Parent),
      FProcess(WorkerArguments()[0], WorkerArguments()),
      FOnLine(std::move(OnLine)),
      FOnFailure(std::move(OnFailure)) {
  // The request is small next to a pipe's buffer only for small arrays;
  // the worker reads it whole before it writes, so writing it all first
  // cannot deadlock.
  FProcess.Write(RequestLine);
  FProcess.CloseInput();
  FOutputNotifier = new QSocketNotifier(FProcess.OutputFd(), QSocketNotifier::Read, this);
  FErrorNotifier = new QSocketNotifier(FProcess.ErrorFd(), QSocketNotifier::Read, this);
  connect(FOutputNotifier, &QSocketNotifier::activated, this, &TCommandWorker::ReadOutput);
  connect(FErrorNotifier, &QSocketNotifier::activated, this, &TCommandWorker::ReadErrors);
}

TCommandWorker::~TCommandWorker() {
  Kill();
}

void TCommandWorker::Kill() {
  if (FEnded)
    return;
  FEnded = true;
  FOutputNotifier->setEnabled(false);
  FErrorNotifier->setEnabled(false);
  FProcess.Kill();
  FProcess.Wait();
}

void TCommandWorker::Fail(const std::string& What) {
  Kill();
  FOnFailure(What);
}

void TCommandWorker::ReadErrors() {
  std::string Bytes;
  if (ReadSome(FProcess.ErrorFd(), Bytes) == 0) {
    FErrorNotifier->setEnabled(false);
  }
  FErrorTail += Bytes;
  if (FErrorTail.size() > kErrorTailBytes) {
    FErrorTail.erase(0, FErrorTail.size() - kErrorTailBytes);
  }
}

void TCommandWorker::ReadOutput() {
  if (FEnded)
    return;
  std::string Bytes;
  const ssize_t Count = ReadSome(FProcess.OutputFd(), Bytes);
  if (Count < 0)
    return;
  FOutput.Append(Bytes.data(), Bytes.size());
  std::string Line;
  while (FOutput.NextLine(Line)) {
    try {
      FOnLine(Line);
    } catch (const lab::EWorkerError& Error) {
      Fail(std::string("The measuring process wrote a ") + Error.what());
      return;
    }
    if (FEnded)
      return;  // the window ended the command on this line
  }
  if (Count == 0) {
    // The output closed without a last line: the worker died.
    FOutputNotifier->setEnabled(false);
    while (ReadSome(FProcess.ErrorFd(), FErrorTail) > 0) {
    }
    const platform::TChildExit Exit = FProcess.Wait();
    FEnded = true;
    FErrorNotifier->setEnabled(false);
    std::string What = "The measuring process ended with " + Exit.Describe();
    const auto Last = FErrorTail.find_last_not_of("\r\n ");
    if (Last != std::string::npos) {
      const std::string Tail = FErrorTail.substr(0, Last + 1);
      What += ": " + Tail.substr(Tail.size() > kErrorTailBytes ? Tail.size() - kErrorTailBytes : 0);
    }
    FOnFailure(What);
  }
}

}  // namespace sortbench::ui
