/*
 * Checks which window may call which command, first against the grants alone and then through a
 * headless app. build_app_context supplies the grants keyed by window label, and fw::check_access
 * turns a label and a command into allowed, not_allowed or not_found. The last test sends calls
 * under a chosen label and compares the refusal texts that come back.
 */
#include <gtest/gtest.h>

#include "framework/permissions.h"
#include "../support/app_fixture.h"

namespace vantorel {
namespace {

using vt_test::HeadlessApp;

using fw::Access;

struct AccessCase {
  const char* window;
  const char* command;
  Access expected;
};

// not_allowed means the command exists but this window lacks it; not_found means no such command,
// and names are case-sensitive, as Session_save shows. A label without grants, such as
// some-later-window, is refused rather than reported as unknown.
TEST(Permissions, EachWindowGetsOnlyItsOwnCalls) {
  auto ctx = build_app_context();
  const AccessCase cases[] = {
      {"main", "session_save", Access::allowed},
      {"main", "set_edit_mode", Access::allowed},
      {"main", "plugin:store|get", Access::allowed},
      {"main", "plugin:updater|check", Access::allowed},
      {"main", "plugin:window|hide", Access::not_allowed},
      {"overlay", "hide_overlay", Access::allowed},
      {"overlay", "show_overlay", Access::not_allowed},
      {"overlay", "plugin:window|start_dragging", Access::allowed},
      {"overlay", "plugin:event|emit_to", Access::allowed},
      {"overlay", "plugin:store|get", Access::not_allowed},
      {"notes", "plugin:window|hide", Access::allowed},
      {"notes", "hide_overlay", Access::not_allowed},
      {"notes", "notes_save", Access::allowed},
      {"notes", "plugin:window|start_resize_dragging", Access::allowed},
      {"snip", "finish_region_selection", Access::allowed},
      {"snip", "plugin:event|listen", Access::allowed},
      {"snip", "plugin:event|emit", Access::not_allowed},
      {"snip", "plugin:event|emit_to", Access::not_allowed},
      {"kabinet-prompt", "plugin:event|emit", Access::allowed},
      {"kabinet-prompt", "plugin:event|listen", Access::not_allowed},
      {"kabinet-prompt", "kabinet_prompt_hide", Access::not_allowed},
      {"hh", "log_event", Access::not_allowed},
      {"hh", "plugin:event|listen", Access::not_allowed},
      {"some-later-window", "log_event", Access::not_allowed},
      {"main", "Session_save", Access::not_found},
      {"main", "plugin:store|steal", Access::not_found},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fw::check_access(ctx, c.window, c.command), c.expected) << c.window << " " << c.command;
}

TEST(Permissions, MainWindowHasEveryApplicationCommandAndTheFrameworkCalls) {
  auto ctx = build_app_context();
  const auto& main = ctx.grants.at("main");
  // An exact total of 116, so granting main one more command or one fewer fails here until the
  // number is changed.
  EXPECT_EQ(main.size(), 86u + 30u);
  // What the overlay and notes windows may call, main may call too, except window plugin calls;
  // rfind from position 0 is a prefix test.
  for (const char* label : {"overlay", "notes"})
    for (const auto& cmd : ctx.grants.at(label))
      EXPECT_TRUE(main.count(cmd) || cmd.rfind("plugin:window|", 0) == 0) << label << " " << cmd;
}

TEST(Permissions, RefusalsReachThePageWithTheFrameworkTexts) {
  HeadlessApp app(vt_test::shipped());
  // The third argument is the label of the calling window. A refused call carries its text in
  // value.
  auto denied = app.call("show_overlay", Json::object(), "overlay");
  EXPECT_FALSE(denied.ok);
  EXPECT_EQ(denied.value, "Command show_overlay not allowed by ACL");
  auto unknown = app.call("show_everything", Json::object(), "main");
  EXPECT_EQ(unknown.value, "Command show_everything not found");
  auto hh = app.call("plugin:event|listen", Json{{"event", "x"}}, "hh");
  EXPECT_EQ(hh.value, "Command plugin:event|listen not allowed by ACL");
}

}  // namespace
}  // namespace vantorel
