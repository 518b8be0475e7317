/*
 * Runs a llama.cpp model on the CPU and returns the logits of the last token given to it. build
 * loads the library, makes the model and its context, and fixes the limits that run checks before
 * each call. Between runs the decoder remembers which ids the key/value cache holds, so a new
 * prompt can start after the part it shares with the old one; the id list and the library's cache
 * must change together. The library's messages pass through one callback, which writes warnings
 * and errors to the application log and lets a failing call return the library's own words.
 */
#include "commands/qdetect/llama_decoder.h"

#include <ggml-backend.h>
#include <gguf.h>
#include <llama.h>
#include <sched.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <thread>

#include "commands/logging.h"
#include "util/lazy_library.h"

namespace vantorel::qdetect {

namespace fs = std::filesystem;

namespace {

// Guards g_log_dir, which one thread may set while the callback reads it on another.
std::mutex g_log_mu;
fs::path g_log_dir;

// Kept per thread, so that line pieces from two threads do not mix and an ErrorCapture sees just
// the errors reported on its own thread.
thread_local std::string t_line;
thread_local ggml_log_level t_level = GGML_LOG_LEVEL_INFO;
thread_local std::vector<std::string>* t_errors = nullptr;

void emit_line(ggml_log_level level, std::string line) {
  // GGML_LOG_LEVEL_CONT is numbered above the error level, so the comparison alone would let it
  // through.
  if (level < GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_CONT) return;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  if (line.empty()) return;
  if (level == GGML_LOG_LEVEL_ERROR && t_errors) t_errors->push_back(line);
  fs::path dir;
  {
    // The lock covers just the copy of the path, so no thread holds it during the file write.
    std::lock_guard lk(g_log_mu);
    dir = g_log_dir;
  }
  if (!dir.empty()) log_line_in(dir, "[qdetect] " + line);
}

// The library hands over pieces of lines; a line is logged once it is whole.
void on_library_log(ggml_log_level level, const char* text, void*) {
  // A piece with a real level starts a new message, so an unfinished line is sent out first under
  // its old level. A continuation piece keeps the level of the message it extends.
  if (level != GGML_LOG_LEVEL_CONT) {
    if (!t_line.empty()) emit_line(t_level, std::exchange(t_line, {}));
    t_level = level;
  }
  t_line += text ? text : "";
  std::size_t nl;
  while ((nl = t_line.find('\n')) != std::string::npos) {
    std::string line = t_line.substr(0, nl);
    t_line.erase(0, nl + 1);
    emit_line(t_level, std::move(line));
  }
}

// Collects the library's error lines while a call runs on this thread.
class ErrorCapture {
 public:
  // Captures can nest: the earlier target is remembered here and put back by the destructor, so
  // captures on a thread must end in reverse order.
  ErrorCapture() : outer_(t_errors) { t_errors = &lines_; }
  ~ErrorCapture() { t_errors = outer_; }
  ErrorCapture(const ErrorCapture&) = delete;
  ErrorCapture& operator=(const ErrorCapture&) = delete;

  // The first error line without the function name in front of it.
  std::string text(std::string fallback) {
    // The error may still lack its newline; sending the rest out now puts it into lines_ before
    // the list is looked at.
    if (!t_line.empty()) emit_line(t_level, std::exchange(t_line, {}));
    if (lines_.empty()) return fallback;
    std::string s = lines_.front();
    std::size_t i = 0;
    while (i < s.size() && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '_')) ++i;
    // The prefix goes only when a run of letters, digits and underscores is followed by a colon
    // and a space: "load_model: bad magic" becomes "bad magic", while "cannot open: x" stays whole
    // because the run ends at the space.
    if (i > 0 && s.compare(i, 2, ": ") == 0) s.erase(0, i + 2);
    return s;
  }

 private:
  std::vector<std::string>* outer_;
  std::vector<std::string> lines_;
};

// The CPU backend variants sit beside the library itself; the best one for
// this processor is loaded once.
void init_library() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The callback is set before the backends load, so their warnings reach it too.
    llama_log_set(on_library_log, nullptr);
    // The library's own file: the name in this executable is its entry point.
    auto file = tensor_library().file_of("ggml_backend_load_all_from_path");
    if (!file.empty()) ggml_backend_load_all_from_path(fs::path(file).parent_path().c_str());
    llama_backend_init();
  });
}

int available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts the cores this process may use, which can be fewer than the machine
  // has. If it cannot be read, the hardware count serves, raised to 1 because that count may be 0.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

void route_library_log(const fs::path& log_dir) {
  {
    std::lock_guard lk(g_log_mu);
    g_log_dir = log_dir;
  }
  // Without the library there is nothing to log; reading a model says why.
  if (!tensor_library().load()) return;
  llama_log_set(on_library_log, nullptr);
}

void GgufContent::Free::operator()(gguf_context* c) const { gguf_free(c); }

Result<GgufContent> GgufContent::read(std::FILE* file) {
  if (auto loaded = tensor_library().load(); !loaded) return err(loaded.error());
  init_library();
  ErrorCapture capture;
  if (std::fseek(file, 0, SEEK_SET) != 0) return err("cannot seek in the file");
  // With no_alloc set and no ggml context asked for, the tensor data is not loaded here.
  gguf_init_params params{/*no_alloc=*/true, /*ctx=*/nullptr};
  gguf_context* ctx = gguf_init_from_file_ptr(file, params);
  if (!ctx) return err(capture.text("not a GGUF file"));
  GgufContent c;
  c.ctx_.reset(ctx);
  return c;
}

std::int64_t GgufContent::tensor_count() const { return gguf_get_n_tensors(ctx_.get()); }

Result<std::unique_ptr<LlamaDecoder>> LlamaDecoder::build(std::FILE* file, const DecoderOptions& options) {
  if (auto loaded = tensor_library().load(); !loaded) return err(loaded.error());
  init_library();
  // Made after init_library, so errors from loading the backends are not taken for errors of this
  // file.
  ErrorCapture capture;
  if (ggml_backend_dev_count() == 0) return err("no CPU backend of the tensor library could be loaded");
  if (std::fseek(file, 0, SEEK_SET) != 0) return err("cannot seek in the file");

  auto mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file_ptr(file, mp);
  if (!model) return err(capture.text("the model could not be built"));

  const bool auto_threads = options.threads <= 0;
  int threads = auto_threads ? available_cores() : options.threads;
  auto cp = llama_context_default_params();
  cp.n_ctx = options.context;
  cp.n_batch = options.context;  // a whole prompt goes in one call
  cp.n_seq_max = 1;
  cp.n_threads = threads;
  cp.n_threads_batch = threads;
  cp.no_perf = false;
  // The flash-attention kernel groups queries differently for different batch
  // lengths, so a reused prefix would change the last bits of the logits.
  cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
  llama_context* ctx = llama_init_from_model(model, cp);
  if (!ctx) {
    // No LlamaDecoder owns the model yet, so this path has to free it by hand.
    llama_model_free(model);
    return err(capture.text("the model's context could not be made"));
  }
  std::unique_ptr<LlamaDecoder> d(new LlamaDecoder());
  // From here the decoder's destructor frees both the model and its context.
  d->model_ = model;
  d->ctx_ = ctx;
  d->n_vocab_ = static_cast<std::uint32_t>(llama_vocab_n_tokens(llama_model_get_vocab(model)));
  // The library aborts the process on a batch longer than this, so it is checked first.
  d->n_ctx_ = std::min(llama_n_ctx(ctx), llama_n_batch(ctx));
  d->reuse_ = options.reuse_prefix;
  d->threads_ = threads;
  if (auto_threads) {
    d->share_ = std::make_unique<CpuShare>();
    d->share_->after_run();  // the load of the model is this process's own work
  }
  return d;
}

LlamaDecoder::~LlamaDecoder() {
  // The context refers to the model, so it has to go first.
  if (ctx_) llama_free(ctx_);
  if (model_) llama_model_free(model_);
}

Result<std::vector<float>> LlamaDecoder::run(std::span<const std::uint32_t> ids, std::uint32_t pos) {
  if (ids.empty()) return err("the decoder got no tokens");
  for (auto id : ids)
    if (id >= n_vocab_)
      return err("token id " + std::to_string(id) + " is outside the vocabulary of " + std::to_string(n_vocab_));
  // Added in 64 bits, so a large pos cannot wrap around and pass the check.
  if (static_cast<std::uint64_t>(pos) + ids.size() > n_ctx_)
    return err("the context holds " + std::to_string(n_ctx_) + " tokens, " +
               std::to_string(static_cast<std::uint64_t>(pos) + ids.size()) + " asked");

  llama_memory_t mem = llama_get_memory(ctx_);
  std::size_t start = 0;
  if (pos == 0) {
    std::size_t keep = 0;
    if (reuse_) {
      // For 48 ids equal to the 48 cached ones the limit is 47; rounding down to whole blocks
      // keeps 32, and the last 16 run again.
      auto limit = std::min(cached_.size(), ids.size() - 1);  // at least one token runs, for its logits
      while (keep < limit && cached_[keep] == ids[keep]) ++keep;
      keep -= keep % kReuseBlock;
    }
    if (keep == 0) {
      // With nothing worth keeping, the library's cache and cached_ are emptied together.
      llama_memory_clear(mem, false);
      cached_.clear();
    } else {
      // Drops the cached positions from keep to the end, so the new tokens do not meet old entries
      // at the same positions.
      llama_memory_seq_rm(mem, 0, static_cast<llama_pos>(keep), -1);
      cached_.resize(keep);
    }
    start = keep;
  } else if (pos != cached_.size()) {
    // A continuation must start exactly where the cache ends; a gap or an overlap would make
    // cached_ disagree with the library's cache.
    return err("position " + std::to_string(pos) + " does not continue the cached context of " +
               std::to_string(cached_.size()) + " tokens");
  } else {
    start = 0;
  }

  // On a fresh prompt start is both the first id to run and its position. On a continuation all
  // ids run, placed from pos onwards.
  const std::size_t base = pos == 0 ? start : pos;
  const auto count = static_cast<std::int32_t>(ids.size() - start);
  llama_batch batch = llama_batch_init(count, 0, 1);
  for (std::int32_t i = 0; i < count; ++i) {
    batch.token[i] = static_cast<llama_token>(ids[start + static_cast<std::size_t>(i)]);
    batch.pos[i] = static_cast<llama_pos>(base + static_cast<std::size_t>(i));
    batch.n_seq_id[i] = 1;
    batch.seq_id[i][0] = 0;
    // Logits are asked for the last token alone, the one whose successor is wanted.
    batch.logits[i] = i == count - 1;
  }
  batch.n_tokens = count;

  if (share_) {
    int n = share_->before_run();
    if (n != threads_) {
      llama_set_n_threads(ctx_, n, n);
      threads_ = n;
    }
  }
  ErrorCapture capture;
  int rc = llama_decode(ctx_, batch);
  // Called before the result is looked at, so a failed run also ends the measured gap properly and
  // its own threads stay out of the next reading.
  if (share_) share_->after_run();
  llama_batch_free(batch);
  if (rc != 0) {
    // After a failure the content of the cache is uncertain, so both records are emptied and the
    // next run has to start at position 0.
    llama_memory_clear(mem, false);
    cached_.clear();
    return err(capture.text("the model run failed with code " + std::to_string(rc)));
  }
  const float* logits = llama_get_logits_ith(ctx_, -1);
  if (!logits) {
    llama_memory_clear(mem, false);
    cached_.clear();
    return err(capture.text("the model returned no logits"));
  }
  // Done last, once the run has succeeded; the reused prefix is already in cached_, so just the
  // ids after it are added.
  cached_.insert(cached_.end(), ids.begin() + static_cast<std::ptrdiff_t>(start), ids.end());
  return std::vector<float>(logits, logits + n_vocab_);
}

}  // namespace vantorel::qdetect
