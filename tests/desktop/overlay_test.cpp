// The overlay on a real X desktop (Xvfb, openbox, xcompmgr).
#include "../support/gtk_test_app.h"
// After the test headers: X11 defines macros (None, Bool) that they use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vantorel {
namespace {

using testing::GtkTestApp;
using testing::settle;
using testing::sh;

// A plain managed window that counts the mouse clicks it gets.
class ClickTarget {
 public:
  ClickTarget(int x, int y, int w, int h) {
    dpy_ = XOpenDisplay(nullptr);
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, 0, 0x808080);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(dpy_, win_, &hints);
    XSelectInput(dpy_, win_, ButtonPressMask);
    XMapWindow(dpy_, win_);
    XMoveWindow(dpy_, win_, x, y);
    XSync(dpy_, False);
  }
  ~ClickTarget() {
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  int presses() {
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ButtonPress) ++presses_;
    }
    return presses_;
  }

 private:
  Display* dpy_;
  ::Window win_;
  int presses_ = 0;
};

TEST(OverlayDesktop, ClicksPassThroughOnlyWhenClickThroughIsOn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  ClickTarget below(100, 100, 700, 900);
  settle();
  GtkTestApp t;
  t.on_main([&] { (void)t.app().window("overlay")->set_position({150, 150}); });
  ASSERT_TRUE(t.call("show_overlay").ok);
  settle(800);
  const int before = below.presses();

  ASSERT_TRUE(t.call("set_overlay_click_through", {{"enabled", false}}).ok);
  sh("xdotool mousemove 300 300 click 1");
  settle();
  EXPECT_EQ(below.presses(), before) << "the overlay takes the click itself";

  ASSERT_TRUE(t.call("set_overlay_click_through", {{"enabled", true}}).ok);
  settle();
  sh("xdotool mousemove 310 310 click 1");
  settle();
  EXPECT_EQ(below.presses(), before + 1) << "the click passes through the overlay";

  // Hidden and shown again, the window is mapped anew and keeps letting clicks through.
  ASSERT_TRUE(t.call("hide_overlay").ok);
  ASSERT_TRUE(t.call("show_overlay").ok);
  settle(800);
  sh("xdotool mousemove 320 320 click 1");
  settle();
  EXPECT_EQ(below.presses(), before + 2);
}

TEST(OverlayDesktop, OffScreenOverlayLandsOnTheFirstOfTwoVirtualMonitors) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  ASSERT_EQ(sh("xrandr --setmonitor LEFT 960/254x1080/286+0+0 none && "
               "xrandr --setmonitor RIGHT 960/254x1080/286+960+0 screen"),
            0);
  struct Restore {
    ~Restore() { sh("xrandr --delmonitor RIGHT; xrandr --delmonitor LEFT"); }
  } restore;
  GtkTestApp t;
  std::vector<fw::MonitorInfo> monitors;
  t.on_main([&] { monitors = *t.app().backend().monitors(); });
  ASSERT_EQ(monitors.size(), 2u);

  t.on_main([&] { (void)t.app().window("overlay")->set_position({-3000, -3000}); });
  ASSERT_TRUE(t.call("show_overlay").ok);
  settle(800);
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
  settle(800);
  t.on_main([&] { pos = *t.app().window("overlay")->outer_position(); });
  EXPECT_EQ(pos.x, 1200);
  EXPECT_EQ(pos.y, 300);
}

}  // namespace
}  // namespace vantorel
