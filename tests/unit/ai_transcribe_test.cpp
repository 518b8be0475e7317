/*
 * Checks the transcribe_audio command on its two routes. Without a usable sttBaseUrl the audio
 * goes to the provider as a data URL inside JSON; with one, it is decoded and posted as a
 * multipart form to that server. The fixture's server_ plays the provider, and tests of the second
 * route start a server of their own, so the two request lists show which way a call went.
 * form_parts takes a recorded form apart for the assertions.
 */
#include <gtest/gtest.h>

#include "../support/fake_http_server.h"
#include "../support/app_fixture.h"
#include "framework/app.h"
#include "util/base64.h"

namespace vantorel {
namespace {

using vt_test::FakeHttpServer;
using vt_test::HeadlessApp;
using vt_test::ReceivedRequest;
using vt_test::Script;
using vt_test::ScratchDir;

// The parts of a multipart/form-data body: name -> (headers, data), in order.
struct Part {
  // headers holds the part's raw header lines without the blank line that ends them, so tests
  // search it for substrings; data holds the exact bytes.
  std::string name, headers, data;
};
// Walks from delimiter to delimiter. With boundary B and body "--B\r\nH\r\n\r\nD\r\n--B--", the
// first part runs from 5 to 11 and splits into "H" and "D"; pos then moves to 13, where the "--"
// after the delimiter ends the loop. It expects boundary to be the last parameter of the content
// type, unquoted, and each part to have a blank line and a name.
std::vector<Part> form_parts(const ReceivedRequest& req) {
  std::string type = req.header("content-type");
  auto b = type.find("boundary=");
  if (b == std::string::npos) return {};
  std::string boundary = "--" + type.substr(b + 9);
  std::vector<Part> out;
  size_t pos = req.body.find(boundary);
  while (pos != std::string::npos) {
    size_t start = pos + boundary.size();
    if (req.body.compare(start, 2, "--") == 0) break;
    start += 2;  // CRLF
    // The line break before a delimiter belongs to the delimiter. Searching for both together
    // keeps those two bytes out of the data, which is compared byte for byte.
    size_t next = req.body.find("\r\n" + boundary, start);
    std::string part = req.body.substr(start, next - start);
    size_t split = part.find("\r\n\r\n");
    Part p{"", part.substr(0, split), part.substr(split + 4)};
    // Finds the first name=" in the headers, so the part's name has to come before filename=",
    // which contains the same text.
    auto n = p.headers.find("name=\"");
    p.name = p.headers.substr(n + 6, p.headers.find('"', n + 6) - n - 6);
    out.push_back(p);
    // Skips the line break so that pos again points at the dashes. npos is passed on untouched,
    // since adding 2 would wrap it round to 1 and restart the search.
    pos = next == std::string::npos ? next : next + 2;
  }
  return out;
}

class Transcribe : public ::testing::Test {
 protected:
  // Sets up the provider alone. sttBaseUrl stays unset, so calls take the provider route until a
  // test sets it.
  void SetUp() override {
    server_ = std::make_unique<FakeHttpServer>([this](const ReceivedRequest&) { return script_; });
    app_ = std::make_unique<HeadlessApp>(vt_test::in_folder(dir_.path()));
    set("zenroApiKey", "sk-prov");
    set("zenroBaseUrl", server_->base_url() + "/api/v1");
  }
  void set(const std::string& key, const std::string& value) {
    app_->app().stores().open("settings.json")->set(key, value);
  }

  ScratchDir dir_;
  Script script_ = vt_test::reply(200, "OK", "application/json", R"({"text":"Добрый день"})");
  std::unique_ptr<FakeHttpServer> server_;
  std::unique_ptr<HeadlessApp> app_;
};

// A blank mime becomes audio/wav, a blank model becomes openai/whisper-1, and the language is
// trimmed. A null language is left out of the request altogether.
TEST_F(Transcribe, SendsTheAudioToTheProviderAsADataUrl) {
  // Not decoded on this route: even text that is no Base64 goes out unchanged.
  auto r = app_->call("transcribe_audio", Json{{"audioBase64", "UklGRg=="}, {"mime", "  "}, {"language", " ru "}, {"model", "\t"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, "Добрый день");
  auto req = server_->requests().at(0);
  EXPECT_EQ(req.target, "/api/v1/audio/transcriptions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-prov");
  // Compared as text, so the order of the keys and the lack of spaces count too.
  EXPECT_EQ(req.body,
            R"({"file":"data:audio/wav;base64,UklGRg==","language":"ru","model":"openai/whisper-1","response_format":"json"})");

  // A reply whose text is not a string gives an empty transcript, not an error.
  script_ = vt_test::reply(200, "OK", "application/json", R"({"text":5})");
  r = app_->call("transcribe_audio", Json{{"audioBase64", "not base64!"}, {"mime", "audio/webm"}, {"language", nullptr}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, "");
  EXPECT_EQ(server_->requests().at(1).body,
            R"({"file":"data:audio/webm;base64,not base64!","model":"openai/whisper-1","response_format":"json"})");
}

TEST_F(Transcribe, SendsAMultipartFormToTheUsersOwnServer) {
  FakeHttpServer own([](const ReceivedRequest&) {
    return vt_test::reply(200, "OK", "application/json", R"({"text":"своё"})");
  });
  set("sttBaseUrl", " " + own.base_url() + "/v1// ");
  set("sttApiKey", "  stt-key ");
  // The length is given because the data contains zero bytes, at which a plain C string would
  // stop: 4 + 4 + 8 + 2 = 18. Together with \xff they show that binary audio arrives unchanged.
  const std::string audio("RIFF\0\0\0\0WAVEfmt \x01\xff", 18);
  auto r = app_->call("transcribe_audio", Json{{"audioBase64", base64_encode(audio)}, {"mime", "audio/ogg; codecs=opus"}, {"language", "en"}});
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, "своё");
  EXPECT_TRUE(server_->requests().empty());
  auto req = own.requests().at(0);
  EXPECT_EQ(req.target, "/v1/audio/transcriptions");
  EXPECT_EQ(req.header("authorization"), "Bearer stt-key");
  auto parts = form_parts(req);
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0].name, "file");
  // The file name stays audio.wav although the audio is declared as Ogg; the media type, parameter
  // included, travels in the part's own header.
  EXPECT_NE(parts[0].headers.find("filename=\"audio.wav\""), std::string::npos) << parts[0].headers;
  EXPECT_NE(parts[0].headers.find("Content-Type: audio/ogg; codecs=opus"), std::string::npos) << parts[0].headers;
  EXPECT_EQ(parts[0].data, audio);
  EXPECT_EQ(parts[1].name, "model");
  EXPECT_EQ(parts[1].data, "openai/whisper-1");
  EXPECT_EQ(parts[2].name, "response_format");
  EXPECT_EQ(parts[2].data, "json");
  EXPECT_EQ(parts[3].name, "language");
  EXPECT_EQ(parts[3].data, "en");

  // A blank key sends no Authorization; no language, no language part.
  set("sttApiKey", "   ");
  ASSERT_TRUE(app_->call("transcribe_audio", Json{{"audioBase64", base64_encode(audio)}}).ok);
  req = own.requests().at(1);
  EXPECT_FALSE(req.has_header("authorization"));
  parts = form_parts(req);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_NE(parts[0].headers.find("Content-Type: audio/wav"), std::string::npos) << parts[0].headers;
}

TEST_F(Transcribe, RefusesAndMapsFailures) {
  // The decoded audio selects the reply: a form containing "bad-json" gets a 200 that is not JSON,
  // and other audio gets a 404 with 400 letters, of which the message keeps 300.
  FakeHttpServer own([](const ReceivedRequest& r) {
    if (r.body.find("bad-json") != std::string::npos) return vt_test::reply(200, "OK", "text/plain", "ok!");
    return vt_test::reply(404, "Not Found", "text/plain", std::string(400, 'n'));
  });
  const std::string good = base64_encode("bad-json");
  const std::string https = "удалённый Base URL должен использовать HTTPS; HTTP разрешён только для localhost";
  // 67108865 is one character over 64 MiB of Base64, which decodes to 48 MiB, the figure in the
  // message. "!" is symbol 33 and sits at offset 5 of "UklGR!==". In "UklGRh==" the final "h" sets
  // a bit beyond the last whole byte; "g" in its place would leave those bits zero.
  const struct {
    const char* what;
    std::string stt_base;
    Json args;
    std::string expected;  // ends with " " or "(" for a prefix
  } cases[] = {
      {"too long", own.base_url(), Json{{"audioBase64", std::string(67'108'865, 'A')}},
       "аудиофрагмент больше допустимых 48 МБ"},
      {"LAN server", "http://192.168.1.20:9000", Json{{"audioBase64", good}}, https},
      {"bad Base64", own.base_url(), Json{{"audioBase64", "UklGR!=="}}, "bad audio payload: Invalid symbol 33, offset 5."},
      {"stray bits", own.base_url(), Json{{"audioBase64", "UklGRh=="}}, "bad audio payload: Invalid last symbol"},
      {"bad media type", own.base_url(), Json{{"audioBase64", good}, {"mime", "audio"}}, "failed to parse the media type `audio`"},
      {"error status", own.base_url(), Json{{"audioBase64", base64_encode("x")}},
       "STT-сервер ответил ошибкой 404 Not Found: " + std::string(300, 'n')},
      {"not JSON", own.base_url(), Json{{"audioBase64", good}},
       "invalid JSON from STT server: [json.exception.parse_error.101] parse error at line 1, column 1: syntax error "
       "while parsing value - invalid literal; last read: 'o'"},
      {"unreachable", "http://127.0.0.1:1", Json{{"audioBase64", good}},
       "Локальный STT-сервер недоступен (http://127.0.0.1:1). Проверьте, что он запущен, и Base URL в «Настройки → "
       "Транскрипция». ("},
  };
  for (const auto& c : cases) {
    set("sttBaseUrl", c.stt_base);
    auto r = app_->call("transcribe_audio", c.args);
    ASSERT_FALSE(r.ok) << c.what;
    if (c.expected.back() == '(') EXPECT_EQ(r.error().rfind(c.expected, 0), 0u) << c.what << ": " << r.error();
    else EXPECT_EQ(r.error(), c.expected) << c.what;
  }
  // A length of exactly 64 MiB of text passes the size check (and then fails as audio).
  set("sttBaseUrl", own.base_url());
  // "!" is not a Base64 character, so the error changes from size to content and nothing has to be
  // uploaded.
  auto r = app_->call("transcribe_audio", Json{{"audioBase64", std::string(67'108'864, '!')}});
  EXPECT_EQ(r.error().rfind("bad audio payload", 0), 0u) << r.error().substr(0, 100);
  // A run of slashes is no server: the provider transcribes.
  set("sttBaseUrl", " /// ");
  EXPECT_TRUE(app_->call("transcribe_audio", Json{{"audioBase64", good}}).ok);
  // This last call is the only one to reach the provider; the failing rows above did not fall back
  // to it.
  EXPECT_EQ(server_->requests().size(), 1u);
}

}  // namespace
}  // namespace vantorel
