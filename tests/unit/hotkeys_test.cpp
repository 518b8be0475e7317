/*
 * Checks hotkeys from text to effect: parsing a combination, registering one per action, and
 * performing the action on a press. Apart from the parser test, each test starts a headless
 * application with an in-memory shortcut facility put in its state by the set-up callback.
 * Start-up registers through that facility, so the test can read the registered ids back, and a
 * simulated press travels through handle_shortcut into the application. Results are then seen as
 * events, command answers, window state or log text.
 */
#include "commands/hotkeys.h"

#include <gtest/gtest.h>

#include "../support/app_fixture.h"
#include "platform/global_shortcuts.h"

namespace vantorel {
namespace {

using vt_test::Event;
using vt_test::HeadlessApp;

TEST(HotkeyParser, ReadsTheCombinationsThePagesWrite) {
  // Pairs of input and normalised id. Spellings of one combination must give the same id:
  // "shift+alt+k" and "alt+shift+k" both become "alt+shift+k", and "Digit3" and "KeyQ" shrink to
  // "3" and "q".
  const std::vector<std::pair<std::string, std::string>> good = {
      {"alt+backslash", "alt+backslash"}, {"Alt+X", "alt+x"},           {"alt+shift+k", "alt+shift+k"},
      {"shift+alt+k", "alt+shift+k"},     {" ctrl + f12 ", "ctrl+f12"}, {"super+space", "super+space"},
      {"CmdOrCtrl+Digit3", "ctrl+3"},     {"alt+KeyQ", "alt+q"},        {"alt+\\", "alt+backslash"},
      {"ctrl+alt+shift+super+quote", "ctrl+alt+shift+super+quote"},   {"f9", "f9"},
  };
  for (const auto& [text, id] : good) {
    auto hk = parse_hotkey(text);
    // ASSERT rather than EXPECT, because the next line reads the parsed value, which a failed
    // parse does not have.
    ASSERT_TRUE(hk.ok()) << text << ": " << hk.error();
    EXPECT_EQ(hk->id(), id) << text;
  }
  // The error text is compared whole. Function keys are refused on both sides of their range, at
  // f0 and f25.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "empty combination"},          {"alt+", "empty part in `alt+`"},
      {"alt", "no key in `alt`"},         {"alt+??", "unknown key `??`"},
      {"alt+a+b", "more than one key: `a` and `b`"}, {"a+alt", "modifier `alt` after the key"},
      {"alt+f0", "unknown key `f0`"},     {"alt+f25", "unknown key `f25`"},
  };
  for (const auto& [text, message] : bad) {
    auto hk = parse_hotkey(text);
    ASSERT_FALSE(hk.ok()) << text;
    EXPECT_EQ(hk.error(), message) << text;
  }
}

// The returned pointer is shared with the application's state, so the test works on the very
// facility the application registers with. The callback keeps a reference to the application, so
// presses are valid only while it lives.
std::shared_ptr<MemoryShortcuts> fake_keyboard(fw::App& app) {
  auto keys = std::make_shared<MemoryShortcuts>(
      [&app](const std::string& id, bool pressed) { handle_shortcut(app, id, pressed); });
  app.state<HotkeyState>().facility = keys;
  return keys;
}

const std::set<std::string> kDefaults = {"alt+backslash", "alt+x", "alt+r", "alt+e", "alt+s", "alt+w",
                                         "alt+1",         "alt+2", "alt+3", "alt+4", "alt+5"};

struct SettingsCase {
  const char* name;
  std::optional<Json> hotkeys;  // the settings value; nullopt: no key
  std::set<std::string> registered;
};

TEST(HotkeyRegistration, StartUpTakesTheSettingsOrTheDefaults) {
  // Takes the set by value, so kDefaults stays as it is. Rebinding expand drops "alt+w" and adds
  // "ctrl+shift+e", leaving eleven ids.
  auto with = [](std::set<std::string> s, const std::string& out, const std::string& in) {
    s.erase(out);
    s.insert(in);
    return s;
  };
  const std::vector<SettingsCase> cases = {
      {"no hotkeys key", std::nullopt, kDefaults},
      {"blank snip uses alt+s", Json{{"snip", "   "}}, kDefaults},
      {"a number anywhere ignores the whole object", Json{{"snip", "ctrl+q"}, {"expand", 5}}, kDefaults},
      {"not an object", Json("alt+q"), kDefaults},
      {"a rebinding, trimmed", Json{{"expand", " ctrl+shift+e "}}, with(kDefaults, "alt+w", "ctrl+shift+e")},
      {"model slots are fixed", Json{{"modelSlot1", "ctrl+1"}}, kDefaults},
  };
  for (const auto& c : cases) {
    std::shared_ptr<MemoryShortcuts> keys;
    vt_test::AppOptions options;
    if (c.hotkeys) options.settings = Json{{"hotkeys", *c.hotkeys}};
    HeadlessApp t([&](fw::App& app, fw::HeadlessBackend&) { keys = fake_keyboard(app); }, options);
    EXPECT_EQ(keys->registered(), c.registered) << c.name;
    // Settings that are blank, ignored or of the wrong type fall back silently: they do not count
    // as failures.
    EXPECT_EQ(t.call("get_hotkey_failures").value, Json::object()) << c.name;
  }
}

TEST(HotkeyRegistration, ReportsFailuresPerActionAndClearsThemOnReapply) {
  std::shared_ptr<MemoryShortcuts> keys;
  HeadlessApp t([&](fw::App& app, fw::HeadlessBackend&) {
    keys = fake_keyboard(app);
    // Held inside the set-up callback so that start-up registration already meets the conflict.
    keys->hold_elsewhere("alt+x");
    keys->hold_elsewhere("alt+4");
  });
  const Json held = {
      {"clickThrough", "занято другой программой или не зарегистрировалось (the combination is grabbed by another program)"},
      {"modelSlot4", "занято другой программой или не зарегистрировалось (the combination is grabbed by another program)"}};
  EXPECT_EQ(t.call("get_hotkey_failures").value, held);

  // "alt+x" is still held elsewhere, but clickThrough has moved off it, so its failure must
  // vanish, while modelSlot4 fails again. Unlike a blank entry, an unreadable one does not bring
  // back the default.
  auto applied = t.call("apply_hotkeys", {{"bindings", {{"clickThrough", "ctrl+alt+x"}, {"expand", "alt+plus+"}}}});
  ASSERT_TRUE(applied.ok);
  // "alt+plus+" has two faults, an unknown key and an empty last part; the first from the left is
  // reported.
  const Json expected = {{"expand", "непонятная комбинация «alt+plus+» (unknown key `plus`)"},
                         {"modelSlot4", held["modelSlot4"]}};
  EXPECT_EQ(applied.value, expected);
  EXPECT_EQ(t.call("get_hotkey_failures").value, expected);
  EXPECT_TRUE(keys->registered().count("ctrl+alt+x"));
  EXPECT_FALSE(keys->registered().count("alt+w")) << "the unparsable expand has no hotkey at all";
  EXPECT_TRUE(keys->registered().count("alt+e")) << "the others still work";

  // The same combination for two actions: the later registration is refused.
  auto twice = t.call("apply_hotkeys", {{"bindings", {{"snip", "alt+1"}}}});
  EXPECT_EQ(twice.value["modelSlot1"],
            "занято другой программой или не зарегистрировалось (the combination is already registered)");

  // alt+1 is the snip now: it opens the selector.
  EXPECT_TRUE(keys->press("alt+1"));
  bool shown = false;
  // The selector may appear after press has returned, so this polls for up to 300 × 10 ms = 3 s.
  for (int i = 0; i < 300 && !shown; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    t.on_main([&] { shown = *t.app().window("snip")->is_visible(); });
  }
  EXPECT_TRUE(shown);
}

struct PressCase {
  const char* hotkey;
  std::vector<Event> events;
};

TEST(HotkeyPresses, EachPressPerformsItsActionOnce) {
  std::shared_ptr<MemoryShortcuts> keys;
  HeadlessApp t([&](fw::App& app, fw::HeadlessBackend&) { keys = fake_keyboard(app); });
  // Row order matters, since all rows share one application: the second "alt+e" and the second
  // "alt+backslash" undo the first, so their events carry false.
  const std::vector<PressCase> cases = {
      {"alt+3", {{"shortcut:model-slot", 3}}},
      {"alt+5", {{"shortcut:model-slot", 5}}},
      {"alt+x", {{"shortcut:toggle-click-through", nullptr}}},
      {"alt+r", {{"shortcut:record-trigger", nullptr}}},
      {"alt+w", {{"shortcut:expand", nullptr}}},
      {"alt+e", {{"overlay:edit-mode", true}}},
      {"alt+e", {{"overlay:edit-mode", false}}},
      {"alt+backslash", {{"overlay:visibility", {{"visible", true}}}}},
      {"alt+backslash", {{"overlay:visibility", {{"visible", false}}}}},
  };
  // Discards start-up events, which would otherwise be counted against the first row.
  t.take_events();
  for (const auto& c : cases) {
    // A failed ASSERT leaves only the lambda, so the row's events are still compared.
    t.on_main([&] { ASSERT_TRUE(keys->press(c.hotkey)); });
    EXPECT_EQ(t.take_events(), c.events) << c.hotkey;
  }
  // A release alone, or a hotkey nobody registered, does nothing.
  t.on_main([&] { handle_shortcut(t.app(), "alt+3", false); });
  t.on_main([&] { handle_shortcut(t.app(), "ctrl+alt+delete", true); });
  EXPECT_TRUE(t.take_events().empty());
}

TEST(HotkeyPresses, SnipFailureIsLogged) {
  std::shared_ptr<MemoryShortcuts> keys;
  HeadlessApp t([&](fw::App& app, fw::HeadlessBackend& b) {
    keys = fake_keyboard(app);
    b.set_desktop({}, {10, 10});  // no monitor at all
  });
  t.on_main([&] { keys->press("alt+s"); });
  // Waits at most 200 × 10 ms = 2 s, and only for the prefix; a wrong reason after it ends the
  // wait and fails the full check below.
  for (int i = 0; i < 200 && t.log_text().find("snip failed") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(t.log_text().find("snip failed: монитор не найден"), std::string::npos) << t.log_text();
}

}  // namespace
}  // namespace vantorel
