// The small prompt window in the bottom-right corner that offers to record an
// interview stage that is about to start.
#include <chrono>
#include <cmath>
#include <thread>

#include "commands/kabinet/kabinet.h"
#include "framework/app.h"
#include "framework/window.h"
#include "lib/dispatcher.h"
#include "platform/x11_display.h"
#include "util/utf8.h"

namespace vantorel::kabinet {

namespace {

constexpr const char* kLabel = "kabinet-prompt";

// Tells show whether a window was there, and so whether to wait before reusing the label.
bool close_prompt(fw::App& app) {
  fw::Window* w = app.window(kLabel);
  if (!w) return false;
  (void)w->close();
  return true;
}

// The first `count` characters of `text`, read leniently: text from a page is valid UTF-8.
std::string cut(const std::string& text, std::size_t count) {
  if (utf8_error(text)) return std::string(utf8_prefix(utf8_lossy(text), count));
  return std::string(utf8_prefix(text, count));
}

Result<Json> show(fw::App& app, const std::string& title, const std::string& subtitle, const std::string& stage) {
  bool had = false;
  app.run_on_main_sync([&] { had = close_prompt(app); });
  // The wait runs on the pool thread, between two visits to the main thread, so the main loop
  // stays free to finish closing the old window before a new one takes the same label.
  if (had) std::this_thread::sleep_for(std::chrono::milliseconds(80));

  fw::WindowConfig cfg;
  cfg.label = kLabel;
  cfg.url = prompt_page(title, subtitle, stage);
  cfg.title = "Собес начинается";
  cfg.width = 380;
  cfg.height = 148;
  cfg.resizable = false;
  cfg.decorations = false;
  cfg.transparent = true;
  cfg.always_on_top = true;
  cfg.shadow = true;
  cfg.content_protected = true;
  // Hidden until it has been moved, so it does not flash up elsewhere first.
  cfg.visible = false;
  cfg.focus = false;

  std::optional<x11::Monitor> primary;
  // An X server with one output often flags none as primary: the first one stands in.
  if (auto monitors = x11::list_monitors(); monitors.ok() && !monitors->empty()) {
    // Copied, because the list is gone after this if statement while the position is worked out
    // later.
    primary = monitors->front();
    for (const auto& m : *monitors)
      if (m.primary) primary = m;
  }

  VoidResult outcome;
  app.run_on_main_sync([&] {
    auto created = app.create_window(cfg);
    if (!created) {
      outcome = err(created.error());
      return;
    }
    fw::Window* w = *created;
    if (primary) (void)w->set_position(prompt_position(primary->x, primary->y, primary->width, primary->height,
                                                       w->scale_factor()));
    if (auto shown = w->show(); !shown) {
      outcome = shown;
      return;
    }
    (void)w->set_always_on_top(true);
  });
  if (!outcome) return err(outcome.error());
  return Json();
}

}  // namespace

std::string percent(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps the hex index within 0 to 15 for bytes above 127. The letter "я" is
  // the bytes D1 8F and becomes %D1%8F.
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Cutting comes before encoding, so the limits count characters and no escape is split. A title of
// 120 Cyrillic letters, two bytes each, grows to 720 characters.
std::string prompt_page(const std::string& title, const std::string& subtitle, const std::string& stage) {
  return "prompt.html?title=" + percent(cut(title, 120)) + "&subtitle=" + percent(cut(subtitle, 160)) +
         "&stage=" + percent(cut(stage, 64));
}

// The scaled window size (380 by 148, as set in show), a margin of 24 and another 48 at the bottom
// come off the monitor's far corner. A 1920 by 1080 monitor at 0,0 gives 1516,860 at scale 1 and
// 1314,750 at scale 1.5.
fw::PhysicalPosition prompt_position(int x, int y, unsigned width, unsigned height, double scale) {
  // The cast keeps a negative x from wrapping when an unsigned width is added.
  double px = x + static_cast<double>(width) - 380 * scale - 24 * scale;
  double py = y + static_cast<double>(height) - 148 * scale - 24 * scale - 48 * scale;
  return {static_cast<int>(std::trunc(px)), static_cast<int>(std::trunc(py))};
}

void register_prompt_commands(Dispatcher& d) {
  Binding b;
  // show sleeps and waits for the main thread, so it must not run there.
  b.runner = Runner::blocking_pool;
  b.handler = [](CommandCall& c) {
    return show(c.app, c.args.str("title"), c.args.str("subtitle"), c.args.str("stageId"));
  };
  d.bind("kabinet_prompt_show", b);
  d.bind("kabinet_prompt_hide", {[](CommandCall& c) -> Result<Json> {
           close_prompt(c.app);
           return Json();
         }});
}

}  // namespace vantorel::kabinet
