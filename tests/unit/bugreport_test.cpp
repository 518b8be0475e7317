/*
 * Checks the bug report path from validation to upload: check refuses bad text and files,
 * backend_from vets the address and key, and send posts one row and then the screenshots. The send
 * tests run against a fake HTTP server whose replies each test picks by name, so order, headers
 * and bodies can be read back afterwards. The server keeps its request list for the whole test, so
 * a second send adds to the first one's entries. Expected error texts are compared word for word,
 * so rewording a message means changing it here too.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "commands/bugreport.h"
#include "framework/app.h"
#include "util/json.h"
#include "../support/fake_http_server.h"
#include "../support/app_fixture.h"

namespace vantorel::bugreport {
namespace {

namespace fs = std::filesystem;
using vt_test::FakeHttpServer;
using vt_test::HeadlessApp;
using vt_test::Script;
using vt_test::ScratchDir;

// Eight bytes long; the size cases below subtract this length to land exactly on the limit.
const std::string kPng("\x89PNG\r\n\x1a\n", 8);

// The stream is a temporary, so the file is flushed and closed before the statement ends and check
// can read it at once.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// An accepted report gives an empty string, so "" in the tables below means no error.
std::string check_error(const Report& r) {
  auto out = check(r);
  return out ? "" : out.error();
}

TEST(BugReportCheck, RefusesTextsInOrderAndCountsCharacters) {
  std::string cyr20000;
  // Each letter takes two bytes in UTF-8, so 20000 of them are 40000 bytes. A limit counted in
  // bytes would refuse this text.
  for (int i = 0; i < 20000; ++i) cyr20000 += "ж";
  struct Case {
    // The first report breaks two rules, a blank message and a 600-character reporter, and only
    // the message is named. The reporter of 516 characters passes because its four outer spaces
    // are trimmed to 512, while diagnostics are counted untrimmed: 64001 spaces are too many. The
    // six attachment paths name no real files, so their number is checked before they are opened.
    Report report;
    std::string expected;
  } cases[] = {
      {{" \n\t ", std::string(600, 'x'), std::nullopt, {}}, "Опишите проблему хотя бы одной строкой."},
      {{cyr20000, "", std::nullopt, {}}, ""},
      {{cyr20000 + "ж", "", std::nullopt, {}}, "Описание слишком длинное (максимум 20000 символов)."},
      {{"ok", "  " + std::string(512, 'r') + "  ", std::nullopt, {}}, ""},
      {{"ok", std::string(513, 'r'), std::nullopt, {}}, "Имя отправителя слишком длинное (максимум 512 символов)."},
      {{"ok", "", std::string(64001, ' '), {}}, "Диагностика слишком длинное (максимум 64000 символов)."},
      {{"ok", "", std::nullopt, {"1", "2", "3", "4", "5", "6"}}, "Можно прикрепить не больше 5 скриншотов."},
  };
  for (const auto& c : cases) EXPECT_EQ(check_error(c.report), c.expected) << c.report.message.substr(0, 10);
}

TEST(BugReportCheck, ChecksEachScreenshotsKindSizeAndSignature) {
  ScratchDir dir;
  auto p = [&](const std::string& name) { return (dir.path() / name).string(); };
  write(p("Shot.PNG"), kPng + "data");
  write(p("shot.jpeg"), kPng);
  // Eleven bytes, one short of the twelve that a WebP signature needs.
  write(p("a.webp"), "RIFF1234WEB");
  // The four bytes between RIFF and WEBP hold a length in real files; 1234 passes, so that length
  // is not compared with the file.
  write(p("b.webp"), "RIFF1234WEBP");
  write(p("c.jpg"), "\xFF\xD8\xFF");
  // 8 signature bytes and kMaxFileBytes - 8 more make exactly the limit, which is still accepted;
  // the next file is one byte over.
  write(p("exact.png"), kPng + std::string(kMaxFileBytes - 8, 'x'));
  write(p("big.png"), kPng + std::string(kMaxFileBytes - 7, 'x'));
  write(p("noext"), kPng);
  write(p("doc.gif"), "GIF89a");
  // A folder with an image extension gets past the name check and must be refused for its kind.
  fs::create_directory(p("dir.png"));
  struct Case {
    std::string path, expected;
  } cases[] = {
      {p("Shot.PNG"), ""},
      {p("b.webp"), ""},
      {p("c.jpg"), ""},
      {p("exact.png"), ""},
      {p("shot.jpeg"), "«shot.jpeg» имеет расширение изображения, но не является jpeg-файлом."},
      {p("a.webp"), "«a.webp» имеет расширение изображения, но не является webp-файлом."},
      {p("big.png"), "«big.png» больше 15 МБ."},
      {p("noext"), "У файла «noext» нет расширения изображения."},
      {p("doc.gif"), "«doc.gif» — не PNG, JPG или WebP."},
      {p("dir.png"), "«dir.png» не является файлом."},
      {p("gone.png"), "Не удалось открыть «gone.png»: No such file or directory"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_error({"ok", "", std::nullopt, {c.path}}), c.expected) << c.path;

  // Stored names are numbered by position in the report and take a lower-case extension: Shot.PNG,
  // given second, becomes screenshot-2.png. The user's own file name is not kept.
  auto ok = check({"ok", "", std::nullopt, {p("c.jpg"), p("Shot.PNG"), p("b.webp")}});
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0].stored_name, "screenshot-1.jpg");
  EXPECT_EQ((*ok)[1].stored_name, "screenshot-2.png");
  EXPECT_EQ((*ok)[1].content_type, "image/png");
  EXPECT_EQ((*ok)[1].bytes, kPng + "data");
  EXPECT_EQ((*ok)[2].content_type, "image/webp");
}

TEST(BugReportBackend, TakesOnlyAnHttpsOriginAndAKey) {
  const std::string off = "Отправка отчётов не настроена в этой установке.";
  struct Case {
    const char* url;
    const char* key;
    // Either the base that was accepted, with its trailing slash dropped, or the error. Plain HTTP
    // is refused even for the loopback address, as is a URL with a user and password in it.
    std::string expected;
  } cases[] = {
      {"https://db.example.com/", "k", "https://db.example.com"},
      {"http://db.example.com", "k", off},
      {"http://127.0.0.1:8000", "k", off},
      {"https://u:p@db.example.com", "k", off},
      {"https://db.example.com", "", off},
      {nullptr, "k", off},
      {"https://db.example.com", nullptr, off},
  };
  for (const auto& c : cases) {
    auto b = backend_from(c.url, c.key);
    EXPECT_EQ(b ? b->base : b.error(), c.expected) << (c.url ? c.url : "<none>");
  }
}

TEST(BugReportSummary, HasTheSystemProcessorAndMemory) {
  std::string s = hardware_summary();
  EXPECT_TRUE(std::regex_search(s, std::regex(" · [0-9]+ GB$"))) << s;
  // The middle dot is C2 B7 in UTF-8, so its last byte is counted. Two dots separate three parts.
  EXPECT_GE(std::count(s.begin(), s.end(), '\xB7'), 2) << s;
}

// Members are destroyed in reverse order, so the server goes before replies_, which its handler
// reads, and the folder goes last.
class BugReportSend : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<FakeHttpServer>([this](const vt_test::ReceivedRequest& r) {
      // A target under /rest looks up "row"; an upload looks up the part after its last slash,
      // such as "screenshot-2.jpg". The map is read at each request, so a test can change replies
      // between sends.
      auto it = replies_.find(r.target.substr(0, r.target.find('/', 1)) == "/rest" ? "row" : r.target.substr(r.target.rfind('/') + 1));
      if (it != replies_.end()) return it->second;
      return vt_test::reply(201, "Created", "", "");
    });
    app_ = std::make_unique<HeadlessApp>(vt_test::in_folder(dir_.path()));
    // Set directly, without backend_from, which accepts https origins only.
    backend_ = {server_->base_url(), "anon.key.sig"};
    write(dir_.path() / "1.png", kPng + "one");
    write(dir_.path() / "2.jpg", "\xFF\xD8\xFF two");
    write(dir_.path() / "3.webp", "RIFF1234WEBP three");
  }
  Report report() {
    return {"  Не работает запись \n", " Аня [abcd1234] ", std::string("  лог  "),
            {(dir_.path() / "1.png").string(), (dir_.path() / "2.jpg").string(), (dir_.path() / "3.webp").string()}};
  }
  // A 20 ms wait replaces the default ones, which add up to six seconds.
  Result<std::string> send_now(const Report& r) { return send(app_->app(), r, backend_, {std::chrono::milliseconds(20)}); }

  ScratchDir dir_;
  std::map<std::string, Script> replies_;
  std::unique_ptr<FakeHttpServer> server_;
  std::unique_ptr<HeadlessApp> app_;
  Backend backend_;
};

TEST_F(BugReportSend, SendsTheRowThenEveryScreenshotUnderTheId) {
  auto id = send_now(report());
  ASSERT_TRUE(id.ok()) << id.error();
  // The 4 and the [89ab] are the version and variant digits of a random UUID.
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].target, "/rest/v1/bug_reports");
  // Compared as text, so the order of the keys matters too. The message and the reporter are
  // trimmed, but the diagnostics keep their spaces.
  EXPECT_EQ(reqs[0].body, R"({"id":")" + *id + R"(","app_version":"vantorel )" + app_->app().context().version +
                              R"(","message":"Не работает запись","logs":"  лог  ","machine":"Аня [abcd1234] · )" +
                              hardware_summary() + "\"}");
  for (const auto& r : reqs) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("apikey"), "anon.key.sig");
    EXPECT_EQ(r.header("authorization"), "Bearer anon.key.sig");
    EXPECT_EQ(r.header("prefer"), "return=minimal");
  }
  EXPECT_EQ(reqs[0].header("content-type"), "application/json");
  EXPECT_EQ(reqs[1].target, "/storage/v1/object/bugreports/" + *id + "/screenshot-1.png");
  EXPECT_EQ(reqs[1].body, kPng + "one");
  EXPECT_EQ(reqs[2].header("content-type"), "image/jpeg");
  EXPECT_EQ(reqs[3].target, "/storage/v1/object/bugreports/" + *id + "/screenshot-3.webp");
  EXPECT_EQ(reqs[3].header("content-type"), "image/webp");

  // Blank diagnostics and reporter leave logs null and the machine alone.
  auto plain = send_now({"x", "  ", std::string(" \n"), {}});
  ASSERT_TRUE(plain.ok());
  // This report has no screenshots, so the last request is its row.
  auto row = Json::parse(server_->requests().back().body);
  EXPECT_TRUE(row["logs"].is_null());
  EXPECT_EQ(row["machine"], hardware_summary());
}

TEST_F(BugReportSend, RefusalsAreNotRetried) {
  std::string long_text(300, 'e');
  replies_["row"] = vt_test::reply(401, "Unauthorized", "text/plain", long_text);
  auto out = send_now(report());
  // Of the 300 characters in the server's answer, the first 200 are quoted.
  EXPECT_EQ(out.error(), "Сервер не принял отчёт (HTTP 401 Unauthorized). " + std::string(200, 'e'));
  // One request in all: no second try, and no screenshot without its row.
  EXPECT_EQ(server_->requests().size(), 1u);

  replies_.erase("row");
  replies_["screenshot-2.jpg"] = vt_test::reply(413, "Too Large", "text/plain", "too big");
  out = send_now(report());
  auto reqs = server_->requests();
  ASSERT_EQ(reqs.size(), 4u);  // row and two screenshots; the third is not sent
  // Entry 0 is the refused row of the first send, so the second send's row is entry 1.
  std::string id = Json::parse(reqs[1].body)["id"];
  // The fake server said "Too Large", so the phrase shown comes from the status code and not from
  // the reply. The id is named because the row has already been stored.
  EXPECT_EQ(out.error(), "Отчёт " + id + " отправлен, но скриншот не загрузился. Сервер не принял screenshot-2.jpg (HTTP 413 Payload Too Large). too big");
}

TEST_F(BugReportSend, TransportFailuresAreTriedThreeTimesTwoThenFourSecondsApart) {
  server_.reset();  // nothing listens on the port any more
  Report r = report();
  auto start = std::chrono::steady_clock::now();
  auto out = send(app_->app(), r, backend_);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().rfind("Не удалось отправить — проверьте интернет и попробуйте ещё раз. (", 0), 0u) << out.error();
  // Waits of 2 s and 4 s make 6 s; 100 ms are left for timer slack.
  EXPECT_GE(took, std::chrono::milliseconds(5900));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(BugReportSend, CommandChecksLocallyBeforeTheBackendSetting) {
  ::unsetenv("VANTOREL_BACKEND_URL");
  // The backend is unset in both calls, so the first answer shows that the text is checked before
  // the setting.
  auto a = app_->call("send_bug_report", {{"message", " "}, {"reporter", ""}, {"attachments", Json::array()}});
  EXPECT_EQ(a.value, "Опишите проблему хотя бы одной строкой.");
  a = app_->call("send_bug_report", {{"message", "m"}, {"reporter", ""}, {"attachments", Json::array()}});
  EXPECT_EQ(a.value, "Отправка отчётов не настроена в этой установке.");
}

}  // namespace
}  // namespace vantorel::bugreport
