// The settings page of the real control panel (GTK, WebKit, under the test X server): its
// controls write settings.json, the provider key goes to the credential store, pairing goes
// to a loopback cabinet, and a hotkey bound on the page fires when pressed on the X server.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/app_fixture.h"
#include "../support/shipped_pages.h"
#include "../support/fake_http_server.h"
#include "../support/shell.h"
#include "lib/run.h"
#include "platform/credential_store.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Small helpers the page steps use: find by text, click, type as a user does (React reads
// the value through the input event).
const char* kHelpers = R"JS(
window.__st = window.__st || {
  all: (sel, root) => [...(root || document).querySelectorAll(sel)],
  byText: (sel, text, root) => window.__st.all(sel, root).find((e) => e.textContent.trim() === text) || null,
  containing: (sel, text, root) => window.__st.all(sel, root).find((e) => e.textContent.includes(text)) || null,
  click: (el) => { if (!el) throw new Error("nothing to click"); el.click(); return true; },
  type: (el, text) => {
    if (!el) throw new Error("nothing to type into");
    const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, "value").set.call(el, text);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    return true;
  },
};
true
)JS";

// A file that cannot be opened gives an empty string, not an error, so callers that poll can call
// this before the file exists.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// With exceptions turned off, empty or half-written text parses to a discarded value. Its
// is_object() is false, which settings_show takes as "not yet" and reads again.
Json settings_file(vt_test::GtkApp& app) {
  const std::string text = read_all(app.data_dir() / "settings.json");
  return Json::parse(text, nullptr, false);
}

// Each test gets its own loopback cabinet and application, with the settings page already open.
// The tests act through step and then wait for the result on the page, in settings.json or at the
// cabinet.
class SettingsPageDesktop : public ::testing::Test {
 protected:
  // A skip or a fatal assertion here keeps the test body from running, but TearDown still runs,
  // possibly with app_ still null.
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    // Stands in for the cabinet: pairing returns a token and a name, the profile request returns a
    // key with a limit of 700, and other targets get a 404.
    cabinet_ = std::make_unique<vt_test::FakeHttpServer>([](const vt_test::ReceivedRequest& r) {
      const std::string json = "application/json";
      if (r.target == "/api/vantorel/pair")
        return vt_test::reply(200, "OK", json, R"({"token":"cab_desktop","menteeName":"Аня"})");
      if (r.target == "/api/vantorel/me")
        return vt_test::reply(200, "OK", json,
                              R"({"menteeName":"Аня","upcoming":[],"documents":[],"past":[],)"
                              R"("zenro":{"key":"not-a-provider-key","limitRub":700}})");
      return vt_test::reply(404, "Not Found", json, R"({"message":"нет"})");
    });
    ::setenv("VANTOREL_KABINET_URL", cabinet_->base_url().c_str(), 1);
    // The cabinet address is already in the environment at this point, before the application is
    // built, so it cannot start with a different one.
    vt_test::AppOptions options = vt_test::shipped_pages();
    options.settings = Json{{"onboardingSeen", true}, {"autoUpdate", false}, {"transcriptionEngine", "stt"}};
    app_ = std::make_unique<vt_test::GtkApp>(options);
    ASSERT_TRUE(app_->wait_ready("main"));
    // On failure the message carries the start of the page text, or the evaluation error, together
    // with the application log.
    if (!app_->wait_js("main", "document.querySelector('[data-ready=true]')")) {
      auto body = app_->eval("main", "document.body.innerText.slice(0, 600)");
      FAIL() << "the control panel did not load: " << (body ? body->dump() : body.error()) << "\n" << app_->log_text();
    }
    ASSERT_TRUE(app_->eval("main", kHelpers).ok());
    ASSERT_TRUE(step("__st.click(__st.byText('nav[aria-label=\"Разделы\"] button', 'Настройки'))"));
    ASSERT_TRUE(app_->wait_js("main", "document.querySelector('[data-testid=settings-page]')"));
  }
  // The application goes first, while the variable is still set and the cabinet still answers;
  // cabinet_ is destroyed later with the fixture.
  void TearDown() override {
    app_.reset();
    ::unsetenv("VANTOREL_KABINET_URL");
  }

  // Runs one step of page script; false (with the page's error) when it throws.
  bool step(const std::string& js) {
    // The script runs inside a function, so its local names do not leak between steps. The helpers
    // are prepended each time, but their "window.__st ||" guard keeps an object that is already
    // installed. A helper that finds no element throws, and that arrives here as the error.
    auto r = app_->eval("main", "(() => { " + kHelpersCall + js + "; return true; })()");
    if (!r) ADD_FAILURE() << js << ": " << r.error();
    return r.ok();
  }
  // Polls the file, because a change on the page reaches the disk some time after the step
  // returns. The check sees objects only, but a key may still be absent, so it must allow for
  // that.
  bool settings_show(const std::function<bool(const Json&)>& check) {
    return app_->wait_until([&] {
      Json s = settings_file(*app_);
      return s.is_object() && check(s);
    });
  }

  // The added semicolon ends the helpers' final "true" expression, so that the step's code can
  // follow it.
  const std::string kHelpersCall = std::string(kHelpers) + ";\n";
  std::unique_ptr<vt_test::FakeHttpServer> cabinet_;
  std::unique_ptr<vt_test::GtkApp> app_;
};

TEST_F(SettingsPageDesktop, TheProviderKeyGoesToTheCredentialStoreAndTheRestToSettings) {
  ASSERT_TRUE(step("__st.type(document.querySelector('#s-zenro input[aria-label=\"API-ключ\"]'), '  Bearer sk-desktop-1 ')"));
  // Opens the secrets file under the application's root directly, so the check does not depend on
  // what the page reports.
  auto secrets = file_credential_store(app_->root() / "private" / "secrets.json");
  ASSERT_TRUE(app_->wait_until([&] {
    auto v = secrets->get("zenroApiKey");
    // Comparing with an optional makes a key that is not stored yet simply unequal, so the wait
    // goes on.
    return v && *v == std::optional<std::string>("sk-desktop-1");
  })) << "the key never reached the credential store";
  EXPECT_EQ(read_all(app_->data_dir() / "settings.json").find("sk-desktop"), std::string::npos);
  // The field itself is rewritten too: "  Bearer sk-desktop-1 " loses its spaces and the "Bearer"
  // prefix.
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('#s-zenro input[aria-label=\"API-ключ\"]').value === 'sk-desktop-1'"));

  ASSERT_TRUE(step("__st.click(__st.byText('#s-zenro button', 'Расширенные настройки'))"));
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('#s-zenro input[aria-label=\"Base URL\"]')"));
  ASSERT_TRUE(step("__st.type(document.querySelector('#s-zenro input[aria-label=\"Base URL\"]'), ' http://127.0.0.1:9/api/v1 ')"));
  // The spaces typed around the address must be gone in the stored value.
  EXPECT_TRUE(settings_show([](const Json& s) { return s.value("zenroBaseUrl", "") == "http://127.0.0.1:9/api/v1"; }));

  // The slot picker, the budget slider at its unlimited end, and the question detector.
  ASSERT_TRUE(step("__st.click(document.querySelector('button[aria-label=\"Слот 5\"]'))"));
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('[role=listbox]')"));
  ASSERT_TRUE(step("__st.click(__st.containing('[role=option]', 'Grok 4.3'))"));
  EXPECT_TRUE(settings_show([](const Json& s) {
    // Slots are numbered from 1 on the page and from 0 in the file, so slot 5 is index 4. The size
    // is checked before that index is read.
    return s.contains("modelSlots") && s["modelSlots"].is_array() && s["modelSlots"].size() == 5 &&
           s["modelSlots"][4] == "x-ai/grok-4.3";
  }));
  ASSERT_TRUE(step("__st.click(__st.byText('#s-models button', 'Расширенные настройки'))"));
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('#s-models input[type=range]')"));
  // 19 is the slider's position, not an amount: the file gets 0 and the caption reads as
  // unlimited.
  ASSERT_TRUE(step("__st.type(document.querySelector('#s-models input[type=range]'), '19')"));
  EXPECT_TRUE(settings_show([](const Json& s) { return s.contains("autoSuggestBudgetRub") && s["autoSuggestBudgetRub"] == 0; }));
  EXPECT_TRUE(app_->wait_js("main", "document.querySelector('[data-testid=budget-value]').textContent === 'Без ограничений'"));
  ASSERT_TRUE(step("__st.click(__st.containing('#s-models button', 'Локальная мини-LLM'))"));
  EXPECT_TRUE(settings_show([](const Json& s) { return s.value("questionDetector", "") == "llm"; }));

  // The search finds an advanced field, opens its block and outlines it in this web view too.
  ASSERT_TRUE(step("__st.click(__st.byText('#s-zenro button', 'Расширенные настройки'))"));
  ASSERT_TRUE(app_->wait_js("main", "!document.querySelector('#s-zenro input[aria-label=\"Base URL\"]')"));
  // The typed word is not part of the label "Base URL", so the result has to be matched by
  // something other than the label.
  ASSERT_TRUE(step("__st.type(document.querySelector('input[type=search]'), 'шлюз')"));
  ASSERT_TRUE(step("__st.click(__st.containing('[data-testid=settings-results] button', 'Base URL'))"));
  EXPECT_TRUE(app_->wait_js("main", "document.querySelector('[data-field=\"Base URL\"][data-highlighted=true]')"));
  // Runs after the outline has been seen, so it proves that the outline goes away by itself.
  EXPECT_TRUE(app_->wait_js("main", "!document.querySelector('[data-highlighted=true]')")) << "the outline stayed";
}

TEST_F(SettingsPageDesktop, PairingShowsTheJobSiteAndWhoPays) {
  // Before pairing the job-site section must be absent; otherwise finding it later would prove
  // nothing.
  EXPECT_TRUE(app_->wait_js("main", "!document.querySelector('#s-hh')"));
  ASSERT_TRUE(step("__st.type(document.querySelector('#s-kabinet input'), 'k7q-42m')"));
  // Typed in lower case, the code is shown in upper case, and the request body below must carry
  // that same form.
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('#s-kabinet input').value === 'K7Q-42M'"));
  ASSERT_TRUE(step("__st.click(__st.containing('#s-kabinet button', 'Подключить'))"));
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('#s-hh')")) << "the job-site section did not appear";
  EXPECT_TRUE(app_->wait_js("main", "(document.querySelector('#s-kabinet') || {}).textContent.includes('Подключено: Аня')"));
  // Pairing has to be the first request the cabinet receives; later ones are not counted here.
  const auto reqs = cabinet_->requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(reqs[0].target, "/api/vantorel/pair");
  EXPECT_NE(reqs[0].body.find("\"code\":\"K7Q-42M\""), std::string::npos) << reqs[0].body;

  // The cabinet supplies a key: it pays until the user turns that off.
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('#s-zenro [role=switch][aria-checked=true]')"));
  // While the cabinet pays, the field for the user's own key is hidden; switching off stores "own"
  // and brings it back.
  EXPECT_TRUE(app_->wait_js("main", "!document.querySelector('#s-zenro input[aria-label=\"API-ключ\"]')"));
  ASSERT_TRUE(step("__st.click(document.querySelector('#s-zenro [role=switch]'))"));
  EXPECT_TRUE(settings_show([](const Json& s) { return s.value("zenroPaidBy", "") == "own"; }));
  EXPECT_TRUE(app_->wait_js("main", "document.querySelector('#s-zenro input[aria-label=\"API-ключ\"]')"));
}

TEST_F(SettingsPageDesktop, AHotkeyBoundOnThePageFiresOnTheXServer) {
  // Listening starts before a key is pressed, so the counts below include the first event.
  app_->listen("shortcut:expand");
  app_->listen("shortcut:model-slot");
  // Starts recording a combination; aria-pressed is true while the button waits for keys and false
  // once one is taken.
  ASSERT_TRUE(step("__st.click(document.querySelector('[data-hotkey=expand] button[aria-pressed]'))"));
  ASSERT_TRUE(app_->wait_js("main", "document.querySelector('[data-hotkey=expand] button[aria-pressed=true]')"));
  // A key the X server would pass to the focused window, pressed as the page receives it.
  ASSERT_TRUE(step("window.dispatchEvent(new KeyboardEvent('keydown', { code: 'KeyK', key: 'k', ctrlKey: true, altKey: true, "
                   "bubbles: true, cancelable: true }))"));
  // The file holds the lower-case form "ctrl+alt+k", while the button shows "Ctrl + Alt + K".
  ASSERT_TRUE(settings_show([](const Json& s) {
    return s.contains("hotkeys") && s["hotkeys"].is_object() && s["hotkeys"].value("expand", "") == "ctrl+alt+k";
  })) << read_all(app_->data_dir() / "settings.json");
  EXPECT_TRUE(app_->wait_js("main", "document.querySelector('[data-hotkey=expand] button[aria-pressed=false]').textContent === 'Ctrl + Alt + K'"));

  // The page applies the bindings after storing them. Each round presses the new combination
  // and then alt+1: once slot 1 arrives, the press before it has been handled.
  bool fired = false;
  for (size_t round = 1; !fired && round <= 30; ++round) {
    ASSERT_EQ(vt_test::shell_status("xdotool key ctrl+alt+k && xdotool key alt+1"), 0);
    // Events add up over the rounds: in round 3 the wait is for the third slot event. An early
    // round may find ctrl+alt+k not yet bound, which just leads to another round.
    ASSERT_TRUE(app_->wait_seen("shortcut:model-slot", round)) << "slot 1 never arrived";
    fired = app_->seen("shortcut:expand").size() > 0;
  }
  EXPECT_TRUE(fired) << "ctrl+alt+k never reached the page";
  // An empty object means that no hotkey is reported as failed.
  EXPECT_EQ(app_->call("get_hotkey_failures").value, Json::object());

  // The old combination is no longer registered: alt+w now goes to the focused window only.
  const size_t before = app_->seen("shortcut:expand").size();
  const size_t slots = app_->seen("shortcut:model-slot").size();
  ASSERT_EQ(vt_test::shell_status("xdotool key alt+w && xdotool key alt+1"), 0);
  ASSERT_TRUE(app_->wait_seen("shortcut:model-slot", slots + 1));
  EXPECT_EQ(app_->seen("shortcut:expand").size(), before);
}

}  // namespace
}  // namespace vantorel
