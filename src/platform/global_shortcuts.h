#pragma once
// System-wide key combinations: the parser of the combination texts that the
// pages write ("alt+backslash", "ctrl+shift+k") and the facility that
// registers them and reports presses.
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantorel {

enum HotkeyModifier : unsigned { kModCtrl = 1, kModAlt = 2, kModShift = 4, kModSuper = 8 };

struct Hotkey {
  unsigned modifiers = 0;
  std::string key;  // canonical key name: "a", "3", "f5", "backslash", ...
  // The canonical text, modifiers in the order ctrl, alt, shift, super: "alt+shift+k".
  std::string id() const;
};

// Case-insensitive; parts joined by "+". The error text says what is wrong.
Result<Hotkey> parse_hotkey(std::string_view text);

class GlobalShortcuts {
 public:
  // Runs on the main thread: the hotkey's id and true for a press, false for a release.
  using Handler = std::function<void(const std::string& id, bool pressed)>;
  virtual ~GlobalShortcuts() = default;
  // The error text is the system's reason for refusing.
  virtual VoidResult register_hotkey(const Hotkey& hotkey) = 0;
  virtual VoidResult unregister_all() = 0;
};

// Grabs on the X root window, read on the GLib main loop. Main thread only.
Result<std::unique_ptr<GlobalShortcuts>> make_x11_shortcuts(GlobalShortcuts::Handler handler);

// Keeps registrations in memory, for the window-less backend and for tests:
// `press` plays a press and release as the keyboard would.
class MemoryShortcuts : public GlobalShortcuts {
 public:
  explicit MemoryShortcuts(Handler handler = {}) : handler_(std::move(handler)) {}
  VoidResult register_hotkey(const Hotkey& hotkey) override;
  VoidResult unregister_all() override;
  void set_handler(Handler handler) { handler_ = std::move(handler); }
  // Combinations that "another program" holds: registering them fails.
  void hold_elsewhere(const std::string& id);
  std::set<std::string> registered() const;
  // False when the combination is not registered (nothing is delivered).
  bool press(const std::string& id);

 private:
  mutable std::mutex mu_;
  Handler handler_;
  std::set<std::string> registered_, taken_;
};

}  // namespace vantorel
