#include "platform/Priority.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>

namespace sortbench::platform {
namespace {

constexpr int kNiceHighest = -20;
constexpr int kNiceLowest = 19;

bool SetNice(pid_t ThreadId, int Nice) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId), Nice) == 0;
}

// A class applies to the whole process: every thread of it gets the nice value.
bool SetAllThreadsNice(TProcessClass Class) {
  const int Nice = ClassNiceValue(Class);
  const std::unique_ptr<DIR, int (*)(DIR*)> Tasks(opendir("/proc/self/task"), &closedir);
  if (!Tasks) {
    return SetNice(getpid(), Nice);
  }
  bool AllSet = true;
  while (const dirent* Entry = readdir(Tasks.get())) {
    char* End = nullptr;
    const long ThreadId = std::strtol(Entry->d_name, &End, 10);
    if (End == Entry->d_name || *End != '\0') {
      continue;  // "." and ".."
    }
    AllSet = SetNice(static_cast<pid_t>(ThreadId), Nice) && AllSet;
  }
  return AllSet;
}

bool SetCallingThreadNice(TProcessClass Class, int32_t ThreadPriority) {
  const std::optional<int> Nice = ThreadNiceValue(Class, ThreadPriority);
  return Nice.has_value() && SetNice(gettid(), *Nice);
}

constexpr TPriorityControl kSystemControl{&SetAllThreadsNice, &SetCallingThreadNice};

}  // namespace

int ClassNiceValue(TProcessClass Class) {
  return Class == TProcessClass::High ? kHighClassNice : kNormalClassNice;
}

std::optional<int> ThreadNiceValue(TProcessClass Class, int32_t ThreadPriority) {
  constexpr int32_t kIdle = -15;
  constexpr int32_t kTimeCritical = 15;
  if (ThreadPriority == kTimeCritical) {
    return kNiceHighest;
  }
  if (ThreadPriority == kIdle) {
    return kNiceLowest;
  }
  if (ThreadPriority < -2 || ThreadPriority > 2) {
    return std::nullopt;  // not a thread priority: refused, as the call it replaces did
  }
  // Each step of thread priority is two and a half nice steps: highest (2)
  // is five below the class, lowest (-2) five above.
  const int Nice = ClassNiceValue(Class) - ThreadPriority * 5 / 2;
  return Nice < kNiceHighest ? kNiceHighest : (Nice > kNiceLowest ? kNiceLowest : Nice);
}

const TPriorityControl& SystemPriorityControl() {
  return kSystemControl;
}

}  // namespace sortbench::platform
