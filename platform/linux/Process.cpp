/*
 * Starts a child process with pipes on its three standard streams, and lets the parent write to
 * it, signal it and collect its end. Wait and Poll store the exit in FExit once the child is
 * reaped; from then on the pid is not signalled or waited for again. ServeParent,
 * IgnoreFileSizeSignal and LimitOwnResources instead act on the process that calls them.
 * Descriptors use -1 for closed or handed over, which makes closing repeatable.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

extern char** environ;

namespace sortbench::platform {
namespace {

[[noreturn]] void Throw(int Error, const char* What) {
  throw std::system_error(Error, std::generic_category(), What);
}

void CloseFd(int& Fd) {
  if (Fd >= 0) {
    close(Fd);
    Fd = -1;
  }
}

TChildExit ExitOf(int Status) {
  TChildExit Exit;
  if (WIFSIGNALED(Status)) {
    Exit.Signalled = true;
    Exit.Code = WTERMSIG(Status);
  } else {
    Exit.Code = WEXITSTATUS(Status);
  }
  return Exit;
}

// Pipe ends, closed on every way out unless taken.
struct TPipe {
  int Fd[2] = {-1, -1};
  TPipe() {
    // If a later pipe of several fails, the destructors of the earlier ones close theirs.
    if (pipe2(Fd, O_CLOEXEC) != 0)
      Throw(errno, "pipe");
  }
  ~TPipe() {
    CloseFd(Fd[0]);
    CloseFd(Fd[1]);
  }
  int Take(int End) {
    const int Taken = Fd[End];
    Fd[End] = -1;
    return Taken;
  }
};

}  // namespace

std::string OwnExecutable() {
  char Path[4096];
  const ssize_t Length = readlink("/proc/self/exe", Path, sizeof Path - 1);
  if (Length <= 0) {
    Throw(errno, "readlink /proc/self/exe");
  }
  // readlink writes no terminating zero, so the returned length marks the end.
  return std::string(Path, static_cast<std::size_t>(Length));
}

std::string TChildExit::Describe() const {
  if (!Signalled) {
    return "exit status " + std::to_string(Code);
  }
  const char* Name = strsignal(Code);
  return "signal " + std::to_string(Code) + " (" + (Name != nullptr ? Name : "unknown") + ")";
}

// Args is the complete argv, so its first element must be the program name. Path is used as given,
// without a search through PATH.
TChildProcess::TChildProcess(const std::string& Path, const std::vector<std::string>& Args) {
  TPipe In, Out, Err;
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // The pipe ends are close-on-exec but a duplicate made by dup2 is not, so the child keeps just
  // the copies on 0, 1 and 2.
  posix_spawn_file_actions_adddup2(&Actions, In.Fd[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, Out.Fd[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&Actions, Err.Fd[1], STDERR_FILENO);
  std::vector<char*> Argv;
  for (const std::string& Arg : Args)
    Argv.push_back(const_cast<char*>(Arg.c_str()));
  Argv.push_back(nullptr);
  // posix_spawn returns its error number instead of setting errno.
  const int Error = posix_spawn(&FPid, Path.c_str(), &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Error != 0) {
    FPid = -1;
    Throw(Error, ("cannot start " + Path).c_str());
  }
  // The ends not taken are closed when the pipes go out of scope. A write end left open here would
  // keep reads of FOutput from reaching the end.
  FInput = In.Take(1);
  FOutput = Out.Take(0);
  FError = Err.Take(0);
}

TChildProcess::~TChildProcess() {
  if (FPid > 0 && !FExit) {
    // Killing alone would leave a zombie, and waiting alone could last as long as the child.
    Kill();
    Wait();
  }
  CloseFd(FInput);
  CloseFd(FOutput);
  CloseFd(FError);
}

// Returns false once the bytes cannot be delivered, though some may already have been. It blocks
// while the pipe is full and the child does not read.
bool TChildProcess::Write(const std::string& Bytes) {
  // A child that is gone must not end its parent: ignore SIGPIPE here.
  sigset_t Pipe, Old;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
  std::size_t Done = 0;
  bool Written = true;
  while (Done < Bytes.size()) {
    const ssize_t Count = write(FInput, Bytes.data() + Done, Bytes.size() - Done);
    if (Count < 0) {
      if (errno == EINTR)
        continue;
      Written = false;
      break;
    }
    Done += static_cast<std::size_t>(Count);
  }
  // Take a SIGPIPE this write raised before the mask goes back.
  timespec Zero{};
  // With SIGPIPE blocked, a failed write leaves it pending; restoring the mask first would deliver
  // it. The zero timeout returns at once when none is pending.
  while (sigtimedwait(&Pipe, nullptr, &Zero) > 0) {
  }
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  return Written;
}

void TChildProcess::CloseInput() {
  CloseFd(FInput);
}

void TChildProcess::Kill() {
  // Once the child is reaped its pid may belong to another process, so FExit guards the signal.
  if (FPid > 0 && !FExit) {
    kill(FPid, SIGKILL);
  }
}

void TChildProcess::RequestStop() {
  if (FPid > 0 && !FExit) {
    // SIGUSR1 ends a process by default; a child that is to stop in its own way must have
    // installed a handler, as ServeParent does.
    kill(FPid, SIGUSR1);
  }
}

void ServeParent(void (*Handler)(int)) {
  // The kernel kills this process when its parent ends, so it does not linger as an orphan.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  signal(SIGINT, SIG_IGN);
  struct sigaction Action {};
  Action.sa_handler = Handler;
  sigemptyset(&Action.sa_mask);
  // Blocking calls that can be restarted go on after the handler instead of failing with EINTR.
  Action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &Action, nullptr);
}

void IgnoreFileSizeSignal() {
  // A write beyond the file size limit then fails with EFBIG instead of ending the process.
  signal(SIGXFSZ, SIG_IGN);
}

namespace {

// Lowers the soft and hard limit of Resource to Most, never raising either.
void LowerLimit(int Resource, rlim_t Most, const char* What) {
  rlimit Limit{};
  if (getrlimit(Resource, &Limit) != 0)
    throw std::system_error(errno, std::generic_category(), What);
  if (Limit.rlim_max == RLIM_INFINITY || Limit.rlim_max > Most)
    Limit.rlim_max = Most;
  // The soft limit follows the hard one, since setrlimit refuses a soft limit above it. With Most
  // = 4 GiB, an unlimited hard limit becomes 4 GiB and a soft limit of 1 GiB stays.
  if (Limit.rlim_cur == RLIM_INFINITY || Limit.rlim_cur > Limit.rlim_max)
    Limit.rlim_cur = Limit.rlim_max;
  if (setrlimit(Resource, &Limit) != 0)
    throw std::system_error(errno, std::generic_category(), What);
}

}  // namespace

void LimitOwnResources(std::optional<int64_t> AddressSpaceBytes) {
  LowerLimit(RLIMIT_CORE, 0, "setrlimit core");
  if (AddressSpaceBytes)
    LowerLimit(RLIMIT_AS, static_cast<rlim_t>(*AddressSpaceBytes), "setrlimit address space");
}

TChildExit TChildProcess::Wait() {
  while (!FExit) {
    int Status = 0;
    const pid_t Ended = waitpid(FPid, &Status, 0);
    if (Ended == FPid) {
      FExit = ExitOf(Status);
    } else if (Ended < 0 && errno != EINTR) {
      // On an error other than an interruption no status can be had; recording a killed child ends
      // the loop.
      FExit = TChildExit{true, SIGKILL};
    }
  }
  return *FExit;
}

// Does not block: the result is empty until the child has been reaped.
std::optional<TChildExit> TChildProcess::Poll() {
  if (!FExit) {
    int Status = 0;
    if (waitpid(FPid, &Status, WNOHANG) == FPid) {
      FExit = ExitOf(Status);
    }
  }
  return FExit;
}

}  // namespace sortbench::platform
