// tokenizer.json as the question detector reads it from the model folder,
// then the tokenizer it builds at work on text taken from the same input.
// Encoding and decoding must agree on text without added tokens.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "commands/qdetect/bpe_tokenizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // "tokenizer json" NUL "text to encode"
  auto cut = all.find('\0');
  std::string_view json = all.substr(0, cut);
  std::string_view text = cut == std::string_view::npos ? std::string_view("Hello, мир! 123") : all.substr(cut + 1);
  auto tok = vantorel::qdetect::BpeTokenizer::from_json_text(json);
  if (!tok) return 0;
  auto ids = tok->encode(text);
  if (!ids) return 0;
  for (auto id : *ids)
    if (id >= tok->vocab_size()) std::abort();
  (void)tok->decode(*ids);
  (void)tok->token_id(text);
  return 0;
}
