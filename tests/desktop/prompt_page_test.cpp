// The hint, answer and question modules of the pages, run inside a page of the real
// application (GTK, WebKit, under the test X server): hints and answers through the real
// ai_stream against a scripted provider, the question check through the real qdetect_classify
// on a generated model. The modules come as one script built from the page sources
// (ui/e2e/prompt-harness), evaluated in the main window.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "../support/fake_http_server.h"
#include "../support/headless_app.h"
#include "../unit/qdetect_fixtures.h"
#include "commands/credentials.h"
#include "commands/download.h"
#include "framework/app.h"
#include "framework/gtk/gtk_backend.h"
#include "lib/run.h"
#include "util/atomic_file.h"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using vt_test::Step;
namespace fs = std::filesystem;

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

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
  if (!cv.wait_for(lk, 30s, [&] { return out.has_value(); }) || !out->ok()) return std::nullopt;
  return out->value();
}

// Polls until the page's expression gives a string (JSON text), and parses it.
std::optional<Json> poll_page(fw::App& app, const std::string& script, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    auto v = eval_in_page(app, script);
    if (v && v->is_string()) return Json::parse(v->get<std::string>());
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Starts the application with `settings`, loads the modules into the main page once it is up,
// runs `script` there (which must set window.__done), and answers what it set.
std::optional<Json> run_in_page(const vt_test::TempDir& dir, const Json& settings, const std::string& script,
                                const std::function<void(const fs::path& data)>& prepare = {}) {
  ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (dir.path() / "state").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  fs::path data = dir.path() / "data" / "com.vantorel.desktop";
  fs::create_directories(data);
  EXPECT_TRUE(write_file_atomic(data / "settings.json", settings.dump()).ok());
  if (prepare) prepare(data);
  auto secrets = dir.path() / "private" / "secrets.json";
  set_credential_store_factory([secrets](fw::App&) { return file_credential_store(secrets); });

  const std::string harness = read_all(VANTOREL_PROMPT_HARNESS);
  EXPECT_FALSE(harness.empty()) << "the harness script was not built: " << VANTOREL_PROMPT_HARNESS;

  auto built = build_app(std::make_unique<fw::GtkBackend>(), build_app_context());
  EXPECT_TRUE(built.ok()) << built.error();
  if (!built.ok()) return std::nullopt;
  fw::App& app = **built;
  std::optional<Json> result;
  std::thread driver([&] {
    if (!poll_page(app, "window.__VANTOREL_IPC__ && document.readyState === 'complete' ? '1' : null", 30s) ||
        !eval_in_page(app, harness + "\n;true")) {
      app.exit(1);
      return;
    }
    eval_in_page(app, "window.__done = null; (async function () {\n" + script +
                          "\n})().catch((e) => { window.__done = { thrown: String(e) }; }); true");
    result = poll_page(app, "window.__done ? JSON.stringify(window.__done) : null", 60s);
    app.exit(0);
  });
  app.run();
  driver.join();
  built->reset();
  set_credential_store_factory({});
  return result;
}

std::string sse_event(const std::string& content, const char* finish = nullptr) {
  Json e = {{"choices", Json::array({Json{{"delta", {{"content", content}}}}})}};
  if (finish) e["choices"][0]["finish_reason"] = finish;
  return "data: " + e.dump() + "\n\n";
}

const char* kContext = R"JS(
  const context = (fields) => Object.assign({ targetRole: "", coachName: "", callContext: "", notes: "",
    kabinetContext: "", transcript: [], summary: "", speakerNames: {}, autoSuggestEnabled: false }, fields);
)JS";

TEST(PromptModulesInPage, HintItemsStreamInOrderAndTheFinalListMatches) {
  vt_test::TempDir dir;
  const std::vector<std::string> deltas = {
      "{\"questions\":[\"1. Расскажите про", " шардирование\",\"- Спросите", " про SLA\"],\"summ",
      "ary\":\"Тема: базы данных\"}"};
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) {
    vt_test::Script s{Step::w(vt_test::sse_head())};
    for (size_t i = 0; i < deltas.size(); ++i) {
      s.push_back(Step::w(sse_event(deltas[i], i + 1 == deltas.size() ? "stop" : nullptr)));
      s.push_back(Step::sleep(20));
    }
    s.push_back(Step::w("data: [DONE]\n\n"));
    return s;
  });
  auto result = run_in_page(dir, {{"zenroApiKey", "sk-page"}, {"zenroBaseUrl", server.base_url()}},
                            std::string(kContext) + R"JS(
    const h = window.__promptHarness;
    const seen = [];
    const transcript = [{ id: "1", at: "00:00:03", speaker: "student", voice: 1, text: "Расскажите о себе" }];
    const r = await h.requestHints("auto", context({ transcript, speakerNames: { "1": "Олег" } }),
                                   (items) => seen.push(items));
    window.__done = { seen, result: r };
  )JS");
  ASSERT_TRUE(result.has_value()) << "the page got no answer";
  ASSERT_FALSE(result->contains("thrown")) << result->dump();
  EXPECT_EQ((*result)["seen"], Json::parse(R"([
    ["Расскажите про"],
    ["Расскажите про шардирование", "Спросите"],
    ["Расскажите про шардирование", "Спросите про SLA"]
  ])"));
  EXPECT_EQ((*result)["result"]["questions"], Json::parse(R"(["Расскажите про шардирование", "Спросите про SLA"])"));
  EXPECT_EQ((*result)["result"]["summary"], "Тема: базы данных");

  ASSERT_EQ(server.requests().size(), 1u);
  Json body = Json::parse(server.requests()[0].body);
  EXPECT_EQ(body["model"], "google/gemini-3.6-flash");
  EXPECT_EQ(body["temperature"], 0.5);
  EXPECT_EQ(body["max_tokens"], 2000);
  EXPECT_EQ(body["response_format"], Json::parse(R"({"type":"json_object"})"));
  EXPECT_EQ(body["reasoning"], Json::parse(R"({"effort":"minimal"})"));
  EXPECT_EQ(body["messages"][0]["content"],
            read_all(fs::path(VANTOREL_SOURCE_DIR) / "ui/assistant/golden/hint-system-prompt.txt"));
  EXPECT_EQ(body["messages"][1]["content"],
            "Последние реплики:\nОлег: Расскажите о себе\n\nОбнови резюме и предложи следующие уточняющие вопросы.");
}

TEST(PromptModulesInPage, AnAnswerBrokenMidStreamKeepsItsText) {
  vt_test::TempDir dir;
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) {
    // Two pieces, then the provider hangs up without a finish reason.
    return vt_test::Script{Step::w(vt_test::sse_head()), Step::w(sse_event("Первая часть")), Step::sleep(20),
                           Step::w(sse_event(" ответа"))};
  });
  auto result = run_in_page(dir, {{"zenroApiKey", "sk-page"}, {"zenroBaseUrl", server.base_url()}},
                            std::string(kContext) + R"JS(
    const h = window.__promptHarness;
    let partial = "";
    try {
      await h.requestAnswer("anthropic/claude-haiku-5.5", "Что такое backpressure?", ["data:image/png;base64,AAAA"],
                            context({}), (text) => { partial = text; });
      window.__done = { entry: "no failure" };
    } catch (e) {
      window.__done = { entry: h.failedAnswerText(partial, h.errorText(e)) };
    }
  )JS");
  ASSERT_TRUE(result.has_value()) << "the page got no answer";
  EXPECT_EQ((*result)["entry"],
            "Первая часть ответа\n\n_…ответ оборвался: Связь с Zenro оборвалась посреди ответа._");
  ASSERT_EQ(server.requests().size(), 1u);
  Json body = Json::parse(server.requests()[0].body);
  EXPECT_EQ(body["model"], "anthropic/claude-haiku-5.5");
  EXPECT_FALSE(body.contains("reasoning")) << "a model chosen in the slot gets no reasoning setting";
  EXPECT_FALSE(body.contains("response_format"));
  EXPECT_EQ(body["messages"][0]["content"][0]["cache_control"], Json::parse(R"({"type":"ephemeral"})"));
  const Json& image = body["messages"][1]["content"][1];
  EXPECT_EQ(image["type"], "image_url");
  EXPECT_EQ(image["image_url"]["url"], "data:image/png;base64,AAAA");
}

// The scheduler with the "llm" detector judges through the real classifier: its boolean when
// it answers within 900 ms, the rules when it is not loaded, fails or is late. Which of these
// happened is recorded beside each verdict, so the check does not depend on the machine's speed.
TEST(PromptModulesInPage, TheSchedulerJudgesThroughTheRealClassifier) {
  vt_test::TempDir dir;
  fs::path generated = qdetect_fixtures::model("tiny");
  ASSERT_FALSE(generated.empty()) << "the model generator failed";
  auto result = run_in_page(
      dir, Json::object(), R"JS(
    const h = window.__promptHarness;
    const texts = ["Расскажите о своём последнем проекте", "Мы используем Postgres и немного Redis для кэша",
                   "Вы работали с Kafka в продакшене", "Хорошо, понятно, спасибо за рассказ"];
    // One judgement by a scheduler: a long user line for context, then the other side's line.
    // Without `limit` the race timer never fires: the classifier's answer is always waited for.
    const judge = (text, limit = true) => new Promise((resolve) => {
      const transcript = [
        { id: "0", at: "00:00:01", speaker: "coach", text: "Я пять лет писал бэкенд на Go и Python, в основном платежи и биллинг" },
        { id: "1", at: "00:00:09", speaker: "student", text },
      ];
      const how = { classifier: null, timedOut: false, suggested: false };
      const deps = {
        classify: (t) => h.qdetectApi.classify(t).then(
          (v) => { how.classifier ??= { ok: true, value: v }; return v; },
          (e) => { how.classifier ??= { ok: false, error: String(e) }; throw e; }),
        setTimer: (f, ms) => limit ? setTimeout(() => { how.timedOut = true; f(); }, ms) : null,
        clearTimer: (t) => clearTimeout(t),
      };
      let verdict = null;
      const scheduler = new h.HintScheduler({
        now: () => Date.now(), setTimer: (f, ms) => setTimeout(f, ms), clearTimer: (t) => clearTimeout(t),
        lines: () => transcript, enabled: () => true, generating: () => false,
        enoughContext: h.enoughContext, accumulationDue: () => false,
        detect: async (c) => { verdict = await h.detectQuestion(c, "llm", deps); return verdict; },
        suggest: () => { how.suggested = true; },
      });
      scheduler.line();
      const wait = () => verdict === null ? setTimeout(wait, 20)
        : setTimeout(() => resolve({ text, verdict, rules: h.looksLikeQuestion([text]),
                                     timedOut: how.timedOut, classifier: how.classifier, suggested: how.suggested }), 0);
      wait();
    });
    const unloaded = [];
    for (const t of texts) unloaded.push(await judge(t));
    await h.invoke("qdetect_load");
    const loaded = [];
    for (const t of texts) loaded.push(await judge(t));
    const unlimited = [];
    for (const t of texts) unlimited.push(await judge(t, false));
    window.__done = { unloaded, loaded, unlimited };
  )JS",
      [&](const fs::path& data) {
        fs::path root = data / "local-stt-models";
        fs::create_directories(root);
        fs::create_symlink(qdetect_fixtures::qwen_tokenizer(), root / kQdetectTokenizerFile);
        fs::create_symlink(generated, root / kQdetectModelFile);
      });
  ASSERT_TRUE(result.has_value()) << "the page got no answer";
  ASSERT_FALSE(result->contains("thrown")) << result->dump();

  for (const auto& j : (*result)["unloaded"]) {
    SCOPED_TRACE(j.dump());
    // Not loaded: the classifier refuses at once and the rules decide.
    EXPECT_EQ(j["classifier"]["error"], "модель детектора вопросов не загружена");
    EXPECT_EQ(j["verdict"], j["rules"]);
    EXPECT_EQ(j["suggested"], j["verdict"]);
  }
  // On a busy machine the classifier may miss every 900 ms race: the rules decide then.
  for (const auto& j : (*result)["loaded"]) {
    SCOPED_TRACE(j.dump());
    const Json& c = j["classifier"];
    bool in_time = !j["timedOut"].get<bool>() && c.is_object() && c["ok"].get<bool>() && c["value"].is_boolean();
    if (in_time) {
      EXPECT_EQ(j["verdict"], c["value"]) << "the classifier's answer decides";
    } else {
      EXPECT_EQ(j["verdict"], j["rules"]) << "a late, failed or odd answer leaves it to the rules";
    }
    EXPECT_EQ(j["suggested"], j["verdict"]);
  }
  // Given all the time it needs, the classifier's boolean is the verdict. The generated model
  // has random weights, so its reply may be no digit at all: then the rules decide.
  int booleans = 0;
  for (const auto& j : (*result)["unlimited"]) {
    SCOPED_TRACE(j.dump());
    const Json& c = j["classifier"];
    ASSERT_TRUE(c.is_object()) << "the classifier did not answer";
    EXPECT_FALSE(j["timedOut"].get<bool>());
    if (c["ok"].get<bool>()) {
      ASSERT_TRUE(c["value"].is_boolean());
      ++booleans;
      EXPECT_EQ(j["verdict"], c["value"]);
    } else {
      EXPECT_EQ(c["error"].get<std::string>().rfind("детектор ответил не цифрой: «", 0), 0u);
      EXPECT_EQ(j["verdict"], j["rules"]);
    }
    EXPECT_EQ(j["suggested"], j["verdict"]);
  }
  std::cerr << "the generated model answered " << booleans << " of 4 lines with a digit\n";
}

}  // namespace
}  // namespace vantorel
