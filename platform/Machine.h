// Facts about the machine a run measures on, read from the system: CPU,
// kernel, load, the hypervisor's stolen time, the frequency governor, and
// the calling thread's CPU affinity.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sortbench::platform {

std::string CpuModel();       // "unknown" when the system does not say
int LogicalCpus();            // at least 1
std::string KernelRelease();  // "6.1.0-..." or "unknown"
// The first CPU's frequency governor; none where the machine has none.
std::optional<std::string> FrequencyGovernor();
// The machine's physical memory in bytes; none when the system does not say.
std::optional<int64_t> PhysicalMemoryBytes();
// The one-minute load average; none when it cannot be read.
std::optional<double> LoadAverage();

// The system-wide CPU time counters of /proc/stat, in clock ticks.
struct TCpuTimes {
  bool Known = false;
  uint64_t Total = 0;
  uint64_t Steal = 0;
};
TCpuTimes ReadCpuTimes();

// A task (thread) of another process and its run time so far. Two
// readings apart tell what other work ran meanwhile; TaskCpu where.
struct TTaskTime {
  int64_t Task = 0;  // the thread's id
  uint64_t RunNs = 0;
};
// Every task of the machine outside the calling process (the kernel's
// threads too); empty when the system does not say.
std::vector<TTaskTime> OtherTasksTimes();
// The CPU a task last ran on; -1 when it is gone.
int TaskCpu(int64_t Task);

// The CPUs the calling thread may run on, ascending; empty when the
// system does not say.
std::vector<int> AllowedCpus();

// Why this machine offers no hardware performance counters to this
// process ("perf_event_open: No such file or directory"); none when it does.
std::optional<std::string> HardwareCountersMissing();

// Keeps the calling thread on one CPU while the object lives (the one it
// runs on, or Cpu), and gives it back its former set of CPUs afterwards.
// Does nothing on a machine with one CPU or when the system refuses.
class TThreadPin {
 public:
  TThreadPin();
  explicit TThreadPin(int Cpu);
  ~TThreadPin();
  TThreadPin(const TThreadPin&) = delete;
  TThreadPin& operator=(const TThreadPin&) = delete;

  bool Pinned() const { return FPinned; }
  int Cpu() const { return FCpu; }

 private:
  bool FPinned = false;
  int FCpu = -1;
  std::vector<unsigned char> FSaved;  // the former affinity mask
};

}  // namespace sortbench::platform
