/*
 * Checks the chat code from the inside out: request bodies, message checks and reply parsing as
 * plain function calls, then StreamReply on hand-cut bodies, then the ai_stream and ai_complete
 * commands end to end. The command tests share the ChatCommand fixture, where a local HTTP server
 * plays whatever script_ holds and the application reaches it through its settings. A test
 * therefore sets script_ before it calls a command, and afterwards compares the answer, the deltas
 * on the channel or the request the server recorded.
 */
#include <gtest/gtest.h>

#include "../support/fake_http_server.h"
#include "../support/app_fixture.h"
#include "commands/ai/chat.h"
#include "framework/app.h"

namespace vantorel::ai {
namespace {

using vt_test::FakeHttpServer;
using vt_test::HeadlessApp;
using vt_test::Script;
using vt_test::Step;
using vt_test::ScratchDir;

// Every field but the model and messages keeps its default, which the expected bodies show as 2000
// tokens and a temperature of 0.4. The messages are normalised here, so the body tests cover that
// step too.
ChatOptions options(const std::string& model, const char* messages_json) {
  ChatOptions o;
  o.model = model;
  o.messages = normalise_messages(Json::parse(messages_json));
  return o;
}

// Compares the body as text with sorted keys, so a field that appears, vanishes or changes its
// number format fails the test.
TEST(ChatBody, IsWrittenByteForByte) {
  // The "extra" field must not reach the body: only content and role are expected.
  const char* hi = R"([{"role":"user","content":"hi","extra":1}])";
  struct Case {
    ChatOptions o;
    bool stream;
    std::string expected;
  };
  std::vector<Case> cases;
  // The temperature is a float widened to double on output, which is why 0.4 is written as
  // 0.4000000059604645. Streaming also adds stream_options, which the cases with stream = false
  // lack.
  cases.push_back({options("m", hi), true,
                   R"({"max_tokens":2000,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,)"
                   R"("stream_options":{"include_usage":true},"temperature":0.4000000059604645})"});
  {
    // One message comes as a [role, content] pair and one as an object with parts; both are
    // expected as objects, with the parts in their given order.
    auto o = options("openai/gpt-4o", R"([["system","be brief"],{"content":[{"type":"image_url","image_url":{"url":"data:x"}},{"type":"text","text":"what?"}],"role":"user"}])");
    o.temperature = 0.7f;
    // Zero is a value like any other here: it is expected in the body and not replaced by the
    // default of 2000.
    o.max_tokens = 0;
    o.json_mode = true;
    o.reasoning = Json::parse(R"({"effort":"low","exclude":true})");
    cases.push_back({o, false,
                     R"({"max_tokens":0,"messages":[{"content":"be brief","role":"system"},)"
                     R"({"content":[{"image_url":{"url":"data:x"},"type":"image_url"},{"text":"what?","type":"text"}],"role":"user"}],)"
                     R"("model":"openai/gpt-4o","reasoning":{"effort":"low","exclude":true},)"
                     R"("response_format":{"type":"json_object"},"stream":false,"temperature":0.699999988079071})"});
  }
  {
    // For this model the body is expected without temperature and response_format, although both
    // options are set.
    auto o = options("anthropic/claude-sonnet-5", hi);
    o.json_mode = true;
    o.temperature = 1.0f;
    cases.push_back({o, false,
                     R"({"max_tokens":2000,"messages":[{"content":"hi","role":"user"}],"model":"anthropic/claude-sonnet-5","stream":false})"});
  }
  {
    // This one keeps its temperature but still gets no response_format from json_mode, and a null
    // `reasoning` is left out instead of being written as null.
    auto o = options("anthropic/claude-3", hi);
    o.json_mode = true;
    o.reasoning = Json(nullptr);
    cases.push_back({o, false,
                     R"({"max_tokens":2000,"messages":[{"content":"hi","role":"user"}],"model":"anthropic/claude-3",)"
                     R"("stream":false,"temperature":0.4000000059604645})"});
  }
  // No option is set here, yet the default temperature is missing: it is the model name that
  // removes it.
  cases.push_back({options("openai/gpt-6-mini", hi), false,
                   R"({"max_tokens":2000,"messages":[{"content":"hi","role":"user"}],"model":"openai/gpt-6-mini","stream":false})"});
  {
    // This capitalised name keeps its temperature, unlike the lower-case name above, and json_mode
    // does give it a response_format.
    auto o = options("OpenAI/GPT-6", hi);
    o.json_mode = true;
    cases.push_back({o, false,
                     R"({"max_tokens":2000,"messages":[{"content":"hi","role":"user"}],"model":"OpenAI/GPT-6",)"
                     R"("response_format":{"type":"json_object"},"stream":false,"temperature":0.4000000059604645})"});
  }
  for (const auto& c : cases) EXPECT_EQ(dump_sorted(chat_body(c.o, c.stream)), c.expected) << c.o.model;
}

// A null expectation means the messages are accepted. The accepted case mixes the object form with
// the pair form, and its second content is an object, so the type of the content is not what gets
// refused.
TEST(ChatMessages, AreCheckedAsTheReaderWouldSayIt) {
  const std::pair<const char*, const char*> cases[] = {
      {R"([{"role":"user","content":"x"},["system",{"a":1}]])", nullptr},
      {R"([{"content":"x"}])", "missing field `role`"},
      {R"([{"role":"user"}])", "missing field `content`"},
      {R"([{"role":1,"content":"x"}])", "invalid type: integer `1`, expected a string"},
      {R"([["user"]])", "invalid length 1, expected struct ChatMessage with 2 elements"},
      {R"(["hello"])", "invalid type: string \"hello\", expected struct ChatMessage"},
  };
  for (const auto& [json, expected] : cases) {
    auto reason = chat_messages_error(Json::parse(json));
    // The text after << is evaluated only when the expectation fails, that is when `reason` holds
    // a value, so the dereference is valid.
    if (!expected) EXPECT_FALSE(reason) << json << ": " << *reason;
    else EXPECT_EQ(reason.value_or("<accepted>"), expected) << json;
  }
}

TEST(ContentText, JoinsTextParts) {
  EXPECT_EQ(content_text(Json("abc")), "abc");
  // Only objects with a string `text` count, with or without a type: "a" and "b" are joined, while
  // the number 7, the image and the bare string "c" are skipped.
  EXPECT_EQ(content_text(Json::parse(R"([{"type":"text","text":"a"},{"text":7},{"image_url":{}},{"text":"b"},"c"])")), "ab");
  // Anything but a string or an array gives empty text, even an object that has a `text` of its
  // own.
  for (const char* other : {"null", "3", "{\"text\":\"x\"}", "true"}) EXPECT_EQ(content_text(Json::parse(other)), "");
}

TEST(CompletionPayload, TakesTheFirstChoice) {
  // The second choice is ignored, while `usage` is taken from the top level of the reply.
  EXPECT_EQ(completion_payload(Json::parse(R"({"choices":[{"message":{"content":"hi"},"finish_reason":"length"},)"
                                           R"({"message":{"content":"no"}}],"usage":{"total_tokens":3}})")),
            Json::parse(R"({"text":"hi","finish_reason":"length","usage":{"total_tokens":3}})"));
  // Missing fields become empty strings, and a missing usage becomes null, so the page gets the
  // same three keys each time.
  EXPECT_EQ(completion_payload(Json::parse(R"({"id":"x"})")),
            Json::parse(R"({"text":"","finish_reason":"","usage":null})"));
  // Explicit nulls for content and finish reason read the same as missing fields.
  EXPECT_EQ(completion_payload(Json::parse(R"({"choices":[{"message":{"content":null},"finish_reason":null}],"usage":{"u":1}})")),
            Json::parse(R"({"text":"","finish_reason":"","usage":{"u":1}})"));
}

// Comments, other fields, blank lines, CRLF, invalid JSON, parts, usage,
// a finish reason, the end marker and an event after it.
const std::string kStream =
    ": keep-alive\r\n"
    "event: message\r\n"
    "data: {\"choices\":[{\"delta\":{\"role\":\"assistant\",\"content\":\"\"}}]}\r\n"
    "\r\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"При\"}}]}\n"
    "data: not json\n"
    "data: {\"choices\":[{\"delta\":{\"content\":[{\"type\":\"text\",\"text\":\"вет\"},{\"type\":\"x\"},{\"text\":\", \"}]}}]}\n"
    "id: 5\n"
    "retry: 10\n"
    "data:{\"choices\":[{\"delta\":{\"content\":\"мир\"},\"finish_reason\":null}],\"usage\":null}\n"
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"},{\"delta\":{\"content\":\"second choice\"}}],\"usage\":{\"total_tokens\":7}}\n"
    "data: {\"choices\":[],\"usage\":{\"total_tokens\":9}}\n"
    "data: [DONE]\n"
    "data: {\"choices\":[{\"delta\":{\"content\":\"after\"}}]}\n";
// Three deltas from the whole stream: the empty first content gives none, the two text parts of
// one event are joined into "вет, ", and neither the second choice nor the event after the end
// marker appears.
const std::vector<std::string> kDeltas = {"При", "вет, ", "мир"};
// Usage comes twice, as 7 and then 9, and the later one wins. The finish reason survives the last
// event, which has no choices.
const Json kPayload = Json::parse(R"({"text":"Привет, мир","finish_reason":"stop","usage":{"total_tokens":9}})");

// Feeds `chunks` and finishes; the deltas in order, or the first failure.
Result<std::vector<std::string>> run_stream(StreamReply& s, const std::vector<std::string>& chunks) {
  std::vector<std::string> all;
  for (const auto& c : chunks) {
    auto d = s.feed(c);
    if (!d) return err(d.error());
    all.insert(all.end(), d->begin(), d->end());
    // Later chunks are not fed once the end marker is seen. When the marker and the event after it
    // share a chunk, feed() itself has to ignore the rest.
    if (s.done()) break;
  }
  // A last line without a line feed is still pending at this point, so finish() may yield one more
  // delta. Hence the double dereference: first the result, then the optional inside it.
  auto last = s.finish();
  if (!last) return err(last.error());
  if (*last) all.push_back(**last);
  return all;
}

TEST(StreamReply, GivesTheSameDeltasWhereverTheBodyIsCut) {
  // Every byte position is tried, so cuts fall inside two-byte Cyrillic letters, between CR and
  // LF, and inside the JSON. The first and last positions give an empty chunk on one side.
  for (size_t cut = 0; cut <= kStream.size(); ++cut) {
    StreamReply s;
    auto deltas = run_stream(s, {kStream.substr(0, cut), kStream.substr(cut)});
    ASSERT_TRUE(deltas.ok()) << "cut at " << cut << ": " << deltas.error();
    EXPECT_EQ(*deltas, kDeltas) << "cut at " << cut;
    EXPECT_EQ(s.payload(), kPayload) << "cut at " << cut;
  }
  // The other extreme: each chunk is a single byte, so no line ever arrives whole.
  std::vector<std::string> bytes;
  for (char c : kStream) bytes.emplace_back(1, c);
  StreamReply s;
  auto deltas = run_stream(s, bytes);
  ASSERT_TRUE(deltas.ok()) << deltas.error();
  EXPECT_EQ(*deltas, kDeltas);
  EXPECT_EQ(s.payload(), kPayload);
}

// A finish reason makes the reply complete even without the end marker, but the end marker without
// a finish reason counts as a broken connection. An `error` of null is no error.
TEST(StreamReply, EndsWellOnlyWithAFinishReason) {
  const std::string broke = "Связь с Zenro оборвалась посреди ответа.";
  // `deltas` is compared only where `error` is empty, so the failing rows leave it empty even when
  // their body carries text.
  const struct {
    std::string body;
    std::string error;  // empty: success
    std::vector<std::string> deltas;
  } cases[] = {
      // Closed right after the finish reason, no end marker, no final line feed.
      {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n"
       "data: {\"choices\":[{\"delta\":{\"content\":\"b\"},\"finish_reason\":\"stop\"}]}",
       "", {"a", "b"}},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: [DONE]\n", broke, {}},
      {"data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n", broke, {}},
      {"", broke, {}},
      {"data: {\"error\":{\"message\":\"quota\",\"code\":402}}\n", "Zenro прервала ответ: quota", {}},
      {"data: {\"error\":\"boom\"}\n", "Zenro прервала ответ: \"boom\"", {}},
      {"data: {\"error\":{\"code\":500}}\n", "Zenro прервала ответ: {\"code\":500}", {}},
      {"data: {\"error\":null,\"choices\":[{\"delta\":{\"content\":\"ok\"},\"finish_reason\":\"stop\"}]}\n", "", {"ok"}},
  };
  for (const auto& c : cases) {
    StreamReply s;
    auto d = run_stream(s, {c.body});
    if (c.error.empty()) {
      // Must be an ASSERT: the next line dereferences the result, which holds no deltas after a
      // failure.
      ASSERT_TRUE(d.ok()) << c.body << ": " << d.error();
      EXPECT_EQ(*d, c.deltas);
    } else {
      // The placeholder makes an unexpected success show up as a plain text mismatch.
      EXPECT_EQ(d.ok() ? "<success>" : d.error(), c.error) << c.body;
    }
  }
}

// A result holds either deltas or an error, so the "a" parsed earlier in the same chunk is not
// returned once the error event follows it.
TEST(StreamReply, DropsTheDeltasOfAChunkThatFails) {
  StreamReply s;
  auto d = s.feed("data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\ndata: {\"error\":{\"message\":\"x\"}}\n");
  EXPECT_FALSE(d.ok());
}

TEST(StreamReply, KeepsBothBuffersUnderTheCap) {
  StreamReply pending;
  // Without a line feed all of this stays pending as one unfinished line. Exactly 8 MiB (8,388,608
  // bytes) is accepted and one byte more is refused.
  EXPECT_TRUE(pending.feed(std::string(8'388'608, 'x')).ok());
  EXPECT_EQ(pending.feed("y").error(), "API response is larger than 8 MB");

  StreamReply text;
  // Half the cap, so that two events collect 2 × 4,194,304 = 8,388,608 bytes of text while each
  // line on its own stays well under the limit for pending input. One more character then goes
  // over.
  std::string half(4'194'304, 'a');
  std::string event = "data: {\"choices\":[{\"delta\":{\"content\":\"" + half + "\"}}]}\n";
  ASSERT_TRUE(text.feed(event).ok());
  ASSERT_TRUE(text.feed(event).ok());  // exactly 8 MiB collected
  EXPECT_EQ(text.feed("data: {\"choices\":[{\"delta\":{\"content\":\"!\"}}]}\n").error(),
            "API response is larger than 8 MB");
}

// The commands against a scripted provider, as a page calls them.
class ChatCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads script_ at each request, so a test can set or replace the script after the
    // server has started.
    server_ = std::make_unique<FakeHttpServer>([this](const vt_test::ReceivedRequest&) { return script_; });
    app_ = std::make_unique<HeadlessApp>(vt_test::in_folder(dir_.path()));
    auto settings = app_->app().stores().open("settings.json");
    settings->set("zenroApiKey", "sk-test");
    // The server has to exist before this, since its address goes into the settings. The "/v1"
    // added here is the start of the request path that the streaming test checks.
    settings->set("zenroBaseUrl", server_->base_url() + "/v1");
  }
  static Json args(bool with_channel = true) {
    Json a = Json::parse(R"({"model":"openai/gpt-4o-mini","messages":[{"role":"user","content":"Привет"}],"maxTokens":64})");
    // The page's callback is passed as an object with a channel number; the deltas are read back
    // under the same number, here 7.
    if (with_channel) a["onDelta"] = Json{{"__channel", 7u}};
    return a;
  }
  // One server-sent event with a single choice; the blank line at its end closes the event.
  // Without `finish` the finish_reason key is absent, not null.
  static std::string event(const std::string& content, const char* finish = nullptr) {
    Json e = {{"choices", Json::array({Json{{"delta", {{"content", content}}}}})}};
    if (finish) e["choices"][0]["finish_reason"] = finish;
    return "data: " + e.dump() + "\n\n";
  }

  // Members are destroyed from the last to the first: the application goes before the server it
  // talks to, the server before the script it reads, and the folder goes last.
  ScratchDir dir_;
  Script script_;
  std::unique_ptr<FakeHttpServer> server_;
  std::unique_ptr<HeadlessApp> app_;
};

// Each wait in the script holds the server until the page has that many deltas, so an
// implementation that gathers text before passing it on could not get through the script.
TEST_F(ChatCommand, StreamsEachDeltaToThePageBeforeTheNextArrivesAndTheReplyLast) {
  auto& page = *app_;
  // Every event waits until the page holds the previous delta: nothing is held back.
  script_ = {Step::w(vt_test::sse_head()), Step::w(event("Раз")),
             Step::call([&page] { page.wait_channel(7, 1); }), Step::w(event(", два")),
             Step::call([&page] { page.wait_channel(7, 2); }), Step::w(event(", три", "stop")),
             Step::w("data: {\"choices\":[],\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":3}}\n\n"),
             Step::w("data: [DONE]\n\n"), Step::hang()};
  auto r = app_->call("ai_stream", args(), "main", std::chrono::seconds(20));
  ASSERT_TRUE(r.ok) << r.error();
  // The usage arrives after the finish reason, in an event with no choices, and must still be in
  // the reply.
  EXPECT_EQ(r.value, Json::parse(R"({"text":"Раз, два, три","finish_reason":"stop",)"
                                 R"("usage":{"prompt_tokens":5,"completion_tokens":3}})"));
  // The deltas stay separate on the channel, and joined they equal the text of the reply.
  EXPECT_EQ(app_->channel(7), (std::vector<Json>{"Раз", ", два", ", три"}));
  auto records = app_->log();
  // The answer is the last record, so no delta reaches the page after it.
  EXPECT_EQ(records.back().kind, vt_test::Record::answer);

  auto req = server_->requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.target, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-test");
  EXPECT_EQ(req.header("content-type"), "application/json");
  // The page's maxTokens of 64 becomes max_tokens. No temperature was passed, so the default of
  // 0.4 is sent.
  EXPECT_EQ(req.body,
            R"({"max_tokens":64,"messages":[{"content":"Привет","role":"user"}],"model":"openai/gpt-4o-mini",)"
            R"("stream":true,"stream_options":{"include_usage":true},"temperature":0.4000000059604645})");
}

TEST_F(ChatCommand, EndsEachBrokenOrOddStreamWithItsMessage) {
  const std::string chunked_head =
      vt_test::head(200, "OK", {{"Content-Type", "text/event-stream; charset=utf-8"}, {"Transfer-Encoding", "chunked"}});
  const std::string one = event("часть");
  auto& page = *app_;
  // Case i answers on channel 101 + i.
  char size[16];
  // Chunked encoding announces each chunk's length in hexadecimal bytes, not letters: this event
  // is 56 bytes long, so the line is "38". The row that uses it then announces 40, which is 64
  // bytes, and sends only a few of them.
  std::snprintf(size, sizeof size, "%zx\r\n", one.size());
  // The order of the rows matters: the error-event row waits on channel 103, the number the third
  // case gets. Adding or moving a row before it means changing that number.
  const struct {
    const char* what;
    Script script;
    std::string error;              // empty: success; ends with "(" for a prefix
    std::vector<Json> deltas;
    std::string text;
  } cases[] = {
      {"closed without a finish reason", {Step::w(vt_test::sse_head()), Step::w(event("часть"))},
       "Связь с Zenro оборвалась посреди ответа.", {"часть"}, ""},
      {"cut inside a chunk", {Step::w(chunked_head), Step::w(size + one + "\r\n40\r\ndata: {\"cho")},
       "Связь с Zenro оборвалась посреди ответа (", {"часть"}, ""},
      {"error event",
       {Step::w(vt_test::sse_head()), Step::w(event("a")), Step::call([&page] { page.wait_channel(103, 1); }),
        Step::w("data: {\"error\":{\"message\":\"Rate limit\"}}\n")},
       "Zenro прервала ответ: Rate limit", {"a"}, ""},
      {"a whole JSON reply",
       vt_test::reply(200, "OK", "application/json",
                      R"({"choices":[{"message":{"content":"Целиком"},"finish_reason":"stop"}],"usage":{"t":1}})"),
       "", {"Целиком"}, "Целиком"},
      {"an error status sent as a stream",
       vt_test::reply(401, "Unauthorized", "text/event-stream", R"({"error":{"message":"No auth"}})"),
       "Zenro API отклонил запрос (401 Unauthorized): No auth. ", {}, ""},
      {"an event-stream type in capitals is no stream",
       vt_test::reply(200, "OK", "Text/Event-Stream", "data: x\n"),
       "invalid JSON from API: ", {}, ""},
  };
  // Raised before each use, so the first case gets 101. A channel per case keeps the deltas of one
  // from being counted in the next.
  std::uint64_t channel = 100;
  for (const auto& c : cases) {
    script_ = c.script;
    Json a = args();
    a["onDelta"] = Json{{"__channel", ++channel}};
    auto r = app_->call("ai_stream", a, "main", std::chrono::seconds(20));
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok) << c.what << ": " << r.error();
      EXPECT_EQ(r.value["text"], c.text) << c.what;
    } else {
      ASSERT_FALSE(r.ok) << c.what;
      // An expected text that ends in "(" or a space is a prefix whose remainder is not pinned;
      // rfind from position 0 gives 0 only when the message starts with it.
      if (c.error.back() == '(' || c.error.back() == ' ') EXPECT_EQ(r.error().rfind(c.error, 0), 0u) << c.what << ": " << r.error();
      else EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // Checked for failures too: deltas delivered before the break stay with the page. The reply
    // sent as whole JSON arrives as one delta.
    EXPECT_EQ(app_->channel(channel), c.deltas) << c.what;
  }
}

// The reply is labelled as an event stream but holds plain JSON, and ai_complete must read it as
// JSON. The missing usage is answered as null.
TEST_F(ChatCommand, CompletesWithoutStreaming) {
  script_ = vt_test::reply(200, "OK", "text/event-stream", R"({"choices":[{"message":{"content":"ok"},"finish_reason":"stop"}]})");
  Json a = args(false);
  a["jsonMode"] = true;
  // Narrowed to float on the way, so the body carries 0.20000000298023224.
  a["temperature"] = 0.2;
  a["reasoning"] = Json::parse(R"({"max_tokens":10})");
  auto r = app_->call("ai_complete", a);
  ASSERT_TRUE(r.ok) << r.error();
  EXPECT_EQ(r.value, Json::parse(R"({"text":"ok","finish_reason":"stop","usage":null})"));
  EXPECT_EQ(server_->requests().at(0).body,
            R"({"max_tokens":64,"messages":[{"content":"Привет","role":"user"}],"model":"openai/gpt-4o-mini",)"
            R"("reasoning":{"max_tokens":10},"response_format":{"type":"json_object"},"stream":false,)"
            R"("temperature":0.20000000298023224})");
}

// Two refusals with distinct messages: a message without a role, then good messages without the
// onDelta channel.
TEST_F(ChatCommand, RefusesMalformedMessagesBeforeSending) {
  Json a = args();
  a["messages"] = Json::parse(R"([{"content":"no role"}])");
  auto r = app_->call("ai_stream", a);
  EXPECT_EQ(r.error(), "invalid args `messages` for command `ai_stream`: missing field `role`");
  // Starts again from valid arguments, so that the missing channel is the only thing wrong in the
  // second call.
  a = args();
  a.erase("onDelta");
  EXPECT_EQ(app_->call("ai_stream", a).error(), "command ai_stream missing required key onDelta");
  // Both calls must fail before anything is sent, so the server has seen no request at all.
  EXPECT_TRUE(server_->requests().empty());
}

}  // namespace
}  // namespace vantorel::ai
