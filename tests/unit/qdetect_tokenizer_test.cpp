// The BPE tokenizer against the reference tokenizer on a real Qwen tokenizer.json.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <cstdio>
#include <fstream>

#include "commands/qdetect/bpe_tokenizer.h"
#include "../support/qdetect_fixtures.h"
#include "util/json.h"

using namespace vantorel;
using namespace vantorel::qdetect;
namespace fs = std::filesystem;

namespace {

// Each text aims at an edge: decomposed letters that NFC joins, emoji built from several code
// points, CRLF, runs of spaces, non-breaking and thin spaces, chat markers, and half a marker that
// must stay plain text. The empty string must work as well.
const std::vector<std::string> kTexts = {
    "Привет, мир!",
    "Расскажите, пожалуйста, как вы организуете code review в команде?",
    "Ёлка и ёж: ЁЛКА, ЕЖ; щука, ЪЫЬ",
    "Mixed: Kubernetes и Docker — в чём разница? Golang vs. Rust",
    "你好，世界！ مرحبا بالعالم שלום עולם Γειά σου κόσμε",
    "Цифры: 12345678, 3.14159, -42, 1e10, 2026-12-16, 0x1F",
    "Эмодзи 😀👍🏽 и семья 👨‍👩‍👧‍👦, флаг 🇷🇺",
    "Строка\r\nс CRLF\r\n\r\nи табами\t\tвнутри",
    "\n\n\nнесколько переводов строк\n",
    "   пробелы в начале и в конце   ",
    "it's, they're, we'VE, I'M, you'll, he'd",
    "punctuation?!... ((скобки)) [x] {y} <z> «кавычки» „низкие“",
    "неразрывный\u00A0пробел и\u2009тонкий",
    "й в разложенном виде: и\u0306, е\u0308",
    "<|im_start|>system\nТы помощник.<|im_end|>\n<|im_start|>user\nВопрос?<|im_end|>\n<|im_start|>assistant\n",
    "<|im_end|><|im_end|>текст<|endoftext|>",
    "неполный маркер <|im_end и |>",
    "<think>размышление</think> <tool_call>",
    "",
    " ",
    "a",
    "Определи, является ли реплика вопросом или просьбой, обращённой к собеседнику и требующей ответа.",
};

// utf8proc_NFC returns a buffer from malloc that the caller has to free, hence the copy before
// std::free. It reads up to the first zero byte and gives null for invalid UTF-8, so the texts
// must be valid and hold no zero byte.
std::string nfc(const std::string& s) {
  auto* out = utf8proc_NFC(reinterpret_cast<const utf8proc_uint8_t*>(s.c_str()));
  std::string r(reinterpret_cast<char*>(out));
  std::free(out);
  return r;
}

// Runs the reference tokenizer over all texts at once.
std::vector<std::vector<std::uint32_t>> reference_ids(const std::vector<std::string>& texts) {
  // The texts travel as a JSON array in a file, so their quotes and line breaks need no shell
  // escaping. The process id keeps parallel runs apart.
  fs::path in = fs::temp_directory_path() / ("qdetect-ref-" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream f(in, std::ios::binary);
    f << Json(texts).dump();
  }
  // The arguments are the script, the folder with the models and the input file. The single quotes
  // keep a path with spaces in one piece.
  std::string cmd = "node '" + (qdetect_fixtures::source_dir() / "tests/fixtures/tokenizer_reference.mjs").string() +
                    "' '" + qdetect_fixtures::oracle_models_dir().string() + "' '" + in.string() + "'";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  fs::remove(in);
  auto j = parse_json(out);
  // When node cannot start or prints no array, the result is an empty list, which the caller's
  // size check reports as a reference that did not run.
  if (!j || !j->is_array()) return {};
  return j->get<std::vector<std::vector<std::uint32_t>>>();
}

// The tokenizer is loaded on first use and shared by the tests of this process. A failed load
// throws, which leaves the static uninitialised, so the next call tries again.
const BpeTokenizer& qwen() {
  static const BpeTokenizer t = [] {
    auto r = BpeTokenizer::load(qdetect_fixtures::qwen_tokenizer());
    if (!r) throw std::runtime_error(r.error());
    return std::move(*r);
  }();
  return t;
}

// A byte-level vocabulary of the 256 single bytes and a few merges.
std::string small_tokenizer_json(bool with_im_end, const Json& merges) {
  Json vocab = Json::object();
  // Ids are handed out in order: 0 to 255 for the bytes, then 256 for "ab" and 257 for "abc". The
  // tests below rely on these numbers.
  std::uint32_t id = 0;
  // Same alphabet as the tokenizer builds: printable bytes as themselves, the rest from U+0100.
  std::uint32_t shifted = 256;
  for (int b = 0; b < 256; ++b) {
    // 188 bytes stand for themselves and 68 are moved. The space, byte 32, is the 33rd moved byte
    // and becomes 256 + 32 = 288, or U+0120.
    bool printable = (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255);
    std::uint32_t cp = printable ? static_cast<std::uint32_t>(b) : shifted++;
    // Four bytes are enough for any code point in UTF-8.
    utf8proc_uint8_t buf[4];
    auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    vocab[std::string(reinterpret_cast<char*>(buf), static_cast<std::size_t>(n))] = id++;
  }
  vocab["ab"] = id++;
  vocab["abc"] = id++;
  // The markers get ids 300 and 301, clear of the vocabulary, which ends at 257.
  Json added = Json::array({{{"id", 300}, {"content", "<|im_start|>"}, {"special", true}}});
  if (with_im_end) added.push_back({{"id", 301}, {"content", "<|im_end|>"}, {"special", true}});
  // With a null normalizer, encode gets the text as it is. The last test depends on that to bring
  // invalid bytes as far as the splitting step.
  Json doc = {
      {"added_tokens", added},
      {"normalizer", nullptr},
      {"pre_tokenizer", {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}}},
      {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", merges}}},
  };
  return doc.dump();
}

}  // namespace

TEST(QdetectTokenizer, AgreesWithReferenceTokenizer) {
  ASSERT_TRUE(fs::exists(qdetect_fixtures::qwen_tokenizer())) << "run scripts/setup.sh";
  auto want = reference_ids(kTexts);
  // This must stop the test: the loop below indexes want by the position in kTexts.
  ASSERT_EQ(want.size(), kTexts.size()) << "the reference tokenizer did not run";
  for (std::size_t i = 0; i < kTexts.size(); ++i) {
    SCOPED_TRACE(kTexts[i]);
    auto got = qwen().encode(kTexts[i]);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, want[i]);
  }
}

TEST(QdetectTokenizer, DecodeRestoresNormalisedTextWithSpecialTokens) {
  for (const auto& text : kTexts) {
    SCOPED_TRACE(text);
    auto ids = qwen().encode(text);
    ASSERT_TRUE(ids.ok());
    auto back = qwen().decode(*ids);
    ASSERT_TRUE(back.ok()) << back.error();
    // Decoding gives back the NFC form, not the input: a letter и followed by U+0306 returns as
    // the single letter й. Chat markers come back as their text.
    EXPECT_EQ(*back, nfc(text));
  }
}

TEST(QdetectTokenizer, ChatMarkersAreSingleSpecialTokens) {
  EXPECT_EQ(qwen().token_id("<|im_end|>"), 151645u);
  EXPECT_EQ(qwen().token_id("<|im_start|>"), 151644u);
  // An unknown token is an empty optional, not an error.
  EXPECT_EQ(qwen().token_id("no such token at all"), std::nullopt);
  auto ids = qwen().encode("<|im_start|>user\n");
  ASSERT_TRUE(ids.ok());
  ASSERT_FALSE(ids->empty());
  EXPECT_EQ(ids->front(), 151644u);
  EXPECT_EQ(*qwen().decode(std::vector<std::uint32_t>{151645}), "<|im_end|>");
  // Half of a two-byte letter is no text on its own.
  auto half = qwen().encode("Ж");
  ASSERT_TRUE(half.ok());
  // The letter takes two bytes in UTF-8 but is one token here.
  EXPECT_EQ(half->size(), 1u);
  // An id outside the vocabulary makes the whole decode fail.
  EXPECT_FALSE(qwen().decode(std::vector<std::uint32_t>{999999}).ok());
}

TEST(QdetectTokenizer, EndOfTurnFallsBackWhenMissing) {
  Json merges = Json::array({"a b", Json::array({"ab", "c"})});  // both spellings of a merge
  auto with = BpeTokenizer::from_json_text(small_tokenizer_json(true, merges));
  auto without = BpeTokenizer::from_json_text(small_tokenizer_json(false, merges));
  ASSERT_TRUE(with.ok()) << with.error();
  ASSERT_TRUE(without.ok()) << without.error();
  EXPECT_EQ(end_of_turn_id(*with), 301u);
  // Without the marker in the file, end_of_turn_id gives the built-in default instead of failing.
  EXPECT_EQ(end_of_turn_id(*without), kDefaultEndOfTurn);
  EXPECT_EQ(end_of_turn_id(qwen()), 151645u);
  auto ids = with->encode("abc<|im_end|>ab");
  ASSERT_TRUE(ids.ok());
  // In "abc" the first merge makes "ab" and the second adds "c", which gives 257. The marker
  // splits the text, so the "ab" after it is merged on its own and gives 256.
  EXPECT_EQ(*ids, (std::vector<std::uint32_t>{257, 301, 256}));
}

TEST(QdetectTokenizer, RefusesWhatItCannotRead) {
  // Edits the dumped text, since a test needs exact spellings such as 301.0. The pattern has to
  // match the compact dump without spaces; the check inside names the pattern when it is not
  // found.
  auto replaced = [](std::string json, const std::string& from, const std::string& to) {
    auto at = json.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return json.replace(at, from.size(), to);
  };
  const std::string good = small_tokenizer_json(true, Json::array());
  // Each case needs only a part of the message, but a part that names the cause and, for a bad id,
  // the token it belongs to. The id 4194304 must be refused as out of range, and so must
  // 4294967295, the largest 32-bit value.
  struct Case {
    const char* name;
    std::string json;
    const char* contains;
  } cases[] = {
      {"not JSON", "{", "not valid JSON"},
      {"no model", "{}", "malformed tokenizer.json"},
      {"another model", R"({"model":{"type":"Unigram","vocab":[]}})", "unsupported tokenizer model"},
      {"merge outside the vocabulary", small_tokenizer_json(true, Json::array({"x yz"})), "not in the vocabulary"},
      // Numbers without an integer value (reading them as one is undefined).
      {"huge vocabulary id", replaced(good, R"("abc":257)", R"("abc":4.4e64)"), "token id is not an integer: abc"},
      {"fractional vocabulary id", replaced(good, R"("abc":257)", R"("abc":257.5)"), "token id is not an integer: abc"},
      {"fractional added id", replaced(good, R"("id":301)", R"("id":301.0)"), "token id is not an integer: <|im_end|>"},
      // The tables are indexed by id: an id this large would ask for gigabytes.
      {"vocabulary id past the limit", replaced(good, R"("abc":257)", R"("abc":4194304)"), "token id out of range: abc"},
      {"added id past the limit", replaced(good, R"("id":301)", R"("id":4294967295)"), "token id out of range: <|im_end|>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = BpeTokenizer::from_json_text(c.json);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.contains), std::string::npos) << r.error();
  }
  // A missing file is a failed result too, not an exception.
  EXPECT_FALSE(BpeTokenizer::load("/nonexistent/tokenizer.json").ok());

  // Without a normaliser nothing else checks the text before the splitting pattern runs on it.
  auto tok = BpeTokenizer::from_json_text(good);
  ASSERT_TRUE(tok.ok()) << tok.error();
  // The byte 0xFF cannot occur in UTF-8. The text around it is fine, so one bad spot must refuse
  // the whole input.
  auto ids = tok->encode("ab\xff\xff abc");
  ASSERT_FALSE(ids.ok());
  EXPECT_NE(ids.error().find("not valid UTF-8"), std::string::npos) << ids.error();
}
