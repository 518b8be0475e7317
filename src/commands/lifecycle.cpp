#include "commands/lifecycle.h"

#include <thread>

#include "commands/logging.h"
#include "commands/system_audio.h"
#include "framework/app.h"
#include "framework/pool.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"

namespace vantorel {

void finish_recording_work(fw::App& app) {
  // Recording registers its finishing here as it is built.
  stop_system_audio(app);
}

void quit_now(fw::App& app) {
  auto& st = app.state<CloseState>();
  {
    std::lock_guard lk(st.mu);
    if (st.phase == kCloseQuitting) return;
    st.phase = kCloseQuitting;
  }
  // The user sees the application vanish at once; window calls belong to the main thread.
  app.run_on_main([&app] {
    for (auto* w : app.windows()) (void)w->hide();
  });
  std::thread([&app] {
    fw::set_thread_name("vt-quit");
    finish_recording_work(app);
    app.exit(0);
  }).detach();
}

void close_requested(fw::App& app) {
  auto& st = app.state<CloseState>();
  std::uint8_t phase;
  {
    std::lock_guard lk(st.mu);
    phase = st.phase;
    if (phase == kCloseIdle) st.phase = kCloseRequested;
  }
  if (phase == kCloseAcknowledged || phase == kCloseQuitting) return;
  if (phase == kCloseRequested) {
    log_line(app, "[close] closed again before the page answered");
    quit_now(app);
    return;
  }
  app.emit_to("main", "app:close-requested", nullptr);
  std::thread([&app] {
    fw::set_thread_name("vt-close-wd");
    std::this_thread::sleep_for(kCloseWatchdog);
    auto& st = app.state<CloseState>();
    bool unanswered;
    {
      std::lock_guard lk(st.mu);
      unanswered = st.phase == kCloseRequested;
    }
    if (!unanswered) return;
    log_line(app, "[close] the page did not answer \u2014 finishing without it");
    quit_now(app);
  }).detach();
}

void register_lifecycle_commands(Dispatcher& d) {
  d.bind("app_close_ack", {[](CommandCall& c) -> Result<Json> {
           auto& st = c.app.state<CloseState>();
           std::lock_guard lk(st.mu);
           if (st.phase == kCloseRequested) st.phase = kCloseAcknowledged;
           return Json(nullptr);
         }});
  d.bind("app_quit", {[](CommandCall& c) -> Result<Json> {
           quit_now(c.app);
           return Json(nullptr);
         }});
}

}  // namespace vantorel
