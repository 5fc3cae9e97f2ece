// The window's side of the measuring worker: starts the program's own
// executable as the worker, sends one request and hands over each line the
// worker writes as the event loop sees it arrive, so the window never waits
// on the pipe.
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "lab/WindowWorker.h"
#include "platform/Process.h"

class QSocketNotifier;

namespace sortbench::ui {

class TCommandWorker final : public QObject {
 public:
  using TMessageHandler = std::function<void(const lab::TWindowMessage& Message)>;
  // The worker ended without a last line ("error" or "done"), or wrote a
  // line the protocol does not allow: what happened, for the error box.
  using TFailureHandler = std::function<void(const std::string& What)>;

  // Starts the worker. Throws std::system_error when it cannot be started.
  TCommandWorker(const lab::TWindowRequest& Request, TMessageHandler OnMessage,
                 TFailureHandler OnFailure, QObject* Parent = nullptr);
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
  TMessageHandler FOnMessage;
  TFailureHandler FOnFailure;
  QSocketNotifier* FOutputNotifier;
  QSocketNotifier* FErrorNotifier;
  lab::TLineBuffer FOutput;
  std::string FErrorTail;
  bool FEnded = false;
};

}  // namespace sortbench::ui
