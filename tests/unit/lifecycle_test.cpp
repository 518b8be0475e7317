#include <gtest/gtest.h>

#include <fstream>

#include "commands/lifecycle.h"
#include "../support/app_fixture.h"
#include "lib/managed_state.h"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

using vt_test::HeadlessApp;

using namespace std::chrono_literals;

int phase(fw::App& app) {
  auto& st = app.state<CloseState>();
  std::lock_guard lk(st.mu);
  return st.phase;
}

void request_close(fw::App& app) {
  app.run_on_main_sync([&] {
    auto* main = app.window("main");
    bool prevented = app.window_event(*main, fw::WindowEvent::close_requested);
    EXPECT_TRUE(prevented);
  });
}

// Whether a thread of this process has the name `name` (the close watchdog's is "vt-close-wd").
bool thread_running(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    if (std::getline(comm, n) && n == name) return true;
  }
  return false;
}

// Waits for the close watchdog to have run: its thread seen (it names itself
// once started, then sleeps four seconds) and then gone.
bool watchdog_done(HeadlessApp& app) {
  return app.wait_until([] { return thread_running("vt-close-wd"); }) &&
         app.wait_until([] { return !thread_running("vt-close-wd"); });
}

int close_events(HeadlessApp& app) {
  int n = 0;
  for (const auto& r : app.log())
    if (r.kind == vt_test::Record::event && r.name == "app:close-requested") {
      EXPECT_EQ(r.window, "main");
      ++n;
    }
  return n;
}

TEST(CloseHandshake, PageThatAnswersQuitsWhenItSaysSo) {
  HeadlessApp app(vt_test::shipped());
  ASSERT_TRUE(app.call("plugin:event|listen", Json{{"event", "app:close-requested"}}).ok);
  request_close(app.app());
  EXPECT_EQ(phase(app.app()), kCloseRequested);
  EXPECT_TRUE(app.call("app_close_ack").ok);
  EXPECT_EQ(phase(app.app()), kCloseAcknowledged);
  request_close(app.app());  // a click after the answer changes nothing
  EXPECT_EQ(phase(app.app()), kCloseAcknowledged);
  // The watchdog finds the answer and does nothing.
  ASSERT_TRUE(watchdog_done(app));
  EXPECT_FALSE(app.wait_exit(0ms).has_value());
  EXPECT_EQ(close_events(app), 1);
  EXPECT_TRUE(app.call("app_quit").ok);
  EXPECT_EQ(app.wait_exit(10s), 0);
  EXPECT_EQ(app.log_text().find("[close]"), std::string::npos);
}

TEST(CloseHandshake, SilentPageIsLeftBehindAfterFourSeconds) {
  HeadlessApp app(vt_test::shipped());
  request_close(app.app());
  EXPECT_FALSE(app.wait_exit(3500ms).has_value());
  EXPECT_EQ(app.wait_exit(10s), 0);  // the watchdog fires at 4 s; a loaded machine may take longer to finish
  EXPECT_NE(app.log_text().find("[close] the page did not answer \u2014 finishing without it"), std::string::npos);
}

TEST(CloseHandshake, SecondClickBeforeTheAnswerQuitsAtOnce) {
  HeadlessApp app(vt_test::shipped());
  request_close(app.app());
  request_close(app.app());
  EXPECT_EQ(app.wait_exit(3500ms), 0);  // well before the first click's 4 s watchdog
  EXPECT_NE(app.log_text().find("[close] closed again before the page answered"), std::string::npos);
  // The first click's watchdog wakes later, finds the quit begun and does nothing.
  ASSERT_TRUE(watchdog_done(app));
  EXPECT_EQ(app.log_text().find("did not answer"), std::string::npos);
}

TEST(CloseHandshake, AckWithoutRequestAndRepeatedQuitAreHarmless) {
  HeadlessApp app(vt_test::shipped());
  EXPECT_TRUE(app.call("app_close_ack").ok);
  EXPECT_EQ(phase(app.app()), kCloseIdle);
  EXPECT_TRUE(app.call("app_quit").ok);
  app.app().run_on_main([&] { quit_now(app.app()); });  // a second quit starts nothing
  EXPECT_EQ(app.wait_exit(3s), 0);
  EXPECT_EQ(phase(app.app()), kCloseQuitting);
}

}  // namespace
}  // namespace vantorel
