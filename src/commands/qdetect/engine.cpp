/*
 * Brings the decoder, the tokenizer and the end-of-turn id together as one unit that is either
 * wholly loaded or absent. load_detector builds that unit from two files, and DetectorEngine keeps
 * it between calls and passes its parts to the free function classify.
 */
#include "commands/qdetect/engine.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "commands/qdetect/bpe_tokenizer.h"

namespace vantorel::qdetect {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<LoadedDetector> load_detector(const std::filesystem::path& model, const std::filesystem::path& tokenizer,
                                     const DecoderOptions& options) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(model.c_str(), "rbe"));
  if (!file) return err(std::string("не удалось открыть модель детектора: ") + std::strerror(errno));
  // Nothing from this read is used later; it makes a file that is not GGUF fail before the model
  // is built. The read moves the file position, and build goes back to the start itself.
  auto content = GgufContent::read(file.get());
  if (!content) return err("повреждённый GGUF детектора: " + content.error());
  auto decoder = LlamaDecoder::build(file.get(), options);
  if (!decoder) return err("не удалось загрузить модель детектора: " + decoder.error());
  auto tok = BpeTokenizer::load(tokenizer);
  if (!tok) return err("не удалось загрузить токенайзер детектора: " + tok.error());
  LoadedDetector d;
  d.decoder = std::move(*decoder);
  d.tokenizer = std::make_unique<BpeTokenizer>(std::move(*tok));
  d.end_of_turn = end_of_turn_id(*d.tokenizer);
  return d;
}

VoidResult DetectorEngine::load(const std::filesystem::path& model, const std::filesystem::path& tokenizer) {
  if (loaded_) return {};
  auto d = load_detector(model, tokenizer, options_);
  if (!d) return err(d.error());
  // Assigned after every stage has succeeded, so a failed load leaves the engine empty and can be
  // tried again.
  loaded_ = std::move(*d);
  return {};
}

Result<bool> DetectorEngine::classify(std::string_view text) {
  if (!loaded_) return err("модель детектора вопросов не загружена");
  // The qualified name is needed: inside the class a plain classify would find this member instead
  // of the free function.
  return qdetect::classify(*loaded_->decoder, *loaded_->tokenizer, loaded_->end_of_turn, text);
}

}  // namespace vantorel::qdetect
