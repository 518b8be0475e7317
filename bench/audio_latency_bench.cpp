// From the end of a phrase to its transcript line in the real application:
// native recording, the page's audio graph and segmenter, the local
// recognizer on the tiny generated model. Tone "speech" is played into the
// private system sink; the page reports, per segment, the WAV build, the
// native call and the filters, and the time from the segment's close to its
// line; and first, the segmenter's own cost in the web view's script engine.
// The trailing-silence wait that closes a segment (704 ms by default)
// and the recognizer's own work are the parts the goal leaves out.
#include <algorithm>
#include <cstdio>

#include "framework/assets.h"
#include "gtk_harness.h"
#include "speech_fixtures.h"

namespace vantorel::generated {
std::vector<fw::EmbeddedAsset> audio_lab_assets();
}

using namespace vantorel;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kUtterances = 8;

double p50(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  test::ScratchHome home;
  const auto& fx = speech_test::fixtures();
  const fs::path silence = home.dir() / "silence.wav", all = home.dir() / "all.wav";
  speech_test::run_command({"/usr/bin/sox", "-D", "-n", "-r", "48000", "-b", "16", "-c", "1", silence.string(), "trim", "0", "2"});
  std::vector<std::string> argv = {"/usr/bin/sox", "-D", silence.string()};
  for (int i = 0; i < kUtterances; ++i) argv.insert(argv.end(), {fx.sound("tones48.wav").string(), silence.string()});
  argv.push_back(all.string());
  speech_test::run_command(argv);

  test::GtkApp app([](std::unique_ptr<fw::Backend> backend) {
    fw::AppContext ctx = build_app_context();
    ctx.assets = generated::audio_lab_assets();
    return build_app(std::move(backend), ctx);
  });
  if (!app.wait_ready("main") || !app.wait_for("main", "window.__audioLab")) {
    std::fprintf(stderr, "the page did not load\n");
    return 1;
  }
  // The segmenter's own cost in this web view's script engine, both sides, 60 s of audio.
  Json cost = app.await_js("main", "window.__audioLab.benchSegmenter(60)", 120s);
  if (cost.contains("ok"))
    std::printf("segmenter in the web view, both sides of 48 kHz audio: %.2f ms per second of audio (%.2f %% of a core)\n",
                cost["ok"]["msPerAudioSecond"].get<double>(), cost["ok"]["msPerAudioSecond"].get<double>() / 10);
  else
    std::fprintf(stderr, "segmenter cost: %s\n", cost.dump().c_str());

  Json load = app.await_js("main", "window.__VANTOREL_IPC__.invoke('local_stt_load', " +
                                       Json({{"dir", (fx.models / "transducer").string()}, {"language", "ru"}, {"numThreads", 1}}).dump() +
                                       ")",
                           60s);
  Json started = app.await_js("main", "window.__audioLab.start({audioSource: 'both', transcriptionEngine: 'local'})", 60s);
  if (!load.contains("ok") || !started.contains("ok")) {
    std::fprintf(stderr, "start failed: %s %s\n", load.dump().c_str(), started.dump().c_str());
    return 1;
  }
  std::system(("paplay --device=sys '" + all.string() + "'").c_str());
  app.wait_for("main", "window.__audioLab.report().finals.length >= " + std::to_string(kUtterances), 60s);
  Json report = app.await_js("main", "window.__audioLab.stop()", 60s).value("ok", Json());
  app.await_js("main", "window.__VANTOREL_IPC__.invoke('native_recording_stop').catch(() => null)", 60s);

  std::vector<double> wav, call, filters, close_to_line;
  for (const auto& t : report.value("timings", Json::array())) {
    wav.push_back(t["wav"].get<double>());
    call.push_back(t["recognise"].get<double>());
    filters.push_back(t["filters"].get<double>());
  }
  // "sent" is reported as the segment closes; the line follows its "done".
  std::vector<double> sent_at;
  for (const auto& s : report.value("segments", Json::array()))
    if (s["kind"] == "sent") sent_at.push_back(s["at"].get<double>());
  const auto& finals = report.value("finals", Json::array());
  for (std::size_t i = 0; i < finals.size() && i < sent_at.size(); ++i)
    close_to_line.push_back(finals[i]["at"].get<double>() - sent_at[i]);

  std::printf("phrase end to line, local recognizer on the tiny model, %zu of %d segments (p50, ms):\n",
              finals.size(), kUtterances);
  std::printf("  WAV and Base64: %.2f   native call (recognizer included): %.2f   filters: %.3f\n", p50(wav), p50(call),
              p50(filters));
  std::printf("  segment close to line (all of the above and the voice lookup): %.1f\n", p50(close_to_line));
  std::printf("  page share (WAV + filters): %.2f; the trailing-silence wait before the close: 704\n",
              p50(wav) + p50(filters));
  return finals.size() == static_cast<std::size_t>(kUtterances) ? 0 : 1;
}
