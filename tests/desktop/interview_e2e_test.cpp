// A whole mock interview in the real application, driven only as a user drives it: controls
// found by their labels through the accessibility tree, hotkeys and the region selection played
// with xdotool, speech played into the private sound sinks, the main window closed through the
// window manager. The outside peers are loopback fakes: the model downloads, the provider, the
// speech service (it answers each segment with a scripted line, so the questions' texts are
// known), the cabinet and the update feed. A screenshot of every step stays in the test's
// output folder (build/tests/interview-e2e/).
#include <gtest/gtest.h>


#include <fstream>
#include <regex>

#include "../support/a11y.h"
#include "../support/session_driver.h"
#include "framework/assets.h"
#include "framework/gtk/gtk_backend.h"
#include "lib/run.h"
// After the headers above: X11 defines macros (None, Bool) they use as names.
#include "../support/x_windows.h"

namespace vantorel::generated {
std::vector<fw::EmbeddedAsset> shipped_page_assets();
}

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using vt_test::Node;
using vt_test::session::read_all;
using vt_test::session::SpeechServer;
namespace fs = std::filesystem;

// The peers the application in its own process is pointed at (read only by the entry below).
constexpr const char* kModelsEnv = "VANTOREL_E2E_MODELS_URL";
constexpr const char* kFeedEnv = "VANTOREL_E2E_FEED_URL";

const std::string kMainTitle = "Ванторел";
const std::string kOverlayTitle = "Ванторел · Оверлей";
const std::string kSnipTitle = "Выделение области";

const std::string kQuestion1 = "Расскажите о проекте, которым вы гордитесь?";
const std::string kAnswer1 = "Я переписал сборку отчётов, и она стала в пять раз быстрее";
const std::string kQuestion2 = "Как вы проверяете изменения перед выкладкой?";
const std::string kAnswer2 = "Каждое изменение проходит ревью и прогон тестов";
const std::vector<std::string> kHints = {"Назовите цифры ускорения", "Скажите, кто ещё работал над проектом"};
const std::string kExpanded = "Подробно: расскажите про ревью, тесты в CI и постепенную выкладку.";
const std::string kSnipAnswer = "На снимке четыре цветных блока.";
const std::string kProviderKey = "sk-e2e-interview";

// The application as it ships (its context, its pages, its start-up), its model downloads and
// update feed at the test's loopback servers. Run only by the test below, in a process of its own.
TEST(InterviewE2EApp, DISABLED_RunsTheApplication) {
  fw::block_exit_signals();
  fw::AppContext context = build_app_context();
  context.assets = generated::shipped_page_assets();
  if (const char* feed = std::getenv(kFeedEnv)) context.updater.endpoints = {feed};
  if (const char* models = std::getenv(kModelsEnv)) override_model_sources_for_tests(ModelSources{models, models});
  auto instance = hold_instance_lock(context);
  ASSERT_TRUE(instance.ok()) << instance.error();
  auto app = build_app(std::make_unique<fw::GtkBackend>(), std::move(context));
  ASSERT_TRUE(app.ok()) << app.error();
  const int code = (*app)->run();
  std::fflush(nullptr);
  std::_Exit(code);
}

// ------------------------------------------------------------------ what the user sees

// The text a node shows: its accessible name, or the text it holds.
bool shows(const Node& n, const std::string& text) {
  return n.name().find(text) != std::string::npos || n.text().find(text) != std::string::npos;
}

// The top-level window of that title.
Node window_of(const vt_test::A11yApp& ui, const std::string& title) {
  Node root = ui.root();
  if (!root) return {};
  for (const Node& w : root.children())
    if (w.name() == title) return w;
  return {};
}

// Waits until the window of `title` shows every one of `texts`.
bool window_shows(const vt_test::A11yApp& ui, const std::string& title, const std::vector<std::string>& texts,
                  std::chrono::milliseconds limit = vt_test::kA11yLimit) {
  for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(200ms)) {
    if (Node w = window_of(ui, title)) {
      bool all = true;
      for (const std::string& t : texts) all = all && w.find([&](const Node& n) { return shows(n, t); });
      if (all) return true;
    }
    if (std::chrono::steady_clock::now() >= end) return false;
  }
}

// Everything a window shows, for a failure message.
std::string window_text(const vt_test::A11yApp& ui, const std::string& title) {
  std::string out;
  if (Node w = window_of(ui, title))
    w.each([&](const Node& n) {
      std::string s = n.name();
      if (s.empty()) s = n.text();
      if (!s.empty()) out += n.role() + ": " + s + "\n";
    });
  return out;
}

// A control of `role` named `name` inside the window of `title`, once there and enabled.
Node control(const vt_test::A11yApp& ui, const std::string& title, const std::string& role, const std::string& name,
             std::chrono::milliseconds limit = vt_test::kA11yLimit) {
  for (auto end = std::chrono::steady_clock::now() + limit;; std::this_thread::sleep_for(100ms)) {
    if (Node w = window_of(ui, title))
      if (Node hit = w.find([&](const Node& n) {
            return n.role() == role && n.name() == name && n.has_state(ATSPI_STATE_ENABLED);
          }))
        return hit;
    if (std::chrono::steady_clock::now() >= end) return {};
  }
}

bool press(const vt_test::A11yApp& ui, const std::string& title, const std::string& name) {
  Node b = control(ui, title, "push button", name);
  return b && b.activate();
}

bool xdo(const std::string& args) { return vt_test::shell_status("xdotool " + args) == 0; }

bool window_mapped(const std::string& title) {
  return vt_test::shell_status("xdotool search --onlyvisible --name '^" + title + "$' >/dev/null 2>&1") == 0;
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = vt_test::kA11yLimit) {
  for (auto end = std::chrono::steady_clock::now() + limit; !done(); std::this_thread::sleep_for(100ms))
    if (std::chrono::steady_clock::now() >= end) return false;
  return true;
}

// The whole screen as the X server has it, kept for a person to look at.
void screenshot(const std::string& name) {
  static const auto start = std::chrono::steady_clock::now();
  std::fprintf(stderr, "[%6.1f s] %s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
               name.c_str());
  const fs::path dir = fs::path(VANTOREL_BINARY_DIR) / "tests" / "interview-e2e";
  fs::create_directories(dir);
  EXPECT_EQ(vt_test::shell_status("import -window root '" + (dir / (name + ".png")).string() + "'"), 0) << name;
}

// ------------------------------------------------------------------ the peers

// The release host: the tiny transducer packed as the catalog's archive, and the voice model.
void serve_models(const fs::path& root) {
  const auto& fx = speech_test::fixtures();
  vt_test::ScratchDir packed;
  ASSERT_EQ(speech_test::run_command({speech_test::kPython, speech_test::fixture("make_archives.py"),
                                      packed.path().string(), (fx.models / "transducer").string()}),
            0);
  const fs::path archive = root / catalog_entry("giga-am-v3-russian")->path.substr(1);
  fs::create_directories(archive.parent_path());
  fs::copy_file(packed / "model.tar.bz2", archive);
  const fs::path voice = root / std::string(kSpeakerModelPath).substr(1);
  fs::create_directories(voice.parent_path());
  fs::copy_file(fx.models / "speaker.onnx", voice);
}

std::string sse(const std::string& content, const char* finish = nullptr) {
  return vt_test::session::sse_event(content, finish);
}

// The provider: hints (requests for a JSON object), the answer to a screenshot, and every other
// answer, each streamed in two pieces.
vt_test::Script provider_reply(const vt_test::ReceivedRequest& req) {
  if (req.target != "/chat/completions") return vt_test::reply(404, "Not Found", "text/plain", "");
  const bool hint = req.body.find("\"response_format\"") != std::string::npos;
  const bool image = req.body.find("\"image_url\"") != std::string::npos;
  const std::string whole = hint    ? Json{{"questions", Json(kHints)}, {"summary", "Проект и выкладка"}}.dump()
                            : image ? kSnipAnswer
                                    : kExpanded;
  size_t half = whole.size() / 2;
  while (half > 0 && (static_cast<unsigned char>(whole[half]) & 0xC0) == 0x80) --half;
  return {vt_test::Step::w(vt_test::sse_head()), vt_test::Step::w(sse(whole.substr(0, half))), vt_test::Step::sleep(50),
          vt_test::Step::w(sse(whole.substr(half), "stop")), vt_test::Step::w("data: [DONE]\n\n")};
}

// One spoken sentence of the fixtures' voices with silence around it, so that it makes one segment.
fs::path utterance(const fs::path& dir, const std::string& sentence) {
  const fs::path silence = dir / "silence.wav", out = dir / ("said-" + sentence);
  if (!fs::exists(silence)) {
    EXPECT_EQ(speech_test::run_command({"/usr/bin/sox", "-D", "-n", "-r", "16000", "-b", "16", "-c", "1",
                                        silence.string(), "trim", "0", "1.5"}),
              0);
  }
  EXPECT_EQ(speech_test::run_command({"/usr/bin/sox", "-D", silence.string(),
                                      speech_test::fixtures().sound(sentence).string(), silence.string(), out.string()}),
            0);
  return out;
}

Json stored_record(const fs::path& data) {
  const fs::path dir = data / "sessions";
  if (!fs::exists(dir)) return {};
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".json") {
      auto j = Json::parse(read_all(e.path()), nullptr, false);
      if (j.is_object() && j.contains("id")) return j;
    }
  return {};
}

std::vector<std::string> stream_types(const fs::path& file) {
  std::istringstream out(vt_test::shell_output(
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file.string() + "'", vt_test::Streams::stdout_only));
  std::vector<std::string> types;
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) types.push_back(line);
  return types;
}

// ------------------------------------------------------------------ the interview

TEST(InterviewE2E, AMockInterviewFromTheFirstRunToTheHistoryAndAQuit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  vt_test::ScratchDir scratch;
  const fs::path root = scratch / "app", data = vt_test::data_dir_in(root);

  vt_test::ScratchDir served;
  serve_models(served.path());
  speech_test::ModelServer models(served.path());
  SpeechServer speech({kQuestion1, kAnswer1, kQuestion2, kAnswer2});
  vt_test::FakeHttpServer provider(provider_reply);
  vt_test::FakeHttpServer feed([](const vt_test::ReceivedRequest&) { return vt_test::reply(204, "No Content", "", ""); });
  vt_test::FakeHttpServer cabinet([](const vt_test::ReceivedRequest&) {
    return vt_test::reply(404, "Not Found", "application/json", "{}");
  });

  // A profile that has never run. Where the peers are and where the files go are the
  // machine's settings, not the user's steps.
  fs::create_directories(data);
  std::ofstream(data / "settings.json") << Json{{"sttBaseUrl", speech.base_url()},
                                                {"zenroBaseUrl", provider.base_url()},
                                                {"recordingsDir", (root / "videos").string()},
                                                {"transcriptsDir", (root / "transcripts").string()}}
                                               .dump();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  vt_test::AppProcess app(self, {"--gtest_also_run_disabled_tests", "--gtest_filter=InterviewE2EApp.DISABLED_RunsTheApplication"},
                          {{"XDG_DATA_HOME", (root / "data").string()},
                           {"XDG_STATE_HOME", (root / "state").string()},
                           {"XDG_CONFIG_HOME", (root / "config").string()},
                           {kModelsEnv, models.base()},
                           {kFeedEnv, feed.base_url() + "/{{target}}/latest.json"},
                           {"VANTOREL_KABINET_URL", cabinet.base_url()}});
  ASSERT_GT(app.pid(), 0);
  vt_test::A11yApp ui(app.pid());

  // 1. The first-run setup: the models from the loopback host, the provider key, done.
  ASSERT_TRUE(ui.wait("dialog", "Выдадим доступ к звуку")) << ui.dump();
  screenshot("1-first-run");
  ASSERT_TRUE(press(ui, kMainTitle, "Далее"));
  // The voice model comes by itself at the start (from the loopback host); the speech model
  // is the user's choice: its card's "Скачать".
  ASSERT_TRUE(window_shows(ui, kMainTitle, {"Разделение голосов", "скачана"})) << window_text(ui, kMainTitle);
  EXPECT_TRUE(fs::exists(data / "local-stt-models" / kSpeakerModelFile));
  auto giga = [](const Node& n) { return n.role() == "toggle button" && n.name().rfind("GigaAM v3 (Сбер)", 0) == 0; };
  Node card = ui.wait_for([&](const Node& n) {
    for (const Node& c : n.children())
      if (giga(c)) return true;
    return false;
  });
  ASSERT_TRUE(card) << window_text(ui, kMainTitle);
  Node download = card.find([](const Node& n) { return n.role() == "push button" && n.name() == "Скачать"; });
  ASSERT_TRUE(download && download.activate()) << window_text(ui, kMainTitle);
  ASSERT_TRUE(ui.wait_for([&](const Node& n) { return giga(n) && n.name().find("скачана") != std::string::npos; }))
      << window_text(ui, kMainTitle);
  EXPECT_TRUE(scan_model_dir(data / "local-stt-models" / "giga-am-v3-russian").ok());
  // Speech goes to the speech service the machine has set.
  ASSERT_TRUE(press(ui, kMainTitle, "Использовать облако"));
  screenshot("1-models");
  ASSERT_TRUE(press(ui, kMainTitle, "Далее"));
  Node key = control(ui, kMainTitle, "password text", "API-ключ Zenro");
  ASSERT_TRUE(key) << ui.dump();
  ASSERT_TRUE(key.focus());
  // What the field holds is checked where it goes: in the provider's requests below (the
  // accessible text of a password field is not the typed text).
  ASSERT_TRUE(xdo("type --delay 30 " + kProviderKey));
  screenshot("1-key");
  ASSERT_TRUE(press(ui, kMainTitle, "Далее"));
  ASSERT_TRUE(press(ui, kMainTitle, "Готово"));
  ASSERT_TRUE(eventually([&] { return !ui.has("dialog", "Соберём запись сессии"); }));

  // 2. A session from the session page; the overlay comes up.
  ASSERT_TRUE(press(ui, kMainTitle, "Начать сессию")) << ui.dump();
  // The call-context dialog: no context for a mock interview (or the start despite a warning).
  Node begin = ui.wait_for([](const Node& n) {
    return n.role() == "push button" && (n.name() == "Начать без контекста" || n.name() == "Всё равно начать");
  });
  ASSERT_TRUE(begin && begin.activate()) << ui.dump();
  ASSERT_TRUE(control(ui, kMainTitle, "push button", "Пауза", 120s)) << window_text(ui, kMainTitle);
  ASSERT_TRUE(eventually([] { return window_mapped(kOverlayTitle); })) << "the overlay did not come up";
  screenshot("2-session");
  // Hints by themselves: the session page's switch, off in a fresh profile.
  auto auto_hints = [](const Node& n) {
    const std::string role = n.role();
    return n.name() == "Автоподсказки" && (role == "toggle button" || role == "check box" || role == "switch");
  };
  Node hints_switch = ui.wait_for(auto_hints);
  ASSERT_TRUE(hints_switch && hints_switch.activate()) << window_text(ui, kMainTitle);
  ASSERT_TRUE(window_shows(ui, kOverlayTitle, {"Автоподсказки: вкл"})) << window_text(ui, kOverlayTitle);

  // The other side asks; the user answers. Each line waits for the one before, so that the
  // speech service's scripted lines go to the segments in order.
  const struct {
    const char* sink;
    const char* sentence;
    const std::string& line;
  } said[] = {{"sys", "a2.wav", kQuestion1}, {"micsink", "b3.wav", kAnswer1},
              {"sys", "a3.wav", kQuestion2}, {"micsink", "b1.wav", kAnswer2}};
  int n = 0;
  for (const auto& s : said) {
    SCOPED_TRACE(s.line);
    vt_test::session::play_into(s.sink, utterance(scratch.path(), s.sentence));
    ASSERT_TRUE(window_shows(ui, kOverlayTitle, {s.line}, 120s)) << window_text(ui, kOverlayTitle);
    screenshot("2-line-" + std::to_string(n + 1));
    // 3. Hints stream into the overlay after the first question.
    if (++n == 1) {
      ASSERT_TRUE(press(ui, kOverlayTitle, "Подсказать"));
      ASSERT_TRUE(window_shows(ui, kOverlayTitle, kHints, 120s))
          << window_text(ui, kOverlayTitle) << provider.requests().size() << " requests reached the provider";
      screenshot("3-hints");
    }
  }
  EXPECT_EQ(speech.received(), 4);

  // The "Подробный ответ" hotkey: the last question of the other side, answered in full.
  ASSERT_TRUE(xdo("key alt+w"));
  ASSERT_TRUE(window_shows(ui, kOverlayTitle, {kExpanded}, 120s)) << window_text(ui, kOverlayTitle);
  ASSERT_TRUE(window_shows(ui, kMainTitle, {kExpanded})) << window_text(ui, kMainTitle);
  screenshot("3-expanded");

  // The "Скрин-анализ области" hotkey: a region selected with the pointer, then asked about.
  vt_test::ColourBlocks blocks(40, 940, 200, 100, vt_test::Stacking::bottom);
  ASSERT_TRUE(xdo("key alt+s"));
  ASSERT_TRUE(eventually([] { return window_mapped(kSnipTitle); })) << "the region selector did not come up";
  ASSERT_TRUE(window_shows(ui, kSnipTitle, {"Выделите область для анализа"})) << ui.dump();
  screenshot("3-region-selector");
  ASSERT_TRUE(xdo("mousemove 121 981 mousemove 120 980 mousedown 1"));
  ASSERT_TRUE(window_shows(ui, kSnipTitle, {"0×0"})) << window_text(ui, kSnipTitle);
  ASSERT_TRUE(xdo("mousemove 160 1000"));
  ASSERT_TRUE(window_shows(ui, kSnipTitle, {"40×20"})) << window_text(ui, kSnipTitle);
  ASSERT_TRUE(xdo("mouseup 1"));
  ASSERT_TRUE(eventually([] { return !window_mapped(kSnipTitle); })) << "the selector stayed on the screen";
  ASSERT_TRUE(control(ui, kOverlayTitle, "push button", "Убрать все скриншоты")) << window_text(ui, kOverlayTitle);
  ASSERT_TRUE(press(ui, kOverlayTitle, "Спросить"));
  ASSERT_TRUE(window_shows(ui, kOverlayTitle, {kSnipAnswer}, 120s)) << window_text(ui, kOverlayTitle);
  ASSERT_TRUE(window_shows(ui, kMainTitle, {kSnipAnswer})) << window_text(ui, kMainTitle);
  screenshot("3-answers");

  // What reached the provider: the key typed in the setup, and the screenshot with its question.
  bool with_image = false;
  for (const auto& r : provider.requests()) {
    EXPECT_EQ(r.header("authorization"), "Bearer " + kProviderKey) << r.target;
    with_image |= r.body.find("\"image_url\"") != std::string::npos;
  }
  EXPECT_TRUE(with_image);

  // 4. Pause, resume, stop.
  ASSERT_TRUE(press(ui, kMainTitle, "Пауза"));
  ASSERT_TRUE(control(ui, kMainTitle, "push button", "Продолжить"));
  screenshot("4-paused");
  ASSERT_TRUE(press(ui, kMainTitle, "Продолжить"));
  ASSERT_TRUE(press(ui, kMainTitle, "Стоп"));
  ASSERT_TRUE(control(ui, kMainTitle, "push button", "Начать сессию", 120s)) << window_text(ui, kMainTitle);

  // The history shows the session with both sides' lines, the hints and the answers.
  ASSERT_TRUE(press(ui, kMainTitle, "История"));
  Node entry = ui.wait_for([](const Node& n) { return n.role() == "push button" && n.name() != "Сессия" && n.name().rfind("Сессия", 0) == 0; });
  ASSERT_TRUE(entry) << window_text(ui, kMainTitle);
  ASSERT_TRUE(entry.activate());
  std::vector<std::string> expected = {kQuestion1, kAnswer1, kQuestion2, kAnswer2, kExpanded, kSnipAnswer};
  expected.insert(expected.end(), kHints.begin(), kHints.end());
  ASSERT_TRUE(window_shows(ui, kMainTitle, expected)) << window_text(ui, kMainTitle);
  screenshot("4-history");

  // The report exports.
  ASSERT_TRUE(press(ui, kMainTitle, "Отчёт .md"));
  fs::path report;
  ASSERT_TRUE(eventually([&] {
    if (!fs::exists(data / "reports")) return false;
    for (const auto& e : fs::directory_iterator(data / "reports"))
      if (e.path().extension() == ".md") report = e.path();
    return !report.empty();
  }));
  const std::string text = read_all(report);
  for (const std::string& line : expected) EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  screenshot("4-report");

  // The recording: the screen and both sides' sound.
  const Json record = stored_record(data);
  ASSERT_TRUE(record.contains("videoPath") && record["videoPath"].is_string()) << record.dump();
  const fs::path video = record["videoPath"].get<std::string>();
  EXPECT_EQ(video.parent_path(), root / "videos");
  EXPECT_EQ(stream_types(video), (std::vector<std::string>{"video", "audio", "audio"}));
  EXPECT_EQ(vt_test::shell_status("ffmpeg -v error -nostdin -i '" + video.string() + "' -map 0 -f null - >/dev/null 2>&1"), 0);

  // 5. The user closes the main window: the application ends cleanly and leaves nothing behind.
  ASSERT_TRUE(eventually([] {
    return vt_test::shell_status("wmctrl -l | grep -q ' " + kMainTitle + "$' && wmctrl -c '" + kMainTitle + "' >/dev/null 2>&1") == 0;
  }));
  auto status = app.wait_exit();
  ASSERT_TRUE(status.has_value()) << "the application did not end after its window was closed";
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  std::vector<int> left;
  EXPECT_TRUE(eventually([&] {
    left = app.members();
    return left.empty();
  })) << left.size() << " processes of the application still run";
}

}  // namespace
}  // namespace vantorel
