// The job-site window's rules and commands on the in-memory backend; the page
// agent itself runs against a fake site in tests/desktop/hh_test.cpp.
#include "commands/hh/hh.h"

#include <gtest/gtest.h>

#include "../support/app_fixture.h"
#include "util/url.h"

namespace vantorel::test {
namespace {

using vt_test::HeadlessApp;

const std::string kSite = VANTOREL_SITE_HOST;
const std::string kId = VANTOREL_SITE_ID_HOST;

TEST(HhHosts, SiteHostsAndNavigation) {
  struct Case {
    std::string url;
    bool site_host;  // is_hh_host of the URL's host
    bool allowed;
  };
  const Case cases[] = {
      {"https://" + kSite + "/applicant/resumes", true, true},
      {"https://www." + kSite + "/vacancy/1", true, true},
      {"https://a.b." + kSite + "/", true, true},
      {"https://" + kId + "/account/login", false, true},
      {"https://login." + kId + "/x", false, true},
      {"http://" + kSite + "/applicant/resumes", true, false},  // plain http
      {"https://evil" + kSite + "/", false, false},             // the site's name as a tail, no dot
      {"https://" + kSite + ".evil.example/", false, false},
      {"https://other.example/", false, false},
      {"https://evil" + kId + "/", false, false},
      {"data:text/html,hi", false, false},
      {"about:blank", false, false},
      {"blob:https://" + kSite + "/1", false, false},
      {"https://user@" + kSite + "/", true, true},
      {"not a url", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hh::allow_navigation(c.url), c.allowed) << c.url;
    auto u = parse_url(c.url);
    bool host = u.ok() && u->has_host() && hh::is_hh_host(u->host);
    EXPECT_EQ(host, c.site_host) << c.url;
  }
  // Byte for byte: parsed hosts are already lower-case.
  EXPECT_FALSE(hh::is_hh_host("WWW." + std::string(kSite.size(), 'X')));
  EXPECT_FALSE(hh::is_hh_host("." + kSite));
  EXPECT_FALSE(hh::is_hh_host(""));
}

TEST(HhHosts, LogoutCookieDomains) {
  const std::pair<std::string, bool> cases[] = {
      {kSite, true},           {"." + kSite, true},        {"..." + kSite, true},
      {"www." + kSite, true},  {".www." + kSite, true},    {kId, true},
      {".login." + kId, true}, {"evil" + kSite, false},    {"other.example", false},
      {"", false},             {".", false},               {kSite + ".evil.example", false},
  };
  for (const auto& [domain, deleted] : cases) EXPECT_EQ(hh::is_session_cookie_domain(domain), deleted) << domain;
}

TEST(HhCall, DeadlineClamps) {
  using std::chrono::milliseconds;
  const std::pair<std::optional<std::uint64_t>, milliseconds> cases[] = {
      {std::nullopt, milliseconds(45000)}, {0, milliseconds(5000)},         {1000, milliseconds(5000)},
      {5000, milliseconds(5000)},          {60000, milliseconds(60000)},    {120000, milliseconds(120000)},
      {500000, milliseconds(120000)},      {UINT64_MAX, milliseconds(120000)},
  };
  for (const auto& [given, expected] : cases) EXPECT_EQ(hh::call_timeout(given), expected);
}

TEST(HhCall, Scripts) {
  EXPECT_EQ(hh::take_script(7), "window.__vlh ? window.__vlh.take(7) : { gone: true }");
  std::string start = hh::start_script(12, "search", Json{{"query", "C++"}, {"page", 1}});
  EXPECT_EQ(start, hh::agent_script() + "\n;(window.__vlh ? window.__vlh.start(12, \"search\", "
                                        "{\"query\":\"C++\",\"page\":1}) : false)");
  // Text that cannot be written as JSON goes as an empty object.
  std::string bad = hh::start_script(1, "status", Json(std::string("\xff")));
  EXPECT_NE(bad.find("start(1, \"status\", {})"), std::string::npos);
  // The agent checks the host against the build's site domain, and no
  // placeholder is left in it.
  EXPECT_NE(hh::agent_script().find(Json(kSite).dump()), std::string::npos);
  EXPECT_EQ(hh::agent_script().find("__VANTOREL_"), std::string::npos);
}

TEST(HhCommands, UnknownOperationCreatesNoWindow) {
  HeadlessApp app(vt_test::shipped());
  for (const char* op : {"login", "", "Status"}) {
    auto a = app.call("hh_call", Json{{"op", op}, {"args", Json::object()}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.value, std::string("unknown op ") + op);
  }
  bool exists = true;
  app.app().run_on_main_sync([&] { exists = app.app().window("hh") != nullptr; });
  EXPECT_FALSE(exists);
  EXPECT_EQ(app.call("hh_visible").value, false);
  // Null counts as a missing time-out; a wrong type is the framework's text.
  auto typed = app.call("hh_call", Json{{"op", "x"}, {"args", nullptr}, {"timeoutMs", nullptr}});
  EXPECT_EQ(typed.value, "unknown op x");
  auto wrong = app.call("hh_call", Json{{"op", "status"}, {"args", nullptr}, {"timeoutMs", "5"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_NE(wrong.value.get<std::string>().find("invalid args `timeoutMs`"), std::string::npos);
}

TEST(HhCommands, WindowLifecycle) {
  HeadlessApp app(vt_test::shipped());
  auto& a = app.app();
  auto state = [&] {
    struct S {
      bool exists = false, visible = false, prot = false, remote = false;
      std::string url, title;
      fw::WindowConfig config;
    } s;
    a.run_on_main_sync([&] {
      if (auto* w = a.window("hh")) {
        s.exists = true;
        s.visible = w->is_visible().value();
        s.prot = w->content_protected();
        s.url = w->url();
        s.config = w->config();
      }
    });
    return s;
  };

  // Created hidden on the resumes page.
  ASSERT_TRUE(app.call("hh_open", Json{{"show", false}}).ok);
  auto s = state();
  ASSERT_TRUE(s.exists);
  EXPECT_FALSE(s.visible);
  EXPECT_TRUE(s.prot);
  EXPECT_EQ(s.url, "https://" + kSite + "/applicant/resumes");
  EXPECT_EQ(s.config.title, kSite + " — Ванторел");
  EXPECT_EQ(s.config.width, 1100);
  EXPECT_EQ(s.config.height, 820);
  EXPECT_EQ(s.config.min_width, 420);
  EXPECT_EQ(s.config.min_height, 520);
  EXPECT_TRUE(s.config.center);
  EXPECT_TRUE(s.config.remote);
  EXPECT_FALSE(s.config.focus);
  EXPECT_EQ(app.call("hh_visible").value, false);

  // The login page loads even when the window stays hidden.
  ASSERT_TRUE(app.call("hh_open", Json{{"show", false}, {"login", true}}).ok);
  s = state();
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(s.url, "https://" + kSite + "/account/login?backurl=%2Fapplicant%2Fresumes");

  ASSERT_TRUE(app.call("hh_open", Json{{"show", true}, {"login", nullptr}}).ok);
  EXPECT_EQ(app.call("hh_visible").value, true);
  EXPECT_EQ(state().url, s.url);  // shown again without a reload

  // A close request hides the window and keeps it.
  a.run_on_main_sync([&] { EXPECT_TRUE(a.window_event(*a.window("hh"), fw::WindowEvent::close_requested)); });
  s = state();
  EXPECT_TRUE(s.exists);
  EXPECT_FALSE(s.visible);
  EXPECT_EQ(app.call("hh_visible").value, false);

  ASSERT_TRUE(app.call("hh_open", Json{{"show", true}}).ok);
  EXPECT_EQ(app.call("hh_hide").value, nullptr);
  EXPECT_EQ(app.call("hh_visible").value, false);

  // The navigation filter is installed: the window stays where it is.
  a.run_on_main_sync([&] {
    auto* w = a.window("hh");
    (void)w->navigate("http://" + kSite + "/applicant/resumes");
    (void)w->navigate("https://other.example/");
  });
  EXPECT_EQ(state().url, s.url);

  ASSERT_TRUE(app.call("hh_open", Json{{"show", true}}).ok);
  EXPECT_EQ(app.call("hh_logout").value, nullptr);
  s = state();
  EXPECT_TRUE(s.exists);
  EXPECT_FALSE(s.visible);
}

// The evaluation helper gives the window's own answer, never a stand-in.
TEST(HhCommands, EvalValueAnswers) {
  HeadlessApp app(vt_test::shipped());
  auto none = hh::eval_value(app.app(), "1");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), "window not found");
  ASSERT_TRUE(app.call("hh_open", Json{{"show", false}}).ok);
  auto headless = hh::eval_value(app.app(), "1");
  ASSERT_FALSE(headless.ok());
  EXPECT_EQ(headless.error(), "no page runs in a headless window");
}

TEST(HhCommands, LogoutCreatesTheWindowHidden) {
  HeadlessApp app(vt_test::shipped());
  EXPECT_EQ(app.call("hh_hide").value, nullptr);  // no window: nothing to do
  auto a = app.call("hh_logout");
  ASSERT_TRUE(a.ok) << a.value;
  bool exists = false;
  app.app().run_on_main_sync([&] { exists = app.app().window("hh") != nullptr; });
  EXPECT_TRUE(exists);
  EXPECT_EQ(app.call("hh_visible").value, false);
}

}  // namespace
}  // namespace vantorel::test
