// The job-site window and its page agent in the real application, against a
// fake job site over https (tests/fixtures/hh_site.py, reached as
// tests/support/hh_site.h sets up).
#include <chrono>
#include <future>
#include <mutex>
#include <set>

#include "../support/app_fixture.h"
#include "../support/hh_site.h"
#include "../support/shell.h"
#include "commands/hh/hh.h"

namespace vantorel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vt_test::Answer;
using vt_test::GtkApp;
using vt_test::shell_status;
using Plain = nlohmann::json;  // compares objects regardless of key order

using vt_test::hh_site::kId;
using vt_test::hh_site::kOther;
using vt_test::hh_site::kSite;
using vt_test::hh_site::read_text;
using vt_test::hh_site::SiteNetwork;

const std::string kHash1 = "0123456789abcdef0123456789abcdef0123";
const std::string kHash2 = "ABCDEF0123456789ABCDEF01";
const std::string kHash3 = "fedcba9876543210fedcba9876543210fedc";

class HhSite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& net = SiteNetwork::get();
    if (!net.failure().empty()) GTEST_SKIP() << net.failure();
    app_ = std::make_unique<GtkApp>();
  }

  std::string url() {
    std::string u;
    app_->on_main([&] {
      if (auto* w = app_->app().window("hh")) u = w->url();
    });
    return u;
  }
  // Waits until the window shows `expected` fully loaded.
  bool wait_page(const std::string& expected, std::chrono::milliseconds limit = 60s) {
    // The web view names the new address before its document replaces the
    // old one: ask the document itself.
    if (app_->wait_until(
            [&] { return url() == expected && js("[location.href, document.readyState]") == Json{expected, "complete"}; },
            limit))
      return true;
    ADD_FAILURE() << "the window shows " << url() << ", not " << expected;
    return false;
  }
  // Records what the window's own filter refuses, so that a step can wait for the refusal
  // itself: WebKit gives no signal when a navigation is refused.
  void watch_refusals() {
    app_->on_main([&] {
      auto* w = app_->app().window("hh");
      ASSERT_NE(w, nullptr);
      auto installed = w->navigation_filter();
      ASSERT_TRUE(installed) << "the window has no navigation filter";
      w->set_navigation_filter([installed, r = refusals_](const std::string& to) {
        const bool allowed = installed(to);
        if (!allowed) {
          std::lock_guard lk(r->mu);
          r->urls.push_back(to);
        }
        return allowed;
      });
    });
  }
  // Waits until the filter has refused a navigation to an address starting with `to`.
  bool refused(const std::string& to) {
    if (app_->wait_until([&] {
          std::lock_guard lk(refusals_->mu);
          return std::any_of(refusals_->urls.begin(), refusals_->urls.end(),
                             [&](const std::string& u) { return u.rfind(to, 0) == 0; });
        }))
      return true;
    ADD_FAILURE() << "no refused navigation to " << to;
    return false;
  }

  // Navigates from inside the page, the way a link would.
  void go(const std::string& to) { js("location.href = " + Json(to).dump() + "; 1"); }

  Answer hh(const std::string& op, const Json& args = Json::object(), std::optional<int> timeout = {}) {
    Json a{{"op", op}, {"args", args}};
    if (timeout) a["timeoutMs"] = *timeout;
    return app_->call("hh_call", a);
  }

  std::vector<fw::Cookie> cookies() {
    auto p = std::make_shared<std::promise<std::vector<fw::Cookie>>>();
    auto f = p->get_future();
    app_->on_main([&] {
      app_->app().window("hh")->cookies([p](Result<std::vector<fw::Cookie>> r) { p->set_value(r ? *r : std::vector<fw::Cookie>{}); });
    });
    return f.get();
  }

  // Opens the window on the site, signed in (the site's session cookie and its xsrf cookie).
  void sign_in() {
    ASSERT_TRUE(app_->call("hh_open", Json{{"show", false}}).ok);
    ASSERT_TRUE(wait_page("https://" + kSite + "/applicant/resumes"));
    go("https://" + kSite + "/test/signin");
    ASSERT_TRUE(wait_page("https://" + kSite + "/test/signin"));
  }

  // The value of `script` in the site's window (null when it cannot be evaluated).
  Json js(const std::string& script) {
    auto v = app_->eval("hh", script);
    return v ? *v : Json(nullptr);
  }

  std::unique_ptr<GtkApp> app_;
  struct Refusals {
    std::mutex mu;
    std::vector<std::string> urls;
  };
  std::shared_ptr<Refusals> refusals_ = std::make_shared<Refusals>();
};

Plain plain(const Json& v) { return Plain::parse(dump(v)); }

TEST_F(HhSite, WindowOpensOnTheSiteAndKeepsToItsHosts) {
  const std::string resumes = "https://" + kSite + "/applicant/resumes";
  ASSERT_TRUE(app_->call("hh_open", Json{{"show", true}}).ok);
  ASSERT_TRUE(wait_page(resumes));
  EXPECT_EQ(app_->call("hh_visible").value, true);
  std::string title;
  app_->on_main([&] { title = app_->app().window("hh")->config().title; });
  EXPECT_EQ(title, kSite + " — Ванторел");
  // The site's pages get no page object of the application.
  EXPECT_EQ(js("typeof window.__VANTOREL_IPC__"), "undefined");

  // Refused: another host, the site over plain http, a data page. The window stays put.
  watch_refusals();
  for (const std::string to : {"https://" + kOther + "/", "http://" + kSite + "/vacancy/1", std::string("data:text/html,x")}) {
    js("window.__stay = 1");
    go(to);
    EXPECT_TRUE(refused(to));
    EXPECT_EQ(url(), resumes) << to;
    EXPECT_EQ(js("window.__stay"), 1) << to;
  }
  // A site page that redirects to another host is stopped at the redirect.
  go("https://" + kSite + "/test/away");
  EXPECT_TRUE(refused("https://" + kOther + "/landed"));
  // The web view names a redirect's target as soon as the redirect arrives, before
  // asking whether to follow it; once the refused load has failed it names the page
  // it never left.
  EXPECT_TRUE(app_->wait_until([&] { return url() == resumes; })) << url();
  for (const auto& r : SiteNetwork::get().requests()) EXPECT_NE(r["host"], kOther) << r.dump();
  go("https://" + kSite + "/applicant/resumes");
  ASSERT_TRUE(wait_page(resumes));

  // Allowed: a subdomain of the site, the sign-in service over https.
  go("https://www." + kSite + "/vacancy/4");
  EXPECT_TRUE(wait_page("https://www." + kSite + "/vacancy/4"));
  go("https://login." + kId + "/login");
  EXPECT_TRUE(wait_page("https://login." + kId + "/login"));

  // The login page loads even while the window stays as it is.
  ASSERT_TRUE(app_->call("hh_open", Json{{"show", false}, {"login", true}}).ok);
  EXPECT_TRUE(wait_page("https://" + kSite + "/account/login?backurl=%2Fapplicant%2Fresumes"));
  EXPECT_EQ(app_->call("hh_visible").value, true);

  // A minimised window comes back on the next open.
  const std::string find = "xdotool search --onlyvisible --name '^" + kSite + " — Ванторел$' >/dev/null 2>&1";
  ASSERT_EQ(shell_status(find), 0);
  ASSERT_EQ(shell_status("xdotool search --name '^" + kSite + " — Ванторел$' windowminimize --sync >/dev/null 2>&1"), 0);
  EXPECT_NE(shell_status(find), 0);
  ASSERT_TRUE(app_->call("hh_open", Json{{"show", true}}).ok);
  EXPECT_TRUE(app_->wait_until([&] { return shell_status(find) == 0; }));

  // The close button hides it; the next open shows the same page without a reload.
  js("window.__kept = 7");
  app_->on_main([&] { EXPECT_TRUE(app_->app().window_event(*app_->app().window("hh"), fw::WindowEvent::close_requested)); });
  EXPECT_EQ(app_->call("hh_visible").value, false);
  ASSERT_TRUE(app_->call("hh_open", Json{{"show", true}}).ok);
  EXPECT_EQ(app_->call("hh_visible").value, true);
  EXPECT_EQ(js("window.__kept"), 7);
  EXPECT_EQ(app_->call("hh_hide").value, nullptr);
  EXPECT_EQ(app_->call("hh_visible").value, false);
}

TEST_F(HhSite, LogoutDeletesTheSitesCookiesAndHides) {
  sign_in();
  go("https://" + kId + "/test/signin");
  ASSERT_TRUE(wait_page("https://" + kId + "/test/signin"));
  go("https://" + kSite + "/applicant/resumes");
  ASSERT_TRUE(wait_page("https://" + kSite + "/applicant/resumes"));
  auto names = [&] {
    std::set<std::string> out;
    for (const auto& c : cookies()) out.insert(c.name + "@" + c.domain);
    return out;
  };
  auto before = names();
  EXPECT_TRUE(before.count("hhtoken@." + kSite)) << ::testing::PrintToString(before);
  EXPECT_TRUE(before.count("_xsrf@" + kSite));
  EXPECT_TRUE(before.count("idtoken@." + kId));
  EXPECT_EQ(hh("status").value["data"]["loggedIn"], true);

  ASSERT_TRUE(app_->call("hh_open", Json{{"show", true}}).ok);
  auto out = app_->call("hh_logout");
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_EQ(out.value, nullptr);
  EXPECT_TRUE(names().empty()) << ::testing::PrintToString(names());
  EXPECT_EQ(app_->call("hh_visible").value, false);
  // The page still holds the window; the site sees a signed-out user now.
  auto status = hh("status");
  EXPECT_EQ(status.value["data"]["loggedIn"], false);
  EXPECT_EQ(status.value["data"]["userType"], "anonymous");
}

// Every operation against the site's pages, each row one call and its whole result.
TEST_F(HhSite, Operations) {
  sign_in();
  auto& net = SiteNetwork::get();
  const std::string site = "https://" + kSite;
  auto fail = [](const std::string& code, const std::string& message) {
    return Json{{"ok", false}, {"code", code}, {"message", message}};
  };
  auto ok = [](const Json& data) { return Json{{"ok", true}, {"data", data}}; };
  auto item = [&](int id, const std::string& title, const std::string& company, const std::string& salary,
                  const std::string& area, bool letter, bool test, bool responded, const std::string& published) {
    return Json{{"id", id},           {"title", title},     {"company", company},
                {"salary", salary},   {"area", area},       {"letterRequired", letter},
                {"hasTest", test},    {"responded", responded}, {"url", site + "/vacancy/" + std::to_string(id)},
                {"publishedAt", published}};
  };
  const std::string when = "2026-12-01T10:00:00+0300";
  const Json search_items = Json::array({
      item(101, "Вакансия 101", "Видимая 101", "150 000 – 250 000 ₽", "Москва", true, false, true, when),
      item(102, "Вакансия 102", "Только имя", "до 90 000 $", "Москва", false, true, false, when),
      item(103, "Вакансия 103", "Видимая 103", "от 1 234 567 XYZ", "", false, false, false, ""),
      item(104, "", "", "", "Москва", false, false, false, when),
      item(105, "Вакансия 105", "Видимая 105", "", "Москва", false, false, false, when),
      item(106, "Вакансия 106", "Видимая 106", "от 7 000 ", "Москва", false, false, false, when),
  });
  auto classified = [](const std::string& kind, const std::string& type, int status, bool letter, Json max,
                       bool relocation, const std::string& error) {
    return Json{{"kind", kind},         {"type", type},     {"status", status},   {"letterRequired", letter},
                {"letterMaxLength", max}, {"relocation", relocation}, {"error", error}};
  };
  std::string long_text;
  for (int i = 0; i < 5000; ++i) long_text += i ? " Слово" : "Слово";
  Json skills30 = Json::array();
  for (int i = 0; i < 30; ++i) skills30.push_back("s" + std::to_string(i));
  const std::string resume_text =
      "Должность: Ведущий разработчик\n\nО себе:\nПишу на C++ двадцать лет, люблю быстрые программы.\n\nОпыт:\n\n"
      "— Альфа, Разработчик (2019-03 — 2022-05)\n— Сделал движок\n— Ускорил сборку\n\n"
      "— Ведущий (2022-06 — сейчас)\n\nНавыки: C++, CMake, Linux\n\n"
      "Портфолио: https://example.org/a http://example.org/b";
  std::string huge = "Должность: Я\n\nО себе:\n";
  for (int i = 0; i < 15000 - 22; ++i) huge += "щ";
  std::string preview28;
  for (int i = 0; i < 300; ++i) preview28 += "Ж";
  auto with_preview = [](Json c, const std::string& p) {
    c["preview"] = p;
    return c;
  };
  auto cut = [](const std::string& s, std::size_t n) {
    // The first n characters of a UTF-8 text.
    std::size_t i = 0, count = 0;
    while (i < s.size() && count < n) {
      unsigned char b = s[i];
      i += b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      ++count;
    }
    return s.substr(0, i);
  };

  struct Row {
    std::string op;
    Json args;
    Json expected;
  };
  const std::vector<Row> rows = {
      {"status", Json::object(),
       ok(Json{{"loggedIn", true},
               {"userType", "applicant"},
               {"name", "Анна Петрова"},
               {"resumes", Json::array({Json{{"hash", kHash1}, {"title", "Разработчик C++"}, {"published", true}},
                                        Json{{"hash", kHash3}, {"title", "Архитектор"}, {"published", true}}})},
               {"host", kSite}})},
      {"search", Json{{"query", "go"}}, ok(Json{{"total", 120}, {"pages", 2}, {"items", search_items}})},
      {"search", Json{{"query", "paged"}}, ok(Json{{"total", 120}, {"pages", 9}, {"items", Json::array()}})},
      {"search", Json{{"query", "empty"}}, ok(Json{{"total", 0}, {"pages", 0}, {"items", Json::array()}})},
      {"search", Json{{"query", "nostate"}}, fail("layout_changed", "hh поменял страницу: нет данных страницы")},
      {"search", Json{{"query", "captcha"}}, fail("captcha", "hh просит капчу")},
      {"search", Json{{"query", "forbidden"}}, fail("forbidden", "hh не пустил (403)")},
      {"search", Json{{"query", "anon403"}}, fail("auth_required", "Вход на hh закончился")},
      {"search", Json{{"query", "teapot"}}, fail("http_418", "hh ответил 418")},
      {"search", Json{{"query", "nolist"}}, fail("layout_changed", "hh поменял выдачу: нет списка вакансий")},
      {"search", Json{{"query", "expired"}}, fail("auth_required", "Вход на hh закончился")},
      {"vacancy", Json{{"id", 1}},
       ok(Json{{"id", 1}, {"title", "Полная"}, {"company", "Ко"}, {"description", cut(long_text, 20000)},
               {"skills", skills30}, {"salary", "100 – 200 ₸"}, {"area", "Алматы"}, {"closed", true}})},
      {"vacancy", Json{{"id", "2"}},
       ok(Json{{"id", 2}, {"title", ""}, {"company", ""},
               {"description", "Задачи\n— Писать код\n— Читать код\nУдалённо\nКонец"},
               {"skills", Json::array({"Go", "SQL"})}, {"salary", ""}, {"area", ""}, {"closed", true}})},
      // A non-finite number reaches the caller as null.
      {"vacancy", Json{{"id", "abc"}},
       ok(Json{{"id", nullptr}, {"title", "Без номера"}, {"company", ""}, {"description", "x"},
               {"skills", Json::array()}, {"salary", ""}, {"area", ""}, {"closed", false}})},
      {"vacancy", Json{{"id", 3}}, fail("layout_changed", "hh поменял страницу вакансии")},
      {"vacancy", Json{{"id", 4}}, fail("http_404", "hh ответил 404")},
      {"vacancy", Json{{"id", 5}}, fail("captcha", "hh просит капчу")},
      {"resume", Json{{"hash", "full"}}, ok(Json{{"text", resume_text}})},
      {"resume", Json{{"hash", "huge"}}, ok(Json{{"text", huge}})},
      {"resume", Json{{"hash", "short"}}, fail("layout_changed", "hh поменял страницу резюме")},
      {"resume", Json{{"hash", "none"}}, fail("layout_changed", "hh поменял страницу резюме")},
      {"resume", Json{{"hash", "expired"}}, fail("auth_required", "Вход на hh закончился")},
      {"resume", Json{{"hash", "gone"}}, fail("http_410", "hh ответил 410")},
      {"preflight", Json{{"id", 10}, {"resumeHash", kHash1}}, ok(classified("ok", "quickResponse", 200, false, nullptr, false, ""))},
      {"preflight", Json{{"id", 11}}, ok(classified("ok", "modal", 200, false, nullptr, false, ""))},
      {"preflight", Json{{"id", 12}}, ok(classified("limit", "", 200, false, nullptr, false, "negotiations-limit-exceeded"))},
      {"preflight", Json{{"id", 13}}, fail("auth_required", "Вход на hh закончился")},
      {"preflight", Json{{"id", 14}}, fail("layout_changed", "hh ответил не JSON на проверку отклика (502)")},
      {"preflight", Json{{"id", 15}}, ok(classified("test", "testRequired", 200, false, 2000, false, ""))},
      {"preflight", Json{{"id", 16}}, ok(classified("already", "quickResponse", 200, false, nullptr, false, ""))},
      {"preflight", Json{{"id", 17}}, ok(classified("questionnaire", "", 200, false, nullptr, false, "letter-required"))},
      {"preflight", Json{{"id", 18}}, ok(classified("letter", "", 200, true, nullptr, false, "letter_required"))},
      {"preflight", Json{{"id", 19}}, ok(classified("error", "", 200, false, nullptr, true, "something-else"))},
      {"preflight", Json{{"id", 20}}, ok(classified("relocation", "modal", 200, false, nullptr, true, ""))},
      {"preflight", Json{{"id", 21}}, ok(classified("unknown", "newKind", 200, false, nullptr, false, ""))},
      {"apply", Json{{"id", 20}, {"resumeHash", kHash1}, {"letter", "  Привет  "}}, ok(Json{{"kind", "sent"}, {"status", 200}})},
      {"apply", Json{{"id", 21}}, ok(Json{{"kind", "already"}, {"status", 200}})},
      {"apply", Json{{"id", 22}},
       ok(with_preview(classified("limit", "", 200, false, nullptr, false, "negotiations-limit-exceeded"),
                       "{\"error\": \"negotiations-limit-exceeded\"}"))},
      {"apply", Json{{"id", 23}}, fail("auth_required", "Вход на hh закончился")},
      {"apply", Json{{"id", 24}}, ok(Json{{"kind", "server_error"}, {"status", 502}})},
      {"apply", Json{{"id", 25}}, ok(Json{{"kind", "sent"}, {"status", 200}})},
      {"apply", Json{{"id", 26}}, ok(Json{{"kind", "sent"}, {"status", 200}})},
      {"apply", Json{{"id", 27}},
       ok(with_preview(classified("unknown", "modal", 400, false, nullptr, false, ""),
                       "{\"success\": true, \"type\": \"modal\"}"))},
      {"apply", Json{{"id", 28}}, ok(Json{{"kind", "unknown"}, {"status", 200}, {"preview", preview28}})},
  };
  for (const auto& row : rows) {
    auto got = hh(row.op, row.args);
    ASSERT_TRUE(got.ok) << row.op << " " << dump(row.args) << ": " << got.value;
    EXPECT_EQ(plain(got.value), plain(row.expected)) << row.op << " " << dump(row.args);
    // A generic value: its keys go out in ascending order.
    EXPECT_EQ(dump(got.value), dump_sorted(got.value)) << row.op;
  }

  // The requests went out as the site's own pages make them.
  net.clear_requests();
  ASSERT_TRUE(hh("search", Json{{"query", "go"}}).ok);
  ASSERT_TRUE(hh("search", Json{{"query", "C++ dev"}, {"areaIds", {1, 2}}, {"salaryFrom", 100000},
                                {"experience", {"between1And3", "between3And6"}}, {"remoteOnly", true},
                                {"searchPeriodDays", 3}, {"page", 2}}).ok);
  ASSERT_TRUE(hh("search", Json{{"query", "go"}, {"salaryFrom", 0}, {"areaIds", Json::array()}}).ok);
  ASSERT_TRUE(hh("preflight", Json{{"id", 10}, {"resumeHash", kHash1}}).ok);
  ASSERT_TRUE(hh("apply", Json{{"id", 20}, {"resumeHash", kHash1}, {"letter", "  Привет  "}}).ok);
  auto reqs = net.requests();
  ASSERT_EQ(reqs.size(), 5u);
  const std::string tail = "&search_period=7&order_by=publication_time&items_on_page=50&page=0&area=113";
  EXPECT_EQ(reqs[0]["path"], "/search/vacancy?text=go&search_field=name" + tail);
  EXPECT_EQ(reqs[0]["accept"], "text/html,application/xhtml+xml");
  EXPECT_EQ(reqs[1]["path"],
            "/search/vacancy?text=C%2B%2B+dev&search_field=name&area=1&area=2&salary=100000&only_with_salary=true"
            "&experience=between1And3&experience=between3And6&work_format=REMOTE&search_period=3"
            "&order_by=publication_time&items_on_page=50&page=2");
  EXPECT_EQ(reqs[2]["path"], "/search/vacancy?text=go&search_field=name" + tail);
  EXPECT_EQ(reqs[3]["path"], "/applicant/vacancy_response/popup?vacancyId=10&resumeHash=" + kHash1 +
                                 "&lux=true&alreadyApplied=false&isTest=no&withoutTest=no");
  EXPECT_EQ(reqs[3]["accept"], "application/json");
  EXPECT_EQ(reqs[3]["xrw"], "XMLHttpRequest");
  EXPECT_NE(reqs[3]["cookie"].get<std::string>().find("hhtoken=abc"), std::string::npos);
  EXPECT_EQ(reqs[4]["method"], "POST");
  EXPECT_EQ(reqs[4]["xsrf"], "x/srf tok");
  EXPECT_EQ(reqs[4]["xrw"], "XMLHttpRequest");
  EXPECT_EQ(reqs[4]["form"], Plain::parse(R"([["_xsrf","x/srf tok"],["vacancy_id","20"],["resume_hash",")" + kHash1 +
                                          R"("],["ignore_postponed","true"],["incomplete","false"],)"
                                          R"(["mark_applicant_visible_in_vacancy_country","false"],["country_ids","[]"],)"
                                          R"(["letter","Привет"],["lux","true"],["withoutTest","no"],)"
                                          R"(["hhtmFromLabel","undefined"],["hhtmSourceLabel","undefined"]])"));

  // Without resume cards in the markup the page state is searched, seven levels deep.
  js("document.cookie = 'variant=state; path=/'; 1");
  auto walked = hh("status");
  EXPECT_EQ(plain(walked.value),
            plain(ok(Json{{"loggedIn", true},
                          {"userType", "applicant"},
                          {"name", "Иван"},
                          {"resumes", Json::array({Json{{"hash", kHash1}, {"title", "Первое"}, {"published", true}},
                                                   Json{{"hash", kHash2}, {"title", "Второе"}, {"published", true}},
                                                   Json{{"hash", std::string(20, 'b')}, {"title", "Седьмой уровень"},
                                                        {"published", true}}})},
                          {"host", kSite}})));
}

// The first call makes the window itself, hidden, and waits for the site's page
// to stand in it (not the empty page a new view starts with).
TEST_F(HhSite, FirstCallOpensTheWindowHidden) {
  auto status = hh("status");
  ASSERT_TRUE(status.ok) << status.value;
  EXPECT_EQ(plain(status.value), plain(Json{{"ok", true},
                                            {"data", Json{{"loggedIn", false}, {"userType", "anonymous"}, {"name", ""},
                                                          {"resumes", Json::array()}, {"host", kSite}}}}));
  EXPECT_EQ(app_->call("hh_visible").value, false);
  EXPECT_EQ(url(), "https://" + kSite + "/applicant/resumes");
}

// The site's own scripts define the agent's global, and break fetch and JSON in
// their world: the agent's world is untouched, and the site's object stays theirs.
TEST_F(HhSite, SiteScriptsCannotReachTheAgent) {
  sign_in();
  EXPECT_EQ(js("window.__vlh.take(1).data"), "forged");
  auto status = hh("status");
  ASSERT_TRUE(status.ok);
  EXPECT_EQ(status.value["ok"], true) << status.value;
  EXPECT_EQ(status.value["data"]["name"], "Анна Петрова");
  EXPECT_EQ(js("window.__vlh.take(1).data"), "forged");
  // The agent's own global lives in its world only.
  auto agent = hh::eval_value(app_->app(), "typeof window.__vlh.start + ':' + window.__vlh.v");
  ASSERT_TRUE(agent.ok());
  EXPECT_EQ(*agent, "function:6");
}

TEST_F(HhSite, WaitsDeadlinesAndReloads) {
  sign_in();
  using Clock = std::chrono::steady_clock;
  // Evaluates in the agent's world; a failure comes back as {"failed": text}.
  auto world = [&](const std::string& script) {
    auto r = hh::eval_value(app_->app(), script);
    return r ? *r : Json{{"failed", r.error()}};
  };

  // A result is taken once; a second take finds nothing.
  ASSERT_TRUE(hh("status").ok);
  EXPECT_EQ(world(hh::start_script(900001, "status", Json::object())), true);
  Json first;
  ASSERT_TRUE(app_->wait_until([&] {
    first = world(hh::take_script(900001));
    return !first.contains("pending");
  }));
  EXPECT_EQ(first["ok"], true);
  EXPECT_EQ(world(hh::take_script(900001)), (Json{{"gone", true}}));
  // An operation the agent has no name for.
  EXPECT_EQ(world(hh::start_script(900002, "nothing", Json::object())), true);
  EXPECT_EQ(plain(world(hh::take_script(900002))),
            plain(Json{{"ok", false}, {"code", "no_op"}, {"message", "Нет такой операции: nothing"}}));

  // Evaluating the agent again keeps a running request; an older agent is replaced and its results go.
  EXPECT_EQ(world(hh::start_script(900003, "vacancy", Json{{"id", "slow"}})), true);
  EXPECT_EQ(world(hh::agent_script()), nullptr);
  EXPECT_EQ(world(hh::take_script(900003)), (Json{{"pending", true}}));
  EXPECT_EQ(world("window.__vlh.v = 5"), 5);
  EXPECT_EQ(world(hh::agent_script()), nullptr);
  EXPECT_EQ(world(hh::take_script(900003)), (Json{{"gone", true}}));

  // Two calls at once: each gets its own result.
  auto a = std::async(std::launch::async, [&] { return hh("vacancy", Json{{"id", 1}}); });
  auto b = std::async(std::launch::async, [&] { return hh("vacancy", Json{{"id", 2}}); });
  auto ra = a.get(), rb = b.get();
  EXPECT_EQ(ra.value["data"]["title"], "Полная");
  EXPECT_EQ(rb.value["data"]["id"], 2);

  // The operation outlives the deadline (1 s is raised to 5 s).
  auto t0 = Clock::now();
  auto late = hh("vacancy", Json{{"id", "slow"}}, 1000);
  auto took = Clock::now() - t0;
  EXPECT_EQ(late.value, (Json{{"code", "timeout"}, {"message", "hh не ответил вовремя"}, {"ok", false}}));
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 30s);

  // The page reloads while the operation runs.
  auto slow_requests = [] {
    size_t n = 0;
    for (const auto& r : SiteNetwork::get().requests())
      if (r["path"].get<std::string>().find("/vacancy/slow") != std::string::npos) ++n;
    return n;
  };
  const size_t slow_before = slow_requests();
  auto reloaded = std::async(std::launch::async, [&] { return hh("vacancy", Json{{"id", "slow"}}); });
  // Reload once the operation's request is out.
  ASSERT_TRUE(app_->wait_until([&] { return slow_requests() > slow_before; }));
  js("window.__before_reload = 1; location.reload(); 1");
  auto r = reloaded.get();
  EXPECT_EQ(r.value, (Json{{"code", "navigated"}, {"message", "Страница hh перезагрузилась, повторим"}, {"ok", false}}));
  // The call may answer while the old page is still on its way out.
  ASSERT_TRUE(app_->wait_until([&] { return js("!window.__before_reload && document.readyState") == "complete"; }));

  // The sign-in service's page is no site page: the call waits out its deadline.
  go("https://" + kId + "/login");
  ASSERT_TRUE(wait_page("https://" + kId + "/login"));
  t0 = Clock::now();
  auto unloaded = hh("status", Json::object(), 1000);
  took = Clock::now() - t0;
  EXPECT_FALSE(unloaded.ok);
  EXPECT_EQ(unloaded.value, "hh_not_loaded");
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 30s);
}

}  // namespace
}  // namespace vantorel::testing
