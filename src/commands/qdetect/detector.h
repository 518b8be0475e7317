#pragma once
// The question detector's classification, over two narrow seams: a decoder
// that turns token ids into next-token logits and a tokenizer. The real ones
// are the tensor library (llama_decoder.h) and the BPE reader (bpe_tokenizer.h).
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantorel::qdetect {

class TextTokenizer {
 public:
  virtual ~TextTokenizer() = default;
  // Special tokens in the text become their single ids.
  virtual Result<std::vector<std::uint32_t>> encode(std::string_view text) const = 0;
  virtual std::optional<std::uint32_t> token_id(std::string_view token) const = 0;
  // Special tokens are kept in the text.
  virtual Result<std::string> decode(std::span<const std::uint32_t> ids) const = 0;
};

class Decoder {
 public:
  virtual ~Decoder() = default;
  // Runs one sequence of ids at `pos` and returns the logits of its last
  // position. Position 0 starts a fresh context; position p continues the
  // context of the positions before p.
  virtual Result<std::vector<float>> run(std::span<const std::uint32_t> ids, std::uint32_t pos) = 0;
};

inline constexpr std::uint32_t kDefaultEndOfTurn = 151645;
inline constexpr std::size_t kMaxTextChars = 300;
inline constexpr int kMaxAnswerTokens = 3;

inline constexpr std::string_view kPromptHead =
    "<|im_start|>system\n"
    "Определи, является ли реплика вопросом или просьбой, обращённой к собеседнику и требующей ответа. "
    "Ответь строго одной цифрой: 1 — да, 0 — нет."
    "<|im_end|>\n<|im_start|>user\n";
inline constexpr std::string_view kPromptTail = "<|im_end|>\n<|im_start|>assistant\n";

// The index of the greatest value under the IEEE total order; the later index
// wins a tie; 0 for an empty vector.
std::size_t argmax_token(std::span<const float> logits);

// Trims Unicode white space at both ends and keeps the last 300 code points.
std::string cut_text(std::string_view text);

std::string build_prompt(std::string_view cut);

// The id of "<|im_end|>", 151645 when the tokenizer has none.
std::uint32_t end_of_turn_id(const TextTokenizer& tokenizer);

// true: a question or a request to the listener. The error is the text the
// page shows (no digit in the answer) or the failure of either seam.
Result<bool> classify(Decoder& decoder, const TextTokenizer& tokenizer, std::uint32_t end_of_turn,
                      std::string_view text);

}  // namespace vantorel::qdetect
