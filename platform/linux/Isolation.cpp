/*
 * Runs work in a forked copy of the process, so that a crash or a hang ends the copy and not the
 * caller. The copy writes bytes into a pipe; the caller gathers them, enforces the time limit,
 * reaps the copy and reports how it ended. Separately, the pid in OwnProcess lets code notice that
 * it runs in an unintended copy and leave; RunIsolated moves that mark to its own copy. Standard
 * output can also be pointed at standard error while a stream to its old target is kept.
 */
#include "platform/Isolation.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

namespace sortbench::platform {
namespace {

// How often the caller looks whether an ended copy can be reaped.
constexpr int kPollMilliseconds = 20;

[[noreturn]] void Throw(int Error, const char* What) {
  throw std::system_error(Error, std::generic_category(), What);
}

double SecondsSince(std::chrono::steady_clock::time_point Start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - Start).count();
}

// The marked process (0: none) and whether fork() has made a copy of it.
std::atomic<pid_t> OwnProcess{0};
std::atomic<bool> Forked{false};

void OnForkInCopy() {
  Forked.store(true, std::memory_order_relaxed);
}

}  // namespace

void MarkOwnProcess() {
  // A static, so repeated calls register the handler once; a forked copy inherits the
  // registration.
  static const bool Watching = pthread_atfork(nullptr, nullptr, &OnForkInCopy) == 0;
  (void)Watching;  // without the handler, Thorough checks still see a copy
  OwnProcess.store(getpid(), std::memory_order_relaxed);
  Forked.store(false, std::memory_order_relaxed);
}

void LeaveIfForkedCopy(bool Thorough) {
  const pid_t Own = OwnProcess.load(std::memory_order_relaxed);
  // getpid is asked only after the handler has fired or when Thorough is set, which also finds
  // copies made without running fork handlers.
  if (Own == 0 || !(Thorough || Forked.load(std::memory_order_relaxed)))
    return;
  if (getpid() != Own)
    _exit(0);
}

void TIsolatedChannel::Send(std::string_view Bytes) const {
  while (!Bytes.empty()) {
    const ssize_t Count = write(FFd, Bytes.data(), Bytes.size());
    if (Count < 0) {
      if (errno == EINTR)
        continue;
      return;  // the caller is gone: nobody to tell
    }
    // write may take only part of the bytes; the rest goes out in the next round.
    Bytes.remove_prefix(static_cast<std::size_t>(Count));
  }
}

std::string TIsolatedOutcome::Describe() const {
  char Text[64];
  switch (End) {
    case TIsolatedEnd::Exited:
      return "exit status " + std::to_string(Code);
    case TIsolatedEnd::Signalled: {
      const char* Name = strsignal(Code);
      return "signal " + std::to_string(Code) + " (" + (Name != nullptr ? Name : "unknown") + ")";
    }
    case TIsolatedEnd::TimedOut:
      std::snprintf(Text, sizeof Text, "still running after %.1f s", Seconds);
      return Text;
  }
  return "unknown end";
}

TIsolatedOutcome RunIsolated(const std::function<void(const TIsolatedChannel&)>& Work,
                             double LimitSeconds) {
  int Fds[2];
  if (pipe2(Fds, O_CLOEXEC) != 0) {
    Throw(errno, "pipe");
  }
  // Whatever sits in the buffers now must not be written twice.
  std::fflush(nullptr);
  const auto Start = std::chrono::steady_clock::now();
  const pid_t Pid = fork();
  if (Pid < 0) {
    // close may overwrite errno, so the cause is saved first.
    const int Error = errno;
    close(Fds[0]);
    close(Fds[1]);
    Throw(Error, "fork");
  }
  if (Pid == 0) {
    // With its own read end open, the copy could block forever on a full pipe after the caller is
    // gone.
    close(Fds[0]);
    if (OwnProcess.load(std::memory_order_relaxed) != 0)
      MarkOwnProcess();  // this copy runs the caller's code on purpose
    int Status = 0;
    try {
      Work(TIsolatedChannel(Fds[1]));
    } catch (...) {
      Status = kIsolatedWorkThrew;
    }
    // No exit handlers, no flushing of the parent's buffers a second time.
    _exit(Status);
  }
  // While the caller held a write end, read could not report the end of the data.
  close(Fds[1]);

  TIsolatedOutcome Outcome;
  bool Open = true;
  bool Reaped = false;
  int Status = 0;
  while (!Reaped) {
    const double Left = LimitSeconds - SecondsSince(Start);
    if (Left <= 0) {
      break;
    }
    // The added 1 rounds up: 0.0075 s left gives 7 + 1 = 8 ms, 3 s left is cut to 20 ms.
    const int Wait = std::max(1, std::min(kPollMilliseconds, static_cast<int>(Left * 1000) + 1));
    if (Open) {
      pollfd Fd{Fds[0], POLLIN, 0};
      if (poll(&Fd, 1, Wait) > 0) {
        char Buffer[4096];
        const ssize_t Count = read(Fds[0], Buffer, sizeof Buffer);
        if (Count > 0) {
          Outcome.Sent.append(Buffer, static_cast<std::size_t>(Count));
          // Pending data is drained before the copy is reaped, but the limit is still checked each
          // round.
          continue;
        }
        if (Count == 0 || errno != EINTR) {
          // The copy may close its end and run on. Polling a closed pipe returns at once, so later
          // rounds sleep instead of spinning.
          Open = false;
        }
      }
    } else {
      usleep(static_cast<useconds_t>(Wait) * 1000);
    }
    const pid_t Ended = waitpid(Pid, &Status, WNOHANG);
    Reaped = Ended == Pid;
  }
  if (!Reaped) {
    kill(Pid, SIGKILL);
    // SIGKILL alone leaves a zombie; this wait collects it.
    while (waitpid(Pid, &Status, 0) < 0 && errno == EINTR) {
    }
    Outcome.End = TIsolatedEnd::TimedOut;
  } else if (WIFSIGNALED(Status)) {
    Outcome.End = TIsolatedEnd::Signalled;
    Outcome.Code = WTERMSIG(Status);
  } else {
    Outcome.End = TIsolatedEnd::Exited;
    Outcome.Code = WEXITSTATUS(Status);
  }
  // What it sent just before it ended.
  for (char Buffer[4096];;) {
    pollfd Fd{Fds[0], POLLIN, 0};
    // The zero timeout keeps this from waiting on a process started by the copy that still holds
    // the write end.
    if (!Open || poll(&Fd, 1, 0) <= 0)
      break;
    const ssize_t Count = read(Fds[0], Buffer, sizeof Buffer);
    if (Count <= 0)
      break;
    Outcome.Sent.append(Buffer, static_cast<std::size_t>(Count));
  }
  close(Fds[0]);
  Outcome.Seconds = SecondsSince(Start);
  return Outcome;
}

std::FILE* DivertStandardOutput() {
  std::fflush(stdout);
  // The lowest number allowed is 3, so the duplicate cannot land on a standard descriptor that
  // happens to be closed.
  const int Kept = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (Kept < 0) {
    Throw(errno, "dup standard output");
  }
  if (dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    const int Error = errno;
    close(Kept);
    Throw(Error, "dup2 standard error");
  }
  std::FILE* Stream = fdopen(Kept, "w");
  if (Stream == nullptr) {
    const int Error = errno;
    close(Kept);
    Throw(Error, "fdopen");
  }
  return Stream;
}

}  // namespace sortbench::platform
