// Start-up of the real application on GTK: time from process start to the
// main page loaded, and memory (PSS over this process and its web processes)
// with the four configured windows. Run under a display (bench/run.sh).
#include <unistd.h>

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

}  // namespace

int main() {
  const double at_main_ms = process_age_ms();
  auto built = vantorel::build_app(std::make_unique<fw::GtkBackend>(), vantorel::build_app_context());
  if (!built) return 1;
  fw::App& app = **built;
  const double built_ms = process_age_ms();
  std::promise<int> code;
  std::thread runner([&] { code.set_value(app.run()); });
  app.run_on_main_sync([] {});
  const double set_up_ms = process_age_ms();
  auto loaded = [&](const char* label) {
    std::promise<bool> p;
    auto f = p.get_future();
    app.run_on_main([&] {
      app.window(label)->eval("document.readyState === 'complete' && !!document.querySelector('#root')?.childElementCount",
                              [&](vantorel::Result<vantorel::Json> r) { p.set_value(r && *r == true); });
    });
    return f.get();
  };
  while (!loaded("main")) std::this_thread::sleep_for(2ms);
  double ready_ms = process_age_ms();
  for (const char* w : {"overlay", "notes", "snip"})
    while (!loaded(w)) std::this_thread::sleep_for(5ms);
  std::this_thread::sleep_for(1s);
  long pss = tree_pss_kb(getpid());
  std::printf("startup: main page loaded %.0f ms after process start\n", ready_ms);
  std::printf("  of which: %.0f ms to main(), %.0f ms to build the app, %.0f ms to set up the windows, %.0f ms to load the page\n",
              at_main_ms, built_ms - at_main_ms, set_up_ms - built_ms, ready_ms - set_up_ms);
  std::printf("memory: %.1f MB PSS over the process and its web processes, four windows\n", pss / 1024.0);
  std::fflush(stdout);
  // WebKit's loop thread must not end before the process does.
  app.exit(0);
  code.get_future().wait();
  std::_Exit(0);
}
