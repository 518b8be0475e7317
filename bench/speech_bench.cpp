// Download throughput against curl's own on the same loopback file, memory
// while a 1 GiB body streams, and the engine's overhead per transcription job
// (time spent outside the library call) on the tiny generated model.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "commands/download.h"
#include "commands/local_stt.h"
#include "platform/sherpa_api.h"
#include "speech_fixtures.h"

using namespace vantorel;
using namespace speech_test;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// The kernel keeps this figure as a high-water mark, in KiB on Linux. It does not fall when memory
// is freed, so the difference of two readings shows only growth past the earlier peak.
long max_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

void bench_download() {
  ScratchDir t;
  const std::uint64_t size = 512 * kMiB;
  {
    // The inner scope ends with the file closed, so its buffered tail is written before the server
    // hands it out.
    std::FILE* f = std::fopen((t.path() / "big.bin").c_str(), "wb");
    std::vector<char> block(kMiB, 'x');
    for (std::uint64_t i = 0; i < size / kMiB; ++i) std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  ModelServer server(t.path());
  const std::string url = server.url("/file/big.bin");
  // Start values in seconds, far above a real round, so the first std::min takes the measured
  // time.
  double ours = 1e9, theirs = 1e9;
  for (int round = 0; round < 3; ++round) {
    auto t0 = Clock::now();
    auto r = download_file(url, t.path() / "ours.part", size, kMiB, {});
    if (!r) std::fprintf(stderr, "download failed: %s\n", r.error().c_str());
    ours = std::min(ours, seconds_since(t0));
    t0 = Clock::now();
    run_command({"/usr/bin/curl", "-s", "-o", (t.path() / "curl.out").string(), url});
    // curl does not flush to disk; ours does (fsync), so add the same flush.
    run_command({"/usr/bin/sync", (t.path() / "curl.out").string()});
    theirs = std::min(theirs, seconds_since(t0));
  }
  // Decimal megabytes: 512 MiB is about 536.9 MB, so a best round of 0.5 s prints 1074 MB/s. The
  // ratio divides curl's time by ours, so above 1 means ours was faster.
  double mb = static_cast<double>(size) / 1e6;
  std::printf("download 512 MiB over loopback (best of 3):\n");
  std::printf("  ours: %.0f MB/s   curl: %.0f MB/s   ratio: %.2fx\n", mb / ours, mb / theirs, theirs / ours);

  // Taken after the rounds above, whose peak is already in it: a stream that needs no more than
  // they did reports 0.
  long before = max_rss_kib();
  auto r = download_file(server.url("/zeros-nolength/1073741824"), t.path() / "gig.part", 1024 * kMiB, kMiB, {});
  std::printf("stream 1 GiB without a declared length: %s, peak RSS grew by %ld KiB (from %ld KiB)\n",
              r ? "ok" : r.error().c_str(), max_rss_kib() - before, before);
}

void bench_engine() {
  const auto& fx = fixtures();
  std::ifstream in(fx.sound("tones16.wav"), std::ios::binary);
  auto audio = decode_wav(std::string(std::istreambuf_iterator<char>(in), {}));
  const int jobs = 200;

  // The library alone: the same calls the engine makes for one job.
  std::string dir = (fx.models / "transducer").string();
  // The config holds bare pointers into these strings, so they must stay alive and unchanged until
  // the recognizer is created.
  std::string e = dir + "/encoder.onnx", d = dir + "/decoder.onnx", j = dir + "/joiner.onnx", tk = dir + "/tokens.txt";
  SherpaOnnxOfflineRecognizerConfig c;
  // Zeroes the fields not set below, and must come before the assignments or it would wipe them.
  std::memset(&c, 0, sizeof c);
  c.feat_config = {16000, 80};
  c.model_config.transducer = {e.c_str(), d.c_str(), j.c_str()};
  c.model_config.tokens = tk.c_str();
  c.model_config.num_threads = 1;
  c.model_config.provider = "cpu";
  c.model_config.model_type = "nemo_transducer";
  // Created before the clock starts, so loading the model is not part of the time per job.
  auto* rec = SherpaOnnxCreateOfflineRecognizer(&c);
  auto t0 = Clock::now();
  for (int i = 0; i < jobs; ++i) {
    auto* s = SherpaOnnxCreateOfflineStream(rec);
    SherpaOnnxAcceptWaveformOffline(s, 16000, audio->samples.data(), static_cast<int>(audio->samples.size()));
    SherpaOnnxDecodeOfflineStream(rec, s);
    auto* js = SherpaOnnxGetOfflineStreamResultAsJson(s);
    // The text is released unread, so reading the JSON counts only on the engine's side.
    SherpaOnnxDestroyOfflineStreamResultJson(js);
    SherpaOnnxDestroyOfflineStream(s);
  }
  double direct = seconds_since(t0) / jobs;
  SherpaOnnxDestroyOfflineRecognizer(rec);

  // Through the engine thread: job, channel, reply, JSON reading.
  std::mutex mu;
  std::shared_ptr<EngineJobQueue> slot;
  auto sender = engine_sender<local_stt::Job>(mu, slot, local_stt::kNames, local_stt::worker_loop);
  auto files = scan_model_dir(dir);
  // The model is loaded before the clock is reset, as in the direct run. The promise is moved into
  // the job because it cannot be copied.
  auto load = flatten(run_job<VoidResult>(sender, local_stt::kNames, [&](std::promise<VoidResult> p) {
    return local_stt::Job{local_stt::LoadJob{"k", *files, 1, "cpu", "ru", std::move(p)}};
  }));
  if (!load) std::fprintf(stderr, "load failed: %s\n", load.error().c_str());
  t0 = Clock::now();
  for (int i = 0; i < jobs; ++i) {
    auto samples = audio->samples;  // a job owns its samples, as a command's does
    // Moving from the loop's copy leaves the decoded audio intact for the next job; the copying
    // itself is inside the timed span.
    auto r = flatten(run_job<Result<std::string>>(sender, local_stt::kNames, [&](std::promise<Result<std::string>> p) {
      return local_stt::Job{local_stt::TranscribeJob{std::move(samples), 16000, std::move(p)}};
    }));
    if (!r || *r != "да нет да") std::fprintf(stderr, "unexpected result\n");
  }
  double through = seconds_since(t0) / jobs;
  std::printf("transcription of 2.1 s of audio on the tiny model (%d jobs):\n", jobs);
  std::printf("  library calls alone: %.1f us/job   through the engine: %.1f us/job   overhead: %.1f us/job\n",
              direct * 1e6, through * 1e6, (through - direct) * 1e6);
}

}  // namespace

// The download goes first because peak memory never drops: a model loaded earlier would raise the
// starting figure and could hide growth while streaming.
int main() {
  bench_download();
  bench_engine();
}
