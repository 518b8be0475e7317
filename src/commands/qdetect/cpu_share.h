#pragma once
// How many threads a classifier run takes, from what the processor has free.
//
// The tensor library's threads meet at spinning barriers after every
// operation, so one thread that loses its core to another program (the
// recording's encoder, the call, a browser) holds up all the others: on two
// cores with one busy neighbour, two threads took 5-13 s where one took 2.8 s.
// So a run uses the cores that were free just before it, not every core.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace vantorel::qdetect {

// Busy and total time, in clock ticks, summed over some cores.
struct CpuTicks {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

// Sums the per-core lines ("cpu0 ...") of /proc/stat for the cores in `cpus`.
// Idle and waiting for input/output count as free; the guest columns are
// already inside "user" and "nice". Nothing when a core in `cpus` has no line.
std::optional<CpuTicks> parse_cpu_ticks(std::string_view proc_stat, const std::vector<int>& cpus);

// Cores kept busy on average between two readings of `cores` cores.
double busy_cores(const CpuTicks& before, const CpuTicks& after, int cores);

// Threads for a run on `cores` cores of which `busy` were taken by other work:
// every core that was at least four fifths free, at least one.
int threads_for(int cores, double busy);

// Reads the load of this process's cores in the gaps between runs: a run's
// own threads are not in the reading, everything else is (other programs
// and this process's other threads, the recording's encoder among them).
class CpuShare {
 public:
  // The thread count for the run about to start. Runs that follow the
  // previous one closely (the steps of one classification) keep its count.
  int before_run();
  // Marks the end of a run; the next reading starts here.
  void after_run();

 private:
  std::mutex mu_;
  std::optional<CpuTicks> mark_;
  std::vector<int> mark_cpus_;
  std::chrono::steady_clock::time_point mark_time_{};
  std::chrono::steady_clock::time_point decided_{};
  int last_ = 0;
};

// The cores this process may run on.
std::vector<int> allowed_cpus();
// A reading of the cores in `cpus` now; nothing when /proc/stat cannot be read.
std::optional<CpuTicks> read_cpu_ticks(const std::vector<int>& cpus);

}  // namespace vantorel::qdetect
