#pragma once
// The question detector's loaded state and its three jobs, as the worker
// thread runs them. Only that thread touches a `LoadedDetector`.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "commands/qdetect/detector.h"
#include "commands/qdetect/llama_decoder.h"
#include "util/result.h"

namespace vantorel::qdetect {

struct LoadedDetector {
  std::unique_ptr<Decoder> decoder;
  std::unique_ptr<TextTokenizer> tokenizer;
  std::uint32_t end_of_turn = kDefaultEndOfTurn;
};

// Opens the model file, reads its GGUF content, builds the model, reads the
// tokenizer; each stage fails with its own message and the cause.
Result<LoadedDetector> load_detector(const std::filesystem::path& model, const std::filesystem::path& tokenizer,
                                     const DecoderOptions& options = {});

class DetectorEngine {
 public:
  explicit DetectorEngine(DecoderOptions options = {}) : options_(options) {}
  // A load while loaded succeeds at once and keeps what is loaded.
  VoidResult load(const std::filesystem::path& model, const std::filesystem::path& tokenizer);
  void unload() { loaded_.reset(); }
  Result<bool> classify(std::string_view text);
  bool loaded() const { return loaded_.has_value(); }

 private:
  DecoderOptions options_;
  std::optional<LoadedDetector> loaded_;
};

}  // namespace vantorel::qdetect
