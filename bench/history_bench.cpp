// The history page of the real application with many stored sessions: time
// from the click on "История" to the list painted (the second animation frame
// after its entries are there), and the frame times while the list scrolls
// from top to bottom. The sessions are generated into a scratch profile and
// written the way the session store writes them; each is a half-hour call
// (a transcript of the given number of lines, hints, answers, a report).
// Every visit loads the list again, so the page is visited several times.
// Each visit also scrolls a plain static list the same way, the floor that
// the machine's load sets for frame times.
// Run under a display (bench/run.sh).
//
//   bench/run.sh history    or    build/bench/history_bench [sessions] [transcript lines] [visits]
// With 0 transcript lines the records hold only what the list shows.
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "commands/storage.h"
#include "framework/gtk/gtk_backend.h"
#include "lib/run.h"
#include "util/json.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vantorel::Json;

namespace {

const char* const kWords[] = {"расскажите", "пожалуйста", "о", "вашем", "опыте", "работы", "с", "базами", "данных",
                              "как", "вы", "бы", "решили", "задачу", "масштабирования", "сервиса", "мы", "используем",
                              "очереди", "сообщений", "и", "кэш", "на", "стороне", "клиента", "команда", "проекта",
                              "релиз", "тестирование", "архитектура", "нагрузка", "в", "продакшене", "год", "назад"};

// The seed is fixed, so each run with the same arguments generates the same records and its times
// can be compared with an earlier run's.
std::uint32_t g_seed = 7;
// A linear congruential generator: the new state is also the answer, and the unsigned product
// wraps modulo 2^32, which is well defined. Each call moves the shared state on, so one more or
// one fewer draw in make_record changes the random values of everything generated after it.
std::uint32_t rnd() { return g_seed = g_seed * 1664525u + 1013904223u; }

// Joins n random entries of kWords with single spaces; 0 gives an empty string.
std::string words(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    if (i) s += ' ';
    // The count comes from the array itself, so entries can be added to kWords without touching
    // this line, though the generated texts then change.
    s += kWords[rnd() % (sizeof kWords / sizeof *kWords)];
  }
  return s;
}

// Seconds from the start of a call as HH:MM:SS: 3725 gives 3725 / 3600 = 1, 3725 / 60 % 60 = 2 and
// 3725 % 60 = 5, so "01:02:05".
std::string clock_at(int sec) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d:%02d:%02d", sec / 3600, sec / 60 % 60, sec % 60);
  return b;
}

// Builds session i. Times, ids and flags follow from i, while the duration and the texts come from
// rnd, so a record's content also depends on the records made before it.
Json make_record(int i, int lines) {
  // Sessions lie 8 hours apart going back in time: 86,400,000 / 3 = 28,800,000 ms for each step of
  // i, so i = 3 is exactly one day before i = 0. The cast matters, as 2000 * 86,400,000 does not
  // fit in 32 bits.
  const std::int64_t started = 1'780'000'000'000LL - static_cast<std::int64_t>(i) * 86'400'000LL / 3;
  // From 900 to 3599 seconds, a quarter of an hour to just under an hour.
  const int duration = 900 + static_cast<int>(rnd() % 2700);
  Json transcript = Json::array();
  for (int k = 0; k < lines; ++k) {
    Json e = {{"id", "t" + std::to_string(k)}, {"at", clock_at(k * duration / lines)},
              {"speaker", k % 2 ? "coach" : "student"}, {"text", words(8 + static_cast<int>(rnd() % 20))}};
    // Only the even lines, the student's, carry a voice number, 1 or 2.
    if (k % 2 == 0) e["voice"] = 1 + static_cast<int>(rnd() % 2);
    // Every 25th line is marked: 24, 49, 74 and 99 out of 120.
    if (k % 25 == 24) e["marker"] = "suggestion";
    transcript.push_back(e);
  }
  // Nine hints in three batches of three: k = 4 has the id "b1-1", the batch "b1" and the clock
  // time 600 + 240 seconds, "00:14:00".
  Json suggestions = Json::array();
  for (int k = 0; k < 9; ++k)
    suggestions.push_back({{"id", "b" + std::to_string(k / 3) + "-" + std::to_string(k % 3)},
                           {"at", clock_at(600 + k * 60)}, {"atMs", started + k * 60'000},
                           {"batch", "b" + std::to_string(k / 3)}, {"text", words(12)}});
  // Three answers, of which only the middle one has an image.
  Json answers = Json::array();
  for (int k = 0; k < 3; ++k)
    answers.push_back({{"id", "a" + std::to_string(k)}, {"at", clock_at(900 + k * 300)}, {"atMs", started + k * 300'000},
                       {"question", words(10) + "?"}, {"answer", words(90)}, {"pending", false},
                       {"hasImage", k == 1}, {"imageCount", k == 1 ? 1 : 0}});
  // Also the file's name in main, so it must differ between sessions; it does because each i has
  // its own start time.
  std::string id = "session-" + std::to_string(started);
  Json r = {{"id", id},
            {"startedAtMs", started},
            {"endedAtMs", started + duration * 1000LL},
            {"durationSec", duration},
            {"title", "Собеседование " + std::to_string(2000 - i) + ": " + words(3)},
            {"videoPath", nullptr},
            {"context", words(60)},
            {"notes", words(25)},
            {"reportMd", "# Отчёт\n\n" + words(400)},
            {"transcript", transcript},
            {"suggestions", suggestions},
            {"answers", answers},
            {"speakerNames", Json::object()},
            {"recordingId", nullptr},
            {"spendRub", 12.5},
            {"kabinetStageId", nullptr}};
  // The keys stay, with empty values of the same type, so the record keeps its shape and only its
  // size drops.
  if (lines == 0) {
    // Only what the list shows: the page's own cost, with little to carry.
    for (const char* k : {"context", "notes", "reportMd"}) r[k] = "";
    for (const char* k : {"transcript", "suggestions", "answers"}) r[k] = Json::array();
  }
  // Drafts are sessions 3, 10, 17 and so on, pending ones 5, 16, 27 and so on; session 38 is the
  // first that is both.
  if (i % 7 == 3) r["draft"] = true;
  if (i % 11 == 5) r["kabinetPending"] = true;
  return r;
}

// Clicks "История" and measures in the page; the result lands in window.__histBench.
const char kVisit[] = R"JS((() => {
  window.__histBench = null;
  const nav = [...document.querySelectorAll('nav[aria-label="Разделы"] button')];
  const t0 = performance.now();
  nav.find((b) => b.textContent.includes('История')).click();
  const entries = () => document.querySelector('[data-testid=history-page] button[aria-current=true]');
  const scroll = (listPaint) => {
    // The list's scrolling column (its entries sat right in it before the list was virtualised).
    const box = entries().closest('[data-testid=history-list]') || entries().parentElement;
    const frames = [];
    let last = performance.now();
    const step = () => {
      const now = performance.now();
      frames.push(now - last);
      last = now;
      if (box.scrollTop + box.clientHeight >= box.scrollHeight - 1 || frames.length > 2000) {
        // The same scrolling over a plain static list in the same window: the
        // floor this machine's load sets, to judge the list's frames against.
        const plain = document.createElement('div');
        plain.style.cssText = 'position:fixed;left:0;top:0;width:256px;height:600px;overflow-y:auto;z-index:99';
        for (let i = 0; i < 2000; ++i) {
          const d = document.createElement('div');
          d.textContent = 'row ' + i;
          d.style.height = '56px';
          plain.appendChild(d);
        }
        document.body.appendChild(plain);
        const plainFrames = [];
        let plainLast = performance.now();
        const plainStep = () => {
          const t = performance.now();
          plainFrames.push(t - plainLast);
          plainLast = t;
          if (plainFrames.length > 300) {
            plain.remove();
            window.__histBench = { listPaint, frames, plainFrames, items: box.querySelectorAll('button').length,
                                   height: box.scrollHeight };
            return;
          }
          plain.scrollTop += 150;
          requestAnimationFrame(plainStep);
        };
        requestAnimationFrame(() => { plainLast = performance.now(); requestAnimationFrame(plainStep); });
        return;
      }
      box.scrollTop += 150;
      requestAnimationFrame(step);
    };
    requestAnimationFrame(() => { last = performance.now(); requestAnimationFrame(step); });
  };
  const wait = () => {
    if (entries()) requestAnimationFrame(() => scroll(performance.now() - t0));
    else requestAnimationFrame(wait);
  };
  requestAnimationFrame(wait);
  return true;
})())JS";

// The list command alone, as the page calls it: the native side with the bridge
// (the answer's text in the page), then the page's parse of it.
const char kListAlone[] = R"JS((() => {
  window.__listBench = null;
  const t0 = performance.now();
  window.webkit.messageHandlers.vantorel.postMessage(JSON.stringify({ cmd: 'session_list', headers: {}, args: {} })).then((text) => {
    const t1 = performance.now();
    const reply = JSON.parse(text);
    window.__listBench = { ms: performance.now() - t0, answered: t1 - t0, parse: performance.now() - t1,
                           bytes: text.length, count: reply.ok ? reply.value.length : -1 };
  }, (e) => { window.__listBench = { ms: -1, error: String(e) }; });
  return true;
})())JS";

// Leaving the history page between visits matters: kVisit takes the first entry it finds as the
// end of the wait, so a list still on screen would be timed as if it had just been loaded.
const char kLeave[] = R"JS((() => {
  [...document.querySelectorAll('nav[aria-label="Разделы"] button')].find((b) => b.textContent.includes('Сессия')).click();
  return true;
})())JS";

// The value at the nearest rank, p from 0 to 1, taken from a sorted copy. The 0.5 rounds the
// index: 301 frames at p = 0.95 give 285 + 0.5, cut to index 285, and p = 1.0 gives the largest.
double pct(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

}  // namespace

// Writes the sessions, starts the application on a second thread and drives its page from this one
// by running scripts and polling for what they leave in window.
int main(int argc, char** argv) {
  // atoi turns text that is not a number into 0.
  const int sessions = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int lines = argc > 2 ? std::atoi(argv[2]) : 120;
  const int visits = argc > 3 ? std::atoi(argv[3]) : 4;
  double load[3] = {};
  if (getloadavg(load, 3) > 0) std::printf("load average before: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  auto built = vantorel::build_app(std::make_unique<fw::GtkBackend>(), vantorel::build_app_context());
  if (!built) return 1;
  // A reference into what built owns, so built has to stay alive as long as app is used.
  fw::App& app = **built;
  // The files go into the profile the application itself resolves and nothing here removes them,
  // hence the need for a scratch profile.
  const fs::path dir = app.paths().data_dir / "sessions";
  fs::create_directories(dir);
  std::uintmax_t bytes = 0;
  for (int i = 0; i < sessions; ++i) {
    Json r = make_record(i, lines);
    std::string text = vantorel::session_file_text(r);
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // next one is begun.
    std::ofstream(dir / (r["id"].get<std::string>() + ".json"), std::ios::binary) << text;
    bytes += text.size();
  }
  std::printf("history: %d sessions of %d transcript lines, %.1f MB of session files\n", sessions, lines,
              static_cast<double>(bytes) / 1e6);

  std::promise<int> code;
  // The thread is never joined. A plain return from main after this point would destroy a joinable
  // std::thread and terminate the process, so the way out is the _Exit at the end.
  std::thread runner([&] { code.set_value(app.run()); });
  // Runs a script in the main window and blocks until its value arrives; a failed script gives
  // null. The callbacks capture locals by reference, which holds because f.get() keeps this frame
  // alive until the value is set. Calling it on the application's loop would deadlock, as the loop
  // would wait for itself.
  auto eval = [&](const char* script) {
    std::promise<Json> p;
    auto f = p.get_future();
    app.run_on_main([&] {
      app.window("main")->eval(script, [&](vantorel::Result<Json> r) { p.set_value(r ? *r : Json()); });
    });
    return f.get();
  };
  // Null from a script that failed early is not true either, so the poll simply goes on; it has no
  // time limit.
  while (eval("!!document.querySelector('[data-testid=page-main][data-ready=true]')") != true)
    std::this_thread::sleep_for(10ms);
  // The longest the loop every window paints from stood still: a tick every 2 ms notes the gaps.
  struct LoopWatch {
    // In milliseconds, with last at 0 until the first tick. Atomic because the loop's thread
    // writes them while this thread resets and reads longest.
    std::atomic<double> last{0}, longest{0};
  } watch;
  app.run_on_main([&] {
    // The timer is never removed and points at a local of main, one more reason main must not
    // return while the loop runs.
    g_timeout_add(
        2,
        [](gpointer p) -> gboolean {
          auto* w = static_cast<LoopWatch*>(p);
          const double now = static_cast<double>(g_get_monotonic_time()) / 1000.0;
          // Stores this tick and takes the previous one in a single step. The gap includes the
          // timer's own interval, so an idle loop reads about 2 ms, not 0.
          const double last = w->last.exchange(now);
          if (last > 0 && now - last > w->longest) w->longest = now - last;
          return G_SOURCE_CONTINUE;
        },
        &watch);
  });
  std::this_thread::sleep_for(500ms);
  for (int v = 0; v < visits; ++v) {
    watch.longest = 0;
    // The script only starts the request and returns at once. It first sets window.__listBench to
    // null, so the poll below cannot pick up the previous visit's result.
    eval(kListAlone);
    Json alone;
    // 12000 polls with 10 ms sleeps, at least two minutes. If nothing arrives the line is left out
    // and the visit still goes ahead.
    for (int i = 0; i < 12000 && !alone.is_object(); ++i) {
      std::this_thread::sleep_for(10ms);
      alone = eval("window.__listBench");
    }
    if (alone.is_object())
      std::printf("  session_list alone: %.0f ms for %d records (%.0f ms to the answer's text in the page, %.1f M "
                  "characters; %.0f ms to parse it)\n",
                  alone.value("ms", 0.0), alone.value("count", 0), alone.value("answered", 0.0),
                  alone.value("bytes", 0.0) / 1e6, alone.value("parse", 0.0));
    // Printed before the click, so it covers the list command and not the painting or scrolling.
    std::printf("    the windows' loop stood still for at most %.0f ms meanwhile\n", watch.longest.load());
    std::this_thread::sleep_for(300ms);
    eval(kVisit);
    Json res;
    for (int i = 0; i < 12000; ++i) {
      res = eval("window.__histBench");
      if (res.is_object()) break;
      std::this_thread::sleep_for(10ms);
    }
    // Ends all visits, not just this one, but still passes through the orderly shutdown below.
    if (!res.is_object()) {
      std::printf("  visit %d: the list was not painted within two minutes\n", v + 1);
      break;
    }
    // Never empty, since the script records a frame before it checks whether the bottom is
    // reached.
    std::vector<double> frames = res["frames"].get<std::vector<double>>();
    int over = 0;
    for (double f : frames) over += f > 50.0;
    std::printf("  visit %d: list painted %.0f ms after the click; scrolling %zu frames, %d entries in the document at the end "
                "(%d px): p50 %.1f ms, p95 %.1f ms, max %.1f ms, %d over 50 ms\n",
                v + 1, res["listPaint"].get<double>(), frames.size(), res["items"].get<int>(),
                res["height"].get<int>(), pct(frames, 0.5), pct(frames, 0.95), pct(frames, 1.0), over);
    // The reference is always 301 frames: 300 steps of 150 px cover 45,000 of the 112,000 px that
    // 2000 rows of 56 px make, so it does not run out of list.
    std::vector<double> plain = res["plainFrames"].get<std::vector<double>>();
    int plain_over = 0;
    for (double f : plain) plain_over += f > 50.0;
    std::printf("    a plain static list scrolled the same way: p50 %.1f ms, p95 %.1f ms, max %.1f ms, %d of %zu over 50 ms\n",
                pct(plain, 0.5), pct(plain, 0.95), pct(plain, 1.0), plain_over, plain.size());
    eval(kLeave);
    std::this_thread::sleep_for(500ms);
  }
  if (getloadavg(load, 3) > 0) std::printf("load average after: %.1f %.1f %.1f\n", load[0], load[1], load[2]);
  // _Exit does not flush stdio, so without this, output buffered for a pipe or a file would be
  // lost.
  std::fflush(stdout);
  app.exit(0);
  // Waits until app.run() has returned on its thread; its exit code is not looked at.
  code.get_future().wait();
  std::_Exit(0);
}
