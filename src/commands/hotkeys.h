#pragma once
// System-wide key combinations from the settings and what each press does.
#include <map>
#include <string>

#include "lib/managed_state.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

using HotkeyBindings = std::map<std::string, std::string>;  // action key -> combination text

// The `hotkeys` object of settings.json; empty when it is missing or holds a
// value that is not a string.
HotkeyBindings load_hotkey_bindings(fw::App& app);
// Replaces every registration; answers action key -> failure message.
std::map<std::string, std::string> apply_hotkeys_from(fw::App& app, const HotkeyBindings& bindings);
// The facility's handler: a press of a registered hotkey performs its action.
void handle_shortcut(fw::App& app, const std::string& hotkey, bool pressed);
// Start-up: registers the settings' hotkeys, one standard-error line per failure.
void register_startup_hotkeys(fw::App& app);

void register_hotkeys_commands(Dispatcher& d);

}  // namespace vantorel
