// The hint, answer and question modules of the pages, run inside a page of the real
// application (GTK, WebKit, under the test X server): hints and answers through the real
// ai_stream against a scripted provider, the question check through the real qdetect_classify
// on a generated model. The modules come as one script built from the page sources
// (ui/e2e/prompt-harness), evaluated in the main window.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "../support/app_fixture.h"
#include "../support/fake_http_server.h"
#include "../support/qdetect_fixtures.h"
#include "commands/download.h"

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

// Starts the application with `settings`, loads the modules into the main page once it is up,
// runs `script` there (which must set window.__done), and answers what it set.
std::optional<Json> run_in_page(const Json& settings, const std::string& script,
                                const std::function<void(const fs::path& data)>& prepare = {}) {
  const std::string harness = read_all(VANTOREL_PROMPT_HARNESS);
  EXPECT_FALSE(harness.empty()) << "the harness script was not built: " << VANTOREL_PROMPT_HARNESS;

  vt_test::AppOptions options = vt_test::shipped();
  options.settings = settings;
  if (prepare)
    options.before_build = [&](const fs::path& root) {
      fs::path data = vt_test::data_dir_in(root);
      fs::create_directories(data);
      prepare(data);
    };
  vt_test::GtkApp app(options);
  if (!app.wait_ready("main")) {
    ADD_FAILURE() << "the main page did not load";
    return std::nullopt;
  }
  auto loaded = app.eval("main", harness + "\n;true");
  if (!loaded) {
    ADD_FAILURE() << "the harness script did not run: " << loaded.error();
    return std::nullopt;
  }
  Json settled = app.await_js("main", "(async function () {\n" + script +
                                          "\n})().then(() => window.__done, (e) => ({ thrown: String(e) }))",
                              120s);
  if (!settled.contains("ok")) {
    ADD_FAILURE() << "the script did not settle: " << settled.dump();
    return std::nullopt;
  }
  if (settled["ok"].is_null()) return std::nullopt;
  return settled["ok"];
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
  auto result = run_in_page({{"zenroApiKey", "sk-page"}, {"zenroBaseUrl", server.base_url()}},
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
  vt_test::FakeHttpServer server([&](const vt_test::ReceivedRequest&) {
    // Two pieces, then the provider hangs up without a finish reason.
    return vt_test::Script{Step::w(vt_test::sse_head()), Step::w(sse_event("Первая часть")), Step::sleep(20),
                           Step::w(sse_event(" ответа"))};
  });
  auto result = run_in_page({{"zenroApiKey", "sk-page"}, {"zenroBaseUrl", server.base_url()}},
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

// One judgement by a scheduler with the "llm" detector in the page: a long user line for
// context, then the other side's line; what the classifier said, whether the race timer fired
// and what the rules alone would say are recorded beside the verdict. Without `limit` the race
// timer never fires: the classifier's answer is always waited for.
const char* kJudge = R"JS(
    const h = window.__promptHarness;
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
)JS";

// The generated tokenizer and `model` where the application looks for the detector's files.
std::function<void(const fs::path&)> detector_files(const fs::path& model) {
  return [model](const fs::path& data) {
    fs::path root = data / "local-stt-models";
    fs::create_directories(root);
    fs::create_symlink(qdetect_fixtures::qwen_tokenizer(), root / kQdetectTokenizerFile);
    fs::create_symlink(model, root / kQdetectModelFile);
  };
}

// The scheduler with the "llm" detector judges through the real classifier: its boolean when
// it answers within 900 ms, the rules when it is not loaded, fails or is late. Which of these
// happened is recorded beside each verdict, so the check does not depend on the machine's speed.
TEST(PromptModulesInPage, TheSchedulerJudgesThroughTheRealClassifier) {
  fs::path generated = qdetect_fixtures::model("tiny");
  ASSERT_FALSE(generated.empty()) << "the model generator failed";
  auto result = run_in_page(
      Json::object(), std::string(kJudge) + R"JS(
    const texts = ["Расскажите о своём последнем проекте", "Мы используем Postgres и немного Redis для кэша",
                   "Вы работали с Kafka в продакшене", "Хорошо, понятно, спасибо за рассказ"];
    const unloaded = [];
    for (const t of texts) unloaded.push(await judge(t));
    await h.invoke("qdetect_load");
    const loaded = [];
    for (const t of texts) loaded.push(await judge(t));
    const unlimited = [];
    for (const t of texts) unlimited.push(await judge(t, false));
    window.__done = { unloaded, loaded, unlimited };
  )JS",
      detector_files(generated));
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

// Models steered to one reply, on lines where the rules say the opposite: the scheduler asks
// for hints exactly when the classifier says "1", whatever the rules would decide.
TEST(PromptModulesInPage, TheSchedulerFollowsTheClassifierAgainstTheRules) {
  struct Case {
    const char* answer;
    bool verdict;
    std::vector<std::string> lines;  // all judged the other way by the rules
  } cases[] = {
      {"1", true, {"Мы используем Postgres и немного Redis для кэша", "Хорошо, понятно, спасибо за рассказ"}},
      {"0", false, {"Расскажите о своём последнем проекте", "Как вы тестируете асинхронный код?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("the model answers ") + c.answer);
    fs::path model = qdetect_fixtures::model("tiny", c.answer);
    ASSERT_FALSE(model.empty()) << "the model generator failed";
    auto result = run_in_page(Json::object(), std::string(kJudge) + "const texts = " + Json(c.lines).dump() + R"JS(;
      await h.invoke("qdetect_load");
      const judged = [];
      for (const t of texts) judged.push(await judge(t, false));
      window.__done = judged;
    )JS",
                              detector_files(model));
    ASSERT_TRUE(result.has_value()) << "the page got no answer";
    ASSERT_TRUE(result->is_array()) << result->dump();
    ASSERT_EQ(result->size(), c.lines.size());
    for (const auto& j : *result) {
      SCOPED_TRACE(j.dump());
      ASSERT_EQ(j["rules"], !c.verdict) << "a line the rules agree with shows nothing";
      EXPECT_EQ(j["classifier"]["ok"], true);
      EXPECT_EQ(j["classifier"]["value"], c.verdict);
      EXPECT_EQ(j["verdict"], c.verdict);
      EXPECT_EQ(j["suggested"], c.verdict);
    }
  }
}

}  // namespace
}  // namespace vantorel
