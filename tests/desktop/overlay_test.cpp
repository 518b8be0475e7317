// The overlay on a real X desktop (Xvfb, openbox, xcompmgr).
#include "../support/app_fixture.h"
#include "../support/shell.h"
#include "platform/x11_display.h"
// After the test headers: X11 defines macros (None, Bool) that they use as names.
#include "../support/x_windows.h"

namespace vantorel {
namespace {

using vt_test::ClickTarget;
using vt_test::GtkApp;
using vt_test::shell_status;

// Whether the overlay is mapped and viewable, as the X server sees it.
bool overlay_viewable() { return shell_status("xdotool search --onlyvisible --name '^Ванторел · Оверлей$' >/dev/null") == 0; }

TEST(OverlayDesktop, ClicksPassThroughOnlyWhenClickThroughIsOn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  ClickTarget below(100, 100, 700, 900);
  GtkApp t;
  // (120, 950) stays outside the overlay: a click there after one that the
  // overlay may take shows, once it has arrived, that the first has been dealt with.
  const auto click_and_mark = [&](int x, int y) {
    return shell_status("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                        " click 1 mousemove 120 950 click 1") == 0;
  };
  const auto presses_reach = [&](int n) { return t.wait_until([&] { return below.presses() >= n; }); };
  ASSERT_TRUE(t.wait_until([&] { return below.on_top_at(300, 300) && below.on_top_at(120, 950); }));
  t.on_main([&] { (void)t.app().window("overlay")->set_position({150, 150}); });
  ASSERT_TRUE(t.call("show_overlay").ok);
  ASSERT_TRUE(t.wait_until([&] { return !below.on_top_at(300, 300); })) << "the overlay never covered the point";
  const int before = below.presses();

  ASSERT_TRUE(t.call("set_overlay_click_through", {{"enabled", false}}).ok);
  ASSERT_TRUE(click_and_mark(300, 300));
  ASSERT_TRUE(presses_reach(before + 1));
  EXPECT_EQ(below.presses(), before + 1) << "the overlay takes the click itself";

  ASSERT_TRUE(t.call("set_overlay_click_through", {{"enabled", true}}).ok);
  ASSERT_TRUE(t.wait_until([&] { return below.on_top_at(310, 310); })) << "the overlay still takes the pointer";
  ASSERT_TRUE(click_and_mark(310, 310));
  ASSERT_TRUE(presses_reach(before + 3));
  EXPECT_EQ(below.presses(), before + 3) << "the click passes through the overlay";

  // Hidden and shown again, the window is mapped anew and keeps letting clicks through.
  ASSERT_TRUE(t.call("hide_overlay").ok);
  ASSERT_TRUE(t.wait_until([] { return !overlay_viewable(); }));
  ASSERT_TRUE(t.call("show_overlay").ok);
  ASSERT_TRUE(t.wait_until([&] { return overlay_viewable() && below.on_top_at(320, 320); }))
      << "the overlay shown again takes the pointer";
  ASSERT_TRUE(click_and_mark(320, 320));
  ASSERT_TRUE(presses_reach(before + 5));
  EXPECT_EQ(below.presses(), before + 5);
}

// The windows place themselves by the toolkit's connection, screen capture
// reads the monitors through its own: both must see the same monitors, in the
// same order, or a region chosen on one monitor is recorded from another.
TEST(OverlayDesktop, TheWindowsAndScreenCaptureListTheSameMonitors) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  struct Restore {
    ~Restore() { shell_status("xrandr --delmonitor RIGHT; xrandr --delmonitor LEFT"); }
  } restore;
  GtkApp t;
  const struct {
    const char* setup;
    size_t at_least;
  } cases[] = {
      {"true", 1},
      {"xrandr --setmonitor LEFT 960/254x1080/286+0+0 none && xrandr --setmonitor '*RIGHT' 640/169x480/127+960+100 none", 3},
      {"xrandr --delmonitor LEFT", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setup);
    ASSERT_EQ(shell_status(c.setup), 0);
    std::vector<fw::MonitorInfo> windows;
    t.on_main([&] { windows = *t.app().backend().monitors(); });
    auto capture = x11::list_monitors();
    ASSERT_TRUE(capture.ok()) << capture.error();
    ASSERT_GE(windows.size(), c.at_least);
    ASSERT_EQ(windows.size(), capture->size());
    for (size_t i = 0; i < windows.size(); ++i) {
      const auto& w = windows[i];
      const auto& r = (*capture)[i];
      EXPECT_EQ(w.name, r.name) << i;
      EXPECT_EQ(w.position.x, r.x) << w.name;
      EXPECT_EQ(w.position.y, r.y) << w.name;
      EXPECT_EQ(w.size.width, static_cast<int>(r.width)) << w.name;
      EXPECT_EQ(w.size.height, static_cast<int>(r.height)) << w.name;
      EXPECT_EQ(w.primary, r.primary) << w.name;
    }
    const bool right = std::any_of(windows.begin(), windows.end(), [](const fw::MonitorInfo& m) {
      return m.name == "RIGHT" && m.primary && m.position.x == 960 && m.position.y == 100 && m.size.width == 640;
    });
    EXPECT_EQ(right, c.at_least >= 2) << "the virtual monitor RIGHT, primary, 640x480 at (960,100)";
  }
}

TEST(OverlayDesktop, OffScreenOverlayLandsOnTheFirstOfTwoVirtualMonitors) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  ASSERT_EQ(shell_status("xrandr --setmonitor LEFT 960/254x1080/286+0+0 none && "
                         "xrandr --setmonitor RIGHT 960/254x1080/286+960+0 screen"),
            0);
  struct Restore {
    ~Restore() { shell_status("xrandr --delmonitor RIGHT; xrandr --delmonitor LEFT"); }
  } restore;
  GtkApp t;
  std::vector<fw::MonitorInfo> monitors;
  t.on_main([&] { monitors = *t.app().backend().monitors(); });
  ASSERT_EQ(monitors.size(), 2u);

  t.on_main([&] { (void)t.app().window("overlay")->set_position({-3000, -3000}); });
  ASSERT_TRUE(t.call("show_overlay").ok);
  ASSERT_TRUE(t.wait_until(overlay_viewable));
  fw::PhysicalPosition pos;
  t.on_main([&] { pos = *t.app().window("overlay")->outer_position(); });
  EXPECT_EQ(pos.x, 960 - 440 - 40);
  EXPECT_EQ(pos.y, 40);
  auto log = read_file(t.app().paths().log_dir / "vantorel.log");
  ASSERT_TRUE(log.ok());
  EXPECT_NE(log->find("moved to (480,40) on monitor 960x1080 at (0,0)"), std::string::npos) << *log;

  // Visible on the right-hand monitor: it stays where it is.
  ASSERT_TRUE(t.call("hide_overlay").ok);
  t.on_main([&] { (void)t.app().window("overlay")->set_position({1200, 300}); });
  ASSERT_TRUE(t.call("show_overlay").ok);
  ASSERT_TRUE(t.wait_until(overlay_viewable));
  t.on_main([&] { pos = *t.app().window("overlay")->outer_position(); });
  EXPECT_EQ(pos.x, 1200);
  EXPECT_EQ(pos.y, 300);
}

}  // namespace
}  // namespace vantorel
