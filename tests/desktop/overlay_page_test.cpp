// The overlay page and the region selector in the real application (GTK and
// WebKit under the test desktop), driven with the real pointer: xdotool
// presses the page's buttons and drags, and what follows is read back from
// the X server, the pages and a scripted provider on the loopback.
#include <gdk/gdk.h>

#include <sstream>

#include "../support/app_fixture.h"
#include "../support/fake_http_server.h"
#include "../support/png_read.h"
#include "../support/shell.h"
// After the test headers: X11 defines macros (None, Bool) that they use as names.
#include "../support/x_windows.h"
#include "commands/snip.h"
#include "framework/assets.h"
#include "framework/gtk/gtk_backend.h"

namespace vantorel::generated {
std::vector<fw::EmbeddedAsset> shipped_page_assets();
}

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using vt_test::ClickTarget;
using vt_test::GtkApp;
using vt_test::shell_output;
using vt_test::shell_status;
using vt_test::Step;
using vt_test::Streams;

const std::string kOverlayTitle = "Ванторел · Оверлей";
const std::string kSnipTitle = "Выделение области";

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const Box&) const = default;
};

void PrintTo(const Box& b, std::ostream* os) { *os << b.width << "x" << b.height << "+" << b.x << "+" << b.y; }

// Where the X server has the visible window of that title (its frame's root
// position and its size); nullopt while no such window is mapped.
std::optional<Box> x_geometry(const std::string& title) {
  std::istringstream out(shell_output(
      "xdotool search --onlyvisible --name '^" + title + "$' getwindowgeometry --shell", Streams::stdout_only));
  Box b;
  int seen = 0;
  for (std::string line; std::getline(out, line);) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq);
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") b.x = value, ++seen;
    if (key == "Y") b.y = value, ++seen;
    if (key == "WIDTH") b.width = value, ++seen;
    if (key == "HEIGHT") b.height = value, ++seen;
  }
  if (seen != 4) return std::nullopt;
  return b;
}

// Polls `done` until it holds or `limit` passes (before an application exists to wait with).
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  for (auto end = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool xdo(const std::string& args) { return shell_status("xdotool " + args) == 0; }
std::string at(int x, int y) { return std::to_string(x) + " " + std::to_string(y); }

// The application with the pages it ships (the tests' own build embeds small test pages).
vt_test::AppOptions with_pages() {
  return vt_test::shipped([](std::unique_ptr<fw::Backend> backend) {
    fw::AppContext ctx = build_app_context();
    ctx.assets = generated::shipped_page_assets();
    return build_app(std::move(backend), ctx);
  });
}

// The real application with its overlay shown at `where`, its page loaded.
class OverlayPage {
 public:
  explicit OverlayPage(vt_test::AppOptions o = with_pages(), std::pair<int, int> where = {1300, 100})
      : app(o) {
    EXPECT_TRUE(app.wait_ready("main"));
    app.on_main([&] { (void)app.app().window("overlay")->set_position({where.first, where.second}); });
    EXPECT_TRUE(app.call("show_overlay").ok);
    EXPECT_TRUE(app.wait_ready("overlay"));
    EXPECT_TRUE(app.wait_js("overlay", "document.querySelector('[data-testid=page-overlay]')"));
    EXPECT_TRUE(app.wait_until([&] {
      auto b = x_geometry(kOverlayTitle);
      return b && b->x == where.first && b->y == where.second && b->width == 440 && b->height == 640;
    })) << "the overlay never stood at its place in its size";
  }

  // The screen point at the centre of the overlay's element `selector`.
  std::pair<int, int> centre_of(const std::string& selector) {
    auto rect = app.eval("overlay", "(() => { const r = document.querySelector(" + Json(selector).dump() +
                                        ").getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    auto win = x_geometry(kOverlayTitle);
    if (!rect || !rect->is_array() || !win) {
      ADD_FAILURE() << "no element " << selector << " on the shown overlay";
      return {0, 0};
    }
    return {win->x + static_cast<int>((*rect)[0].get<double>()), win->y + static_cast<int>((*rect)[1].get<double>())};
  }
  // Clicks the overlay's element `selector` with the real pointer.
  bool click(const std::string& selector) {
    auto [x, y] = centre_of(selector);
    return xdo("mousemove " + at(x, y) + " click 1");
  }
  bool overlay_at(const Box& want) {
    auto b = x_geometry(kOverlayTitle);
    return b && *b == want;
  }

  GtkApp app;
};

// Buttons by their accessible name (the tooltip behaviour takes the `title` attributes over).
std::string by_name(const std::string& name) { return "[aria-label=" + Json(name).dump() + "]"; }

TEST(OverlayPageDesktop, CollapsesToAStripAndBackAndMovesByItsHeader) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  OverlayPage o;
  GtkApp& t = o.app;
  const Box expanded{1300, 100, 440, 640};

  // The header's buttons are out of the drag area: pressing one leaves the window where it is.
  ASSERT_TRUE(o.click(by_name("Свернуть в полоску")));
  ASSERT_TRUE(t.wait_until([&] { return o.overlay_at({1300, 100, 440, 42}); }))
      << "collapsed, the window is not a strip of 42 px: " << ::testing::PrintToString(x_geometry(kOverlayTitle));
  EXPECT_TRUE(t.wait_js("overlay", "document.querySelector('[data-testid=page-overlay]').dataset.collapsed === 'true' && "
                                   "!document.querySelector('[data-testid=overlay-body]')"));
  ASSERT_TRUE(o.click(by_name("Развернуть оверлей")));
  ASSERT_TRUE(t.wait_until([&] { return o.overlay_at(expanded); }))
      << "expanded, the window did not get its size back: " << ::testing::PrintToString(x_geometry(kOverlayTitle));
  EXPECT_TRUE(t.wait_js("overlay", "document.querySelector('[data-testid=overlay-body]')"));

  // A press on the header's grip, then the pointer moves with the button held.
  ASSERT_TRUE(t.eval("overlay", "window.__pressed = 0; window.addEventListener('mousedown', () => window.__pressed++, "
                                "true); 1"));
  const int grip_x = 1300 + 14, grip_y = 100 + 20;
  ASSERT_TRUE(xdo("mousemove " + at(grip_x, grip_y) + " mousedown 1"));
  ASSERT_TRUE(t.wait_js("overlay", "window.__pressed === 1")) << "the page never got the press";
  // The page asked for the move as it handled the press; once the native side has
  // handled that request and sent it on, the window manager takes its start point
  // from the press, so every later motion counts from there.
  t.on_main([] {});
  t.on_main([] { gdk_display_flush(gdk_display_get_default()); });
  const int dx = -260, dy = 150;
  const Box moved{1300 + dx, 100 + dy, 440, 640};
  // The first motion may still reach the window manager before its move began:
  // moving on between two points keeps giving it one that counts.
  bool followed = t.wait_until([&] {
    return xdo("mousemove " + at(grip_x + dx - 1, grip_y + dy) + " mousemove " + at(grip_x + dx, grip_y + dy)) &&
           t.wait_until([&] { return o.overlay_at(moved); }, 200ms);
  });
  ASSERT_TRUE(xdo("mouseup 1"));
  ASSERT_TRUE(followed) << "the window did not follow the pointer: " << ::testing::PrintToString(x_geometry(kOverlayTitle));
  fw::PhysicalPosition native;
  ASSERT_TRUE(t.wait_until([&] {
    t.on_main([&] { native = *t.app().window("overlay")->outer_position(); });
    return native.x == moved.x && native.y == moved.y && o.overlay_at(moved);
  })) << "after the release the window is at " << native.x << "," << native.y;
}

TEST(OverlayPageDesktop, ClickThroughFromItsButtonLetsClicksReachTheWindowBelowUntilTheHotkey) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  // Right of the main window (centred, 1140 wide): the overlay lies over it, and
  // (1800, 800) is on it alone, a mark that an earlier click has been dealt with.
  ClickTarget below(1250, 50, 600, 800);
  ASSERT_TRUE(eventually([&] { return below.on_top_at(1800, 800) && below.on_top_at(1600, 400); }));
  OverlayPage o;
  GtkApp& t = o.app;
  const auto click_and_mark = [&](int x, int y) { return xdo("mousemove " + at(x, y) + " click 1 mousemove 1800 800 click 1"); };
  const auto presses_reach = [&](int n) { return t.wait_until([&] { return below.presses() >= n; }); };
  const char* strip = "document.querySelector('[data-testid=overlay-click-through-strip]')";
  ASSERT_TRUE(t.wait_until([&] { return !below.on_top_at(1600, 400); })) << "the overlay never covered the point";
  const int before = below.presses();

  ASSERT_TRUE(click_and_mark(1600, 400));
  ASSERT_TRUE(presses_reach(before + 1));
  EXPECT_EQ(below.presses(), before + 1) << "the overlay takes the click itself";

  ASSERT_TRUE(o.click("[data-testid=overlay-click-through]"));
  ASSERT_TRUE(t.wait_js("overlay", strip)) << "the page never showed that clicks pass through";
  EXPECT_TRUE(t.wait_js("overlay", "document.querySelector('[data-testid=overlay-click-through]').dataset.active === 'true'"));
  ASSERT_TRUE(t.wait_until([&] { return below.on_top_at(1600, 400); })) << "the overlay still takes the pointer";
  ASSERT_TRUE(click_and_mark(1600, 400));
  ASSERT_TRUE(presses_reach(before + 3));
  EXPECT_EQ(below.presses(), before + 3) << "the click passes through the overlay";

  // The page cannot be clicked now: the control panel turns it back on the hotkey.
  ASSERT_TRUE(xdo("key alt+x"));
  ASSERT_TRUE(t.wait_js("overlay", std::string("!") + strip)) << "the hotkey did not turn click-through off";
  ASSERT_TRUE(t.wait_until([&] { return !below.on_top_at(1600, 400); })) << "the overlay does not take the pointer again";
  ASSERT_TRUE(click_and_mark(1600, 400));
  ASSERT_TRUE(presses_reach(before + 4));
  EXPECT_EQ(below.presses(), before + 4) << "the overlay takes the click again";
}

std::string sse_delta(const std::string& content, const char* finish = nullptr) {
  Json e = {{"choices", Json::array({Json{{"delta", {{"content", content}}}}})}};
  if (finish) e["choices"][0]["finish_reason"] = finish;
  return "data: " + e.dump() + "\n\n";
}

// A gate a provider's script waits at until the test opens it.
class Gate {
 public:
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  Step step() {
    return Step::call([this] {
      std::unique_lock lk(mu_);
      cv_.wait_for(lk, 120s, [&] { return open_; });
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

vt_test::AppOptions with_provider(const vt_test::FakeHttpServer& server) {
  auto o = with_pages();
  o.settings = Json{{"zenroApiKey", "sk-overlay"}, {"zenroBaseUrl", server.base_url()}};
  return o;
}

TEST(OverlayPageDesktop, HintsShowInTheOverlayWhileTheReplyStreams) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  Gate gate;
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) {
    return vt_test::Script{Step::w(vt_test::sse_head()),
                           Step::w(sse_delta("{\"questions\":[\"Спросите про индексы\",\"Уточ")), gate.step(),
                           Step::w(sse_delta("ните объём данных\"],\"summary\":\"Базы\"}", "stop")),
                           Step::w("data: [DONE]\n\n")};
  });
  OverlayPage o(with_provider(server));
  GtkApp& t = o.app;
  const std::string items = "[...document.querySelectorAll('[data-testid=feed-batch] li')].map(li => li.textContent)";

  ASSERT_TRUE(o.click("[data-testid=overlay-suggest]"));
  ASSERT_TRUE(t.wait_js("overlay", items + ".join('|') === '1.Спросите про индексы|2.Уточ'"))
      << "the streamed hints never showed: " << t.eval("overlay", items)->dump();
  EXPECT_TRUE(t.wait_js("overlay", "document.querySelector('[data-testid=overlay-thinking]') && "
                                   "document.querySelector('[data-testid=overlay-suggest]').disabled"))
      << "while the reply streams the overlay says it is thinking";
  EXPECT_EQ(server.requests().size(), 1u);

  gate.open();
  ASSERT_TRUE(t.wait_js("overlay", items + ".join('|') === '1.Спросите про индексы|2.Уточните объём данных' && "
                                   "!document.querySelector('[data-testid=overlay-thinking]') && "
                                   "!document.querySelector('[data-testid=overlay-suggest]').disabled"))
      << *t.eval("overlay", items);
  EXPECT_TRUE(t.wait_js("overlay", "document.querySelectorAll('[data-testid=feed-batch]').length === 1"));
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(OverlayPageDesktop, TheRegionSelectorCoversTheMonitorAndItsCaptureGoesWithTheNextQuestion) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  // Left of the centred main window and under everything the application maps.
  vt_test::ColourBlocks blocks(40, 940, 200, 100, vt_test::Stacking::bottom);  // split at x 140, y 990
  ASSERT_TRUE(eventually([] {
    auto png = capture_region_png(40, 940, 200, 100);
    auto img = png.ok() ? testing::decode_png(*png) : std::nullopt;
    return img && testing::rgb_at(*img, 0, 0) == vt_test::kTopLeft && testing::rgb_at(*img, 199, 99) == vt_test::kBottomRight;
  })) << "the blocks never reached the screen";
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) {
    return vt_test::Script{Step::w(vt_test::sse_head()), Step::w(sse_delta("Синий и белый", "stop")),
                           Step::w("data: [DONE]\n\n")};
  });
  OverlayPage o(with_provider(server));
  GtkApp& t = o.app;
  std::vector<fw::MonitorInfo> monitors;
  t.on_main([&] { monitors = *t.app().backend().monitors(); });
  ASSERT_EQ(monitors.size(), 1u);
  const Box monitor{monitors[0].position.x, monitors[0].position.y, static_cast<int>(monitors[0].size.width),
                    static_cast<int>(monitors[0].size.height)};

  ASSERT_TRUE(o.click(by_name("Выделить область экрана и прикрепить к следующему вопросу (до 4)")));
  ASSERT_TRUE(t.wait_until([&] {
    auto b = x_geometry(kSnipTitle);
    return b && *b == monitor;
  })) << "the selector does not cover the monitor: " << ::testing::PrintToString(x_geometry(kSnipTitle));

  // The page follows the pointer (its crosshair) before the button goes down.
  const char* crosshair_at = "[...document.querySelectorAll('.mix-blend-difference')].some(e => e.style.left === '120px') && "
                             "[...document.querySelectorAll('.mix-blend-difference')].some(e => e.style.top === '980px')";
  ASSERT_TRUE(t.wait_until([&] {
    return xdo("mousemove 121 981 mousemove 120 980") && t.wait_js("snip", crosshair_at, 200ms);
  })) << "the selector never followed the pointer";
  ASSERT_TRUE(xdo("mousedown 1"));
  ASSERT_TRUE(t.wait_js("snip", "document.querySelector('[data-testid=snip-size]')?.textContent === '0×0'"));
  ASSERT_TRUE(xdo("mousemove 160 1000"));
  ASSERT_TRUE(t.wait_js("snip", "document.querySelector('[data-testid=snip-size]')?.textContent === '40×20'"));
  ASSERT_TRUE(xdo("mouseup 1"));
  ASSERT_TRUE(t.wait_until([] { return !x_geometry(kSnipTitle); })) << "the selector stayed on the screen";
  ASSERT_TRUE(t.wait_js("overlay", "document.querySelector('[data-testid=overlay-snips]')?.textContent.includes('Скриншот прикреплён')"))
      << "the overlay never showed the attached screenshot";

  // Asked with an empty question, the screenshot alone goes to the provider.
  ASSERT_TRUE(o.click("[data-testid=overlay-ask]"));
  ASSERT_TRUE(t.wait_until([&] { return server.requests().size() == 1; }));
  ASSERT_TRUE(t.wait_js("overlay", "document.querySelector('[data-testid=feed-answer]')?.textContent.includes('Синий и белый') && "
                                   "document.querySelector('[data-testid=answer-has-image]') && "
                                   "!document.querySelector('[data-testid=overlay-snips]')"))
      << "the answer to the screenshot never showed in the overlay";
  Json body = Json::parse(server.requests()[0].body);
  std::string url;
  for (const auto& m : body["messages"])
    if (m["content"].is_array())
      for (const auto& part : m["content"])
        if (part.value("type", "") == "image_url") url = part["image_url"]["url"].get<std::string>();
  auto img = testing::decode_png_data_url(url);
  ASSERT_TRUE(img) << "no PNG went with the question";
  ASSERT_EQ(img->width, 40);
  ASSERT_EQ(img->height, 20);
  // Exact colours: neither the selector's dimming nor its frame is in the picture.
  vt_test::expect_quadrants(*img, 20, 10);
}

// The control panel's frame, once painted, lets the hidden windows' pages load
// (nothing else would release them here); the overlay then asks the panel for
// the session's state and gets it.
TEST(OverlayPageDesktop, TheFramesFirstPaintReleasesTheHiddenPages) {
  vt_test::GtkApp app(vt_test::shipped([](std::unique_ptr<fw::Backend> backend) {
    static_cast<fw::GtkBackend&>(*backend).set_page_painted_wait(600'000);
    fw::AppContext ctx = build_app_context();
    ctx.assets = generated::shipped_page_assets();
    return build_app(std::move(backend), ctx);
  }));
  ASSERT_TRUE(app.wait_js("main", "document.querySelector('[data-testid=page-main][data-ready=true]')"));
  for (const char* label : {"overlay", "notes", "snip"}) EXPECT_TRUE(app.wait_ready(label)) << label;
  ASSERT_TRUE(app.wait_js("overlay", "document.querySelector('[data-testid=page-overlay]')"));
  app.listen("session:active-model", "overlay");
  ASSERT_TRUE(app.await_js("overlay", "window.__VANTOREL_IPC__.emit('overlay:request-session-state')").contains("ok"));
  EXPECT_TRUE(app.wait_seen("session:active-model", 1, "overlay"));
}

}  // namespace
}  // namespace vantorel
