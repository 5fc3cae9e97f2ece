#include "testing/Priority.h"

namespace sortbench {

void SetRunPriority(int32_t ThreadPriority, const platform::TPriorityControl& Control) {
  // The high class only at rest; while measuring the class is normal and
  // the measuring thread alone is raised.
  const platform::TProcessClass Class = ThreadPriority == THREAD_PRIORITY_HIGHEST
                                            ? platform::TProcessClass::High
                                            : platform::TProcessClass::Normal;
  // Refusals are ignored: an unprivileged user keeps the priority it has.
  static_cast<void>(Control.SetProcessClass(Class));
  static_cast<void>(Control.SetThreadPriority(Class, ThreadPriority));
}

}  // namespace sortbench
