/*
 * Builds an application on a headless backend and runs its loop on a thread of its own, while the
 * test thread calls commands and reads the results. Both kinds of call go through send(), which
 * blocks until the answer has passed through the main loop. Event messages collect in events_
 * under mu_ until take_events() hands them over. The home and XDG folders are set through the
 * process environment, so a second TestApp redirects them for the whole process.
 */
#pragma once
// The real application on the in-memory window backend, in a scratch folder:
// commands go in like a page's, events come out in delivery order.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "framework/app.h"
#include "framework/headless/headless_backend.h"
#include "lib/run.h"
#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel::generated {
fw::AppContext context_without_assets();
}

namespace vantorel::testing {

namespace fs = std::filesystem;

struct Outcome {
  bool ok = false;
  Json value;
  // An error value that is not a string also reads as "", just like success, so check `ok` as
  // well.
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : ""; }
};

struct Event {
  std::string name;
  Json payload;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints events readably when a comparison
// fails.
inline void PrintTo(const Event& e, std::ostream* os) { *os << e.name << " " << vantorel::dump(e.payload); }

class TestApp {
 public:
  // `before_run` sees the built application before its loop and start-up run.
  explicit TestApp(std::function<void(fw::App&, fw::HeadlessBackend&)> before_run = {},
                   std::function<void(const fs::path& root)> prepare_files = {}) {
    // The process id keeps parallel test processes apart and the counter keeps apps within one
    // process apart: process 4242 gets vt-test-4242-0, then vt-test-4242-1. Leftovers under a
    // reused id are removed first.
    root_ = fs::temp_directory_path() / ("vt-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Runs before the application is built, so files put here are already in place at start-up.
    if (prepare_files) prepare_files(root_);
    auto backend = std::make_unique<fw::HeadlessBackend>([this](const std::string&, const fw::PageMessage& m) {
      if (m.kind != fw::PageMessage::event) return;
      // Guards against the test thread, which empties events_ while messages may still be coming
      // in.
      std::lock_guard lk(mu_);
      events_.push_back({m.name, m.payload});
    });
    // Taken before the move below, which leaves `backend` empty; the pointer does not own the
    // object.
    backend_ = backend.get();
    auto built = build_app(std::move(backend), generated::context_without_assets());
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    // The loop thread does not exist yet, so the hook has the application to itself.
    if (before_run) before_run(*app_, *backend_);
    loop_ = std::thread([this] { app_->run(); });
    // Waits for the loop to run this, so "main" is subscribed to all events before the constructor
    // returns.
    app_->run_on_main_sync([this] { app_->event_bus().listen_all("main"); });
  }
  ~TestApp() {
    // The order matters: the loop thread uses app_ until join() returns, so the application may be
    // destroyed only after that, and its files removed last.
    app_->exit(0);
    loop_.join();
    app_.reset();
    std::error_code ec;
    // The error_code form reports failure without throwing, which a destructor must not do.
    fs::remove_all(root_, ec);
  }

  fw::App& app() { return *app_; }
  fw::HeadlessBackend& backend() { return *backend_; }
  const fs::path& root() const { return root_; }
  fs::path data_dir() const { return app_->paths().data_dir; }
  fs::path home() const { return root_ / "home"; }

  Outcome call(const std::string& name, const Json& args = Json::object()) {
    fw::InvokeRequest req;
    req.command = name;
    req.window = "main";
    req.args = args;
    return send(std::move(req));
  }
  Outcome call_raw(const std::string& name, std::string body, std::map<std::string, std::string> headers = {}) {
    fw::InvokeRequest req;
    req.command = name;
    req.window = "main";
    req.raw = true;
    req.body = std::move(body);
    req.headers = std::move(headers);
    return send(std::move(req));
  }

  // Events delivered so far (waits for the main loop to pass what is queued).
  std::vector<Event> take_events() {
    // Done before mu_ is taken: the event handler needs the same lock, so waiting for the loop
    // while holding it could block both threads.
    app_->run_on_main_sync([] {});
    std::lock_guard lk(mu_);
    // Leaves the list empty, so each event is returned once.
    return std::exchange(events_, {});
  }
  std::vector<std::string> take_event_names() {
    std::vector<std::string> out;
    for (auto& e : take_events()) out.push_back(e.name);
    return out;
  }

  void on_main(const std::function<void()>& fn) { app_->run_on_main_sync(fn); }

  std::string log_text() {
    auto t = vantorel::read_file(app_->paths().log_dir / "vantorel.log");
    return t ? *t : "";
  }

  void write_settings(const Json& settings) {
    fs::create_directories(data_dir());
    // ASSERT_TRUE needs a void function and leaves only this one; the calling test carries on
    // after a failure.
    ASSERT_TRUE(vantorel::write_file_atomic(data_dir() / "settings.json", vantorel::dump(settings)).ok());
    auto store = app_->stores().open("settings.json");
    // The file was written without going through the store, so values it already holds would be
    // stale without a reload.
    ASSERT_TRUE(store->reload().ok());
  }

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  Outcome send(fw::InvokeRequest req) {
    // These locals are captured by reference below. That holds because send() does not return
    // before the answer is stored, so a called command has to respond.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Outcome> out;
    fw::Responder responder([&](bool ok, Json v) {
      // Through the loop, so the events a command posted come first.
      app_->run_on_main([&, ok, v = std::move(v)] {
        // The lock is held through the notify, so the waiting thread cannot return and destroy
        // `cv` while it is still in use.
        std::lock_guard lk(mu);
        out = Outcome{ok, v};
        cv.notify_one();
      });
    });
    app_->invoke(std::move(req), responder);
    std::unique_lock lk(mu);
    // The predicate covers an answer that came before the wait began.
    cv.wait(lk, [&] { return out.has_value(); });
    return *out;
  }

  fs::path root_;
  fw::HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  std::mutex mu_;
  std::vector<Event> events_;
};

}  // namespace vantorel::testing
