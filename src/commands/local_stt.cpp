/*
 * Turns speech into text with model files on this machine, through the sherpa-onnx library. The
 * load, transcribe and unload commands pack their arguments and a promise into a job and wait for
 * the reply; worker_loop owns the Engine and takes its jobs one after another, so the recognizer
 * handle needs no lock. A model has to be loaded before audio is transcribed, otherwise the job
 * answers with an error. The rest prepares that work: decoding WAV to mono, choosing a thread
 * count, listing models and deleting a retired one.
 */
#include "commands/local_stt.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>

#include "framework/app.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"
#include "platform/model_probe.h"
#include "platform/sherpa_api.h"
#include "util/base64.h"
#include "util/wav.h"
#include "util/lazy_library.h"

namespace fs = std::filesystem;

namespace vantorel {

// ---------------------------------------------------------------- audio

Result<DecodedAudio> decode_wav(std::string_view bytes) {
  auto format = read_wav_format(bytes);
  if (!format) return err("bad WAV: " + format.error());
  // The speech library resamples to 16 kHz itself; rates far outside the
  // usual ones make it crash (beyond 2^31 Hz) or work for minutes on a few
  // samples (a handful of Hz).
  if (format->sample_rate < kMinSampleRate || format->sample_rate > kMaxSampleRate)
    return err("bad WAV: unsupported sample rate " + std::to_string(format->sample_rate) + " Hz");
  auto samples = read_wav_samples(bytes, *format);
  if (!samples) return err(samples.error());
  DecodedAudio out;
  out.sample_rate = format->sample_rate;
  const std::size_t channels = format->channels;
  if (channels == 1) {
    out.samples = std::move(samples).value();
    return out;
  }
  const auto& in = *samples;
  // Rounded up to count an incomplete last group: 5 values in 2 channels give (5 + 1) / 2 = 3
  // output samples.
  out.samples.reserve((in.size() + channels - 1) / channels);
  for (std::size_t i = 0; i < in.size(); i += channels) {
    // Channels are interleaved and averaged into one: the stereo values 0.5, 0.1, 0.4 become 0.3
    // and then 0.2.
    float sum = 0.0f;
    for (std::size_t k = i; k < std::min(i + channels, in.size()); ++k) sum += in[k];
    // A trailing incomplete group is divided by the full channel count too.
    out.samples.push_back(sum / static_cast<float>(channels));
  }
  return out;
}

// ---------------------------------------------------------------- compute

const ComputeAvailability& compute_availability() {
  static const ComputeAvailability value{"cpu", "GPU-ускорение DirectML доступно только на Windows."};
  return value;
}

// A missing or unknown name falls back to the CPU, so the load key holds one of four known names.
std::string sanitize_provider(const std::optional<std::string>& provider) {
  if (provider && (*provider == "cuda" || *provider == "coreml" || *provider == "directml")) return *provider;
  return "cpu";
}

namespace {

// A file that is missing or cannot be read gives an empty line, which the callers take as "not
// listed".
std::string read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// "0-3,8,10-11" -> the listed numbers.
std::vector<int> parse_cpu_list(const std::string& text) {
  std::vector<int> out;
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.empty()) continue;
    auto dash = item.find('-');
    try {
      // Without a dash the substring runs to the end of the item, so "8" is read whole and becomes
      // the range 8 to 8.
      int a = std::stoi(item.substr(0, dash));
      int b = dash == std::string::npos ? a : std::stoi(item.substr(dash + 1));
      // A range adds at most 4096 numbers, so a damaged list such as "0-99999999" cannot fill the
      // memory.
      for (int i = a; i <= b && i - a < 4096; ++i) out.push_back(i);
    } catch (...) {
      // One unreadable number discards the whole list; performance_core_count then tries the
      // online list or reports nothing.
      return {};
    }
  }
  return out;
}

}  // namespace

// Counts physical cores, not logical ones, by collecting distinct pairs of package and core id.
// Four CPUs in package 0 with core ids 0, 0, 1, 1 make two cores. The package belongs to the pair
// because core ids can repeat between sockets. An empty result means the count is unknown, so a
// returned number is at least 1.
std::optional<int> performance_core_count(const fs::path& sys_root) {
  const fs::path cpus = sys_root / "devices" / "system" / "cpu";
  std::vector<int> ids;
  // Hybrid processors list their fast cores apart.
  std::string fast = read_line(sys_root / "devices" / "cpu_core" / "cpus");
  if (!fast.empty()) ids = parse_cpu_list(fast);
  if (ids.empty()) ids = parse_cpu_list(read_line(cpus / "online"));
  std::set<std::pair<std::string, std::string>> cores;
  for (int id : ids) {
    fs::path topo = cpus / ("cpu" + std::to_string(id)) / "topology";
    std::string package = read_line(topo / "physical_package_id");
    std::string core = read_line(topo / "core_id");
    if (core.empty()) continue;
    cores.emplace(package, core);
  }
  if (cores.empty()) return std::nullopt;
  return static_cast<int>(cores.size());
}

// The request is held between 1 and the core count, itself limited to 16. Asking for 8 on 6 cores
// gives 6, asking for 32 with an unknown count gives 16, and 0 or a negative number gives 1.
int recognizer_threads(std::int32_t requested, std::optional<int> cores) {
  int cap = cores ? std::min(*cores, 16) : 16;
  if (requested < 1) return 1;
  return std::min<int>(requested, cap);
}

// Compares durations by multiplying instead of dividing, so nothing is rounded away, and in 64
// bits, so long audio does not overflow. At 16000 Hz, 1600 samples are 100 ms: 1600 * 1000 is set
// against kMinAudioMs * 16000. A rate of 0 counts as too short.
bool too_short_to_hear(std::size_t samples, std::uint32_t sample_rate) {
  return sample_rate == 0 || static_cast<std::uint64_t>(samples) * 1000 < std::uint64_t{kMinAudioMs} * sample_rate;
}

// Engine::load compares this text to decide whether the loaded model can stay, so a setting that
// needs a reload has to be part of it. The thread number is the requested one, before
// recognizer_threads limits it.
std::string load_key(const std::string& folder, const std::string& language, std::int32_t threads,
                     const std::string& provider) {
  return folder + "|" + language + "|" + std::to_string(threads) + "|" + provider;
}

// ---------------------------------------------------------------- retired models

namespace {

// Compares whole path components, so "/models/a-2" does not lie within "/models/a" as a plain text
// prefix would suggest. A folder lies within itself.
bool lies_within(const fs::path& inner, const fs::path& outer) {
  std::error_code e1, e2;
  fs::path a = fs::canonical(inner, e1), b = fs::canonical(outer, e2);
  // If either path cannot be resolved, both are compared as written; a resolved path set against
  // an unresolved one could differ merely through a symbolic link.
  if (e1 || e2) {
    a = inner;
    b = outer;
  }
  auto ia = a.begin(), ib = b.begin();
  for (; ib != b.end(); ++ia, ++ib) {
    if (ia == a.end() || *ia != *ib) return false;
  }
  return true;
}

}  // namespace

void remove_retired_models(fw::App& app) {
  auto root = models_root(app);
  if (!root) return;
  std::optional<fs::path> user_folder;
  auto store = app.stores().open("settings.json");
  if (store && store->loaded_ok()) {
    if (auto v = store->get("localSttCustomDir"); v && v->is_string()) {
      std::string s = v->get<std::string>();
      auto b = s.find_first_not_of(" \t\r\n\f\v");
      auto e = s.find_last_not_of(" \t\r\n\f\v");
      if (b != std::string::npos) user_folder = fs::path(s.substr(b, e - b + 1));
    }
  }
  const std::string id = "whisper-large-v3-turbo";
  fs::path retired = *root / id;
  std::error_code ec;
  // A missing folder ends the work quietly, so calling this again after the removal does nothing.
  if (!fs::is_directory(retired, ec)) return;
  // The user's own folder may be the retired one or sit inside it; removing it would delete the
  // model they chose.
  if (user_folder && lies_within(*user_folder, retired)) {
    std::fprintf(stderr, "[local_stt] retired model %s kept: «своя папка» points at it\n", id.c_str());
    return;
  }
  fs::remove_all(retired, ec);
  if (ec)
    std::fprintf(stderr, "[local_stt] could not remove retired model %s: %s\n", id.c_str(), ec.message().c_str());
  else
    std::fprintf(stderr, "[local_stt] removed retired model %s\n", id.c_str());
}

// ---------------------------------------------------------------- engine

namespace local_stt {

const EngineNames kNames{"local-stt", "локальный STT-поток недоступен", "локальный STT-поток завершился",
                         "spawn local-stt worker"};

Result<JobSender<Job>> sender(fw::App& app) {
  auto& state = app.state<LocalStt>();
  return engine_sender<Job>(state.mu, state.sender, kNames, worker_loop);
}

namespace {

struct Recognizer {
  const SherpaOnnxOfflineRecognizer* handle = nullptr;
  std::string key;
};

// What identifies a model on disk for the one-time probe.
std::string file_signature(const fs::path& p) {
  // Size and modification time stand for the content, so a replaced file gets a new signature and
  // its model is probed again.
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return p.string() + "?";
  return p.string() + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// Holds at most one recognizer and does no locking of its own; worker_loop is its single user and
// passes it one job at a time.
class Engine {
 public:
  ~Engine() { unload(); }

  // Keeps the current model when the key matches. Otherwise the order is: free the old model, fill
  // the configuration, probe the files once, load the library, create the recognizer. A failure at
  // any of these later steps leaves no model loaded, so transcribe reports an error until a load
  // succeeds.
  VoidResult load(const LoadJob& job) {
    if (loaded_.handle && loaded_.key == job.key) return {};
    // Freed first, so that two large models are not held in memory together.
    unload();
    const std::string failure = "не удалось загрузить модель из " + job.files.encoder.parent_path().string() +
                                " — проверьте, что файлы модели целы";
    const int threads = recognizer_threads(job.num_threads, performance_core_count());
    // The configuration stores bare pointers into these strings, so they must live until the
    // recognizer has been created.
    const std::string encoder = job.files.encoder.string(), decoder = job.files.decoder.string();
    const std::string joiner = job.files.joiner ? job.files.joiner->string() : "";
    const std::string tokens = job.files.tokens.string();
    const std::string provider = job.files.joiner ? compute_availability().provider : "cpu";

    SherpaOnnxOfflineRecognizerConfig c;
    // Fields not set below must be zero or null, which the library reads as "use the default";
    // stray values would be taken as settings or pointers.
    std::memset(&c, 0, sizeof c);
    c.feat_config.sample_rate = 16000;
    c.feat_config.feature_dim = 80;
    c.model_config.tokens = tokens.c_str();
    c.model_config.num_threads = threads;
    c.model_config.provider = provider.c_str();
    // A joiner file marks a transducer model; without one the files are loaded as a Whisper model,
    // and that is the branch that uses the language.
    if (job.files.joiner) {
      c.model_config.transducer.encoder = encoder.c_str();
      c.model_config.transducer.decoder = decoder.c_str();
      c.model_config.transducer.joiner = joiner.c_str();
      c.model_config.model_type = "nemo_transducer";
    } else {
      c.model_config.whisper.encoder = encoder.c_str();
      c.model_config.whisper.decoder = decoder.c_str();
      c.model_config.whisper.language = job.language.c_str();
      c.model_config.whisper.task = "transcribe";
    }

    // Thread count and provider are left out, so changing just those reloads the model without
    // another probe.
    std::string signature = file_signature(job.files.encoder) + "|" + file_signature(job.files.decoder) + "|" +
                            (joiner.empty() ? "-" : file_signature(joiner)) + "|" + file_signature(tokens) + "|" +
                            job.language;
    // A damaged model can crash the process that loads it, so the first attempt is made in a child
    // process. Success alone is remembered: a model that failed is probed again at the next load,
    // for instance after its files were downloaded anew.
    if (!probed_.count(signature)) {
      auto outcome = probe_model({"recognizer", encoder, decoder, joiner.empty() ? "-" : joiner, tokens,
                                  std::to_string(threads), provider, job.language});
      if (outcome != ProbeOutcome::usable) return err(failure);
      probed_.insert(signature);
    }
    if (auto library = speech_library().load(); !library) return err(library.error());
    const SherpaOnnxOfflineRecognizer* handle = nullptr;
    try {
      handle = SherpaOnnxCreateOfflineRecognizer(&c);
    } catch (...) {
      handle = nullptr;
    }
    if (!handle) return err(failure);
    // Set last, so the key never names a model that failed to load.
    loaded_ = {handle, job.key};
    return {};
  }

  // Each call gets its own stream on the shared recognizer, so no audio carries over from one job
  // to the next.
  Result<std::string> transcribe(const TranscribeJob& job) {
    if (!loaded_.handle) return err("локальная модель не загружена");
    // Too short for a single feature frame: an encoder-decoder model crashes
    // the process on it, and no model hears words in it.
    if (too_short_to_hear(job.samples.size(), job.sample_rate)) return std::string();
    std::string text;
    const SherpaOnnxOfflineStream* stream = nullptr;
    const char* json = nullptr;
    try {
      stream = SherpaOnnxCreateOfflineStream(loaded_.handle);
      if (stream) {
        SherpaOnnxAcceptWaveformOffline(stream, static_cast<std::int32_t>(job.sample_rate), job.samples.data(),
                                        static_cast<std::int32_t>(job.samples.size()));
        SherpaOnnxDecodeOfflineStream(loaded_.handle, stream);
        json = SherpaOnnxGetOfflineStreamResultAsJson(stream);
      }
    } catch (...) {
      // No result: the reply is the empty text.
    }
    if (json) {
      // A reply that does not parse or has no "text" string leaves the result empty.
      if (auto parsed = parse_json(json); parsed && parsed->is_object() && (*parsed)["text"].is_string())
        text = (*parsed)["text"].get<std::string>();
      // The library allocated the text and the stream, so its own functions must free them. This
      // stands after the try block so that an exception during decoding still releases the stream.
      SherpaOnnxDestroyOfflineStreamResultJson(json);
    }
    if (stream) SherpaOnnxDestroyOfflineStream(stream);
    return text;
  }

  void unload() {
    if (loaded_.handle) SherpaOnnxDestroyOfflineRecognizer(loaded_.handle);
    // Clears the key together with the handle, so a freed handle is not used or destroyed again.
    loaded_ = {};
  }

 private:
  Recognizer loaded_;
  std::set<std::string> probed_;  // models that loaded in a child process once
};

}  // namespace

// Runs until the queue yields no more jobs; the Engine is then destroyed and frees its model. Each
// job's promise is fulfilled here, because a command is waiting on it.
void worker_loop(JobReceiver<Job> jobs) {
  Engine engine;
  while (auto job = jobs.next()) {
    std::visit(
        [&](auto& j) {
          using T = std::decay_t<decltype(j)>;
          if constexpr (std::is_same_v<T, LoadJob>) {
            j.reply.set_value(engine.load(j));
          } else if constexpr (std::is_same_v<T, TranscribeJob>) {
            j.reply.set_value(engine.transcribe(j));
          } else {
            engine.unload();
            j.reply.set_value();
          }
        },
        *job);
  }
}

}  // namespace local_stt

// ---------------------------------------------------------------- commands

namespace {

std::string trimmed(const std::string& s) {
  auto b = s.find_first_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  auto e = s.find_last_not_of(" \t\r\n\f\v");
  return s.substr(b, e - b + 1);
}

// A model counts as downloaded when scan_model_dir accepts its folder, not merely because the
// folder exists.
Result<Json> models_list(fw::App& app) {
  auto root = models_root(app);
  if (!root) return err(root.error());
  Json list = Json::array();
  for (const auto& row : model_catalog()) {
    fs::path folder = *root / row.id;
    list.push_back(Json{{"id", row.id},
                        {"label", row.label},
                        {"note", row.note},
                        {"sizeMb", row.size_mb},
                        {"recommended", row.recommended},
                        {"downloaded", scan_model_dir(folder).ok()},
                        {"path", folder.string()}});
  }
  return list;
}

// A folder named by the user wins over a catalog id, and one made of blanks counts as absent. With
// dir "  " and a modelId, the catalog model is loaded.
Result<Json> load_command(CommandCall& c) {
  fs::path folder;
  auto dir = c.args.opt_str("dir");
  auto model_id = c.args.opt_str("modelId");
  if (dir && !trimmed(*dir).empty()) {
    folder = trimmed(*dir);
  } else if (model_id && !model_id->empty()) {
    // The id is looked up before it becomes part of a path, so text that is no catalog id never
    // reaches the file system.
    const CatalogEntry* entry = catalog_entry(*model_id);
    if (!entry) return err("неизвестная модель «" + *model_id + "»");
    auto root = models_root(c.app);
    if (!root) return err(root.error());
    folder = *root / *model_id;
    // Scanned here as well as below, so that a catalog model gets a message saying where to
    // download it, while a user's folder gets the scanner's own error.
    if (!scan_model_dir(folder))
      return err("модель «" + entry->label + "» не скачана — откройте «Настройки → Транскрипция» и нажмите «Скачать»");
  } else {
    return err("модель не выбрана");
  }
  auto files = scan_model_dir(folder);
  if (!files) return err(files.error());
  const std::string language = c.args.str("language");
  const auto threads = static_cast<std::int32_t>(c.args.integer("numThreads"));
  const std::string provider = sanitize_provider(c.args.opt_str("provider"));
  std::string key = load_key(folder.string(), language, threads, provider);
  // Two kinds of failure arrive here, a worker that cannot take the job and a load that failed;
  // flatten folds them into one result.
  auto r = flatten(run_job<VoidResult>(local_stt::sender(c.app), local_stt::kNames, [&](std::promise<VoidResult> p) {
    return local_stt::Job{local_stt::LoadJob{key, *files, threads, provider, language, std::move(p)}};
  }));
  if (!r) return err(r.error());
  return Json(nullptr);
}

Result<Json> transcribe_command(CommandCall& c) {
  auto bytes = base64_decode(c.args.str("audioBase64"));
  if (!bytes) return err("bad audio payload: Invalid Base64 text");
  auto audio = decode_wav(*bytes);
  if (!audio) return err(audio.error());
  auto r = flatten(run_job<Result<std::string>>(
      local_stt::sender(c.app), local_stt::kNames, [&](std::promise<Result<std::string>> p) {
        // The samples are moved, not copied, so audio must not be read after this call.
        return local_stt::Job{local_stt::TranscribeJob{std::move(audio->samples), audio->sample_rate, std::move(p)}};
      }));
  if (!r) return err(r.error());
  return Json(*r);
}

Result<Json> unload_command(CommandCall& c) {
  // Unloading has no outcome of its own, so a failure here concerns the worker and nothing needs
  // flattening.
  auto r = run_job<void>(local_stt::sender(c.app), local_stt::kNames, [](std::promise<void> p) {
    return local_stt::Job{local_stt::UnloadJob{std::move(p)}};
  });
  if (!r) return err(r.error());
  return Json(nullptr);
}

}  // namespace

void register_local_stt_commands(Dispatcher& d) {
  d.bind("local_stt_models", {[](CommandCall& c) { return models_list(c.app); }});
  d.bind("local_stt_compute", {[](CommandCall&) -> Result<Json> {
           const auto& a = compute_availability();
           return Json{{"provider", a.provider}, {"label", "CPU"}, {"detail", a.note}};
         }});
  // These three wait for the worker's reply, and loading or decoding can take long, so they run on
  // the blocking pool.
  d.bind("local_stt_load", {load_command, {}, Runner::blocking_pool});
  d.bind("local_stt_transcribe", {transcribe_command, {}, Runner::blocking_pool});
  d.bind("local_stt_unload", {unload_command, {}, Runner::blocking_pool});
}

}  // namespace vantorel
