#pragma once
// Drives an interview session in the real application as a user does, with the outside peers
// as loopback fakes: a speech server that answers transcriptions with given texts, and an
// LLM provider that answers hint and answer requests. Shared by the session tests and the
// session benchmark. Speech comes from the tiny generated sounds played into the private
// PulseAudio sinks of tests/support/desktop.sh.
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>

#include "app_fixture.h"
#include "commands/download.h"
#include "fake_http_server.h"
#include "shell.h"
#include "speech_fixtures.h"

namespace vt_test::session {

namespace fs = std::filesystem;
using vantorel::Json;
using namespace std::chrono_literals;

inline const std::vector<std::string> kHints = {"Спросите, какой объём сообщений в секунду",
                                                "Уточните, нужна ли гарантия порядка"};
inline const std::string kAnswer = "Обратное давление — это когда потребитель сам ограничивает поток.";

inline std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The speech server: answers the transcriptions in arrival order with `texts` (past the end:
// empty text, or from the start again when `cycle`), and holds the answer of number `held`
// until `release`.
class SpeechServer {
 public:
  explicit SpeechServer(std::vector<std::string> texts, int held = -1, bool cycle = false)
      : texts_(std::move(texts)), held_(held), cycle_(cycle) {
    server_ = std::make_unique<FakeHttpServer>([this](const ReceivedRequest& req) { return answer(req); });
  }
  ~SpeechServer() {
    release();
    server_.reset();
  }
  std::string base_url() const { return server_->base_url(); }
  int received() {
    std::lock_guard lk(mu_);
    return received_;
  }
  void release() {
    {
      std::lock_guard lk(mu_);
      released_ = true;
    }
    cv_.notify_all();
  }

 private:
  Script answer(const ReceivedRequest& req) {
    if (req.target != "/audio/transcriptions") return reply(404, "Not Found", "text/plain", "");
    int n;
    {
      std::lock_guard lk(mu_);
      n = received_++;
    }
    const size_t count = texts_.size();
    const std::string text = n < static_cast<int>(count) ? texts_[n] : cycle_ && count ? texts_[n % count] : "";
    Script s;
    if (n == held_)
      s.push_back(Step::call([this] {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, 120s, [&] { return released_; });
      }));
    for (auto& step : reply(200, "OK", "application/json", Json{{"text", text}}.dump())) s.push_back(step);
    return s;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  int received_ = 0;
  std::vector<std::string> texts_;
  int held_;
  bool cycle_;
  std::unique_ptr<FakeHttpServer> server_;
};

inline std::string sse_event(const std::string& content, const char* finish = nullptr) {
  Json e = {{"choices", Json::array({Json{{"delta", {{"content", content}}}}})}};
  if (finish) e["choices"][0]["finish_reason"] = finish;
  return "data: " + e.dump() + "\n\n";
}

// The provider: hint requests (they ask for a JSON object) get `kHints`, answers `kAnswer`,
// each in two pieces.
inline Script provider_reply(const ReceivedRequest& req) {
  if (req.target != "/chat/completions") return reply(404, "Not Found", "text/plain", "");
  const bool hint = req.body.find("\"response_format\"") != std::string::npos;
  const std::string whole = hint ? Json{{"questions", Json(kHints)}, {"summary", "Очереди и повторы"}}.dump() : kAnswer;
  // Cut between characters, never inside one.
  size_t half = whole.size() / 2;
  while (half > 0 && (static_cast<unsigned char>(whole[half]) & 0xC0) == 0x80) --half;
  return {Step::w(sse_head()), Step::w(sse_event(whole.substr(0, half))), Step::sleep(20),
          Step::w(sse_event(whole.substr(half), "stop")), Step::w("data: [DONE]\n\n")};
}

// Utterances of the tone "speech" with two seconds of silence around each, at 48 kHz, as a
// sink plays them: the recognizer's voice-activity detection makes one segment of each.
inline fs::path utterances(const fs::path& dir, int count) {
  const auto& fx = speech_test::fixtures();
  const fs::path silence = dir / "silence.wav", out = dir / ("utterances" + std::to_string(count) + ".wav");
  EXPECT_EQ(speech_test::run_command({"/usr/bin/sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "1",
                                      silence.string(), "trim", "0", "2"}),
            0);
  std::vector<std::string> argv = {"/usr/bin/sox", "-D", silence.string()};
  for (int i = 0; i < count; ++i) argv.insert(argv.end(), {fx.sound("tones48.wav").string(), silence.string()});
  argv.push_back(out.string());
  EXPECT_EQ(speech_test::run_command(argv), 0);
  return out;
}

inline void play_into(const std::string& sink, const fs::path& wav) {
  std::system(("(paplay --device=" + sink + " '" + wav.string() + "' &)").c_str());
}

// Everything the application needs in `root` before it starts: the settings (speech and
// provider at the fakes, automatic hints on, recordings and reports inside `root`), and the
// voice model where its download would have put it, so the start-up never reaches for the
// network.
inline void prepare_root(const fs::path& root, const std::string& speech_url, const std::string& provider_url) {
  const fs::path data = data_dir_in(root);
  fs::create_directories(data / "local-stt-models");
  fs::copy_file(speech_test::fixtures().models / "speaker.onnx", data / "local-stt-models" / vantorel::kSpeakerModelFile,
                fs::copy_options::overwrite_existing);
  const Json settings = {{"onboardingSeen", true},
                         {"autoUpdate", false},
                         {"transcriptionEngine", "stt"},
                         {"sttBaseUrl", speech_url},
                         {"zenroApiKey", "sk-session"},
                         {"zenroBaseUrl", provider_url},
                         {"autoSuggest", true},
                         {"recordingsDir", (root / "videos").string()},
                         {"transcriptsDir", (root / "transcripts").string()}};
  std::ofstream(data / "settings.json") << settings.dump();
}

// Clicks the first enabled button inside `scope` whose name (its aria-label, else its text) is
// one of `names`, trying the names in order; false while there is none.
inline std::string click_expr(const std::vector<std::string>& names, const std::string& scope = "document") {
  return "(() => { const s = " + scope + "; if (!s) return false; const names = " + Json(names).dump() +
         "; const name = (b) => (b.getAttribute('aria-label') || b.textContent).trim();"
         " for (const n of names) { const b = [...s.querySelectorAll('button')].find((b) => !b.disabled && name(b) === n);"
         " if (b) { b.click(); return true; } } return false; })()";
}
inline const std::string kDialog = "document.querySelector('[role=dialog]')";

inline std::string has_button_expr(const std::string& name) {
  return "[...document.querySelectorAll('button')].some((b) => (b.getAttribute('aria-label') || b.textContent).trim() === " +
         Json(name).dump() + ")";
}

// What the main page shows, for failure messages.
inline std::string page_text(GtkApp& app) {
  auto t = app.eval("main", "document.body.innerText");
  return t ? t->dump() : t.error();
}

// The application over `root` (built by `build`, or the shipped one), its pages loaded and
// the session ready.
inline std::unique_ptr<GtkApp> open_app(const fs::path& root, BuildFn build = {}) {
  AppOptions options = shipped(std::move(build));
  options.root = root;
  // HOME stays: the sound tools find the test desktop's PulseAudio by it.
  options.home = false;
  auto app = std::make_unique<GtkApp>(options);
  EXPECT_TRUE(app->wait_ready("main"));
  EXPECT_TRUE(app->wait_ready("overlay"));
  EXPECT_TRUE(app->wait_js("main", "document.querySelector('[data-testid=page-main][data-ready=true]')"));
  return app;
}

// Starts a session as the user does: the start button, then the call-context dialog's start.
// True once the session records.
inline bool start_session(GtkApp& app) {
  return app.wait_js("main", click_expr({"Начать сессию"})) &&
         app.wait_js("main", click_expr({"Начать без контекста", "Всё равно начать"}, kDialog)) &&
         app.wait_js("main", has_button_expr("Пауза"), 120s);
}

// Types `question` into the overlay's question field and sends it.
inline bool ask_in_overlay(GtkApp& app, const std::string& question) {
  auto typed = app.eval("overlay",
                        "(() => { const i = document.querySelector('[data-testid=overlay-question]'); if (!i) return false;"
                        " Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(i, " +
                            Json(question).dump() + "); i.dispatchEvent(new Event('input', { bubbles: true })); return true; })()");
  return typed && *typed == true &&
         app.wait_js("overlay", "(() => { const b = document.querySelector('[data-testid=overlay-ask]');"
                                " if (!b || b.disabled) return false; b.click(); return true; })()");
}

}  // namespace vt_test::session
