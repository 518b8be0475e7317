#pragma once
// The decoder over the tensor library: a quantized Qwen2 model read from a
// GGUF file, with its weights and key/value cache on the CPU.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "commands/qdetect/cpu_share.h"
#include "commands/qdetect/detector.h"
#include "util/result.h"

struct llama_model;
struct llama_context;
struct gguf_context;

namespace vantorel::qdetect {

// Where the library's warnings and errors go: "[qdetect] ..." lines of the
// application log in `log_dir` (empty: dropped). Never standard error.
void route_library_log(const std::filesystem::path& log_dir);

// The GGUF metadata and tensor table, read from an open file.
class GgufContent {
 public:
  // The error text is the library's.
  static Result<GgufContent> read(std::FILE* file);
  std::int64_t tensor_count() const;

 private:
  struct Free {
    void operator()(gguf_context* c) const;
  };
  std::unique_ptr<gguf_context, Free> ctx_;
};

struct DecoderOptions {
  int threads = 0;  // 0: chosen before each run from the cores free just before it (CpuShare)
  std::uint32_t context = 2048;  // tokens held by the cache (a prompt is at most ~1,300)
  // Keep the cached context shared with the previous run at position 0 (in
  // whole blocks of kReuseBlock tokens) instead of computing it again: the
  // fixed system prompt is then computed once.
  bool reuse_prefix = true;
};

class LlamaDecoder final : public Decoder {
 public:
  // Tokens shared with the previous run are reused in blocks of this size, so
  // the rest of a batch lines up with the kernels' row groups exactly as in a
  // fresh run and the logits stay bit-identical (the repacked k-quant kernels
  // group 8 rows; 16 leaves a margin for other processors' kernels).
  static constexpr std::size_t kReuseBlock = 16;

  // Builds the model from a file whose GGUF content has been read (from its start).
  static Result<std::unique_ptr<LlamaDecoder>> build(std::FILE* file, const DecoderOptions& options = {});
  ~LlamaDecoder() override;

  Result<std::vector<float>> run(std::span<const std::uint32_t> ids, std::uint32_t pos) override;

  std::uint32_t vocab_size() const { return n_vocab_; }
  // For benchmarks: the library's own timing.
  llama_context* raw_context() const { return ctx_; }
  // The thread count of the latest run.
  int threads() const { return threads_; }

 private:
  LlamaDecoder() = default;
  llama_model* model_ = nullptr;
  llama_context* ctx_ = nullptr;
  std::uint32_t n_vocab_ = 0;
  std::uint32_t n_ctx_ = 0;
  bool reuse_ = true;
  int threads_ = 1;
  std::unique_ptr<CpuShare> share_;  // set when the thread count is chosen per run
  std::vector<std::uint32_t> cached_;  // the ids whose keys and values are in the cache, by position
};

}  // namespace vantorel::qdetect
