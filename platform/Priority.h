// Scheduling priority of the process and of the calling thread. Linux has no
// priority classes: a class is a nice value for every thread of the process,
// and a thread priority a nice value for the calling thread alone. Real-time
// policies are never used: a long sort at real-time priority could starve
// the machine.
#pragma once

#include <cstdint>
#include <optional>

namespace sortbench::platform {

enum class TProcessClass { Normal, High };

inline constexpr int kNormalClassNice = 0;
inline constexpr int kHighClassNice = -10;

// The nice value of a process class.
int ClassNiceValue(TProcessClass Class);

// The nice value of a thread of the given class with a thread priority of
// the values the program uses (-15 idle, -2..2 lowest..highest, 15
// time-critical); none for any other value.
std::optional<int> ThreadNiceValue(TProcessClass Class, int32_t ThreadPriority);

struct TPriorityControl {
  // Sets every thread of the process to the class's nice value.
  bool (*SetProcessClass)(TProcessClass Class);
  // Sets the calling thread's nice value for ThreadPriority within Class.
  bool (*SetThreadPriority)(TProcessClass Class, int32_t ThreadPriority);
};

const TPriorityControl& SystemPriorityControl();

}  // namespace sortbench::platform
