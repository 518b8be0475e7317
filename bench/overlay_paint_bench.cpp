// Hint latency into the overlay, in the real application (GTK + WebKit, under
// the test desktop): from the moment the main page sends a
// "session:suggestion-state" carrying one new hint batch to the moment the
// overlay paints the new card.
//
// Each event's send time is the main page's clock just before its emit. In the
// overlay a MutationObserver notes when the new card's text is in the document
// ("DOM"), then asks for an animation frame: the frame callback's clock is the
// start of the frame that paints the card ("frame": the paint follows the
// callbacks in that frame), and a message posted from that callback runs once
// the frame is done ("after paint"). Both pages read performance.timeOrigin +
// performance.now(), one timeline (checked at the start: an overlay reading
// taken between two main-page readings must fall between them). WebKit's page
// clock has 1 ms steps, so every figure may be off by up to 1 ms.
//
// The events go one at a time, the next 20 ms after the previous one was
// painted (the session engine sends hint updates at most every 60 ms).
//
// Under Xvfb WebKit composites with software GL, which makes up most of the
// time from the DOM to the frame on a busy machine; run it again with
// WEBKIT_DISABLE_COMPOSITING_MODE=1 to see the figures without it. Those are
// figures only: painted on the CPU, the transparent overlay keeps what was
// under each repaint (old text shows through the new), so it stays composited.
//
//   bench/run.sh overlay_paint          (500 events)
//   build/bench/overlay_paint_bench [EVENTS]   inside tests/support/desktop.sh
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/credentials.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "lib/run.h"
#include "util/json.h"

using vantorel::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

std::optional<Json> eval_in(fw::App& app, const std::string& label, const std::string& script) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<vantorel::Result<Json>> out;
  app.run_on_main([&] {
    auto* w = app.window(label);
    if (!w) {
      std::lock_guard lk(mu);
      out = vantorel::err("no window " + label);
      cv.notify_one();
      return;
    }
    w->eval(script, [&](vantorel::Result<Json> r) {
      std::lock_guard lk(mu);
      out = std::move(r);
      cv.notify_one();
    });
  });
  std::unique_lock lk(mu);
  if (!cv.wait_for(lk, 30s, [&] { return out.has_value(); }) || !out->ok()) return std::nullopt;
  return out->value();
}

bool wait_true(fw::App& app, const std::string& label, const std::string& expr, std::chrono::seconds limit = 60s) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    auto v = eval_in(app, label, "!!(" + expr + ")");
    if (v && *v == true) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Notes, for each event number, when the event reached the overlay's
// listeners, when its card reached the document, when its frame began and
// when the frame was done; then tells the main page, which sends the next
// event. Telling it only after the frame keeps the bench's own traffic out of
// the measured path (a driver polling the pages would share their thread).
const char* kOverlayProbe = R"JS((function () {
  window.__paint = {};
  window.__heard = {};
  const ipc = window.__VANTOREL_IPC__;
  const now = () => performance.timeOrigin + performance.now();
  const number = (text) => { const m = /bench-(\d+)/.exec(text || ""); return m && m[1]; };
  // Registered after the page's own listener, so it runs right after it.
  ipc.listen("session:suggestion-state", (e) => {
    const n = number(e.payload && e.payload.items && e.payload.items[0] && e.payload.items[0].text);
    if (n !== null && !(n in window.__heard)) window.__heard[n] = now();
  });
  const seen = new Set();
  const post = new MessageChannel();
  const after = [];
  post.port1.onmessage = () => {
    const n = after.shift();
    window.__paint[n].after = now();
    ipc.emit("bench:painted", Number(n));
  };
  new MutationObserver(() => {
    const card = document.querySelector("[data-testid=feed-batch]");
    const n = number(card && card.textContent);
    if (n === null || seen.has(n)) return;
    seen.add(n);
    window.__paint[n] = { dom: now() };
    requestAnimationFrame(() => {
      window.__paint[n].frame = now();
      after.push(n);
      post.port2.postMessage(0);
    });
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  return true;
})())JS";

// Builds the suggestion state as the session engine sends it: the new batch
// and the log of recent items. `__run` sends the events one at a time, the
// next one 20 ms after the overlay said the previous one was painted.
const char* kMainSender = R"JS((function () {
  window.__sent = {};
  window.__log = [];
  window.__send = (n) => {
    const atMs = Date.now();
    const batch = "b" + n;
    const items = [0, 1, 2].map((i) => ({ id: batch + "-" + i, at: "12:00:00", atMs, batch,
      text: i === 0 ? "bench-" + n + " Спросите, как они мерили задержку" : "Уточните, что считается готовым, пункт " + i }));
    window.__log = window.__log.concat(items).slice(-24);
    const payload = { items, generating: false, auto: false, log: window.__log };
    window.__sent[n] = performance.timeOrigin + performance.now();
    window.__VANTOREL_IPC__.emit("session:suggestion-state", payload);
    return true;
  };
  window.__painted = -1;
  window.__run = async (count) => {
    await window.__VANTOREL_IPC__.listen("bench:painted", (e) => {
      if (e.payload !== window.__painted + 1) return;
      window.__painted = e.payload;
      if (e.payload + 1 < count) setTimeout(() => window.__send(e.payload + 1), 20);
    });
    window.__send(0);
  };
  return true;
})())JS";

void report(const char* what, std::vector<double> ms) {
  if (ms.empty()) {
    std::printf("%-34s no samples\n", what);
    return;
  }
  std::sort(ms.begin(), ms.end());
  auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * ms.size()))]; };
  std::printf("%-34s n=%zu  p50=%.1f ms  p95=%.1f ms  p99=%.1f ms  max=%.1f ms\n", what, ms.size(), at(0.50),
              at(0.95), at(0.99), ms.back());
}

}  // namespace

int main(int argc, char** argv) {
  const int events = argc > 1 ? std::atoi(argv[1]) : 500;
  char tmpl[] = "/tmp/vantorel-bench-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  auto secrets = root / "private" / "secrets.json";
  vantorel::set_credential_store_factory([secrets](fw::App&) { return vantorel::file_credential_store(secrets); });
  auto built = vantorel::build_app(std::make_unique<fw::GtkBackend>(), vantorel::build_app_context());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  fw::App& app = **built;
  std::vector<double> heard, dom, frame, after;
  int failed = 0;
  std::thread driver([&] {
    const auto fail = [&](const char* why) {
      std::fprintf(stderr, "%s\n", why);
      failed = 1;
      app.exit(0);
    };
    if (!wait_true(app, "main", "document.readyState === 'complete' && window.__VANTOREL_IPC__") ||
        !wait_true(app, "overlay", "document.readyState === 'complete' && window.__VANTOREL_IPC__"))
      return fail("the pages did not load");
    eval_in(app, "main", "window.__VANTOREL_IPC__.invoke('show_overlay'); true");
    if (!wait_true(app, "overlay", "document.querySelector('[data-testid=section-hints]') && document.visibilityState === 'visible'"))
      return fail("the overlay was not shown");
    if (!eval_in(app, "overlay", kOverlayProbe) || !eval_in(app, "main", kMainSender)) return fail("the probes did not load");
    // How many frames the overlay draws in 2 s when asked for every one: the
    // frame rate the machine's load leaves it, for reading the figures.
    auto fps = eval_in(app, "overlay", "window.__frames = 0; window.__animate = true; "
                                       "(function f() { if (!window.__animate) return; window.__frames++; requestAnimationFrame(f); })(); true");
    std::this_thread::sleep_for(2s);
    auto frames = eval_in(app, "overlay", "window.__animate = false; window.__frames");
    if (fps && frames) std::printf("overlay frames drawn in 2 s when asked for each: %s\n", frames->dump().c_str());

    auto clock = [&](const char* label) {
      auto v = eval_in(app, label, "performance.timeOrigin + performance.now()");
      return v && v->is_number() ? v->get<double>() : 0.0;
    };
    double a = clock("main"), b = clock("overlay"), c = clock("main");
    std::printf("clock check: main %.1f, overlay %.1f (+%.1f ms), main %.1f (+%.1f ms)%s\n", a, b, b - a, c, c - a,
                a - 1 <= b && b <= c + 1 ? "" : "  ** the pages' clocks disagree **");

    // A quarter of a second between looks: the pages are left alone while they work.
    eval_in(app, "main", "window.__run(" + std::to_string(events) + "), true");
    for (int last = -1, stalled = 0;;) {
      std::this_thread::sleep_for(250ms);
      auto v = eval_in(app, "main", "window.__painted");
      const int painted = v && v->is_number() ? v->get<int>() : -1;
      if (painted + 1 >= events) break;
      stalled = painted == last ? stalled + 1 : 0;
      last = painted;
      if (stalled > 120) return fail("an event was never painted");
    }
    auto sent = eval_in(app, "main", "JSON.stringify(window.__sent)");
    auto paint = eval_in(app, "overlay", "JSON.stringify(window.__paint)");
    auto heard_at = eval_in(app, "overlay", "JSON.stringify(window.__heard)");
    if (!sent || !paint || !heard_at) return fail("the figures could not be read");
    Json s = Json::parse(sent->get<std::string>()), p = Json::parse(paint->get<std::string>()),
         h = Json::parse(heard_at->get<std::string>());
    for (int n = 0; n < events; ++n) {
      const std::string k = std::to_string(n);
      const double t0 = s[k].get<double>();
      if (h.contains(k)) heard.push_back(h[k].get<double>() - t0);
      dom.push_back(p[k]["dom"].get<double>() - t0);
      frame.push_back(p[k]["frame"].get<double>() - t0);
      after.push_back(p[k]["after"].get<double>() - t0);
    }
    app.exit(0);
  });
  app.run();
  driver.join();
  built->reset();
  std::error_code ec;
  fs::remove_all(root, ec);
  if (failed) return 1;
  const char* plain = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
  std::printf("suggestion state sent by the main page -> overlay, %d events, accelerated compositing %s\n", events,
              plain && *plain && std::string(plain) != "0" ? "off" : "on");
  report("event in the overlay's listeners", heard);
  report("card in the overlay's DOM", dom);
  report("frame that paints it begins", frame);
  report("that frame done (after paint)", after);
  std::printf("goal: p50 under 16 ms, p95 under 50 ms for the painted card\n");
  return 0;
}
