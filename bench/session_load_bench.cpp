// The whole application's cost during a long interview session: started from the session page,
// recording the 1920x1080 test screen at 30 frames a second with both sinks' sound, the tiny
// local recognizer transcribing tone "speech" played into both sinks in a loop, automatic hints
// on, and each minute a hint asked for in the overlay and a question typed into it, answered by
// a loopback provider (in a process of its own, not counted).
//
// CPU: user and system time of every thread of the application's processes (this one, which
// runs the application, and WebKit's processes below it), from /proc, as a share of one core,
// over the first minute, from the first mark to the end and over the whole session; the
// recognizer's worker thread ("local-stt") apart. The busiest threads are listed, so a missed
// goal shows where the time goes.
// Memory: PSS summed over the same processes at the first mark and at the end, by process, and
// each minute.
// Goals: under 60 % of one core on average besides the recognizer; growth under 50 MB.
//
//   bench/run.sh session_load                 (1800 s, first mark at 60 s)
//   tests/support/desktop.sh build/bench/session_load_bench [TOTAL_SECONDS [FIRST_MARK_SECONDS]]
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>

#include "app_processes.h"
#include "session_driver.h"

extern char** environ;

using namespace vt_test::session;
using namespace std::chrono_literals;

namespace {

constexpr char kRecognizerThread[] = "local-stt";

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

struct Mark {
  std::chrono::steady_clock::time_point at;
  bench_proc::ThreadTimes threads;
  long pss_kb = 0;
  std::map<std::string, long> pss_by_process;  // "comm pid" -> kB
};

struct Share {
  double all = 0, recognizer = 0;
};

Share share_between(const Mark& a, const Mark& b) {
  const double wall = std::chrono::duration<double>(b.at - a.at).count();
  Share s;
  for (const auto& [name, seconds] : bench_proc::spent_by_name(a.threads, b.threads)) {
    s.all += seconds;
    if (name.size() >= sizeof kRecognizerThread - 1 &&
        name.compare(name.size() - (sizeof kRecognizerThread - 1), std::string::npos, kRecognizerThread) == 0)
      s.recognizer += seconds;
  }
  s.all /= wall;
  s.recognizer /= wall;
  return s;
}

void print_share(const char* what, const Share& s) {
  std::printf("  %-28s %5.1f %% of a core besides the recognizer (goal under 60), recognizer %4.1f %%, all %5.1f %%\n",
              what, (s.all - s.recognizer) * 100, s.recognizer * 100, s.all * 100);
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it comes
  const int total_s = argc > 1 ? std::atoi(argv[1]) : 1800;
  const int first_s = argc > 2 ? std::atoi(argv[2]) : 60;
  if (total_s <= first_s || first_s <= 0) {
    std::fprintf(stderr, "usage: session_load_bench [TOTAL_SECONDS [FIRST_MARK_SECONDS]]\n");
    return 2;
  }
  bench_proc::ForkedServer provider = bench_proc::fork_server(provider_reply);
  vt_test::ScratchDir scratch;
  const fs::path root = scratch / "app";
  const auto& fx = speech_test::fixtures();
  const fs::path sys = utterances(scratch.path(), 2), mic = utterances(scratch.path(), 1);
  prepare_root(root, "", provider.base_url);
  const Json settings = {{"onboardingSeen", true},
                         {"autoUpdate", false},
                         {"transcriptionEngine", "local"},
                         {"localSttCustomDir", (fx.models / "transducer").string()},
                         {"sttLanguage", "ru"},
                         {"localSttThreads", 1},
                         {"zenroApiKey", "sk-session"},
                         {"zenroBaseUrl", provider.base_url},
                         {"autoSuggest", true},
                         {"videoFrameRate", 30},
                         {"videoMaxHeight", 1080},
                         {"recordingsDir", (root / "videos").string()},
                         {"transcriptsDir", (root / "transcripts").string()}};
  std::ofstream(vt_test::data_dir_in(root) / "settings.json") << settings.dump();
  auto app = open_app(root);
  if (!start_session(*app)) {
    std::fprintf(stderr, "the session did not start: %s\n", page_text(*app).c_str());
    return 1;
  }
  auto processes = [&] { return bench_proc::tree(getpid(), provider.pid); };
  auto mark = [&] {
    auto pids = processes();
    Mark m;
    m.at = std::chrono::steady_clock::now();
    m.threads = bench_proc::ThreadTimes::read(pids);
    for (int p : pids) {
      const long kb = bench_proc::pss_kb(p);
      m.pss_kb += kb;
      m.pss_by_process[bench_proc::comm_of(p) + " " + std::to_string(p)] = kb;
    }
    return m;
  };
  const Mark start = mark();
  const pid_t player = play_in_a_loop(sys, mic);

  Mark first;
  bool first_taken = false;
  // PSS each minute: growth that levels off (caches warming) tells itself from a leak.
  std::vector<std::pair<int, double>> minutes;
  auto next_minute = start.at + 60s;
  int asked = 0, hinted = 0;
  auto next_ask = start.at + 30s;
  const auto first_at = start.at + std::chrono::seconds(first_s), end = start.at + std::chrono::seconds(total_s);
  for (auto now = start.at; now < end; now = std::chrono::steady_clock::now()) {
    if (!first_taken && now >= first_at) {
      first = mark();
      first_taken = true;
    }
    if (now >= next_minute) {
      minutes.emplace_back(static_cast<int>(minutes.size() + 1), bench_proc::tree_pss_kb(getpid(), provider.pid) / 1024.0);
      next_minute += 60s;
    }
    if (now >= next_ask) {
      hinted += app->wait_js("overlay", "(() => { const b = document.querySelector('[data-testid=overlay-suggest]');"
                                        " if (!b || b.disabled) return false; b.click(); return true; })()", 10s);
      asked += ask_in_overlay(*app, "Как коротко объяснить обратное давление? (" + std::to_string(asked + 1) + ")");
      next_ask += 60s;
    }
    std::this_thread::sleep_for(200ms);
  }
  const Mark last = mark();
  const auto busiest = bench_proc::spent_by_name(start.threads, last.threads);

  if (player > 0) {
    ::kill(-player, SIGTERM);
    ::waitpid(player, nullptr, 0);
  }
  const bool stopped = app->wait_js("main", click_expr({"Стоп"})) && app->wait_js("main", has_button_expr("Начать сессию"), 300s);
  Json lines = app->await_js("main", "window.__VANTOREL_IPC__.invoke('session_list')", 60s);
  size_t transcript = 0, hints = 0, answers = 0;
  if (lines.contains("ok") && !lines["ok"].empty()) {
    transcript = lines["ok"][0]["transcript"].size();
    hints = lines["ok"][0]["suggestions"].size();
    answers = lines["ok"][0]["answers"].size();
  }
  provider.end();

  const double mb = 1024.0;
  std::printf("session: %d s at 1920x1080, 30 fps, speech in a loop, local recognizer; %zu transcript entries, "
              "%zu hint items, %zu answers (%d hints and %d questions asked); %s\n",
              total_s, transcript, hints, answers, hinted, asked, stopped ? "stopped and saved" : "THE STOP DID NOT FINISH");
  std::printf("CPU of the application's processes (%zu at the end):\n", processes().size());
  print_share(("first " + std::to_string(first_s) + " s").c_str(), share_between(start, first));
  print_share(("from " + std::to_string(first_s) + " s to the end").c_str(), share_between(first, last));
  print_share("whole session", share_between(start, last));
  std::vector<std::pair<double, std::string>> top;
  for (const auto& [name, seconds] : busiest) top.emplace_back(seconds, name);
  std::sort(top.rbegin(), top.rend());
  const double wall = std::chrono::duration<double>(last.at - start.at).count();
  std::printf("  busiest threads over the session (%% of a core):");
  for (size_t i = 0; i < top.size() && i < 25; ++i) std::printf("%s %s %.1f", i ? "," : "", top[i].second.c_str(), top[i].first / wall * 100);
  // By process, and the software renderer's threads (Xvfb has no GPU) together.
  std::map<std::string, double> groups;
  for (const auto& [seconds, name] : top) {
    groups[name.substr(0, name.find('/'))] += seconds;
    if (name.find("/llvmpipe") != std::string::npos) groups["(llvmpipe threads)"] += seconds;
  }
  std::printf("\n  by process (%% of a core):");
  for (const auto& [name, seconds] : groups) std::printf(" %s %.1f;", name.c_str(), seconds / wall * 100);
  std::printf("\nPSS over the application's processes: %.1f MB at %d s, %.1f MB at %d s, growth %.1f MB (goal under 50)\n",
              first.pss_kb / mb, first_s, last.pss_kb / mb, total_s, (last.pss_kb - first.pss_kb) / mb);
  std::printf("  each minute (min: MB):");
  for (const auto& [minute, pss] : minutes) std::printf(" %d: %.0f", minute, pss);
  std::printf("\n  by process (MB at %d s -> at the end):", first_s);
  for (const auto& [name, kb] : last.pss_by_process) {
    auto it = first.pss_by_process.find(name);
    if (kb >= 1024) std::printf(" %s %.1f -> %.1f;", name.c_str(), it == first.pss_by_process.end() ? 0.0 : it->second / mb, kb / mb);
  }
  std::printf("\nload average at the end: %s (%ld cores)\n", bench_proc::load_average().c_str(), ::sysconf(_SC_NPROCESSORS_ONLN));
  std::fflush(stdout);
  // WebKit's teardown is not what is measured: the application ends with the process once the
  // recording is closed and the files are gone.
  std::error_code ec;
  fs::remove_all(scratch.path(), ec);
  fs::remove_all(speech_test::fixtures().dir.path(), ec);
  std::_Exit(stopped ? 0 : 1);
}
