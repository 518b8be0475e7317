/*
 * Tests speech recognition from the bytes of a WAV file up to the app's commands. The first tests
 * call the rule functions directly, with WAV files built in memory and processor trees faked in a
 * scratch folder. The later ones start a headless app and send it JSON commands, so they see the
 * answers and refusals that a page would get. The loaded model is state of the app: a
 * transcription needs a successful load before it, and an unload or a failed reload brings back
 * the "not loaded" refusal, so the order of calls within a test matters.
 */
#include "commands/local_stt.h"

#include <gtest/gtest.h>

#include <thread>

#include <cstring>
#include <fstream>

#include "lib/managed_state.h"
#include "platform/sherpa_api.h"
#include "../support/speech_fixtures.h"

using namespace vantorel;
using namespace speech_test;

namespace {

// Low byte first, as WAV wants, whatever the host's byte order: 16000 (0x3E80) becomes 80 3E.
void put16(std::string& s, std::uint16_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>(v >> 8);
}
// The low half goes first, which together with put16 gives four little-endian bytes: 16000 becomes
// 80 3E 00 00.
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xFFFF);
  put16(s, v >> 16);
}

// The defaults describe a well-formed mono 16-bit file at 16 kHz, so a case names only the fields
// it bends. The cases use designated initializers, which must follow the order of declaration:
// moving a field here can stop them from compiling.
struct WavSpec {
  std::uint16_t tag = 1;
  std::uint16_t channels = 1;
  std::uint32_t rate = 16000;
  std::uint16_t bits = 16;
  // Wider than the header's 16-bit field, so that -1 can be a marker while 0 stays a value a case
  // can ask for.
  std::int32_t block_align = -1;  // -1: the right one
  std::string data;
  bool data_first = false;
  bool no_fmt = false;
  // 64 bits hold every 32-bit chunk length as well as the marker -1.
  std::int64_t data_len = -1;  // -1: the data's size
};

// Builds the two chunks apart, then joins them in the wanted order. The RIFF size comes from the
// finished body, so it stays true even when data_len makes the data chunk lie about its own
// length.
std::string wav(const WavSpec& w) {
  std::string fmt = "fmt ";
  put32(fmt, 16);
  put16(fmt, w.tag);
  put16(fmt, w.channels);
  put32(fmt, w.rate);
  // Bytes in one group of samples: stereo 16-bit gives 2 * (16 / 8) = 4. Below 8 bits the division
  // yields 0, which is why the 4-bit case sets block_align itself.
  std::uint16_t align = w.block_align >= 0 ? w.block_align : w.channels * (w.bits / 8);
  // Unsigned 32-bit arithmetic, so absurd rates wrap around without undefined behaviour:
  // 2147483648 * 2 is written as 0.
  put32(fmt, w.rate * align);
  put16(fmt, align);
  put16(fmt, w.bits);
  std::string data = "data";
  put32(data, w.data_len >= 0 ? static_cast<std::uint32_t>(w.data_len) : static_cast<std::uint32_t>(w.data.size()));
  data += w.data;
  // no_fmt wins over data_first and leaves the bare WAVE tag, without a data chunk either.
  std::string body = "WAVE" + (w.no_fmt ? "" : w.data_first ? data + fmt : fmt + data);
  std::string out = "RIFF";
  put32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

// The cast keeps the two's complement bits, so -32768 is written as 0x8000, bytes 00 80.
std::string i16s(std::initializer_list<std::int16_t> v) {
  std::string s;
  for (auto x : v) put16(s, static_cast<std::uint16_t>(x));
  return s;
}

// memcpy takes the bit pattern of the float without breaking the aliasing rules: 0.75f is
// 0x3F400000 and comes out as 00 00 40 3F.
std::string f32s(std::initializer_list<float> v) {
  std::string s;
  for (float x : v) {
    std::uint32_t b;
    std::memcpy(&b, &x, 4);
    put32(s, b);
  }
  return s;
}

// Parent folders are made first because a stream does not create them. An existing file is
// overwritten, which lets a test break a model file in place. The temporary stream closes at the
// end of the statement, so the content is written out before the caller goes on.
void write_file(const fs::path& p, const std::string& s) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << s;
}

}  // namespace

// The expected floats are exact binary fractions, so plain equality works without a tolerance. The
// expected rate is the file's own: decoding does not resample.
TEST(DecodeWav, SamplesChannelsAndRates) {
  struct Case {
    const char* name;
    WavSpec format;
    std::vector<float> samples;
    std::uint32_t rate;
  };
  // 16-bit samples are divided by 32768, so 16384 gives 0.5. Channels are averaged: 16384 and
  // -16384 mix to 0. A lone sample in the last stereo group is still divided by two channels,
  // hence 0.25. 8-bit samples are unsigned around 128, so 0xFF gives (255 - 128) / 128.
  const Case cases[] = {
      {"mono 16-bit", {.data = i16s({16384, -32768, 0})}, {0.5f, -1.0f, 0.0f}, 16000},
      {"stereo mixes", {.channels = 2, .data = i16s({16384, -16384, 16384, 16384})}, {0.0f, 0.5f}, 16000},
      {"trailing group uses the full count", {.channels = 2, .data = i16s({16384, 16384, 16384})}, {0.5f, 0.25f}, 16000},
      {"48 kHz kept", {.rate = 48000, .data = i16s({8192})}, {0.25f}, 48000},
      {"float", {.tag = 3, .channels = 2, .bits = 32, .data = f32s({0.75f, 0.25f})}, {0.5f}, 16000},
      {"8-bit", {.bits = 8, .data = std::string("\xFF\x80\x00", 3)}, {127.0f / 128.0f, 0.0f, -1.0f}, 16000},
      {"empty data", {.data = ""}, {}, 16000},
      {"lowest rate", {.rate = 8000, .data = i16s({8192})}, {0.25f}, 8000},
      {"highest rate", {.rate = 384000, .data = i16s({8192})}, {0.25f}, 384000},
  };
  for (const auto& c : cases) {
    auto r = decode_wav(wav(c.format));
    // Stops here on a refusal, since the checks below read the decoded value.
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->samples, c.samples) << c.name;
    EXPECT_EQ(r->sample_rate, c.rate) << c.name;
  }
}

// Compares whole messages, so rewording an error in the decoder needs a change here too.
TEST(DecodeWav, MalformedFilesAreRefused) {
  // The RIFF header takes 12 bytes and the fmt chunk 8 + 16, so the data chunk starts at byte 36.
  // Cutting there leaves no data chunk; cutting at 30 leaves 10 of the 16 fmt bytes.
  std::string good = wav({.data = i16s({1, 2})});
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  std::string not_wave = good;
  // The form tag sits at bytes 8 to 11, after "RIFF" and the size. A replacement of the same
  // length leaves the rest of the file in place.
  not_wave.replace(8, 4, "AVI ");
  // 7999 and 384001 lie one step outside the range whose ends the test above accepts. The
  // zero-channel case gives a block align of its own, as the derived one would be 0 too. In the
  // block align case two 16-bit channels need 4 bytes, not 2. Three bytes of 16-bit data are one
  // sample and a half.
  const Case cases[] = {
      {"empty", "", "bad WAV: no RIFF tag found"},
      {"not RIFF", "RIFX" + good.substr(4), "bad WAV: no RIFF tag found"},
      {"not WAVE", not_wave, "bad WAV: no WAVE tag found"},
      {"no fmt", wav({.data = i16s({1}), .no_fmt = true}), "bad WAV: no fmt chunk found"},
      {"data before fmt", wav({.data = i16s({1}), .data_first = true}), "bad WAV: the data chunk comes before the fmt chunk"},
      {"no data", good.substr(0, 36), "bad WAV: no data chunk found"},
      {"cut inside fmt", good.substr(0, 30), "bad WAV: invalid fmt chunk size"},
      {"zero channels", wav({.channels = 0, .block_align = 2, .data = i16s({1})}), "bad WAV: invalid number of channels"},
      {"zero rate", wav({.rate = 0, .data = i16s({1})}), "bad WAV: invalid sample rate"},
      // The speech library crashes on 2^31 Hz and works for minutes on a few Hz.
      {"rate of 2^31", wav({.rate = 2147483648u, .data = i16s({1})}), "bad WAV: unsupported sample rate 2147483648 Hz"},
      {"rate above the range", wav({.rate = 384001, .data = i16s({1})}), "bad WAV: unsupported sample rate 384001 Hz"},
      {"rate below the range", wav({.rate = 7999, .data = i16s({1})}), "bad WAV: unsupported sample rate 7999 Hz"},
      {"rate of 1 Hz", wav({.rate = 1, .data = i16s({1})}), "bad WAV: unsupported sample rate 1 Hz"},
      {"adpcm", wav({.tag = 2, .bits = 4, .block_align = 1, .data = "x"}), "bad WAV: unsupported format tag 2"},
      {"double floats", wav({.tag = 3, .bits = 64, .data = std::string(8, '\0')}), "bad WAV: unsupported bits per sample 64"},
      {"wrong block align", wav({.channels = 2, .block_align = 2, .data = i16s({1, 2})}), "bad WAV: invalid block align"},
      // Sample errors come without the header lead-in.
      {"24-bit", wav({.bits = 24, .data = std::string(6, '\0')}), "the samples are wider than 16 bits"},
      {"32-bit integers", wav({.bits = 32, .data = std::string(8, '\0')}), "the samples are wider than 16 bits"},
      {"half a sample", wav({.data = std::string(3, '\0')}), "the data chunk ends inside a sample"},
      {"data longer than file", wav({.data = i16s({1}), .data_len = 400}), "the data chunk is longer than the file"},
  };
  for (const auto& c : cases) {
    auto r = decode_wav(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(LocalSttRules, ThreadsProvidersAndKeys) {
  struct Threads {
    std::int32_t requested;
    std::optional<int> cores;
    int want;
  };
  // The request is kept between 1 and the smaller of the core count and 16: 64 on 8 cores gives 8,
  // on 32 cores 16. With an unknown core count 16 alone is the limit.
  const Threads threads[] = {{0, 8, 1}, {-3, 8, 1}, {64, 8, 8}, {4, 8, 4}, {64, std::nullopt, 16}, {64, 32, 16}, {1, 1, 1}};
  for (const auto& t : threads) EXPECT_EQ(recognizer_threads(t.requested, t.cores), t.want) << t.requested;

  // The spelling has to match exactly: "CUDA" falls back to the processor, as do a name outside
  // the list, an empty one and none at all.
  const std::pair<std::optional<std::string>, std::string> providers[] = {
      {"cuda", "cuda"}, {"coreml", "coreml"}, {"directml", "directml"}, {"CUDA", "cpu"},
      {"cpu", "cpu"},   {"rocm", "cpu"},      {std::nullopt, "cpu"},    {"", "cpu"}};
  for (const auto& [in, want] : providers) EXPECT_EQ(sanitize_provider(in), want) << in.value_or("(none)");

  // The key joins folder, language, thread count and provider. A change in one of them makes
  // another key, which is what forces a reload in the engine tests below.
  EXPECT_EQ(load_key("/m/giga", "ru", 4, "cpu"), "/m/giga|ru|4|cpu");
  EXPECT_EQ(compute_availability().provider, "cpu");
}

// Lays out small copies of the Linux /sys tree and counts physical cores in them. A core is told
// apart by its package and core number together, and on hybrid parts the fast cores alone count.
TEST(LocalSttRules, PerformanceCoresFromSys) {
  ScratchDir t;
  // The root is a parameter so that three machines can live side by side in one scratch folder.
  // The newline after each number is there because the kernel's own files end with one.
  auto cpu = [&](const fs::path& root, int id, int package, int core) {
    fs::path topo = root / "devices/system/cpu" / ("cpu" + std::to_string(id)) / "topology";
    write_file(topo / "physical_package_id", std::to_string(package) + "\n");
    write_file(topo / "core_id", std::to_string(core) + "\n");
  };
  // Four cores with two threads each.
  fs::path plain = t.path() / "plain";
  write_file(plain / "devices/system/cpu/online", "0-7\n");
  // CPUs 0 and 4 share core 0, 1 and 5 share core 1 and so on: eight processors, four cores.
  for (int i = 0; i < 8; ++i) cpu(plain, i, 0, i % 4);
  EXPECT_EQ(performance_core_count(plain), 4);
  // A hybrid part: CPUs 0-3 are two fast cores with two threads, 4-7 small cores.
  fs::path hybrid = t.path() / "hybrid";
  write_file(hybrid / "devices/system/cpu/online", "0-7\n");
  write_file(hybrid / "devices/cpu_core/cpus", "0-3\n");
  // Core numbers run 0, 0, 1, 1, giving two fast cores.
  for (int i = 0; i < 4; ++i) cpu(hybrid, i, 0, i / 2);
  // Core numbers 12 to 15 differ from those of the fast cores, so counting the small ones as well
  // would give 6 and not 2.
  for (int i = 4; i < 8; ++i) cpu(hybrid, i, 0, 8 + i);
  EXPECT_EQ(performance_core_count(hybrid), 2);
  // Two packages with the same core numbers.
  fs::path two = t.path() / "two";
  write_file(two / "devices/system/cpu/online", "0-3\n");
  // The pairs are (0,0), (0,1), (1,0) and (1,1). Counting by core number alone would find 2.
  for (int i = 0; i < 4; ++i) cpu(two, i, i / 2, i % 2);
  EXPECT_EQ(performance_core_count(two), 4);
  // A root without the tree gives no count, not zero; recognizer_threads takes such an absent
  // value.
  EXPECT_EQ(performance_core_count(t.path() / "nothing"), std::nullopt);
  // This machine's own count: some of its processors, at least one.
  const auto here = performance_core_count();
  ASSERT_TRUE(here.has_value());
  EXPECT_GE(*here, 1);
  EXPECT_LE(static_cast<unsigned>(*here), std::thread::hardware_concurrency());
}

// The structs cross a C boundary, where the library reads fields by their offset. A header that
// does not fit the library would hand it wrong values without a compile error. The numbers agree
// with one another: model_config starts at 8 and takes 504 bytes, so lm_config follows at 512.
// They hold for 64-bit pointers.
TEST(SherpaApi, LayoutMatchesTheLibrary) {
  EXPECT_EQ(sizeof(SherpaOnnxOfflineRecognizerConfig), 608u);
  EXPECT_EQ(sizeof(SherpaOnnxOfflineModelConfig), 504u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineRecognizerConfig, model_config), 8u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineModelConfig, whisper), 40u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineModelConfig, tokens), 96u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineModelConfig, num_threads), 104u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineModelConfig, provider), 112u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineModelConfig, model_type), 120u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineRecognizerConfig, lm_config), 512u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineRecognizerConfig, decoding_method), 528u);
  EXPECT_EQ(offsetof(SherpaOnnxOfflineRecognizerConfig, hr), 584u);
  EXPECT_EQ(sizeof(SherpaOnnxSpeakerEmbeddingExtractorConfig), 24u);
  // Ties the numbers above to one library version. After an upgrade this fails first of all as a
  // reminder to compare the header and the offsets again.
  EXPECT_STREQ(SherpaOnnxGetVersionStr(), "1.13.8");
}

// ------------------------------------------------------------------ the engine, end to end

namespace {

// The thread count is the part of the load key that a test varies here while folder and language
// stay the same.
Json load_args(const fs::path& dir, int threads = 2) {
  return Json{{"dir", dir.string()}, {"language", "ru"}, {"numThreads", threads}};
}

}  // namespace

// Follows one model through its life: refused before the load, answering after it, refused again
// after the unload.
TEST(LocalStt, TranscribesGeneratedSpeech) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  const auto& fx = fixtures();
  auto before = app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}});
  EXPECT_EQ(before, vt_test::refused("локальная модель не загружена"));

  ASSERT_EQ(app.call("local_stt_load", load_args(fx.models / "transducer")), vt_test::answered(nullptr));
  // Sample rate and loudness must not change the text, and silence is a successful answer with
  // empty text, not an error.
  const std::pair<const char*, const char*> cases[] = {
      {"tones16.wav", "да нет да"},
      {"tones48.wav", "да нет да"},
      {"quiet16.wav", "да нет да"},
      {"silence16.wav", ""},
  };
  for (const auto& [file, text] : cases)
    EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64(file)}}), vt_test::answered(text)) << file;

  EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", "not base64!"}}),
            vt_test::refused("bad audio payload: Invalid Base64 text"));
  // Valid Base64 gets past the first check, so the refusal now comes from the WAV decoder, which
  // does not accept a bare four-byte tag.
  EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", base64_encode("RIFF")}}),
            vt_test::refused("bad WAV: no RIFF tag found"));

  EXPECT_EQ(app.call("local_stt_unload"), vt_test::answered(nullptr));
  EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}}),
            vt_test::refused("локальная модель не загружена"));
}

TEST(LocalStt, SameKeyKeepsTheModelAndAnotherKeyReloads) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  const auto& fx = fixtures();
  // Works on a copy because the test destroys a model file, while the fixture folder also serves
  // other tests.
  fs::path copy = home.path() / "my-model";
  fs::copy(fx.models / "transducer", copy);
  ASSERT_EQ(app.call("local_stt_load", load_args(copy)), vt_test::answered(nullptr));

  // The files break on disk; the loaded model does not notice as long as the key stays.
  write_file(copy / "encoder.onnx", "broken");
  // The key is compared, not the files, so this load is answered without reading the broken
  // encoder.
  EXPECT_EQ(app.call("local_stt_load", load_args(copy)), vt_test::answered(nullptr));
  EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}}),
            vt_test::answered("да нет да"));
  // Another thread count is another load: it unloads first and fails on the broken files.
  const std::string failure = "не удалось загрузить модель из " + copy.string() + " — проверьте, что файлы модели целы";
  // Three threads in place of two give a new key and so a real load, which meets the broken file.
  EXPECT_EQ(app.call("local_stt_load", load_args(copy, 3)), vt_test::refused(failure));
  // The old model was dropped before the new load was tried, so a failed reload leaves nothing to
  // fall back on.
  EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}}),
            vt_test::refused("локальная модель не загружена"));
}

TEST(LocalStt, BrokenModelsAnswerWithTheLoadMessageAndTheAppLivesOn) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  const auto& fx = fixtures();
  for (const char* broken : {"no-metadata", "not-onnx"}) {
    fs::path dir = fx.models / broken;
    EXPECT_EQ(app.call("local_stt_load", load_args(dir)),
              vt_test::refused("не удалось загрузить модель из " + dir.string() + " — проверьте, что файлы модели целы"))
        << broken;
  }
  // The same app then loads a good model, which shows that the two failures left the engine
  // usable.
  ASSERT_EQ(app.call("local_stt_load", load_args(fx.models / "transducer")), vt_test::answered(nullptr));
  EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}}),
            vt_test::answered("да нет да"));
}

// Both kinds of model, with input the library cannot take: a few samples
// (fewer than one feature frame), or a header claiming an absurd rate.
TEST(LocalStt, TooShortOrOddAudioIsAnsweredWithoutCrashing) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  const auto& fx = fixtures();
  // A square wave with a period of 50 samples, 320 Hz at 16 kHz. The clips are therefore loud, and
  // an empty answer comes from their length and not from silence.
  auto samples = [](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) put16(s, i % 50 < 25 ? 9000 : static_cast<std::uint16_t>(-9000));
    return s;
  };
  struct Case {
    const char* name;
    std::string wav;
    vt_test::Answer want;
  };
  // Every clip with an empty answer is shorter than 5 ms: 79 samples at 16 kHz last 4.9 ms, 200 at
  // 48 kHz last 4.2 ms. The odd rates come with 1600 samples, so the rate and not the length is
  // what gets them refused.
  const Case cases[] = {
      {"no samples", wav({.data = ""}), vt_test::answered("")},
      {"one sample", wav({.data = samples(1)}), vt_test::answered("")},
      {"ten samples", wav({.data = samples(10)}), vt_test::answered("")},
      {"79 samples at 16 kHz", wav({.data = samples(79)}), vt_test::answered("")},
      {"200 samples at 48 kHz", wav({.rate = 48000, .data = samples(200)}), vt_test::answered("")},
      {"39 samples at 8 kHz", wav({.rate = 8000, .data = samples(39)}), vt_test::answered("")},
      {"2^31 Hz", wav({.rate = 2147483648u, .data = samples(1600)}),
       vt_test::refused("bad WAV: unsupported sample rate 2147483648 Hz")},
      {"2^31 - 1 Hz", wav({.rate = 2147483647u, .data = samples(1600)}),
       vt_test::refused("bad WAV: unsupported sample rate 2147483647 Hz")},
  };
  // The second round loads over the first without an unload: another folder means another key.
  for (const char* model : {"whisper", "transducer"}) {
    ASSERT_EQ(app.call("local_stt_load", load_args(fx.models / model)), vt_test::answered(nullptr)) << model;
    for (const auto& c : cases)
      EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", base64_encode(c.wav)}}), c.want)
          << model << ": " << c.name;
    // Still alive, and hearing.
    EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}}),
              vt_test::answered(std::string(model) == "whisper" ? "да" : "да нет да"))
        << model;
  }
}

TEST(LocalStt, EncoderDecoderModelWithoutTheLanguageFailsToLoad) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  const auto& fx = fixtures();
  // Unlike load_args it takes the language, on which this test turns.
  auto load = [&](const char* model, const char* language) {
    return app.call("local_stt_load", {{"dir", (fx.models / model).string()}, {"language", language}, {"numThreads", 1}});
  };
  const auto loaded = vt_test::answered(nullptr);
  const auto failed = vt_test::refused("не удалось загрузить модель из " + (fx.models / "whisper-en").string() +
                                       " — проверьте, что файлы модели целы");
  // The library takes the model and would end the process on its first decoding.
  EXPECT_EQ(load("whisper-en", "ru"), failed);
  // The refused load must leave no model behind, or this call would reach the decoding that ends
  // the process.
  EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}}),
            vt_test::refused("локальная модель не загружена"));
  // The same files with a language they know, or with none (the model picks one).
  for (const char* language : {"en", ""}) {
    // A change of language alone changes the key, so each round is a fresh load.
    EXPECT_EQ(load("whisper-en", language), loaded) << language;
    EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}}), vt_test::answered("да"))
        << language;
  }
  // This model of the same kind does load with "ru", so the refusal hangs on the languages a model
  // knows and not on its type.
  EXPECT_EQ(load("whisper", "ru"), loaded);
  EXPECT_EQ(app.call("local_stt_transcribe", {{"audioBase64", fx.base64("tones16.wav")}}), vt_test::answered("да"));
}

// The wrong arguments here are turned down before the engine is needed. A null sender afterwards
// is the proof that no worker was started.
TEST(LocalStt, CommandSideRefusalsStartNoThread) {
  ScratchDir home;
  vt_test::HeadlessApp app(vt_test::in_folder(home.path()));
  fs::path root = *models_root(app.app());
  // Blank strings count as absent. A catalog id must first be known and then downloaded. A folder
  // that is given wins over the id: the last case names the unknown "whisper" too, yet the message
  // is about the folder.
  const std::pair<Json, std::string> cases[] = {
      {{{"language", "ru"}, {"numThreads", 2}}, "модель не выбрана"},
      {{{"dir", "  "}, {"modelId", ""}, {"language", "ru"}, {"numThreads", 2}}, "модель не выбрана"},
      {{{"modelId", "whisper"}, {"language", "ru"}, {"numThreads", 2}}, "неизвестная модель «whisper»"},
      {{{"modelId", "giga-am-v3-russian"}, {"language", "ru"}, {"numThreads", 2}},
       "модель «GigaAM v3 (Сбер)» не скачана — откройте «Настройки → Транскрипция» и нажмите «Скачать»"},
      {{{"dir", (home.path() / "absent").string()}, {"modelId", "whisper"}, {"language", "ru"}, {"numThreads", 2}},
       "папка модели не найдена: " + (home.path() / "absent").string()},
  };
  for (const auto& [args, error] : cases) EXPECT_EQ(app.call("local_stt_load", args), vt_test::refused(error));
  EXPECT_EQ(app.call("local_stt_load", {{"dir", "/tmp"}, {"numThreads", 2}}),
            vt_test::refused("command local_stt_load missing required key language"));
  EXPECT_EQ(app.app().state<LocalStt>().sender, nullptr);

  // A folder given as blanks falls back to the catalog id.
  fs::create_directories(root);
  fs::copy(fixtures().models / "transducer", root / "giga-am-v3-russian", fs::copy_options::recursive);
  EXPECT_EQ(app.call("local_stt_load", {{"dir", "   "}, {"modelId", "giga-am-v3-russian"}, {"language", "ru"}, {"numThreads", 1}}),
            vt_test::answered(nullptr));
  // The first load that passes the checks is what creates the sender.
  EXPECT_NE(app.app().state<LocalStt>().sender, nullptr);

  auto models = app.call("local_stt_models").value;
  ASSERT_EQ(models.size(), 2u);
  EXPECT_EQ(dump(models[0]), dump(Json{{"id", "giga-am-v3-russian"},
                                       {"label", "GigaAM v3 (Сбер)"},
                                       {"note", "Только русская речь. Узнаёт англицизмы и IT-жаргон."},
                                       {"sizeMb", 159},
                                       {"recommended", true},
                                       {"downloaded", true},
                                       {"path", (root / "giga-am-v3-russian").string()}}));
  // A model counts as downloaded by what lies under the models root, and nothing was put there for
  // this one.
  EXPECT_EQ(models[1]["downloaded"], false);
  EXPECT_EQ(app.call("local_stt_compute"),
            vt_test::answered({{"provider", "cpu"}, {"label", "CPU"}, {"detail", "GPU-ускорение DirectML доступно только на Windows."}}));
}

TEST(LocalStt, RetiredModelIsRemovedUnlessTheUserFolderPointsIntoIt) {
  struct Case {
    const char* name;
    std::string custom;  // "" for none; RETIRED is replaced by the retired folder
    bool kept;
  };
  const Case cases[] = {
      {"no user folder", "", false},
      {"user folder elsewhere", "/tmp/elsewhere", false},
      {"user folder inside", "RETIRED/sub", true},
      {"user folder is it, with blanks", "  RETIRED  ", true},
      {"a sibling with the same prefix", "RETIRED-2", false},
  };
  // Each case gets its own home, since the removal changes the disk. Folders and settings must be
  // in place before the app is constructed.
  for (const auto& c : cases) {
    ScratchDir home;
    fs::path retired = home.path() / "data" / "com.vantorel.desktop" / "local-stt-models" / "whisper-large-v3-turbo";
    write_file(retired / "sub" / "encoder.onnx", "x");
    // A sibling whose path begins with the retired one. Comparing plain text prefixes would take
    // it for a folder inside and wrongly keep the old model.
    fs::create_directories(retired.string() + "-2");
    if (!c.custom.empty()) {
      std::string custom = c.custom;
      // 7 is the length of "RETIRED". Blanks around the word stay, so that case also checks that
      // the setting is trimmed.
      if (auto at = custom.find("RETIRED"); at != std::string::npos) custom.replace(at, 7, retired.string());
      write_file(home.path() / "data" / "com.vantorel.desktop" / "settings.json", dump(Json{{"localSttCustomDir", custom}}));
    }
    vt_test::HeadlessApp app(vt_test::in_folder(home.path()));  // start-up runs the removal
    EXPECT_EQ(fs::exists(retired), c.kept) << c.name;
  }
}
