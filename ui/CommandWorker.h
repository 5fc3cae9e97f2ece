// A window's side of the measuring worker: starts the program's own
// executable as the worker, sends one request line and hands over each line
// the worker writes as the event loop sees it arrive, so the window never
// waits on the pipe. Both the main window's commands and the analysis
// window's plans go through it.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "lab/worker/LineReader.h"
#include "platform/Process.h"

class QSocketNotifier;

namespace sortbench::ui {

class TCommandWorker final : public QObject {
 public:
  // Parses and handles one line; throws lab::EWorkerError for a line the
  // protocol does not allow.
  using TLineHandler = std::function<void(const std::string& Line)>;
  // The worker ended without a last line ("error" or "done"), or wrote a
  // line the protocol does not allow: what happened, for the error box.
  using TFailureHandler = std::function<void(const std::string& What)>;

  // Starts the worker. Throws std::system_error when it cannot be started.
  TCommandWorker(const std::string& RequestLine, TLineHandler OnLine, TFailureHandler OnFailure,
                 QObject* Parent = nullptr);
  ~TCommandWorker() override;

  pid_t Pid() const { return FProcess.Pid(); }

  // Ends the worker at once and reaps it; nothing is handed over after
  // this. Harmless when it has ended.
  void Kill();

 private:
  void ReadOutput();
  void ReadErrors();
  void Fail(const std::string& What);

  platform::TChildProcess FProcess;
  TLineHandler FOnLine;
  TFailureHandler FOnFailure;
  QSocketNotifier* FOutputNotifier;
  QSocketNotifier* FErrorNotifier;
  lab::TLineBuffer FOutput;
  lab::TErrorTail FErrors;
  bool FEnded = false;
};

}  // namespace sortbench::ui
