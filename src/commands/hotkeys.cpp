/*
 * Turns the configured key combinations into system-wide registrations and routes each press to
 * its action. Applying a set drops the old registrations, registers the configurable actions and
 * the fixed model slots, then publishes the new bindings and failures in the shared state. A press
 * arrives by hotkey id, is looked up in those bindings and acts directly or emits an event.
 * Bindings and failures have a mutex each, and the two are not held together.
 */
#include "commands/hotkeys.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "commands/logging.h"
#include "commands/overlay.h"
#include "commands/snip.h"
#include "framework/app.h"
#include "lib/dispatcher.h"
#include "platform/global_shortcuts.h"

namespace vantorel {

namespace {

struct Configurable {
  const char* key;
  // Used when the settings hold no combination for this key, or only white space.
  const char* fallback;
  HotkeyAction::Kind kind;
};

constexpr Configurable kConfigurable[] = {
    {"toggleOverlay", "alt+backslash", HotkeyAction::ToggleOverlay},
    {"clickThrough", "alt+x", HotkeyAction::ClickThrough},
    {"recordTrigger", "alt+r", HotkeyAction::RecordTrigger},
    {"editMode", "alt+e", HotkeyAction::EditMode},
    {"snip", "alt+s", HotkeyAction::Snip},
    {"expand", "alt+w", HotkeyAction::Expand},
};

std::string trim_ws(const std::string& s) {
  const char* ws = " \t\n\r\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Created on first use and kept in the state. A failure to create it is not remembered, so the
// next apply tries again.
GlobalShortcuts* facility(fw::App& app) {
  auto& st = app.state<HotkeyState>();
  if (st.facility) return st.facility.get();
  GlobalShortcuts::Handler handler = [&app](const std::string& id, bool pressed) { handle_shortcut(app, id, pressed); };
  if (app.backend().name() == "gtk") {
    auto x = make_x11_shortcuts(handler);
    if (!x) {
      std::fprintf(stderr, "[shortcut] %s\n", x.error().c_str());
      return nullptr;
    }
    st.facility = std::move(*x);
  } else {
    st.facility = std::make_shared<MemoryShortcuts>(handler);
  }
  return st.facility.get();
}

// A failure is recorded under the action's key and the other actions still get their turn. Without
// a facility, every combination that parses is reported as failed.
void register_hotkey(GlobalShortcuts* f, const std::string& action_key, const std::string& combination,
                     HotkeyAction action, std::map<std::string, HotkeyAction>& bindings,
                     std::map<std::string, std::string>& failures) {
  auto parsed = parse_hotkey(combination);
  if (!parsed) {
    failures[action_key] = "непонятная комбинация «" + combination + "» (" + parsed.error() + ")";
    return;
  }
  auto reg = f ? f->register_hotkey(*parsed) : VoidResult(err("no X display for global hotkeys"));
  if (!reg) {
    failures[action_key] = "занято другой программой или не зарегистрировалось (" + reg.error() + ")";
    return;
  }
  // Keyed by the parsed id, not the user's text, because handle_shortcut looks a press up by that
  // id.
  bindings[parsed->id()] = action;
}

}  // namespace

HotkeyBindings load_hotkey_bindings(fw::App& app) {
  auto store = app.stores().open("settings.json");
  if (!store->loaded_ok()) return {};
  auto v = store->get("hotkeys");
  if (!v || !v->is_object()) return {};
  HotkeyBindings out;
  for (const auto& [k, item] : v->items()) {
    // One bad value discards the whole set, so all configurable actions use their fallbacks
    // instead of a mix.
    if (!item.is_string()) return {};
    out[k] = item.get<std::string>();
  }
  return out;
}

std::map<std::string, std::string> apply_hotkeys_from(fw::App& app, const HotkeyBindings& given) {
  GlobalShortcuts* f = facility(app);
  // Dropping the old registrations first lets an unchanged combination be registered again without
  // clashing with itself.
  if (f) (void)f->unregister_all();
  std::map<std::string, HotkeyAction> bindings;
  std::map<std::string, std::string> failures;
  for (const auto& c : kConfigurable) {
    std::string combination;
    // " alt+q " is used as "alt+q"; a value of blanks alone trims to nothing and gets the
    // fallback.
    if (auto it = given.find(c.key); it != given.end()) combination = trim_ws(it->second);
    if (combination.empty()) combination = c.fallback;
    register_hotkey(f, c.key, combination, HotkeyAction{c.kind}, bindings, failures);
  }
  // Slots 1 to 5 are fixed at alt+1 to alt+5; the given bindings are not consulted.
  for (std::uint8_t n = 1; n <= 5; ++n)
    register_hotkey(f, "modelSlot" + std::to_string(n), "alt+" + std::to_string(n),
                    HotkeyAction{HotkeyAction::ModelSlot, n}, bindings, failures);
  auto& st = app.state<HotkeyState>();
  {
    // The map is built in full before the lock is taken, so a press sees either the old set or the
    // new one.
    std::lock_guard lk(st.mu);
    st.bindings = std::move(bindings);
  }
  {
    std::lock_guard lk(st.failures_mu);
    st.failures = failures;
  }
  return failures;
}

void handle_shortcut(fw::App& app, const std::string& hotkey, bool pressed) {
  // Releases are dropped, so one press and release acts once.
  if (!pressed) return;
  std::optional<HotkeyAction> action;
  {
    auto& st = app.state<HotkeyState>();
    std::lock_guard lk(st.mu);
    auto it = st.bindings.find(hotkey);
    // The action is copied out and the lock released before it runs; holding the lock would block
    // a concurrent apply for as long as the action takes.
    if (it != st.bindings.end()) action = it->second;
  }
  if (!action) return;
  switch (action->kind) {
    case HotkeyAction::ToggleOverlay:
      (void)toggle_overlay(app);
      break;
    case HotkeyAction::ClickThrough:
      app.emit("shortcut:toggle-click-through", nullptr);
      break;
    case HotkeyAction::RecordTrigger:
      app.emit("shortcut:record-trigger", nullptr);
      break;
    case HotkeyAction::EditMode:
      toggle_edit_mode(app);
      break;
    case HotkeyAction::Snip:
      // No caller waits for the selection, so its failure can only go to the log.
      app.spawn_async([&app] {
        if (auto r = open_region_selection(app); !r) log_line(app, "snip failed: " + r.error());
      });
      break;
    case HotkeyAction::Expand:
      app.emit("shortcut:expand", nullptr);
      break;
    case HotkeyAction::ModelSlot:
      app.emit("shortcut:model-slot", action->slot);
      break;
  }
}

void register_startup_hotkeys(fw::App& app) {
  auto failures = apply_hotkeys_from(app, load_hotkey_bindings(app));
  for (const auto& [key, message] : failures) std::fprintf(stderr, "[shortcut] %s: %s\n", key.c_str(), message.c_str());
}

void register_hotkeys_commands(Dispatcher& d) {
  d.bind("apply_hotkeys", {[](CommandCall& c) -> Result<Json> {
           HotkeyBindings given;
           for (const auto& [k, v] : c.args.json("bindings").items()) given[k] = v.get<std::string>();
           // Actions absent from the call return to their fallbacks, not to their previous
           // combinations.
           return Json(apply_hotkeys_from(c.app, given));
         }});
  d.bind("get_hotkey_failures", {[](CommandCall& c) -> Result<Json> {
           auto& st = c.app.state<HotkeyState>();
           std::lock_guard lk(st.failures_mu);
           return Json(st.failures);
         }});
}

}  // namespace vantorel
