#pragma once
// The local models folder, the speech-model catalog, streamed model downloads
// with size caps, and unpacking of model archives that refuses anything that
// could write outside the target folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

// The folder that holds every local model: the data folder / "local-stt-models".
Result<std::filesystem::path> models_root(const fw::App& app);

struct CatalogEntry {
  std::string id;     // also the folder name under models_root
  std::string label;
  std::string note;
  std::string path;   // address path under the speech toolkit's release host
  std::uint32_t size_mb;
  bool recommended;
};

const std::vector<CatalogEntry>& model_catalog();
const CatalogEntry* catalog_entry(std::string_view id);

// Where the models are fetched from: "https://host" of the speech toolkit's
// releases and of the model hub. Build settings; tests pass their own.
struct ModelSources {
  std::string releases;
  std::string hub;
};
const ModelSources& default_model_sources();

// What the download commands use: the build's addresses, unless a test of the
// whole application has pointed them at its loopback server (nullopt undoes it).
ModelSources model_sources();
void override_model_sources_for_tests(std::optional<ModelSources> sources);

// The files of a speech-model folder. With a joiner it is a transducer,
// without one an encoder-decoder model.
struct ModelFiles {
  std::filesystem::path encoder;
  std::filesystem::path decoder;
  std::optional<std::filesystem::path> joiner;
  std::filesystem::path tokens;
};
Result<ModelFiles> scan_model_dir(const std::filesystem::path& dir);
// The first *.onnx name containing `needle` (lower case), preferring an int8 one.
std::optional<std::filesystem::path> find_onnx(const std::filesystem::path& dir, std::string_view needle);

// ---- downloads
inline constexpr std::uint64_t kMiB = 1'048'576;

struct DownloadLimits {
  std::chrono::milliseconds connect_timeout{20'000};
  std::chrono::milliseconds read_timeout{60'000};  // longest wait for any read
  long max_redirects = 10;
  std::string ca_file;  // extra trusted certificates (tests); empty for the system's
};

using ProgressReport = std::function<void(std::uint64_t received, std::uint64_t total)>;

// Streams `url` into `part` under `cap` bytes, reporting every `step` bytes.
// Returns the bytes written; on failure after `part` was created it is deleted.
Result<std::uint64_t> download_file(const std::string& url, const std::filesystem::path& part, std::uint64_t cap,
                                    std::uint64_t step, const ProgressReport& report,
                                    const DownloadLimits& limits = {});

// ---- unpacking
inline constexpr std::uint64_t kMaxArchiveEntries = 20'000;

// Unpacks a bzip2-compressed tar below its top folder into `dest`. Refuses
// unsafe paths, links and special files, more than 20,000 entries and a
// declared total above `cap`, each before anything of that entry is written.
VoidResult extract_tar_bz2(const std::filesystem::path& archive, const std::filesystem::path& dest,
                           std::uint64_t cap);

// "{:.0}" of bytes in mebibytes, as the size messages show it.
std::string mib_text(std::uint64_t bytes);

// ---- the three download commands
inline constexpr const char* kSpeakerModelFile = "speaker-eres2netv2.onnx";
inline constexpr const char* kSpeakerModelPart = "speaker-eres2netv2.onnx.part";
inline constexpr std::string_view kSpeakerModelPath =
    "/k2-fsa/sherpa-onnx/releases/download/speaker-recongition-models/"
    "3dspeaker_speech_eres2netv2_sv_zh-cn_16k-common.onnx";
inline constexpr std::uint64_t kSpeakerModelCap = 96 * kMiB;

inline constexpr const char* kQdetectTokenizerFile = "qdetect-tokenizer.json";
inline constexpr const char* kQdetectTokenizerPart = "qdetect-tokenizer.part";
inline constexpr std::string_view kQdetectTokenizerPath = "/Qwen/Qwen2.5-0.5B-Instruct/resolve/main/tokenizer.json";
inline constexpr std::uint64_t kQdetectTokenizerCap = 32 * kMiB;
inline constexpr const char* kQdetectModelFile = "qdetect-qwen2.5-0.5b-q4_k_m.gguf";
inline constexpr const char* kQdetectModelPart = "qdetect-qwen2.5-0.5b-q4_k_m.part";
inline constexpr std::string_view kQdetectModelPath =
    "/Qwen/Qwen2.5-0.5B-Instruct-GGUF/resolve/main/qwen2.5-0.5b-instruct-q4_k_m.gguf";
inline constexpr std::uint64_t kQdetectModelCap = 512 * kMiB;

// The progress payloads, keys in wire order; `id` only for speech models.
Json progress_payload(const std::optional<std::string>& id, const char* phase, std::uint64_t received,
                      std::uint64_t total, const std::optional<std::string>& message = std::nullopt);

namespace local_stt {
void emit_progress(fw::App& app, const Json& payload);
}
namespace diarize {
void emit_progress(fw::App& app, const Json& payload);
}
namespace qdetect {
void emit_progress(fw::App& app, const Json& payload);
}

// The command bodies, with the sources and limits as parameters.
VoidResult install_speech_model(fw::App& app, const std::string& id, const ModelSources& sources,
                                const DownloadLimits& limits = {});
VoidResult install_speaker_model(fw::App& app, const ModelSources& sources, const DownloadLimits& limits = {});
VoidResult install_qdetect_model(fw::App& app, const ModelSources& sources, const DownloadLimits& limits = {});

void register_download_commands(Dispatcher& d);

}  // namespace vantorel
