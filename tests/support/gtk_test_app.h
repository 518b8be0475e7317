#pragma once
// The real application on GTK, in a scratch folder, under the test desktop
// (tests/support/desktop.sh): its loop runs on a thread of its own, commands
// go in like a page's, and the pages' own view is reached through scripts.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "lib/run.h"
#include "util/atomic_file.h"
#include "util/json.h"

namespace vantorel::testing {

namespace fs = std::filesystem;

struct GtkOutcome {
  bool ok = false;
  Json value;
  std::string error() const { return !ok && value.is_string() ? value.get<std::string>() : ""; }
};

class GtkTestApp {
 public:
  // `root` names the scratch folder and is taken as it is, for an instance
  // that follows another over the same folder; by default a fresh one.
  explicit GtkTestApp(const Json& settings = Json::object(), fs::path root = {}) {
    root_ = root.empty() ? fs::temp_directory_path() / ("vt-gtk-" + std::to_string(::getpid())) : root;
    if (root.empty()) fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    ::setenv("HOME", (root_ / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    fs::path data = root_ / "data" / "com.vantorel.desktop";
    fs::create_directories(data);
    if (!settings.empty()) (void)write_file_atomic(data / "settings.json", dump(settings));
    auto built = build_app(std::make_unique<fw::GtkBackend>(), build_app_context());
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    // WebKit hangs in the clean-up of a loop thread that ends: the thread
    // stays parked once the loop is over and the process ends around it.
    loop_ = std::thread([this] {
      app_->run();
      ended_.set_value();
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    });
    // Posting before the loop owns the GLib context would run the task on
    // this thread: wait until the loop has taken it.
    for (int i = 0; i < 1000 && g_main_context_acquire(nullptr); ++i) {
      g_main_context_release(nullptr);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 1000; ++i) {
      bool ready = false;
      app_->run_on_main_sync([&] { ready = app_->window("main") != nullptr; });
      if (ready) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~GtkTestApp() {
    app_->exit(0);
    ended_.get_future().wait();
    loop_.detach();
    app_.reset();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fw::App& app() { return *app_; }
  void on_main(const std::function<void()>& fn) { app_->run_on_main_sync(fn); }

  GtkOutcome call(const std::string& name, const Json& args = Json::object()) {
    fw::InvokeRequest req;
    req.command = name;
    req.window = "main";
    req.args = args;
    auto done = std::make_shared<std::promise<GtkOutcome>>();
    auto future = done->get_future();
    fw::Responder responder([done](bool ok, Json v) { done->set_value(GtkOutcome{ok, std::move(v)}); });
    app_->invoke(std::move(req), responder);
    return future.get();
  }

  // Evaluates `script` in a window's page and gives back its JSON value.
  Json eval(const std::string& label, const std::string& script) {
    auto done = std::make_shared<std::promise<Json>>();
    auto future = done->get_future();
    app_->run_on_main([this, label, script, done] {
      auto* w = app_->window(label);
      if (!w) return done->set_value(nullptr);
      w->eval(script, [done](Result<Json> r) { done->set_value(r ? *r : Json(nullptr)); });
    });
    return future.get();
  }

  // Makes the main page record every `event` it receives in window.__seen[event].
  void record_events(const std::string& event) {
    for (int i = 0; i < 500; ++i) {
      // The page may still be loading: try again until the native side has the listener.
      eval("main", "window.__seen = window.__seen || {};"
                   "window.__VANTOREL_IPC__ && !window.__seen[" + Json(event).dump() + "] && (window.__seen[" +
                       Json(event).dump() + "] = [], window.__VANTOREL_IPC__.listen(" + Json(event).dump() +
                       ", e => window.__seen[" + Json(event).dump() + "].push(e.payload))); 1");
      bool listening = false;
      on_main([&] { listening = app_->event_bus().listens("main", event); });
      if (listening) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the main page never listened to " << event;
  }
  Json seen(const std::string& event) {
    return eval("main", "(window.__seen && window.__seen[" + Json(event).dump() + "]) || []");
  }

 private:
  fs::path root_;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  std::promise<void> ended_;
};

// Runs a shell command of the test desktop; its exit status.
inline int sh(const std::string& command) { return std::system(command.c_str()); }

inline void settle(int ms = 300) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace vantorel::testing
