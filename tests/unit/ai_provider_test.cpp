/*
 * Checks how the AI commands pick a key, normalise the provider address and word their errors,
 * first as plain functions and then through whole calls. The table tests compare exact user-facing
 * text. The ProviderCall fixture runs a headless application against a local HTTP server: a test
 * writes settings or pairing data, sets the next scripted reply, issues a command, then looks at
 * the result and at the requests the server recorded. Stored values last from one call to the next
 * within a test, so the order of its steps matters.
 */
#include <gtest/gtest.h>

#include "commands/ai/provider.h"
#include "commands/kabinet/pairing_store.h"
#include "framework/app.h"
#include "../support/fake_http_server.h"
#include "../support/app_fixture.h"

namespace vantorel::ai {
namespace {

using vt_test::FakeHttpServer;
using vt_test::HeadlessApp;
using vt_test::Script;
using vt_test::ScratchDir;
using std::nullopt;
using opt = std::optional<std::string>;

const std::string kNoKey = "API-ключ Zenro не задан — добавьте его в «Настройки → Zenro AI».";

// With a cabinet key present, the user's key wins only if paid_by is exactly "own" and the user's
// key is not blank; "Own" and " own" do not match. Without a cabinet key the user's key is taken
// even when paid_by says "cabinet". A pasted "Bearer" word is dropped: "  Bearer   sk-user  " is
// trimmed, then loses the word and the blanks after it, leaving "sk-user".
TEST(ApiKey, ChoosesBetweenTheUsersAndTheCabinetsKey) {
  struct Case {
    opt user, paid_by, cabinet;
    std::string expected;
  } cases[] = {
      {"  Bearer   sk-user  ", nullopt, nullopt, "sk-user"},
      {"BEARER sk-user", "own", nullopt, "sk-user"},
      {"bearer\tsk", "own", nullopt, "bearer\tsk"},  // only "bearer" and a blank count as the word
      {"Bearer ", "own", nullopt, "Bearer"},  // trimmed first, so no word remains to drop
      {" \t ", nullopt, nullopt, kNoKey},
      {nullopt, nullopt, nullopt, kNoKey},
      {"sk-user", nullopt, "prv_cab", "prv_cab"},
      {"sk-user", "own", "prv_cab", "sk-user"},
      {"", "own", "prv_cab", "prv_cab"},
      {"sk-user", "Own", "prv_cab", "prv_cab"},
      {"sk-user", " own", "prv_cab", "prv_cab"},
      {"sk-user", "cabinet", nullopt, "sk-user"},
  };
  for (const auto& c : cases) {
    // The result holds either a key or an error, and both are compared with the one expected
    // column; the kNoKey rows are the failing ones.
    auto key = choose_api_key(c.user, c.paid_by, c.cabinet);
    EXPECT_EQ(key.ok() ? *key : key.error(), c.expected)
        << "user=" << c.user.value_or("<none>") << " paidBy=" << c.paid_by.value_or("<none>");
  }
}

TEST(BaseUrl, ChecksAndNormalisesTheBaseUrl) {
  const std::string bad = "Base URL должен быть корректным HTTP(S)-адресом";
  const std::string no_host = "в Base URL отсутствует имя сервера";
  const std::string https = "удалённый Base URL должен использовать HTTPS; HTTP разрешён только для localhost";
  const std::string creds = "Base URL не должен содержать логин или пароль";
  const std::string query = "Base URL не должен содержать query-параметры или fragment";
  const std::pair<const char*, std::string> cases[] = {
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://LOCALHOST:8080/", "http://localhost:8080"},
      {" https://api.example.com/api/v1// ", "https://api.example.com/api/v1"},
      {"https://api.example.com:443/", "https://api.example.com"},
      {"http://127.0.0.2:11434/v1", "http://127.0.0.2:11434/v1"},
      {"http://[::1]:8000", "http://[::1]:8000"},
      {"http://192.168.1.5:8000", https},
      {"http://example.com", https},
      {"ftp://example.com", https},
      {"localhost:8080", no_host},
      {"127.0.0.1:8080", bad},
      {"not a url", bad},
      {"https://user@example.com", creds},
      {"https://user:pw@example.com", creds},
      {"https://:pw@example.com", creds},
      {"https://example.com/v1?", query},
      {"https://example.com/v1#", query},
      {"https://example.com/v1?a=b", query},
  };
  for (const auto& [input, expected] : cases) {
    auto r = validate_base_url(input);
    EXPECT_EQ(r.ok() ? *r : r.error(), expected) << input;
  }
}

TEST(ApiError, MapsStatusesToTheUsersMessages) {
  // Taken from the application, so the expected texts follow whichever host it reports.
  const std::string site = site_host();
  std::string cyrillic;
  // This letter takes two bytes in UTF-8, so the 404 row shows that the limit counts characters:
  // 300 letters survive, whereas a cut at 300 bytes would leave 150.
  for (int i = 0; i < 1000; ++i) cyrillic += "ж";
  std::string first300;
  for (int i = 0; i < 300; ++i) first300 += "ж";
  // A string at error.message is shown alone; a number there, or a plain string at error, makes
  // the whole body appear instead. The HTML body of the 502 is replaced by a short notice, even
  // with blanks before the markup, while the JSON body of the 503 keeps its own message.
  const struct {
    int status;
    std::string body, expected;
  } cases[] = {
      {401, R"({"error":{"message":"bad key"}})",
       "Zenro API отклонил запрос (401 Unauthorized): bad key. Проверьте API-ключ в «Настройки → Zenro AI» — ключ "
       "можно получить на " + site + "."},
      {403, "nope", "Zenro API отклонил запрос (403 Forbidden): nope. Проверьте API-ключ в «Настройки → Zenro AI» — "
                    "ключ можно получить на " + site + "."},
      {402, R"({"error":{"message":"limit"}})",
       "Zenro API остановил запрос (402 Payment Required): limit. Проверьте лимит этого API-ключа и общий баланс "
       "аккаунта на " + site + " — это разные ограничения."},
      {502, "  \n<html><body>Bad gateway</body></html>",
       "Zenro временно не отвечает (502 Bad Gateway). Попробуйте ещё раз через минуту."},
      {503, R"({"error":{"message":"overloaded"}})", "Zenro API error 503 Service Unavailable: overloaded"},
      {302, "moved", "Zenro API error 302 Found: moved"},
      {400, R"({"error":{"message":42}})", R"(Zenro API error 400 Bad Request: {"error":{"message":42}})"},
      {400, R"({"error":"plain"})", R"(Zenro API error 400 Bad Request: {"error":"plain"})"},
      {599, "x", "Zenro API error 599 <unknown status code>: x"},
      {404, cyrillic, "Zenro API error 404 Not Found: " + first300},
  };
  for (const auto& c : cases) EXPECT_EQ(api_error(c.status, c.body), c.expected) << c.status;
}

// The time-out row drops the transport's detail and gives the limit in seconds, 90000 ms becoming
// 90; the reset row quotes the detail in brackets. With no failure to describe, the general
// sentence stands alone.
TEST(InterruptedError, NamesTimeOutsAndOtherBreaks) {
  EXPECT_EQ(interrupted_error(nullopt), "Связь с Zenro оборвалась посреди ответа.");
  EXPECT_EQ(interrupted_error(http::Failure{http::FailureKind::read, "Operation timed out after 90000 ms", true}),
            "Zenro не закончила ответ за 90 с — он прерван. Попробуйте ещё раз.");
  EXPECT_EQ(interrupted_error(http::Failure{http::FailureKind::read, "Connection reset by peer", false}),
            "Связь с Zenro оборвалась посреди ответа (Connection reset by peer).");
}

// The whole path of a provider call inside the application: settings,
// pairing store, the request on the wire and the reply's checks.
class ProviderCall : public ::testing::Test {
 protected:
  // The server has to exist before its address can be stored. The extra slash sends the calls
  // through normalisation: the target is later expected to be "/balance", not "//balance". The
  // handler reads next_ on each request, so a test changes the reply by assigning next_ before a
  // call.
  void SetUp() override {
    server_ = std::make_unique<FakeHttpServer>([this](const vt_test::ReceivedRequest&) { return next_; });
    app_ = std::make_unique<HeadlessApp>(vt_test::in_folder(dir_.path()));
    set("zenroBaseUrl", server_->base_url() + "/");
  }
  void set(const std::string& key, const std::string& value) {
    app_->app().stores().open("settings.json")->set(key, value);
  }
  // Looks at the latest request, so call it right after the command in question. The placeholder
  // keeps "no request at all" apart from "a request without the header".
  std::string sent_key() {
    auto reqs = server_->requests();
    if (reqs.empty()) return "<nothing sent>";
    return reqs.back().header("authorization");
  }

  // Members are destroyed in reverse order: the application goes first, then the server whose
  // handler reads next_, and the scratch folder last. Moving next_ below server_ would let the
  // handler outlive the script it returns.
  ScratchDir dir_;
  Script next_ = vt_test::reply(200, "OK", "application/json", R"({"amount":12.5,"currency":"RUB"})");
  std::unique_ptr<FakeHttpServer> server_;
  std::unique_ptr<HeadlessApp> app_;
};

// Each step changes one stored value and keeps the earlier ones. The cabinet key is sent once a
// delivered key and a token both carry their prefixes and zenroPaidBy is not "own"; otherwise the
// user's key goes out.
TEST_F(ProviderCall, SendsTheChosenKeyAndTakesTheCabinetKeyOnlyWhenPaired) {
  auto& app = app_->app();
  set("zenroApiKey", " bearer sk-user ");
  auto r = app_->call("ai_balance", Json::object());
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, Json::parse(R"({"amount":12.5,"currency":"RUB"})"));
  EXPECT_EQ(server_->requests().back().method, "GET");
  EXPECT_EQ(server_->requests().back().target, "/balance");
  EXPECT_EQ(sent_key(), "Bearer sk-user");

  // A delivered key without a pairing token is not used.
  ASSERT_TRUE(kabinet::store_zenro_key(app, std::string(kabinet::provider_key_prefix()) + "cab").ok());
  ASSERT_TRUE(app_->call("ai_balance", Json::object()).ok);
  EXPECT_EQ(sent_key(), "Bearer sk-user");

  // A token without its prefix is no pairing either.
  ASSERT_TRUE(kabinet::store_token(app, "xyz_token").ok());
  ASSERT_TRUE(app_->call("ai_balance", Json::object()).ok);
  EXPECT_EQ(sent_key(), "Bearer sk-user");

  // Replaces the unprefixed token, which completes the pairing. The cabinet key now beats the
  // user's key although zenroPaidBy has not been set yet.
  ASSERT_TRUE(kabinet::store_token(app, std::string(kabinet::token_prefix()) + "token").ok());
  ASSERT_TRUE(app_->call("ai_balance", Json::object()).ok);
  EXPECT_EQ(sent_key(), "Bearer " + std::string(kabinet::provider_key_prefix()) + "cab");

  set("zenroPaidBy", "own");
  ASSERT_TRUE(app_->call("ai_models", Json::object()).ok);
  EXPECT_EQ(server_->requests().back().target, "/models");
  EXPECT_EQ(sent_key(), "Bearer sk-user");

  // A delivered key with the wrong prefix is ignored.
  set("zenroPaidBy", "cabinet");
  // The token is still valid and the cabinet is set to pay, so the prefix of the new key is the
  // one thing that can send the choice back to the user's key.
  ASSERT_TRUE(kabinet::store_zenro_key(app, "sk-other").ok());
  ASSERT_TRUE(app_->call("ai_balance", Json::object()).ok);
  EXPECT_EQ(sent_key(), "Bearer sk-user");
}

TEST_F(ProviderCall, FailsBeforeSendingWithoutKeyOrWithABadBaseUrl) {
  for (const char* blank : {"", "  \t"}) {
    set("zenroBaseUrl", blank);
    // Asks for the address directly instead of running a command, so the test does not contact the
    // configured server.
    auto base = base_url(app_->app());
    ASSERT_TRUE(base.ok()) << base.error();
    EXPECT_EQ(*base, VANTOREL_PROVIDER_API_BASE);  // the build's configured address
  }
  set("zenroBaseUrl", server_->base_url());
  // The address is valid here, which leaves the missing key as the reason for the failure. The
  // next call reverses this: a key is set, but the address is plain HTTP outside loopback.
  auto r = app_->call("ai_balance", Json::object());
  EXPECT_EQ(r.error(), kNoKey);
  set("zenroApiKey", "sk");
  set("zenroBaseUrl", "http://192.168.0.10:8080");
  r = app_->call("ai_models", Json::object());
  EXPECT_EQ(r.error(), "удалённый Base URL должен использовать HTTPS; HTTP разрешён только для localhost");
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(ProviderCall, MapsRepliesAndTransportFailures) {
  set("zenroApiKey", "sk");
  // The limit is 8 × 1024 × 1024 = 8388608 bytes. The two quotation marks around the text bring
  // the first reply to exactly that size, which passes; one more "x" goes over.
  const std::string cap(8'388'608 - 2, 'x');
  // In the hanging script the body never comes, so the error has to follow from the headers alone.
  // In the UTF-8 row the six bytes {"a":" fill indexes 0 to 5, which puts the bad byte at 6. The
  // last row announces 10 bytes but sends 5.
  const struct {
    Script script;
    std::string expected;  // empty: success
  } cases[] = {
      {vt_test::reply(200, "OK", "application/json", "\"" + cap + "\""), ""},
      {vt_test::reply(200, "OK", "application/json", "\"" + cap + "x\""), "API response is larger than 8 MB"},
      // An announced length above the cap is refused before any byte of the body.
      {{vt_test::Step::w(vt_test::head(200, "OK", {{"Content-Length", "8388609"}})), vt_test::Step::hang()},
       "API response is larger than 8 MB"},
      {vt_test::reply(200, "OK", "application/json", "{\"a\":\"\xff\"}"),
       "API returned non-UTF-8 text: invalid utf-8 sequence of 1 bytes from index 6"},
      {vt_test::reply(200, "OK", "text/plain", "hello"),
       "invalid JSON from API: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
       "parsing value - invalid literal; last read: 'h'"},
      {vt_test::reply(302, "Found", "text/plain", "go elsewhere", {{"Location", "https://elsewhere.invalid/"}}),
       "Zenro API error 302 Found: go elsewhere"},
      {vt_test::reply(502, "Bad Gateway", "text/html", "<html>down</html>"),
       "Zenro временно не отвечает (502 Bad Gateway). Попробуйте ещё раз через минуту."},
      {{vt_test::Step::w(vt_test::head(200, "OK", {{"Content-Length", "10"}}) + "{\"a\":")},
       "reading response failed: "},
  };
  for (const auto& c : cases) {
    next_ = c.script;
    auto r = app_->call("ai_balance", Json::object());
    // Has to come before the back() test below, since back() on an empty string is undefined.
    if (c.expected.empty()) {
      EXPECT_TRUE(r.ok) << r.error().substr(0, 200);
      continue;
    }
    ASSERT_FALSE(r.ok);
    // A trailing space in the expected text marks a prefix, because the words after it come from
    // the transport; other rows must match in full.
    if (c.expected.back() == ' ') EXPECT_EQ(r.error().rfind(c.expected, 0), 0u) << r.error();
    else EXPECT_EQ(r.error(), c.expected);
  }
  EXPECT_EQ(server_->requests().size(), std::size(cases));  // nothing is retried, no redirect followed
}

TEST_F(ProviderCall, NamesTheBaseUrlWhenNothingAnswers) {
  set("zenroApiKey", "sk");
  int port;
  {
    // Leaving the block destroys this server and frees its port, so the address is well formed but
    // has no listener. The empty script is never played.
    FakeHttpServer gone([](const vt_test::ReceivedRequest&) { return Script{}; });
    port = gone.port();
  }
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  set("zenroBaseUrl", base);
  auto r = app_->call("ai_balance", Json::object());
  std::string lead = "Сетевая ошибка: не удалось связаться с Zenro API (" + base +
                     "). Проверьте интернет-подключение и Base URL в Настройках. (";
  EXPECT_EQ(r.error().rfind(lead, 0), 0u) << r.error();
  // Leaves out the first letter so that both "Connect" and "connect" match.
  EXPECT_NE(r.error().find("onnect"), std::string::npos) << r.error();
}

}  // namespace
}  // namespace vantorel::ai
