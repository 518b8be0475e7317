// From a spoken question to its hint in the overlay, in the real application: a session started
// from the session page, native recording of both sinks, the page's segmenter and the tiny
// local recognizer, the hint scheduler's question rule, and a loopback provider whose first
// delta (holding the first hint item) leaves at once, the rest 400 ms later.
//
// The questions are espeak-ng speech played into the "sys" sink by this process. The end of each
// question, its last voiced sample, is put on the wall clock by the sound server: the stream is
// written up to that sample and its latency read at once (the time until that sample is
// played). The tiny recognizer hears low and high tones as its two words, here spelled
// "почему" and "зачем?", so each question comes out as a question the rules recognise.
//
// Measured from the end of each question to
//   (a) its transcript line in the overlay (a MutationObserver in the overlay page),
//   (b) the hint request reaching the loopback provider,
//   (c) the first hint item painted in the overlay (the animation frame after the card's
//       insertion),
// with the fixed waits, read from the pages' sources (the segmenter's trailing silence, the
// scheduler's settle timer, the stream throttle), listed apart, and the recognizer's time on
// the same question (the same native call, made from the page once the hint is in) and the
// provider's time (its receipt to its first delta) apart. The rest of (c) is what the goal
// bounds: under 150 ms p50. The session page's part of it is split by the marks the segmenter
// leaves for the newest segment (handed on, text back, line given to the engine): the wait
// from the last loud chunk to the segment's end beyond the trailing silence (the chunk playback
// queue, the processing blocks and frames), the call to the recognizer beyond the recognizer
// itself, the voice lookup, and the drawing of the line. The audio path is split further by
// watching the chunks the page schedules: the last loud sample travels in a 100 ms chunk
// (captured whole, then played from its start) that is queued some way ahead of the audio clock
// by the playback queue's rule (at least 60 ms; a late chunk leaves the queue further ahead);
// the rest of (c) is also given without these two, which the recording's chunks and the queue's
// rule fix, not the work in between. Last, the processing blocks reaching the page are watched
// too: the block whose processing ended the segment is placed on its node's grid of 4,096-frame
// blocks, so the wait the blocks and the 32 ms frames add after the trailing silence is measured
// rather than bounded, and the rest is given without it as well.
// The pages' clock (performance.timeOrigin + performance.now()) is put on this process's wall
// clock by the tightest of a few round trips; the offset and its uncertainty are printed.
//
//   bench/run.sh question_hint                  (20 questions)
//   tests/support/desktop.sh build/bench/question_hint_bench [QUESTIONS]
#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <regex>

#include "app_processes.h"
#include "session_driver.h"
#include "util/base64.h"

using namespace vt_test::session;
using namespace std::chrono_literals;

namespace {

constexpr int kRate = 48000;
// A sample counts as voiced above this (-40 dBFS).
constexpr int kVoicedLevel = 328;

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A number from a page's source: `pattern` with one group.
double source_value(const std::string& file, const std::string& pattern) {
  const std::string text = read_all(fs::path(VANTOREL_SOURCE_DIR) / file);
  std::smatch m;
  if (!std::regex_search(text, m, std::regex(pattern))) {
    std::fprintf(stderr, "%s: no match for %s\n", file.c_str(), pattern.c_str());
    std::exit(2);
  }
  return std::stod(std::regex_replace(m[1].str(), std::regex("_"), ""));
}

const std::vector<std::string> kQuestions = {
    "Расскажите о своём последнем проекте?",
    "Почему вы выбрали именно эту базу данных?",
    "Как вы тестировали сервис перед выкладкой?",
    "Сколько человек было в вашей команде?",
    "Что вы делали при падении продакшена?",
    "Как вы оцениваете сроки задач?",
    "Почему вы ушли с прошлого места работы?",
    "Расскажите про самый сложный баг?",
    "Как устроен деплой в вашей компании?",
    "Что такое обратное давление в очередях?",
    "Как вы следили за задержкой сообщений?",
    "Почему вы выбрали микросервисы?",
    "Расскажите о своём опыте с кубернетисом?",
    "Как вы проводили код ревью?",
    "Что бы вы улучшили в своём прошлом проекте?",
    "Как вы работаете с техническим долгом?",
    "Почему важна идемпотентность обработчиков?",
    "Расскажите как вы масштабировали базу?",
    "Как вы договаривались с продуктом о приоритетах?",
    "Какие метрики вы считаете главными?",
};

struct Question {
  std::vector<int16_t> samples;  // 48 kHz mono
  size_t voiced_end = 0;         // one past the last voiced sample
  std::string wav16_base64;      // as the segmenter sends it: 16 kHz, with the trailing silence
};

std::vector<int16_t> read_raw(const fs::path& p) {
  const std::string bytes = read_all(p);
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

Question make_question(const fs::path& dir, int n, const std::string& text, double trailing_ms) {
  const std::string base = (dir / ("q" + std::to_string(n))).string();
  speech_test::run_command({"/usr/bin/espeak-ng", "-v", "ru", "-w", base + ".wav", text});
  speech_test::run_command({"/usr/bin/sox", "-D", base + ".wav", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer",
                            "-t", "raw", base + ".raw"});
  speech_test::run_command({"/usr/bin/sox", "-D", base + ".wav", "-r", "16000", "-c", "1", "-b", "16", base + ".16k.wav",
                            "pad", "0", std::to_string(trailing_ms / 1000)});
  Question q;
  q.samples = read_raw(base + ".raw");
  for (size_t i = q.samples.size(); i > 0; --i)
    if (std::abs(static_cast<int>(q.samples[i - 1])) >= kVoicedLevel) {
      q.voiced_end = i;
      break;
    }
  q.wav16_base64 = vantorel::base64_encode(read_all(base + ".16k.wav"));
  return q;
}

// Writes to the "sys" sink without a break: silence, and a question when one is given; notes on
// the wall clock when the question's last voiced sample plays.
class Player {
 public:
  Player() {
    const pa_sample_spec format{PA_SAMPLE_S16LE, kRate, 1};
    pa_buffer_attr attr;
    attr.maxlength = static_cast<uint32_t>(-1);
    attr.tlength = kRate / 1000 * 40 * 2;  // 40 ms ahead
    attr.prebuf = static_cast<uint32_t>(-1);
    attr.minreq = static_cast<uint32_t>(-1);
    attr.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "question-hint-bench", PA_STREAM_PLAYBACK, "sys", "questions", &format, nullptr, &attr, &error);
    if (!stream_) {
      std::fprintf(stderr, "the player did not connect: %s\n", pa_strerror(error));
      std::exit(1);
    }
    thread_ = std::thread([this] { run(); });
  }
  ~Player() {
    stop_ = true;
    thread_.join();
    pa_simple_free(stream_);
  }
  // Plays `q`; the wall-clock time (ms) its last voiced sample plays.
  double play(const Question& q) {
    std::unique_lock lk(mu_);
    queued_ = &q;
    ended_ = -1;
    cv_.wait(lk, [&] { return ended_ >= 0; });
    return ended_;
  }

 private:
  void write(const int16_t* data, size_t count) {
    int error = 0;
    if (count && pa_simple_write(stream_, data, count * 2, &error) < 0) {
      std::fprintf(stderr, "the player failed: %s\n", pa_strerror(error));
      std::exit(1);
    }
  }
  void run() {
    const std::vector<int16_t> silence(kRate / 100, 0);
    while (!stop_) {
      const Question* q;
      {
        std::lock_guard lk(mu_);
        q = queued_;
        queued_ = nullptr;
      }
      if (!q) {
        write(silence.data(), silence.size());
        continue;
      }
      // Up to the last voiced sample, in 10 ms pieces; then when it plays; then the rest.
      const size_t piece = kRate / 100;
      for (size_t at = 0; at < q->voiced_end; at += piece) write(q->samples.data() + at, std::min(piece, q->voiced_end - at));
      int error = 0;
      const pa_usec_t latency = pa_simple_get_latency(stream_, &error);
      const double ended = wall_ms() + latency / 1000.0;
      {
        std::lock_guard lk(mu_);
        ended_ = ended;
      }
      cv_.notify_all();
      for (size_t at = q->voiced_end; at < q->samples.size(); at += piece)
        write(q->samples.data() + at, std::min(piece, q->samples.size() - at));
    }
  }

  pa_simple* stream_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  const Question* queued_ = nullptr;
  double ended_ = -1;
};

// The provider: each hint request's receipt and its first delta's write on the wall clock.
class Provider {
 public:
  Provider()
      : server_([this](const vt_test::ReceivedRequest& req) { return answer(req); }) {}
  std::string base_url() const { return server_.base_url(); }
  std::vector<std::pair<double, double>> hints() {
    std::lock_guard lk(mu_);
    return hints_;
  }

 private:
  vt_test::Script answer(const vt_test::ReceivedRequest& req) {
    const double received = wall_ms();
    if (req.target != "/chat/completions") return vt_test::reply(404, "Not Found", "text/plain", "");
    if (req.body.find("\"response_format\"") == std::string::npos) return provider_reply(req);
    size_t slot;
    {
      std::lock_guard lk(mu_);
      slot = hints_.size();
      hints_.emplace_back(received, 0);
    }
    const std::string first = "{\"questions\":[" + Json(kHints[0]).dump() + ",";
    const std::string rest = Json(kHints[1]).dump() + "],\"summary\":\"Разговор о проекте\"}";
    return {vt_test::Step::w(vt_test::sse_head()), vt_test::Step::gen([this, slot, first] {
              std::lock_guard lk(mu_);
              hints_[slot].second = wall_ms();
              return sse_event(first);
            }),
            vt_test::Step::sleep(400), vt_test::Step::w(sse_event(rest, "stop")), vt_test::Step::w("data: [DONE]\n\n")};
  }

  std::mutex mu_;
  std::vector<std::pair<double, double>> hints_;
  vt_test::FakeHttpServer server_;
};

// In the main page: when the last loud piece of the system sound arrived (a live chunk with a
// sample over -40 dBFS), and each new transcript line of the session page.
const char* kMainProbe = R"JS((() => {
  if (window.__bench) return true;
  const b = window.__bench = { loud: 0, lines: [], voiced: 0, voicedCtx: 0, lead: 0, fill: 0, nodes: [], blocks: [] };
  const at = () => performance.timeOrigin + performance.now();
  // Each chunk scheduled with a loud sample in it (only the system side speaks here): when its
  // last loud sample will be rendered, on the page's clock, how far ahead of the audio clock the
  // chunk was queued, and how much of the chunk followed that sample (the chunk's own fill).
  const start = AudioBufferSourceNode.prototype.start;
  AudioBufferSourceNode.prototype.start = function (when, ...rest) {
    const data = this.buffer ? this.buffer.getChannelData(0) : null;
    let last = -1;
    if (data) for (let i = data.length - 1; i >= 0; --i) if (Math.abs(data[i]) >= 328 / 32768) { last = i; break; }
    if (last >= 0) {
      const now = this.context.currentTime, rate = this.buffer.sampleRate;
      b.lead = (Math.max(when, now) - now) * 1000;
      b.voiced = at() + b.lead + (last / rate) * 1000;
      b.voicedCtx = Math.max(when, now) + last / rate;
      b.fill = ((data.length - last) / rate) * 1000;
    }
    return start.call(this, when, ...rest);
  };
  // Each processing block as it reaches the page's thread: the wall clock and the audio clock
  // then, and its node (when the node began, how long its blocks are).
  const Block = window.AudioWorkletNode;
  if (Block) window.AudioWorkletNode = class extends Block {
    constructor(context, name, options) {
      super(context, name, options);
      const node = b.nodes.length;
      const frames = (options && options.processorOptions && options.processorOptions.blockFrames) || 4096;
      b.nodes.push({ t0: context.currentTime, seconds: frames / context.sampleRate });
      this.port.addEventListener("message", () => {
        b.blocks.push([at(), context.currentTime, node]);
        if (b.blocks.length > 400) b.blocks.splice(0, 200);
      });
    }
  };
  window.__VANTOREL_IPC__.listen("native-audio-chunk", (e) => {
    const p = e.payload;
    if (!p || p.source !== "system") return;
    const bytes = atob(p.pcmS16le);
    for (let i = 0; i + 1 < bytes.length; i += 2) {
      const v = (bytes.charCodeAt(i) | (bytes.charCodeAt(i + 1) << 8)) << 16 >> 16;
      if (v >= 328 || v <= -328) { b.loud = at(); return; }
    }
  });
  const seen = new WeakSet();
  new MutationObserver(() => {
    for (const el of document.querySelectorAll("[data-testid=transcript-line]")) {
      if (seen.has(el)) continue;
      seen.add(el);
      if (/почему|зачем/.test(el.textContent)) b.lines.push(at());
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  return true;
})())JS";

// In the overlay: each new transcript line and each new hint card, on the page's clock.
const char* kOverlayProbe = R"JS((() => {
  if (window.__bench) return true;
  const b = window.__bench = { lines: [], cards: [] };
  const seen = new WeakSet();
  const at = () => performance.timeOrigin + performance.now();
  new MutationObserver(() => {
    for (const el of document.querySelectorAll("[data-testid=overlay-transcript] > :not(.italic)")) {
      if (seen.has(el)) continue;
      seen.add(el);
      if (/почему|зачем/.test(el.textContent)) b.lines.push({ at: at(), text: el.textContent });
    }
    for (const el of document.querySelectorAll("[data-testid=feed-batch]")) {
      if (seen.has(el)) continue;
      seen.add(el);
      const card = { dom: at(), frame: null, text: el.textContent };
      b.cards.push(card);
      requestAnimationFrame(() => { card.frame = at(); });
    }
  }).observe(document.body, { childList: true, subtree: true, characterData: true });
  return true;
})())JS";

// The newest segment's stages, as the segmenter marks them on the session page's timeline.
// The block whose processing ended the newest segment (the last to reach the page's thread before
// its "sent" mark, in the same task), placed on its node's block grid: the audio-clock time its
// last sample was rendered, how far past that the audio clock was when the page got it, and when.
const char* kEndingBlock = R"JS((() => {
  const b = window.__bench, e = performance.getEntriesByName("segment:sent", "mark").at(-1);
  if (!b || !e) return null;
  const sent = performance.timeOrigin + e.startTime;
  let hit = null;
  for (const k of b.blocks) if (k[0] <= sent) hit = k;
  if (!hit) return null;
  const n = b.nodes[hit[2]], span = n.seconds;
  let phase = Infinity;
  for (const k of b.blocks) if (k[2] === hit[2]) phase = Math.min(phase, (((k[1] - n.t0) % span) + span) % span);
  const end = n.t0 + phase + Math.floor((hit[1] - n.t0 - phase) / span) * span;
  return { afterVoiced: (end - b.voicedCtx) * 1000, late: (hit[1] - end) * 1000, arrived: hit[0] };
})())JS";

const char* kStageMarks = R"JS((() => {
  const at = (n) => { const e = performance.getEntriesByName(n, "mark").at(-1); return e ? performance.timeOrigin + e.startTime : null; };
  return { sent: at("segment:sent"), recognised: at("segment:recognised"), final: at("segment:final") };
})())JS";

struct Stats {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double at(double q) const {
    if (v.empty()) return 0;
    auto s = v;
    std::sort(s.begin(), s.end());
    return s[std::min(s.size() - 1, static_cast<size_t>(q * s.size()))];
  }
};

void row(const char* what, const Stats& s) {
  std::printf("  %-62s p50 %7.0f   p95 %7.0f ms\n", what, s.at(0.5), s.at(0.95));
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each row as it comes
  const int count = argc > 1 ? std::atoi(argv[1]) : 20;
  if (count <= 0) {
    std::fprintf(stderr, "usage: question_hint_bench [QUESTIONS]\n");
    return 2;
  }
  // The fixed waits, as the pages have them.
  const double trailing =
      std::max(150.0, 1000 * source_value("ui/assistant/settings.ts", R"(micSilenceSeconds:\s*([0-9.]+),)"));
  const double settle = source_value("ui/audio/hintScheduler.ts", R"(SETTLE_MS\s*=\s*([0-9_]+);)");
  const double throttle = source_value("ui/session/engine.ts", R"(STREAM_THROTTLE_MS\s*=\s*([0-9_]+);)");

  vt_test::ScratchDir scratch;
  const auto& fx = speech_test::fixtures();
  // The tiny recognizer with its two words spelled as a question.
  const fs::path model = scratch / "model";
  fs::copy(fx.models / "transducer", model);
  std::ofstream(model / "tokens.txt", std::ios::trunc) << "▁почему 0\n▁зачем? 1\n<blk> 2\n";
  std::vector<Question> questions;
  for (int i = 0; i < count + 3; ++i)
    questions.push_back(make_question(scratch.path(), i, kQuestions[i % kQuestions.size()], trailing));

  Provider provider;
  const fs::path root = scratch / "app";
  prepare_root(root, "", provider.base_url());
  const Json settings = {{"onboardingSeen", true},
                         {"autoUpdate", false},
                         {"transcriptionEngine", "local"},
                         {"localSttCustomDir", model.string()},
                         {"sttLanguage", "ru"},
                         {"localSttThreads", 1},
                         {"zenroApiKey", "sk-bench"},
                         {"zenroBaseUrl", provider.base_url()},
                         {"autoSuggest", true},
                         {"recordingsDir", (root / "videos").string()},
                         {"transcriptsDir", (root / "transcripts").string()}};
  std::ofstream(vt_test::data_dir_in(root) / "settings.json") << settings.dump();
  auto app = open_app(root);
  if (!app->wait_js("overlay", kOverlayProbe) || !app->wait_js("main", kMainProbe) || !start_session(*app)) {
    std::fprintf(stderr, "the session did not start: %s\n", page_text(*app).c_str());
    return 1;
  }
  // The pages' clock on this process's wall clock: the tightest round trip.
  double offset = 0, spread = 1e9;
  for (int i = 0; i < 15; ++i) {
    const double before = wall_ms();
    auto page = app->eval("overlay", "performance.timeOrigin + performance.now()");
    const double after = wall_ms();
    if (page && page->is_number() && after - before < spread) {
      spread = after - before;
      offset = page->get<double>() - (before + after) / 2;
    }
  }
  Player player;

  struct Marks {
    double line = -1, request = -1, first_delta = -1, dom = -1, frame = -1, loud = -1, main_line = -1;
    double voiced = -1, lead = -1, fill = -1;  // the last loud chunk's playback (see the main probe)
    double block_after_voiced = -1, block_late = -1, block_arrived = -1;  // the block that ended the segment
    double sent = -1, recognised = -1, final = -1;  // the segmenter's stages of the newest segment
    int segments = 0;
  };
  // Waits for the question played at `ended` to reach the overlay as a line and a painted card.
  // A question the segmenter cut in two gives two lines: the one that counts is the last before
  // the hint request (each line restarts the scheduler's settle timer). The marks are taken in
  // the pages, so polling slowly loses nothing and loads the pages less.
  auto follow = [&](double ended, std::chrono::seconds limit) {
    Marks m;
    const auto give_up = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < give_up) {
      std::vector<double> lines, main_lines;
      Json cards = Json::array();
      if (auto b = app->eval("overlay", "window.__bench"); b && b->is_object()) {
        for (const auto& l : (*b)["lines"])
          if (l["at"].get<double>() - offset > ended) lines.push_back(l["at"].get<double>() - offset);
        cards = (*b)["cards"];
      }
      if (auto mb = app->eval("main", "window.__bench"); mb && mb->is_object()) {
        m.loud = (*mb)["loud"].get<double>() - offset;
        m.voiced = (*mb)["voiced"].get<double>() - offset;
        m.lead = (*mb)["lead"].get<double>();
        m.fill = (*mb)["fill"].get<double>();
        for (const auto& l : (*mb)["lines"])
          if (l.get<double>() - offset > ended) main_lines.push_back(l.get<double>() - offset);
      }
      m.request = -1;
      if (!lines.empty())
        for (const auto& [received, first] : provider.hints())
          if (received > lines.front()) {
            m.request = received;
            m.first_delta = first;
            break;
          }
      m.line = m.main_line = -1;
      m.segments = 0;
      for (double l : lines)
        if (m.request < 0 || l < m.request) m.line = l, ++m.segments;
      for (double l : main_lines)
        if (m.request < 0 || l < m.request) m.main_line = l;
      if (m.request > 0)
        for (const auto& c : cards)
          if (c["dom"].get<double>() - offset > m.request && c["frame"].is_number()) {
            m.dom = c["dom"].get<double>() - offset;
            m.frame = c["frame"].get<double>() - offset;
            break;
          }
      if (m.frame > 0) {
        if (auto st = app->eval("main", kStageMarks); st && st->is_object()) {
          const auto at = [&](const char* k) { return (*st)[k].is_number() ? (*st)[k].get<double>() - offset : -1.0; };
          m.sent = at("sent"), m.recognised = at("recognised"), m.final = at("final");
        }
        if (auto eb = app->eval("main", kEndingBlock); eb && eb->is_object()) {
          m.block_after_voiced = (*eb)["afterVoiced"].get<double>();
          m.block_late = (*eb)["late"].get<double>();
          m.block_arrived = (*eb)["arrived"].get<double>() - offset;
        }
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    return m;
  };
  // The recognizer alone on the same question: the page's native call, timed in the page.
  auto recognizer_ms = [&](const Question& q) {
    Json r = app->await_js("main", "(async () => { const t = performance.now(); await window.__VANTOREL_IPC__.invoke("
                                   "'local_stt_transcribe', { audioBase64: '" + q.wav16_base64 + "' }); return performance.now() - t; })()",
                           60s);
    return r.contains("ok") && r["ok"].is_number() ? r["ok"].get<double>() : -1.0;
  };

  // Questions until the first hint: the scheduler wants some context before it judges.
  size_t next = 0;
  for (bool hinted = false; !hinted && next < 3; ++next) {
    hinted = follow(player.play(questions[next]), 40s).frame > 0;
    std::this_thread::sleep_for(1500ms);
  }

  Stats line, request, painted, recognizer, prov, rest, capture_part, schedule_part, paint_part, loud, main_line, overlay_part;
  Stats to_segment_end, segment_to_text, voice_lookup, final_to_line;
  Stats to_rendered, chunk_length, lead, delivery, rendered_to_end, beyond_audio_rules;
  Stats blocks_and_frames, block_late, block_to_end, beyond_all_audio_rules;
  int missed = 0;
  std::printf("  #   line  request  painted  recognizer  provider  rest (ms after the question's end)  lines\n");
  for (int i = 0; i < count; ++i, ++next) {
    const Question& q = questions[next];
    const double ended = player.play(q);
    const Marks m = follow(ended, 40s);
    // The scheduler leaves three seconds between question hints; the next question starts later anyway.
    std::this_thread::sleep_for(1500ms);
    if (m.frame < 0 || m.request < 0) {
      ++missed;
      std::printf("%3d  no %s\n", i + 1, m.line < 0 ? "line" : m.request < 0 ? "request" : "painted card");
      continue;
    }
    const double rec = recognizer_ms(q), pv = m.first_delta - m.request;
    const double a = m.line - ended, b = m.request - ended, c = m.frame - ended;
    const double r = c - trailing - settle - throttle - rec - pv;
    std::printf("%3d %6.0f %8.0f %8.0f %10.0f %9.1f %6.0f  %d\n", i + 1, a, b, c, rec, pv, r, m.segments);
    line.add(a);
    request.add(b);
    painted.add(c);
    recognizer.add(rec);
    prov.add(pv);
    rest.add(r);
    // The scheduler hears of the line in the session page; the overlay is told after it.
    capture_part.add(m.main_line - ended - trailing - rec);
    overlay_part.add(m.line - m.main_line);
    schedule_part.add(m.request - m.main_line - settle);
    paint_part.add(c - b - throttle - pv);
    loud.add(m.loud - ended);
    main_line.add(m.main_line - ended);
    // The last loud sample waits for the rest of its chunk to be captured, then for the part of
    // the chunk before it to play: the chunk's whole length, wherever the sample falls in it.
    const double chunk = m.voiced - m.loud - m.lead + m.fill;
    to_rendered.add(m.voiced - ended);
    chunk_length.add(chunk);
    lead.add(m.lead);
    delivery.add(m.voiced - ended - chunk - m.lead);
    beyond_audio_rules.add(r - chunk - m.lead);
    if (m.sent > 0 && m.recognised > 0 && m.final > 0) {
      to_segment_end.add(m.sent - m.loud - trailing);
      rendered_to_end.add(m.sent - m.voiced - trailing);
      if (m.block_arrived > 0) {
        const double grid = m.block_after_voiced - trailing;
        blocks_and_frames.add(grid);
        block_late.add(m.block_late);
        block_to_end.add(m.sent - m.block_arrived);
        beyond_all_audio_rules.add(r - chunk - m.lead - grid);
      }
      segment_to_text.add(m.recognised - m.sent - rec);
      voice_lookup.add(m.final - m.recognised);
      final_to_line.add(m.main_line - m.final);
    }
  }
  const double jitter = spread / 2;
  std::printf("question to hint, %d questions (%d without a hint), tiny local recognizer, 1 thread:\n", count, missed);
  row("(a) transcript line in the overlay", line);
  row("(b) hint request at the provider", request);
  row("(c) first hint item painted in the overlay", painted);
  std::printf("  fixed waits: trailing silence %.0f, settle timer %.0f, stream throttle %.0f ms\n", trailing, settle, throttle);
  row("recognizer on the question (the native call, from the page)", recognizer);
  row("provider, receipt to first delta", prov);
  row("rest of (c) beyond the fixed waits, recognizer, provider (goal p50 under 150)", rest);
  row("  of it: end to the session page's line, beyond the trailing silence and recognizer", capture_part);
  row("    (end to the last loud sound chunk in the session page: capture and delivery)", loud);
  row("    (end to the transcript line in the session page)", main_line);
  row("    (last loud chunk to the segment's end, beyond the trailing silence:", to_segment_end);
  std::printf("     chunk playback queue ahead of the audio clock, 4,096-frame blocks, 32 ms frames)\n");
  row("    (end to the last loud sample rendered in the page's audio graph)", to_rendered);
  row("      (of it: its chunk's length: captured whole, then played from its start)", chunk_length);
  row("      (of it: the chunk's lead in the playback queue, by the queue's rule)", lead);
  row("      (of it: capture and delivery beyond those)", delivery);
  row("    (that sample rendered to the segment's end, beyond the trailing silence;", rendered_to_end);
  std::printf("     the 4,096-frame blocks and 32 ms frames account for 0 to %.0f ms of it)\n", 4096.0 / kRate * 1000 + 32);
  row("      (of it: the blocks and frames: the ending block's last sample, after the sample and the silence)",
      blocks_and_frames);
  row("      (beside it: the audio clock past that block when the page got it)", block_late);
  row("      (beside it: the block's arrival in the page to the segment handed on)", block_to_end);
  row("    (segment's end to its text, beyond the recognizer: WAV, Base64, call)", segment_to_text);
  row("    (voice lookup: the diarizer, after the text and before the line)", voice_lookup);
  row("    (the engine given the line to the line drawn in the session page)", final_to_line);
  row("  of it: the session page's line to request, beyond the settle timer", schedule_part);
  row("  of it: first delta to painted, beyond the throttle", paint_part);
  row("  beside it: the session page's line to the overlay's line", overlay_part);
  row("rest of (c) beyond the fixed waits, recognizer, provider, chunk length and queue lead", beyond_audio_rules);
  row("rest of (c) beyond all those and the blocks and frames as well", beyond_all_audio_rules);
  std::printf("  pages' clock offset %.1f ms, known to +-%.1f ms; load average at the end: %s\n", offset, jitter,
              bench_proc::load_average().c_str());
  std::fflush(stdout);
  (void)app->wait_js("main", click_expr({"Стоп"}));
  (void)app->wait_js("main", has_button_expr("Начать сессию"), 120s);
  std::error_code ec;
  fs::remove_all(scratch.path(), ec);
  fs::remove_all(speech_test::fixtures().dir.path(), ec);
  std::_Exit(missed == count ? 1 : 0);
}
