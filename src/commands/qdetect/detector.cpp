/*
 * Answers yes or no about one line of text by prompting a language model and reading the first 0
 * or 1 it writes. classify cuts the text, wraps it in the fixed prompt, encodes it and runs it at
 * position 0, then feeds each chosen token back at the next position. The choice is always the
 * greatest logit, so equal logits give equal answers.
 */
#include "commands/qdetect/detector.h"

#include <utf8proc.h>

#include <bit>
#include <cstring>

namespace vantorel::qdetect {

namespace {

// Unicode White_Space.
bool is_white_space(std::int32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

struct CodePoint {
  std::size_t begin, end;
  std::int32_t cp;
};

// Code points with their byte ranges; a byte that is not UTF-8 counts as one.
std::vector<CodePoint> code_points(std::string_view s) {
  std::vector<CodePoint> out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    utf8proc_int32_t cp = -1;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                              static_cast<utf8proc_ssize_t>(s.size() - i), &cp);
    std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 1;
    // The -1 stored for a broken byte matches no white-space range, so cut_text never trims such a
    // byte.
    out.push_back({i, i + len, n > 0 ? cp : -1});
    i += len;
  }
  return out;
}

std::int32_t total_order_key(float f) {
  auto bits = std::bit_cast<std::int32_t>(f);
  // For a negative float the mask is 0x7FFFFFFF, which reverses the order of magnitudes: -1.0
  // becomes 0xC07FFFFF and -2.0 becomes 0xBFFFFFFF, so -2.0 sorts lower. Positive floats keep
  // their bits.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

}  // namespace

std::size_t argmax_token(std::span<const float> logits) {
  std::size_t best = 0;
  if (logits.empty()) return best;
  std::int32_t best_key = total_order_key(logits[0]);
  for (std::size_t i = 1; i < logits.size(); ++i) {
    auto k = total_order_key(logits[i]);
    if (k >= best_key) {
      best_key = k;
      best = i;
    }
  }
  return best;
}

std::string cut_text(std::string_view text) {
  auto cps = code_points(text);
  std::size_t first = 0, last = cps.size();
  while (first < last && is_white_space(cps[first].cp)) ++first;
  while (last > first && is_white_space(cps[last - 1].cp)) --last;
  // Trimming comes first so that outer white space does not use up the limit: with first 2 and
  // last 307, 305 code points remain and first moves to 7.
  if (last - first > kMaxTextChars) first = last - kMaxTextChars;
  // Must come before the next line, where last - 1 would wrap around for an empty text.
  if (first == last) return {};
  return std::string(text.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
}

std::string build_prompt(std::string_view cut) {
  std::string p;
  p.reserve(kPromptHead.size() + cut.size() + kPromptTail.size());
  p += kPromptHead;
  p += cut;
  p += kPromptTail;
  return p;
}

std::uint32_t end_of_turn_id(const TextTokenizer& tokenizer) {
  return tokenizer.token_id("<|im_end|>").value_or(kDefaultEndOfTurn);
}

Result<bool> classify(Decoder& decoder, const TextTokenizer& tokenizer, std::uint32_t end_of_turn,
                      std::string_view text) {
  auto ids = tokenizer.encode(build_prompt(cut_text(text)));
  if (!ids) return err(ids.error());
  const auto n = static_cast<std::uint32_t>(ids->size());

  auto logits = decoder.run(*ids, 0);
  if (!logits) return err(logits.error());
  auto token = static_cast<std::uint32_t>(argmax_token(*logits));

  std::string answer;
  for (int step = 0; step < kMaxAnswerTokens; ++step) {
    if (token == end_of_turn) break;
    auto piece = tokenizer.decode(std::span(&token, 1));
    if (piece) answer += *piece;
    if (answer.find_first_of("01") != std::string::npos) break;
    // The last allowed token is not fed back, so an answer costs at most three decoder runs, the
    // prompt's included.
    if (step == kMaxAnswerTokens - 1) break;
    // The prompt fills positions 0 to n - 1, so the first answer token goes to n and the second to
    // n + 1.
    logits = decoder.run(std::span(&token, 1), n + static_cast<std::uint32_t>(step));
    if (!logits) return err(logits.error());
    token = static_cast<std::uint32_t>(argmax_token(*logits));
  }

  auto digit = answer.find_first_of("01");
  if (digit == std::string::npos) return err("детектор ответил не цифрой: «" + answer + "»");
  return answer[digit] == '1';
}

}  // namespace vantorel::qdetect
