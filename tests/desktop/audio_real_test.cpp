// The live-audio pages in the real application: WebKitGTK's Web Audio with the
// segmenter's worklet, the native recording's chunks from the private
// PulseAudio sinks, and the local and online recognizers behind the real
// commands. The page is the one the browser tests stream speech into
// (ui/e2e/audio), embedded here in place of the application's pages.
#include <gtest/gtest.h>

#include "../support/app_fixture.h"
#include "../support/fake_http_server.h"
#include "../support/speech_fixtures.h"
#include "framework/assets.h"

namespace vantorel::generated {
std::vector<fw::EmbeddedAsset> audio_lab_assets();
}

namespace vantorel {
namespace {

using vt_test::GtkApp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

vt_test::BuildFn lab_app() {
  return [](std::unique_ptr<fw::Backend> backend) {
    fw::AppContext ctx = build_app_context();
    ctx.assets = generated::audio_lab_assets();
    return build_app(std::move(backend), ctx);
  };
}

// Utterances of the tone "speech" ("да нет да" to the tiny recognizer) with
// two seconds of silence around each, at 48 kHz: what a sink plays.
fs::path utterances(const fs::path& dir, int count) {
  const auto& fx = speech_test::fixtures();
  const fs::path silence = dir / "silence.wav", out = dir / ("utterances" + std::to_string(count) + ".wav");
  EXPECT_EQ(speech_test::run_command({"/usr/bin/sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "1", silence.string(),
                                      "trim", "0", "2"}),
            0);
  std::vector<std::string> argv = {"/usr/bin/sox", "-D", silence.string()};
  for (int i = 0; i < count; ++i) argv.insert(argv.end(), {fx.sound("tones48.wav").string(), silence.string()});
  argv.push_back(out.string());
  EXPECT_EQ(speech_test::run_command(argv), 0);
  return out;
}

void play_into(const std::string& sink, const fs::path& wav) {
  std::system(("(paplay --device=" + sink + " '" + wav.string() + "' &)").c_str());
}

std::string js(const Json& value) { return value.dump(); }

// Compared as plain JSON: the page's objects may come back with their keys in any order.
using Plain = nlohmann::json;
Plain plain(const Json& value) { return Plain::parse(value.dump()); }

class AudioReal : public ::testing::Test {
 protected:
  // The lab page in the application, over the test's scratch folder (HOME
  // left as it is: the sound tools find the test desktop's PulseAudio by it).
  void start_app(std::optional<Json> settings = std::nullopt) {
    vt_test::AppOptions options = vt_test::shipped(lab_app());
    options.root = scratch_ / "app";
    options.home = false;
    options.settings = std::move(settings);
    app_ = std::make_unique<GtkApp>(options);
    ASSERT_TRUE(app_->wait_ready("main"));
    ASSERT_TRUE(app_->wait_js("main", "window.__audioLab"));
  }
  void TearDown() override {
    if (app_) app_->await_js("main", "window.__VANTOREL_IPC__.invoke('native_recording_stop').catch(() => null)", 60s);
  }
  Json lab(const std::string& call, std::chrono::milliseconds limit = 30s) {
    return app_->await_js("main", "window.__audioLab." + call, limit);
  }
  std::string report_text() {
    auto r = app_->eval("main", "JSON.stringify(window.__audioLab.report())");
    return r ? r->dump() : r.error();
  }
  // Waits for `n` transcript lines and stops; the page's report.
  Json lines_after_playing(const fs::path& wav, std::size_t n) {
    play_into("sys", wav);
    EXPECT_TRUE(app_->wait_js("main", "window.__audioLab.report().finals.length >= " + std::to_string(n), 90s))
        << report_text();
    Json stopped = lab("stop()", 60s);
    return stopped.value("ok", Json());
  }

  vt_test::ScratchDir scratch_;
  std::unique_ptr<GtkApp> app_;
};

TEST_F(AudioReal, TheSegmentersWorkletRunsInTheWebView) {
  start_app();
  Json probe = lab("probeTap()");
  ASSERT_TRUE(probe.contains("ok")) << probe.dump();
  EXPECT_EQ(probe["ok"]["kind"], "worklet");
  EXPECT_EQ(probe["ok"]["blockLength"], 4096);
  EXPECT_GT(probe["ok"]["level"].get<double>(), 0.5) << probe.dump();
}

// WebKitGTK captures the screen only through the desktop portal; without one
// (as on the test desktop) the fallback path says so at once instead of
// passing on the engine's "Invalid constraint" or leaving the start waiting.
// Sessions start from a hotkey as well as from a click, and a page makes a new
// audio context for each: none may wait for a gesture to run.
TEST_F(AudioReal, EveryAudioContextRunsWithoutAGesture) {
  start_app();
  Json states = app_->await_js("main", R"JS((async () => {
    const states = [];
    for (let i = 0; i < 5; i++) {
      const context = new AudioContext();
      await context.resume();
      states.push(context.state);
      await context.close();
    }
    return states;
  })())JS", 30s);
  EXPECT_EQ(plain(states), Plain::parse(R"({"ok": ["running", "running", "running", "running", "running"]})")) << states.dump();
}

TEST_F(AudioReal, TheWebViewCapturePathFailsWithAClearText) {
  start_app();
  Json tried = lab("webViewCapture()", 20s);
  ASSERT_TRUE(tried.contains("ok")) << tried.dump();
  ASSERT_TRUE(tried["ok"].contains("error")) << tried.dump();
  EXPECT_EQ(tried["ok"]["error"].get<std::string>().rfind("Встроенный веб-движок не умеет захватывать экран", 0), 0u)
      << tried.dump();
}

TEST_F(AudioReal, RecordedSpeechBecomesLinesOfTheLocalRecognizer) {
  const auto& fx = speech_test::fixtures();
  const fs::path wav = utterances(scratch_.path(), 2);
  start_app();
  Json load = app_->await_js(
      "main", "window.__VANTOREL_IPC__.invoke('local_stt_load', " +
                  js({{"dir", (fx.models / "transducer").string()}, {"language", "ru"}, {"numThreads", 1}}) + ")",
      60s);
  ASSERT_EQ(load, Json({{"ok", nullptr}}));
  // The voice model where the download would have put it, then loaded.
  Json status = app_->await_js("main", "window.__VANTOREL_IPC__.invoke('diarize_status')");
  ASSERT_TRUE(status.contains("ok")) << status.dump();
  const fs::path voice_model = status["ok"]["path"].get<std::string>();
  fs::create_directories(voice_model.parent_path());
  fs::copy_file(fx.models / "speaker.onnx", voice_model, fs::copy_options::overwrite_existing);
  ASSERT_EQ(app_->await_js("main", "window.__VANTOREL_IPC__.invoke('diarize_load')", 60s), Json({{"ok", nullptr}}));
  Json started = lab("start(" + js({{"audioSource", "both"}, {"transcriptionEngine", "local"}}) + ")", 60s);
  ASSERT_EQ(plain(started), Plain({{"ok", {{"hasSystemAudio", true}, {"hasMic", true}}}})) << started.dump();

  // The other side says it twice, the user once, at the same time.
  play_into("micsink", utterances(scratch_.path(), 1));
  Json report = lines_after_playing(wav, 3);
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["finals"].size(), 3u) << report.dump();
  int student = 0, coach = 0;
  for (const auto& line : report["finals"]) {
    EXPECT_EQ(line["text"], "да нет да") << report.dump();
    (line["speaker"] == "student" ? student : coach)++;
    // The other side's two utterances are one voice; the user's own lines carry none.
    EXPECT_EQ(line["voice"], line["speaker"] == "student" ? Json(1) : Json(nullptr)) << report.dump();
  }
  EXPECT_EQ(student, 2) << report.dump();
  EXPECT_EQ(coach, 1) << report.dump();
  EXPECT_EQ(report["errors"], Json::array());
  EXPECT_TRUE(report["vad"].get<bool>());
  // Both sides' meters moved.
  EXPECT_GT(report["peak"]["system"].get<double>(), 0.05) << report.dump();
  EXPECT_GT(report["peak"]["mic"].get<double>(), 0.05) << report.dump();
}

TEST_F(AudioReal, RecordedSpeechBecomesLinesOfTheOnlineService) {
  std::atomic<int> answered{0};
  vt_test::FakeHttpServer speech([&](const vt_test::ReceivedRequest& req) {
    if (req.target != "/audio/transcriptions") return vt_test::reply(404, "Not Found", "text/plain", "");
    int n = ++answered;
    return vt_test::reply(200, "OK", "application/json", R"({"text":"строка )" + std::to_string(n) + R"("})");
  });
  const fs::path wav = utterances(scratch_.path(), 2);
  start_app(Json{{"sttBaseUrl", speech.base_url()}});
  Json started = lab("start(" + js({{"audioSource", "both"}, {"transcriptionEngine", "stt"}}) + ")", 60s);
  ASSERT_EQ(plain(started), Plain({{"ok", {{"hasSystemAudio", true}, {"hasMic", true}}}})) << started.dump();

  Json report = lines_after_playing(wav, 2);
  ASSERT_TRUE(report.is_object());
  ASSERT_EQ(report["finals"].size(), 2u) << report.dump();
  EXPECT_EQ(report["finals"][0]["text"], "строка 1");
  EXPECT_EQ(report["finals"][1]["text"], "строка 2");
  EXPECT_EQ(report["interims"], Json::array());
  EXPECT_EQ(answered.load(), 2);
}

}  // namespace
}  // namespace vantorel
