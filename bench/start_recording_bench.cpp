// From the start click to the recording, in the real application: the session page's
// "Начать сессию" and then the call-context dialog's "Начать без контекста" clicked as a user
// does (the dialog's button is the one that starts), with the tiny local recognizer, both sinks
// and the 1920x1080 test screen recorded. Measured per run, from the dialog's click (and from
// the first click, which includes the dialog's opening):
// - the native recording's first frame: the manifest's "startedAtMs", which the recording
//   writes once its first frame is in the file (it does not wait for the sound sources: one
//   that has not delivered yet is silence in its track and in its live chunks);
// - the first live audio chunk ("native-audio-chunk") the main page receives;
// - the page showing the session as recording (its "Пауза" button).
// The page's clock (performance.timeOrigin + performance.now()) and the manifest's wall clock
// are one timeline, to 1 ms. Each run stops the session and waits until it is saved.
// Goal: under 1 s p50.
//
// From the repository's root:
//   bench/run.sh start_recording              (7 runs)
//   tests/support/desktop.sh build/bench/start_recording_bench [RUNS]
#include <algorithm>
#include <cstdio>
#include <set>

#include "app_processes.h"
#include "session_driver.h"

using namespace vt_test::session;
using namespace std::chrono_literals;

namespace {

// The manifests under `root`: id -> startedAtMs.
std::map<std::string, double> manifests(const fs::path& root) {
  std::map<std::string, double> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() != ".json") continue;
    const std::string text = read_all(it->path());
    if (text.find("\"startedAtMs\"") == std::string::npos) continue;
    Json j = Json::parse(text, nullptr, false);
    if (j.is_object() && j.contains("id") && j["startedAtMs"].is_number())
      out[j["id"].get<std::string>()] = j["startedAtMs"].get<double>();
  }
  return out;
}

// Clicks the enabled button inside `scope` named one of `names`, noting the page's clock just before.
std::string timed_click(const std::vector<std::string>& names, const std::string& scope, const std::string& slot) {
  return "(() => { const s = " + scope + "; if (!s) return false; const b = [...s.querySelectorAll('button')].find((b) =>"
         " !b.disabled && " + Json(names).dump() + ".includes((b.getAttribute('aria-label') || b.textContent).trim()));"
         " if (!b) return false; window.__bench." + slot + " = performance.timeOrigin + performance.now(); b.click(); return true; })()";
}

// The page notes the first live audio chunk after each reset.
const char* kChunkProbe = R"JS((() => {
  if (window.__bench) return true;
  window.__bench = { chunk: null };
  window.__VANTOREL_IPC__.listen("native-audio-chunk", () => {
    if (window.__bench.chunk === null) window.__bench.chunk = performance.timeOrigin + performance.now();
  });
  return true;
})())JS";

struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double at(double q) const {
    if (v.empty()) return 0;
    auto s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * s.size()))];
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it comes
  const int runs = argc > 1 ? std::atoi(argv[1]) : 7;
  if (runs <= 0) {
    std::fprintf(stderr, "usage: start_recording_bench [RUNS]\n");
    return 2;
  }
  vt_test::ScratchDir scratch;
  const fs::path root = scratch / "app";
  const auto& fx = speech_test::fixtures();
  prepare_root(root, "", "http://127.0.0.1:9");
  const Json settings = {{"onboardingSeen", true},
                         {"autoUpdate", false},
                         {"transcriptionEngine", "local"},
                         {"localSttCustomDir", (fx.models / "transducer").string()},
                         {"sttLanguage", "ru"},
                         {"localSttThreads", 1},
                         {"zenroApiKey", "sk-bench"},
                         {"videoFrameRate", 30},
                         {"videoMaxHeight", 1080},
                         {"recordingsDir", (root / "videos").string()},
                         {"transcriptsDir", (root / "transcripts").string()}};
  std::ofstream(vt_test::data_dir_in(root) / "settings.json") << settings.dump();
  auto app = open_app(root);
  if (!app->wait_js("main", kChunkProbe)) {
    std::fprintf(stderr, "the page did not take the probe\n");
    return 1;
  }

  Stats frame, chunk, shown, dialog;
  std::printf("run  dialog click -> first frame, first chunk in the page, shown recording (ms); first click -> dialog click\n");
  for (int run = 0; run < runs; ++run) {
    const auto before = manifests(root);
    (void)app->eval("main", "window.__bench.chunk = null; window.__bench.open = null; window.__bench.start = null; 1");
    if (!app->wait_js("main", timed_click({"Начать сессию"}, "document", "open")) ||
        !app->wait_js("main", timed_click({"Начать без контекста", "Всё равно начать"}, kDialog, "start")) ||
        !app->wait_js("main", has_button_expr("Пауза"), 120s)) {
      std::fprintf(stderr, "run %d: the session did not start: %s\n", run + 1, page_text(*app).c_str());
      return 1;
    }
    auto shown_at = app->eval("main", "performance.timeOrigin + performance.now()");
    if (!app->wait_js("main", "window.__bench.chunk !== null", 30s)) std::fprintf(stderr, "run %d: no audio chunk\n", run + 1);
    double started_ms = -1;
    for (int i = 0; i < 300 && started_ms < 0; ++i) {
      for (const auto& [id, at] : manifests(root))
        if (!before.count(id)) started_ms = at;
      if (started_ms < 0) std::this_thread::sleep_for(10ms);
    }
    auto marks = app->eval("main", "window.__bench");
    const Json m = marks ? *marks : Json::object();
    const double start = m.value("start", 0.0), open = m.value("open", 0.0);
    const double f = started_ms - start, c = m["chunk"].is_number() ? m["chunk"].get<double>() - start : -1,
                 s = shown_at && shown_at->is_number() ? shown_at->get<double>() - start : -1;
    std::printf("%3d  %8.0f %8.0f %8.0f   %6.0f\n", run + 1, f, c, s, start - open);
    frame.add(f);
    chunk.add(c);
    shown.add(s);
    dialog.add(start - open);
    if (!app->wait_js("main", click_expr({"Стоп"})) || !app->wait_js("main", has_button_expr("Начать сессию"), 300s)) {
      std::fprintf(stderr, "run %d: the session did not stop\n", run + 1);
      return 1;
    }
  }
  std::printf("p50 over %d runs, from the dialog's click: first frame %.0f ms, first audio chunk in the page %.0f ms "
              "(goal under 1000), shown recording %.0f ms; the first click to the dialog's click %.0f ms\n",
              runs, frame.at(0.5), chunk.at(0.5), shown.at(0.5), dialog.at(0.5));
  std::printf("load average at the end: %s\n", bench_proc::load_average().c_str());
  std::fflush(stdout);
  std::error_code ec;
  fs::remove_all(scratch.path(), ec);
  fs::remove_all(speech_test::fixtures().dir.path(), ec);
  std::_Exit(0);
}
