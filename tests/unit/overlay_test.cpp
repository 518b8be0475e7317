/*
 * Checks where off-screen windows are put back, which events the edit-mode commands send, and how
 * window commands answer when a window exists or is gone. The placement table calls
 * off_screen_placement directly with made-up monitors, so it needs no app. The other tests send
 * commands through a HeadlessApp and read back replies, events, log text and OverlayUiState.
 * Taking the events also empties the record, so a check covers what was sent since the previous
 * take.
 */
#include "commands/overlay.h"

#include <gtest/gtest.h>

#include <climits>

#include "../support/app_fixture.h"
#include "lib/managed_state.h"

namespace vantorel {
namespace {

using vt_test::Event;
using vt_test::HeadlessApp;

fw::MonitorInfo mon(int x, int y, int w, int h, bool primary = false) {
  return fw::MonitorInfo{"m", {x, y}, {w, h}, primary};
}

struct PlacementCase {
  const char* name;
  fw::PhysicalPosition pos;
  fw::PhysicalSize size;
  std::vector<fw::MonitorInfo> monitors;
  // When false, the placement call gets no primary monitor and has to fall back to the first one
  // in the list.
  bool primary_reported;
  std::optional<fw::PhysicalPosition> expected;  // nullopt: stays
};

// A window stays if one monitor shows at least 80 px of it in both directions, or its full size
// where that is smaller: at x 1840 on a 1920 wide monitor 80 px remain, at 1841 only 79. Otherwise
// it goes to the top right corner with a 40 px margin, so a 440 px wide window gets x = 1920 - 440
// - 40 = 1440. The margin shrinks when space is short: height 1060 leaves 1080 - 1060 = 20, hence
// y = 20, and an oversized window starts at the monitor's edge.
TEST(OverlayPlacement, FollowsTheEightyPixelRuleAndTheCornerArithmetic) {
  const auto full_hd = mon(0, 0, 1920, 1080, true);
  // Overlap is not summed across monitors: x 900 with width 120 puts 60 px on either side of the
  // border at 960, and the window still moves. In the last row position plus size exceeds INT_MAX,
  // so the edges cannot be computed in 32 bits.
  const std::vector<PlacementCase> cases = {
      {"80 px overlap in width stays", {1840, 100}, {440, 640}, {full_hd}, true, std::nullopt},
      {"79 px overlap in width moves", {1841, 100}, {440, 640}, {full_hd}, true, fw::PhysicalPosition{1440, 40}},
      {"79 px overlap in height moves", {100, 1001}, {440, 640}, {full_hd}, true, fw::PhysicalPosition{1440, 40}},
      {"small window fully inside stays", {1870, 1030}, {50, 50}, {full_hd}, true, std::nullopt},
      {"off-screen 440x640 lands at (1440, 40)", {5000, -3000}, {440, 640}, {full_hd}, true,
       fw::PhysicalPosition{1440, 40}},
      {"wider than the monitor: left edge", {-5000, 0}, {2000, 300}, {full_hd}, true, fw::PhysicalPosition{0, 40}},
      {"less than 40 px free in width: left edge", {-5000, 0}, {1890, 300}, {full_hd}, true,
       fw::PhysicalPosition{0, 40}},
      {"less than 40 px free in height: bottom on bottom", {-5000, 0}, {440, 1060}, {full_hd}, true,
       fw::PhysicalPosition{1440, 20}},
      {"taller than the monitor: top edge", {-5000, 0}, {440, 1200}, {full_hd}, true, fw::PhysicalPosition{1440, 0}},
      {"no primary: first listed monitor", {-5000, 0}, {440, 640},
       {mon(1920, 0, 1280, 1024), mon(0, 0, 1920, 1080)}, false, fw::PhysicalPosition{1920 + 1280 - 440 - 40, 40}},
      {"primary wins over the first", {-5000, 0}, {440, 640},
       {mon(1920, 0, 1280, 1024), mon(0, 0, 1920, 1080, true)}, true, fw::PhysicalPosition{1440, 40}},
      {"60 px on each of two monitors is not enough", {900, 100}, {120, 640},
       {mon(0, 0, 960, 1080, true), mon(960, 0, 960, 1080)}, true, fw::PhysicalPosition{960 - 120 - 40, 40}},
      {"visible on the second monitor stays", {2000, 100}, {440, 640},
       {mon(0, 0, 1920, 1080, true), mon(1920, 0, 1280, 1024)}, true, std::nullopt},
      {"near the end of the 32-bit range", {INT_MAX - 10, INT_MAX - 10}, {440, 640}, {full_hd}, true,
       fw::PhysicalPosition{1440, 40}},
  };
  for (const auto& c : cases) {
    std::optional<fw::MonitorInfo> primary;
    if (c.primary_reported)
      for (const auto& m : c.monitors)
        if (m.primary) primary = m;
    auto got = off_screen_placement(c.pos, c.size, c.monitors, primary);
    // Must be an ASSERT: the block below dereferences c.expected, which is valid only if both
    // sides agree that there is a move.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->to.x, c.expected->x) << c.name;
      EXPECT_EQ(got->to.y, c.expected->y) << c.name;
    }
  }
  EXPECT_FALSE(off_screen_placement({5000, 5000}, {440, 640}, {}, std::nullopt)) << "no monitors: nothing to do";
}

// Each row starts from the given edit mode, runs one command and expects
// exactly these events, in this order.
struct EditCase {
  const char* name;
  bool edit_before;
  const char* command;
  Json args;
  std::vector<Event> events;
  bool edit_after;
};

// Commands that end edit mode report that first and their own change second. Hiding, turning
// click-through on and turning protection off end it; the opposite commands leave it alone.
// Setting edit mode to the value it already has sends nothing.
TEST(OverlayEditMode, EmitsOneEventPerChangeInOrder) {
  const std::vector<EditCase> cases = {
      {"set true when off", false, "set_edit_mode", {{"enabled", true}}, {{"overlay:edit-mode", true}}, true},
      {"set true when on", true, "set_edit_mode", {{"enabled", true}}, {}, true},
      {"hide ends edit mode first", true, "hide_overlay", Json::object(),
       {{"overlay:edit-mode", false}, {"overlay:visibility", {{"visible", false}}}}, false},
      {"click-through on ends edit mode", true, "set_overlay_click_through", {{"enabled", true}},
       {{"overlay:edit-mode", false}, {"overlay:click-through", true}}, false},
      {"click-through off keeps edit mode", true, "set_overlay_click_through", {{"enabled", false}},
       {{"overlay:click-through", false}}, true},
      {"protection off ends edit mode", true, "set_content_protection", {{"enabled", false}},
       {{"overlay:edit-mode", false}, {"app:content-protection", false}}, false},
      {"protection on keeps edit mode", true, "set_content_protection", {{"enabled", true}},
       {{"app:content-protection", true}}, true},
      {"show leaves edit mode alone", true, "show_overlay", Json::object(),
       {{"overlay:visibility", {{"visible", true}}}}, true},
  };
  // One app serves all rows, so window and protection state carries over from row to row; just the
  // edit flag and the event record are reset.
  HeadlessApp t;
  for (const auto& c : cases) {
    // Written straight into the state rather than through set_edit_mode, so the starting value
    // does not depend on the command under test.
    t.app().state<OverlayUiState>().edit_active = c.edit_before;
    t.take_events();
    auto r = t.call(c.command, c.args);
    ASSERT_TRUE(r.ok) << c.name << ": " << r.error();
    EXPECT_EQ(t.take_events(), c.events) << c.name;
    EXPECT_EQ(t.app().state<OverlayUiState>().edit_active.load(), c.edit_after) << c.name;
  }
}

TEST(OverlayWindows, ToggleMovesOffScreenWindowsAndLogs) {
  // A single known monitor makes the corner positions below computable.
  HeadlessApp t([](fw::App&, fw::HeadlessBackend& b) { b.set_desktop({mon(0, 0, 1920, 1080, true)}); });
  t.on_main([&] {
    (void)t.app().window("overlay")->set_position({-3000, -3000});
    (void)t.app().window("notes")->set_position({4000, 200});
  });
  // Drops whatever start-up and the two moves sent, so the next take holds the toggle's event
  // alone.
  t.take_events();

  auto shown = t.call("toggle_overlay");
  ASSERT_TRUE(shown.ok) << shown.error();
  // The reply is the new visibility, so true here also shows that the overlay started hidden.
  EXPECT_EQ(shown.value, true);
  EXPECT_EQ(t.take_events(), (std::vector<Event>{{"overlay:visibility", {{"visible", true}}}}));
  EXPECT_EQ(t.call("is_overlay_visible").value, true);
  // The event of this hide is left in the record on purpose; it is the one found after the notes
  // toggle.
  EXPECT_EQ(t.call("toggle_overlay").value, false);

  auto notes = t.call("toggle_notes_window");
  EXPECT_EQ(notes.value, true);
  EXPECT_TRUE(t.take_event_names() == std::vector<std::string>{"overlay:visibility"})
      << "only the overlay's hide; the notes window sends no event";
  EXPECT_EQ(t.call("is_notes_window_visible").value, true);
  fw::PhysicalPosition notes_pos;
  t.on_main([&] { notes_pos = *t.app().window("notes")->outer_position(); });
  // The notes window is 420 px wide, which gives 1460, the same x as in the log line below.
  EXPECT_EQ(notes_pos.x, 1920 - 420 - 40);
  EXPECT_EQ(notes_pos.y, 40);

  // A copy taken before the notes window is hidden again, which is why the last check reads the
  // log anew.
  std::string log = t.log_text();
  EXPECT_NE(log.find("[overlay] off-screen at (-3000,-3000) 440x640 \u2014 moved to (1440,40) on monitor 1920x1080 at (0,0)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[overlay] off-screen at (4000,200) 420x520 \u2014 moved to (1460,40) on monitor 1920x1080 at (0,0)"),
            std::string::npos)
      << log;
  for (const char* line : {"[overlay] shown", "[overlay] hidden", "[notes] shown"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  EXPECT_EQ(t.call("toggle_notes_window").value, false);
  EXPECT_NE(t.log_text().find("[notes] hidden"), std::string::npos);
}

TEST(OverlayWindows, MissingWindowsAnswerTheirTexts) {
  HeadlessApp t;
  t.on_main([&] { (void)t.app().window("notes")->close(); });
  // An empty second pass through the main thread, placed between the close and the commands that
  // expect the window to be gone.
  t.on_main([] {});
  auto protect = t.call("set_content_protection", {{"enabled", false}});
  ASSERT_TRUE(protect.ok) << "a missing notes window is skipped";
  // Both start as true so that the false expected below can come only from the windows themselves.
  bool main_protected = true, overlay_protected = true;
  t.on_main([&] {
    main_protected = t.app().window("main")->content_protected();
    overlay_protected = t.app().window("overlay")->content_protected();
  });
  EXPECT_FALSE(main_protected);
  EXPECT_FALSE(overlay_protected);
  // A missing notes window counts as not visible, whereas the same question about a missing
  // overlay is an error.
  EXPECT_EQ(t.call("is_notes_window_visible").value, false);
  EXPECT_EQ(t.call("toggle_notes_window").error(), "окно заметок не найдено");

  t.on_main([&] { (void)t.app().window("overlay")->close(); });
  t.on_main([] {});
  t.take_events();
  for (const char* cmd : {"show_overlay", "hide_overlay", "toggle_overlay", "is_overlay_visible"})
    EXPECT_EQ(t.call(cmd).error(), "overlay window not found") << cmd;
  // Edit mode ends before the overlay is looked up, so the command fails and the flag is false all
  // the same.
  t.app().state<OverlayUiState>().edit_active = true;
  EXPECT_EQ(t.call("set_overlay_click_through", {{"enabled", true}}).error(), "overlay window not found");
  EXPECT_FALSE(t.app().state<OverlayUiState>().edit_active.load()) << "edit mode keeps its new value";
  // An unknown label is not an error for the opacity command.
  EXPECT_TRUE(t.call("set_window_opacity", {{"label", "nowhere"}, {"opacity", 0.1}}).ok);
}

}  // namespace
}  // namespace vantorel
