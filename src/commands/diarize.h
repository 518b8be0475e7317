#pragma once
// Speaker identification: voice embeddings from the speech library's speaker
// extractor on the engine thread "diarizer", clustered online into voices
// 1..32 that are merged when they come to look alike.
#include <cstdint>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commands/engine_worker.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

namespace diarize {

struct Cluster {
  std::vector<float> sum;
  std::uint32_t id = 0;
  std::uint32_t count = 0;
};

struct IdentifyOutcome {
  std::optional<std::uint32_t> speaker;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> remaps;  // (from, to) in merge order
};

// f32 throughout, accumulated in index order over the common length.
float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b);
std::vector<float> centroid(const Cluster& c);

inline constexpr float kMinSeconds = 1.6f;
inline constexpr float kNewVoiceSeconds = 2.5f;
inline constexpr float kJoin = 0.5f;
inline constexpr float kWeak = 0.4f;
inline constexpr float kMerge = 0.55f;
inline constexpr std::uint32_t kMaxVoiceId = 32;
inline constexpr std::uint32_t kMergeEvery = 6;

// The clustering of one session.
class Clustering {
 public:
  void reset();
  // Assigns one embedding of a segment of `seconds` length (already at least
  // kMinSeconds long) and runs the merge pass every sixth assignment.
  IdentifyOutcome assign(const std::vector<float>& embedding, float seconds);
  const std::vector<Cluster>& clusters() const { return clusters_; }

 private:
  std::vector<std::pair<std::uint32_t, std::uint32_t>> merge_pass();
  std::vector<Cluster> clusters_;
  std::uint32_t next_id_ = 1;
  std::uint32_t assignments_ = 0;
};

struct LoadJob {
  std::filesystem::path model;
  std::promise<VoidResult> reply;
};
struct IdentifyJob {
  std::vector<float> samples;
  std::uint32_t sample_rate;
  std::promise<Result<IdentifyOutcome>> reply;
};
struct ResetJob {
  std::promise<void> reply;
};
using Job = std::variant<LoadJob, IdentifyJob, ResetJob>;

extern const EngineNames kNames;

Result<std::filesystem::path> model_path(const fw::App& app);
Result<JobSender<Job>> sender(fw::App& app);
void worker_loop(JobReceiver<Job> jobs);

}  // namespace diarize

void register_diarize_commands(Dispatcher& d);

}  // namespace vantorel
