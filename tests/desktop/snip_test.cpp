// Region screenshots of the real X screen.
#include "../support/png_read.h"
#include "../support/app_fixture.h"
#include "../support/private_x.h"
#include "../support/shell.h"
#include "commands/snip.h"
// After the test headers: X11 defines macros (None, Bool) that they use as names.
#include "../support/x_windows.h"

namespace vantorel {
namespace {

using testing::rgb_at;
using vt_test::ColourBlocks;
using vt_test::expect_quadrants;
using vt_test::GtkApp;
using vt_test::kBottomRight;
using vt_test::shell_status;
using namespace std::chrono_literals;

// Whether the screen (what a capture reads, after the compositor) shows `rgb` at (x, y).
bool screen_shows(int x, int y, unsigned rgb) {
  // A failed capture or an undecodable picture counts as not shown, so a poll tries again. The
  // region is one pixel, hence the read at (0, 0) whatever x and y are.
  auto png = capture_region_png(x, y, 1, 1);
  if (!png.ok()) return false;
  auto img = testing::decode_png(*png);
  return img && rgb_at(*img, 0, 0) == rgb;
}

// Polls `done` until it holds or `limit` passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  // The condition is tested before the clock, so it runs at least once and a true answer returns
  // without sleeping. The limit is checked only between calls, so a slow `done` can overrun it.
  for (auto end = std::chrono::steady_clock::now() + limit; !done();) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

TEST(SnipDesktop, CaptureCropsToTheSelectedPixels) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  ColourBlocks blocks(200, 200, 300, 200);  // split at x 350, y 300
  // The last pixel of the blocks: 200 + 300 - 1 = 499 across, 200 + 200 - 1 = 399 down.
  ASSERT_TRUE(eventually([] { return screen_shows(499, 399, kBottomRight); })) << "the blocks never reached the screen";
  auto png = capture_region_png(300, 250, 100, 100);
  ASSERT_TRUE(png.ok()) << png.error();
  auto img = testing::decode_png(*png);
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 100);
  ASSERT_EQ(img->height, 100);
  // The split at (350, 300) less the crop's corner (300, 250) is (50, 50); a shifted crop would
  // move it.
  expect_quadrants(*img, 50, 50);
}

TEST(SnipDesktop, SelectionFromOpenToTakeHandsOverTheCrop) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  ColourBlocks blocks(600, 400, 200, 100);  // split at x 700, y 450
  ASSERT_EQ(shell_status("xdotool mousemove 50 50"), 0);
  ASSERT_TRUE(eventually([] { return screen_shows(799, 499, kBottomRight); })) << "the blocks never reached the screen";
  GtkApp t;
  t.listen("snip:ready");
  ASSERT_TRUE(t.call("start_region_selection").ok);
  // The search exits 0 only once a visible window has exactly this title.
  ASSERT_TRUE(t.wait_until([] {
    return shell_status("xdotool search --onlyvisible --name '^Выделение области$' >/dev/null") == 0;
  })) << "the selector was never mapped";
  bool shown = false;
  // The window is queried inside on_main, and the answer comes back through the captured flag.
  t.on_main([&] { shown = *t.app().window("snip")->is_visible(); });
  EXPECT_TRUE(shown);
  auto backdrop = t.call("snip_backdrop").value;
  EXPECT_EQ(backdrop, (Json{{"opaque", false}, {"image", nullptr}})) << "a compositor runs: the selector is see-through";

  // The selection's corner is 20 left of and 10 above the split at (700, 450), so the colours must
  // meet at (20, 10) of the crop.
  auto done = t.call("finish_region_selection", {{"x", 680}, {"y", 440}, {"width", 40}, {"height", 20}});
  ASSERT_TRUE(done.ok) << done.error();
  t.on_main([&] { shown = *t.app().window("snip")->is_visible(); });
  EXPECT_FALSE(shown);
  ASSERT_TRUE(t.wait_seen("snip:ready", 1));
  auto ready = t.seen("snip:ready");
  // The wait needs one event; the exact count also rejects a duplicate that has arrived, and
  // guards the indexing below.
  ASSERT_EQ(ready.size(), 1u) << ready.dump();
  EXPECT_EQ(ready[0]["width"], 40);
  EXPECT_EQ(ready[0]["height"], 20);
  auto url = t.call("take_last_capture").value;
  ASSERT_TRUE(url.is_string());
  auto img = testing::decode_png_data_url(url.get<std::string>());
  ASSERT_TRUE(img);
  ASSERT_EQ(img->width, 40);
  ASSERT_EQ(img->height, 20);
  expect_quadrants(*img, 20, 10);
  // Taking the capture uses it up, so a second take answers null.
  EXPECT_EQ(t.call("take_last_capture").value, nullptr);
}

}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

TEST(SnipDesktop, WithoutACompositorTheSelectorGetsAFrozenPicture) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  // An X server of its own without a compositing manager, where a
  // transparent selector would show black.
  vt_test::PrivateXServer bare({"-screen", "0", "800x600x24"});
  ASSERT_TRUE(bare.up()) << bare.log();
  // Copied into a string, since the setenv below may invalidate the pointer getenv returned.
  const std::string saved = std::getenv("DISPLAY");
  ::setenv("DISPLAY", bare.display().c_str(), 1);
  {
    // The app lives in this inner scope so that it is gone before DISPLAY is put back. Its desktop
    // is given as 800x600 to match the private server's screen.
    vt_test::HeadlessApp t([](fw::App&, fw::HeadlessBackend& b) { b.set_desktop({{"bare", {0, 0}, {800, 600}, true}}, {10, 10}); });
    ASSERT_TRUE(t.call("start_region_selection").ok);
    auto backdrop = t.call("snip_backdrop").value;
    EXPECT_EQ(backdrop["opaque"], true);
    ASSERT_TRUE(backdrop["image"].is_string());
    auto img = testing::decode_png_data_url(backdrop["image"].get<std::string>());
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 800);
    EXPECT_EQ(img->height, 600);
    ASSERT_TRUE(t.call("cancel_region_selection").ok);
  }
  ::setenv("DISPLAY", saved.c_str(), 1);
}

}  // namespace
}  // namespace vantorel
