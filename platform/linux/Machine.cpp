/*
 * Reads facts about the machine and its load from /proc, /sys and system calls, and pins a thread
 * to one CPU for the lifetime of an object. Values that cannot be read come back as an empty
 * optional, a fallback such as "unknown", 1 or -1, or an empty list, not as an exception of their
 * own. Tasks can end while /proc is being walked, so a file that has vanished is an ordinary case
 * here.
 */
#include "platform/Machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/perf_event.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

namespace sortbench::platform {
namespace {

std::optional<std::string> FirstLine(const char* Path) {
  std::ifstream File(Path);
  std::string Line;
  if (!File || !std::getline(File, Line)) {
    return std::nullopt;
  }
  return Line;
}

std::string Trim(std::string Text) {
  const auto First = Text.find_first_not_of(" \t");
  const auto Last = Text.find_last_not_of(" \t\r\n");
  // Text of blanks only has no first position and gives an empty string.
  return First == std::string::npos ? std::string() : Text.substr(First, Last - First + 1);
}

// A small file of /proc whole, or nothing (the task may be gone).
std::optional<std::string> SmallFile(const std::string& Path) {
  const int File = open(Path.c_str(), O_RDONLY | O_CLOEXEC);
  if (File < 0)
    return std::nullopt;
  char Buffer[1024];
  const ssize_t Read = read(File, Buffer, sizeof Buffer);
  close(File);
  if (Read <= 0)
    return std::nullopt;
  return std::string(Buffer, static_cast<std::size_t>(Read));
}

// The numeric entries of a /proc folder: processes, or a process's tasks.
std::vector<int64_t> NumberedEntries(const std::string& Folder) {
  std::vector<int64_t> Numbers;
  const std::unique_ptr<DIR, int (*)(DIR*)> Dir(opendir(Folder.c_str()), closedir);
  if (!Dir)
    return Numbers;
  while (const dirent* Entry = readdir(Dir.get())) {
    char* End = nullptr;
    const long long Number = std::strtoll(Entry->d_name, &End, 10);
    // The whole name must be a number: "123" is kept, while "self", "." and "12a" are passed over.
    if (End != Entry->d_name && *End == '\0')
      Numbers.push_back(Number);
  }
  return Numbers;
}

// The CPU a task last ran on: the 39th field of its stat, counted after
// its name, which may hold blanks and parentheses of its own.
int LastCpu(const std::string& Stat) {
  // The search runs from the end because the name itself may contain ')'; the fields after it do
  // not.
  std::size_t At = Stat.rfind(')');
  if (At == std::string::npos)
    return -1;
  constexpr int kFieldsAfterName = 37;  // the state is field 3, the CPU 39
  for (int Field = 0; Field < kFieldsAfterName; ++Field) {
    // Round 0 stops at the blank before field 3 and round 36 at the blank before field 39, where
    // atoi then starts.
    At = Stat.find(' ', At + 1);
    if (At == std::string::npos)
      return -1;
  }
  return std::atoi(Stat.c_str() + At + 1);
}

}  // namespace

std::vector<TTaskTime> OtherTasksTimes() {
  std::vector<TTaskTime> Tasks;
  const int64_t Own = getpid();
  for (const int64_t Process : NumberedEntries("/proc")) {
    if (Process == Own)
      continue;
    const std::string Folder = "/proc/" + std::to_string(Process) + "/task/";
    for (const int64_t Task : NumberedEntries(Folder)) {
      const std::optional<std::string> Sched =
          SmallFile(Folder + std::to_string(Task) + "/schedstat");
      if (Sched)
        Tasks.push_back({Task, std::strtoull(Sched->c_str(), nullptr, 10)});
    }
  }
  return Tasks;
}

int TaskCpu(int64_t Task) {
  // A thread's own folder is reachable by its id, listed or not.
  const std::optional<std::string> Stat = SmallFile("/proc/" + std::to_string(Task) + "/stat");
  return Stat ? LastCpu(*Stat) : -1;
}

std::string CpuModel() {
  std::ifstream File("/proc/cpuinfo");
  std::string Line;
  while (std::getline(File, Line)) {
    // rfind with position 0 tests only the start of the line. The first processor listed speaks
    // for all of them.
    if (Line.rfind("model name", 0) == 0) {
      const auto Colon = Line.find(':');
      if (Colon != std::string::npos) {
        return Trim(Line.substr(Colon + 1));
      }
    }
  }
  return "unknown";
}

int LogicalCpus() {
  const long Count = sysconf(_SC_NPROCESSORS_ONLN);
  return Count > 0 ? static_cast<int>(Count) : 1;
}

std::optional<int64_t> PhysicalMemoryBytes() {
  const long Pages = sysconf(_SC_PHYS_PAGES);
  const long PageBytes = sysconf(_SC_PAGESIZE);
  if (Pages <= 0 || PageBytes <= 0)
    return std::nullopt;
  // Widened before multiplying, so the product is 64 bits wide: 4194304 pages of 4096 bytes give
  // 17179869184.
  return static_cast<int64_t>(Pages) * PageBytes;
}

std::string KernelRelease() {
  utsname Name{};
  if (uname(&Name) != 0) {
    return "unknown";
  }
  return std::string(Name.sysname) + " " + Name.release;
}

std::optional<std::string> FrequencyGovernor() {
  // Only the first CPU is asked; systems without frequency scaling do not have this file.
  auto Line = FirstLine("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
  if (!Line) {
    return std::nullopt;
  }
  return Trim(*Line);
}

std::optional<double> LoadAverage() {
  double Loads[1];
  if (getloadavg(Loads, 1) != 1) {
    return std::nullopt;
  }
  return Loads[0];
}

TCpuTimes ReadCpuTimes() {
  TCpuTimes Times;
  const auto Line = FirstLine("/proc/stat");
  // The blank after "cpu" selects the sum over all CPUs, not a line such as "cpu0".
  if (!Line || Line->rfind("cpu ", 0) != 0) {
    return Times;
  }
  // cpu user nice system idle iowait irq softirq steal guest guest_nice;
  // guest time is already counted in user and nice.
  std::istringstream Fields(Line->substr(4));
  uint64_t Value = 0;
  // For "cpu 10 0 5 80 1 0 1 3 0 0" Total becomes 100 and Steal 3. Known is set only once the
  // eighth field has been read, so a shorter line leaves it at its default.
  for (int Index = 0; Index < 8 && Fields >> Value; ++Index) {
    Times.Total += Value;
    if (Index == 7) {
      Times.Steal = Value;
      Times.Known = true;
    }
  }
  return Times;
}

std::vector<int> AllowedCpus() {
  cpu_set_t Set;
  CPU_ZERO(&Set);
  std::vector<int> Cpus;
  // Process id 0 means the calling thread. On failure the list is empty, so callers must not take
  // its first element unchecked.
  if (sched_getaffinity(0, sizeof Set, &Set) != 0)
    return Cpus;
  for (int Cpu = 0; Cpu < CPU_SETSIZE; ++Cpu) {
    if (CPU_ISSET(Cpu, &Set))
      Cpus.push_back(Cpu);
  }
  return Cpus;
}

TThreadPin::TThreadPin() : TThreadPin(sched_getcpu()) {}

// Pinning is best effort: each early return leaves the thread's affinity as it was and FPinned
// unset. The old mask is read before the new one is set, since the destructor needs it.
TThreadPin::TThreadPin(int Cpu) {
  if (LogicalCpus() < 2) {
    return;
  }
  cpu_set_t Saved;
  CPU_ZERO(&Saved);
  if (sched_getaffinity(0, sizeof Saved, &Saved) != 0) {
    return;
  }
  // This also catches the -1 that sched_getcpu gives on failure when the default constructor
  // delegates here.
  if (Cpu < 0 || Cpu >= CPU_SETSIZE) {
    return;
  }
  cpu_set_t One;
  CPU_ZERO(&One);
  CPU_SET(Cpu, &One);
  if (sched_setaffinity(0, sizeof One, &One) != 0) {
    return;
  }
  const auto* Bytes = reinterpret_cast<const unsigned char*>(&Saved);
  FSaved.assign(Bytes, Bytes + sizeof Saved);
  FCpu = Cpu;
  FPinned = true;
}

// Affinity belongs to the calling thread, so the object must be destroyed on the thread that
// created it. Nested pins must end in reverse order, or an older mask is overwritten by a narrower
// one.
TThreadPin::~TThreadPin() {
  if (FPinned) {
    cpu_set_t Saved;
    std::copy(FSaved.begin(), FSaved.end(), reinterpret_cast<unsigned char*>(&Saved));
    sched_setaffinity(0, sizeof Saved, &Saved);
  }
}

std::optional<std::string> HardwareCountersMissing() {
  // The instruction counter of this thread, only opened to see whether it can be.
  perf_event_attr Attributes{};
  Attributes.type = PERF_TYPE_HARDWARE;
  Attributes.size = sizeof Attributes;
  Attributes.config = PERF_COUNT_HW_INSTRUCTIONS;
  Attributes.disabled = 1;
  // Counting user code only needs less privilege than counting the kernel too, so the open
  // succeeds on more systems.
  Attributes.exclude_kernel = 1;
  Attributes.exclude_hv = 1;
  // Pid 0 and CPU -1 follow the calling thread on whichever CPU it runs; the last -1 means no
  // event group.
  const long Handle = ::syscall(SYS_perf_event_open, &Attributes, 0, -1, -1, 0);
  if (Handle < 0) {
    return std::string("perf_event_open: ") + std::strerror(errno);
  }
  ::close(static_cast<int>(Handle));
  return std::nullopt;
}

}  // namespace sortbench::platform
