/*
 * Shows, hides and places the overlay and notes windows, and binds these actions to command names
 * on the dispatcher. Both windows go through the same placement check before they appear, so one
 * left on a detached monitor comes back into view. The edit mode flag lives in the app's managed
 * OverlayUiState; hiding the overlay, turning click-through on and turning content protection off
 * all clear it through one setter. Changes to the overlay's state are emitted after the window
 * call has succeeded, and a failed call returns its error before the event.
 */
#include "commands/overlay.h"

#include <algorithm>
#include <cstdint>

#include "commands/logging.h"
#include "framework/app.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"

namespace vantorel {

namespace {

constexpr const char* kOverlayMissing = "overlay window not found";
constexpr const char* kNotesMissing = "окно заметок не найдено";

// On success the pointer inside is never null, so callers test the result once and then
// dereference twice.
Result<fw::Window*> overlay_window(fw::App& app) {
  if (auto* w = app.window("overlay")) return w;
  return err(kOverlayMissing);
}

Result<Json> to_null(const VoidResult& r) {
  if (!r) return err(r.error());
  return Json(nullptr);
}

}  // namespace

// Returns nothing when the window may stay where it is: no monitor is known, or one monitor alone
// shows enough of it. Parts visible on different monitors are not added up.
std::optional<Placement> off_screen_placement(fw::PhysicalPosition pos, fw::PhysicalSize size,
                                              const std::vector<fw::MonitorInfo>& monitors,
                                              const std::optional<fw::MonitorInfo>& primary) {
  if (monitors.empty()) return std::nullopt;
  // 64-bit sums: a rectangle near the ends of the 32-bit range must not wrap.
  const std::int64_t x = pos.x, y = pos.y, w = size.width, h = size.height;
  // A window smaller than 80 pixels on a side must be visible along that whole side: one 60 wide
  // needs all 60.
  const std::int64_t need_w = std::min<std::int64_t>(w, 80), need_h = std::min<std::int64_t>(h, 80);
  for (const auto& m : monitors) {
    const std::int64_t mx = m.position.x, my = m.position.y, mw = m.size.width, mh = m.size.height;
    // The overlap is negative when the two are apart. A window at x 1900, 400 wide, on a monitor
    // spanning 0 to 1920 gives 1920 - 1900 = 20, too little to count as visible.
    std::int64_t ow = std::min(mx + mw, x + w) - std::max(mx, x);
    std::int64_t oh = std::min(my + mh, y + h) - std::max(my, y);
    if (ow >= need_w && oh >= need_h) return std::nullopt;
  }
  const fw::MonitorInfo& target = primary ? *primary : monitors.front();
  const std::int64_t slack_x = std::max<std::int64_t>(0, target.size.width - w);
  const std::int64_t slack_y = std::max<std::int64_t>(0, target.size.height - h);
  // Keeps a 40 pixel gap to the right edge: a 400 wide window on a 1920 wide monitor at 0 has
  // slack 1520 and lands at 1480. With less than 40 to spare it starts at the monitor's left edge.
  std::int64_t nx = target.position.x + (slack_x >= 40 ? slack_x - 40 : 0);
  // The gap at the top shrinks with the free height, down to 0 for a window as tall as the monitor
  // or taller, so its top edge stays on screen.
  std::int64_t ny = target.position.y + std::min<std::int64_t>(slack_y, 40);
  return Placement{{static_cast<int>(nx), static_cast<int>(ny)}, target};
}

// Best effort: when the geometry or the monitor list can't be read, the window stays put and the
// caller still shows it.
void place_on_monitor(fw::App& app, fw::Window& window) {
  auto pos = window.outer_position();
  auto size = window.outer_size();
  if (!pos || !size) return;
  auto monitors = app.backend().monitors();
  if (!monitors || monitors->empty()) return;
  auto primary = app.backend().primary_monitor();
  // A failed query for the primary monitor counts as having none, and the first monitor listed
  // becomes the target.
  auto target = off_screen_placement(*pos, *size, *monitors, primary ? *primary : std::nullopt);
  if (!target) return;
  const auto& m = target->monitor;
  log_line(app, "[overlay] off-screen at (" + std::to_string(pos->x) + "," + std::to_string(pos->y) + ") " +
                    std::to_string(size->width) + "x" + std::to_string(size->height) + " \u2014 moved to (" +
                    std::to_string(target->to.x) + "," + std::to_string(target->to.y) + ") on monitor " +
                    std::to_string(m.size.width) + "x" + std::to_string(m.size.height) + " at (" +
                    std::to_string(m.position.x) + "," + std::to_string(m.position.y) + ")");
  (void)window.set_position(target->to);
}

VoidResult show_overlay(fw::App& app) {
  auto w = overlay_window(app);
  if (!w) return err(w.error());
  // Moved while still hidden, so it doesn't flash up at the old position.
  place_on_monitor(app, **w);
  if (auto r = (*w)->show(); !r) return r;
  if (auto r = (*w)->set_always_on_top(true); !r) return r;
  app.emit_state("overlay:visibility", Json{{"visible", true}});
  log_line(app, "[overlay] shown");
  return {};
}

VoidResult hide_overlay(fw::App& app) {
  auto w = overlay_window(app);
  if (!w) return err(w.error());
  if (auto r = (*w)->hide(); !r) return r;
  // Reached only once the window is really hidden; a failed hide leaves edit mode as it was.
  set_edit_mode_state(app, false);
  app.emit_state("overlay:visibility", Json{{"visible", false}});
  log_line(app, "[overlay] hidden");
  return {};
}

Result<bool> toggle_overlay(fw::App& app) {
  auto w = overlay_window(app);
  if (!w) return err(w.error());
  // The window itself is asked rather than a remembered flag. The returned bool is the new
  // visibility.
  auto visible = (*w)->is_visible();
  if (!visible) return err(visible.error());
  if (*visible) {
    if (auto r = hide_overlay(app); !r) return err(r.error());
    return false;
  }
  if (auto r = show_overlay(app); !r) return err(r.error());
  return true;
}

// Unlike the overlay, this emits no state event; the caller learns the new visibility from the
// returned bool.
Result<bool> toggle_notes_window(fw::App& app) {
  auto* w = app.window("notes");
  if (!w) return err(kNotesMissing);
  auto visible = w->is_visible();
  if (!visible) return err(visible.error());
  if (*visible) {
    if (auto r = w->hide(); !r) return err(r.error());
    log_line(app, "[notes] hidden");
    return false;
  }
  place_on_monitor(app, *w);
  if (auto r = w->show(); !r) return err(r.error());
  if (auto r = w->set_always_on_top(true); !r) return err(r.error());
  log_line(app, "[notes] shown");
  return true;
}

void set_edit_mode_state(fw::App& app, bool enabled) {
  // The exchange hands back the old value in the same step, so setting the value already held
  // emits nothing.
  bool previous = app.state<OverlayUiState>().edit_active.exchange(enabled);
  if (previous != enabled) app.emit_state("overlay:edit-mode", enabled);
}

void toggle_edit_mode(fw::App& app) {
  set_edit_mode_state(app, !app.state<OverlayUiState>().edit_active.load());
}

VoidResult set_overlay_click_through(fw::App& app, bool enabled) {
  // Done before the window lookup, so edit mode ends even if the overlay is missing. Turning
  // click-through off doesn't bring edit mode back.
  if (enabled) set_edit_mode_state(app, false);
  auto w = overlay_window(app);
  if (!w) return err(w.error());
  if (auto r = (*w)->set_ignore_cursor_events(enabled); !r) return r;
  app.emit_state("overlay:click-through", enabled);
  return {};
}

// Missing windows are skipped. The first failure ends the loop with the window's label before the
// error text, and windows already handled keep the new setting.
VoidResult apply_content_protection(fw::App& app, bool enabled) {
  for (const char* label : {"main", "overlay", "notes"}) {
    auto* w = app.window(label);
    if (!w) continue;
    if (auto r = w->set_content_protected(enabled); !r) return err(std::string(label) + ": " + r.error());
  }
  if (!enabled) set_edit_mode_state(app, false);
  return {};
}

void make_panels(fw::App& app) {
  for (const char* label : {"overlay", "notes", "snip"})
    if (auto* w = app.window(label)) (void)w->make_panel();
}

void register_overlay_commands(Dispatcher& d) {
  d.bind("show_overlay", {[](CommandCall& c) { return to_null(show_overlay(c.app)); }});
  d.bind("hide_overlay", {[](CommandCall& c) { return to_null(hide_overlay(c.app)); }});
  d.bind("toggle_overlay", {[](CommandCall& c) -> Result<Json> {
           auto r = toggle_overlay(c.app);
           if (!r) return err(r.error());
           return Json(*r);
         }});
  d.bind("is_overlay_visible", {[](CommandCall& c) -> Result<Json> {
           auto w = overlay_window(c.app);
           if (!w) return err(w.error());
           auto v = (*w)->is_visible();
           if (!v) return err(v.error());
           return Json(*v);
         }});
  d.bind("toggle_notes_window", {[](CommandCall& c) -> Result<Json> {
           auto r = toggle_notes_window(c.app);
           if (!r) return err(r.error());
           return Json(*r);
         }});
  d.bind("is_notes_window_visible", {[](CommandCall& c) -> Result<Json> {
           // A missing notes window answers false here, while a missing overlay is an error in its
           // own query.
           auto* w = c.app.window("notes");
           if (!w) return Json(false);
           auto v = w->is_visible();
           if (!v) return err(v.error());
           return Json(*v);
         }});
  d.bind("set_edit_mode", {[](CommandCall& c) -> Result<Json> {
           set_edit_mode_state(c.app, c.args.boolean("enabled"));
           return Json(nullptr);
         }});
  d.bind("set_overlay_click_through",
         {[](CommandCall& c) { return to_null(set_overlay_click_through(c.app, c.args.boolean("enabled"))); }});
  d.bind("set_content_protection", {[](CommandCall& c) -> Result<Json> {
           bool enabled = c.args.boolean("enabled");
           if (auto r = apply_content_protection(c.app, enabled); !r) return err(r.error());
           // Announced only after every window present has accepted the setting.
           c.app.emit_state("app:content-protection", enabled);
           return Json(nullptr);
         }});
  // Window opacity is the pages' own business (CSS); nothing to do natively.
  d.bind("set_window_opacity", {[](CommandCall&) -> Result<Json> { return Json(nullptr); }});
}

}  // namespace vantorel
