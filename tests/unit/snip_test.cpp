/*
 * Checks the parts of taking a screen snip: choosing the monitor and cutting the selected region
 * to it, encoding pixels as PNG, and opening and cancelling the selection window. The crop and PNG
 * tests are plain calls on values. The selection tests run commands against a made-up desktop,
 * where the monitors and the pointer decide where the window goes. A selection has to be started
 * before it can be finished, and cancelling ends it.
 */
#include "commands/snip.h"

#include <gtest/gtest.h>

#include <climits>

#include "../support/png_read.h"
#include "../support/app_fixture.h"
#include "lib/managed_state.h"
#include "platform/png_encode.h"

namespace vantorel {
namespace {

using vt_test::HeadlessApp;

// The input is in desktop coordinates, while the expected plan holds an index into the monitor
// list and a position relative to that monitor.
struct CropCase {
  const char* name;
  std::int32_t x, y;
  std::uint32_t w, h;
  std::optional<CropPlan> expected;  // nullopt: no monitor under the centre
};

TEST(SnipCrop, MonitorUnderTheCentreAndTheCutAtItsEdges) {
  // The second monitor is 56 pixels shorter than the first, which leaves a gap below it from y =
  // 1024 that belongs to no monitor.
  const std::vector<x11::Monitor> monitors = {{1, "L", 0, 0, 1920, 1080, true}, {2, "R", 1920, 0, 1280, 1024, false}};
  // The centre picks the monitor: 1800 + 400 / 2 = 2000 lies on the second, and the left edge,
  // 1800 - 1920 = -120, is moved to 0 with the width kept. On the far side the size is cut: 1920 -
  // 1800 = 120. The width 0xFFFFFFFE reads as -2 when signed, so the centre is at 999, yet the cut
  // still leaves 1920 - 1000 = 920.
  const std::vector<CropCase> cases = {
      {"inside the first", 100, 200, 300, 150, CropPlan{0, 100, 200, 300, 150}},
      {"on the second, relative to its origin", 2000, 10, 50, 60, CropPlan{1, 80, 10, 50, 60}},
      {"past the right and bottom edges is cut", 1800, 1000, 200, 100, CropPlan{0, 1800, 1000, 120, 80}},
      {"left of the origin starts at the edge, keeps its width", -100, -50, 400, 300, CropPlan{0, 0, 0, 400, 300}},
      {"zero size is one pixel", 10, 10, 0, 0, CropPlan{0, 10, 10, 1, 1}},
      {"centre on the second though it starts on the first", 1800, 0, 400, 10, CropPlan{1, 0, 0, 400, 10}},
      {"centre below every monitor", 0, 1000, 100, 400, std::nullopt},
      {"centre in the gap under the narrower monitor", 1950, 1000, 20, 100, std::nullopt},
      {"no wrap near the end of the range", INT_MAX - 10, 0, 100, 100, std::nullopt},
      {"huge width counts as negative, centre moves left", 1000, 10, 0xFFFFFFFEu, 20, CropPlan{0, 1000, 10, 920, 20}},
  };
  for (const auto& c : cases) {
    auto plan = plan_region_crop(c.x, c.y, c.w, c.h, monitors);
    ASSERT_EQ(plan.ok(), c.expected.has_value()) << c.name << (plan.ok() ? "" : ": " + plan.error());
    if (!plan.ok()) {
      EXPECT_EQ(plan.error(), "монитор с выделенной областью не найден") << c.name;
      continue;
    }
    EXPECT_EQ(plan->monitor, c.expected->monitor) << c.name;
    EXPECT_EQ(plan->left, c.expected->left) << c.name;
    EXPECT_EQ(plan->top, c.expected->top) << c.name;
    EXPECT_EQ(plan->width, c.expected->width) << c.name;
    EXPECT_EQ(plan->height, c.expected->height) << c.name;
  }
}

TEST(SnipPng, EncodesExactPixels) {
  RgbaImage img{3, 2, {}};
  const unsigned colours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x000000, 0x123456};
  for (unsigned c : colours) img.pixels.insert(img.pixels.end(), {std::uint8_t(c >> 16), std::uint8_t(c >> 8), std::uint8_t(c), 255});
  auto png = encode_png(img);
  ASSERT_TRUE(png.ok()) << png.error();
  // Decoding the result and comparing pixels leaves the encoder free to compress as it likes.
  auto back = testing::decode_png(*png);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixels, img.pixels);
  // The crop asks for 5 by 5 from (1, 1), but only two columns and one row are left. Its pixel (1,
  // 0) is (2, 1) in the source, the last colour.
  auto cropped = img.crop(1, 1, 5, 5);
  EXPECT_EQ(cropped.width, 2);
  EXPECT_EQ(cropped.height, 1);
  EXPECT_EQ(testing::rgb_at(cropped, 1, 0), 0x123456u);
  EXPECT_FALSE(encode_png(RgbaImage{}).ok());
}

TEST(SnipSelection, FinishingNeedsAnOpenSelection) {
  // A monitor away from the origin: the selector moving onto it shows.
  HeadlessApp t([](fw::App&, fw::HeadlessBackend& b) { b.set_desktop({{"m", {300, 200}, {800, 600}, true}}, {400, 300}); });
  const Json rect = {{"x", 0}, {"y", 0}, {"width", 10}, {"height", 10}};
  // The same rectangle is refused here before any start and again after the cancel, so both ways
  // of having no open selection are covered.
  EXPECT_EQ(t.call("finish_region_selection", rect).error(), "выделение области не открыто");

  ASSERT_TRUE(t.call("start_region_selection").ok);
  bool visible = false;
  fw::PhysicalPosition pos;
  // The window is queried on the main thread, and the answers are copied out to be checked here.
  t.on_main([&] {
    visible = *t.app().window("snip")->is_visible();
    pos = *t.app().window("snip")->outer_position();
  });
  EXPECT_TRUE(visible);
  EXPECT_EQ(pos.x, 300);
  EXPECT_EQ(pos.y, 200);
  auto events = t.take_event_names();
  EXPECT_EQ(std::count(events.begin(), events.end(), "snip:backdrop"), 1);
  auto backdrop = t.call("snip_backdrop").value;
  EXPECT_EQ(backdrop["opaque"], !backdrop["image"].is_null()) << "opaque exactly when a frozen picture is given";

  ASSERT_TRUE(t.call("cancel_region_selection").ok);
  t.on_main([&] { visible = *t.app().window("snip")->is_visible(); });
  EXPECT_FALSE(visible);
  EXPECT_EQ(t.call("finish_region_selection", rect).error(), "выделение области не открыто")
      << "a cancelled selection cannot be finished";
  // Neither the refused finishes nor the cancelled selection may leave a capture behind.
  EXPECT_EQ(t.call("take_last_capture").value, nullptr);
}

TEST(SnipSelection, RecreatesAMissingWindowAndFindsTheMonitorUnderThePointer) {
  HeadlessApp t([](fw::App&, fw::HeadlessBackend& b) {
    b.set_desktop({{"a", {0, 0}, {1920, 1080}, true}, {"b", {1920, 0}, {1280, 1024}, false}}, {2500, 500});
  });
  t.on_main([&] { (void)t.app().window("snip")->close(); });
  // Once this empty task has returned, the main thread has run something after the close, before
  // the next command looks for the window.
  t.on_main([] {});
  EXPECT_TRUE(t.call("cancel_region_selection").ok) << "nothing to hide";
  ASSERT_TRUE(t.call("start_region_selection").ok);
  fw::PhysicalPosition pos;
  fw::PhysicalSize size;
  std::string title;
  t.on_main([&] {
    auto* w = t.app().window("snip");
    pos = *w->outer_position();
    size = *w->outer_size();
    title = w->config().title;
  });
  // The pointer at x = 2500 is on the second monitor, which spans 1920 to 3199, so the new window
  // must cover that one.
  EXPECT_EQ(pos.x, 1920);
  EXPECT_EQ(size.width, 1280);
  EXPECT_EQ(size.height, 1024);
  EXPECT_EQ(title, "Выделение области");
}

// The primary monitor is second in the list, so falling back to the first entry would give x = 0
// and fail.
TEST(SnipSelection, PointerOffEveryMonitorFallsBackToThePrimary) {
  HeadlessApp t([](fw::App&, fw::HeadlessBackend& b) {
    b.set_desktop({{"a", {0, 0}, {1920, 1080}, false}, {"b", {1920, 0}, {1280, 1024}, true}}, {-50, -50});
  });
  ASSERT_TRUE(t.call("start_region_selection").ok);
  fw::PhysicalPosition pos;
  t.on_main([&] { pos = *t.app().window("snip")->outer_position(); });
  EXPECT_EQ(pos.x, 1920);
  (void)t.call("cancel_region_selection");

  // With the pointer off the only monitor and no primary to fall back on, starting is an error.
  HeadlessApp none([](fw::App&, fw::HeadlessBackend& b) {
    b.set_desktop({{"a", {0, 0}, {1920, 1080}, false}}, {-50, -50});
  });
  EXPECT_EQ(none.call("start_region_selection").error(), "монитор не найден");
}

}  // namespace
}  // namespace vantorel
