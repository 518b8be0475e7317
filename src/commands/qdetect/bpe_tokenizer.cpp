/*
 * Turns text into token ids and back with the tables of a tokenizer.json. Loading checks the
 * tables up front and refuses the features it finds unsupported, so encoding can look ids up
 * without further checks. encode cuts added tokens out of the raw text and hands each stretch
 * between them to encode_plain, which normalises and splits it and passes the pieces to
 * encode_piece for merging. decode reverses the byte alphabet over all ids and repairs the UTF-8
 * last. After loading, the tables are only read.
 */
#include "commands/qdetect/bpe_tokenizer.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "util/atomic_file.h"
#include "util/utf8.h"
#include <nlohmann/json.hpp>

namespace vantorel::qdetect {

namespace {

// The tables are indexed by id, so one hostile id near 2^32 would ask for gigabytes. Real
// vocabularies stay far below this (a large one holds about 150,000 tokens).
constexpr std::int64_t kTokenIdLimit = std::int64_t{1} << 22;

// A plain (sorted) object type: the vocabulary has some 150,000 keys.
using Json = nlohmann::json;

// The byte-level alphabet: printable bytes stand for themselves, the others
// are moved to code points from U+0100 on, in byte order.
struct ByteAlphabet {
  std::uint32_t to_cp[256];
  int from_cp[512];
  ByteAlphabet() {
    std::fill(std::begin(from_cp), std::end(from_cp), -1);
    std::uint32_t next = 256;
    // 188 bytes are printable and keep their value; the other 68 take 256 to 323 in order. Byte 0
    // becomes 256, and the space, the 33rd of them, becomes 288 (U+0120). All results stay below
    // 512, the size of from_cp.
    for (int b = 0; b < 256; ++b) {
      bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
      to_cp[b] = printable ? static_cast<std::uint32_t>(b) : next++;
      from_cp[to_cp[b]] = b;
    }
  }
};

const ByteAlphabet& alphabet() {
  static const ByteAlphabet a;
  return a;
}

void append_utf8(std::string& out, std::uint32_t cp) {
  utf8proc_uint8_t buf[4];
  auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Puts the left token in the high half, so (1, 2) and (2, 1) get different keys and no two pairs
// collide.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; }

// Replaces each maximal ill-formed subsequence with one U+FFFD, the way
// lossy UTF-8 conversion is usually done.
std::string utf8_lossy(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  while (i < in.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    std::size_t need = 0;
    // The range of the first continuation byte is narrowed after E0, ED, F0 and F4 to refuse
    // overlong forms, surrogates and code points above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) need = 1;
    else if (c == 0xE0) need = 2, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) need = 2;
    else if (c == 0xED) need = 2, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) need = 2;
    else if (c == 0xF0) need = 3, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) need = 3;
    else if (c == 0xF4) need = 3, hi = 0x8F;
    // Stops at the first byte that does not fit and leaves it for the next round: E2 82 41 gives
    // one U+FFFD for the first two bytes, then "A". A byte that cannot lead a sequence has need 0
    // and is replaced alone.
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < in.size()) {
      unsigned char d = s[j];
      unsigned char l = got == 0 ? lo : 0x80, h = got == 0 ? hi : 0xBF;
      if (d < l || d > h) break;
      ++j;
      ++got;
    }
    if (need > 0 && got == need) {
      out.append(in.substr(i, j - i));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i = j;
  }
  return out;
}

// The pattern that a byte-level pre-tokenizer uses when it splits by itself.
constexpr const char* kByteLevelPattern =
    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)";

}  // namespace

struct BpeTokenizer::Regex {
  pcre2_code* code = nullptr;
  ~Regex() { pcre2_code_free(code); }
};

Result<BpeTokenizer> BpeTokenizer::load(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return err(text.error());
  return from_json_text(*text);
}

// The order of the steps matters: the vocabulary, the merges looked up in it, the added tokens
// that may extend it, then the byte table. Missing keys and wrong JSON types throw inside the try
// block and come back as an error, so no half-built tokenizer is returned.
Result<BpeTokenizer> BpeTokenizer::from_json_text(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const std::exception& e) {
    return err(std::string("tokenizer.json is not valid JSON: ") + e.what());
  }
  if (!doc.is_object()) return err("tokenizer.json is not a JSON object");
  BpeTokenizer t;
  try {
    const Json& model = doc.at("model");
    if (model.value("type", std::string("BPE")) != "BPE") return err("unsupported tokenizer model: " + model.value("type", std::string()));
    if (model.contains("byte_fallback") && model["byte_fallback"].is_boolean() && model["byte_fallback"].get<bool>())
      return err("unsupported tokenizer: byte_fallback");
    t.ignore_merges_ = model.contains("ignore_merges") && model["ignore_merges"].is_boolean() && model["ignore_merges"].get<bool>();

    auto put = [&t](const std::string& tok, std::uint32_t id) {
      // The table grows to fit the id, so id 7 in an empty table makes 8 entries; ids that no
      // token uses stay empty, and decode reports them as unknown.
      if (id >= t.id_to_token_.size()) t.id_to_token_.resize(static_cast<std::size_t>(id) + 1);
      t.id_to_token_[id] = tok;
      t.token_to_id_[tok] = id;
    };
    for (const auto& [tok, idv] : model.at("vocab").items()) {
      // A fractional or huge number has no integer value to read.
      if (!idv.is_number_integer()) return err("token id is not an integer: " + tok);
      auto id = idv.get<std::int64_t>();
      if (id < 0 || id >= kTokenIdLimit) return err("token id out of range: " + tok);
      put(tok, static_cast<std::uint32_t>(id));
    }

    std::uint32_t rank = 0;
    for (const auto& m : model.at("merges")) {
      std::string a, b;
      if (m.is_string()) {
        auto s = m.get<std::string>();
        auto sp = s.find(' ');
        if (sp == std::string::npos) return err("malformed merge: " + s);
        a = s.substr(0, sp);
        b = s.substr(sp + 1);
      } else if (m.is_array() && m.size() == 2) {
        a = m[0].get<std::string>();
        b = m[1].get<std::string>();
      } else {
        return err("malformed merge: " + m.dump());
      }
      // Both parts and their joined text must be known tokens, because encode_piece replaces a
      // pair with the id stored here and looks nothing up by text while merging.
      auto ia = t.token_to_id_.find(a), ib = t.token_to_id_.find(b), im = t.token_to_id_.find(a + b);
      if (ia == t.token_to_id_.end() || ib == t.token_to_id_.end() || im == t.token_to_id_.end())
        return err("merge of tokens not in the vocabulary: " + a + " " + b);
      // A repeated pair keeps its first, lower rank; the counter still advances, which leaves the
      // order of the others unchanged.
      t.merges_.try_emplace(pair_key(ia->second, ib->second), Merge{rank, im->second});
      ++rank;
    }

    // is_added_ must stay as long as id_to_token_, since decode checks an id against the latter
    // and then indexes both.
    t.is_added_.assign(t.id_to_token_.size(), false);
    if (doc.contains("added_tokens") && doc["added_tokens"].is_array()) {
      for (const auto& a : doc["added_tokens"]) {
        auto content = a.at("content").get<std::string>();
        if (!a.at("id").is_number_integer()) return err("token id is not an integer: " + content);
        auto id = a.at("id").get<std::int64_t>();
        if (id < 0 || id >= kTokenIdLimit) return err("token id out of range: " + content);
        // An empty token would match at every position in encode without moving forward, and the
        // scan would never end.
        if (content.empty()) continue;
        put(content, static_cast<std::uint32_t>(id));
        t.is_added_.resize(t.id_to_token_.size(), false);
        t.is_added_[static_cast<std::size_t>(id)] = true;
        t.added_.push_back({content, static_cast<std::uint32_t>(id)});
      }
    }
    // encode takes the first entry that matches, so "<a>" must not come before "<a>b"; entries of
    // equal length keep their file order.
    std::stable_sort(t.added_.begin(), t.added_.end(),
                     [](const AddedToken& x, const AddedToken& y) { return x.content.size() > y.content.size(); });

    // All 256 single-byte tokens are required, so encode_piece can index byte_ids_ with any byte
    // and no check.
    const auto& alpha = alphabet();
    for (int b = 0; b < 256; ++b) {
      std::string s;
      append_utf8(s, alpha.to_cp[b]);
      auto it = t.token_to_id_.find(s);
      if (it == t.token_to_id_.end()) return err("the vocabulary lacks the byte-level token for byte " + std::to_string(b));
      t.byte_ids_[b] = it->second;
    }

    const Json& norm = doc.contains("normalizer") ? doc["normalizer"] : Json();
    auto take_normalizer = [&t](const Json& n) -> VoidResult {
      if (n.is_null()) return {};
      auto type = n.value("type", std::string());
      if (type == "NFC") {
        t.nfc_ = true;
        return {};
      }
      return err("unsupported normalizer: " + type);
    };
    // A Sequence is flattened one level. NFC is the sole accepted step, and a null or missing
    // normalizer leaves the text as it is.
    if (!norm.is_null() && norm.value("type", std::string()) == "Sequence") {
      for (const auto& n : norm.at("normalizers"))
        if (auto r = take_normalizer(n); !r) return err(r.error());
    } else if (auto r = take_normalizer(norm); !r) {
      return err(r.error());
    }

    std::optional<std::string> pattern;
    const Json& pre = doc.contains("pre_tokenizer") ? doc["pre_tokenizer"] : Json();
    // Several steps are allowed but only one may bring a pattern: a Split followed by a ByteLevel
    // with use_regex false passes, while a ByteLevel without that key defaults to true and is
    // refused as a second split.
    auto take_pre = [&pattern](const Json& p) -> VoidResult {
      auto type = p.value("type", std::string());
      std::optional<std::string> pat;
      if (type == "Split") {
        if (!p.contains("pattern") || !p["pattern"].contains("Regex")) return err("unsupported Split pattern");
        if (p.value("behavior", std::string()) != "Isolated" || p.value("invert", false))
          return err("unsupported Split behaviour: " + p.value("behavior", std::string()));
        pat = p["pattern"]["Regex"].get<std::string>();
      } else if (type == "ByteLevel") {
        if (p.value("add_prefix_space", false)) return err("unsupported ByteLevel option: add_prefix_space");
        if (p.value("use_regex", true)) pat = kByteLevelPattern;
      } else {
        return err("unsupported pre-tokenizer: " + type);
      }
      if (pat) {
        if (pattern) return err("unsupported pre-tokenizer: more than one split");
        pattern = std::move(pat);
      }
      return {};
    };
    if (!pre.is_null()) {
      if (pre.value("type", std::string()) == "Sequence") {
        for (const auto& p : pre.at("pretokenizers"))
          if (auto r = take_pre(p); !r) return err(r.error());
      } else if (auto r = take_pre(pre); !r) {
        return err(r.error());
      }
    }
    if (pattern) {
      int code = 0;
      PCRE2_SIZE offset = 0;
      auto re = std::make_shared<Regex>();
      // The UTF check can be skipped because the JSON parser refuses strings that are not UTF-8
      // and the built-in pattern is ASCII.
      re->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern->data()), pattern->size(),
                               PCRE2_UTF | PCRE2_UCP | PCRE2_NO_UTF_CHECK, &code, &offset, nullptr);
      if (!re->code) {
        PCRE2_UCHAR msg[256];
        pcre2_get_error_message(code, msg, sizeof msg);
        return err("pre-tokenizer pattern does not compile: " + std::string(reinterpret_cast<char*>(msg)));
      }
      pcre2_jit_compile(re->code, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
      t.split_ = std::move(re);
    }
  } catch (const std::exception& e) {
    return err(std::string("malformed tokenizer.json: ") + e.what());
  }
  return t;
}

std::optional<std::uint32_t> BpeTokenizer::token_id(std::string_view token) const {
  auto it = token_to_id_.find(std::string(token));
  if (it == token_to_id_.end()) return std::nullopt;
  return it->second;
}

// Starts from one id per byte and keeps merging the neighbours with the lowest rank until no pair
// has a merge. If "u g" has rank 2 and "h u" rank 5, "hug" first becomes h, ug, and that new pair
// is then looked up in turn.
void BpeTokenizer::encode_piece(std::string_view piece, std::vector<std::uint32_t>& out) const {
  if (piece.empty()) return;
  // With ignore_merges a piece that is itself a token is taken whole. It is mapped to the byte
  // alphabet first, since the vocabulary spells its tokens that way; other pieces go through the
  // merges.
  if (ignore_merges_) {
    std::string mapped;
    for (unsigned char c : piece) append_utf8(mapped, alphabet().to_cp[c]);
    if (auto it = token_to_id_.find(mapped); it != token_to_id_.end()) {
      out.push_back(it->second);
      return;
    }
  }
  std::vector<std::uint32_t> syms;
  syms.reserve(piece.size());
  for (unsigned char c : piece) syms.push_back(byte_ids_[c]);
  // Lowest rank first, the leftmost pair on equal ranks.
  while (syms.size() > 1) {
    std::uint32_t best_rank = std::numeric_limits<std::uint32_t>::max();
    std::size_t best = 0;
    std::uint32_t merged = 0;
    for (std::size_t i = 0; i + 1 < syms.size(); ++i) {
      auto it = merges_.find(pair_key(syms[i], syms[i + 1]));
      if (it != merges_.end() && it->second.rank < best_rank) {
        best_rank = it->second.rank;
        best = i;
        merged = it->second.merged;
      }
    }
    if (best_rank == std::numeric_limits<std::uint32_t>::max()) break;
    // The merged id takes the left slot and the right one is erased, so the list shrinks each
    // round and the loop must end.
    syms[best] = merged;
    syms.erase(syms.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }
  out.insert(out.end(), syms.begin(), syms.end());
}

VoidResult BpeTokenizer::encode_plain(std::string_view text, std::vector<std::uint32_t>& out) const {
  if (text.empty()) return {};
  std::string normalized;
  // utf8proc allocates the result, which is copied and freed here. text then views normalized, so
  // that string has to outlive the matching below.
  if (nfc_) {
    utf8proc_uint8_t* dst = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                          static_cast<utf8proc_ssize_t>(text.size()), &dst, static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (n < 0) return err(std::string("cannot normalise the text: ") + utf8proc_errmsg(n));
    normalized.assign(reinterpret_cast<const char*>(dst), static_cast<std::size_t>(n));
    std::free(dst);
    text = normalized;
  }
  // The splitting pattern runs without its own UTF-8 check (and may crash on
  // bytes that are not UTF-8); the normaliser above has checked already.
  if (!nfc_)
    if (auto bad = utf8_error(text)) return err("the text is not valid UTF-8: " + *bad);
  if (!split_) {
    encode_piece(text, out);
    return {};
  }
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(split_->code, nullptr);
  if (!md) return err("out of memory");
  PCRE2_SIZE pos = 0;
  VoidResult result;
  while (pos < text.size()) {
    // NOTEMPTY_ATSTART forbids an empty match at pos, so each round moves pos forward. The whole
    // text is passed with an offset, not a substring, so that lookbehind can see what precedes
    // pos.
    int rc = pcre2_match(split_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), pos,
                         PCRE2_NO_UTF_CHECK | PCRE2_NOTEMPTY_ATSTART, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) {
      PCRE2_UCHAR msg[256];
      pcre2_get_error_message(rc, msg, sizeof msg);
      result = err("pre-tokenizer match failed: " + std::string(reinterpret_cast<char*>(msg)));
      break;
    }
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
    // Text between two matches is a piece of its own.
    if (ov[0] > pos) encode_piece(text.substr(pos, ov[0] - pos), out);
    encode_piece(text.substr(ov[0], ov[1] - ov[0]), out);
    pos = ov[1];
  }
  // The tail after the last match is a piece too, so no byte is dropped; after an error it is
  // skipped.
  if (result && pos < text.size()) encode_piece(text.substr(pos), out);
  pcre2_match_data_free(md);
  return result;
}

// Tries the added tokens at each byte of the raw text, before normalisation. With "<s>" added,
// "a<s>b" encodes "a", pushes the id of "<s>" and then encodes "b". An error in one stretch
// discards the whole result.
Result<std::vector<std::uint32_t>> BpeTokenizer::encode(std::string_view text) const {
  std::vector<std::uint32_t> out;
  std::size_t start = 0, i = 0;
  while (i < text.size()) {
    const AddedToken* hit = nullptr;
    for (const auto& a : added_) {
      if (text.size() - i >= a.content.size() && text.compare(i, a.content.size(), a.content) == 0) {
        hit = &a;
        break;
      }
    }
    if (!hit) {
      ++i;
      continue;
    }
    if (auto r = encode_plain(text.substr(start, i - start), out); !r) return err(r.error());
    out.push_back(hit->id);
    i += hit->content.size();
    start = i;
  }
  if (auto r = encode_plain(text.substr(start), out); !r) return err(r.error());
  return out;
}

Result<std::string> BpeTokenizer::decode(std::span<const std::uint32_t> ids) const {
  std::string bytes;
  const auto& alpha = alphabet();
  for (auto id : ids) {
    if (id >= id_to_token_.size() || !id_to_token_[id]) return err("unknown token id " + std::to_string(id));
    const std::string& tok = *id_to_token_[id];
    // Added tokens are stored as plain text, not in the byte alphabet, so they are copied
    // unchanged.
    if (is_added_[id]) {
      bytes += tok;
      continue;
    }
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(tok.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(tok.size());
    while (left > 0) {
      utf8proc_int32_t cp = 0;
      auto n = utf8proc_iterate(p, left, &cp);
      if (n <= 0) {  // not UTF-8 in the vocabulary: keep the byte as it is
        bytes.push_back(static_cast<char>(*p));
        ++p;
        --left;
        continue;
      }
      // A code point of the alphabet turns back into its byte, 288 into a space; others keep their
      // UTF-8 form.
      if (cp >= 0 && cp < 512 && alpha.from_cp[cp] >= 0) bytes.push_back(static_cast<char>(alpha.from_cp[cp]));
      else bytes.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
      p += n;
      left -= n;
    }
  }
  // One character may be spread over several tokens, so ill-formed bytes are judged only after all
  // tokens are joined.
  return utf8_lossy(bytes);
}

}  // namespace vantorel::qdetect
