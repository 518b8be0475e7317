// A page of the real application (GTK, WebKit, under the test X server) calls
// ai_stream against a scripted provider and receives the deltas in order,
// each before the reply.
#include <gtest/gtest.h>

#include "../support/app_fixture.h"
#include "../support/fake_http_server.h"

namespace vantorel {
namespace {

using vt_test::Step;

TEST(AiStreamInPage, DeltasReachThePageInOrderBeforeTheReply) {
  // Declared before the server because its handler holds a reference to the words and must not
  // outlive them. The leading spaces belong to the deltas, so that joining them gives the reply's
  // text.
  std::vector<std::string> words = {"Это", " подсказка", " из", " потока"};
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) {
    vt_test::Script s{Step::w(vt_test::sse_head())};
    for (size_t i = 0; i < words.size(); ++i) {
      Json e = {{"choices", Json::array({Json{{"delta", {{"content", words[i]}}}}})}};
      // Only the last delta carries the finish reason, which the reply must repeat.
      if (i + 1 == words.size()) e["choices"][0]["finish_reason"] = "stop";
      s.push_back(Step::w("data: " + e.dump() + "\n\n"));
      // Spaces the events out, so the deltas are sent one by one over time rather than in a single
      // burst.
      s.push_back(Step::sleep(30));
    }
    s.push_back(Step::w("data: [DONE]\n\n"));
    return s;
  });
  vt_test::AppOptions options = vt_test::shipped();
  options.settings = Json{{"zenroApiKey", "sk-page"}, {"zenroBaseUrl", server.base_url()}};
  vt_test::GtkApp app(options);
  ASSERT_TRUE(app.wait_ready("main"));
  // The page copies `got` at the moment the reply resolves. A delta delivered after the reply
  // would be missing from `seen` and fail the comparison below.
  Json settled = app.await_js("main", R"JS(
      new Promise((resolve) => {
        const ipc = window.__VANTOREL_IPC__;
        const got = [];
        const ch = new ipc.Channel();
        ch.onmessage = (m) => got.push(m);
        ipc.invoke("ai_stream", { model: "m", messages: [{ role: "user", content: "вопрос" }], onDelta: ch })
          .then((r) => resolve({ ok: true, reply: r, seen: got.slice() }),
                (e) => resolve({ ok: false, error: String(e) }));
      }))JS");
  ASSERT_TRUE(settled.contains("ok")) << "the page got no answer: " << settled.dump();
  const std::optional<Json> result = settled["ok"];
  ASSERT_TRUE(result.has_value()) << "the page got no answer";
  // Two levels of `ok`: the outer one wraps what the promise resolved to, the inner one is the
  // script's own flag, false when the command was rejected.
  ASSERT_TRUE((*result)["ok"].get<bool>()) << result->dump();
  Json expected_deltas = Json::array();
  for (const auto& w : words) expected_deltas.push_back(w);
  EXPECT_EQ((*result)["seen"], expected_deltas);  // all of them, in order, before the reply
  EXPECT_EQ((*result)["reply"]["text"], "Это подсказка из потока");
  EXPECT_EQ((*result)["reply"]["finish_reason"], "stop");
  // The key from the settings must reach the provider as a bearer token; at(0) throws if no
  // request was recorded.
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-page");
}

}  // namespace
}  // namespace vantorel
