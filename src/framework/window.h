#pragma once
// A window by label. Every method runs on the main thread only; other threads
// go through App::run_on_main.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/context.h"
#include "util/json.h"
#include "util/result.h"

namespace fw {

using vantorel::Json;
using vantorel::Result;
using vantorel::VoidResult;

struct PhysicalPosition {
  int x = 0, y = 0;
};
struct PhysicalSize {
  int width = 0, height = 0;
};

// A monitor of the desktop, in physical pixels.
struct MonitorInfo {
  std::string name;
  PhysicalPosition position;
  PhysicalSize size;
  bool primary = false;
};

struct Cookie {
  std::string name, value, domain, path;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const std::string& label() const = 0;
  virtual const WindowConfig& config() const = 0;

  virtual VoidResult show() = 0;
  virtual VoidResult hide() = 0;
  virtual VoidResult focus() = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual VoidResult set_always_on_top(bool on) = 0;
  virtual VoidResult set_content_protected(bool on) = 0;
  virtual bool content_protected() const = 0;
  // Mouse events pass through to what lies below when true.
  virtual VoidResult set_ignore_cursor_events(bool ignore) = 0;
  // Non-activating floating panel: keep-above, all workspaces, no taskbar entry, no focus taken.
  virtual VoidResult make_panel() = 0;
  virtual VoidResult set_opacity(double opacity) = 0;

  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual VoidResult set_position(PhysicalPosition p) = 0;
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual VoidResult set_size(double logical_width, double logical_height) = 0;
  virtual double scale_factor() const = 0;
  virtual VoidResult start_dragging() = 0;
  virtual VoidResult start_resize_dragging(const std::string& direction) = 0;

  virtual std::string url() const = 0;
  virtual VoidResult navigate(const std::string& url) = 0;
  // Loads the window's own page anew after its process ended. A page that keeps
  // bringing its process down is left ended: once it has ended more than three
  // times in a row, each within 30 s of being loaded again, this refuses.
  virtual VoidResult reload() = 0;
  // Evaluates `script` in the page; `done` gets the JSON of its value, or the failure.
  virtual void eval(const std::string& script, std::function<void(Result<Json>)> done) = 0;
  // The same in the named script world of the page: it shares the document but
  // not the page's own script globals, which can neither see nor replace what
  // runs there. Evaluations with the same world name share that world.
  virtual void eval_in_world(const std::string& world, const std::string& script,
                             std::function<void(Result<Json>)> done) = 0;
  virtual void cookies(std::function<void(Result<std::vector<Cookie>>)> done) = 0;
  virtual void delete_cookies(std::function<void(VoidResult)> done) = 0;
  // Deletes the one cookie with this name, domain and path.
  virtual void delete_cookie(const Cookie& cookie, std::function<void(VoidResult)> done) = 0;
  // Decides which top-level navigations a remote window may make.
  virtual void set_navigation_filter(std::function<bool(const std::string& url)> allow) = 0;
  // The filter in place (empty: none), so that a caller can wrap it.
  virtual std::function<bool(const std::string& url)> navigation_filter() const = 0;
  virtual VoidResult close() = 0;

  // Page link: an event or a channel message for this window's page.
  virtual void deliver_event(const std::string& event, const Json& payload) = 0;
  virtual void deliver_channel(std::uint64_t channel, const Json& message) = 0;
};

}  // namespace fw
