// Work that may crash, hang or end the process it runs in (a routine
// nobody here wrote), done in a forked copy of the running process: the
// copy has everything the caller had, reports through a pipe as it goes,
// and is killed once its time is up. The caller learns what was sent and
// how the copy ended, and goes on whatever happened.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

namespace sortbench::platform {

// The copy's end of the pipe.
class TIsolatedChannel {
 public:
  explicit TIsolatedChannel(int Fd) : FFd(Fd) {}
  // Writes all of Bytes; the caller reads them as they come.
  void Send(std::string_view Bytes) const;

 private:
  int FFd;
};

enum class TIsolatedEnd {
  Exited,     // by an exit status: 0 after the work returned
  Signalled,  // by a signal (a crash, an abort)
  TimedOut,   // still running at the time limit, and killed
};

struct TIsolatedOutcome {
  TIsolatedEnd End = TIsolatedEnd::Exited;
  int Code = 0;        // Exited: the exit status; Signalled: the signal
  std::string Sent;    // everything the copy sent, also when it crashed
  double Seconds = 0;  // from the fork to the end
  // "exit status 3", "signal 11 (Segmentation fault)", "still running
  // after 2.5 s".
  std::string Describe() const;
};

// The exit status of a copy whose work threw: the work is meant to catch
// what it can report.
inline constexpr int kIsolatedWorkThrew = 125;

// Runs Work(Channel) in a forked copy of this process, which exits with 0
// when Work returns. Waits at most LimitSeconds, then kills the copy. Only
// the calling thread exists in the copy: Work must not wait on other
// threads. Throws std::system_error when the pipe or the copy cannot be made.
TIsolatedOutcome RunIsolated(const std::function<void(const TIsolatedChannel&)>& Work,
                             double LimitSeconds);

// A routine nobody here wrote may fork: its copy then returns from the
// routine into the caller's code, which would go on there as a second self,
// speaking on the caller's channels. MarkOwnProcess records the calling
// process as the one whose code may go on (a worker at its start; the copy
// RunIsolated makes marks itself); LeaveIfForkedCopy, called after each call
// into such a routine, ends any other process at once with _exit(0) (no exit
// handlers, no buffers written a second time). A copy made by fork() is known
// without a system call (pthread_atfork), cheap enough between timed sorts;
// Thorough also compares the process id, which sees a copy made any other
// way, at the cost of a system call. Before MarkOwnProcess it does nothing.
void MarkOwnProcess();
void LeaveIfForkedCopy(bool Thorough = false);

// Keeps the standard output for the caller's own lines: returns a stream on
// what was the standard output, and points descriptor 1 at the standard
// error, so whatever else prints to the standard output (a loaded routine's
// debugging lines) cannot mix into them. Throws std::system_error.
std::FILE* DivertStandardOutput();

}  // namespace sortbench::platform
