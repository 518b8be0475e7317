// Global hotkeys through the X server: grabs on the root window, presses
// played with xdotool.
#include "../support/gtk_test_app.h"
#include "platform/global_shortcuts.h"
// After the test headers: X11 defines macros (None, Bool) that they use as names.
#include <X11/Xlib.h>

namespace vantorel {
namespace {

using testing::GtkTestApp;
using testing::settle;
using testing::sh;

TEST(HotkeysDesktop, AltThreeFiresOncePerPressWithAndWithoutNumLock) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  GtkTestApp t;
  ASSERT_EQ(t.call("get_hotkey_failures").value, Json::object());
  t.record_events("shortcut:model-slot");

  sh("xdotool key alt+3");
  settle(500);
  EXPECT_EQ(t.seen("shortcut:model-slot"), Json::array({3}));

  sh("xdotool key Num_Lock");
  sh("xdotool key alt+3");
  settle(500);
  sh("xdotool key Num_Lock");
  EXPECT_EQ(t.seen("shortcut:model-slot"), Json::array({3, 3})) << "NumLock on";

  // Held down, the key repeats; only the press counts.
  sh("xdotool keydown alt+5 && sleep 1 && xdotool keyup alt+5");
  settle(500);
  EXPECT_EQ(t.seen("shortcut:model-slot"), Json::array({3, 3, 5})) << "auto-repeat ignored";
}

TEST(HotkeysDesktop, ACombinationHeldByAnotherClientIsReported) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  KeyCode q = XKeysymToKeycode(other, XStringToKeysym("q"));
  XGrabKey(other, q, Mod1Mask, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);

  GtkTestApp t;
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
  t.record_events("shortcut:expand");
  sh("xdotool key alt+q");
  settle(500);
  EXPECT_EQ(t.seen("shortcut:expand"), Json::array({nullptr}));
  XCloseDisplay(other);
}

}  // namespace
}  // namespace vantorel
