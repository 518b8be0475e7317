// The interview session in the real application: the control panel's page driven by its
// buttons, the native recording of the private PulseAudio sinks and the screen, transcription
// by a loopback speech server, hints and answers from a loopback provider, and the overlay's
// page receiving the session events. Then what the session left behind: the history record,
// the report file and the recording; after a crash, what recovery makes of it; and a close
// of the main window in the middle of a session.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <regex>

#include "../support/session_driver.h"
#include "framework/assets.h"

extern char** environ;

namespace vantorel::generated {
std::vector<fw::EmbeddedAsset> shipped_page_assets();
}

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using vt_test::GtkApp;
using namespace vt_test::session;
namespace fs = std::filesystem;

const std::string kQuestion =
    "Расскажите, пожалуйста, как вы проектировали очередь задач и что делали, когда она переполнялась?";
const std::string kReply = "Мы ограничили размер очереди и добавили повторы с задержкой";
const std::string kLastWords = "И ещё мы следили за задержкой обработки";
const std::string kUserQuestion = "Как коротко объяснить обратное давление?";

// The application with the shipped pages (this test program embeds the framework's small test
// pages as its default ones).
std::unique_ptr<GtkApp> open_shipped(const fs::path& root) {
  return open_app(root, [](std::unique_ptr<fw::Backend> backend) {
    fw::AppContext ctx = build_app_context();
    ctx.assets = generated::shipped_page_assets();
    return build_app(std::move(backend), ctx);
  });
}

// The transcript texts of `record`, each with its speaker.
std::vector<std::pair<std::string, std::string>> lines_of(const Json& record) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : record["transcript"])
    if (!e.contains("marker")) out.emplace_back(e["speaker"].get<std::string>(), e["text"].get<std::string>());
  return out;
}

bool has_line(const Json& record, const std::string& speaker, const std::string& text) {
  for (const auto& [s, t] : lines_of(record))
    if (s == speaker && t == text) return true;
  return false;
}

// The streams of a media file by type, in order ("video", "audio", ...).
std::vector<std::string> stream_types(const fs::path& file) {
  std::istringstream out(vt_test::shell_output(
      "ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + file.string() + "'", vt_test::Streams::stdout_only));
  std::vector<std::string> types;
  for (std::string line; std::getline(out, line);)
    if (!line.empty()) types.push_back(line);
  return types;
}

// Every frame of every stream decodes.
bool decodes(const fs::path& file) {
  return vt_test::shell_status("ffmpeg -v error -nostdin -i '" + file.string() + "' -map 0 -f null - >/dev/null 2>&1") == 0;
}

// The stored session records on disk, by id.
std::map<std::string, Json> stored_records(const fs::path& root) {
  std::map<std::string, Json> out;
  const fs::path dir = vt_test::data_dir_in(root) / "sessions";
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".json") continue;
    auto j = Json::parse(read_all(e.path()), nullptr, false);
    if (j.is_object() && j.contains("id")) out[j["id"].get<std::string>()] = j;
  }
  return out;
}

// The first stored draft that names its recording and holds `text` from the other side.
std::optional<std::string> draft_with(const fs::path& root, const std::string& text) {
  for (const auto& [id, r] : stored_records(root))
    if (r.value("draft", false) && r.contains("recordingId") && r["recordingId"].is_string() &&
        has_line(r, "student", text))
      return id;
  return std::nullopt;
}

// What recovery made of the session `draft_id`, cut by a crash while recording: the draft
// itself, now holding a whole recording of both sounds.
void expect_recovered_into_draft(const Json& list, const std::string& draft_id, const std::string& recording_id) {
  ASSERT_EQ(list.size(), 1u) << "the draft was joined, no second entry made: " << list.dump();
  const Json& record = list[0];
  EXPECT_EQ(record["id"], draft_id);
  EXPECT_EQ(record["recordingId"], recording_id);
  EXPECT_EQ(record["recovered"], true);
  EXPECT_TRUE(has_line(record, "student", kQuestion)) << record.dump();
  ASSERT_TRUE(record["videoPath"].is_string()) << record.dump();
  const fs::path video = record["videoPath"].get<std::string>();
  ASSERT_TRUE(fs::exists(video)) << record.dump();
  EXPECT_EQ(stream_types(video), (std::vector<std::string>{"video", "audio", "audio"}));
  EXPECT_TRUE(decodes(video)) << video;
}

class SessionReal : public ::testing::Test {
 protected:
  void TearDown() override {
    if (app_) app_->await_js("main", "window.__VANTOREL_IPC__.invoke('native_recording_stop').catch(() => null)", 60s);
  }
  Json invoke(const std::string& command) {
    Json r = app_->await_js("main", "window.__VANTOREL_IPC__.invoke(" + Json(command).dump() + ")", 60s);
    EXPECT_TRUE(r.contains("ok")) << command << ": " << r.dump();
    return r.value("ok", Json());
  }
  // The overlay's record of `event` (after `app_->listen(event, "overlay")`).
  Json overlay_saw(const std::string& event) { return app_->seen(event, "overlay"); }
  bool overlay_waits_for(const std::string& event, const std::string& predicate, std::chrono::milliseconds limit = 90s) {
    return app_->wait_js("overlay", "((window.__seen || {})[" + Json(event).dump() + "] || []).some(" + predicate + ")",
                         limit);
  }

  vt_test::ScratchDir scratch_;
  std::unique_ptr<GtkApp> app_;
};

TEST_F(SessionReal, ASessionRunsFromStartToAStoredRecordWithReportAndRecording) {
  SpeechServer speech({kQuestion, kReply, kLastWords}, /*held=*/2);
  vt_test::FakeHttpServer provider(provider_reply);
  const fs::path root = scratch_ / "app", one = utterances(scratch_.path(), 1);
  prepare_root(root, speech.base_url(), provider.base_url());
  app_ = open_shipped(root);
  for (const char* e : {"session:status", "session:transcript", "session:suggestion-state", "session:answers",
                        "session:context", "session:active-model"})
    app_->listen(e, "overlay");

  ASSERT_TRUE(start_session(*app_)) << page_text(*app_);
  ASSERT_TRUE(overlay_waits_for("session:status", "(s) => s.status === 'recording'"));

  // The other side asks; the scheduler finds a question and asks for hints by itself.
  play_into("sys", one);
  ASSERT_TRUE(overlay_waits_for("session:transcript", "(e) => e && e.text === " + Json(kQuestion).dump()))
      << overlay_saw("session:transcript").dump();
  // The page's audio threads run by now: none of them may be real-time, or one spinning on a lock
  // keeps its holder, and with it the page's main thread, waiting.
  for (pid_t page : vt_test::page_processes())
    EXPECT_EQ(vt_test::realtime_threads(page), std::vector<std::string>{}) << "page process " << page;
  ASSERT_TRUE(overlay_waits_for("session:suggestion-state",
                                "(s) => !s.generating && s.items.length === 2 && s.items[0].text === " +
                                    Json(kHints[0]).dump()))
      << overlay_saw("session:suggestion-state").dump();

  // The user answers into the microphone.
  play_into("micsink", one);
  ASSERT_TRUE(overlay_waits_for("session:transcript", "(e) => e && e.speaker === 'coach' && e.text === " +
                                                          Json(kReply).dump()))
      << overlay_saw("session:transcript").dump();

  // A question of the user's own, typed into the overlay.
  ASSERT_TRUE(ask_in_overlay(*app_, kUserQuestion));
  ASSERT_TRUE(overlay_waits_for("session:answers", "(list) => list.some((a) => !a.pending && a.answer === " +
                                                       Json(kAnswer).dump() + ")"))
      << overlay_saw("session:answers").dump();

  // Pause and resume by the buttons' names.
  ASSERT_TRUE(app_->wait_js("main", click_expr({"Пауза"})));
  ASSERT_TRUE(app_->wait_js("main", has_button_expr("Продолжить")));
  ASSERT_TRUE(overlay_waits_for("session:status", "(s) => s.status === 'paused'"));
  ASSERT_TRUE(app_->wait_js("main", click_expr({"Продолжить"})));
  ASSERT_TRUE(app_->wait_js("main", has_button_expr("Пауза")));
  ASSERT_TRUE(app_->wait_js("overlay", "(() => { const s = window.__seen['session:status'];"
                                       " const p = s.findIndex((x) => x.status === 'paused');"
                                       " return p >= 0 && s.slice(p).some((x) => x.status === 'recording'); })()"));

  // The last words are still being transcribed when Stop is pressed: their answer is held
  // until the stop has begun, and they must still reach the record.
  play_into("micsink", one);
  ASSERT_TRUE(app_->wait_until([&] { return speech.received() >= 3; }, 90s)) << speech.received();
  ASSERT_TRUE(app_->wait_js("main", click_expr({"Стоп"})));
  // The stop has begun once its button is disabled or gone.
  ASSERT_TRUE(app_->wait_js("main", "![...document.querySelectorAll('button')].some("
                                    "(b) => b.textContent.trim() === 'Стоп' && !b.disabled)"));
  speech.release();
  ASSERT_TRUE(app_->wait_js("main", has_button_expr("Начать сессию"), 120s));
  ASSERT_TRUE(overlay_waits_for("session:status", "(s) => s.status === 'idle'"));

  Json list = invoke("session_list");
  ASSERT_EQ(list.size(), 1u) << list.dump();
  const Json& record = list[0];
  EXPECT_FALSE(record.value("draft", false)) << record.dump();
  EXPECT_TRUE(has_line(record, "student", kQuestion)) << record.dump();
  EXPECT_TRUE(has_line(record, "coach", kReply)) << record.dump();
  EXPECT_TRUE(has_line(record, "coach", kLastWords)) << "the last words were lost: " << record.dump();
  EXPECT_EQ(lines_of(record).size(), 3u) << record.dump();
  int markers = 0;
  for (const auto& e : record["transcript"]) markers += e.value("marker", "") == "suggestion";
  EXPECT_GE(markers, 1) << record.dump();
  std::vector<std::string> hint_texts;
  for (const auto& s : record["suggestions"]) hint_texts.push_back(s["text"].get<std::string>());
  ASSERT_GE(hint_texts.size(), 2u) << record.dump();
  EXPECT_EQ(std::vector<std::string>(hint_texts.begin(), hint_texts.begin() + 2), kHints);
  ASSERT_EQ(record["answers"].size(), 1u) << record.dump();
  EXPECT_EQ(record["answers"][0]["question"], kUserQuestion);
  EXPECT_EQ(record["answers"][0]["answer"], kAnswer);

  // The report: one file in the transcripts folder, with every part of the session.
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(root / "transcripts"))
    if (e.path().extension() == ".md") reports.push_back(e.path());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(std::regex_match(reports[0].filename().string(), std::regex(R"(\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.md)")))
      << reports[0];
  const std::string report = read_all(reports[0]);
  EXPECT_EQ(report, record["reportMd"].get<std::string>());
  EXPECT_EQ(report.rfind("# Мок-собеседование — ", 0), 0u) << report;
  const Json& question_line = record["transcript"][0];
  const std::string other = question_line.contains("voice") && question_line["voice"].is_number()
                                ? "Спикер " + question_line["voice"].dump()
                                : "Собеседник";
  for (const std::string& expected : std::vector<std::string>{
           "\n## Транскрипт\n", "` **" + other + ":** " + kQuestion + "\n", "` **Вы:** " + kReply + "\n",
        "` **Вы:** " + kLastWords + "\n", "` _⚡ запрошена подсказка_\n", "\n## Подсказки нейронки\n",
        "` " + kHints[0] + "\n", "` " + kHints[1] + "\n", "\n## Вопросы ассистенту\n",
        "):** " + kUserQuestion + "\n\n" + kAnswer + "\n"})
    EXPECT_NE(report.find(expected), std::string::npos) << expected << "\nin:\n" << report;

  // The recording: a screen track and the two sound tracks, all of it decodable.
  const fs::path video = record["videoPath"].get<std::string>();
  EXPECT_EQ(video.parent_path(), root / "videos");
  ASSERT_TRUE(fs::exists(video)) << video;
  EXPECT_EQ(stream_types(video), (std::vector<std::string>{"video", "audio", "audio"}));
  EXPECT_TRUE(decodes(video)) << video;

  // What the overlay was told along the way.
  std::vector<std::string> statuses;
  for (const auto& s : overlay_saw("session:status"))
    if (statuses.empty() || statuses.back() != s["status"]) statuses.push_back(s["status"].get<std::string>());
  EXPECT_EQ(statuses, (std::vector<std::string>{"recording", "paused", "recording", "idle"}));
  const Json contexts = overlay_saw("session:context");
  EXPECT_FALSE(contexts.empty());
  for (const auto& c : contexts) EXPECT_EQ(c, "") << "the session began without a call context";
  EXPECT_FALSE(overlay_saw("session:active-model").empty());
  bool last_words_seen = false;
  for (const auto& e : overlay_saw("session:transcript")) last_words_seen |= e.is_object() && e["text"] == kLastWords;
  EXPECT_TRUE(last_words_seen);
}

// Stands for the application that a crash takes down: runs a session in the folder the parent
// test names, until the parent kills this process. Run only by the test below.
TEST(SessionRealChild, DISABLED_RunsASessionUntilKilled) {
  const char* root = std::getenv("VANTOREL_SESSION_ROOT");
  ASSERT_NE(root, nullptr);
  auto app = open_shipped(root);
  ASSERT_TRUE(start_session(*app)) << page_text(*app);
  // The parent plays speech and watches the files; this process only waits for its end.
  for (;;) std::this_thread::sleep_for(1s);
}

TEST_F(SessionReal, ASessionCutByACrashComesBackFromRecoveryWithItsRecording) {
  SpeechServer speech({kQuestion});
  vt_test::FakeHttpServer provider(provider_reply);
  const fs::path root = scratch_ / "app";
  prepare_root(root, speech.base_url(), provider.base_url());

  // The application in a process of its own (this test program, running the test above).
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::vector<std::string> args = {self, "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=SessionRealChild.DISABLED_RunsASessionUntilKilled"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::setenv("VANTOREL_SESSION_ROOT", root.c_str(), 1);
  pid_t child = 0;
  ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  ::unsetenv("VANTOREL_SESSION_ROOT");
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{child};

  // Once the recording runs (its manifest is there), the other side speaks; the crash comes
  // when the autosaved draft holds the line and names the recording.
  const fs::path meta = vt_test::data_dir_in(root) / "recordings-meta";
  auto wait_until = [](const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(50ms))
      if (done()) return true;
    return false;
  };
  ASSERT_TRUE(wait_until([&] { return fs::exists(meta) && !fs::is_empty(meta); }, 180s));
  play_into("sys", utterances(scratch_.path(), 1));
  std::string draft_id;
  ASSERT_TRUE(wait_until(
      [&] {
        draft_id = draft_with(root, kQuestion).value_or("");
        return !draft_id.empty();
      },
      120s));
  const std::string recording_id = stored_records(root)[draft_id]["recordingId"].get<std::string>();
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  reaper.pid = 0;
  ASSERT_TRUE(WIFSIGNALED(status));

  // The next start finishes the recording and joins it to the draft.
  app_ = open_shipped(root);
  Json list;
  ASSERT_TRUE(app_->wait_until(
      [&] {
        list = invoke("session_list");
        return list.is_array() && !list.empty() && list[0].value("recovered", false);
      },
      120s))
      << list.dump();
  expect_recovered_into_draft(list, draft_id, recording_id);
}

// The pages' process dies in the middle of a session (all windows share it) while the
// application lives on. The pages load again; the recording their session drove does not run
// on without them: it is left as a crash leaves it, so the new main page's recovery joins it
// to the session's draft and says so; and the next session can start.
TEST_F(SessionReal, PagesWhoseProcessDiesLoadAgainAndTheirSessionComesBackFromRecovery) {
  SpeechServer speech({kQuestion, kReply});
  vt_test::FakeHttpServer provider(provider_reply);
  const fs::path root = scratch_ / "app";
  prepare_root(root, speech.base_url(), provider.base_url());
  app_ = open_shipped(root);
  ASSERT_TRUE(start_session(*app_)) << page_text(*app_);
  play_into("sys", utterances(scratch_.path(), 1));
  std::string draft_id;
  ASSERT_TRUE(app_->wait_until(
      [&] {
        draft_id = draft_with(root, kQuestion).value_or("");
        return !draft_id.empty();
      },
      120s));
  const std::string recording_id = stored_records(root)[draft_id]["recordingId"].get<std::string>();
  for (const char* w : {"main", "overlay"}) ASSERT_TRUE(app_->eval(w, "window.__before = 1"));
  const auto pages = vt_test::page_processes();
  ASSERT_FALSE(pages.empty());
  for (pid_t p : pages) ::kill(p, SIGKILL);

  for (const char* w : {"main", "overlay"})
    EXPECT_TRUE(app_->wait_js(w, "window.__before === undefined && document.readyState === 'complete'", 120s)) << w;
  EXPECT_TRUE(app_->wait_js("main", "document.body.innerText.includes(" +
                                        Json("Восстановлена запись, прерванная сбоем — см. «Историю».").dump() + ")",
                            120s))
      << page_text(*app_);
  expect_recovered_into_draft(invoke("session_list"), draft_id, recording_id);
  ASSERT_TRUE(start_session(*app_)) << page_text(*app_);
}

TEST_F(SessionReal, ClosingTheMainWindowStopsAndSavesTheSessionAndExitsCleanly) {
  SpeechServer speech({kQuestion});
  vt_test::FakeHttpServer provider(provider_reply);
  const fs::path root = scratch_ / "app";
  prepare_root(root, speech.base_url(), provider.base_url());
  app_ = open_shipped(root);
  app_->listen("session:transcript", "overlay");
  ASSERT_TRUE(start_session(*app_)) << page_text(*app_);
  play_into("sys", utterances(scratch_.path(), 1));
  ASSERT_TRUE(overlay_waits_for("session:transcript", "(e) => e && e.text === " + Json(kQuestion).dump()));

  // The user closes the window as the window manager passes it on.
  app_->on_main([&] {
    EXPECT_TRUE(app_->app().window_event(*app_->app().window("main"), fw::WindowEvent::close_requested));
  });
  EXPECT_EQ(app_->wait_exit(120s), 0);

  auto records = stored_records(root);
  ASSERT_EQ(records.size(), 1u);
  const Json& record = records.begin()->second;
  EXPECT_FALSE(record.value("draft", false)) << record.dump();
  EXPECT_TRUE(has_line(record, "student", kQuestion)) << record.dump();
  ASSERT_TRUE(record["videoPath"].is_string()) << record.dump();
  const fs::path video = record["videoPath"].get<std::string>();
  ASSERT_TRUE(fs::exists(video));
  EXPECT_EQ(stream_types(video), (std::vector<std::string>{"video", "audio", "audio"}));
  EXPECT_TRUE(decodes(video)) << video;
  // The application is gone: nothing is left for the tear-down to stop.
  app_.reset();
}

// The pages' process dies while the main page finishes its session for a close: the close
// the user asked for still ends in a quit, and the recording is left for the next start's
// recovery instead of running on.
TEST_F(SessionReal, PagesWhoseProcessDiesWhileClosingStillQuit) {
  SpeechServer speech({kQuestion});
  vt_test::FakeHttpServer provider(provider_reply);
  const fs::path root = scratch_ / "app";
  prepare_root(root, speech.base_url(), provider.base_url());
  app_ = open_shipped(root);
  ASSERT_TRUE(start_session(*app_)) << page_text(*app_);
  app_->on_main([&] {
    EXPECT_TRUE(app_->app().window_event(*app_->app().window("main"), fw::WindowEvent::close_requested));
  });
  ASSERT_TRUE(app_->wait_js("main", "document.body.innerText.includes('Сохраняю запись и сессию')")) << page_text(*app_);
  for (pid_t p : vt_test::page_processes()) ::kill(p, SIGKILL);
  EXPECT_EQ(app_->wait_exit(120s), 0);
  // Whatever the page had not finished is no longer running.
  const fs::path meta = vt_test::data_dir_in(root) / "recordings-meta";
  for (const auto& e : fs::directory_iterator(meta)) EXPECT_NE(e.path().extension(), ".lock") << e.path();
  app_.reset();
}

}  // namespace
}  // namespace vantorel
