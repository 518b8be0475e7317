// Global hotkeys through the X server: grabs on the root window, presses
// played with xdotool.
#include "../support/app_fixture.h"
#include "../support/shell.h"
#include "platform/global_shortcuts.h"
// After the test headers: X11 defines macros (None, Bool) that they use as names.
#include <X11/Xlib.h>

namespace vantorel {
namespace {

using vt_test::GtkApp;
using vt_test::shell_status;

// Presses arrive in order: once the press after them (alt+1, slot 1) has
// reached the page, everything the earlier ones caused has too.
constexpr const char* kThenSlotOne = " && xdotool key alt+1";

TEST(HotkeysDesktop, AltThreeFiresOncePerPressWithAndWithoutNumLock) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  GtkApp t;
  ASSERT_EQ(t.call("get_hotkey_failures").value, Json::object());
  t.listen("shortcut:model-slot");

  ASSERT_EQ(shell_status(std::string("xdotool key alt+3") + kThenSlotOne), 0);
  ASSERT_TRUE(t.wait_seen("shortcut:model-slot", 2));
  EXPECT_EQ(t.seen("shortcut:model-slot"), Json::array({3, 1}));

  ASSERT_EQ(shell_status(std::string("xdotool key Num_Lock && xdotool key alt+3") + kThenSlotOne), 0);
  ASSERT_TRUE(t.wait_seen("shortcut:model-slot", 4));
  ASSERT_EQ(shell_status("xdotool key Num_Lock"), 0);
  EXPECT_EQ(t.seen("shortcut:model-slot"), Json::array({3, 1, 3, 1})) << "NumLock on";

  // Held down, the key repeats; only the press counts.
  ASSERT_EQ(shell_status(std::string("xdotool keydown alt+5 && sleep 1 && xdotool keyup alt+5") + kThenSlotOne), 0);
  ASSERT_TRUE(t.wait_seen("shortcut:model-slot", 6));
  EXPECT_EQ(t.seen("shortcut:model-slot"), Json::array({3, 1, 3, 1, 5, 1})) << "auto-repeat ignored";
}

TEST(HotkeysDesktop, ACombinationHeldByAnotherClientIsReported) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode q = XKeysymToKeycode(other, XStringToKeysym("q"));
  XGrabKey(other, q, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  GtkApp t;
  auto applied = t.call("apply_hotkeys", {{"bindings", {{"expand", "alt+q"}, {"snip", "ctrl+alt+F7"}}}});
  ASSERT_TRUE(applied.ok);
  ASSERT_TRUE(applied.value.contains("expand")) << applied.value.dump();
  EXPECT_EQ(applied.value["expand"].get<std::string>().rfind(
                "занято другой программой или не зарегистрировалось (the combination is grabbed by another X client", 0),
            0u)
      << applied.value.dump();
  EXPECT_EQ(applied.value.size(), 1u) << "the other hotkeys registered";
  EXPECT_EQ(t.call("get_hotkey_failures").value, applied.value);

  // Once the other program lets go, applying again succeeds and clears the failure.
  XUngrabKey(other, q, Mod1Mask, DefaultRootWindow(other));
  XSync(other, False);
  EXPECT_EQ(t.call("apply_hotkeys", {{"bindings", {{"expand", "alt+q"}}}}).value, Json::object());
  t.listen("shortcut:expand");
  t.listen("shortcut:model-slot");
  ASSERT_EQ(shell_status(std::string("xdotool key alt+q") + kThenSlotOne), 0);
  ASSERT_TRUE(t.wait_seen("shortcut:model-slot", 1));
  EXPECT_EQ(t.seen("shortcut:expand"), Json::array({nullptr}));
  XCloseDisplay(other);
}

}  // namespace
}  // namespace vantorel
