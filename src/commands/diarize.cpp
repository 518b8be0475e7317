/*
 * Tells speakers apart in pieces of audio: a speech library turns each piece into an embedding,
 * and clustering by cosine similarity gives it a speaker number. The load, reset and identify
 * commands do not touch the model; each hands a job with a promise to the worker, and worker_loop
 * answers it. The engine with its native extractor and clusters is local to worker_loop, so it
 * needs no lock. A load must succeed before identify can work, while a reset forgets the voices
 * but keeps the model. Clusters merged along the way come back as remaps, which the identify
 * command emits as events.
 */
#include "commands/diarize.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "commands/download.h"
#include "commands/local_stt.h"
#include "framework/app.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"
#include "platform/model_probe.h"
#include "platform/sherpa_api.h"
#include "util/base64.h"
#include "util/lazy_library.h"

namespace fs = std::filesystem;

namespace vantorel {
namespace diarize {

// ---------------------------------------------------------------- clustering

float cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t n = std::min(a.size(), b.size());
  float dot = 0.0f, na = 0.0f, nb = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    dot += a[i] * b[i];
    na += a[i] * a[i];
    nb += b[i] * b[i];
  }
  // na and nb are squared lengths. A zero or empty vector has no direction, so it gives 0.0
  // instead of a division by zero.
  if (na > FLT_EPSILON && nb > FLT_EPSILON) return dot / (std::sqrt(na) * std::sqrt(nb));
  return 0.0f;
}

// The mean of the embeddings added so far. The count must not be 0; clusters start at 1 and only
// grow.
std::vector<float> centroid(const Cluster& c) {
  const float inv = 1.0f / static_cast<float>(c.count);
  std::vector<float> out(c.sum.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = c.sum[i] * inv;
  return out;
}

namespace {

// The IEEE total order of f32 as a signed integer key (-0.0 sorts below +0.0).
std::int32_t total_order_key(float f) {
  std::int32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // For a negative number the mask is 0x7FFFFFFF, which flips all bits but the sign, so larger
  // magnitudes sort lower; positive numbers stay as they are. -1.0 becomes 0xC07FFFFF and -2.0
  // becomes 0xBFFFFFFF, which is less as a signed integer.
  bits ^= static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  return bits;
}

void add_into(std::vector<float>& sum, const std::vector<float>& v) {
  const std::size_t n = std::min(sum.size(), v.size());
  for (std::size_t i = 0; i < n; ++i) sum[i] += v[i];
}

}  // namespace

// Numbering starts again at 1, so a speaker number given before a reset says nothing about the
// same number after it.
void Clustering::reset() {
  clusters_.clear();
  next_id_ = 1;
  assignments_ = 0;
}

// Tries the outcomes in a fixed order: join a close cluster, else open a new one if the piece is
// long enough and numbers remain, else accept a weak match, else name no speaker. The order
// matters, since a long piece that matches only weakly becomes a new voice, while a short one is
// lent to the nearest cluster.
IdentifyOutcome Clustering::assign(const std::vector<float>& e, float seconds) {
  Cluster* best = nullptr;
  float best_sim = 0.0f;
  for (auto& c : clusters_) {
    float s = cosine_similarity(centroid(c), e);
    // On equal similarities the later cluster wins.
    if (!best || !(total_order_key(best_sim) > total_order_key(s))) {
      best = &c;
      best_sim = s;
    }
  }
  IdentifyOutcome out;
  if (best && best_sim >= kJoin) {
    // Only a close match feeds the cluster. The weak branch below returns the id without adding
    // the embedding, so doubtful audio does not shift the centroid.
    add_into(best->sum, e);
    best->count += 1;
    out.speaker = best->id;
  } else if (seconds >= kNewVoiceSeconds && next_id_ < kMaxVoiceId + 1) {
    clusters_.push_back(Cluster{e, next_id_, 1});
    out.speaker = next_id_;
    next_id_ += 1;
  } else if (best && best_sim >= kWeak) {
    out.speaker = best->id;
  } else {
    // Leaves before the counter, so pieces without a speaker do not bring the next merge pass
    // closer.
    return out;
  }
  assignments_ += 1;
  if (assignments_ >= kMergeEvery) {
    assignments_ = 0;
    out.remaps = merge_pass();
  }
  return out;
}

// Merges one pair at a time and starts over, because the kept centroid has moved and may now match
// others. Each merge removes a cluster, so the loop ends. Remaps must be applied in order: {3, 2}
// followed by {2, 1} takes speaker 3 to 1.
std::vector<std::pair<std::uint32_t, std::uint32_t>> Clustering::merge_pass() {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> remaps;
  for (bool merged = true; merged;) {
    merged = false;
    for (std::size_t i = 0; i < clusters_.size() && !merged; ++i) {
      for (std::size_t j = i + 1; j < clusters_.size(); ++j) {
        if (cosine_similarity(centroid(clusters_[i]), centroid(clusters_[j])) >= kMerge) {
          // Ascending ids: the kept one is always i.
          Cluster gone = std::move(clusters_[j]);
          // The cluster was moved out first because erase shifts the later ones down; i is less
          // than j, so clusters_[i] still names the kept one.
          clusters_.erase(clusters_.begin() + static_cast<std::ptrdiff_t>(j));
          add_into(clusters_[i].sum, gone.sum);
          clusters_[i].count += gone.count;
          remaps.emplace_back(gone.id, clusters_[i].id);
          merged = true;
          break;
        }
      }
    }
  }
  return remaps;
}

// ---------------------------------------------------------------- engine

const EngineNames kNames{"diarizer", "поток диаризации недоступен", "поток диаризации завершился",
                         "spawn diarizer worker"};

Result<fs::path> model_path(const fw::App& app) {
  auto root = models_root(app);
  if (!root) return err(root.error());
  return *root / kSpeakerModelFile;
}

Result<JobSender<Job>> sender(fw::App& app) {
  auto& state = app.state<Diarizer>();
  return engine_sender<Job>(state.mu, state.sender, kNames, worker_loop);
}

namespace {

class Engine {
 public:
  // Runs when worker_loop returns, so the native extractor is freed on the thread that used it.
  ~Engine() {
    if (extractor_) SherpaOnnxDestroySpeakerEmbeddingExtractor(extractor_);
  }

  VoidResult load(const fs::path& model) {
    // A second load succeeds without looking at `model` and keeps the known voices.
    if (extractor_) return {};
    const std::string path = model.string();
    const std::string provider = compute_availability().provider;
    const std::string failure = "не удалось загрузить модель диаризации";
    // The file has to pass the probe before the library is loaded and an extractor is built from
    // it.
    if (probe_model({"speaker", path, "2", provider}) != ProbeOutcome::usable) return err(failure);
    if (auto library = speech_library().load(); !library) return err(library.error());
    // The config holds raw pointers into `path` and `provider`, so both strings must stay alive
    // until the extractor has been created.
    SherpaOnnxSpeakerEmbeddingExtractorConfig c{path.c_str(), 2, 0, provider.c_str()};
    try {
      extractor_ = SherpaOnnxCreateSpeakerEmbeddingExtractor(&c);
    } catch (...) {
      extractor_ = nullptr;
    }
    if (!extractor_) return err(failure);
    dim_ = SherpaOnnxSpeakerEmbeddingExtractorDim(extractor_);
    // extract uses the dimension as the embedding's length, so a value of 0 or less is useless.
    // Clearing the pointer lets a later load try again and makes identify refuse until then.
    if (dim_ <= 0) {
      SherpaOnnxDestroySpeakerEmbeddingExtractor(extractor_);
      extractor_ = nullptr;
      return err(failure);
    }
    clustering_.reset();
    return {};
  }

  Result<IdentifyOutcome> identify(const IdentifyJob& job) {
    if (!extractor_) return err("модель диаризации не загружена");
    // A sample rate of 0 is treated as 1 to avoid dividing by zero. 48'000 samples at 16'000 per
    // second give 3.0 seconds.
    const float seconds =
        static_cast<float>(job.samples.size()) / static_cast<float>(std::max<std::uint32_t>(job.sample_rate, 1));
    // Too little audio is a success without a speaker, not an error, and it leaves the clusters
    // untouched.
    if (seconds < kMinSeconds) return IdentifyOutcome{};
    auto embedding = extract(job);
    if (!embedding) return err("diarize stream failed");
    if (embedding->empty()) return IdentifyOutcome{};
    return clustering_.assign(*embedding, seconds);
  }

  void reset() { clustering_.reset(); }

 private:
  // nullopt when no stream could be made; empty when there is no embedding.
  std::optional<std::vector<float>> extract(const IdentifyJob& job) {
    // Declared outside the try block so that the stream is destroyed after an exception as well.
    const SherpaOnnxOnlineStream* stream = nullptr;
    std::vector<float> out;
    try {
      stream = SherpaOnnxSpeakerEmbeddingExtractorCreateStream(extractor_);
      if (!stream) return std::nullopt;
      SherpaOnnxOnlineStreamAcceptWaveform(stream, static_cast<std::int32_t>(job.sample_rate), job.samples.data(),
                                           static_cast<std::int32_t>(job.samples.size()));
      SherpaOnnxOnlineStreamInputFinished(stream);
      if (SherpaOnnxSpeakerEmbeddingExtractorIsReady(extractor_, stream) == 1) {
        if (const float* e = SherpaOnnxSpeakerEmbeddingExtractorComputeEmbedding(extractor_, stream)) {
          // The values are copied out before the library's own buffer is released on the next
          // line.
          out.assign(e, e + std::max(dim_, 0));
          SherpaOnnxSpeakerEmbeddingExtractorDestroyEmbedding(e);
        }
      }
    } catch (...) {
      out.clear();
    }
    if (stream) SherpaOnnxDestroyOnlineStream(stream);
    return out;
  }

  const SherpaOnnxSpeakerEmbeddingExtractor* extractor_ = nullptr;
  std::int32_t dim_ = 0;
  Clustering clustering_;
};

}  // namespace

// Takes one job at a time until next() yields nothing, and the engine is destroyed on return. Each
// branch must fulfil its promise, because the caller's future gets its answer from there.
void worker_loop(JobReceiver<Job> jobs) {
  Engine engine;
  while (auto job = jobs.next()) {
    std::visit(
        [&](auto& j) {
          using T = std::decay_t<decltype(j)>;
          if constexpr (std::is_same_v<T, LoadJob>) {
            j.reply.set_value(engine.load(j.model));
          } else if constexpr (std::is_same_v<T, IdentifyJob>) {
            j.reply.set_value(engine.identify(j));
          } else {
            engine.reset();
            j.reply.set_value();
          }
        },
        *job);
  }
}

}  // namespace diarize

// ---------------------------------------------------------------- commands

namespace {

// The error_code overload does not throw; a path that cannot be examined counts as not being a
// regular file.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

Result<Json> status_command(CommandCall& c) {
  auto path = diarize::model_path(c.app);
  if (!path) return err(path.error());
  // sizeMb is a fixed figure, not measured, so it is also there before the download.
  return Json{{"downloaded", regular_file(*path)}, {"sizeMb", 68}, {"path", path->string()}};
}

Result<Json> load_command(CommandCall& c) {
  auto path = diarize::model_path(c.app);
  if (!path) return err(path.error());
  // Checked ahead of the job so that a missing download gets a message saying where to fetch it,
  // not the general load failure.
  if (!regular_file(*path)) return err("модель диаризации не скачана — «Настройки → Транскрипция → Расширенные»");
  // There are two layers of failure, the worker being unavailable and the load itself failing;
  // flatten makes one result of them.
  auto r = flatten(run_job<VoidResult>(diarize::sender(c.app), diarize::kNames, [&](std::promise<VoidResult> p) {
    return diarize::Job{diarize::LoadJob{*path, std::move(p)}};
  }));
  if (!r) return err(r.error());
  return Json(nullptr);
}

Result<Json> reset_command(CommandCall& c) {
  auto r = run_job<void>(diarize::sender(c.app), diarize::kNames,
                         [](std::promise<void> p) { return diarize::Job{diarize::ResetJob{std::move(p)}}; });
  if (!r) return err(r.error());
  return Json(nullptr);
}

Result<Json> identify_command(CommandCall& c) {
  auto bytes = base64_decode(c.args.str("audioBase64"));
  if (!bytes) return err("bad audio payload: Invalid Base64 text");
  auto audio = decode_wav(*bytes);
  if (!audio) return err(audio.error());
  auto r = flatten(run_job<Result<diarize::IdentifyOutcome>>(
      diarize::sender(c.app), diarize::kNames, [&](std::promise<Result<diarize::IdentifyOutcome>> p) {
        return diarize::Job{diarize::IdentifyJob{std::move(audio->samples), audio->sample_rate, std::move(p)}};
      }));
  if (!r) return err(r.error());
  // Sent in the order of the merges, which chained remaps depend on, and before the command
  // returns its speaker.
  for (const auto& [from, to] : r->remaps) c.app.emit("diarize:remap", Json{{"from", from}, {"to", to}});
  // null tells the caller that no speaker was assigned, for instance because the piece was too
  // short.
  return r->speaker ? Json(*r->speaker) : Json(nullptr);
}

}  // namespace

void register_diarize_commands(Dispatcher& d) {
  // Status only looks at the file system; the other three wait for the worker's answer and so run
  // on the blocking pool.
  d.bind("diarize_status", {status_command});
  d.bind("diarize_load", {load_command, {}, Runner::blocking_pool});
  d.bind("diarize_reset", {reset_command, {}, Runner::blocking_pool});
  d.bind("diarize_identify", {identify_command, {}, Runner::blocking_pool});
}

}  // namespace vantorel
