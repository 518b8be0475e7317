/*
 * Ends the application through one phase in CloseState, read and changed under its mutex. A close
 * request asks the main page to finish and starts a watchdog; the page can acknowledge and later
 * ask to quit, while silence, a second close or the loss of the page leads to quit_now. Slow work
 * runs on detached threads, and window calls are posted to the main thread.
 */
#include "commands/lifecycle.h"

#include <thread>

#include "commands/logging.h"
#include "commands/native_recording/control.h"
#include "commands/system_audio.h"
#include "framework/app.h"
#include "framework/pool.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"

namespace vantorel {

void finish_recording_work(fw::App& app) {
  finish_on_exit(app);
  stop_system_audio(app);
}

void quit_now(fw::App& app) {
  auto& st = app.state<CloseState>();
  {
    // Test and set share one lock, so when the page, the watchdog and a lost page ask to quit
    // together, one of them starts the thread.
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
    // The old phase is kept: the first request sees idle and goes on, a second sees requested and
    // quits. The lock ends before quit_now, which takes it again.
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

void main_page_gone(fw::App& app) {
  {
    // Quitting already finishes the recording; nothing is loaded again.
    auto& st = app.state<CloseState>();
    std::lock_guard lk(st.mu);
    if (st.phase == kCloseQuitting) return;
  }
  std::thread([&app] {
    fw::set_thread_name("vt-page-gone");
    interrupt_for_lost_page(app);
    stop_system_audio(app);
    // Read again, as a close may have begun while the recording was being interrupted.
    std::uint8_t phase;
    {
      auto& st = app.state<CloseState>();
      std::lock_guard lk(st.mu);
      phase = st.phase;
    }
    if (phase == kCloseRequested || phase == kCloseAcknowledged) {
      log_line(app, "[close] the page ended while closing — finishing without it");
      quit_now(app);
      return;
    }
    app.run_on_main([&app] {
      auto* main = app.window("main");
      if (auto r = main ? main->reload() : VoidResult{}; !r) log_line(app, "[page] " + r.error());
    });
  }).detach();
}

void register_lifecycle_commands(Dispatcher& d) {
  d.bind("app_close_ack", {[](CommandCall& c) -> Result<Json> {
           auto& st = c.app.state<CloseState>();
           std::lock_guard lk(st.mu);
           // A late answer must not pull a quit back to acknowledged, and one without a request
           // must not make close_requested ignore the close button.
           if (st.phase == kCloseRequested) st.phase = kCloseAcknowledged;
           return Json(nullptr);
         }});
  d.bind("app_quit", {[](CommandCall& c) -> Result<Json> {
           quit_now(c.app);
           return Json(nullptr);
         }});
}

}  // namespace vantorel
