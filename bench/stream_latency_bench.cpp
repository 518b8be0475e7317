// Delta latency of ai_stream: from the moment a scripted provider on loopback
// writes an event to the moment the consumer has it, for
//   1. a page of the real application (GTK + WebKit, under the test desktop):
//      its channel handler's clock, and
//   2. vantorel-cli: the line it prints, read from its standard output.
// Each event carries the wall-clock time of its write in microseconds.
//
//   bench/run.sh stream_latency      (10000 deltas, one every 1000 us)
//   build/bench/stream_latency_bench [DELTAS] [GAP_US]   inside tests/support/desktop.sh
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "../tests/support/fake_http_server.h"
#include "commands/credentials.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "lib/run.h"
#include "util/atomic_file.h"
#include "util/json.h"

using vantorel::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Wall-clock microseconds since the epoch. The system clock is used because the stamp is compared
// with readings taken in other processes, and a page can rebuild the same scale from
// performance.timeOrigin.
double now_us() {
  return std::chrono::duration<double, std::micro>(std::chrono::system_clock::now().time_since_epoch()).count();
}

vt_test::Script stream_script(int deltas, int gap_us) {
  // The script is the SSE head, then one generator step per delta, then the end marker.
  vt_test::Script s{vt_test::Step::w(vt_test::sse_head())};
  for (int i = 0; i < deltas; ++i) {
    // The last delta carries a finish reason, since StreamReply::finish() reports an answer
    // without one as interrupted.
    bool last = i + 1 == deltas;
    s.push_back(vt_test::Step::gen([gap_us, last] {
      // The sleep comes before the clock is read, so the gap between deltas is not counted as
      // latency.
      std::this_thread::sleep_for(std::chrono::microseconds(gap_us));
      char buf[160];
      // The stamp ends in a space, which std::stod stops at when the consumer reads the number
      // back.
      std::snprintf(buf, sizeof buf, "data: {\"choices\":[{\"delta\":{\"content\":\"%.1f \"}%s}]}\n\n", now_us(),
                    last ? ",\"finish_reason\":\"stop\"" : "");
      return std::string(buf);
    }));
  }
  s.push_back(vt_test::Step::w("data: [DONE]\n\n"));
  return s;
}

// Takes the latencies by value because it sorts them; the caller's vector keeps its order and is
// used again.
void report(const char* what, std::vector<double> lat_us) {
  if (lat_us.empty()) {
    std::printf("%-28s no deltas\n", what);
    return;
  }
  std::sort(lat_us.begin(), lat_us.end());
  // The index is q times the count, cut to a whole number: with 4 values p90 reads index 3 (3.6
  // cut), with 10000 values p50 reads index 5000.
  auto at = [&](double q) { return lat_us[std::min(lat_us.size() - 1, static_cast<size_t>(q * lat_us.size()))]; };
  std::printf("%-28s n=%zu  p50=%.3f ms  p90=%.3f ms  p99=%.3f ms  max=%.3f ms\n", what, lat_us.size(),
              at(0.50) / 1000, at(0.90) / 1000, at(0.99) / 1000, lat_us.back() / 1000);
}

// Must run before the app is built or the child is forked, since both find their folders through
// these variables. The user key is needed because choose_api_key refuses a custom base URL without
// one.
void prepare_folders(const fs::path& root, const std::string& base_url) {
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  auto settings = root / "data" / "com.vantorel.desktop" / "settings.json";
  fs::create_directories(settings.parent_path());
  (void)vantorel::write_file_atomic(settings, Json{{"zenroApiKey", "sk-bench"}, {"zenroBaseUrl", base_url}}.dump());
}

// Runs a script in the main window and waits for its value. Call it from a thread other than the
// main one: the script is posted to the main loop, which has to stay free to run it. The result is
// nullopt when the script fails or no answer comes within 30 s.
std::optional<Json> eval_in_page(fw::App& app, const std::string& script) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<vantorel::Result<Json>> out;
  app.run_on_main([&] {
    auto* w = app.window("main");
    if (!w) return;
    w->eval(script, [&](vantorel::Result<Json> r) {
      std::lock_guard lk(mu);
      out = std::move(r);
      cv.notify_one();
    });
  });
  std::unique_lock lk(mu);
  // The predicate also covers an answer that arrived before the wait began, whose notification
  // nobody heard.
  if (!cv.wait_for(lk, 30s, [&] { return out.has_value(); }) || !out->ok()) return std::nullopt;
  return out->value();
}

// app.run() occupies the calling thread, so a second thread drives the page: it waits for loading,
// starts the stream, polls for its end, collects the numbers and asks the app to exit.
std::vector<double> page_latencies(const fs::path& root, int deltas, int gap_us) {
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) { return stream_script(deltas, gap_us); });
  prepare_folders(root / "page", server.base_url());
  auto secrets = root / "page" / "private" / "secrets.json";
  // Set before build_app, so that the app is built with a credential store inside the bench
  // folder.
  vantorel::set_credential_store_factory([secrets](fw::App&) { return vantorel::file_credential_store(secrets); });
  auto built = vantorel::build_app(std::make_unique<fw::GtkBackend>(), vantorel::build_app_context());
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return {};
  }
  fw::App& app = **built;
  std::vector<double> lat;
  std::thread driver([&] {
    // 600 tries with 50 ms pauses give the page about 30 s, plus the time of the evaluations, to
    // load and offer its IPC object.
    for (int i = 0; i < 600; ++i) {
      auto v = eval_in_page(app, "window.__VANTOREL_IPC__ && document.readyState === 'complete' ? 'yes' : 'no'");
      if (v && *v == "yes") break;
      std::this_thread::sleep_for(50ms);
    }
    // The handler only notes the clock; the numbers are read after the stream.
    eval_in_page(app, R"JS((function () {
      const ipc = window.__VANTOREL_IPC__;
      window.__t = [];
      window.__done = false;
      const ch = new ipc.Channel();
      ch.onmessage = (m) => { window.__t.push(performance.timeOrigin + performance.now(), m); };
      ipc.invoke("ai_stream", { model: "m", messages: [{ role: "user", content: "x" }], onDelta: ch })
        .then(() => { window.__done = true; }, (e) => { window.__done = String(e); });
      return true;
    })())JS");
    for (;;) {
      // An empty string means the stream still runs, 'ok' means it ended well, and other text is
      // the error the command was rejected with.
      auto v = eval_in_page(app, "window.__done === true ? 'ok' : (window.__done ? window.__done : '')");
      if (v && v->is_string() && !v->get<std::string>().empty()) {
        if (*v != "ok") std::fprintf(stderr, "ai_stream failed: %s\n", v->get<std::string>().c_str());
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    // The array crosses over as one JSON string, which is parsed here.
    auto all = eval_in_page(app, "JSON.stringify(window.__t)");
    if (all && all->is_string()) {
      Json t = Json::parse(all->get<std::string>());
      // The array alternates clock reading and message. The page's clock is in milliseconds:
      // 1700000000002.0 ms becomes 1700000000002000 us, and less a stamp of 1700000000000500 it
      // gives 1500 us.
      for (size_t i = 0; i + 1 < t.size(); i += 2)
        lat.push_back(t[i].get<double>() * 1000.0 - std::stod(t[i + 1].get<std::string>()));
    }
    // Ends app.run(). The driver is joined before the app is destroyed because it holds a
    // reference to it, and the join also makes `lat` ready to read.
    app.exit(0);
  });
  app.run();
  driver.join();
  built->reset();
  return lat;
}

// Runs the CLI as a child with its standard output on a pipe. The child inherits the XDG variables
// set by prepare_folders, so it reads the settings that point to this server.
std::vector<double> cli_latencies(const fs::path& root, int deltas, int gap_us) {
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) { return stream_script(deltas, gap_us); });
  prepare_folders(root / "cli", server.base_url());
  int out[2];
  if (::pipe(out) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const char* args = R"({"model":"m","messages":[{"role":"user","content":"x"}],"onDelta":{"__channel":"d"}})";
    ::execl(VANTOREL_CLI, VANTOREL_CLI, "invoke", "ai_stream", args, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::vector<double> lat;
  std::string pending;
  char buf[65536];
  for (;;) {
    // Zero means the child closed its output. That end can show up only because the parent has
    // closed its own copy of the write end.
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    // Read once per chunk and before parsing, so the cost of parsing here stays out of the
    // figures. Lines that arrive in one read share this time.
    double t = now_us();
    pending.append(buf, static_cast<size_t>(n));
    size_t nl;
    // A line cut by the end of a read stays in `pending` and is timed by the read that completes
    // it.
    while ((nl = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      auto j = vantorel::parse_json(line);
      // Lines without a channel message are not deltas and are skipped.
      if (j && j->contains("channel")) lat.push_back(t - std::stod((*j)["message"].get<std::string>()));
    }
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return lat;
}

}  // namespace

int main(int argc, char** argv) {
  // ai_stream gives its request 90 s, so deltas times gap has to stay below that. The defaults
  // need at least 10 s for each of the two consumers.
  int deltas = argc > 1 ? std::atoi(argv[1]) : 10000;
  int gap_us = argc > 2 ? std::atoi(argv[2]) : 1000;
  char tmpl[] = "/tmp/vantorel-bench-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  std::printf("ai_stream delta latency, %d deltas, one every %d us, loopback\n", deltas, gap_us);
  // WebKit gives pages a clock of 1 ms steps, which reads up to 1 ms early:
  // the true latency lies between the two figures.
  auto page = page_latencies(root, deltas, gap_us);
  report("page handler, as read", page);
  for (auto& v : page) v += 1000.0;
  report("page handler, upper bound", page);
  report("vantorel-cli output line", cli_latencies(root, deltas, gap_us));
  std::error_code ec;
  // The error_code overload keeps a failed clean-up from throwing after the results are printed.
  fs::remove_all(root, ec);
  return 0;
}
