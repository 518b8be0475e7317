// The framework in real windows: GTK, WebKit and the page object, under the
// test desktop, with the test pages.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>
#include <mutex>

#include "framework/gtk/gtk_backend.h"
#include "framework/plugins.h"
#include "../support/app_fixture.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"
#include "../support/shell.h"
#include "../support/x_windows.h"

namespace vantorel {
namespace {

using vt_test::GtkApp;
using namespace std::chrono_literals;

// An application whose commands are test probes (the transport is under test here), with
// a hook on the windows' events.
Result<std::unique_ptr<fw::App>> build_probe_watching(std::unique_ptr<fw::Backend> backend,
                                                      std::function<bool(fw::App&, fw::Window&, fw::WindowEvent)> on_window) {
  auto d = std::make_shared<Dispatcher>();
  d->bind("save_recording", {[](CommandCall& c) -> Result<Json> {
            std::uint64_t sum = 0;
            for (unsigned char b : c.request.body) sum = sum * 31 + b;
            auto name = c.request.headers.count("x-filename") ? c.request.headers.at("x-filename") : "";
            return Json{{"size", c.request.body.size()}, {"sum", std::to_string(sum)}, {"name", name}};
          }});
  d->bind("log_event", {[](CommandCall& c) -> Result<Json> { return Json(c.args.str("message")); }});
  d->bind("ai_stream", {[](CommandCall& c) -> Result<Json> {
            auto n = c.args.str("model") == "many" ? 5000 : 3;
            for (int i = 0; i < n; ++i) c.args.channel("onDelta").send(Json(std::to_string(i)));
            return Json{{"text", "done"}};
          }});
  d->bind("app_close_ack", {[](CommandCall& c) -> Result<Json> {
            for (int i = 0; i < 1000; ++i) c.app.emit("probe:tick", i);
            return Json(nullptr);
          }});
  fw::AppBuilder b;
  b.backend(std::move(backend))
      .plugin(fw::event_plugin())
      .plugin(fw::window_plugin())
      .plugin(fw::app_plugin())
      .plugin(fw::store_plugin({"settings.json", "contexts.json"}))
      .manage(std::make_shared<CloseState>())
      .invoke_handler([d](fw::App& app, fw::InvokeRequest&& r, fw::Responder resp) {
        return d->handle(app, std::move(r), resp);
      });
  if (on_window) b.on_window_event(std::move(on_window));
  return b.build(build_app_context());
}

Result<std::unique_ptr<fw::App>> build_probe(std::unique_ptr<fw::Backend> backend) {
  return build_probe_watching(std::move(backend), {});
}

TEST(RealWindows, StartUpLeavesOnlyTheMainWindowShown) {
  GtkApp app;
  struct Expect {
    const char* label;
    bool visible;
    int width, height;
  };
  ASSERT_TRUE(app.wait_ready("main"));
  app.app().run_on_main_sync([&] {
    for (auto e : {Expect{"main", true, 1140, 760}, Expect{"overlay", false, 440, 640},
                   Expect{"notes", false, 420, 520}, Expect{"snip", false, 400, 300}}) {
      auto* w = app.app().window(e.label);
      ASSERT_NE(w, nullptr) << e.label;
      EXPECT_EQ(*w->is_visible(), e.visible) << e.label;
      auto size = w->inner_size();
      EXPECT_EQ(size->width, e.width) << e.label;
      EXPECT_EQ(size->height, e.height) << e.label;
      // No settings yet: every window is marked for capture protection.
      EXPECT_TRUE(w->content_protected()) << e.label;
    }
  });
  // A hidden window's page still loads and runs.
  EXPECT_TRUE(app.wait_ready("overlay"));
}

// The hidden windows' pages wait for the shown page's first painted frame, so
// that they do not hold it up; one shown meanwhile loads at once, and a state
// changed before a page loaded reaches it as soon as it listens.
TEST(RealWindows, HiddenPagesWaitForTheShownPagesFirstFrame) {
  GtkApp app(vt_test::shipped([](std::unique_ptr<fw::Backend> backend) {
    // Long enough that here nothing but the pages themselves releases the hidden ones.
    static_cast<fw::GtkBackend&>(*backend).set_page_painted_wait(600'000);
    return build_app(std::move(backend), build_app_context());
  }));
  ASSERT_TRUE(app.wait_ready("main"));
  auto url = [&](const char* label) {
    std::string u;
    app.on_main([&] { u = app.app().window(label)->url(); });
    return u;
  };
  for (const char* label : {"overlay", "notes", "snip"}) EXPECT_EQ(url(label), "") << label << " loaded early";

  ASSERT_TRUE(app.call("set_overlay_click_through", {{"enabled", true}}).ok);
  ASSERT_EQ(app.call("toggle_notes_window"), vt_test::answered(true));
  ASSERT_TRUE(app.wait_ready("notes"));
  // Only the shown page's word releases the others.
  ASSERT_EQ(app.await_js("notes", "window.__VANTOREL_IPC__.emit('page:painted')"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(url("overlay"), "");
  EXPECT_EQ(url("snip"), "");

  ASSERT_EQ(app.await_js("main", "window.__VANTOREL_IPC__.emit('page:painted')"), (Json{{"ok", nullptr}}));
  ASSERT_TRUE(app.wait_ready("overlay"));
  ASSERT_TRUE(app.wait_ready("snip"));
  // Emitted while the overlay's page did not exist yet.
  app.listen("overlay:click-through", "overlay");
  ASSERT_TRUE(app.wait_seen("overlay:click-through", 1, "overlay"));
  EXPECT_EQ(app.seen("overlay:click-through", "overlay"), Json::array({true}));

  // Asked for before the held overlay had a window on the X server: shown, it lets the pointer
  // through to what is below it.
  ASSERT_EQ(app.call("toggle_notes_window"), vt_test::answered(false));
  vt_test::ClickTarget below(100, 100, 700, 900);
  ASSERT_TRUE(app.wait_until([&] { return below.on_top_at(300, 300); })) << "the target is not on top";
  app.on_main([&] { (void)app.app().window("overlay")->set_position({150, 150}); });
  ASSERT_TRUE(app.call("show_overlay").ok);
  ASSERT_TRUE(app.wait_until([] {
    return vt_test::shell_status("xdotool search --onlyvisible --name '^Ванторел · Оверлей$' >/dev/null") == 0;
  }));
  EXPECT_TRUE(below.on_top_at(300, 300)) << "the overlay takes the pointer";
}

// The overlay and the selector are fixed-size windows to the user; the program still sizes them.
TEST(RealWindows, AFixedSizeWindowTakesTheSizeTheProgramSets) {
  GtkApp app;
  for (auto [label, w, h] : {std::tuple{"overlay", 440, 42}, std::tuple{"overlay", 500, 700}, std::tuple{"snip", 640, 480}}) {
    SCOPED_TRACE(std::string(label) + " " + std::to_string(w) + "x" + std::to_string(h));
    app.on_main([&] {
      auto* win = app.app().window(label);
      ASSERT_TRUE(win->show().ok());
      ASSERT_TRUE(win->set_size(w, h).ok());
    });
    fw::PhysicalSize size{};
    EXPECT_TRUE(app.wait_until([&] {
      app.on_main([&] { size = *app.app().window(label)->inner_size(); });
      return size.width == w && size.height == h;
    })) << "the window stays " << size.width << "x" << size.height;
  }
}

TEST(RealWindows, ApplicationsOneAfterAnotherInOneProcess) {
  // Each over its own scratch folder, each answering from its own page: the
  // second is built after the first has ended, on the same GTK thread.
  for (const char* message : {"первое", "второе"}) {
    SCOPED_TRACE(message);
    GtkApp app(vt_test::shipped(build_probe));
    ASSERT_TRUE(app.wait_ready("main"));
    EXPECT_EQ(app.await_js("main", std::string("__VANTOREL_IPC__.invoke('log_event', {message: '") + message + "'})"),
              (Json{{"ok", message}}));
    EXPECT_EQ(app.call("log_event", {{"message", message}}), vt_test::answered(message));
  }
}

// The pages' process dies (every window's page runs in it): each page loads anew and calls
// again. A page that keeps bringing its process down soon after each load is left ended from
// its fourth end on, instead of loading in a loop.
TEST(RealWindows, PagesWhoseProcessEndsLoadAgainUntilTheyKeepEnding) {
  struct Ends {
    std::mutex mu;
    int main = 0;
  };
  auto ends = std::make_shared<Ends>();
  GtkApp app(vt_test::shipped([ends](std::unique_ptr<fw::Backend> backend) {
    return build_probe_watching(std::move(backend), [ends](fw::App&, fw::Window& w, fw::WindowEvent e) {
      if (e == fw::WindowEvent::page_gone && w.label() == "main") {
        std::lock_guard lk(ends->mu);
        ++ends->main;
      }
      return false;
    });
  }));
  ASSERT_TRUE(app.wait_ready("main"));
  for (int end = 1; end <= 4; ++end) {
    SCOPED_TRACE(end);
    ASSERT_TRUE(app.eval("main", "window.__before = 1"));
    const auto pages = vt_test::page_processes();
    ASSERT_FALSE(pages.empty());
    for (pid_t p : pages) ::kill(p, SIGKILL);
    ASSERT_TRUE(app.wait_until([&] {
      std::lock_guard lk(ends->mu);
      return ends->main == end;
    }));
    if (end == 4) break;
    ASSERT_TRUE(app.wait_js("main", "window.__before === undefined && document.readyState === 'complete' && "
                                    "window.__VANTOREL_IPC__"));
    EXPECT_EQ(app.await_js("main", "__VANTOREL_IPC__.invoke('log_event', {message: 'снова'})"), (Json{{"ok", "снова"}}));
  }
  VoidResult again;
  app.on_main([&] { again = app.app().window("main")->reload(); });
  EXPECT_FALSE(again);
}

TEST(RealWindows, CyrillicAndLargeBodiesCrossWhole) {
  GtkApp app(vt_test::shipped(build_probe));
  ASSERT_TRUE(app.wait_ready("main"));
  auto echo = app.await_js("main", "__VANTOREL_IPC__.invoke('log_event', {message: 'Привет, мир — ё ✓'})");
  EXPECT_EQ(echo["ok"], "Привет, мир — ё ✓");

  auto body = app.await_js("main",
                           "(() => { const b = new Uint8Array(300 * 1024); let s = 0n;"
                           "for (let i = 0; i < b.length; i++) b[i] = (i * 7 + 3) & 255;"
                           "return __VANTOREL_IPC__.invoke('save_recording', b, {headers: {'X-Filename': 'запись.webm'}}); })()");
  std::uint64_t sum = 0;
  for (int i = 0; i < 300 * 1024; ++i) sum = sum * 31 + static_cast<unsigned char>((i * 7 + 3) & 255);
  EXPECT_EQ(body["ok"]["size"], 300 * 1024);
  EXPECT_EQ(body["ok"]["sum"], std::to_string(sum));
  EXPECT_EQ(body["ok"]["name"], "запись.webm");
}

TEST(RealWindows, EventsAndChannelMessagesArriveInOrderBeforeTheAnswer) {
  GtkApp app(vt_test::shipped(build_probe));
  ASSERT_TRUE(app.wait_ready("main"));
  auto events = app.await_js("main",
                             "(async () => { const got = []; "
                             "const un = await __VANTOREL_IPC__.listen('probe:tick', e => got.push(e.payload)); "
                             "await __VANTOREL_IPC__.invoke('app_close_ack'); "
                             "await new Promise(r => setTimeout(r, 200)); await un(); "
                             "return got.every((v, i) => v === i) ? got.length : -1; })()");
  EXPECT_EQ(events["ok"], 1000);

  auto channel = app.await_js("main",
                              "(async () => { const got = []; const ch = new __VANTOREL_IPC__.Channel(); "
                              "ch.onmessage = m => got.push(m); "
                              "const r = await __VANTOREL_IPC__.invoke('ai_stream', {model: 'many', messages: [], onDelta: ch}); "
                              "return {n: got.length, ordered: got.every((v, i) => v === String(i)), text: r.text}; })()");
  EXPECT_EQ(channel["ok"]["n"], 5000);
  EXPECT_EQ(channel["ok"]["ordered"], true);
  EXPECT_EQ(channel["ok"]["text"], "done");
}

TEST(RealWindows, PolicyBlocksInlineScriptEvalAndNetwork) {
  GtkApp app(vt_test::shipped(build_probe));
  ASSERT_TRUE(app.wait_ready("main"));
  ASSERT_TRUE(app.wait_js("main", "window.__probe && window.__probe.fetch !== 'pending'"));
  auto probe = app.eval("main", "window.__probe");
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)["inline"], false);
  EXPECT_EQ((*probe)["evalRan"], false);
  EXPECT_EQ((*probe)["fetch"], "blocked");
  // Each window knows only its own calls.
  ASSERT_TRUE(app.wait_ready("overlay"));
  auto denied = app.await_js("overlay", "__VANTOREL_IPC__.invoke('log_event', {message: 'x'})");
  EXPECT_EQ(denied["err"], "Command log_event not allowed by ACL");
}

TEST(RealWindows, PagesOffTheAppOriginCannotCall) {
  GtkApp app(vt_test::shipped(build_probe));
  ASSERT_TRUE(app.wait_ready("main"));
  app.app().run_on_main_sync([&] { (void)app.app().window("main")->navigate("about:blank"); });
  ASSERT_TRUE(app.wait_js("main", "location.href === 'about:blank' && document.readyState === 'complete'"));
  EXPECT_EQ(*app.eval("main", "typeof window.__VANTOREL_IPC__"), "undefined");
  auto forged = app.await_js("main",
                             "window.webkit.messageHandlers.vantorel.postMessage("
                             "JSON.stringify({cmd: 'log_event', args: {message: 'x'}})).then(t => JSON.parse(t))");
  EXPECT_EQ(forged["ok"]["ok"], false);

  // A remote window gets no page object and no handler at all.
  fw::WindowConfig remote;
  remote.label = "hh";
  remote.url = "about:blank";
  remote.remote = true;
  app.app().run_on_main_sync([&] { ASSERT_TRUE(app.app().create_window(remote)); });
  ASSERT_TRUE(app.wait_js("hh", "document.readyState === 'complete'"));
  EXPECT_EQ(*app.eval("hh", "typeof window.__VANTOREL_IPC__ + ' ' + typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vantorel)"),
            "undefined undefined");
}

TEST(RealWindows, ClosingTheMainWindowWaitsForThePageToQuit) {
  GtkApp app;
  ASSERT_TRUE(app.wait_ready("main"));
  // The page answers the request and quits after its own work.
  ASSERT_TRUE(app.eval("main",
                       "__VANTOREL_IPC__.listen('app:close-requested', async () => {"
                       " await __VANTOREL_IPC__.invoke('app_close_ack');"
                       " setTimeout(() => __VANTOREL_IPC__.invoke('app_quit'), 5000); }); 0"));
  // The listener is in place once the native side counts the page as listening.
  ASSERT_TRUE(app.wait_until([&] {
    bool listening = false;
    app.on_main([&] { listening = app.app().event_bus().listens("main", "app:close-requested"); });
    return listening;
  }));
  app.app().run_on_main_sync([&] {
    EXPECT_TRUE(app.app().window_event(*app.app().window("main"), fw::WindowEvent::close_requested));
  });
  // Past the watchdog's four seconds the page's own quit is still awaited.
  EXPECT_FALSE(app.wait_exit(4800ms).has_value());
  EXPECT_EQ(app.wait_exit(5s), 0);
}

TEST(RealApplication, SilentPageIsClosedByTheWatchdog) {
  vt_test::ScratchDir home;
  vt_test::point_environment_at(home, false);
  pid_t pid = fork();
  if (pid == 0) {
    execl(VANTOREL_APP, VANTOREL_APP, static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_GT(pid, 0);
  // Wait for the main window to be managed, then close it as a user would.
  bool closed = false;
  for (int i = 0; i < 100 && !closed; ++i) {
    std::this_thread::sleep_for(100ms);
    closed = std::system("wmctrl -l | grep -q ' Ванторел$' && wmctrl -c 'Ванторел' >/dev/null 2>&1") == 0;
  }
  ASSERT_TRUE(closed);
  auto start = std::chrono::steady_clock::now();
  int status = 0;
  pid_t done = 0;
  while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() - start < 15s)
    std::this_thread::sleep_for(50ms);
  if (done == 0) kill(pid, SIGKILL);
  ASSERT_EQ(done, pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3500ms);
  std::ifstream log(vt_test::log_dir_in(home) / "vantorel.log");
  std::string text((std::istreambuf_iterator<char>(log)), {});
  EXPECT_NE(text.find("[close] the page did not answer"), std::string::npos);
}

}  // namespace
}  // namespace vantorel
