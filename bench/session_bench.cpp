// A long interview session in the real application: the control panel started by its buttons,
// native recording of the private PulseAudio sinks and the screen, tone "speech" played into
// both sinks in a loop, transcription by a loopback speech server, automatic hints and one
// question a minute (typed into the overlay) answered by a loopback provider.
//
// Measured at the first mark (1 min by default) and at the end (10 min by default):
// - the main page's memory: WebKitGTK gives the page no heap figure (no `performance.memory`),
//   so this is the PSS of the web process that runs the main page, found as the one that grows
//   when the page holds a probe buffer for a moment (WebKitGTK here runs every window's page in
//   that one process, which the output says); `performance.memory` is printed as well when the
//   engine has it;
// - the PSS of all the application's processes (this one, which runs the application, and its
//   web and network processes; the fake servers run in a separate process);
// - main-thread long tasks over 50 ms: through PerformanceObserver "longtask" when the engine
//   supports it, else a timer-gap monitor (a 20 ms timer chain; a late tick counts its delay
//   as a long task, which on a loaded machine includes time the system did not run the page:
//   the share of a CPU the web process's main thread had is printed beside it).
// Goal: growth under 30 MB between the marks, no long task over 100 ms.
//
// On the way, a line at every multiple of the first mark follows the memory and the page's
// size over time; SESSION_BENCH_LOG=<file> keeps a copy of the application's log, and
// SESSION_BENCH_EVAL=<script> runs a script in the main page and in the overlay once the session
// records (to switch a part of a page off, or to trace it, while looking for what costs; a
// `window.__benchTrace` it defines adds its text to each of those lines). The pages of every
// window share the web process's main thread, so a long task seen by one may be the other's.
//
//   bench/run.sh session            (600 s, marks at 60 s and at the end)
//   tests/support/desktop.sh build/bench/session_bench 40 10   (a short check of the script)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app_processes.h"
#include "session_driver.h"

extern char** environ;

using namespace vantorel;
using namespace vt_test::session;
using namespace bench_proc;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::vector<int> web_processes() {
  std::vector<int> out;
  for (int c : all_pids())
    if (parent_of(c) == getpid() && comm_of(c).rfind("WebKitWebProces", 0) == 0) out.push_back(c);
  return out;
}

// The fake servers in a process of their own, so that what they keep is not counted as the
// application's: forked before anything else runs threads. Their base addresses come back
// through a pipe; the process ends when that pipe closes.
struct Servers {
  pid_t pid = -1;
  int keep = -1;
  std::string speech, provider;
};

Servers start_servers() {
  int up[2], hold[2];
  if (::pipe(up) != 0 || ::pipe(hold) != 0) std::exit(2);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(up[0]);
    ::close(hold[1]);
    {
      // The other side asks; the user answers; talk goes on. Arrival order decides who "says" what.
      SpeechServer speech({"Расскажите, пожалуйста, как вы проектировали очередь задач и что делали при её переполнении?",
                           "Мы ограничили размер очереди и добавили повторы с экспоненциальной задержкой",
                           "Хорошо, а как вы следили за задержкой обработки сообщений в продакшене?",
                           "Через метрики лага потребителей и алерты в дежурную смену"},
                          -1, true);
      vt_test::FakeHttpServer provider(provider_reply);
      std::string line = speech.base_url() + "\n" + provider.base_url() + "\n";
      (void)!::write(up[1], line.data(), line.size());
      ::close(up[1]);
      char b;
      while (::read(hold[0], &b, 1) > 0) {
      }
    }
    ::_exit(0);
  }
  ::close(up[1]);
  ::close(hold[0]);
  std::string text;
  char buf[256];
  ssize_t n;
  while ((n = ::read(up[0], buf, sizeof buf)) > 0) text.append(buf, n);
  ::close(up[0]);
  Servers s;
  s.pid = pid;
  s.keep = hold[1];
  auto nl = text.find('\n');
  s.speech = text.substr(0, nl);
  s.provider = text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
  return s;
}

// Plays `sys` and `mic` into their sinks one after the other, again and again, in a process
// group of its own (ended by its id).
pid_t play_in_a_loop(const fs::path& sys, const fs::path& mic) {
  const std::string script = "while :; do paplay --device=sys '" + sys.string() + "'; paplay --device=micsink '" +
                             mic.string() + "'; done";
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = -1;
  const char* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
  if (posix_spawn(&pid, "/bin/sh", nullptr, &attr, const_cast<char**>(argv), environ) != 0) pid = -1;
  posix_spawnattr_destroy(&attr);
  return pid;
}

const char* kMonitor = R"JS((() => {
  const m = { kind: "", ticks: 0, over50: 0, over100: 0, longest: 0, worst: [], since: performance.now() };
  const note = (ms) => {
    if (ms <= 50) return;
    m.over50++;
    if (ms > 100) m.over100++;
    m.longest = Math.max(m.longest, ms);
    m.worst.push([Math.round(ms), Math.round((performance.now() - m.since) / 1000)]);
    m.worst.sort((a, b) => b[0] - a[0]);
    m.worst.length = Math.min(m.worst.length, 5);
  };
  // Counted afresh from here on (the session's start is measured apart).
  m.restart = () => { const before = { over50: m.over50, over100: m.over100, longest: m.longest, worst: m.worst };
    Object.assign(m, { ticks: 0, over50: 0, over100: 0, longest: 0, worst: [], since: performance.now() }); return before; };
  const types = (window.PerformanceObserver && PerformanceObserver.supportedEntryTypes) || [];
  if (types.includes("longtask")) {
    m.kind = "PerformanceObserver longtask";
    new PerformanceObserver((list) => list.getEntries().forEach((e) => note(e.duration))).observe({ type: "longtask" });
  } else {
    m.kind = "timer-gap monitor (20 ms ticks)";
    let last = performance.now();
    const tick = () => { const now = performance.now(); m.ticks++; note(now - last - 20); last = now; setTimeout(tick, 20); };
    setTimeout(tick, 20);
  }
  window.__longTasks = m;
  return m.kind;
})())JS";

// Nanoseconds thread `tid` of process `pid` has spent on a CPU.
long long cpu_ns(int pid, int tid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
  long long ns = 0;
  in >> ns;
  return ns;
}

struct Sample {
  long main_kb = 0;
  long all_kb = 0;
  double js_heap_mb = -1;
  std::map<std::string, long> main_kinds;
};

}  // namespace

int main(int argc, char** argv) {
  const int total_s = argc > 1 ? std::atoi(argv[1]) : 600;
  const int first_s = argc > 2 ? std::atoi(argv[2]) : 60;
  if (total_s <= first_s || first_s <= 0) {
    std::fprintf(stderr, "usage: session_bench [TOTAL_SECONDS [FIRST_MARK_SECONDS]]\n");
    return 2;
  }
  Servers servers = start_servers();
  vt_test::ScratchDir scratch;
  const fs::path root = scratch / "app";
  const fs::path sys = utterances(scratch.path(), 2), mic = utterances(scratch.path(), 1);
  prepare_root(root, servers.speech, servers.provider);
  auto app = open_app(root);

  // The main page's web process: the one that grows while the page holds 96 MB.
  std::map<int, long> before;
  for (int p : web_processes()) before[p] = pss_kb(p);
  (void)app->eval("main", "window.__probe = new Uint8Array(96 << 20); for (let i = 0; i < __probe.length; i += 4096) __probe[i] = 1; 1");
  int main_pid = -1;
  long grown = 0;
  for (int p : web_processes())
    if (pss_kb(p) - before[p] > grown) {
      grown = pss_kb(p) - before[p];
      main_pid = p;
    }
  (void)app->eval("main", "window.__probe = null; 1");
  if (main_pid < 0 || grown < 64 * 1024) {
    std::fprintf(stderr, "the main page's web process was not found (%zu web processes)\n", web_processes().size());
    return 1;
  }
  const size_t web_count = web_processes().size();
  const long main_before_kb = before[main_pid];
  auto kind = app->eval("main", kMonitor);
  if (!start_session(*app)) {
    std::fprintf(stderr, "the session did not start: %s\n", page_text(*app).c_str());
    return 1;
  }
  if (const char* script = std::getenv("SESSION_BENCH_EVAL")) {
    for (const char* page : {"main", "overlay"}) {
      auto r = app->eval(page, script);
      std::printf("SESSION_BENCH_EVAL in %s: %s\n", page, r ? r->dump().c_str() : r.error().c_str());
    }
  }
  auto start_tasks = app->eval("main", "window.__longTasks.restart()");
  const Json at_start = start_tasks && start_tasks->is_object() ? *start_tasks : Json::object();
  const auto started = std::chrono::steady_clock::now();
  // The web process's main thread runs the pages' scripts: its share of a CPU tells the page's
  // own work from time the loaded system did not run it.
  const long long cpu_at_start = cpu_ns(main_pid, main_pid);
  const pid_t player = play_in_a_loop(sys, mic);

  auto sample = [&] {
    Sample s;
    s.main_kb = pss_kb(main_pid);
    s.main_kinds = pss_by_kind_kb(main_pid);
    s.all_kb = tree_pss_kb(getpid(), servers.pid);
    auto heap = app->eval("main", "performance.memory ? performance.memory.usedJSHeapSize / 1048576 : -1");
    if (heap && heap->is_number()) s.js_heap_mb = heap->get<double>();
    return s;
  };
  // The samples at the two marks; a question typed into the overlay every minute from 30 s on.
  Sample first, last;
  bool first_taken = false;
  // The page's own size beside the memory: elements, transcript lines and feed cards drawn.
  const char* kPageSize =
      "[document.getElementsByTagName('*').length, document.querySelectorAll('[data-testid=transcript-line]').length,"
      " document.querySelectorAll('[data-testid=feed-batch],[data-testid=feed-answer]').length].join(' / ')"
      " + (window.__benchTrace ? ' ' + window.__benchTrace() : '')";
  auto next_trace = started + std::chrono::seconds(first_s);
  auto trace = [&](std::chrono::steady_clock::time_point now) {
    const long main_kb = pss_kb(main_pid);
    auto size = app->eval("main", kPageSize);
    std::printf("  %4.0f s: main page's web process %.1f MB%s, application %.1f MB, elements / lines / cards %s\n",
                std::chrono::duration<double>(now - started).count(), main_kb / 1024.0,
                main_kb == 0 ? " (GONE)" : "", tree_pss_kb(getpid(), servers.pid) / 1024.0,
                size && size->is_string() ? size->get<std::string>().c_str() : "(no answer)");
    auto overlay = app->eval("overlay", "window.__benchTrace ? window.__benchTrace() : ''");
    if (overlay && overlay->is_string() && !overlay->get<std::string>().empty())
      std::printf("    overlay:%s\n", overlay->get<std::string>().c_str());
    std::printf("    web process by kind: %s\n", pss_by_kind_text(pss_by_kind_kb(main_pid)).c_str());
    std::fflush(stdout);
  };
  int asked = 0;
  auto next_ask = started + 30s;
  const auto mark = started + std::chrono::seconds(first_s), end = started + std::chrono::seconds(total_s);
  for (auto now = started; now < end; now = std::chrono::steady_clock::now()) {
    if (!first_taken && now >= mark) {
      first = sample();
      first_taken = true;
    }
    if (now >= next_trace) {
      trace(now);
      next_trace += std::chrono::seconds(first_s);
    }
    if (now >= next_ask) {
      asked += ask_in_overlay(*app, "Как коротко объяснить обратное давление? (" + std::to_string(asked + 1) + ")");
      next_ask += 60s;
    }
    std::this_thread::sleep_for(200ms);
  }
  last = sample();
  const double busy = (cpu_ns(main_pid, main_pid) - cpu_at_start) / 1e9 /
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // As text: the monitor object also holds its restart function.
  auto long_tasks = app->eval("main", "JSON.stringify(window.__longTasks)");
  const Json longs = long_tasks && long_tasks->is_string()
                         ? Json::parse(long_tasks->get<std::string>(), nullptr, false)
                         : Json::object();
  if (!longs.is_object() || !longs.contains("ticks")) {
    std::fprintf(stderr, "the long-task monitor did not answer: %s\n", long_tasks ? long_tasks->dump().c_str() : long_tasks.error().c_str());
  }

  if (player > 0) {
    ::kill(-player, SIGTERM);
    ::waitpid(player, nullptr, 0);
  }
  const bool stopped = app->wait_js("main", click_expr({"Стоп"})) && app->wait_js("main", has_button_expr("Начать сессию"), 120s);
  Json lines = app->await_js("main", "window.__VANTOREL_IPC__.invoke('session_list')", 60s);
  size_t transcript = 0, hints = 0, answers = 0;
  if (lines.contains("ok") && !lines["ok"].empty()) {
    transcript = lines["ok"][0]["transcript"].size();
    hints = lines["ok"][0]["suggestions"].size();
    answers = lines["ok"][0]["answers"].size();
  }
  // The fakes may still hold the application's idle connections open: they end at once.
  ::close(servers.keep);
  ::kill(servers.pid, SIGKILL);
  ::waitpid(servers.pid, nullptr, 0);

  const double mb = 1024.0;
  std::printf("session: %d s with speech in a loop; %zu transcript entries, %zu hint items, %zu answers (%d asked); %s\n",
              total_s, transcript, hints, answers, asked, stopped ? "stopped and saved" : "THE STOP DID NOT FINISH");
  std::printf("main page's web process PSS%s: %.1f MB at %d s, %.1f MB at %d s, growth %.1f MB (goal under 30)\n",
              web_count == 1 ? " (WebKit runs every window's page in it)" : "", first.main_kb / mb, first_s,
              last.main_kb / mb, total_s, (last.main_kb - first.main_kb) / mb);
  {
    // Where the web process grew: the kinds of mapping that changed by more than 0.5 MB.
    std::map<std::string, long> change = last.main_kinds;
    for (const auto& [k, kb] : first.main_kinds) change[k] -= kb;
    std::string grew;
    for (const auto& [k, kb] : change)
      if (kb > 512 || kb < -512) {
        char buf[32];
        std::snprintf(buf, sizeof buf, " %+.1f MB", kb / 1024.0);
        grew += (grew.empty() ? "" : ", ") + k + buf;
      }
    std::printf("  of it, by kind of mapping: %s\n", grew.empty() ? "no kind changed by more than 0.5 MB" : grew.c_str());
  }
  if (first.js_heap_mb >= 0)
    std::printf("main page JS heap: %.1f MB at %d s, %.1f MB at %d s\n", first.js_heap_mb, first_s, last.js_heap_mb, total_s);
  std::printf("application processes PSS: %.1f MB at %d s, %.1f MB at %d s, growth %.1f MB (goal under 30)\n",
              first.all_kb / mb, first_s, last.all_kb / mb, total_s, (last.all_kb - first.all_kb) / mb);
  std::printf("main-thread long tasks, %s, during the session: %d over 50 ms, %d over 100 ms, longest %.0f ms "
              "(goal: none over 100); the five longest [ms, s into the session]: %s%s\n",
              kind ? kind->get<std::string>().c_str() : "?", longs.value("over50", 0), longs.value("over100", 0),
              longs.value("longest", 0.0), longs.value("worst", Json::array()).dump().c_str(),
              longs.value("kind", "") == "PerformanceObserver longtask"
                  ? ""
                  : (", " + std::to_string(longs.value("ticks", 0)) + " timer ticks seen").c_str());
  std::printf("  while the session started: %d over 50 ms, longest %.0f ms\n", at_start.value("over50", 0),
              at_start.value("longest", 0.0));
  std::printf("  the web process's main thread was on a CPU %.0f %% of the session\n", busy * 100);
  std::printf("  (%zu web processes; the main page's had %.1f MB before the session; load average at the end: %s)\n",
              web_count, main_before_kb / mb, load_average().c_str());
  std::fflush(stdout);
  if (const char* keep = std::getenv("SESSION_BENCH_LOG")) {
    std::error_code copied;
    fs::copy_file(vt_test::log_dir_in(root) / "vantorel.log", keep, fs::copy_options::overwrite_existing, copied);
    if (copied) std::fprintf(stderr, "the application's log was not kept: %s\n", copied.message().c_str());
  }
  // WebKit's teardown can take minutes on a loaded machine and is not what is measured here:
  // the application ends with the process, once the recording is closed and the files are gone.
  std::error_code ec;
  fs::remove_all(scratch.path(), ec);
  fs::remove_all(speech_test::fixtures().dir.path(), ec);
  std::_Exit(stopped ? 0 : 1);
}
