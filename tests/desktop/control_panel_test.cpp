// The control panel in the real application (GTK, WebKit, under the test X server): every page
// opens from the sidebar; a session started and stopped from the session page records through
// the native recording, transcribes played speech with the tiny local recognizer, asks a
// loopback provider for hints, and ends up in the history, whose report exports and is shown in
// the file manager (a stand-in on the session bus answers the file manager's interface). An update
// from a loopback feed is checked from the settings, refused when its package was tampered with,
// and otherwise downloaded, verified and installed into a scratch installation from the update bar.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "../support/app_fixture.h"
#include "../support/shipped_pages.h"
#include "../support/fake_http_server.h"
#include "../support/speech_fixtures.h"
#include "../support/update_package.h"
#include "commands/snip.h"
#include "framework/assets.h"
#include "util/atomic_file.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using vt_test::GtkApp;
using vt_test::Step;
namespace fs = std::filesystem;

// org.freedesktop.FileManager1 on the session bus, recording the items it is asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return state_ != State::starting; });
  }
  ~FakeFileManager() {
    if (context_) g_main_context_invoke(context_, +[](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
  }
  bool owned() {
    std::lock_guard lk(mu_);
    return state_ == State::owned;
  }
  // Waits for a shown item ending in `suffix`; its local path.
  std::optional<fs::path> wait_shown(const std::string& suffix, std::chrono::milliseconds limit) {
    std::unique_lock lk(mu_);
    std::optional<fs::path> found;
    cv_.wait_for(lk, limit, [&] {
      for (const auto& uri : shown_)
        if (uri.size() >= suffix.size() && uri.compare(uri.size() - suffix.size(), suffix.size(), suffix) == 0) {
          GFile* f = g_file_new_for_uri(uri.c_str());
          char* p = g_file_get_path(f);
          if (p) found = fs::path(p);
          g_free(p);
          g_object_unref(f);
          return true;
        }
      return false;
    });
    return found;
  }
  std::vector<std::string> shown() {
    std::lock_guard lk(mu_);
    return shown_;
  }

 private:
  enum class State { starting, owned, failed };

  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.FileManager1'>"
      "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
      "<arg type='s' name='startup_id' direction='in'/></method>"
      "</interface></node>";

  void settle(State s) {
    std::lock_guard lk(mu_);
    if (state_ == State::starting) state_ = s;
    cv_.notify_all();
  }

  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    guint registration = 0, owner = 0;
    if (bus && info) {
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
              GDBusMethodInvocation* call, gpointer self) {
            const gchar** uris = nullptr;
            const gchar* startup = nullptr;
            g_variant_get(params, "(^a&s&s)", &uris, &startup);
            auto* me = static_cast<FakeFileManager*>(self);
            {
              std::lock_guard lk(me->mu_);
              for (auto u = uris; u && *u; ++u) me->shown_.emplace_back(*u);
              me->cv_.notify_all();
            }
            g_free(uris);
            g_dbus_method_invocation_return_value(call, nullptr);
          },
          nullptr, nullptr, {}};
      registration = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0],
                                                       &vtable, this, nullptr, nullptr);
      owner = g_bus_own_name_on_connection(
          bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
          +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->settle(State::owned); },
          +[](GDBusConnection*, const gchar*, gpointer self) { static_cast<FakeFileManager*>(self)->settle(State::failed); },
          this, nullptr);
    } else {
      settle(State::failed);
    }
    g_main_loop_run(loop_);
    if (owner) g_bus_unown_name(owner);
    if (registration) g_dbus_connection_unregister_object(bus, registration);
    if (info) g_dbus_node_info_unref(info);
    if (bus) g_object_unref(bus);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  State state_ = State::starting;
  std::vector<std::string> shown_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
};

std::string sse_event(const std::string& content, const char* finish = nullptr) {
  Json e = {{"choices", Json::array({Json{{"delta", {{"content", content}}}}})}};
  if (finish) e["choices"][0]["finish_reason"] = finish;
  return "data: " + e.dump() + "\n\n";
}

// Two utterances of the tone "speech" (the tiny recognizer hears "да нет да") between silences.
fs::path utterances(const fs::path& dir) {
  const auto& fx = speech_test::fixtures();
  const fs::path silence = dir / "silence.wav", out = dir / "utterances.wav";
  EXPECT_EQ(speech_test::run_command({"/usr/bin/sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "1", silence.string(),
                                      "trim", "0", "2"}),
            0);
  EXPECT_EQ(speech_test::run_command({"/usr/bin/sox", "-D", silence.string(), fx.sound("tones48.wav").string(),
                                      silence.string(), fx.sound("tones48.wav").string(), silence.string(), out.string()}),
            0);
  return out;
}

// Page helpers, installed once: clicks by a button's text or accessible name inside a root.
const char* kHelpers = R"JS(
  window.__vt = {
    button(name, root) {
      const scope = root ? document.querySelector(root) : document;
      if (!scope) return null;
      return [...scope.querySelectorAll("button")].find(
        (b) => b.textContent.trim() === name || b.getAttribute("aria-label") === name) || null;
    },
    click(name, root) {
      const b = this.button(name, root);
      if (!b || b.disabled) return false;
      b.click();
      return true;
    },
    status() {
      const p = document.querySelector("[data-testid=session-page]");
      return p ? p.getAttribute("data-status") : null;
    },
    text(selector) {
      return [...document.querySelectorAll(selector)].map((e) => e.textContent).join("\n");
    },
  };
  true
)JS";

class ControlPanel : public ::testing::Test {
 protected:
  void start_app(const Json& settings, std::function<void(fw::AppContext&)> adjust = {}) {
    vt_test::AppOptions options = vt_test::shipped_pages(std::move(adjust));
    options.root = scratch_.path() / "app";
    // HOME stays: the sound tools find the test desktop's PulseAudio by it.
    options.home = false;
    options.settings = settings;
    app_ = std::make_unique<GtkApp>(options);
    ASSERT_TRUE(app_->wait_ready("main"));
    ASSERT_TRUE(app_->wait_js("main", "document.querySelector('[data-testid=session-page]')", 60s)) << page_text();
    auto installed = app_->eval("main", kHelpers);
    ASSERT_TRUE(installed) << installed.error();
  }
  void TearDown() override {
    if (app_ && !ended_) app_->await_js("main", "window.__VANTOREL_IPC__.invoke('native_recording_stop').catch(() => null)", 60s);
  }
  // Runs a click until the button is there and enabled.
  bool click(const std::string& name, const std::string& root = "") {
    return app_->wait_js("main", "window.__vt.click(" + Json(name).dump() + ", " + (root.empty() ? "null" : Json(root).dump()) + ")",
                         60s);
  }
  bool navigate(const std::string& label, const std::string& shown) {
    return click(label, "nav") && app_->wait_js("main", shown, 30s);
  }
  bool status_is(const std::string& status, std::chrono::milliseconds limit) {
    return app_->wait_js("main", "window.__vt.status() === " + Json(status).dump(), limit);
  }
  std::string page_text() {
    auto r = app_->eval("main", "document.body ? document.body.innerText.slice(0, 3000) : ''");
    return r ? r->dump() : r.error();
  }

  // The main window as it is on the screen, as a PNG in this test's output folder.
  void screenshot(const std::string& name) {
    std::optional<fw::PhysicalPosition> at;
    std::optional<fw::PhysicalSize> size;
    app_->on_main([&] {
      auto* w = app_->app().window("main");
      if (!w) return;
      if (auto p = w->outer_position()) at = *p;
      if (auto s = w->outer_size()) size = *s;
    });
    ASSERT_TRUE(at && size) << "the main window has no place on the screen";
    auto png = capture_region_png(at->x, at->y, static_cast<std::uint32_t>(size->width),
                                  static_cast<std::uint32_t>(size->height));
    ASSERT_TRUE(png) << png.error();
    const fs::path dir = fs::path(VANTOREL_BINARY_DIR) / "test-output" / "control_panel";
    fs::create_directories(dir);
    ASSERT_TRUE(write_file_atomic(dir / (name + ".png"), *png).ok());
  }

  vt_test::ScratchDir scratch_;
  std::unique_ptr<GtkApp> app_;
  bool ended_ = false;
};

TEST_F(ControlPanel, EveryPageOpensFromTheSidebar) {
  start_app({{"onboardingSeen", true}, {"autoUpdate", false}, {"transcriptionEngine", "stt"}});
  if (HasFatalFailure()) return;
  const std::vector<std::pair<std::string, std::string>> pages = {
      {"Контексты", "document.querySelector('[data-page=contexts]') && document.body.innerText.includes('Новый контекст')"},
      {"Заметки", "document.querySelector('[data-testid=notes-page]')"},
      {"История", "document.querySelector('[data-testid=history-page]') && document.body.innerText.includes('Пока пусто')"},
      {"Настройки", "document.querySelector('[data-page=settings]')"},
      {"Сессия", "window.__vt.status() === 'idle' && document.body.innerText.includes('Начните сессию')"},
  };
  for (const auto& [label, shown] : pages) {
    EXPECT_TRUE(navigate(label, shown)) << label << ": " << page_text();
    EXPECT_TRUE(app_->wait_js("main", "document.querySelector('nav [aria-current=page]').textContent === " + Json(label).dump()))
        << label;
  }
}

// The page cuts the theme's font stacks down to the families this engine has, to spare the
// lookups of the missing ones. Text must come out as the theme's full stacks draw it, in every
// size and weight the pages use.
TEST_F(ControlPanel, TheShortenedFontStacksDrawTextAsTheThemeStacksDo) {
  start_app({{"onboardingSeen", true}, {"autoUpdate", false}, {"transcriptionEngine", "stt"}});
  if (HasFatalFailure()) return;
  auto r = app_->eval("main", R"JS((() => {
    const kept = JSON.parse(localStorage.getItem("vantorel.fontStacks") || "null");
    if (!kept) return { error: "no stacks kept" };
    const root = getComputedStyle(document.documentElement);
    const out = { shortened: [], differences: [] };
    for (const [name, source] of Object.entries(kept.source)) {
      const trimmed = kept.trimmed[name];
      if (!trimmed) continue;
      out.shortened.push(name + ": " + source + " -> " + trimmed);
      if (root.getPropertyValue(name).trim() !== trimmed) out.differences.push(name + " is not set on the page");
      for (const size of [10, 11, 12, 14, 20])
        for (const weight of [400, 500, 600, 700]) {
          const width = (family) => {
            const span = document.createElement("span");
            span.style.cssText = "position:absolute;white-space:pre;font-size:" + size + "px;font-weight:" + weight;
            span.style.fontFamily = family;
            span.textContent = "Начните сессию 0123456789 WwIiJj mmlli @%";
            document.body.append(span);
            const w = span.getBoundingClientRect().width;
            span.remove();
            return w;
          };
          const a = width(source), b = width(trimmed);
          if (a !== b) out.differences.push(name + " " + size + "px/" + weight + ": " + a + " != " + b);
        }
    }
    return out;
  })())JS");
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->contains("error")) << r->dump();
  // Under the test desktop none of the theme's first named fonts is installed: both stacks shorten.
  EXPECT_EQ((*r)["shortened"].size(), 2u) << r->dump();
  EXPECT_TRUE((*r)["differences"].empty()) << r->dump();
}

TEST_F(ControlPanel, ASessionFromTheSessionPageEndsInTheHistoryWithItsReport) {
  FakeFileManager files;
  ASSERT_TRUE(files.owned()) << "the file manager's name on the session bus is taken";
  vt_test::FakeHttpServer provider([&](const vt_test::ReceivedRequest&) {
    return vt_test::Script{Step::w(vt_test::sse_head()),
                           Step::w(sse_event("{\"questions\":[\"Спросите про SLA\",\"Уточните объём данных\"],")),
                           Step::w(sse_event("\"summary\":\"Разговор о данных\"}", "stop")), Step::w("data: [DONE]\n\n")};
  });
  const auto& fx = speech_test::fixtures();
  const fs::path speech = utterances(scratch_.path());
  start_app({{"onboardingSeen", true},
             {"autoUpdate", false},
             {"transcriptionEngine", "local"},
             {"localSttCustomDir", (fx.models / "transducer").string()},
             {"sttLanguage", "ru"},
             {"localSttThreads", 1},
             {"zenroApiKey", "sk-desktop"},
             {"zenroBaseUrl", provider.base_url()}});
  if (HasFatalFailure()) return;

  // Start through the context dialog.
  ASSERT_TRUE(click("Начать сессию", "[data-testid=control-bar]")) << page_text();
  ASSERT_TRUE(click("Начать без контекста", "[role=dialog]")) << page_text();
  ASSERT_TRUE(status_is("recording", 120s)) << page_text();
  EXPECT_TRUE(app_->wait_js("main", "document.querySelector('[data-testid=diag-line]').textContent.includes('Локальный')"));

  // The other side speaks; its lines reach the transcript.
  std::system(("(paplay --device=sys '" + speech.string() + "' &)").c_str());
  ASSERT_TRUE(app_->wait_js("main", "window.__vt.text('[data-testid=transcript-line]').includes('да нет да')", 120s))
      << page_text();

  // Hints from the provider, into the feed.
  ASSERT_TRUE(click("Подсказать")) << page_text();
  ASSERT_TRUE(app_->wait_js("main", "window.__vt.text('[data-testid=feed-batch]').includes('Уточните объём данных')", 60s))
      << page_text();
  EXPECT_GE(provider.requests().size(), 1u);

  // Pause and go on.
  ASSERT_TRUE(click("Пауза"));
  ASSERT_TRUE(status_is("paused", 60s)) << page_text();
  ASSERT_TRUE(click("Продолжить"));
  ASSERT_TRUE(status_is("recording", 60s)) << page_text();

  // Stop: the recording and the report are saved.
  ASSERT_TRUE(click("Стоп", "[data-testid=control-bar]"));
  ASSERT_TRUE(status_is("idle", 180s)) << page_text();
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('[data-testid=saved-banner]')", 60s)) << page_text();

  // The history lists it; its report exports and the file manager is asked to show it.
  ASSERT_TRUE(navigate("История", "document.querySelector('[data-testid=history-detail]')")) << page_text();
  EXPECT_TRUE(app_->wait_js("main", "window.__vt.text('[data-testid=history-detail]').includes('да нет да')")) << page_text();
  ASSERT_TRUE(click("Отчёт .md", "[data-testid=history-detail]")) << page_text();
  auto report = files.wait_shown(".md", 60s);
  ASSERT_TRUE(report.has_value()) << "shown: " << files.shown().size() << " " << page_text();
  EXPECT_EQ(report->parent_path(), app_->data_dir() / "reports");
  std::ifstream in(*report);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("да нет да"), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("Уточните объём данных"), std::string::npos) << text.str();
}

// The update feed and its package, the package's second half held back until `release`, so
// that the download is seen in progress.
class UpdateFeed {
 public:
  UpdateFeed(const vt_test::Signer& key, std::string package) : package_(std::move(package)), signature_(key.sign(package_)) {}
  // A download still held back ends before the server does.
  ~UpdateFeed() { release(); }
  // Serves these bytes as the package from now on, with the signature of the genuine one.
  void serve(std::string bytes) {
    std::lock_guard lk(mu_);
    served_ = std::move(bytes);
    released_ = false;
  }
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  std::string endpoint() const { return server_.base_url() + "/updates/latest-{{target}}.json"; }
  const std::string& genuine() const { return package_; }

 private:
  vt_test::Script respond(const vt_test::ReceivedRequest& r) {
    if (r.target == "/updates/latest-linux-x86_64.json") {
      Json feed = {{"version", "2.7.0"}, {"notes", "Исправления"}, {"pub_date", "2026-12-01T10:00:00Z"}};
      feed["platforms"]["linux-x86_64"] = {{"url", server_.base_url() + "/vantorel-2.7.0.tar.gz"}, {"signature", signature_}};
      return vt_test::reply(200, "OK", "application/json", feed.dump());
    }
    if (r.target != "/vantorel-2.7.0.tar.gz") return vt_test::reply(404, "Not Found", "text/plain", "");
    std::string bytes;
    {
      std::lock_guard lk(mu_);
      bytes = served_;
    }
    const std::size_t half = bytes.size() / 2;
    return {Step::w(vt_test::head(200, "OK", {{"Content-Length", std::to_string(bytes.size())}}) + bytes.substr(0, half)),
            Step::call([this] {
              std::unique_lock lk(mu_);
              cv_.wait_for(lk, 120s, [&] { return released_; });
            }),
            Step::w(bytes.substr(half))};
  }

  std::string package_, signature_, served_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  vt_test::FakeHttpServer server_{[this](const vt_test::ReceivedRequest& r) { return respond(r); }};
};

std::string file_text(const fs::path& p) {
  auto text = read_file(p);
  return text ? *text : "";
}

TEST_F(ControlPanel, AnUpdateIsRefusedWhenTamperedAndInstalledWhenGenuine) {
  // The installed version 2.6.1, in a scratch installation beside which the new one is unpacked.
  const fs::path install = scratch_.path() / "opt" / "vantorel";
  const fs::path program = install / "vantorel";
  fs::create_directories(install);
  ASSERT_TRUE(write_file_atomic(program, "#!/bin/sh\nexit 0\n").ok());
  fs::permissions(program, fs::perms::owner_all);
  ASSERT_TRUE(write_file_atomic(install / "VERSION", "2.6.1").ok());
  ::setenv("VANTOREL_PROGRAM", program.c_str(), 1);
  struct Unset {
    ~Unset() { ::unsetenv("VANTOREL_PROGRAM"); }
  } unset;

  vt_test::Signer key;
  // Large enough that its download is seen in progress.
  std::string noise(256 * 1024, '\0');
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  // Packages hold the program's folder as their one top-level entry.
  UpdateFeed feed(key, vt_test::tarball({{"vantorel-2.7.0/", "", vt_test::Entry::dir},
                                         {"vantorel-2.7.0/vantorel", "#!/bin/sh\nexit 0\n", vt_test::Entry::file, "", 0755},
                                         {"vantorel-2.7.0/VERSION", "2.7.0"},
                                         {"vantorel-2.7.0/share/", "", vt_test::Entry::dir},
                                         {"vantorel-2.7.0/share/data.bin", noise}}));
  start_app({{"onboardingSeen", true}, {"autoUpdate", false}, {"transcriptionEngine", "stt"}, {"theme", "dark"}},
            [&](fw::AppContext& ctx) {
              ctx.updater.endpoints = {feed.endpoint()};
              ctx.updater.pubkey = key.pubkey();
              ctx.version = "2.6.1";
            });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(navigate("Настройки", "document.getElementById('s-updates')")) << page_text();
  const std::string status = "window.__vt.text('[data-testid=update-status]')";
  const std::string bar = "window.__vt.text('[data-testid=update-bar]')";

  // A package changed on the way: the download runs, the signature refuses it, the page says why.
  std::string tampered = feed.genuine();
  tampered[tampered.size() / 3] ^= 0x20;
  feed.serve(tampered);
  ASSERT_TRUE(click("Проверить сейчас", "#s-updates")) << page_text();
  ASSERT_TRUE(app_->wait_js("main", bar + ".includes('Загрузка')")) << page_text();
  ASSERT_TRUE(app_->wait_js("main", status + ".includes('Доступна версия 2.7.0')")) << page_text();
  screenshot("update-downloading");
  feed.release();
  ASSERT_TRUE(app_->wait_js("main", status + ".startsWith('Не удалось проверить: обновление отклонено: подпись "
                                             "обновления не совпадает с пакетом')"))
      << page_text();
  EXPECT_FALSE(app_->wait_js("main", "document.querySelector('[data-testid=update-bar]')", 0ms)) << page_text();
  screenshot("update-refused");
  EXPECT_EQ(file_text(install / "VERSION"), "2.6.1");

  // The genuine package: downloaded, verified, offered on the update bar.
  feed.serve(feed.genuine());
  ASSERT_TRUE(click("Проверить сейчас", "#s-updates")) << page_text();
  ASSERT_TRUE(app_->wait_js("main", bar + ".includes('Загрузка')")) << page_text();
  feed.release();
  ASSERT_TRUE(app_->wait_js("main", bar + ".includes('Обновить') && " + bar + ".includes('v2.7.0')")) << page_text();
  EXPECT_TRUE(app_->wait_js("main", status + " === 'Доступна версия 2.7.0 — качается в фоне'")) << page_text();
  screenshot("update-ready");
  EXPECT_EQ(file_text(install / "VERSION"), "2.6.1") << "installed before the user asked";

  // Installed on the user's click, then the application ends to start the new version.
  ASSERT_TRUE(click("Обновить", "[data-testid=update-bar]")) << page_text();
  EXPECT_EQ(app_->wait_exit(120s), 0) << page_text();
  ended_ = true;
  EXPECT_EQ(file_text(install / "VERSION"), "2.7.0");
  EXPECT_TRUE(file_text(install / "share" / "data.bin") == noise) << "the package's data arrived changed";
  EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
  // Nothing of the swap is left beside the installation.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(install.parent_path())) beside.push_back(e.path().filename().string());
  EXPECT_EQ(beside, std::vector<std::string>{"vantorel"});
}

}  // namespace
}  // namespace vantorel
