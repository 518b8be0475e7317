#include <gtest/gtest.h>

#include <fstream>

#include "commands/lifecycle.h"
#include "harness.h"
#include "lib/managed_state.h"

namespace vantorel {
namespace {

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

int close_events(test::RunningApp& app) {
  int n = 0;
  for (const auto& [window, m] : app.page_messages())
    if (m.kind == fw::PageMessage::event && m.name == "app:close-requested") {
      EXPECT_EQ(window, "main");
      ++n;
    }
  return n;
}

std::string log_text(const test::ScratchHome& home) {
  std::ifstream in(home.logs() / "vantorel.log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CloseHandshake, PageThatAnswersQuitsWhenItSaysSo) {
  test::ScratchHome home;
  test::RunningApp app;
  ASSERT_TRUE(app.invoke("plugin:event|listen", Json{{"event", "app:close-requested"}}).ok);
  request_close(app.app());
  EXPECT_EQ(phase(app.app()), kCloseRequested);
  EXPECT_TRUE(app.invoke("app_close_ack").ok);
  EXPECT_EQ(phase(app.app()), kCloseAcknowledged);
  request_close(app.app());  // a click after the answer changes nothing
  EXPECT_EQ(phase(app.app()), kCloseAcknowledged);
  // The watchdog finds the answer and does nothing.
  EXPECT_FALSE(app.wait_exit(4500ms).has_value());
  EXPECT_EQ(close_events(app), 1);
  EXPECT_TRUE(app.invoke("app_quit").ok);
  EXPECT_EQ(app.wait_exit(10s), 0);
  EXPECT_EQ(log_text(home).find("[close]"), std::string::npos);
}

TEST(CloseHandshake, SilentPageIsLeftBehindAfterFourSeconds) {
  test::ScratchHome home;
  test::RunningApp app;
  request_close(app.app());
  EXPECT_FALSE(app.wait_exit(3500ms).has_value());
  EXPECT_EQ(app.wait_exit(10s), 0);  // the watchdog fires at 4 s; a loaded machine may take longer to finish
  EXPECT_NE(log_text(home).find("[close] the page did not answer \u2014 finishing without it"), std::string::npos);
}

TEST(CloseHandshake, SecondClickBeforeTheAnswerQuitsAtOnce) {
  test::ScratchHome home;
  test::RunningApp app;
  request_close(app.app());
  request_close(app.app());
  EXPECT_EQ(app.wait_exit(3500ms), 0);  // well before the first click's 4 s watchdog
  EXPECT_NE(log_text(home).find("[close] closed again before the page answered"), std::string::npos);
  // The first click's watchdog wakes later, finds the quit begun and does nothing.
  std::this_thread::sleep_for(4200ms);
  EXPECT_EQ(log_text(home).find("did not answer"), std::string::npos);
}

TEST(CloseHandshake, AckWithoutRequestAndRepeatedQuitAreHarmless) {
  test::ScratchHome home;
  test::RunningApp app;
  EXPECT_TRUE(app.invoke("app_close_ack").ok);
  EXPECT_EQ(phase(app.app()), kCloseIdle);
  EXPECT_TRUE(app.invoke("app_quit").ok);
  app.app().run_on_main([&] { quit_now(app.app()); });  // a second quit starts nothing
  EXPECT_EQ(app.wait_exit(3s), 0);
  EXPECT_EQ(phase(app.app()), kCloseQuitting);
}

}  // namespace
}  // namespace vantorel
