#pragma once
// Windows in memory: for tests and the developer tool. A window's "page" is a
// sink that sees the events and channel messages sent to it.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "framework/backend.h"

namespace fw {

struct PageMessage {
  enum Kind { event, channel } kind;
  std::string name;       // event name
  std::uint64_t channel_id;
  Json payload;
};
using PageSink = std::function<void(const std::string& window, const PageMessage&)>;

class HeadlessBackend : public Backend {
 public:
  explicit HeadlessBackend(PageSink sink = {}) : sink_(std::move(sink)) {}
  std::string name() const override { return "headless"; }
  Result<std::unique_ptr<Window>> create_window(App& app, const WindowConfig& config) override;
  void post_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  int run(std::function<void()> started) override;
  void quit(int code) override;
  Result<std::vector<MonitorInfo>> monitors() override;
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Result<PhysicalPosition> cursor_position() override;
  VoidResult open_uri(const std::string& uri) override;
  VoidResult reveal_path(const std::string& path) override;
  void message_dialog(const std::string&, const std::string&, const std::string&, std::function<void()> done) override;
  void file_dialog(const FileDialogOptions&, std::function<void(std::optional<std::vector<std::string>>)> done) override;

  const PageSink& sink() const { return sink_; }
  // The desktop that the windows pretend to be on: one 1920x1080 primary
  // monitor at the origin and the pointer at (0, 0) unless set.
  void set_desktop(std::vector<MonitorInfo> monitors, PhysicalPosition cursor = {});

 private:
  PageSink sink_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool quitting_ = false;
  int code_ = 0;
  std::atomic<std::thread::id> main_{};
  std::vector<MonitorInfo> monitors_{MonitorInfo{"screen", {0, 0}, {1920, 1080}, true}};
  PhysicalPosition cursor_;
};

}  // namespace fw
