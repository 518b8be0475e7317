// The classification algorithm over a scripted decoder and a table tokenizer.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "commands/qdetect/detector.h"

using namespace vantorel;
using namespace vantorel::qdetect;

namespace {

constexpr std::uint32_t kEot = 6;
// Has no entry in kPieces, so decoding it fails.
constexpr std::uint32_t kUndecodable = 10;
constexpr std::size_t kVocab = 12;

// Answer tokens the scripted model can pick.
const std::map<std::uint32_t, std::string> kPieces = {
    {0, "0"}, {1, "1"}, {2, " 1"}, {3, "Да"}, {4, " нет"}, {5, "10"}, {kEot, "<|im_end|>"},
    {7, "ok"}, {8, " "}, {9, "xyz"}, {11, "01"},
};

// Keeps the last text it was given, so tests can see the exact prompt that classify built. With
// one id per byte, the prompt's length in tokens equals last_text.size().
class TableTokenizer : public TextTokenizer {
 public:
  std::optional<std::string> encode_error;
  // Mutable because encode is const in the interface yet has to record its input.
  mutable std::string last_text;

  Result<std::vector<std::uint32_t>> encode(std::string_view text) const override {
    last_text = std::string(text);
    if (encode_error) return err(*encode_error);
    // One id per byte is enough: the algorithm only counts them.
    return std::vector<std::uint32_t>(text.size(), 7);
  }
  std::optional<std::uint32_t> token_id(std::string_view token) const override {
    if (token == "<|im_end|>") return kEot;
    return std::nullopt;
  }
  Result<std::string> decode(std::span<const std::uint32_t> ids) const override {
    std::string s;
    for (auto id : ids) {
      auto it = kPieces.find(id);
      if (it == kPieces.end()) return err("no such token");
      s += it->second;
    }
    return s;
  }
};

// Logits whose clear maximum is at id, 4 against -1 elsewhere. The id must be below kVocab, as the
// index is not checked.
std::vector<float> pick(std::uint32_t id) {
  std::vector<float> l(kVocab, -1.0f);
  l[id] = 4.0f;
  return l;
}

// Answers each run with the next logits of its script and records the runs.
class ScriptedDecoder : public Decoder {
 public:
  explicit ScriptedDecoder(std::vector<std::vector<float>> script) : script_(std::move(script)) {}
  struct Call {
    std::size_t n_ids;
    std::uint32_t pos;
    std::uint32_t first_id;
  };
  std::vector<Call> calls;
  // Counted from zero: 0 fails the prompt pass, 1 the first single-token pass.
  std::optional<std::size_t> fail_at;  // this run fails

  Result<std::vector<float>> run(std::span<const std::uint32_t> ids, std::uint32_t pos) override {
    // Recorded before the failure checks, so a failed run appears in calls as well.
    calls.push_back({ids.size(), pos, ids.empty() ? 0 : ids[0]});
    if (fail_at && *fail_at == calls.size() - 1) return err("ggml: compute failed");
    if (calls.size() > script_.size()) return err("script ran out");
    return script_[calls.size() - 1];
  }

 private:
  std::vector<std::vector<float>> script_;
};

std::vector<std::vector<float>> tokens(std::initializer_list<std::uint32_t> ids) {
  std::vector<std::vector<float>> s;
  for (auto id : ids) s.push_back(pick(id));
  return s;
}

std::string no_digit(const std::string& answer) { return "детектор ответил не цифрой: «" + answer + "»"; }

}  // namespace

// With result unset the row expects a failure, and error is then the full text to compare.
struct AnswerCase {
  const char* name;
  std::vector<std::vector<float>> script;
  std::optional<bool> result;
  std::string error;
  std::size_t runs;
};

// The first digit in the decoded text decides, so "10" is yes and "01" is no. At most three tokens
// are read; a fourth holding a digit stays unused. An undecodable token adds no text but still
// costs a run, and the end-of-turn token stops reading, with the text so far quoted in the error.
TEST(QdetectClassify, AnswersFromScriptedModel) {
  std::vector<float> tie(kVocab, 0.0f);
  tie[0] = 3.0f;  // "0"
  tie[1] = 3.0f;  // "1": the later id wins the tie
  // Id 1 holds NaN and decodes to "1", id 0 holds infinity and decodes to "0", so a true result
  // proves that NaN won.
  std::vector<float> nan_top(kVocab, 1.0f);
  nan_top[0] = std::numeric_limits<float>::infinity();
  nan_top[1] = std::numeric_limits<float>::quiet_NaN();  // above +inf in the total order

  const std::vector<AnswerCase> cases = {
      {"one", tokens({1}), true, "", 1},
      {"zero", tokens({0}), false, "", 1},
      {"blank and one in one token", tokens({2}), true, "", 1},
      {"one then zero in one token", tokens({5}), true, "", 1},
      {"zero then one in one token", tokens({11}), false, "", 1},
      {"word then zero", tokens({3, 0}), false, "", 2},
      {"word, blank, one", tokens({3, 8, 1}), true, "", 3},
      {"three tokens without a digit", tokens({3, 7, 9}), std::nullopt, no_digit("Даokxyz"), 3},
      {"a digit after three tokens is not read", tokens({3, 7, 9, 1}), std::nullopt, no_digit("Даokxyz"), 3},
      {"end of turn first", tokens({kEot}), std::nullopt, no_digit(""), 1},
      {"word then end of turn", tokens({4, kEot}), std::nullopt, no_digit(" нет"), 2},
      {"undecodable token adds nothing", tokens({kUndecodable, 1}), true, "", 2},
      {"tie goes to the higher id", {tie}, true, "", 1},
      {"NaN is the greatest logit", {nan_top}, true, "", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TableTokenizer tok;
    ScriptedDecoder dec(c.script);
    auto r = classify(dec, tok, kEot, "Как вы работаете с Git?");
    if (c.result) {
      ASSERT_TRUE(r.ok()) << r.error();
      EXPECT_EQ(*r, *c.result);
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
    }
    // One pass over the prompt, then single tokens continuing after it.
    ASSERT_EQ(dec.calls.size(), c.runs);
    // The prompt fills positions 0 to n - 1, so the second run sits at n and the third at n + 1.
    const std::size_t n = tok.last_text.size();
    EXPECT_EQ(dec.calls[0].pos, 0u);
    EXPECT_EQ(dec.calls[0].n_ids, n);
    for (std::size_t i = 1; i < dec.calls.size(); ++i) {
      EXPECT_EQ(dec.calls[i].n_ids, 1u);
      EXPECT_EQ(dec.calls[i].pos, n + i - 1);
    }
  }
}

// The table test checks positions and counts only; this one checks which ids are fed. The last
// chosen token, 1, settles the answer and is not fed back.
TEST(QdetectClassify, FeedsTheChosenTokenBack) {
  TableTokenizer tok;
  ScriptedDecoder dec(tokens({3, 8, 1}));
  ASSERT_TRUE(classify(dec, tok, kEot, "вопрос").ok());
  ASSERT_EQ(dec.calls.size(), 3u);
  EXPECT_EQ(dec.calls[1].first_id, 3u);
  EXPECT_EQ(dec.calls[2].first_id, 8u);
}

// Errors from the tokenizer and the decoder come back unchanged, and a failed encode means the
// decoder is not run at all.
TEST(QdetectClassify, SeamFailuresAreTheReply) {
  {
    TableTokenizer tok;
    tok.encode_error = "bad text";
    ScriptedDecoder dec(tokens({1}));
    auto r = classify(dec, tok, kEot, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "bad text");
    EXPECT_TRUE(dec.calls.empty());
  }
  for (std::size_t fail_at : {0u, 1u, 2u}) {
    SCOPED_TRACE(fail_at);
    TableTokenizer tok;
    // No piece here has a digit, so classify goes on to the third run and each fail_at value is
    // reached.
    ScriptedDecoder dec(tokens({3, 7, 9}));
    dec.fail_at = fail_at;
    auto r = classify(dec, tok, kEot, "x");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "ggml: compute failed");
  }
}

TEST(QdetectClassify, PromptWrapsTheCutText) {
  // Sizes are in bytes and pin the fixed prompt parts, so an edit to either that changes its
  // length shows up here.
  EXPECT_EQ(kPromptHead.size(), 303u);
  EXPECT_EQ(kPromptTail.size(), 33u);
  TableTokenizer tok;
  ScriptedDecoder dec(tokens({1}));
  ASSERT_TRUE(classify(dec, tok, kEot, " \n\tРасскажите о себе.\r\n ").ok());
  EXPECT_EQ(tok.last_text, std::string(kPromptHead) + "Расскажите о себе." + std::string(kPromptTail));
}

// Trimming comes first: the padded text has 92 blanks around its 300 letters, and cutting before
// trimming would lose letters. Inner blanks are kept.
TEST(QdetectClassify, CutTextTrimsThenKeepsLast300CodePoints) {
  std::string cyr301;
  // The first letter differs from the rest, so the result shows that the cut is made at the front.
  for (int i = 0; i < 301; ++i) cyr301 += (i == 0 ? "Ж" : "я");
  std::string cyr300;
  for (int i = 0; i < 300; ++i) cyr300 += "я";
  std::string ascii301 = "X" + std::string(300, 'a');
  std::string padded = std::string(50, ' ') + cyr300 + "\n\n" + std::string(40, '\t');
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"301 Cyrillic letters lose the first", cyr301, cyr300},
      {"blanks do not use up the 300", padded, cyr300},
      {"ASCII counts the same", ascii301, std::string(300, 'a')},
      {"short text whole", "Почему?", "Почему?"},
      {"inner blanks stay", "  а  б  ", "а  б"},
      {"Unicode spaces trimmed", "\u00A0\u3000\u2028вопрос\u205F\u0085", "вопрос"},
      {"zero-width space is no white space", "\u200Bда\u200B", "\u200Bда\u200B"},
      {"only blanks", " \r\n\t\u00A0", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_text(c.in), c.out);
  }
  // 300 Cyrillic letters of two bytes each, which shows that the limit counts code points and not
  // bytes.
  EXPECT_EQ(cut_text(cyr301).size(), 600u);
}

// Equal values go to the later index, and an empty list gives 0. The order tells signs apart: -0
// is below +0, so {0, -0} gives 0 although the two compare equal with ==. A positive NaN is above
// infinity and a negative one below minus infinity.
TEST(QdetectClassify, ArgmaxUsesTotalOrderAndLaterIndexOnTies) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> v;
    std::size_t want;
  } cases[] = {
      {{}, 0},
      {{1.0f, 3.0f, 2.0f}, 1},
      {{3.0f, 3.0f, 1.0f}, 1},
      {{-0.0f, 0.0f}, 1},
      {{0.0f, -0.0f}, 0},
      {{-inf, -inf}, 1},
      {{nan, inf}, 0},
      {{-nan, -inf}, 1},
      {{-5.0f}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(argmax_token(c.v), c.want);
}
