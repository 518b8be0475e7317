#pragma once
// The real application (dispatcher, commands, stores) on the in-memory window
// backend, in a scratch folder, with its event loop on a thread of its own.
// Records what the pages would receive: events, channel messages and answers,
// in the order the main loop delivers them.
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/credentials.h"
#include "framework/headless/headless_backend.h"
#include "lib/run.h"
#include "util/json.h"

namespace vantorel::generated {
fw::AppContext context_without_assets();
}

namespace vt_test {

using vantorel::Json;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantorel-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct PageRecord {
  enum Kind { event, channel_message, answer } kind;
  std::string name;        // event name
  std::uint64_t channel;   // channel id
  bool ok = true;          // answer
  Json value;
};

class HeadlessApp {
 public:
  // Points the XDG folders at `root`. Unless told otherwise, secrets go to a
  // private file under `root` so tests never share a keyring's items.
  explicit HeadlessApp(const std::filesystem::path& root, bool file_credentials = true) : root_(root) {
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    if (file_credentials) {
      auto file = root / "private" / "secrets.json";
      vantorel::set_credential_store_factory([file](fw::App&) { return vantorel::file_credential_store(file); });
    }
    auto sink = [this](const std::string&, const fw::PageMessage& m) {
      std::lock_guard lk(mu_);
      records_.push_back({m.kind == fw::PageMessage::event ? PageRecord::event : PageRecord::channel_message, m.name,
                          m.channel_id, true, m.payload});
      cv_.notify_all();
    };
    auto built = vantorel::build_app(std::make_unique<fw::HeadlessBackend>(sink),
                                     vantorel::generated::context_without_assets());
    if (!built) throw std::runtime_error(built.error());
    app_ = std::move(*built);
    loop_ = std::thread([this] { app_->run(); });
    app_->run_on_main_sync([this] { app_->event_bus().listen_all("main"); });
  }

  ~HeadlessApp() {
    app_->exit(0);
    loop_.join();
    app_.reset();
    vantorel::set_credential_store_factory({});
  }

  fw::App& app() { return *app_; }
  const std::filesystem::path& data_dir() const { return app_->paths().data_dir; }

  // Starts a call as the page of `window` would; the answer is recorded.
  void start(const std::string& command, Json args, const std::string& window = "main") {
    fw::InvokeRequest req;
    req.command = command;
    req.window = window;
    req.args = std::move(args);
    fw::Responder responder([this](bool ok, Json v) {
      // Through the main loop, like a page's answer: after what was posted before it.
      app_->run_on_main([this, ok, v = std::move(v)] {
        std::lock_guard lk(mu_);
        records_.push_back({PageRecord::answer, "", 0, ok, v});
        ++answers_;
        cv_.notify_all();
      });
    });
    app_->invoke(std::move(req), responder);
  }

  struct Answer {
    bool ok = false;
    Json value;
    std::string error() const { return value.is_string() ? value.get<std::string>() : value.dump(); }
  };

  // Runs one call and waits for its answer.
  Answer call(const std::string& command, Json args, const std::string& window = "main",
              std::chrono::seconds limit = std::chrono::seconds(60)) {
    size_t before;
    {
      std::lock_guard lk(mu_);
      before = answers_;
    }
    start(command, std::move(args), window);
    std::unique_lock lk(mu_);
    if (!cv_.wait_for(lk, limit, [&] { return answers_ > before; })) return {false, Json("no answer in time")};
    for (auto it = records_.rbegin(); it != records_.rend(); ++it)
      if (it->kind == PageRecord::answer) return {it->ok, it->value};
    return {};
  }

  std::vector<PageRecord> records() const {
    std::lock_guard lk(mu_);
    return records_;
  }
  // The messages of channel `id`, in arrival order.
  std::vector<Json> channel_messages(std::uint64_t id) const {
    std::lock_guard lk(mu_);
    std::vector<Json> out;
    for (const auto& r : records_)
      if (r.kind == PageRecord::channel_message && r.channel == id) out.push_back(r.value);
    return out;
  }
  // Waits until channel `id` has received `count` messages.
  bool wait_channel(std::uint64_t id, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, limit, [&] {
      size_t n = 0;
      for (const auto& r : records_)
        if (r.kind == PageRecord::channel_message && r.channel == id) ++n;
      return n >= count;
    });
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<fw::App> app_;
  std::thread loop_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<PageRecord> records_;
  size_t answers_ = 0;
};

}  // namespace vt_test
