#pragma once
// Local speech recognition: the offline recognizer of the speech library on
// the engine thread "local-stt", the strict WAV decoding shared with speaker
// identification, and the start-up removal of retired models.
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "commands/download.h"
#include "commands/engine_worker.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

struct DecodedAudio {
  std::vector<float> samples;  // mono
  std::uint32_t sample_rate = 0;
};

// Sample rates a WAV file may have; the speech library cannot take others.
inline constexpr std::uint32_t kMinSampleRate = 8'000;
inline constexpr std::uint32_t kMaxSampleRate = 384'000;

// A WAV file's bytes as mono samples at the file's own rate: channels are
// averaged, nothing is resampled.
Result<DecodedAudio> decode_wav(std::string_view bytes);

// The recognizer makes no feature frame of less than 5 ms of sound (80
// samples at 16 kHz), and an encoder-decoder model then crashes the process.
// Audio shorter than one 10 ms frame step (a margin for the resampler's
// rounding) is answered with no text without asking the library.
inline constexpr std::uint32_t kMinAudioMs = 10;
bool too_short_to_hear(std::size_t samples, std::uint32_t sample_rate);

struct ComputeAvailability {
  std::string provider;
  std::string note;
};
// Computed once per process.
const ComputeAvailability& compute_availability();

// "cuda", "coreml" and "directml" stay; anything else is "cpu".
std::string sanitize_provider(const std::optional<std::string>& provider);

// Physical cores of the fast kind (all cores on machines without a hybrid
// design), from /sys; nullopt when unknown. `sys_root` is "/sys" but for tests.
std::optional<int> performance_core_count(const std::filesystem::path& sys_root = "/sys");
// The thread count a load asks for, kept between 1 and the core cap (at most 16).
int recognizer_threads(std::int32_t requested, std::optional<int> cores);

std::string load_key(const std::string& folder, const std::string& language, std::int32_t threads,
                     const std::string& provider);

// Removes the retired model folder at start-up unless the user's own model
// folder points into it; diagnostics go to standard error.
void remove_retired_models(fw::App& app);

namespace local_stt {

struct LoadJob {
  std::string key;
  ModelFiles files;
  std::int32_t num_threads;
  std::string provider;
  std::string language;
  std::promise<VoidResult> reply;
};
struct TranscribeJob {
  std::vector<float> samples;
  std::uint32_t sample_rate;
  std::promise<Result<std::string>> reply;
};
struct UnloadJob {
  std::promise<void> reply;
};
using Job = std::variant<LoadJob, TranscribeJob, UnloadJob>;

extern const EngineNames kNames;

Result<JobSender<Job>> sender(fw::App& app);
void worker_loop(JobReceiver<Job> jobs);

}  // namespace local_stt

void register_local_stt_commands(Dispatcher& d);

}  // namespace vantorel
