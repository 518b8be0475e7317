#pragma once
// Runs an application on the GTK backend under the test desktop, with the
// test pages, and lets a test run scripts in its pages.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "framework/gtk/gtk_backend.h"
#include "../unit/harness.h"

namespace vantorel::test {

using namespace std::chrono_literals;

class GtkApp {
 public:
  using Build = std::function<Result<std::unique_ptr<fw::App>>(std::unique_ptr<fw::Backend>)>;
  explicit GtkApp(Build build = {}) {
    auto backend = std::make_unique<fw::GtkBackend>();
    auto built = build ? build(std::move(backend)) : build_app(std::move(backend), build_app_context());
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(built).value();
    thread_ = std::thread([this] { code_.set_value(app_->run()); });
    done_ = code_.get_future();
    app_->run_on_main_sync([] {});
  }
  ~GtkApp() {
    app_->exit(0);
    thread_.join();
  }
  fw::App& app() { return *app_; }

  // Evaluates an expression in a window's page; its JSON value.
  Result<Json> eval(const std::string& label, const std::string& script) {
    auto p = std::make_shared<std::promise<Result<Json>>>();
    auto f = p->get_future();
    app_->run_on_main([this, label, script, p] {
      auto* w = app_->window(label);
      if (!w) return p->set_value(err("no window " + label));
      w->eval(script, [p](Result<Json> r) { p->set_value(std::move(r)); });
    });
    if (f.wait_for(20s) != std::future_status::ready) return err("eval timed out");
    return f.get();
  }

  // Polls `expr` until it is true.
  bool wait_for(const std::string& label, const std::string& expr, std::chrono::milliseconds limit = 15s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto v = eval(label, "!!(" + expr + ")");
      if (v && *v == true) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  bool wait_ready(const std::string& label) {
    return wait_for(label, "document.readyState === 'complete' && window.__VANTOREL_IPC__");
  }

  // Runs an async expression (a promise) in the page; {ok: value} or {err: text}.
  Json await_js(const std::string& label, const std::string& promise_expr, std::chrono::milliseconds limit = 30s) {
    auto started = eval(label, "window.__t = undefined; Promise.resolve().then(() => (" + promise_expr +
                                   ")).then(v => { window.__t = {ok: v === undefined ? null : v}; }, "
                                   "e => { window.__t = {err: String(e)}; }); 0");
    if (!started) return Json{{"err", "eval: " + started.error()}};
    if (!wait_for(label, "window.__t !== undefined", limit)) return Json{{"err", "timed out"}};
    return *eval(label, "window.__t");
  }

  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (done_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }

 private:
  std::unique_ptr<fw::App> app_;
  std::thread thread_;
  std::promise<int> code_;
  std::future<int> done_;
};

}  // namespace vantorel::test
