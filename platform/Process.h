// A child process with its standard input, output and error on pipes: the
// lab's worker. The child is killed and reaped when the object goes, so no
// worker outlives its owner's scope.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include <optional>
#include <string>
#include <vector>

namespace sortbench::platform {

// The path of the running executable.
std::string OwnExecutable();

struct TChildExit {
  bool Signalled = false;
  int Code = 0;                  // the exit status, or the signal's number
  std::string Describe() const;  // "exit status 1", "signal 9 (Killed)"
};

// For a child: the process ends when its parent does (the parent's own
// crash or a second Ctrl-C leaves no worker behind), a terminal's Ctrl-C
// reaches it only through its parent, and Handler runs when the parent asks
// it to stop (TChildProcess::RequestStop). Handler runs in a signal
// handler: it may only store to a lock-free atomic.
void ServeParent(void (*Handler)(int));

// For a program that writes files: a write past the file size limit
// (ulimit -f) then fails with EFBIG, which the writer reports and survives,
// instead of SIGXFSZ ending the program half way through. Inherited by the
// processes it starts.
void IgnoreFileSizeSignal();

// For a process that runs routines nobody here wrote: a crash leaves no
// core file (RLIMIT_CORE 0), and, when AddressSpaceBytes is given, mapping
// more than that fails (RLIMIT_AS), so a runaway allocation fails in the
// routine instead of taking the machine. Only lowers limits. Throws
// std::system_error.
void LimitOwnResources(std::optional<int64_t> AddressSpaceBytes);

class TChildProcess {
 public:
  // Starts Path with Args (Args[0] included). Throws std::system_error when
  // the pipes or the process cannot be made.
  TChildProcess(const std::string& Path, const std::vector<std::string>& Args);
  ~TChildProcess();
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;

  pid_t Pid() const { return FPid; }
  int InputFd() const { return FInput; }
  int OutputFd() const { return FOutput; }
  int ErrorFd() const { return FError; }

  // Writes all of Bytes to the child's input; false when the child is gone.
  bool Write(const std::string& Bytes);
  void CloseInput();
  // Ends the child at once (SIGKILL); harmless when it has ended.
  void Kill();
  // Asks the child to stop when it is ready (SIGUSR1, see
  // OnStopRequest); harmless when it has ended.
  void RequestStop();
  // Waits for the child to end; once ended, the same answer again.
  TChildExit Wait();
  // The exit, when the child has ended; does not wait.
  std::optional<TChildExit> Poll();

 private:
  pid_t FPid = -1;
  int FInput = -1;
  int FOutput = -1;
  int FError = -1;
  std::optional<TChildExit> FExit;
};

}  // namespace sortbench::platform
