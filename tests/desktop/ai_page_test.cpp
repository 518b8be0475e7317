// A page of the real application (GTK, WebKit, under the test X server) calls
// ai_stream against a scripted provider and receives the deltas in order,
// each before the reply.
#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "../support/fake_http_server.h"
#include "../support/headless_app.h"
#include "commands/credentials.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "lib/run.h"
#include "util/atomic_file.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using vt_test::Step;

// Evaluates `script` in the main window's page and waits for its value.
std::optional<Json> eval_in_page(fw::App& app, const std::string& script) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Result<Json>> out;
  app.run_on_main([&] {
    auto* w = app.window("main");
    if (!w) {
      std::lock_guard lk(mu);
      out = Result<Json>(err("no main window"));
      cv.notify_one();
      return;
    }
    w->eval(script, [&](Result<Json> r) {
      std::lock_guard lk(mu);
      out = std::move(r);
      cv.notify_one();
    });
  });
  std::unique_lock lk(mu);
  if (!cv.wait_for(lk, 10s, [&] { return out.has_value(); }) || !out->ok()) return std::nullopt;
  return out->value();
}

std::optional<Json> poll_page(fw::App& app, const std::string& script, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto v = eval_in_page(app, script);
    if (v && v->is_string()) return Json::parse(v->get<std::string>());
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

TEST(AiStreamInPage, DeltasReachThePageInOrderBeforeTheReply) {
  vt_test::TempDir dir;
  std::vector<std::string> words = {"Это", " подсказка", " из", " потока"};
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) {
    vt_test::Script s{Step::w(vt_test::sse_head())};
    for (size_t i = 0; i < words.size(); ++i) {
      Json e = {{"choices", Json::array({Json{{"delta", {{"content", words[i]}}}}})}};
      if (i + 1 == words.size()) e["choices"][0]["finish_reason"] = "stop";
      s.push_back(Step::w("data: " + e.dump() + "\n\n"));
      s.push_back(Step::sleep(30));
    }
    s.push_back(Step::w("data: [DONE]\n\n"));
    return s;
  });
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  auto settings = dir.path() / "data" / "com.vantorel.desktop" / "settings.json";
  std::filesystem::create_directories(settings.parent_path());
  ASSERT_TRUE(write_file_atomic(settings, Json{{"zenroApiKey", "sk-page"}, {"zenroBaseUrl", server.base_url()}}.dump()).ok());
  auto secrets = dir.path() / "private" / "secrets.json";
  set_credential_store_factory([secrets](fw::App&) { return file_credential_store(secrets); });

  auto built = build_app(std::make_unique<fw::GtkBackend>(), build_app_context());
  ASSERT_TRUE(built.ok()) << built.error();
  fw::App& app = **built;
  std::optional<Json> result;
  std::thread driver([&] {
    // The page object exists once the page has loaded.
    if (!poll_page(app, "window.__VANTOREL_IPC__ && document.readyState === 'complete' ? '1' : null", 30s)) {
      app.exit(1);
      return;
    }
    eval_in_page(app, R"JS(
      (function () {
        const ipc = window.__VANTOREL_IPC__;
        window.__got = [];
        window.__done = null;
        const ch = new ipc.Channel();
        ch.onmessage = (m) => window.__got.push(m);
        ipc.invoke("ai_stream", { model: "m", messages: [{ role: "user", content: "вопрос" }], onDelta: ch })
          .then((r) => { window.__done = { ok: true, reply: r, seen: window.__got.slice() }; },
                (e) => { window.__done = { ok: false, error: String(e) }; });
        return true;
      })())JS");
    result = poll_page(app, "window.__done ? JSON.stringify(window.__done) : null", 30s);
    app.exit(0);
  });
  app.run();
  driver.join();
  built->reset();
  set_credential_store_factory({});

  ASSERT_TRUE(result.has_value()) << "the page got no answer";
  ASSERT_TRUE((*result)["ok"].get<bool>()) << result->dump();
  Json expected_deltas = Json::array();
  for (const auto& w : words) expected_deltas.push_back(w);
  EXPECT_EQ((*result)["seen"], expected_deltas);  // all of them, in order, before the reply
  EXPECT_EQ((*result)["reply"]["text"], "Это подсказка из потока");
  EXPECT_EQ((*result)["reply"]["finish_reason"], "stop");
  EXPECT_EQ(server.requests().at(0).header("authorization"), "Bearer sk-page");
}

}  // namespace
}  // namespace vantorel
