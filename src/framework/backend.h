#pragma once
// What a windowing toolkit provides to the framework. One implementation over
// GTK/WebKitGTK, one in memory for tests and the developer tool.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/context.h"
#include "framework/window.h"

namespace fw {

class App;

struct FileDialogOptions {
  bool save = false;
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;  // name, extensions
};

// A shown page emits this event once it has painted its first frame with its
// content: the hidden windows' pages, held back until then, start loading.
inline constexpr const char* kPagePaintedEvent = "page:painted";
// How long after the shown page has loaded the hidden ones wait for that event.
inline constexpr unsigned kPagePaintedWaitMs = 2000;

class Backend {
 public:
  virtual ~Backend() = default;
  virtual std::string name() const = 0;
  // Main thread.
  virtual Result<std::unique_ptr<Window>> create_window(App& app, const WindowConfig& config) = 0;
  // Any thread: runs `task` on the main thread, in posting order.
  virtual void post_main(std::function<void()> task) = 0;
  virtual bool on_main_thread() const = 0;
  // Runs the event loop on the calling thread (which becomes the main thread);
  // `started` runs inside the loop first. Returns the exit code given to quit.
  virtual int run(std::function<void()> started) = 0;
  // Any thread: ends the event loop with `code`.
  virtual void quit(int code) = 0;
  // Main thread: the page of window `label` emitted kPagePaintedEvent.
  virtual void page_painted(const std::string& label) { (void)label; }

  // The desktop's monitors and pointer (main thread).
  virtual Result<std::vector<MonitorInfo>> monitors() = 0;
  // nullopt when the desktop names no primary monitor.
  virtual Result<std::optional<MonitorInfo>> primary_monitor() = 0;
  virtual Result<PhysicalPosition> cursor_position() = 0;

  // Desktop services of the plugins (main thread).
  virtual VoidResult open_uri(const std::string& uri) = 0;
  virtual VoidResult reveal_path(const std::string& path) = 0;
  virtual void message_dialog(const std::string& title, const std::string& message,
                              const std::string& kind, std::function<void()> done) = 0;
  virtual void file_dialog(const FileDialogOptions& options,
                           std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
};

}  // namespace fw
