// The cabinet link and the auto-apply planner of the control panel in the real application
// (GTK, WebKit, the built pages), against a loopback fake cabinet and, for the planner, the
// fake job site over https (tests/support/hh_site.h).
//
// Until the settings page shows the cabinet panel, the test pairs through what the panel calls:
// the `kabinet` and `hh` values of the cabinet context, reached in the main window's page tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "../support/app_fixture.h"
#include "../support/shipped_pages.h"
#include "../support/fake_http_server.h"
#include "../support/hh_site.h"
#include "../support/shell.h"
#include "commands/kabinet/pairing_store.h"
#include "framework/assets.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using vt_test::GtkApp;
using Plain = nlohmann::json;
using SteadyTime = std::chrono::steady_clock::time_point;

// The cabinet as the native side reaches it: pairing, account, plan and reports, uploads. What
// it answers comes from the test; what it received is kept with the time it came.
class FakeCabinet {
 public:
  struct Received {
    std::string method, path;
    Plain body;
    SteadyTime at;
  };

  FakeCabinet()
      : server_([this](const vt_test::ReceivedRequest& r) { return answer(r); }) {
    ::setenv("VANTOREL_KABINET_URL", server_.base_url().c_str(), 1);
  }
  ~FakeCabinet() { ::unsetenv("VANTOREL_KABINET_URL"); }

  // Set before the application starts; called on the server's threads.
  std::function<Plain()> account = [] { return Plain::object(); };
  std::function<Plain()> plan = [] { return Plain{{"enabled", false}}; };
  std::function<Plain(const Plain& body)> report = [](const Plain&) { return Plain{{"ok", true}}; };

  std::vector<Received> received(const std::string& method, const std::string& path) const {
    std::lock_guard lk(mu_);
    std::vector<Received> out;
    for (const auto& r : received_)
      if (r.method == method && r.path == path) out.push_back(r);
    return out;
  }
  // The reports to the job-site path whose `action` is `action`.
  std::vector<Received> reports(const std::string& action) const {
    std::vector<Received> out;
    for (auto& r : received("POST", "/api/vantorel/hh"))
      if (r.body.value("action", "") == action) out.push_back(r);
    return out;
  }

 private:
  vt_test::Script answer(const vt_test::ReceivedRequest& r) {
    Plain body = r.body.empty() ? Plain() : Plain::parse(r.body, nullptr, false);
    {
      std::lock_guard lk(mu_);
      received_.push_back({r.method, r.target, body, std::chrono::steady_clock::now()});
    }
    auto json = [](const Plain& v) { return vt_test::reply(200, "OK", "application/json", v.dump()); };
    if (r.target == "/api/vantorel/pair")
      return json({{"token", std::string(kabinet::token_prefix()) + "real-test"}, {"menteeName", "Анна Петрова"}});
    if (r.target == "/api/vantorel/me") return json(account());
    if (r.target == "/api/vantorel/hh") return json(r.method == "GET" ? plan() : report(body));
    if (r.target == "/api/vantorel/recordings") return json({{"attached", true}});
    return vt_test::reply(404, "Not Found", "application/json", R"({"message":"нет такого"})");
  }

  mutable std::mutex mu_;
  std::vector<Received> received_;
  vt_test::FakeHttpServer server_;
};

// ISO 8601 in UTC for a moment `ahead` from now.
std::string iso_in(std::chrono::seconds ahead) {
  std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() + ahead);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Finds the cabinet context's value (`kabinet`, `hh`) in the React tree under #root.
constexpr const char* kContextFinder = R"JS(
window.__cabinetContext = () => {
  const root = document.getElementById("root");
  const key = root && Object.keys(root).find((k) => k.startsWith("__reactContainer$"));
  const stack = key ? [root[key]] : [];
  while (stack.length) {
    const fiber = stack.pop();
    const value = fiber.memoizedProps && fiber.memoizedProps.value;
    if (value && value.kabinet && typeof value.kabinet.pair === "function" && value.hh) return value;
    if (fiber.sibling) stack.push(fiber.sibling);
    if (fiber.child) stack.push(fiber.child);
  }
  return null;
};
1)JS";

// The application with its own built pages (the test binary's default pages are small fixtures).
vt_test::AppOptions app_options() {
  auto o = vt_test::shipped_pages();
  o.settings = Json{{"onboardingSeen", true}, {"autoUpdate", false}, {"transcriptionEngine", "stt"}};
  return o;
}

std::string dump_js(GtkApp& app, const std::string& label, const std::string& script) {
  auto v = app.eval(label, script);
  return v ? v->dump() : "eval failed: " + v.error();
}

// Loads the context finder into the main page once it stands, unpaired.
void reach_context(GtkApp& app) {
  ASSERT_TRUE(app.wait_ready("main"));
  ASSERT_TRUE(app.eval("main", kContextFinder).ok());
  ASSERT_TRUE(app.wait_js("main", "window.__cabinetContext() && window.__cabinetContext().kabinet.connected === false"))
      << dump_js(app, "main", "document.body.innerText");
}

void pair(GtkApp& app) {
  // The code as the panel passes it: upper-cased as typed, untrimmed.
  Json paired = app.await_js("main", "window.__cabinetContext().kabinet.pair('K7Q-42M ')");
  ASSERT_EQ(paired, (Json{{"ok", nullptr}})) << paired.dump();
  ASSERT_TRUE(app.wait_js("main", "window.__cabinetContext().kabinet.connected === true"));
}

bool window_open(GtkApp& app, const std::string& label) {
  bool open = false;
  app.on_main([&] { open = app.app().window(label) != nullptr; });
  return open;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(KabinetReal, PairPromptStartUploadAndHistory) {
  FakeCabinet cabinet;
  cabinet.account = [] {
    Plain stage = {{"stageId", "st-1"}, {"startsAt", iso_in(120s)}, {"durationMin", 60}, {"company", "Acme"},
                   {"role", "Frontend"}, {"stage", "Техническое"}, {"vacancyUrl", ""}};
    return Plain{{"menteeName", "Анна Петрова"}, {"upcoming", {stage}}, {"documents", Plain::array()},
                 {"past", Plain::array()}};
  };
  GtkApp app(app_options());
  ASSERT_NO_FATAL_FAILURE(reach_context(app));
  ASSERT_FALSE(window_open(app, "kabinet-prompt"));

  ASSERT_NO_FATAL_FAILURE(pair(app));
  auto pairs = cabinet.received("POST", "/api/vantorel/pair");
  ASSERT_EQ(pairs.size(), 1u);
  EXPECT_EQ(pairs[0].body["code"], "K7Q-42M");
  EXPECT_TRUE(app.wait_js("main", "window.__cabinetContext().kabinet.menteeName === 'Анна Петрова'"));

  // The interview two minutes ahead is offered as soon as the account is read.
  ASSERT_TRUE(app.wait_until([&] { return window_open(app, "kabinet-prompt"); }));
  ASSERT_TRUE(app.wait_ready("kabinet-prompt"));
  ASSERT_TRUE(app.wait_js("kabinet-prompt", "document.querySelector('[data-testid=prompt-title]')"));
  auto title = app.eval("kabinet-prompt", "document.querySelector('[data-testid=prompt-title]').textContent");
  ASSERT_TRUE(title.ok());
  EXPECT_TRUE(title->get<std::string>().starts_with("Acme · Техническое в ")) << *title;

  // The screen with the prompt over it, when asked for (for a look at the real page).
  if (const char* shot = std::getenv("VANTOREL_PROMPT_SHOT")) {
    ASSERT_TRUE(app.wait_js("kabinet-prompt", "document.fonts.status === 'loaded'"));
    // Painted: two frames after the fonts.
    (void)app.await_js("kabinet-prompt", "new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))");
    (void)vt_test::shell_status(std::string("import -window root ") + shot + " 2>/dev/null");
  }

  // Two presses of "start": both reach the control panel, one session starts.
  app.listen("kabinet:prompt");
  ASSERT_TRUE(app.eval("kabinet-prompt",
                       "(() => { const b = [...document.querySelectorAll('button')]"
                       ".find((x) => x.textContent.trim() === 'Начать запись'); b.click(); b.click(); return 1; })()")
                  .ok());
  ASSERT_TRUE(app.wait_seen("kabinet:prompt", 2));
  EXPECT_EQ(Plain::parse(app.seen("kabinet:prompt").dump()),
            (Plain::array({{{"action", "start"}, {"stageId", "st-1"}}, {{"action", "start"}, {"stageId", "st-1"}}})));
  const std::string status = "document.querySelector('[data-testid=session-page]').dataset.status";
  ASSERT_TRUE(app.wait_js("main", status + " === 'recording'", 90s))
      << dump_js(app, "main", "document.body.innerText") << "\n" << app.log_text();
  EXPECT_TRUE(app.wait_until([&] { return !window_open(app, "kabinet-prompt"); }));
  const std::string log = app.log_text();
  EXPECT_EQ(count_of(log, "[recording] native:") + count_of(log, "[recording] FALLBACK"), 1u) << log;

  // Stop: the finished session goes to the cabinet once, bound to the offered stage.
  // The button is disabled until the start has finished its last steps.
  const std::string stop = "[...document.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Стоп')";
  ASSERT_TRUE(app.wait_js("main", stop + " && !" + stop + ".disabled"));
  ASSERT_TRUE(app.eval("main", stop + ".click(); 1").ok());
  ASSERT_TRUE(app.wait_js("main", status + " === 'idle'", 90s))
      << dump_js(app, "main", "document.body.innerText") << "\n" << app.log_text();
  ASSERT_TRUE(app.wait_js("main", "document.body.textContent.includes('Запись ушла в кабинет, к собесу.')"));
  auto uploads = cabinet.received("POST", "/api/vantorel/recordings");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body["stageId"], "st-1");
  EXPECT_TRUE(uploads[0].body["sessionId"].get<std::string>().starts_with("session-")) << uploads[0].body.dump();
  EXPECT_FALSE(uploads[0].body.contains("videoPath"));

  // A refresh runs the upload queue: the uploaded session is not sent again.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(app.await_js("main", "window.__cabinetContext().kabinet.refresh()"), (Json{{"ok", nullptr}}));
  EXPECT_EQ(cabinet.received("POST", "/api/vantorel/recordings").size(), 1u);

  // History lists it as in the cabinet.
  ASSERT_TRUE(app.eval("main",
                       "[...document.querySelectorAll('nav button')].find((x) => x.textContent.includes('История')).click(); 1")
                  .ok());
  ASSERT_TRUE(app.wait_js("main", "document.querySelector('[data-testid=history-page] [aria-current]')"));
  auto entry = app.eval("main", "document.querySelector('[data-testid=history-page] [aria-current]').textContent");
  ASSERT_TRUE(entry.ok());
  EXPECT_NE(entry->get<std::string>().find("· в кабинете"), std::string::npos) << *entry;
}

// A stored session waiting for the cabinet.
Json waiting_record(std::int64_t started_ms, const std::string& title, const std::string& notes) {
  return Json{{"id", "session-" + std::to_string(started_ms)},
              {"startedAtMs", started_ms},
              {"endedAtMs", started_ms + 60'000},
              {"durationSec", 60},
              {"title", title},
              {"videoPath", nullptr},
              {"context", ""},
              {"notes", notes},
              {"reportMd", "# " + title},
              {"transcript", Json::array()},
              {"suggestions", Json::array()},
              {"answers", Json::array()},
              {"speakerNames", Json::object()},
              {"recordingId", nullptr},
              {"spendRub", 0},
              {"kabinetStageId", nullptr},
              {"kabinetPending", true}};
}

// A session too large for the cabinet is refused for good by the native side; the queue marks it,
// goes on to the older one, and history says which went and why the other did not.
TEST(KabinetReal, TooLargeSessionIsMarkedAndTheQueueGoesOn) {
  FakeCabinet cabinet;
  cabinet.account = [] {
    return Plain{{"menteeName", ""}, {"upcoming", Plain::array()}, {"documents", Plain::array()}, {"past", Plain::array()}};
  };
  GtkApp app(app_options());
  ASSERT_NO_FATAL_FAILURE(reach_context(app));
  const Json small = waiting_record(1'700'000'000'000, "Маленькая", "коротко");
  const Json large = waiting_record(1'700'000'100'000, "Огромная", std::string(4'000'000, 'a'));
  ASSERT_TRUE(app.call("session_save", Json{{"record", small}}).ok);
  ASSERT_TRUE(app.call("session_save", Json{{"record", large}}).ok);

  ASSERT_NO_FATAL_FAILURE(pair(app));
  auto settled = [&] {
    auto listed = app.call("session_list");
    if (!listed.ok || listed.value.size() != 2) return false;
    const Json& newest = listed.value[0];
    const Json& older = listed.value[1];
    return newest.value("kabinetPending", true) == false && newest.contains("kabinetRefused") &&
           older.contains("kabinetUploadedAt");
  };
  // The queue reaches the older session only after it has marked the newer one.
  ASSERT_TRUE(app.wait_until([&] { return !cabinet.received("POST", "/api/vantorel/recordings").empty(); }));
  ASSERT_TRUE(app.wait_until(settled)) << app.call("session_list").value.dump().substr(0, 2000);
  auto uploads = cabinet.received("POST", "/api/vantorel/recordings");
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(uploads[0].body["sessionId"], small["id"]);
  EXPECT_EQ(app.call("session_list").value[0]["kabinetRefused"], "Сессия слишком большая для кабинета.");

  ASSERT_TRUE(app.eval("main",
                       "[...document.querySelectorAll('nav button')].find((x) => x.textContent.includes('История')).click(); 1")
                  .ok());
  ASSERT_TRUE(app.wait_js("main", "document.querySelector('[data-testid=kabinet-refused]')"));
  auto strip = app.eval("main", "document.querySelector('[data-testid=kabinet-refused]').innerText");
  ASSERT_TRUE(strip.ok());
  EXPECT_NE(strip->get<std::string>().find("Сессия слишком большая для кабинета."), std::string::npos) << *strip;
  // The list, newest first.
  auto lines = app.eval(
      "main", "[...document.querySelectorAll('[data-testid=history-page] > div:first-child button')].map((b) => b.innerText)");
  ASSERT_TRUE(lines.ok());
  ASSERT_EQ(lines->size(), 2u) << *lines;
  EXPECT_NE((*lines)[0].get<std::string>().find("кабинет не принял"), std::string::npos) << *lines;
  EXPECT_NE((*lines)[1].get<std::string>().find("в кабинете"), std::string::npos) << *lines;
}

// The main page's clock runs `kSpeed` times as fast: Date.now and the delays of its timers.
constexpr int kSpeed = 600;
constexpr const char* kFastClock = R"JS(
(() => {
  const speed = %SPEED%, start = Date.now(), realNow = Date.now.bind(Date);
  const setT = window.setTimeout.bind(window), setI = window.setInterval.bind(window);
  Date.now = () => start + (realNow() - start) * speed;
  window.setTimeout = (fn, ms, ...rest) => setT(fn, (ms || 0) / speed, ...rest);
  window.setInterval = (fn, ms, ...rest) => setI(fn, Math.max(1, (ms || 0) / speed), ...rest);
  return 1;
})())JS";

TEST(KabinetReal, PlannerAppliesAtThePlansPaceAndStopsWithoutNextAt) {
  // The private names and trust must be in place while this process has one thread.
  auto& net = vt_test::hh_site::SiteNetwork::get();
  if (!net.failure().empty()) GTEST_SKIP() << net.failure();
  const std::string site = "https://" + vt_test::hh_site::kSite;
  const std::string hash = "0123456789abcdef0123456789abcdef0123";
  constexpr int kPerHour = 2;
  constexpr int kApplied = 3;

  FakeCabinet cabinet;
  cabinet.account = [] {
    return Plain{{"menteeName", "Анна Петрова"}, {"upcoming", Plain::array()}, {"documents", Plain::array()},
                 {"past", Plain::array()}};
  };
  std::atomic<int> claims = 0;
  cabinet.plan = [&] {
    Plain quota = {{"inHours", true}, {"hourLeft", 5}, {"dayLeft", 20}, {"nextAt", "2020-01-01T00:00:00Z"}};
    // After the third claim the cabinet leaves out when the next application is allowed.
    if (claims.load() >= kApplied) quota.erase("nextAt");
    return Plain{{"enabled", true},
                 {"menteeOn", true},
                 {"resumeHash", hash},
                 {"search", {{"query", "plan"}, {"excludeWords", Plain::array()}, {"excludeCompanies", Plain::array()}}},
                 {"pace", {{"perHour", kPerHour}}},
                 {"quota", quota},
                 {"seen", Plain::array()}};
  };
  cabinet.report = [&](const Plain& body) {
    if (body.value("action", "") != "claim") return Plain{{"ok", true}};
    int n = ++claims;
    return Plain{{"ok", true}, {"id", "claim-" + std::to_string(n)}, {"letter", "Здравствуйте! Мне интересна вакансия."}};
  };

  GtkApp app(app_options());
  ASSERT_NO_FATAL_FAILURE(reach_context(app));

  // Signed in on the site, as the user would be in the job-site window.
  ASSERT_TRUE(app.call("hh_open", Json{{"show", false}}).ok);
  auto page_is = [&](const std::string& url) {
    auto v = app.eval("hh", "[location.href, document.readyState]");
    return v && *v == Json{url, "complete"};
  };
  ASSERT_TRUE(app.wait_until([&] { return page_is(site + "/applicant/resumes"); }));
  ASSERT_TRUE(app.eval("hh", "location.href = " + Json(site + "/test/signin").dump() + "; 1").ok());
  ASSERT_TRUE(app.wait_until([&] { return page_is(site + "/test/signin"); }));

  std::string fast = kFastClock;
  fast.replace(fast.find("%SPEED%"), 7, std::to_string(kSpeed));
  auto sped = app.eval("main", fast);
  ASSERT_TRUE(sped.ok()) << sped.error();
  ASSERT_NO_FATAL_FAILURE(pair(app));

  // Three applications, then the plan without nextAt holds the planner for two steps running.
  const std::string malformed = "quota.nextAt";
  auto held = [&] {
    size_t n = 0;
    for (auto& r : cabinet.reports("state"))
      if (r.body.value("error", Plain()).is_string() && r.body["error"].get<std::string>().find(malformed) != std::string::npos)
        ++n;
    return n;
  };
  ASSERT_TRUE(app.wait_until([&] { return held() >= 2; }, 180s))
      << "claims " << claims.load() << ", reports " << cabinet.reports("report").size() << "\n"
      << app.log_text();

  auto claimed = cabinet.reports("claim");
  auto reported = cabinet.reports("report");
  ASSERT_EQ(claimed.size(), size_t(kApplied));
  ASSERT_EQ(reported.size(), size_t(kApplied));
  std::vector<std::string> applied;
  for (const auto& r : net.requests())
    if (r["method"] == "POST") {
      for (const auto& field : r["form"])
        if (field[0] == "vacancy_id") applied.push_back(field[1]);
    }
  EXPECT_EQ(applied, (std::vector<std::string>{"301", "302", "303"}));
  for (int i = 0; i < kApplied; ++i) {
    EXPECT_EQ(claimed[i].body["vacancy"]["id"], 301 + i) << claimed[i].body.dump();
    EXPECT_EQ(reported[i].body, (Plain{{"action", "report"}, {"id", "claim-" + std::to_string(i + 1)},
                                       {"status", "sent"}, {"error", nullptr}}));
  }
  // The pace: after each report the next claim waits at least an hour over perHour times 0.85,
  // on the page's clock. Load only makes the gaps longer.
  const auto least = std::chrono::milliseconds(3'600'000 / kPerHour * 85 / 100 / kSpeed);
  for (int i = 1; i < kApplied; ++i)
    EXPECT_GE(claimed[i].at - reported[i - 1].at, least) << "claim " << i + 1;
  // The activity lines of the application log, one per application.
  const std::string log = app.log_text();
  for (int id : {301, 302, 303}) {
    const std::string line = "[hh] ok: Вакансия " + std::to_string(id) + ", Видимая " + std::to_string(id);
    EXPECT_EQ(count_of(log, line), 1u) << line << "\n" << log;
  }
  EXPECT_EQ(count_of(log, "Вакансия 304"), 0u) << log;
  // The planner says why it holds.
  EXPECT_TRUE(app.wait_js("main", "(window.__cabinetContext().hh.error || '').includes('quota.nextAt')"));
  EXPECT_EQ(claims.load(), kApplied);
}

}  // namespace
}  // namespace vantorel
