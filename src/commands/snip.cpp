/*
 * Takes a region screenshot from opening the selector to handing over the picture.
 * open_region_selection finds the monitor, sets selection_open in SnipBackdrop and shows the
 * selector window; finish_region_selection spends that flag, hides the window, captures the
 * rectangle and leaves it as a data URL in LastCapture for take_last_capture to collect. Opening
 * and finishing wait for work they post to the main thread, so they belong on another thread. Each
 * of the two shared states is read and written under its own mutex.
 */
#include "commands/snip.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "framework/app.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"
#include "platform/png_encode.h"
#include "platform/x11_grab.h"
#include "util/base64.h"

namespace vantorel {

namespace {

// A plain wait used twice: before the selector is shown, so its page can take up the new backdrop,
// and after it is hidden, so the screen can redraw before the grab.
constexpr auto kSettle = std::chrono::milliseconds(150);
constexpr const char* kNoSelection = "выделение области не открыто";

// The window starts hidden and unfocused because open_region_selection first moves and resizes it
// to cover a monitor; 400 x 300 is only the size it is created with.
fw::WindowConfig snip_window_config() {
  fw::WindowConfig c;
  c.label = "snip";
  c.url = "snip.html";
  c.title = "Выделение области";
  c.width = 400;
  c.height = 300;
  c.resizable = false;
  c.decorations = false;
  c.transparent = true;
  c.always_on_top = true;
  c.shadow = false;
  c.content_protected = true;
  c.visible = false;
  c.focus = false;
  return c;
}

// Runs `fn` on the main thread and hands back its result. An application
// that is closing may never run it: the caller then gets a failure instead of
// waiting for ever (and keeping the exit path waiting for this task).
template <class T>
T on_main(fw::App& app, std::function<T()> fn) {
  // Shared with the posted task, which may still run after the wait below has given up. Whatever
  // `fn` captures by reference must outlive such a late run too.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  app.run_on_main([promise, fn = std::move(fn)] { promise->set_value(fn()); });
  // The ten seconds cover both the queueing and the run of `fn`. T has to be a Result type, since
  // the time-out is returned as an err.
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return err("the application is closing");
  return future.get();
}

// Blocks the caller until the pool has run `fn`, with no time limit. A standard exception thrown
// by `fn` comes back as an ordinary error, so the waiting caller still gets a value.
template <class T>
Result<T> on_blocking_pool(fw::App& app, std::function<Result<T>()> fn) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto future = promise->get_future();
  app.spawn_blocking([promise, fn = std::move(fn)] {
    try {
      promise->set_value(fn());
    } catch (const std::exception& e) {
      promise->set_value(err(std::string("the capture ended abnormally: ") + e.what()));
    }
  });
  return future.get();
}

std::string png_data_url(const std::string& png) { return "data:image/png;base64," + base64_encode(png); }

// The right and bottom edges are exclusive, so side-by-side monitors never both claim a point: one
// at x = 1920 and 1920 wide holds 1920 to 3839. The 64-bit origin keeps the sums from overflowing.
bool contains(const fw::MonitorInfo& m, fw::PhysicalPosition p) {
  std::int64_t mx = m.position.x, my = m.position.y;
  return p.x >= mx && p.x < mx + m.size.width && p.y >= my && p.y < my + m.size.height;
}

// A window that was never created counts as dismissed.
VoidResult dismiss_snip_window(fw::App& app) {
  return on_main<VoidResult>(app, [&app]() -> VoidResult {
    auto* w = app.window("snip");
    if (!w) return {};
    return w->hide();
  });
}

// Spends the selection that open_region_selection armed; false when none is open.
bool take_selection(fw::App& app) {
  auto& st = app.state<SnipBackdrop>();
  std::lock_guard lk(st.mu);
  // Reading and clearing under one lock means that two finish calls cannot both spend the same
  // selection.
  return std::exchange(st.selection_open, false);
}

}  // namespace

// Works in three hops: the main thread picks the monitor, the blocking pool takes the backdrop if
// one is needed, and the main thread places and shows the window. The flag is set only after the
// first hop has succeeded.
VoidResult open_region_selection(fw::App& app) {
  struct Target {
    fw::MonitorInfo monitor;
    double scale = 1;
  };
  auto target = on_main<Result<Target>>(app, [&app]() -> Result<Target> {
    fw::Window* w = app.window("snip");
    if (!w) {
      // Finishing and cancelling only hide the window, so a later selection normally finds it by
      // its label and creates nothing.
      auto created = app.create_window(snip_window_config());
      if (!created) return err(created.error());
      w = *created;
    }
    auto cursor = app.backend().cursor_position();
    if (!cursor) return err(cursor.error());
    auto monitors = app.backend().monitors();
    if (!monitors) return err(monitors.error());
    for (const auto& m : *monitors)
      if (contains(m, *cursor)) return Target{m, w->scale_factor()};
    // The pointer can lie in a gap between monitors of different sizes. The primary one then
    // serves; the double test tells a failed query from an answer of "none".
    auto primary = app.backend().primary_monitor();
    if (!primary || !*primary) return err("монитор не найден");
    return Target{**primary, w->scale_factor()};
  });
  if (!target) return err(target.error());
  const fw::MonitorInfo& m = target->monitor;

  // Without a compositing manager a transparent selector shows black, so it
  // draws over a frozen picture of the monitor instead of the live screen.
  std::optional<std::string> backdrop;
  if (!x11::compositing_manager_running()) {
    auto png = on_blocking_pool<std::string>(app, [m]() -> Result<std::string> {
      auto image = x11::grab_rect(m.position.x, m.position.y, m.size.width, m.size.height);
      if (!image) return err(image.error());
      return encode_png(*image);
    });
    // A failed grab does not stop the selection: the backdrop stays empty and snip_backdrop
    // reports it as not opaque.
    if (png) backdrop = png_data_url(*png);
  }
  {
    auto& st = app.state<SnipBackdrop>();
    std::lock_guard lk(st.mu);
    // Stored before the event goes out, so a page that answers it by calling snip_backdrop reads
    // this selection's state. An empty value also clears the picture of an earlier selection.
    st.data_url = std::move(backdrop);
    st.selection_open = true;
  }
  app.emit("snip:backdrop", nullptr);
  std::this_thread::sleep_for(kSettle);

  return on_main<VoidResult>(app, [&app, mon = target->monitor, scale = target->scale]() -> VoidResult {
    // Looked up again, because the window may have gone since the first hop.
    auto* w = app.window("snip");
    if (!w) return err("window not found");
    if (auto r = w->set_position(mon.position); !r) return r;
    double s = scale > 0 ? scale : 1;
    // The monitor's size is in physical pixels and is divided by the scale: 3840 pixels at scale 2
    // become 1920. Placing and sizing come before show, so the selector does not appear at its old
    // place first.
    if (auto r = w->set_size(mon.size.width / s, mon.size.height / s); !r) return r;
    if (auto r = w->show(); !r) return r;
    if (auto r = w->set_always_on_top(true); !r) return r;
    return w->focus();
  });
}

// The centre decides the monitor, and the crop is then limited to it. With a 1920-wide monitor at
// 0, x = 1800 and width = 200 give centre 1900, left 1800 and room for 120, so the crop is 120
// wide.
Result<CropPlan> plan_region_crop(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                  const std::vector<x11::Monitor>& monitors) {
  // Sizes count as signed 32-bit values, the sum is taken in 64 bits so a
  // selection near the ends of the range cannot wrap onto another monitor.
  const std::int64_t cx = static_cast<std::int64_t>(x) + static_cast<std::int32_t>(width) / 2;
  const std::int64_t cy = static_cast<std::int64_t>(y) + static_cast<std::int32_t>(height) / 2;
  for (std::size_t i = 0; i < monitors.size(); ++i) {
    const std::int64_t mx = monitors[i].x, my = monitors[i].y, mw = monitors[i].width, mh = monitors[i].height;
    if (!(mx <= cx && cx < mx + mw && my <= cy && cy < my + mh)) continue;
    // The offset is held between 0 and the last column, so at least one column is left to crop.
    const std::int64_t left = std::clamp<std::int64_t>(static_cast<std::int64_t>(x) - mx, 0, std::max<std::int64_t>(0, mw - 1));
    const std::int64_t top = std::clamp<std::int64_t>(static_cast<std::int64_t>(y) - my, 0, std::max<std::int64_t>(0, mh - 1));
    const std::int64_t room_w = left > mw ? 0 : mw - left, room_h = top > mh ? 0 : mh - top;
    // A zero size becomes one pixel, so the plan never describes an empty image.
    const std::int64_t cw = std::max<std::int64_t>(1, std::min<std::int64_t>(width, room_w));
    const std::int64_t ch = std::max<std::int64_t>(1, std::min<std::int64_t>(height, room_h));
    return CropPlan{i, static_cast<int>(left), static_cast<int>(top), static_cast<int>(cw), static_cast<int>(ch)};
  }
  return err("монитор с выделенной областью не найден");
}

Result<std::string> capture_region_png(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height) {
  auto monitors = x11::list_monitors();
  if (!monitors) return err("список мониторов: " + monitors.error());
  auto plan = plan_region_crop(x, y, width, height, *monitors);
  if (!plan) return err(plan.error());
  const auto& m = (*monitors)[plan->monitor];
  // The whole monitor is grabbed and cropped afterwards, because the plan's offsets count from the
  // monitor's own corner.
  auto image = x11::grab_rect(m.x, m.y, static_cast<int>(m.width), static_cast<int>(m.height));
  if (!image) return err("захват экрана: " + image.error());
  auto png = encode_png(image->crop(plan->left, plan->top, plan->width, plan->height));
  if (!png) return err("кодирование PNG: " + png.error());
  return png;
}

void register_snip_commands(Dispatcher& d) {
  d.bind("start_region_selection", {[](CommandCall& c) -> Result<Json> {
           if (auto r = open_region_selection(c.app); !r) return err(r.error());
           return Json(nullptr);
         }});
  d.bind("finish_region_selection", {[](CommandCall& c) -> Result<Json> {
           // Spent before anything else, so a repeated finish is refused, and after a failure
           // further down a new selection has to be started.
           if (!take_selection(c.app)) return err(kNoSelection);
           auto x = static_cast<std::int32_t>(c.args.integer("x"));
           auto y = static_cast<std::int32_t>(c.args.integer("y"));
           auto width = static_cast<std::uint32_t>(c.args.u64("width"));
           auto height = static_cast<std::uint32_t>(c.args.u64("height"));
           // The selector has to be off the screen before the grab, or it could appear in the
           // picture.
           if (auto r = dismiss_snip_window(c.app); !r) return err(r.error());
           std::this_thread::sleep_for(kSettle);
           auto png = on_blocking_pool<std::string>(c.app, [=] { return capture_region_png(x, y, width, height); });
           if (!png) return err(png.error());
           {
             auto& st = c.app.state<LastCapture>();
             std::lock_guard lk(st.mu);
             st.data_url = png_data_url(*png);
           }
           // Sent after the picture is stored, so a listener can fetch it at once. The sizes are
           // those asked for; the PNG is smaller where the crop met the monitor's edge.
           c.app.emit("snip:ready", Json{{"width", width}, {"height", height}});
           return Json(nullptr);
         }});
  d.bind("cancel_region_selection", {[](CommandCall& c) -> Result<Json> {
           (void)take_selection(c.app);
           // Runs whether or not a selection was open, so cancelling twice succeeds.
           auto* w = c.app.window("snip");
           if (w)
             if (auto r = w->hide(); !r) return err(r.error());
           return Json(nullptr);
         }});
  // Leaves the picture in place, so the page can ask for it again, for instance after a reload.
  d.bind("snip_backdrop", {[](CommandCall& c) -> Result<Json> {
           auto& st = c.app.state<SnipBackdrop>();
           std::lock_guard lk(st.mu);
           return Json{{"opaque", st.data_url.has_value()}, {"image", st.data_url ? Json(*st.data_url) : Json(nullptr)}};
         }});
  d.bind("take_last_capture", {[](CommandCall& c) -> Result<Json> {
           auto& st = c.app.state<LastCapture>();
           std::lock_guard lk(st.mu);
           // Hands the capture over once: the next call gets null until another capture is stored.
           auto v = std::exchange(st.data_url, std::nullopt);
           return v ? Json(*v) : Json(nullptr);
         }});
}

}  // namespace vantorel
