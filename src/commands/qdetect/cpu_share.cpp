/*
 * Decides how many threads a run may use by measuring how busy the CPUs open to the calling thread
 * are. after_run marks the tick counters when a run ends and before_run compares them with fresh
 * ones, so the measure covers the gap between runs and not the run's own load; this holds only
 * when the two calls alternate. The mark and the last decision are shared under one mutex.
 */
#include "commands/qdetect/cpu_share.h"

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace vantorel::qdetect {

namespace {

using Clock = std::chrono::steady_clock;

// A gap shorter than this holds too few clock ticks to say much.
constexpr auto kMinReading = std::chrono::milliseconds(50);
// A count decided this long ago is read afresh even between close runs.
constexpr auto kDecisionLife = std::chrono::seconds(5);

std::string_view next_field(std::string_view& line) {
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::size_t end = line.find(' ');
  std::string_view f = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return f;
}

}  // namespace

std::optional<CpuTicks> parse_cpu_ticks(std::string_view text, const std::vector<int>& cpus) {
  std::vector<bool> seen(cpus.size(), false);
  CpuTicks sum;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    std::string_view name = next_field(line);
    // The aggregate line is named plain "cpu", three characters, and is passed over; only numbered
    // names such as "cpu12" go on.
    if (name.size() < 4 || name.substr(0, 3) != "cpu") continue;
    int id = -1;
    auto [p, ec] = std::from_chars(name.data() + 3, name.data() + name.size(), id);
    if (ec != std::errc() || p != name.data() + name.size()) continue;
    auto it = std::find(cpus.begin(), cpus.end(), id);
    if (it == cpus.end()) continue;
    // user nice system idle iowait irq softirq steal [guest guest_nice]
    std::uint64_t v[8] = {};
    int n = 0;
    for (; n < 8; ++n) {
      std::string_view f = next_field(line);
      if (f.empty()) break;
      auto [q, e] = std::from_chars(f.data(), f.data() + f.size(), v[n]);
      if (e != std::errc() || q != f.data() + f.size()) return std::nullopt;
    }
    if (n < 4) return std::nullopt;
    // Waiting for I/O counts as idle. Guest time is left unread because the kernel already
    // includes it in user and nice.
    std::uint64_t idle = v[3] + v[4];
    std::uint64_t busy = v[0] + v[1] + v[2] + v[5] + v[6] + v[7];
    sum.busy += busy;
    sum.total += busy + idle;
    seen[static_cast<std::size_t>(it - cpus.begin())] = true;
  }
  // Every requested CPU must have had its line, or two readings might not cover the same CPUs.
  if (cpus.empty() || std::find(seen.begin(), seen.end(), false) != seen.end()) return std::nullopt;
  return sum;
}

// Counters that stood still or ran backwards give 0. With busy going from 100 to 400 and total
// from 1000 to 1400 on 8 cores, the share is 0.75 and the result 6.0.
double busy_cores(const CpuTicks& before, const CpuTicks& after, int cores) {
  if (after.total <= before.total || after.busy < before.busy) return 0.0;
  double share = static_cast<double>(after.busy - before.busy) / static_cast<double>(after.total - before.total);
  return std::clamp(share, 0.0, 1.0) * cores;
}

int threads_for(int cores, double busy) {
  if (cores < 1) return 1;
  double free = static_cast<double>(cores) - std::max(0.0, busy);
  // The 0.2 forgives a slight load: of 8 cores, 6.1 busy leaves 1.9 and still gives 2 threads,
  // while 6.5 busy gives 1.
  int n = static_cast<int>(std::floor(free + 0.2));
  return std::clamp(n, 1, cores);
}

std::vector<int> allowed_cpus() {
  std::vector<int> out;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0)
    for (int i = 0; i < CPU_SETSIZE; ++i)
      if (CPU_ISSET(i, &set)) out.push_back(i);
  return out;
}

std::optional<CpuTicks> read_cpu_ticks(const std::vector<int>& cpus) {
  std::ifstream f("/proc/stat");
  if (!f) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return parse_cpu_ticks(text, cpus);
}

int CpuShare::before_run() {
  std::lock_guard lk(mu_);
  auto now = Clock::now();
  auto cpus = allowed_cpus();
  int cores = static_cast<int>(cpus.size());
  if (cores <= 1) return last_ = 1;
  auto ticks = read_cpu_ticks(cpus);
  // Without readable counters the previous count stands, or all cores when there is none.
  if (!ticks) return last_ = last_ > 0 ? last_ : cores;
  // The mark is usable only for the same CPU set, since sums over different CPUs cannot be
  // compared.
  bool long_gap = mark_ && mark_cpus_ == cpus && now - mark_time_ >= kMinReading;
  if (!long_gap && last_ > 0 && now - decided_ < kDecisionLife) return last_;
  CpuTicks from;
  if (long_gap) {
    from = *mark_;
  } else {
    // Nothing to read from yet: a short reading of its own.
    from = *ticks;
    // The mutex stays held during this sleep, so other callers wait too.
    std::this_thread::sleep_for(kMinReading);
    auto again = read_cpu_ticks(cpus);
    if (!again) return last_ = last_ > 0 ? last_ : cores;
    ticks = again;
  }
  decided_ = Clock::now();
  return last_ = threads_for(cores, busy_cores(from, *ticks, cores));
}

void CpuShare::after_run() {
  auto cpus = allowed_cpus();
  auto ticks = read_cpu_ticks(cpus);
  std::lock_guard lk(mu_);
  mark_ = ticks;
  mark_cpus_ = std::move(cpus);
  mark_time_ = Clock::now();
}

}  // namespace vantorel::qdetect
