#pragma once
// The floating windows over other programs: the hints overlay and the notes
// panel (and the panel form of the region selector). Main thread only.
#include <optional>
#include <vector>

#include "framework/window.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

// Other programs can still capture these windows on X11: the flag is kept,
// its events go out, and the user is told so.
inline constexpr bool kContentProtectionEffective = false;

VoidResult show_overlay(fw::App& app);
VoidResult hide_overlay(fw::App& app);
// The new visibility.
Result<bool> toggle_overlay(fw::App& app);
Result<bool> toggle_notes_window(fw::App& app);
// Swaps the edit-mode flag; emits "overlay:edit-mode" only when it changes.
void set_edit_mode_state(fw::App& app, bool enabled);
void toggle_edit_mode(fw::App& app);
VoidResult set_overlay_click_through(fw::App& app, bool enabled);
// The error text is "label: reason" of the first window that failed.
VoidResult apply_content_protection(fw::App& app, bool enabled);
void make_panels(fw::App& app);

// Where a window that lies off every monitor goes: 40 px from the top-right
// corner of the primary monitor (else the first), or flush left/top when it
// does not fit. nullopt when the window is visible enough where it is.
struct Placement {
  fw::PhysicalPosition to;
  fw::MonitorInfo monitor;
};
std::optional<Placement> off_screen_placement(fw::PhysicalPosition pos, fw::PhysicalSize size,
                                              const std::vector<fw::MonitorInfo>& monitors,
                                              const std::optional<fw::MonitorInfo>& primary);
// Moves `window` onto a monitor when it lies off-screen; failures are silent.
void place_on_monitor(fw::App& app, fw::Window& window);

void register_overlay_commands(Dispatcher& d);

}  // namespace vantorel
