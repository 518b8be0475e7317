#pragma once
// Windows on GTK 3 with WebKitGTK 4.1 web views, on X11. Every GTK and WebKit
// call happens on the thread that runs the loop.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/backend.h"

namespace fw {

inline constexpr const char* kAppScheme = "vantorel";
inline constexpr const char* kAppOrigin = "vantorel://localhost";

class GtkBackend : public Backend {
 public:
  GtkBackend();
  ~GtkBackend() override;
  std::string name() const override { return "gtk"; }
  Result<std::unique_ptr<Window>> create_window(App& app, const WindowConfig& config) override;
  void post_main(std::function<void()> task) override;
  bool on_main_thread() const override;
  int run(std::function<void()> started) override;
  void quit(int code) override;
  void page_painted(const std::string& label) override;
  Result<std::vector<MonitorInfo>> monitors() override;
  Result<std::optional<MonitorInfo>> primary_monitor() override;
  Result<PhysicalPosition> cursor_position() override;
  VoidResult open_uri(const std::string& uri) override;
  VoidResult reveal_path(const std::string& path) override;
  void message_dialog(const std::string& title, const std::string& message, const std::string& kind,
                      std::function<void()> done) override;
  void file_dialog(const FileDialogOptions& options,
                   std::function<void(std::optional<std::vector<std::string>>)> done) override;

  // How long after the shown page has loaded the hidden windows' pages wait
  // for its kPagePaintedEvent (kPagePaintedWaitMs unless set before the windows exist).
  void set_page_painted_wait(unsigned ms);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace fw
