// The interview-start prompt in the real application on the test desktop.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/app.h"
#include "framework/window.h"
#include "../support/app_fixture.h"
#include "../support/shell.h"

namespace vantorel {
namespace {

using vt_test::GtkApp;
using namespace std::chrono_literals;

// Show and hide both go through the main page's IPC object, so the test covers the path from page
// to native window and back.
TEST(KabinetPromptWindow, ShowsTheTextsFromItsQueryAndCloses) {
  GtkApp app;
  ASSERT_TRUE(app.wait_ready("main"));
  // An unescaped & would end the value in the query, so the title would come back as "Собес в
  // «Ромашке» " with the rest lost.
  const std::string title = "Собес в «Ромашке» & co = 100% / ок";
  Json args = {{"title", title}, {"subtitle", "Этап 2 — техническое"}, {"stageId", "st-7"}};
  // The dumped JSON is also a valid JavaScript object literal, so it needs no further quoting.
  Json shown = app.await_js("main", "window.__VANTOREL_IPC__.invoke('kabinet_prompt_show', " + args.dump() + ")");
  ASSERT_EQ(shown, (Json{{"ok", nullptr}})) << shown.dump();
  ASSERT_TRUE(app.wait_ready("kabinet-prompt"));
  // The page's own URL parser gets the texts back unchanged.
  auto query = app.eval("kabinet-prompt",
                        "(() => { const q = new URLSearchParams(location.search);"
                        " return [q.get('title'), q.get('subtitle'), q.get('stage')]; })()");
  ASSERT_TRUE(query.ok()) << query.error();
  // The command's stageId reaches the page under the shorter key stage.
  EXPECT_EQ(*query, (Json{title, "Этап 2 — техническое", "st-7"}));

  bool visible = false, above_capture = false;
  fw::PhysicalPosition at{};
  // The call blocks until the lambda has run, so the locals captured by reference are filled
  // before the checks. A failed ASSERT_NE leaves only the lambda; the defaults then fail the
  // expectations below.
  app.app().run_on_main_sync([&] {
    auto* w = app.app().window("kabinet-prompt");
    ASSERT_NE(w, nullptr);
    auto v = w->is_visible();
    visible = v.ok() && *v;
    above_capture = w->content_protected();
    auto p = w->outer_position();
    if (p.ok()) at = *p;
  });
  // The test desktop's screen is 1920 x 1080 at scale 1: 24 px from the right, 72 px from the bottom.
  EXPECT_NEAR(at.x, 1920 - 380 - 24, 2);
  // For a 380 x 148 window the expected corner is (1516, 860), give or take 2 px.
  EXPECT_NEAR(at.y, 1080 - 148 - 72, 2);
  EXPECT_TRUE(visible);
  EXPECT_TRUE(above_capture);
  if (const char* shot = std::getenv("VANTOREL_PROMPT_SHOT")) {
    (void)vt_test::shell_status(std::string("import -window root ") + shot + " 2>/dev/null");
  }

  Json hidden = app.await_js("main", "window.__VANTOREL_IPC__.invoke('kabinet_prompt_hide')");
  EXPECT_EQ(hidden, (Json{{"ok", nullptr}}));
  // Hiding must remove the window: one that is merely invisible would still be found by its label.
  EXPECT_TRUE(app.wait_until([&] {
    bool gone = false;
    app.on_main([&] { gone = app.app().window("kabinet-prompt") == nullptr; });
    return gone;
  }));
}

}  // namespace
}  // namespace vantorel
