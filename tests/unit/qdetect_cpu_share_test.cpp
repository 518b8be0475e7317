// The classifier's thread count from the free cores, and the /proc/stat readings it rests on.
#include <gtest/gtest.h>

#include "commands/qdetect/cpu_share.h"

using namespace vantorel::qdetect;

namespace {

// The expected counts fit cores minus busy, rounded to the nearest whole with an exact half going
// down, and at least 1. So 4 cores with 1.1 busy leave 2.9 and give 3, while 8 with 0.5 busy leave
// 7.5 and give 7.
TEST(QdetectThreads, FreeCoresGiveTheThreadCount) {
  struct Case {
    const char* what;
    int cores;
    double busy;
    int threads;
  };
  const Case cases[] = {
      {"idle machine: every core", 8, 0.0, 8},
      {"background noise does not cost a thread", 8, 0.15, 8},
      {"a core half taken is not used", 8, 0.5, 7},
      {"a 1080p30 encode of about one core", 8, 1.0, 7},
      {"four cores, encoder using one", 4, 1.1, 3},
      {"four cores, encoder using three quarters", 4, 3.0, 1},
      {"two cores, one busy neighbour", 2, 1.0, 1},
      {"two cores, neighbour busy most of the time", 2, 0.9, 1},
      {"two cores, neighbour busy now and then", 2, 0.1, 2},
      {"more busy work than cores: still one thread", 2, 5.0, 1},
      {"a single core", 1, 0.0, 1},
      {"no cores known", 0, 0.0, 1},
      {"a negative reading counts as idle", 4, -1.0, 4},
  };
  for (const auto& c : cases) EXPECT_EQ(threads_for(c.cores, c.busy), c.threads) << c.what;
}

// Four cores; their lines are user nice system idle iowait irq softirq steal guest guest_nice.
constexpr const char* kStat =
    "cpu  1000 50 200 8000 100 10 20 0 0 0\n"
    "cpu0 100 5 20 800 10 1 2 0 0 0\n"
    "cpu1 200 0 30 700 0 0 0 5 40 0\n"
    "cpu2 50 0 10 900 40 0 0 0 0 0\n"
    "cpu3 0 0 0 1000 0 0 0 0 0 0\n"
    "intr 12345 0 0\n"
    "ctxt 999\n";

TEST(QdetectThreads, ProcStatIsSummedOverTheAllowedCores) {
  struct Case {
    const char* what;
    const char* text;
    std::vector<int> cpus;
    std::optional<CpuTicks> want;
  };
  // For cpu0 busy is 100+5+20+1+2+0 = 128, and idle 800 plus iowait 10 make the total 938. For
  // cpu1 the 40 guest ticks are left out of both numbers, since user already holds them. One
  // requested core without a readable line voids the whole reading.
  const Case cases[] = {
      // busy: user nice system irq softirq steal; free: idle iowait; guest is inside user
      {"one core", kStat, {0}, CpuTicks{128, 938}},
      {"steal is busy, guest not counted twice", kStat, {1}, CpuTicks{235, 935}},
      {"waiting for input/output is free", kStat, {2}, CpuTicks{60, 1000}},
      {"two cores, the summary line ignored", kStat, {0, 3}, CpuTicks{128, 1938}},
      {"an older kernel's four columns", "cpu0 10 0 5 85\n", {0}, CpuTicks{15, 100}},
      {"a core without its line", kStat, {0, 4}, std::nullopt},
      {"no cores asked", kStat, {}, std::nullopt},
      {"a column that is no number", "cpu0 10 x 5 85\n", {0}, std::nullopt},
      {"too few columns", "cpu0 10 0 5\n", {0}, std::nullopt},
      {"empty text", "", {0}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_cpu_ticks(c.text, c.cpus);
    // This must hold before the values are compared: after it, a present result means that want is
    // present as well.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->busy, c.want->busy) << c.what;
    EXPECT_EQ(got->total, c.want->total) << c.what;
  }
}

TEST(QdetectThreads, BusyCoresBetweenTwoReadings) {
  struct Case {
    const char* what;
    // Each reading is busy ticks, then total ticks.
    CpuTicks before, after;
    int cores;
    double busy;
  };
  // The busy part of the elapsed ticks is scaled by the cores: 50 of 100 ticks on 2 cores is 1.0.
  // With no ticks elapsed there is nothing to divide by, and the answer is 0.
  const Case cases[] = {
      {"half of two cores: one core", {100, 1000}, {150, 1100}, 2, 1.0},
      {"all of four cores", {0, 0}, {400, 400}, 4, 4.0},
      {"idle", {100, 1000}, {100, 1800}, 8, 0.0},
      {"no time passed", {100, 1000}, {100, 1000}, 4, 0.0},
      {"counters that went back (another set of cores)", {500, 5000}, {100, 1000}, 4, 0.0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(busy_cores(c.before, c.after, c.cores), c.busy) << c.what;
}

TEST(QdetectThreads, ThisMachineCanBeRead) {
  auto cpus = allowed_cpus();
  ASSERT_FALSE(cpus.empty());
  auto t = read_cpu_ticks(cpus);
  ASSERT_TRUE(t.has_value());
  EXPECT_LE(t->busy, t->total);
  // The load of the machine is unknown, so only the bounds are checked: at least one thread, at
  // most one for each allowed CPU.
  CpuShare share;
  share.after_run();
  int n = share.before_run();
  EXPECT_GE(n, 1);
  EXPECT_LE(n, static_cast<int>(cpus.size()));
}

}  // namespace
