// The control panel as a user meets it: the real application in a process of
// its own, its controls found by their labels through the accessibility tree
// (what assistive technology sees), windows closed through the window
// manager. A control a user cannot reach by its label fails here.
#include <gtest/gtest.h>


#include <fstream>
#include <string>
#include <vector>

#include "../support/a11y.h"
#include "../support/app_fixture.h"
#include "util/json.h"

namespace {

using vantorel::Json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A profile that has been through the first run, so the panel opens on its pages.
std::map<std::string, std::string> seen_profile(const fs::path& root) {
  const fs::path data = root / "data" / "com.vantorel.desktop";
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << Json{{"onboardingSeen", true}, {"transcriptionEngine", "stt"}}.dump();
  return {{"XDG_DATA_HOME", (root / "data").string()},
          {"XDG_STATE_HOME", (root / "state").string()},
          {"XDG_CONFIG_HOME", (root / "config").string()},
          {"HOME", (root / "home").string()}};
}

bool close_main_window() {
  return std::system("wmctrl -l | grep -q ' Ванторел$' && wmctrl -c 'Ванторел' >/dev/null 2>&1") == 0;
}

TEST(UserPath, EveryPageOpensFromTheSidebarAndClosingTheWindowEndsEverything) {
  vt_test::ScratchDir dir;
  vt_test::AppProcess app(VANTOREL_APP, seen_profile(dir.path()));
  ASSERT_GT(app.pid(), 0);
  vt_test::A11yApp ui(app.pid());
  ASSERT_TRUE(ui.wait("push button", "Сессия")) << ui.dump();

  // Each sidebar button, and what only its page shows.
  struct Case {
    const char* nav;
    std::function<bool(const vt_test::Node&)> shows;
  };
  auto named = [](std::string role, std::string name) {
    return [=](const vt_test::Node& n) { return n.role() == role && n.name() == name; };
  };
  auto heading = [](std::string name) {
    return [=](const vt_test::Node& n) { return n.name() == name && n.role() != "push button" && n.role() != "frame"; };
  };
  const std::vector<Case> pages = {
      {"Контексты", heading("Контексты")}, {"Заметки", heading("Заметки")}, {"История", heading("История")},
      {"Настройки", heading("Настройки")}, {"Сессия", named("push button", "Начать сессию")},
  };
  for (const Case& c : pages) {
    SCOPED_TRACE(c.nav);
    vt_test::Node nav = ui.wait("push button", c.nav);
    ASSERT_TRUE(nav) << ui.dump();
    ASSERT_TRUE(nav.activate());
    EXPECT_TRUE(ui.wait_for(c.shows)) << ui.dump();
  }

  // The user closes the main window: the application ends cleanly and
  // leaves none of its processes behind.
  bool closed = false;
  for (auto end = std::chrono::steady_clock::now() + vt_test::kA11yLimit; !closed && std::chrono::steady_clock::now() < end;) {
    closed = close_main_window();
    if (!closed) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(closed);
  auto status = app.wait_exit();
  ASSERT_TRUE(status.has_value()) << "the application did not end after its window was closed";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  // Web processes end a moment after the parent; they must not stay.
  std::vector<int> left;
  for (auto end = std::chrono::steady_clock::now() + vt_test::kA11yLimit; std::chrono::steady_clock::now() < end;) {
    left = app.members();
    if (left.empty()) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(left.empty()) << left.size() << " processes of the application still run";
}

}  // namespace
