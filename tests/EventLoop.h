// For window tests: turning the event loop until something holds, and what
// /proc says of a child process.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>

namespace sortbench::test {

// Runs the event loop until Done holds; false when Limit passes first. The
// limit only guards against a hang.
inline bool WaitUntil(const std::function<bool()>& Done,
                      std::chrono::milliseconds Limit = std::chrono::seconds(60)) {
  QElapsedTimer Clock;
  Clock.start();
  while (!Done()) {
    if (Clock.elapsed() > Limit.count())
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// Events for Milliseconds, whatever happens.
inline void RunEventsFor(int Milliseconds) {
  QElapsedTimer Clock;
  Clock.start();
  WaitUntil([&] { return Clock.elapsed() >= Milliseconds; });
}

inline bool ProcessGone(pid_t Pid) {
  return kill(Pid, 0) != 0 && errno == ESRCH;
}

inline std::string ExecutableOf(pid_t Pid) {
  return std::filesystem::read_symlink("/proc/" + std::to_string(Pid) + "/exe").string();
}

inline pid_t ParentOf(pid_t Pid) {
  std::ifstream Stat("/proc/" + std::to_string(Pid) + "/stat");
  std::string Text((std::istreambuf_iterator<char>(Stat)), std::istreambuf_iterator<char>());
  // "pid (name) state ppid ...": the name may hold spaces, the last ')' ends it.
  std::istringstream After(Text.substr(Text.rfind(')') + 1));
  std::string State;
  pid_t Parent = 0;
  After >> State >> Parent;
  return Parent;
}

}  // namespace sortbench::test
