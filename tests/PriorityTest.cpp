// The priority switch: which class and thread priority each value asks for,
// and what that means in nice values on this system.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "testing/Priority.h"

namespace sortbench {
namespace {

using platform::TProcessClass;

// One request as the recording control saw it. An empty ThreadPriority marks a class call, so a
// thread call with priority 0 stays distinct from it.
struct TCall {
  TProcessClass Class;
  std::optional<int32_t> ThreadPriority;  // none for the class call
  bool operator==(const TCall&) const = default;
};

// Both lambdas of the recording control append here, so the order of the entries is the order of
// the calls.
std::vector<TCall> Calls;
bool Refuse = false;

const platform::TPriorityControl& RecordingControl() {
  // The lambdas capture nothing and reach Calls and Refuse at namespace scope. Each records before
  // it answers, so a refused call is logged too.
  static const platform::TPriorityControl Control{[](TProcessClass Class) {
                                                    Calls.push_back({Class, std::nullopt});
                                                    return !Refuse;
                                                  },
                                                  [](TProcessClass Class, int32_t ThreadPriority) {
                                                    Calls.push_back({Class, ThreadPriority});
                                                    return !Refuse;
                                                  }};
  return Control;
}

TEST(SetRunPriority, ClassThenThread) {
  struct TCase {
    int32_t ThreadPriority;
    TProcessClass Class;
  };
  // Of these values only 2 asks for the High class: it must give {High, none}, then {High, 2}.
  const TCase Cases[] = {{2, TProcessClass::High},    {15, TProcessClass::Normal},
                         {0, TProcessClass::Normal},  {1, TProcessClass::Normal},
                         {-2, TProcessClass::Normal}, {-15, TProcessClass::Normal}};
  for (const bool Refusing : {false, true}) {
    Refuse = Refusing;  // refusals change nothing in what is asked
    for (const TCase& Case : Cases) {
      Calls.clear();
      SetRunPriority(Case.ThreadPriority, RecordingControl());
      const std::vector<TCall> Expected{{Case.Class, std::nullopt},
                                        {Case.Class, Case.ThreadPriority}};
      EXPECT_EQ(Calls, Expected) << Case.ThreadPriority;
    }
  }
  // The flag outlives this test, so it is put back for later users of the control.
  Refuse = false;
}

TEST(ThreadNiceValue, Mapping) {
  struct TCase {
    TProcessClass Class;
    int32_t ThreadPriority;
    std::optional<int> Nice;
  };
  // Within these rows the class sets a base and the thread priority shifts it: High with 2 is -10
  // - 5 = -15. The values 15 and -15 go to the ends, -20 and 19, and 15 does so in either class.
  const TCase Cases[] = {
      {TProcessClass::High, 2, -15},     // at rest
      {TProcessClass::Normal, 15, -20},  // measuring
      {TProcessClass::High, 15, -20},
      {TProcessClass::Normal, 2, -5},
      {TProcessClass::Normal, 0, 0},
      {TProcessClass::High, 0, -10},
      {TProcessClass::Normal, 1, -2},
      {TProcessClass::Normal, -1, 2},
      {TProcessClass::Normal, -2, 5},
      {TProcessClass::Normal, -15, 19},
      {TProcessClass::Normal, 3, std::nullopt},
      {TProcessClass::Normal, -3, std::nullopt},
      {TProcessClass::Normal, 100, std::nullopt},
  };
  for (const TCase& Case : Cases) {
    EXPECT_EQ(platform::ThreadNiceValue(Case.Class, Case.ThreadPriority), Case.Nice)
        << static_cast<int>(Case.Class) << " " << Case.ThreadPriority;
  }
  EXPECT_EQ(platform::ClassNiceValue(TProcessClass::Normal), 0);
  EXPECT_EQ(platform::ClassNiceValue(TProcessClass::High), -10);
}

// Linux takes a thread id here and answers for that thread alone. Since -1 is also a valid nice
// value, the result by itself can't show a failure.
int ThreadNice(pid_t ThreadId) {
  errno = 0;
  return ::getpriority(PRIO_PROCESS, static_cast<id_t>(ThreadId));
}

// On the real system, where this process may raise its priority.
TEST(SetRunPrioritySystem, NiceValuesOfThreadAndProcess) {
  const int Before = ThreadNice(::gettid());
  // Tries out the permission before the second thread exists, so skipping leaves nothing to join.
  if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -1) != 0) {
    GTEST_SKIP() << "this user may not raise priorities";
  }
  // Zero means the thread has not reported yet; Lock guards this and Stop.
  pid_t OtherThread = 0;
  bool Stop = false;
  std::mutex Lock;
  std::condition_variable Changed;
  std::thread Other([&] {
    std::unique_lock<std::mutex> Guard(Lock);
    OtherThread = ::gettid();
    Changed.notify_all();
    // Waiting releases Lock and keeps the thread alive, so its nice value can be read from
    // outside.
    Changed.wait(Guard, [&] { return Stop; });
  });
  {
    std::unique_lock<std::mutex> Guard(Lock);
    Changed.wait(Guard, [&] { return OtherThread != 0; });
  }

  SetRunPriority(THREAD_PRIORITY_TIME_CRITICAL);
  // These checks must not return early: destroying a thread not yet joined ends the process.
  EXPECT_EQ(ThreadNice(::gettid()), -20);
  // The other thread never sets its own priority, so its 0, and later -10, show the class reaching
  // the whole process.
  EXPECT_EQ(ThreadNice(OtherThread), 0);
  SetRunPriority(THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(ThreadNice(::gettid()), -15);
  EXPECT_EQ(ThreadNice(OtherThread), -10);

  {
    // Setting Stop under Lock keeps the wake-up from falling between the waiter's check and its
    // sleep.
    std::lock_guard<std::mutex> Guard(Lock);
    Stop = true;
  }
  Changed.notify_all();
  Other.join();
  ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), Before);
}

}  // namespace
}  // namespace sortbench
