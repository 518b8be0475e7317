// Start-up of the real application on GTK against a bare web view, side by
// side in one run: each round starts both as fresh processes (in turns, the
// order flipping every round) and takes the time from just before the process
// is started to the first frame painted with the control panel's frame and
// its first page built, or with the bare window's one small page from a custom
// scheme. "Painted" is read the same way in both: once the content is there,
// the second animation frame after it. The application also reports where its
// time went and its memory (PSS over the process and its web processes) with
// the four configured windows, and both report the same stages (main(), the
// window and its page requested, the page's navigation timing, and for the
// application its first render and the frame ready) as medians after the
// process start, side by side. Run under a display (bench/run.sh).
//
//   bench/run.sh startup    or, from build/:
//   ../tests/support/desktop.sh bench/startup_bench [rounds]
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "framework/gtk/gtk_backend.h"
#include "lib/run.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

double process_age_ms() {
  std::ifstream stat("/proc/self/stat");
  std::string s((std::istreambuf_iterator<char>(stat)), {});
  auto close = s.rfind(')');
  std::istringstream rest(s.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) rest >> field;  // field 22: start time in clock ticks since boot
  double start_s = std::stod(field) / sysconf(_SC_CLK_TCK);
  std::ifstream up("/proc/uptime");
  double uptime = 0;
  up >> uptime;
  return (uptime - start_s) * 1000.0;
}

long pss_kb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string key;
  long value = 0;
  std::string unit;
  while (in >> key) {
    if (key == "Pss:") {
      in >> value;
      return value;
    }
    std::getline(in, unit);
  }
  return 0;
}

// This process and every process below it.
long tree_pss_kb(int root) {
  long total = pss_kb(root);
  for (const auto& e : fs::directory_iterator("/proc")) {
    auto name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream st(e.path() / "stat");
    std::string s((std::istreambuf_iterator<char>(st)), {});
    auto close = s.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(s.substr(close + 2));
    std::string state;
    int ppid = 0;
    rest >> state >> ppid;
    if (ppid == root) total += tree_pss_kb(std::stoi(name));
  }
  return total;
}

// The frame is built and its settings read (`data-ready`); then as in the bare
// window. On the way it notes when the page first rendered into #root and
// when the frame first showed ready, for the stage figures.
const char kFramePainted[] =
    "(() => { if (!window.__benchRendered && document.querySelector('#root')?.childElementCount)"
    "   window.__benchRendered = Date.now();"
    " if (!document.querySelector('[data-testid=page-main][data-ready=true]')) return 0;"
    " if (!window.__benchReady) window.__benchReady = Date.now();"
    " if (window.__benchPainted) return window.__benchPainted;"
    " if (!window.__benchWaiting) { window.__benchWaiting = true;"
    "   requestAnimationFrame(() => requestAnimationFrame(() => { window.__benchPainted = Date.now(); })); }"
    " return 0; })()";

// The page's own stages (epoch ms), read once it is painted; the bare window
// runs the same script without the marks. "Scripts run" is the end of
// DOMContentLoaded: module scripts run before it. The page's performance marks
// (its modules run, the mount work done, the frame with the settings
// committed) come out as stages of their own.
const char kPageStages[] =
    "(() => { const t = performance.timeOrigin, n = performance.getEntriesByType('navigation')[0];"
    " const out = [['navigation started', t]];"
    " if (n) out.push(['document received', t + n.responseEnd], ['DOM interactive', t + n.domInteractive],"
    "   ['scripts run (DOMContentLoaded)', t + n.domContentLoadedEventEnd]);"
    " if (window.__benchRendered) out.push(['first render into #root', window.__benchRendered]);"
    " if (window.__benchReady) out.push(['frame ready (settings read)', window.__benchReady]);"
    " for (const m of performance.getEntriesByType('mark')) out.push(['page mark: ' + m.name, t + m.startTime]);"
    " return out.map(([k, v]) => 'stage ' + k + '=' + v.toFixed(1)).join('\\n'); })()";

double epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// One start of the application in this process; prints "painted <epoch ms>",
// its stages as "stage <name>=<epoch ms>" and its details.
int run_app() {
  const double at_main = epoch_ms();
  const double at_main_ms = process_age_ms();
  auto built = vantorel::build_app(std::make_unique<fw::GtkBackend>(), vantorel::build_app_context());
  if (!built) return 1;
  fw::App& app = **built;
  const double built_at = epoch_ms();
  const double built_ms = process_age_ms();
  std::promise<int> code;
  std::thread runner([&] { code.set_value(app.run()); });
  app.run_on_main_sync([] {});
  const double set_up_at = epoch_ms();
  const double set_up_ms = process_age_ms();
  auto eval_main = [&](const char* script) {
    std::promise<vantorel::Json> p;
    auto f = p.get_future();
    app.run_on_main([&] {
      app.window("main")->eval(script, [&](vantorel::Result<vantorel::Json> r) { p.set_value(r ? *r : vantorel::Json()); });
    });
    return f.get();
  };
  double painted = 0;
  for (;;) {
    auto v = eval_main(kFramePainted);
    if (v.is_number() && v.get<double>() > 0) {
      painted = v.get<double>();
      break;
    }
    std::this_thread::sleep_for(2ms);
  }
  double painted_age_ms = process_age_ms();
  auto stages = eval_main(kPageStages);
  auto loaded = [&](const char* label) {
    std::promise<bool> p;
    auto f = p.get_future();
    app.run_on_main([&] {
      app.window(label)->eval("document.readyState === 'complete' && !!document.querySelector('#root')?.childElementCount",
                              [&](vantorel::Result<vantorel::Json> r) { p.set_value(r && *r == true); });
    });
    return f.get();
  };
  for (const char* w : {"overlay", "notes", "snip"})
    while (!loaded(w)) std::this_thread::sleep_for(5ms);
  const double all_ms = process_age_ms();
  std::this_thread::sleep_for(1s);
  long pss = tree_pss_kb(getpid());
  std::printf("painted %.0f\n", painted);
  std::printf("stage main()=%.1f\nstage app built=%.1f\nstage windows created, page requested=%.1f\n", at_main,
              built_at, set_up_at);
  if (stages.is_string()) std::printf("%s\n", stages.get<std::string>().c_str());
  std::printf("detail %.0f %.0f %.0f %.0f %.0f %.1f\n", at_main_ms, built_ms - at_main_ms, set_up_ms - built_ms,
              painted_age_ms - set_up_ms, all_ms, pss / 1024.0);
  std::fflush(stdout);
  // WebKit's loop thread must not end before the process does.
  app.exit(0);
  code.get_future().wait();
  std::_Exit(0);
}

struct Start {
  double painted_ms = -1;  // after the process was started
  std::string detail;
  std::vector<std::pair<std::string, double>> stages;  // ms after the process was started
};

// Starts `argv` and reads its "painted" line.
Start time_start(std::vector<std::string> args) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const double started = epoch_ms();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  Start s;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("painted ", 0) == 0) s.painted_ms = std::stod(line.substr(8)) - started;
    if (line.rfind("detail ", 0) == 0) s.detail = line.substr(7);
    if (line.rfind("stage ", 0) == 0) {
      auto eq = line.rfind('=');
      if (eq != std::string::npos) s.stages.emplace_back(line.substr(6, eq - 6), std::stod(line.substr(eq + 1)) - started);
    }
  }
  return s;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Stage name -> its times over the rounds, in the order first seen.
struct Stages {
  std::vector<std::string> order;
  std::map<std::string, std::vector<double>> ms;
  void add(const Start& s) {
    for (const auto& [name, at] : s.stages) {
      if (!ms.count(name)) order.push_back(name);
      ms[name].push_back(at);
    }
  }
};

void print_load(const char* when) {
  double load[3] = {};
  if (getloadavg(load, 3) > 0) std::printf("load average %s: %.1f %.1f %.1f\n", when, load[0], load[1], load[2]);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--app") return run_app();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const std::string self = fs::canonical("/proc/self/exe").string();
  print_load("before");
  // One start of each first, not counted: it fills the file cache.
  (void)time_start({self, "--app"});
  (void)time_start({BARE_WINDOW});
  std::vector<double> app_ms, bare_ms, at_main, build, set_up, page, all, pss;
  Stages app_stages, bare_stages;
  for (int i = 0; i < rounds; ++i) {
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == (i % 2 == 0)) {
        auto s = time_start({self, "--app"});
        if (s.painted_ms < 0) continue;
        app_ms.push_back(s.painted_ms);
        app_stages.add(s);
        std::istringstream d(s.detail);
        double a, b, c, e, f, g;
        if (d >> a >> b >> c >> e >> f >> g) {
          at_main.push_back(a), build.push_back(b), set_up.push_back(c), page.push_back(e), all.push_back(f);
          pss.push_back(g);
        }
      } else {
        auto s = time_start({BARE_WINDOW});
        if (s.painted_ms < 0) continue;
        bare_ms.push_back(s.painted_ms);
        bare_stages.add(s);
      }
    }
  }
  auto range = [](const std::vector<double>& v) {
    auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    char b[64];
    std::snprintf(b, sizeof b, "%.0f-%.0f", v.empty() ? 0 : *lo, v.empty() ? 0 : *hi);
    return std::string(b);
  };
  std::printf("startup, %d rounds: first frame painted after process start (median, range)\n", rounds);
  std::printf("  application, control panel frame and first page: %.0f ms (%s)\n", median(app_ms), range(app_ms).c_str());
  std::printf("  bare web view, one small page from a custom scheme: %.0f ms (%s)\n", median(bare_ms),
              range(bare_ms).c_str());
  std::printf("  ratio of medians: %.2fx\n", median(app_ms) / std::max(1.0, median(bare_ms)));
  std::printf("  application's medians (10 ms steps): %.0f ms to main(), %.0f ms to build the app, %.0f ms to set up "
              "the windows, %.0f ms to the frame painted; all four windows loaded at %.0f ms\n",
              median(at_main), median(build), median(set_up), median(page), median(all));
  std::printf("  stages, median ms after process start (application | bare window):\n");
  std::vector<std::string> names = app_stages.order;
  for (const auto& n : bare_stages.order)
    if (!app_stages.ms.count(n)) names.push_back(n);
  std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    auto at = [&](const std::string& n) {
      return app_stages.ms.count(n) ? median(app_stages.ms[n]) : median(bare_stages.ms[n]);
    };
    return at(a) < at(b);
  });
  auto cell = [](Stages& st, const std::string& n) {
    char b[32] = "-";
    if (st.ms.count(n)) std::snprintf(b, sizeof b, "%.0f", median(st.ms[n]));
    return std::string(b);
  };
  for (const auto& n : names)
    std::printf("    %-40s %6s | %6s\n", n.c_str(), cell(app_stages, n).c_str(), cell(bare_stages, n).c_str());
  std::printf("    %-40s %6.0f | %6.0f\n", "frame painted", median(app_ms), median(bare_ms));
  std::printf("memory: %.1f MB PSS over the application and its web processes, four windows\n", median(pss));
  print_load("after");
  return 0;
}
