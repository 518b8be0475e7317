// The four question-detector commands on the real application, headless.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands/download.h"
#include "commands/qdetect/qdetect.h"
#include "../support/app_fixture.h"
#include "lib/managed_state.h"
#include "../support/qdetect_fixtures.h"

using namespace vantorel;
using vt_test::Answer;
using vt_test::HeadlessApp;
namespace fs = std::filesystem;

namespace {

// The tests compare this text and the next for equality, so rewording either message in the
// commands fails here.
const char* kNotDownloaded = "модель детектора вопросов не скачана — «Настройки → Модели и слоты»";
const char* kNotLoaded = "модель детектора вопросов не загружена";

// On failure the answer's value is the error text itself. A success gives "<ok>", so comparing it
// with an expected message fails readably instead of throwing on a value that is no string.
std::string error_of(const Answer& a) { return a.ok ? std::string("<ok>") : a.value.get<std::string>(); }

std::string read_text(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST(QdetectCommands, StatusAndLoadNeedBothFiles) {
  HeadlessApp app(vt_test::shipped());
  fs::path root = app.data_dir() / "local-stt-models";
  fs::path model = root / kQdetectModelFile, tokenizer = root / kQdetectTokenizerFile;

  auto status = app.call("qdetect_status");
  ASSERT_TRUE(status.ok);
  // The whole reply is compared as text, so an extra key or another number fails too. The path is
  // reported even while nothing is there.
  EXPECT_EQ(status.value.dump(), Json({{"downloaded", false}, {"sizeMb", 420}, {"path", model.string()}}).dump());

  fs::create_directories(root);
  struct Step {
    const char* name;
    bool model, tokenizer;
  } steps[] = {{"nothing", false, false}, {"tokenizer only", false, true}, {"model only", true, false}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    // Every step starts from neither file. fs::remove deletes a link, not the fixture it points
    // to, and does not throw when nothing is there.
    fs::remove(model);
    fs::remove(tokenizer);
    // Links are followed, as for any file the user put there.
    if (s.model) fs::create_symlink(qdetect_fixtures::model("tiny"), model);
    if (s.tokenizer) fs::create_symlink(qdetect_fixtures::qwen_tokenizer(), tokenizer);
    EXPECT_EQ(app.call("qdetect_status").value["downloaded"], false);
    EXPECT_EQ(error_of(app.call("qdetect_load")), kNotDownloaded);
  }
  // A folder by the model's name is no model either.
  fs::remove(model);
  fs::create_directory(model);
  EXPECT_EQ(app.call("qdetect_status").value["downloaded"], false);
  EXPECT_EQ(error_of(app.call("qdetect_load")), kNotDownloaded);
  // Refusals send no job, so no engine thread was started.
  EXPECT_EQ(app.app().state<QuestionDetector>().sender, nullptr);
}

TEST(QdetectCommands, LoadClassifyUnloadOnGeneratedModel) {
  HeadlessApp app(vt_test::shipped());
  fs::path root = app.data_dir() / "local-stt-models";
  fs::create_directories(root);
  fs::create_symlink(qdetect_fixtures::qwen_tokenizer(), root / kQdetectTokenizerFile);
  fs::path model = root / kQdetectModelFile;

  // Only the tokenizer is in place so far, and classify does not load anything by itself.
  EXPECT_EQ(error_of(app.call("qdetect_classify", {{"text", "Вопрос?"}})), kNotLoaded);
  // Unlike a refused load, a classify with nothing loaded leaves a sender behind.
  EXPECT_NE(app.app().state<QuestionDetector>().sender, nullptr);
  EXPECT_EQ(error_of(app.call("qdetect_classify")), "command qdetect_classify missing required key text");

  // A corrupt model fails at its stage; the library's own words go to our log.
  {
    // The bytes start with the letters GGUF, so a check of those four alone would accept them. The
    // temporary stream closes at the end of the statement, before the load below reads the file.
    std::ofstream(model, std::ios::binary) << "GGUF but not really";
  }
  auto corrupt = app.call("qdetect_load");
  ASSERT_FALSE(corrupt.ok);
  // rfind with position 0 matches only at the start, so a result of 0 means the message has this
  // prefix.
  EXPECT_EQ(error_of(corrupt).rfind("повреждённый GGUF детектора: ", 0), 0u) << error_of(corrupt);
  EXPECT_NE(read_text(app.log_dir() / "vantorel.log").find("[qdetect] "), std::string::npos);

  // The corrupt file has to go first, because create_symlink throws when the path exists.
  fs::remove(model);
  fs::create_symlink(qdetect_fixtures::model("tiny"), model);
  EXPECT_TRUE(app.call("qdetect_status").value["downloaded"].get<bool>());
  ASSERT_TRUE(app.call("qdetect_load").ok);
  // Loading again while loaded is a success, not an error.
  EXPECT_TRUE(app.call("qdetect_load").ok);

  auto first = app.call("qdetect_classify", {{"text", "  Расскажите о своём последнем проекте?\n"}});
  // The generated model may say anything, so either a boolean or the no-digit message passes.
  if (first.ok) {
    EXPECT_TRUE(first.value.is_boolean());
  } else {
    EXPECT_EQ(error_of(first).rfind("детектор ответил не цифрой: «", 0), 0u) << error_of(first);
  }
  auto again = app.call("qdetect_classify", {{"text", "Расскажите о своём последнем проекте?"}});
  EXPECT_EQ(again.ok, first.ok);
  EXPECT_EQ(again.value, first.value) << "trimming makes both texts one";

  EXPECT_TRUE(app.call("qdetect_unload").ok);
  // Unloading with nothing loaded still succeeds, and its reply is null.
  EXPECT_EQ(app.call("qdetect_unload").value, Json(nullptr));
  EXPECT_EQ(error_of(app.call("qdetect_classify", {{"text", "Вопрос?"}})), kNotLoaded);
}
