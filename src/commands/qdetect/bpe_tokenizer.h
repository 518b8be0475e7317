#pragma once
// A byte-level BPE tokenizer read from a tokenizer.json file: added tokens are
// split out first, the rest is NFC-normalised, cut by the pre-tokenizer's
// regular expression, mapped byte by byte to the byte-level alphabet and merged
// by rank.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/qdetect/detector.h"
#include "util/result.h"

namespace vantorel::qdetect {

class BpeTokenizer final : public TextTokenizer {
 public:
  static Result<BpeTokenizer> load(const std::filesystem::path& file);
  static Result<BpeTokenizer> from_json_text(std::string_view text);

  // Added tokens found in the text become their own ids.
  Result<std::vector<std::uint32_t>> encode(std::string_view text) const override;
  // The id of a vocabulary or added token, by its text.
  std::optional<std::uint32_t> token_id(std::string_view token) const override;
  // Special tokens are kept; bytes that do not form UTF-8 become U+FFFD.
  Result<std::string> decode(std::span<const std::uint32_t> ids) const override;

  std::size_t vocab_size() const { return id_to_token_.size(); }

 private:
  struct Regex;
  struct AddedToken {
    std::string content;
    std::uint32_t id;
  };
  struct Merge {
    std::uint32_t rank;
    std::uint32_t merged;
  };

  void encode_piece(std::string_view piece, std::vector<std::uint32_t>& out) const;
  VoidResult encode_plain(std::string_view text, std::vector<std::uint32_t>& out) const;

  std::unordered_map<std::string, std::uint32_t> token_to_id_;
  std::vector<std::optional<std::string>> id_to_token_;
  std::vector<bool> is_added_;
  std::vector<AddedToken> added_;  // longest first, so the longest match wins
  std::unordered_map<std::uint64_t, Merge> merges_;
  std::uint32_t byte_ids_[256] = {};
  std::shared_ptr<const Regex> split_;  // null: the whole text is one piece
  bool nfc_ = false;
  bool ignore_merges_ = false;
};

}  // namespace vantorel::qdetect
