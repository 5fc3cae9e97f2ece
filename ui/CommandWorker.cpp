#include "ui/CommandWorker.h"

#include <QSocketNotifier>
#include <utility>

#include "lab/worker/Protocol.h"
#include "lab/worker/WorkerProcess.h"

namespace sortbench::ui {

TCommandWorker::TCommandWorker(const std::string& RequestLine, TLineHandler OnLine,
                               TFailureHandler OnFailure, QObject* Parent)
    : QObject(Parent),
      FProcess(lab::WorkerArguments({})[0], lab::WorkerArguments({})),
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
  if (lab::ReadInto(FProcess.ErrorFd(), FErrors) == lab::TReadResult::End) {
    FErrorNotifier->setEnabled(false);
  }
}

void TCommandWorker::ReadOutput() {
  if (FEnded)
    return;
  const lab::TReadResult Read = lab::ReadInto(FProcess.OutputFd(), FOutput);
  if (Read == lab::TReadResult::Nothing)
    return;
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
  if (Read == lab::TReadResult::End) {
    // The output closed without a last line: the worker died.
    FOutputNotifier->setEnabled(false);
    while (lab::ReadInto(FProcess.ErrorFd(), FErrors) == lab::TReadResult::Data) {
    }
    const platform::TChildExit Exit = FProcess.Wait();
    FEnded = true;
    FErrorNotifier->setEnabled(false);
    FOnFailure("The measuring process ended with " + lab::DescribeEnding(Exit, FErrors));
  }
}

}  // namespace sortbench::ui
