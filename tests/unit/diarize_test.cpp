#include "commands/diarize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "commands/download.h"
#include "lib/managed_state.h"
#include "../support/speech_fixtures.h"

using namespace vantorel;
using namespace vantorel::diarize;
using namespace speech_test;

namespace {

// A unit vector in the plane of axes 0 and 1 at `degrees`, in `dim` dimensions.
std::vector<float> at_angle(double degrees, std::size_t dim = 8) {
  std::vector<float> v(dim, 0.0f);
  v[0] = static_cast<float>(std::cos(degrees * M_PI / 180.0));
  v[1] = static_cast<float>(std::sin(degrees * M_PI / 180.0));
  return v;
}

std::vector<float> axis(std::size_t i, std::size_t dim = 40) {
  std::vector<float> v(dim, 0.0f);
  v[i] = 1.0f;
  return v;
}

std::optional<std::uint32_t> speaker(Clustering& c, const std::vector<float>& e, float seconds) {
  return c.assign(e, seconds).speaker;
}

}  // namespace

TEST(Cosine, OrderLengthsAndTinyNorms) {
  EXPECT_FLOAT_EQ(cosine_similarity({1, 0}, {1, 0}), 1.0f);
  EXPECT_FLOAT_EQ(cosine_similarity({1, 0}, {0, 1}), 0.0f);
  EXPECT_FLOAT_EQ(cosine_similarity({1, 0, 5}, {1, 0}), 1.0f);  // the tail of the longer is ignored
  EXPECT_EQ(cosine_similarity({}, {}), 0.0f);
  EXPECT_EQ(cosine_similarity({1e-4f, 0}, {1, 0}), 0.0f);  // squared norm below the f32 epsilon
  // The mean of three members whose sum is (3, 6, -1.5).
  const auto mean = centroid(Cluster{{3.0f, 6.0f, -1.5f}, 1, 3});
  ASSERT_EQ(mean.size(), 3u);
  EXPECT_FLOAT_EQ(mean[0], 1.0f);
  EXPECT_FLOAT_EQ(mean[1], 2.0f);
  EXPECT_FLOAT_EQ(mean[2], -0.5f);
}

TEST(Clustering, ThresholdsDecideJoinNewWeakOrNothing) {
  struct Case {
    const char* name;
    double degrees;  // the second segment's angle to voice 1
    float seconds;
    std::optional<std::uint32_t> want;
    std::uint32_t voice1_count;
  };
  const Case cases[] = {
      {"join at 0.5", 60.0, 2.0f, 1, 2},
      {"weak match at 0.45, short", std::acos(0.45) * 180 / M_PI, 2.0f, 1, 1},
      {"new voice at 0.45, long", std::acos(0.45) * 180 / M_PI, 3.0f, 2, 1},
      {"new voice exactly at 2.5 s", 80.0, 2.5f, 2, 1},
      {"nothing below 0.4, short", 70.0, 2.4f, std::nullopt, 1},
  };
  for (const auto& c : cases) {
    Clustering cl;
    ASSERT_EQ(speaker(cl, at_angle(0), 3.0f), 1u) << c.name;
    // Exactly representable cosines: 60 degrees is 0.5 only up to rounding, so
    // use the vector (0.5, sqrt(0.75)) for the join case.
    std::vector<float> e = c.degrees == 60.0 ? std::vector<float>{0.5f, std::sqrt(0.75f), 0, 0, 0, 0, 0, 0}
                                             : at_angle(c.degrees);
    EXPECT_EQ(speaker(cl, e, c.seconds), c.want) << c.name;
    EXPECT_EQ(cl.clusters()[0].count, c.voice1_count) << c.name;
  }
  // The first segment of a session founds voice 1 only when long enough.
  Clustering cl;
  EXPECT_EQ(speaker(cl, at_angle(0), 2.4f), std::nullopt);
  EXPECT_TRUE(cl.clusters().empty());
  EXPECT_EQ(speaker(cl, at_angle(0), 2.5f), 1u);
}

TEST(Clustering, EqualSimilarityGoesToTheLaterVoice) {
  Clustering cl;
  ASSERT_EQ(speaker(cl, axis(0, 4), 3.0f), 1u);
  ASSERT_EQ(speaker(cl, axis(1, 4), 3.0f), 2u);
  EXPECT_EQ(speaker(cl, {1.0f, 1.0f, 0, 0}, 2.0f), 2u);
}

TEST(Clustering, ThirtyTwoVoicesAtMostUntilReset) {
  Clustering cl;
  for (std::uint32_t i = 0; i < 32; ++i) ASSERT_EQ(speaker(cl, axis(i), 3.0f), i + 1);
  EXPECT_EQ(speaker(cl, axis(32), 3.0f), std::nullopt);  // orthogonal: no weak match either
  EXPECT_EQ(speaker(cl, axis(5), 3.0f), 6u);
  cl.reset();
  EXPECT_EQ(speaker(cl, axis(33), 3.0f), 1u);
}

TEST(Clustering, SixthAssignmentMergesAndReportsTheIdBeforeTheMerge) {
  Clustering cl;
  // Voices 1, 3 and 4 stay apart; 2 and 5 start 63 degrees apart (cos 0.45).
  const double five = std::acos(0.45) * 180 / M_PI;
  std::vector<std::vector<float>> segs = {axis(2, 8), at_angle(0), axis(3, 8), axis(4, 8), at_angle(five)};
  std::vector<std::uint32_t> ids;
  for (const auto& e : segs) {
    auto out = cl.assign(e, 3.0f);
    ASSERT_TRUE(out.speaker);
    EXPECT_TRUE(out.remaps.empty());
    ids.push_back(*out.speaker);
  }
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{1, 2, 3, 4, 5}));
  // The sixth joins voice 5, whose centroid then comes within 0.55 of voice 2.
  auto sixth = cl.assign(at_angle(33), 2.0f);
  EXPECT_EQ(sixth.speaker, 5u);
  ASSERT_EQ(sixth.remaps.size(), 1u);
  EXPECT_EQ(sixth.remaps[0], (std::pair<std::uint32_t, std::uint32_t>{5, 2}));
  ASSERT_EQ(cl.clusters().size(), 4u);
  EXPECT_EQ(cl.clusters()[1].id, 2u);
  EXPECT_EQ(cl.clusters()[1].count, 3u);
  // Merges never hand an id out again.
  EXPECT_EQ(speaker(cl, axis(6, 8), 3.0f), 6u);
}

TEST(Clustering, MergeThatWidensAVoiceLetsItTakeTheNextOne) {
  // 1 at 0 degrees and 2 at 62 (cos 0.47) start apart; 3 leans out of their
  // plane so that it is below 0.55 with 1 and with 2 after its join, but
  // reaches the centroid of 1 and 2 together (about 34 degrees) at 0.56.
  Clustering cl;
  std::vector<float> third = {0.4643f, 0.3131f, 0.8285f, 0, 0, 0, 0, 0};
  ASSERT_EQ(speaker(cl, at_angle(0), 3.0f), 1u);
  ASSERT_EQ(speaker(cl, at_angle(62), 3.0f), 2u);
  ASSERT_EQ(speaker(cl, third, 3.0f), 3u);
  ASSERT_EQ(speaker(cl, axis(5, 8), 3.0f), 4u);
  ASSERT_EQ(speaker(cl, axis(6, 8), 3.0f), 5u);
  // The sixth joins 2 and brings it within 0.55 of 1; the merged 1 then takes 3.
  auto sixth = cl.assign(at_angle(40), 2.0f);
  EXPECT_EQ(sixth.speaker, 2u);
  using Remap = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(sixth.remaps, (std::vector<Remap>{{2, 1}, {3, 1}}));
  ASSERT_EQ(cl.clusters().size(), 3u);
  EXPECT_EQ(cl.clusters()[0].id, 1u);
  EXPECT_EQ(cl.clusters()[0].count, 4u);
}

TEST(Clustering, MergePassChainsAndKeepsTheSmallerId) {
  // Set up three voices directly so the chain is easy to see: 3 joins 2, and
  // the grown 2 then joins 1.
  Clustering cl;
  ASSERT_EQ(speaker(cl, at_angle(0), 3.0f), 1u);    // 1 at 0 degrees
  ASSERT_EQ(speaker(cl, at_angle(64), 3.0f), 2u);   // cos 0.438 to 1
  ASSERT_EQ(speaker(cl, at_angle(-64), 3.0f), 3u);  // cos 0.438 to 1, -0.62 to 2
  ASSERT_EQ(speaker(cl, axis(5, 8), 3.0f), 4u);
  ASSERT_EQ(speaker(cl, axis(6, 8), 3.0f), 5u);
  // Sixth: a long segment at +60 degrees moves voice 2 to about 62 degrees;
  // nothing reaches 0.55 yet.
  auto out = cl.assign(at_angle(60), 3.0f);
  EXPECT_EQ(out.speaker, 2u);
  EXPECT_TRUE(out.remaps.empty());
  // Pull 3 towards 1 over five more assignments, then the pass at the twelfth
  // folds 3 into 1 and, with 1 now wider, 2 into 1 as well.
  for (int i = 0; i < 5; ++i) cl.assign(at_angle(-20), 2.0f);
  auto chained = cl.assign(at_angle(20), 2.0f);
  ASSERT_GE(chained.remaps.size(), 1u);
  for (const auto& [from, to] : chained.remaps) EXPECT_LT(to, from);
}

// ------------------------------------------------------------------ commands, end to end

namespace {

void install_speaker_model(vt_test::HeadlessApp& app, const fs::path& model) {
  fs::path root = *models_root(app.app());
  fs::create_directories(root);
  fs::copy_file(model, root / kSpeakerModelFile, fs::copy_options::overwrite_existing);
}

// A slice of a WAV's samples as a new 16 kHz mono WAV in Base64.
std::string wav_of_seconds(double seconds) {
  std::size_t n = static_cast<std::size_t>(seconds * 16000);
  std::string data(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 200 * static_cast<double>(i) / 16000));
    data[2 * i] = static_cast<char>(v & 0xFF);
    data[2 * i + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  auto u32 = [](std::uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  std::string fmt = "fmt " + u32(16) + std::string("\x01\x00\x01\x00", 4) + u32(16000) + u32(32000) +
                    std::string("\x02\x00\x10\x00", 4);
  std::string body = "WAVE" + fmt + "data" + u32(static_cast<std::uint32_t>(data.size())) + data;
  return base64_encode("RIFF" + u32(static_cast<std::uint32_t>(body.size())) + body);
}

}  // namespace

TEST(Diarize, GeneratedVoicesEndToEnd) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  const auto& fx = fixtures();
  fs::path path = *diarize::model_path(app.app());
  EXPECT_EQ(app.call("diarize_status"),
            vt_test::answered({{"downloaded", false}, {"sizeMb", 68}, {"path", path.string()}}));
  EXPECT_EQ(app.call("diarize_load"), vt_test::refused("модель диаризации не скачана — «Настройки → Транскрипция → Расширенные»"));
  EXPECT_EQ(app.app().state<Diarizer>().sender, nullptr);
  EXPECT_EQ(app.call("diarize_reset"), vt_test::answered(nullptr));  // works on a never-loaded worker
  EXPECT_EQ(app.call("diarize_identify", {{"audioBase64", fx.base64("a1.wav")}}),
            vt_test::refused("модель диаризации не загружена"));

  install_speaker_model(app, fx.models / "speaker.onnx");
  EXPECT_EQ(app.call("diarize_status").value["downloaded"], true);
  ASSERT_EQ(app.call("diarize_load"), vt_test::answered(nullptr));
  ASSERT_EQ(app.call("diarize_reset"), vt_test::answered(nullptr));

  // Segment lengths: 1.0 s is too short; 1.6 s is processed but too short to found a voice.
  EXPECT_EQ(app.call("diarize_identify", {{"audioBase64", wav_of_seconds(1.0)}}), vt_test::answered(nullptr));
  EXPECT_EQ(app.call("diarize_identify", {{"audioBase64", wav_of_seconds(1.6)}}), vt_test::answered(nullptr));

  // Two voices, alternating: each keeps its number.
  const std::pair<const char*, int> turns[] = {{"a1.wav", 1}, {"b1.wav", 2}, {"a2.wav", 1},
                                               {"b2.wav", 2}, {"a3.wav", 1}, {"b3.wav", 2}};
  for (const auto& [file, voice] : turns)
    EXPECT_EQ(app.call("diarize_identify", {{"audioBase64", fx.base64(file)}}), vt_test::answered(voice)) << file;
  EXPECT_TRUE(app.events("diarize:remap").empty());

  // A second load keeps the voices; a reset starts again from 1.
  ASSERT_EQ(app.call("diarize_load"), vt_test::answered(nullptr));
  EXPECT_EQ(app.call("diarize_identify", {{"audioBase64", fx.base64("b1.wav")}}), vt_test::answered(2));
  ASSERT_EQ(app.call("diarize_reset"), vt_test::answered(nullptr));
  EXPECT_EQ(app.call("diarize_identify", {{"audioBase64", fx.base64("b1.wav")}}), vt_test::answered(1));

  EXPECT_EQ(app.call("diarize_identify", {{"audioBase64", "%%"}}), vt_test::refused("bad audio payload: Invalid Base64 text"));
}

TEST(Diarize, BrokenSpeakerModelsFailTheLoadAndTheAppLivesOn) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  const auto& fx = fixtures();
  for (const char* broken : {"speaker-no-metadata.onnx", "speaker-not-onnx.onnx"}) {
    install_speaker_model(app, fx.models / broken);
    EXPECT_EQ(app.call("diarize_load"), vt_test::refused("не удалось загрузить модель диаризации")) << broken;
  }
  install_speaker_model(app, fx.models / "speaker.onnx");
  ASSERT_EQ(app.call("diarize_load"), vt_test::answered(nullptr));
  EXPECT_EQ(app.call("diarize_identify", {{"audioBase64", fx.base64("a1.wav")}}), vt_test::answered(1));
}
