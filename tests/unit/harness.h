#pragma once
// Runs a real application on the in-memory backend in a thread of its own
// (which becomes its main thread) and lets a test call it like a page.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "framework/headless/headless_backend.h"
#include "lib/run.h"
#include "util/json.h"

namespace vantorel::test {

namespace fs = std::filesystem;

// A fresh folder for one test, set as the XDG folders.
class ScratchHome {
 public:
  ScratchHome() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("vantorel-test-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(dir_);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  ~ScratchHome() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& dir() const { return dir_; }
  fs::path data() const { return dir_ / "data" / "com.vantorel.desktop"; }
  fs::path logs() const { return dir_ / "state" / "com.vantorel.desktop" / "logs"; }

 private:
  fs::path dir_;
};

struct Answer {
  bool ok;
  Json value;
};

class RunningApp {
 public:
  // Builds with `build` (default: the real application) and runs it.
  explicit RunningApp(std::function<Result<std::unique_ptr<fw::App>>(std::unique_ptr<fw::Backend>)> build = {}) {
    auto sink = [this](const std::string& window, const fw::PageMessage& m) {
      std::lock_guard lk(mu_);
      pages_.push_back({window, m});
    };
    auto backend = std::make_unique<fw::HeadlessBackend>(sink);
    auto built = build ? build(std::move(backend)) : build_app(std::move(backend), build_app_context());
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(built).value();
    thread_ = std::thread([this] { code_.set_value(app_->run()); });
    done_ = code_.get_future();
    app_->run_on_main_sync([] {});  // windows exist and start-up has run
  }
  ~RunningApp() {
    app_->exit(0);
    thread_.join();
  }

  fw::App& app() { return *app_; }

  Answer invoke(const std::string& command, Json args = Json::object(), const std::string& window = "main") {
    fw::InvokeRequest req;
    req.command = command;
    req.args = std::move(args);
    req.window = window;
    return call(std::move(req));
  }

  Answer call(fw::InvokeRequest req) {
    std::promise<Answer> p;
    auto f = p.get_future();
    auto shared = std::make_shared<std::promise<Answer>>(std::move(p));
    fw::Responder r([this, shared](bool ok, Json v) {
      // Like a page: the answer passes through the main loop after what was posted before it.
      app_->run_on_main([shared, ok, v] { shared->set_value({ok, v}); });
    });
    app_->invoke(std::move(req), r);
    return f.get();
  }

  std::vector<std::pair<std::string, fw::PageMessage>> page_messages() {
    std::lock_guard lk(mu_);
    return pages_;
  }

  // Waits for the application to end by itself; nullopt on time-out.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    if (done_.wait_for(limit) != std::future_status::ready) return std::nullopt;
    return done_.get();
  }

 private:
  std::unique_ptr<fw::App> app_;
  std::thread thread_;
  std::promise<int> code_;
  std::future<int> done_;
  std::mutex mu_;
  std::vector<std::pair<std::string, fw::PageMessage>> pages_;
};

}  // namespace vantorel::test
