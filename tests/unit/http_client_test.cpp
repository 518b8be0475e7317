/*
 * Checks the HTTP client from the outside: how an exchange ends, how it is stopped or cancelled,
 * what is followed and what is refused. The HttpClient cases run a FakeHttpServer whose callback
 * turns the received request into a Script of writes, sleeps and hangs, aim a Request at it
 * through get(), and judge the Outcome of perform or the Fetched of fetch_capped. The last two
 * cases need no server and feed plain values to status_text and valid_media_type.
 */
#include "util/http_client.h"

#include <gtest/gtest.h>

#include <thread>

#include "../support/fake_http_server.h"
#include "util/json.h"

namespace vantorel::http {
namespace {

using namespace std::chrono_literals;
using vt_test::FakeHttpServer;
using vt_test::Script;
using vt_test::Step;

// The path stays /x, which the redirect case uses to tell the first hop from the second.
Request get(const FakeHttpServer& s, std::chrono::milliseconds timeout) {
  Request r;
  r.url = s.base_url() + "/x";
  r.timeout = timeout;
  return r;
}

// The kind says how far the exchange got: with no reply at all it is send, and once the head has
// arrived it is read. The two body cases promise 5 bytes and deliver 2, so the client knows that 3
// are missing, whether the server then hangs or closes.
TEST(HttpClient, TellsWhereAnExchangeFailedAndWhetherItTimedOut) {
  const struct {
    const char* what;
    Script script;
    FailureKind kind;
    bool timed_out;
  } cases[] = {
      {"silent server", {Step::hang()}, FailureKind::send, true},
      {"closed without a reply", {}, FailureKind::send, false},
      {"stalls after the head", {Step::w(vt_test::head(200, "OK", {{"Content-Length", "5"}}) + "ab"), Step::hang()},
       FailureKind::read, true},
      {"cut inside the body", {Step::w(vt_test::head(200, "OK", {{"Content-Length", "5"}}) + "ab")}, FailureKind::read,
       false},
  };
  for (const auto& c : cases) {
    FakeHttpServer server([&](const vt_test::ReceivedRequest&) { return c.script; });
    auto started = std::chrono::steady_clock::now();
    Outcome o = perform(get(server, 400ms), {});
    ASSERT_TRUE(o.failure) << c.what;
    EXPECT_EQ(o.failure->kind, c.kind) << c.what << ": " << o.failure->message;
    EXPECT_EQ(o.failure->timed_out, c.timed_out) << c.what << ": " << o.failure->message;
    EXPECT_FALSE(o.failure->message.empty());
    // Loose next to the 400 ms limit, so that a slow machine passes while a wait that ignores the
    // limit does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s) << c.what;
  }
}

TEST(HttpClient, HandsOverChunksAndStopsWhenAHandlerSaysSo) {
  FakeHttpServer server([](const vt_test::ReceivedRequest&) {
    // The pause keeps the two writes apart; joined into one chunk they would leave the handler
    // waiting for a second. The closing hang means the end can come from the handler alone.
    return Script{Step::w(vt_test::sse_head()), Step::w("one\n"), Step::sleep(50), Step::w("two\n"), Step::hang()};
  });
  std::vector<std::string> chunks;
  Handlers h;
  h.on_head = [](const ResponseHead& head) { return head.status == 200 && head.header("CONTENT-TYPE") == "text/event-stream"; };
  h.on_data = [&](std::string_view chunk) {
    chunks.emplace_back(chunk);
    // Gives true after the first chunk (1 < 2) and false after the second, which must end the
    // exchange as stopped and not as a failure.
    return chunks.size() < 2;
  };
  Outcome o = perform(get(server, 10s), h);
  EXPECT_TRUE(o.stopped);
  EXPECT_FALSE(o.failure);
  EXPECT_EQ(chunks, (std::vector<std::string>{"one\n", "two\n"}));
}

TEST(HttpClient, CancelsFromAnotherThread) {
  FakeHttpServer server([](const vt_test::ReceivedRequest&) { return Script{Step::hang()}; });
  std::atomic<bool> cancel{false};
  Request r = get(server, 30s);
  // The request holds a pointer, so the flag has to outlive perform. The 30 s limit lies far
  // beyond the 5 s bound below, so a time-out cannot pass for a cancel.
  r.cancel = &cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  Outcome o = perform(r, {});
  // Joined before the first ASSERT, which returns from the test on failure: destroying a thread
  // that is still joinable would terminate the process.
  canceller.join();
  ASSERT_TRUE(o.failure);
  EXPECT_EQ(o.failure->kind, FailureKind::cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
  FakeHttpServer server([](const vt_test::ReceivedRequest& req) {
    if (req.target == "/x") return vt_test::reply(301, "Moved Permanently", "text/plain", "", {{"Location", "/y"}});
    return vt_test::reply(200, "OK", "text/plain", "arrived");
  });
  Fetched f = fetch_capped(get(server, 5s), 1024);
  ASSERT_TRUE(f.response);
  EXPECT_EQ(f.response->head.status, 301);
  Request follow = get(server, 5s);
  // Without this the 301 itself was the answer; with it the relative Location /y is resolved
  // against the server and fetched.
  follow.max_redirects = 10;
  f = fetch_capped(follow, 1024);
  ASSERT_TRUE(f.response);
  EXPECT_EQ(f.response->body, "arrived");
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheRequestAndNamesOnlyTheHeader) {
  FakeHttpServer server([](const vt_test::ReceivedRequest&) { return vt_test::reply(200, "OK", "text/plain", "ok"); });
  using namespace std::string_literals;
  // Line breaks, a NUL, a DEL and an empty name. The s suffix keeps the literal's full length;
  // without it the string would end before the NUL and the value would be a plain k.
  const std::vector<Header> bad = {
      {"Authorization", "Bearer cab_t\r\nX-Smuggled: x"},
      {"Authorization", "Bearer cab_t\nX-Smuggled: x"},
      {"apikey", "k\0x"s},
      {"apikey", "k\x7f"},
      {"X-Bad\r\nX-Smuggled", "x"},
      {"", "x"},
  };
  for (const auto& h : bad) {
    Request r = get(server, 5s);
    r.headers = {h};
    Outcome o = perform(r, {});
    ASSERT_TRUE(o.failure) << Json(h.name).dump() << " " << Json(h.value).dump();
    EXPECT_EQ(o.failure->kind, FailureKind::request);
    EXPECT_EQ(o.failure->message.find("cab_t"), std::string::npos) << "a header's value may be a secret";
  }
  // The refusal comes before anything is sent, so none of the bad headers reached the server.
  EXPECT_TRUE(server.requests().empty());

  // A tab is allowed inside a value.
  Request r = get(server, 5s);
  r.headers = {{"X-Note", "a\tb"}};
  Fetched f = fetch_capped(r, 1024);
  ASSERT_TRUE(f.response) << (f.failure ? f.failure->message : "");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("x-note"), "a\tb");
}

TEST(HttpStatusText, ShowsTheStandardReason) {
  EXPECT_EQ(status_text(401), "401 Unauthorized");
  EXPECT_EQ(status_text(502), "502 Bad Gateway");
  EXPECT_EQ(status_text(302), "302 Found");
  EXPECT_EQ(status_text(299), "299 <unknown status code>");
}

TEST(MediaType, AcceptsOnlyTypeSlashSubtypeWithParameters) {
  for (const char* ok : {"audio/wav", "audio/ogg; codecs=opus", "text/plain;charset=\"utf-8\"", "audio/webm;"})
    EXPECT_TRUE(valid_media_type(ok)) << ok;
  // Among these are a missing half, a space inside the type, a parameter without a name and a
  // quote that is never closed.
  for (const char* bad : {"", "audio", "audio/", "/wav", "audio/wav x", "audio/wav; =x", "a b/c", "audio/wav; c=\"x"})
    EXPECT_FALSE(valid_media_type(bad)) << bad;
}

}  // namespace
}  // namespace vantorel::http
