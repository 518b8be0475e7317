/*
 * Keeps windows as plain state in memory and runs a real task loop around them, so code written
 * for a desktop can run without one. Setters store their value or just report success, and events
 * and channel messages go straight to the sink on the calling thread. Tasks posted from any thread
 * wait in a queue guarded by mu_, and run() takes them out one by one on the thread that called
 * it. Calls that would need a desktop or a live page answer at once, with an error or an empty
 * result.
 */
#include "framework/headless/headless_backend.h"

#include "framework/app.h"

namespace fw {

namespace {

// Refers to the app and to the backend's own sink instead of copying them, so both must outlive
// the window.
class HeadlessWindow : public Window {
 public:
  HeadlessWindow(App& app, const WindowConfig& c, const PageSink& sink)
      : app_(app), config_(c), sink_(sink), visible_(c.visible), protected_(c.content_protected),
        size_{static_cast<int>(c.width), static_cast<int>(c.height)}, url_(c.url) {}

  const std::string& label() const override { return config_.label; }
  const WindowConfig& config() const override { return config_; }
  VoidResult show() override { visible_ = true; return {}; }
  VoidResult hide() override { visible_ = false; return {}; }
  VoidResult focus() override { return {}; }
  Result<bool> is_visible() const override { return visible_; }
  VoidResult set_always_on_top(bool on) override { on_top_ = on; return {}; }
  VoidResult set_content_protected(bool on) override { protected_ = on; return {}; }
  bool content_protected() const override { return protected_; }
  VoidResult set_ignore_cursor_events(bool) override { return {}; }
  VoidResult make_panel() override { return {}; }
  VoidResult set_opacity(double) override { return {}; }
  Result<PhysicalPosition> outer_position() const override { return pos_; }
  VoidResult set_position(PhysicalPosition p) override { pos_ = p; return {}; }
  Result<PhysicalSize> inner_size() const override { return size_; }
  Result<PhysicalSize> outer_size() const override { return size_; }
  // Raises each side to the configured minimum, or to 0 if there is none, then drops the fraction.
  // With a minimum width of 400 and no minimum height, set_size(300.5, 500.9) gives 400x500.
  VoidResult set_size(double w, double h) override {
    double mw = config_.min_width.value_or(0), mh = config_.min_height.value_or(0);
    size_ = {static_cast<int>(std::max(w, mw)), static_cast<int>(std::max(h, mh))};
    return {};
  }
  double scale_factor() const override { return 1.0; }
  VoidResult start_dragging() override { return {}; }
  VoidResult start_resize_dragging(const std::string&) override { return {}; }
  std::string url() const override { return url_; }
  // An address the filter turns down leaves url_ unchanged and still reports success. Without a
  // filter every address is taken.
  VoidResult navigate(const std::string& url) override {
    if (filter_ && !filter_(url)) return {};
    url_ = url;
    return {};
  }
  VoidResult reload() override { return {}; }
  // The callback runs before eval returns, so a caller must not hold a lock that the callback
  // needs.
  void eval(const std::string&, std::function<void(Result<Json>)> done) override {
    done(vantorel::err("no page runs in a headless window"));
  }
  void eval_in_world(const std::string&, const std::string& script, std::function<void(Result<Json>)> done) override {
    eval(script, std::move(done));
  }
  void cookies(std::function<void(Result<std::vector<Cookie>>)> done) override { done(std::vector<Cookie>{}); }
  void delete_cookies(std::function<void(VoidResult)> done) override { done(VoidResult{}); }
  void delete_cookie(const Cookie&, std::function<void(VoidResult)> done) override { done(VoidResult{}); }
  void set_navigation_filter(std::function<bool(const std::string&)> allow) override { filter_ = std::move(allow); }
  std::function<bool(const std::string&)> navigation_filter() const override { return filter_; }
  // The removal is posted instead of done here, so the window is not taken away in the middle of
  // its own method. The task carries a copy of the label and no pointer to this window, so it does
  // not depend on the window still existing.
  VoidResult close() override {
    std::string label = config_.label;
    app_.run_on_main([&app = app_, label] { app.window_gone(label); });
    return {};
  }
  void deliver_event(const std::string& event, const Json& payload) override {
    if (sink_) sink_(config_.label, PageMessage{PageMessage::event, event, 0, payload});
  }
  void deliver_channel(std::uint64_t channel, const Json& message) override {
    if (sink_) sink_(config_.label, PageMessage{PageMessage::channel, "", channel, message});
  }

 private:
  App& app_;
  WindowConfig config_;
  const PageSink& sink_;
  bool visible_, on_top_ = false, protected_;
  PhysicalPosition pos_;
  PhysicalSize size_;
  std::string url_;
  std::function<bool(const std::string&)> filter_;
};

}  // namespace

Result<std::unique_ptr<Window>> HeadlessBackend::create_window(App& app, const WindowConfig& config) {
  return std::unique_ptr<Window>(std::make_unique<HeadlessWindow>(app, config, sink_));
}

void HeadlessBackend::post_main(std::function<void()> task) {
  {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

// Before run() is called main_ holds the id that stands for no thread, so the answer is false
// everywhere.
bool HeadlessBackend::on_main_thread() const { return main_.load() == std::this_thread::get_id(); }

int HeadlessBackend::run(std::function<void()> started) {
  // Set before started() is called, so that on_main_thread() is already true inside it.
  main_ = std::this_thread::get_id();
  if (started) started();
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lk(mu_);
      // The predicate covers work or a quit that arrived before the wait began, when the
      // notification had nobody to wake.
      cv_.wait(lk, [&] { return quitting_ || !queue_.empty(); });
      if (queue_.empty()) break;
      // Work already posted (answers, events) is delivered before the loop ends.
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with mu_ released, because the task may itself call post_main() or quit(), which lock
    // the same non-recursive mutex.
    task();
  }
  return code_;
}

void HeadlessBackend::quit(int code) {
  {
    std::lock_guard lk(mu_);
    // The first call decides the exit code: quit(2) followed by quit(0) makes run() return 2.
    if (quitting_) return;
    quitting_ = true;
    code_ = code;
  }
  cv_.notify_one();
}

void HeadlessBackend::set_desktop(std::vector<MonitorInfo> monitors, PhysicalPosition cursor) {
  monitors_ = std::move(monitors);
  cursor_ = cursor;
}
Result<std::vector<MonitorInfo>> HeadlessBackend::monitors() { return monitors_; }
// Takes the first monitor marked primary. A desktop with none is a success holding an empty
// optional, not an error.
Result<std::optional<MonitorInfo>> HeadlessBackend::primary_monitor() {
  for (const auto& m : monitors_)
    if (m.primary) return std::optional<MonitorInfo>(m);
  return std::optional<MonitorInfo>();
}
Result<PhysicalPosition> HeadlessBackend::cursor_position() { return cursor_; }

VoidResult HeadlessBackend::open_uri(const std::string&) { return vantorel::err("no desktop to open links in (headless)"); }
VoidResult HeadlessBackend::reveal_path(const std::string&) { return vantorel::err("no desktop to show files in (headless)"); }
void HeadlessBackend::message_dialog(const std::string&, const std::string&, const std::string&, std::function<void()> done) {
  done();
}
// Answers as a cancelled dialog, before returning to the caller.
void HeadlessBackend::file_dialog(const FileDialogOptions&, std::function<void(std::optional<std::vector<std::string>>)> done) {
  done(std::nullopt);
}

}  // namespace fw
