// The real tensor library on generated random-weight Qwen2 models.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "commands/qdetect/bpe_tokenizer.h"
#include "commands/qdetect/engine.h"
#include "../support/qdetect_fixtures.h"

using namespace vantorel;
using namespace vantorel::qdetect;
namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test processes that run at once out of each other's files. Only
// the folder is created, so a name that is not written to serves as a missing file.
fs::path scratch(const std::string& name) {
  fs::path dir = fs::path(VANTOREL_BINARY_DIR) / "fixtures" / "qdetect" / ("scratch-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

void write_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << bytes;
}

// Gives the first n bytes, or the whole file when it is shorter: gcount tells how many bytes
// really arrived, and the string is cut to that.
std::string head_of(const fs::path& p, std::size_t n) {
  std::ifstream f(p, std::ios::binary);
  std::string s(n, '\0');
  f.read(s.data(), static_cast<std::streamsize>(n));
  s.resize(static_cast<std::size_t>(f.gcount()));
  return s;
}

// Folds the three possible results into one string, so that runs can be compared with a single
// check, errors included.
std::string outcome(const Result<bool>& r) { return r.ok() ? (*r ? "true" : "false") : "error: " + r.error(); }

// Compares the bytes, which is stricter than comparing floats: 0.0 and -0.0 differ here, and a NaN
// equals itself when its bits match.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Tests run side by side: a few threads each keep the machine from being oversubscribed.
const DecoderOptions kTestOptions{.threads = 2};

// The second text continues the first, so their prompts have a long beginning in common for the
// prefix cache to reuse. These two are also the ones the "real" shape is given, so keep them in
// front.
const std::vector<std::string> kTexts = {
    "Расскажите, как вы отлаживаете утечки памяти в C++?",
    "Расскажите, как вы отлаживаете утечки памяти в C++? И ещё про профилирование.",
    "Хорошо, спасибо.",
    "Можете показать пример кода с std::optional и объяснить, когда он лучше указателя?",
    "",
};

}  // namespace

TEST(QdetectModel, LoadStagesReportTheirFailure) {
  fs::path tiny = qdetect_fixtures::model("tiny");
  ASSERT_FALSE(tiny.empty()) << "the model generator failed";
  fs::path tok = qdetect_fixtures::qwen_tokenizer();
  fs::path empty = scratch("empty.gguf"), junk = scratch("junk.gguf"), cut_header = scratch("cut-header.gguf"),
           cut_data = scratch("cut-data.gguf"), bad_tok = scratch("bad-tokenizer.json");
  write_bytes(empty, "");
  write_bytes(junk, "this is no model at all, just some text in a file");
  write_bytes(cut_header, head_of(tiny, 4096));                    // stops inside the vocabulary
  write_bytes(cut_data, head_of(tiny, fs::file_size(tiny) - 4096));  // tensor data cut short
  write_bytes(bad_tok, "{\"model\": ");

  // Each case breaks one input and leaves the other good, so the prefix names the stage that
  // failed. A cut inside the header and a cut in the tensor data are reported by different stages.
  struct Case {
    const char* name;
    fs::path model, tokenizer;
    std::string prefix;
  } cases[] = {
      {"missing model", scratch("absent.gguf"), tok, "не удалось открыть модель детектора: "},
      {"empty file", empty, tok, "повреждённый GGUF детектора: "},
      {"not GGUF", junk, tok, "повреждённый GGUF детектора: "},
      {"header cut short", cut_header, tok, "повреждённый GGUF детектора: "},
      {"tensor data cut short", cut_data, tok, "не удалось загрузить модель детектора: "},
      {"broken tokenizer", tiny, bad_tok, "не удалось загрузить токенайзер детектора: "},
      {"missing tokenizer", tiny, scratch("absent.json"), "не удалось загрузить токенайзер детектора: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine for each case, so that no earlier load can turn the failure into the early
    // success of an engine already loaded.
    DetectorEngine engine(kTestOptions);
    auto r = engine.load(c.model, c.tokenizer);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().rfind(c.prefix, 0), 0u) << r.error();
    EXPECT_GT(r.error().size(), c.prefix.size()) << "the cause is appended";
    EXPECT_FALSE(engine.loaded());
    // A failed load leaves the engine able to load later.
    ASSERT_TRUE(engine.load(tiny, tok).ok());
  }
  DetectorEngine engine;
  // Here the whole message is fixed: the stage's prefix followed by the system's text for a
  // missing file.
  EXPECT_EQ(engine.load(scratch("absent.gguf"), tok).error(),
            "не удалось открыть модель детектора: No such file or directory");
  fs::remove_all(empty.parent_path());
}

TEST(QdetectModel, ClassifiesDeterministicallyAndUnloads) {
  fs::path tok = qdetect_fixtures::qwen_tokenizer();
  // All texts on the tiny model; two on the real shapes, which cost more.
  for (const auto& [shape, count] : {std::pair{"tiny", kTexts.size()}, std::pair{"real", std::size_t{2}}}) {
    SCOPED_TRACE(shape);
    fs::path model = qdetect_fixtures::model(shape);
    ASSERT_FALSE(model.empty());
    DetectorEngine engine(kTestOptions);
    // Classifying before a load is an error result and does not load anything.
    EXPECT_EQ(outcome(engine.classify("Что такое RAII?")), "error: модель детектора вопросов не загружена");
    ASSERT_TRUE(engine.load(model, tok).ok());
    // A second load keeps the model and ignores its paths.
    ASSERT_TRUE(engine.load("/nonexistent.gguf", "/nonexistent.json").ok());

    // Holds the outcomes of the first pass as strings. A no-digit error is kept as well, so later
    // passes must repeat its exact wording, not just fail again.
    std::vector<std::string> first;
    for (std::size_t i = 0; i < count; ++i) {
      auto r = engine.classify(kTexts[i]);
      // Random weights answer with anything: a digit decides, otherwise the
      // no-digit message carries what was said.
      if (!r.ok()) {
        EXPECT_EQ(r.error().rfind("детектор ответил не цифрой: «", 0), 0u) << r.error();
      }
      first.push_back(outcome(r));
    }
    // Each call starts a fresh context: the same answers again, in another
    // order, and from a freshly loaded engine.
    for (std::size_t i = count; i-- > 0;) EXPECT_EQ(outcome(engine.classify(kTexts[i])), first[i]);
    engine.unload();
    EXPECT_EQ(outcome(engine.classify(kTexts[0])), "error: модель детектора вопросов не загружена");
    // The same engine object must accept a load after an unload and give the first pass's answers
    // again.
    ASSERT_TRUE(engine.load(model, tok).ok());
    for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(outcome(engine.classify(kTexts[i])), first[i]);
  }
}

// The steered models the page tests rely on: whatever the line, the reply is their digit.
TEST(QdetectModel, SteeredModelsAnswerTheirDigitToEveryLine) {
  fs::path tok = qdetect_fixtures::qwen_tokenizer();
  for (const auto& [answer, expected] : {std::pair{"1", "true"}, std::pair{"0", "false"}}) {
    SCOPED_TRACE(answer);
    fs::path model = qdetect_fixtures::model("tiny", answer);
    ASSERT_FALSE(model.empty()) << "the model generator failed";
    DetectorEngine engine(kTestOptions);
    ASSERT_TRUE(engine.load(model, tok).ok());
    for (const auto& text : kTexts) EXPECT_EQ(outcome(engine.classify(text)), expected) << text;
    // The line holds both digits and asks for 1, yet the model steered to 0 must still give false.
    // So the result comes from the model's reply, not from digits found in the text.
    EXPECT_EQ(outcome(engine.classify("0 или 1? Ответьте цифрой 1")), expected) << "digits in the line";
  }
}

TEST(QdetectModel, ReusedPrefixGivesBitIdenticalLogits) {
  auto tok = BpeTokenizer::load(qdetect_fixtures::qwen_tokenizer());
  ASSERT_TRUE(tok.ok());
  for (const char* shape : {"tiny", "real"}) {
    SCOPED_TRACE(shape);
    fs::path model = qdetect_fixtures::model(shape);
    // Builds a decoder from a handle of its own. The checks inside are EXPECT, since ASSERT can
    // only be used in a function that returns void.
    auto open = [&](bool reuse, int threads = 2) {
      std::FILE* f = std::fopen(model.c_str(), "rb");
      EXPECT_TRUE(GgufContent::read(f).ok());
      auto d = LlamaDecoder::build(f, DecoderOptions{.threads = threads, .reuse_prefix = reuse});
      // The file is closed before the first run, so a decoder must hold all it needs once build
      // returns.
      std::fclose(f);
      EXPECT_TRUE(d.ok()) << d.error();
      return std::move(*d);
    };
    // The three decoders differ only in cache reuse and thread count. The one without reuse is the
    // yardstick that shows whether a kept prefix changes the result.
    auto reused = open(true);
    auto fresh = open(false);
    // Its thread count chosen before every run, so it may change between runs over one cache.
    auto chosen = open(true, 0);
    // Each prompt, then two answer tokens, the way a classification runs.
    std::string long_text;
    // 60 times 22 characters make 1320, which cut_text then shortens as it would a long line.
    for (int i = 0; i < 60; ++i) long_text += "очень длинная реплика ";
    std::vector<std::string> texts = kTexts;
    texts.push_back(cut_text(long_text));
    for (const auto& t : texts) {
      SCOPED_TRACE(t);
      auto ids = tok->encode(build_prompt(t));
      ASSERT_TRUE(ids.ok());
      // Position 0 starts a new prompt. The decoders live through the whole loop, so from the
      // second text on the reusing ones still have the previous prompt behind them.
      auto a = reused->run(*ids, 0);
      auto b = fresh->run(*ids, 0);
      auto c = chosen->run(*ids, 0);
      ASSERT_TRUE(a.ok() && b.ok() && c.ok());
      // One logit for each vocabulary entry, so the valid token ids are 0 to 151935.
      ASSERT_EQ(a->size(), 151936u);
      EXPECT_TRUE(same_bits(*a, *b));
      EXPECT_TRUE(same_bits(*a, *c)) << chosen->threads() << " threads chosen";
      for (std::uint32_t step = 0; step < 2; ++step) {
        // The next token is taken from one decoder's logits and fed to all three. Their input
        // stays the same, and a difference can only come from the decoders themselves.
        std::uint32_t next = static_cast<std::uint32_t>(argmax_token(*a));
        // Answer tokens follow the prompt without a gap: a prompt of 40 tokens fills positions 0
        // to 39, and the two steps run at 40 and 41.
        auto pos = static_cast<std::uint32_t>(ids->size()) + step;
        a = reused->run(std::span(&next, 1), pos);
        b = fresh->run(std::span(&next, 1), pos);
        c = chosen->run(std::span(&next, 1), pos);
        ASSERT_TRUE(a.ok() && b.ok() && c.ok());
        EXPECT_TRUE(same_bits(*a, *b)) << "step " << step;
        EXPECT_TRUE(same_bits(*a, *c)) << "step " << step << ", " << chosen->threads() << " threads chosen";
      }
    }
  }
}

TEST(QdetectModel, DecoderRefusesWhatItCannotRun) {
  fs::path model = qdetect_fixtures::model("tiny");
  std::FILE* f = std::fopen(model.c_str(), "rb");
  ASSERT_TRUE(GgufContent::read(f).ok());
  // A context of 64 keeps the overflow case below small.
  auto d = LlamaDecoder::build(f, DecoderOptions{.threads = 2, .context = 64});
  std::fclose(f);
  ASSERT_TRUE(d.ok()) << d.error();
  // Ten tokens fill positions 0 to 9, so after this run the next one may start at 10, or at 0 to
  // begin again.
  std::vector<std::uint32_t> ids(10, 42);
  ASSERT_TRUE((*d)->run(ids, 0).ok());
  // The first id past the vocabulary. It is sent at position 10, the right one, so the id is the
  // only reason to refuse it.
  std::uint32_t outside = 151936;
  EXPECT_FALSE((*d)->run(std::span(&outside, 1), 10).ok());
  EXPECT_FALSE((*d)->run(ids, 5).ok()) << "a position that skips or rewinds the cache";
  // 65 tokens are one more than the context holds.
  EXPECT_FALSE((*d)->run(std::vector<std::uint32_t>(65, 42), 0).ok()) << "longer than the context";
  EXPECT_FALSE((*d)->run({}, 0).ok());
  // Still usable afterwards.
  EXPECT_TRUE((*d)->run(ids, 0).ok());
}
