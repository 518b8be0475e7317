/*
 * Drives the kabinet commands through a headless app against a scripted HTTP server, and checks
 * their helpers directly with tables. In the KabinetCommands fixture a test puts the next reply
 * into script_, calls a command by name through ok() or fail(), then looks at three things: the
 * value or error text the page gets, the requests the server recorded, and what is left in the
 * app's stores. Pairing state lives in a scratch folder, and the server's address reaches the app
 * through an environment variable.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/kabinet/kabinet.h"
#include "commands/kabinet/pairing_store.h"
#include "framework/app.h"
#include "framework/store.h"
#include "../support/fake_http_server.h"
#include "../support/app_fixture.h"

namespace vantorel::kabinet {
namespace {

using vt_test::FakeHttpServer;
using vt_test::HeadlessApp;
using vt_test::Script;
using vt_test::Step;
using vt_test::ScratchDir;

// The address set at build time, expected below wherever an input is refused.
const std::string kBuiltIn = VANTOREL_KABINET_BASE;

TEST(KabinetBaseUrl, AcceptsHttpsOrLoopbackHttpWithoutCredentials) {
  // Plain http passes only when the whole host is a loopback name, so localhost as a prefix of a
  // longer host, or as the user part before an @, falls back to the built-in address. Any user
  // part is refused under https too. Trailing slashes are cut, however many there are, but nothing
  // else is repaired: a leading space or an upper-case scheme also means the built-in address.
  const std::pair<const char*, std::string> cases[] = {
      {"https://cab.example.com", "https://cab.example.com"},
      {"https://cab.example.com/", "https://cab.example.com"},
      {"http://localhost:8080///", "http://localhost:8080"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://localhost.evil.example", kBuiltIn},
      {"http://localhost@evil.example", kBuiltIn},
      {"http://127.0.0.1.evil.example", kBuiltIn},
      {"https://user:pw@cab.example.com", kBuiltIn},
      {"https://user@cab.example.com", kBuiltIn},
      {"http://example.com", kBuiltIn},
      {" https://cab.example.com", kBuiltIn},
      {"HTTPS://cab.example.com", kBuiltIn},
      {"ftp://localhost", kBuiltIn},
      {"https://", kBuiltIn},
      {"", kBuiltIn},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(base_url_from(input), expected) << input;
  // A null pointer is what getenv gives for an unset variable.
  EXPECT_EQ(base_url_from(nullptr), kBuiltIn);
}

TEST(KabinetMachineName, TakesTheFirstNonBlankVariable) {
  // A nullptr means the variable is unset. Blanks are looked at only to decide whether a value
  // counts: " box " is returned with its spaces, while "  " is passed over for the next variable,
  // and with none left the name is Linux.
  struct Case {
    const char* computer;
    const char* host;
    std::string expected;
  } cases[] = {
      {"WORK-PC", "box", "WORK-PC"},
      {nullptr, " box ", " box "},
      {"  ", "box", "box"},
      {nullptr, "  \t", "Linux"},
      {nullptr, nullptr, "Linux"},
  };
  for (const auto& c : cases) {
    // The environment belongs to the whole process, so both variables are set or cleared in each
    // round; otherwise a value from the round before would decide this one.
    c.computer ? ::setenv("COMPUTERNAME", c.computer, 1) : ::unsetenv("COMPUTERNAME");
    c.host ? ::setenv("HOSTNAME", c.host, 1) : ::unsetenv("HOSTNAME");
    EXPECT_EQ(machine_name(), c.expected);
  }
  ::unsetenv("COMPUTERNAME");
  ::unsetenv("HOSTNAME");
}

TEST(KabinetNetError, TellsTimeOutsFromOtherFailures) {
  // The timed_out flag picks the wording, not the kind: send and read give the same text when it
  // is set.
  EXPECT_EQ(net_error({http::FailureKind::send, "timed out", true}),
            "Кабинет не ответил вовремя. Проверь интернет и попробуй ещё раз.");
  EXPECT_EQ(net_error({http::FailureKind::read, "timed out", true}),
            "Кабинет не ответил вовремя. Проверь интернет и попробуй ещё раз.");
  EXPECT_EQ(net_error({http::FailureKind::send, "refused", false}), "Нет связи с кабинетом. Проверь интернет.");
}

// The commands against a scripted cabinet, as a page calls them.
class KabinetCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The callback reads script_ when a request comes in, so a test changes the answer by
    // assigning a new script, with the same server and app still running.
    server_ = std::make_unique<FakeHttpServer>([this](const vt_test::ReceivedRequest&) { return script_; });
    ::setenv("VANTOREL_KABINET_URL", (server_->base_url() + "/").c_str(), 1);
    // Built after the variable is set, so the address is there from the app's first moment. The
    // slash added to it must be cut again, or the targets checked below would begin with two.
    app_ = std::make_unique<HeadlessApp>(vt_test::in_folder(dir_.path()));
  }
  // Leaves no address of a finished server behind for later tests in this process.
  void TearDown() override { ::unsetenv("VANTOREL_KABINET_URL"); }

  void reply(int status, const std::string& body) {
    script_ = vt_test::reply(status, "X", "application/json", body);
  }
  // Writes the pairing straight into the stores without a request, so the server's count stays
  // untouched. The token is not checked here, which lets a test store one with a wrong prefix. An
  // ASSERT in this helper leaves the helper, not the test that called it.
  void pair_as(const std::string& token, const std::string& name = "Аня") {
    ASSERT_TRUE(store_token(app(), token).ok());
    auto file = open_store(app());
    file->set(kMenteeNameKey, name);
    ASSERT_TRUE(file->save().ok());
  }
  fw::App& app() { return app_->app(); }
  // Expects the command to fail and returns the error text as the page gets it. If the command
  // succeeds, the mismatch is recorded and the test goes on with the value.
  std::string fail(const std::string& command, Json args = Json::object()) {
    auto a = app_->call(command, std::move(args));
    EXPECT_FALSE(a.ok) << a.value.dump();
    return a.value.is_string() ? a.value.get<std::string>() : a.value.dump();
  }
  Json ok(const std::string& command, Json args = Json::object()) {
    auto a = app_->call(command, std::move(args));
    EXPECT_TRUE(a.ok) << a.value.dump();
    return a.value;
  }
  Json status() { return ok("kabinet_status"); }

  // Members are destroyed in reverse order: the app first, then the server it calls, then the
  // script the server's callback reads, and the folder last.
  ScratchDir dir_;
  Script script_;
  std::unique_ptr<FakeHttpServer> server_;
  std::unique_ptr<HeadlessApp> app_;
};

TEST_F(KabinetCommands, PairSendsTheTrimmedCodeAndStoresTheToken) {
  ::setenv("COMPUTERNAME", "box", 1);
  // The spaces are there to show that the install id is sent as stored, while the code typed by
  // the user is trimmed.
  app().stores().open("settings.json")->set("installId", " inst-1 ");
  // The extra field must not reach the page, and neither must the token: the command's result
  // holds the name alone.
  reply(200, R"({"token":"cab_new","menteeName":"Аня","other":1})");
  EXPECT_EQ(ok("kabinet_pair", {{"code", "  K7Q-42M \n"}}), (Json{{"menteeName", "Аня"}}));
  ::unsetenv("COMPUTERNAME");

  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/vantorel/pair");
  EXPECT_EQ(reqs[0].body, R"({"appVersion":")" + app_version(app()) +
                              R"(","code":"K7Q-42M","installId":" inst-1 ","machine":"box","platform":"linux"})");
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  // No token exists before pairing, so there is nothing to authorize with, and the app version
  // travels in the body instead of a header.
  EXPECT_FALSE(reqs[0].has_header("authorization"));
  EXPECT_FALSE(reqs[0].has_header("x-vantorel-version"));
  EXPECT_EQ(token(app()), "cab_new");
  EXPECT_EQ(status(), (Json{{"connected", true}, {"menteeName", "Аня"}}));
}

TEST_F(KabinetCommands, PairRefusesCodesOfTheWrongLengthBeforeSending) {
  const std::string bad = "Код — шесть букв и цифр из кабинета, например K7Q-42M.";
  // Length is judged after trimming: "  ABCDE  " is nine characters but counts as five. Five is
  // too short and thirteen too long.
  for (const char* code : {"ABCDE", "  ABCDE  ", "ABCDEFGHIJKLM", ""}) EXPECT_EQ(fail("kabinet_pair", {{"code", code}}), bad) << code;
  EXPECT_TRUE(server_->requests().empty());
  reply(500, "{}");
  // Four Cyrillic letters are eight bytes: long enough.
  EXPECT_EQ(fail("kabinet_pair", {{"code", "ЖЖЖЖ"}}), "Не получилось подключить. Возьми новый код в кабинете.");
  // The one request is the Cyrillic code; the refused codes before it sent nothing.
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(KabinetCommands, PairFailuresLeaveTheStoredPairingAlone) {
  pair_as("cab_old", "Старый");
  // A message from the server is shown word for word, even an empty one; without one the command
  // uses its own text. The 302 is not followed and counts as a failure. A 200 is not enough
  // either: the body has to parse and its token has to start with cab_.
  struct Case {
    int status;
    std::string body, expected;
  } cases[] = {
      {401, R"({"message":"Код устарел"})", "Код устарел"},
      {500, R"({"message":""})", ""},
      {302, "", "Не получилось подключить. Возьми новый код в кабинете."},
      {200, R"({"token":"xyz_1","menteeName":"Вор"})", "Кабинет ответил непонятно. Попробуй ещё раз."},
      {200, "", "Кабинет ответил непонятно. Попробуй ещё раз."},
      {200, R"({"token":"cab_cut")", "Кабинет ответил непонятно. Попробуй ещё раз."},
  };
  for (const auto& c : cases) {
    reply(c.status, c.body);
    EXPECT_EQ(fail("kabinet_pair", {{"code", "K7Q-42M"}}), c.expected) << c.status << " " << c.body;
    // Name and token are both checked after each failure, so a reply that was half accepted, such
    // as the one with a good name and a bad token, would show here.
    EXPECT_EQ(status(), (Json{{"connected", true}, {"menteeName", "Старый"}}));
    EXPECT_EQ(token(app()), "cab_old");
  }
}

TEST_F(KabinetCommands, MeStoresOnlyPrefixedKeysAndReducesTheProviderObject) {
  const std::string prefix(provider_key_prefix());
  // The key itself is never handed to the page, only whether there is one and its limit. A key
  // with another prefix still reads as connected but is not stored; a key that is not a string, or
  // a body that does not parse, gives a null provider, and the command succeeds all the same.
  struct Case {
    std::string body;
    Json expected;
    std::optional<std::string> stored;
  } cases[] = {
      {R"({"name":"A","zenro":{"key":")" + prefix + R"(k1","limitRub":500,"x":1}})",
       Json::parse(R"({"name":"A","zenro":{"connected":true,"limitRub":500}})"), prefix + "k1"},
      {R"({"zenro":{"key":"other-k"}})", Json::parse(R"({"zenro":{"connected":true,"limitRub":null}})"), std::nullopt},
      {R"({"name":"A"})", Json::parse(R"({"name":"A","zenro":null})"), std::nullopt},
      {R"({"zenro":{"key":5}})", Json::parse(R"({"zenro":null})"), std::nullopt},
      {"not json", Json::parse(R"({"zenro":null})"), std::nullopt},
  };
  for (const auto& c : cases) {
    pair_as("cab_t");
    // The old key is put back in each round, so an empty store afterwards proves that the reply
    // removed it: the stored key follows the latest reply and does not outlive it.
    ASSERT_TRUE(store_zenro_key(app(), prefix + "old").ok());
    reply(200, c.body);
    EXPECT_EQ(ok("kabinet_me"), c.expected) << c.body;
    EXPECT_EQ(zenro_key(app()), c.stored) << c.body;
  }
  auto last = server_->requests().back();
  EXPECT_EQ(last.method, "GET");
  EXPECT_EQ(last.target, "/api/vantorel/me");
  EXPECT_EQ(last.header("authorization"), "Bearer cab_t");
  EXPECT_EQ(last.header("x-vantorel-version"), app_version(app()));
}

TEST_F(KabinetCommands, MeCountsABodyOverTheCapAsNull) {
  pair_as("cab_t");
  ASSERT_TRUE(store_zenro_key(app(), std::string(provider_key_prefix()) + "old").ok());
  // Valid JSON, but one byte over 4 MiB: the cut body does not parse.
  std::string body = R"({"zenro":{"key":")" + std::string(provider_key_prefix()) + "k\"},\"pad\":\"";
  // The filler brings the body to the cap plus one: what is already there, then cap + 1 - size - 2
  // letters, then the 2 closing characters.
  body += std::string(kReplyCap + 1 - body.size() - 2, 'a') + "\"}";
  ASSERT_EQ(body.size(), kReplyCap + 1);
  reply(200, body);
  EXPECT_EQ(ok("kabinet_me"), Json::parse(R"({"zenro":null})"));
  EXPECT_EQ(zenro_key(app()), std::nullopt);

  // Exactly at the cap it is read whole.
  body.erase(body.size() - 3, 1);
  // The erased character was the last filler letter, third from the end, so the quote and brace
  // still close the JSON.
  ASSERT_EQ(body.size(), kReplyCap);
  reply(200, body);
  // The key is found this time; the limit is null because the body names none.
  EXPECT_EQ(ok("kabinet_me")["zenro"], (Json{{"connected", true}, {"limitRub", nullptr}}));
}

TEST_F(KabinetCommands, StatusReplies401AndOtherStatusesOfPairedCalls) {
  struct Call {
    std::string command;
    Json args;
    std::string fallback;
  } calls[] = {
      {"kabinet_me", Json::object(), "Кабинет сейчас недоступен."},
      {"kabinet_hh", {{"body", {{"q", 1}}}}, "Кабинет сейчас недоступен."},
      {"kabinet_upload", {{"session", {{"id", "s"}}}}, "Кабинет не принял запись. Попробую позже."},
  };
  for (const auto& c : calls) {
    SCOPED_TRACE(c.command);
    // Each round starts unpaired: the first thanks to the fresh folder, the later ones because the
    // 401 closing the round before removed the token.
    EXPECT_EQ(fail(c.command, c.args), "Ванторел не подключён к кабинету.");
    pair_as("cab_t", "Аня");
    ASSERT_TRUE(store_zenro_key(app(), std::string(provider_key_prefix()) + "k").ok());
    reply(500, R"({"message":"Сервер упал"})");
    EXPECT_EQ(fail(c.command, c.args), "Сервер упал");
    // A body that is not JSON has no message to show, so the command's own fallback appears. The
    // 301 below ends the same way, as it is not followed.
    reply(503, "<html>");
    EXPECT_EQ(fail(c.command, c.args), c.fallback);
    reply(301, "");
    EXPECT_EQ(fail(c.command, c.args), c.fallback);
    // Failures other than 401 say nothing about the token, so the pairing and the provider key
    // both stay.
    EXPECT_EQ(status()["connected"], true);
    EXPECT_TRUE(zenro_key(app()).has_value());

    // A 401 means the token is no longer accepted: token, name and provider key are dropped
    // together. An empty object has no message, so the built-in wording is used.
    reply(401, "{}");
    EXPECT_EQ(fail(c.command, c.args), "Ванторел отключён от кабинета. Подключи заново кодом из кабинета.");
    EXPECT_EQ(status(), (Json{{"connected", false}, {"menteeName", ""}}));
    EXPECT_FALSE(zenro_key(app()).has_value());
    // Paired again because the 401 above cleared the token, and without one the command would stop
    // before sending.
    pair_as("cab_t", "Аня");
    reply(401, R"({"message":"Токен отозван"})");
    EXPECT_EQ(fail(c.command, c.args), "Токен отозван");
    EXPECT_FALSE(token(app()).has_value());
  }
}

TEST_F(KabinetCommands, HhSendsGetWithoutBodyAndPostWithOne) {
  pair_as("cab_t");
  reply(200, R"({"plan":[1,2]})");
  EXPECT_EQ(ok("kabinet_hh", Json::object()), Json::parse(R"({"plan":[1,2]})"));
  // A null body counts as no body, so this goes out as a GET like the call before it.
  EXPECT_EQ(ok("kabinet_hh", {{"body", nullptr}}), Json::parse(R"({"plan":[1,2]})"));
  EXPECT_EQ(ok("kabinet_hh", {{"body", {{"b", 1}, {"a", "x"}}}}), Json::parse(R"({"plan":[1,2]})"));
  reply(200, "");
  // A 200 with an empty body is a success with a null value, not an unreadable reply.
  EXPECT_EQ(ok("kabinet_hh", Json::object()), Json());
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[2].method, "POST");
  EXPECT_EQ(reqs[2].target, "/api/vantorel/hh");
  // Keys keep the order the page gave them, b before a; the upload command sorts them instead.
  EXPECT_EQ(reqs[2].body, R"({"b":1,"a":"x"})");
  EXPECT_EQ(reqs[2].header("authorization"), "Bearer cab_t");
  EXPECT_EQ(reqs[2].header("x-vantorel-version"), app_version(app()));
}

TEST_F(KabinetCommands, UploadSendsSortedCompactJsonUpToTheLimit) {
  pair_as("cab_t");
  reply(200, R"({"id":"r1"})");
  EXPECT_EQ(ok("kabinet_upload", {{"session", {{"z", 1}, {"a", {{"y", true}, {"b", nullptr}}}}}}),
            Json::parse(R"({"id":"r1"})"));
  auto first = server_->requests().at(0);
  EXPECT_EQ(first.target, "/api/vantorel/recordings");
  // Sorted at both levels: z was given before a, and y before b inside it.
  EXPECT_EQ(first.body, R"({"a":{"b":null,"y":true},"z":1})");
  EXPECT_EQ(first.header("content-type"), "application/json");

  // {"t":"..."} is 8 bytes around the text.
  std::string text(kUploadLimit - 8, 'x');
  EXPECT_TRUE(ok("kabinet_upload", {{"session", {{"t", text}}}}).is_object());
  // Exactly at the limit: 8 bytes of wrapping plus kUploadLimit - 8 of text.
  EXPECT_EQ(server_->requests().back().body.size(), kUploadLimit);
  EXPECT_EQ(fail("kabinet_upload", {{"session", {{"t", text + "x"}}}}), "Сессия слишком большая для кабинета.");
  // One more letter goes over the limit and is refused before sending, so the count stays at two.
  EXPECT_EQ(server_->requests().size(), 2u);
}

TEST_F(KabinetCommands, StatusAndUnpair) {
  // A stored token without the cab_ prefix does not count as a connection, though the stored name
  // is still reported.
  pair_as("bad_token", "Аня");
  EXPECT_EQ(status(), (Json{{"connected", false}, {"menteeName", "Аня"}}));
  pair_as("cab_t", "Аня");
  ASSERT_TRUE(store_zenro_key(app(), "k").ok());
  EXPECT_EQ(ok("kabinet_unpair"), Json());
  EXPECT_EQ(status(), (Json{{"connected", false}, {"menteeName", ""}}));
  EXPECT_FALSE(zenro_key(app()).has_value());
}

TEST_F(KabinetCommands, TransportFailureIsWordedForTheUser) {
  pair_as("cab_t");
  server_.reset();  // the port now refuses connections
  EXPECT_EQ(fail("kabinet_me"), "Нет связи с кабинетом. Проверь интернет.");
  EXPECT_EQ(fail("kabinet_pair", {{"code", "K7Q-42M"}}), "Нет связи с кабинетом. Проверь интернет.");
}

TEST(KabinetPrompt, EncodesAndCutsTheQuery) {
  // Everything but letters, digits and - . _ ~ is escaped byte by byte in UTF-8, so Ж becomes two
  // escapes, %D0%96.
  EXPECT_EQ(percent("a b-._~&=+/Ж"), "a%20b-._~%26%3D%2B%2F%D0%96");
  std::string title;
  for (int i = 0; i < 200; ++i) title += "Я";
  std::string cut_title;
  // The cut counts characters, not bytes, and comes before the encoding: 200 letters become 120,
  // which is 720 characters of escapes with none of them split.
  for (int i = 0; i < 120; ++i) cut_title += "%D0%AF";
  std::string stage(64, 's');
  EXPECT_EQ(prompt_page(title, "", stage), "prompt.html?title=" + cut_title + "&subtitle=&stage=" + stage);
  // The subtitle is cut from 170 to 160 characters and the stage id from 65 to 64.
  EXPECT_EQ(prompt_page("t", std::string(170, 'u'), stage + "x"),
            "prompt.html?title=t&subtitle=" + std::string(160, 'u') + "&stage=" + stage);
}

TEST(KabinetPrompt, SitsInTheBottomRightCorner) {
  struct Case {
    int x, y;
    unsigned w, h;
    double scale;
    int ex, ey;
  } cases[] = {
      {0, 0, 2880, 1800, 2, 2072, 1360},
      {0, 0, 1920, 1080, 1.5, 1314, 750},
      {1920, 0, 1280, 1024, 1, 2796, 804},
  };
  for (const auto& c : cases) {
    // The corner lies 404 by 220 logical pixels in from the bottom right, multiplied by the scale.
    // At scale 2 that is 2880 - 808 = 2072 and 1800 - 440 = 1360. A monitor's own origin is added:
    // 1920 + 1280 - 404 = 2796.
    auto p = prompt_position(c.x, c.y, c.w, c.h, c.scale);
    EXPECT_EQ(p.x, c.ex);
    EXPECT_EQ(p.y, c.ey);
  }
}

TEST_F(KabinetCommands, PromptShowReplacesTheWindowAndHideClosesIt) {
  // Hiding with no window open is a success, so a page may call it at any time.
  EXPECT_EQ(ok("kabinet_prompt_hide"), Json());
  EXPECT_EQ(ok("kabinet_prompt_show", {{"title", "Собес"}, {"subtitle", "Яндекс"}, {"stageId", "st-1"}}), Json());
  auto state = [&] {
    std::string url;
    bool shown = false, hidden_from_capture = false;
    // The window is looked up and read on the main thread and its values copied out, so no window
    // pointer is kept past this call. With no window the url stays empty and both flags false.
    app().run_on_main_sync([&] {
      if (auto* w = app().window("kabinet-prompt")) {
        url = w->url();
        auto v = w->is_visible();
        shown = v.ok() && *v;
        hidden_from_capture = w->content_protected();
      }
    });
    return std::tuple{url, shown, hidden_from_capture};
  };
  auto [url, shown, prot] = state();
  EXPECT_NE(url.find("prompt.html?title=%D0%A1%D0%BE%D0%B1%D0%B5%D1%81&subtitle=%D0%AF"), std::string::npos) << url;
  EXPECT_TRUE(shown);
  EXPECT_TRUE(prot);
  EXPECT_EQ(ok("kabinet_prompt_show", {{"title", "B"}, {"subtitle", ""}, {"stageId", "st-2"}}), Json());
  EXPECT_NE(std::get<0>(state()).find("title=B&subtitle=&stage=st-2"), std::string::npos);
  EXPECT_EQ(ok("kabinet_prompt_hide"), Json());
  // An empty url here means that no window of that name is left.
  EXPECT_EQ(std::get<0>(state()), "");
}

}  // namespace
}  // namespace vantorel::kabinet
