/*
 * Runs Python, sox and espeak-ng through run_command to fill one scratch folder with models, tone
 * files and spoken sentences. All the work happens in the SpeechFixtures constructor, and
 * fixtures() keeps the single instance, so the first test to ask pays for it. Tests then reach a
 * sound by file name, as a path or as Base64 text.
 */
#pragma once
// Generated models and sounds, made once per test process: the tiny
// transducer and speaker models of tests/fixtures/make_models.py, tone
// sequences from sox and two espeak-ng voices.
#include <fstream>
#include <iterator>
#include <map>

#include "speech_support.h"
#include "util/base64.h"

namespace speech_test {

struct SpeechFixtures {
  ScratchDir dir;
  fs::path models;
  fs::path sounds;

  SpeechFixtures() {
    models = dir.path() / "models";
    sounds = dir.path() / "sounds";
    // sox and espeak-ng do not create folders for their output, so this one must exist first. The
    // models path is only handed to the script.
    fs::create_directories(sounds);
    EXPECT_EQ(run_command({kPython, fixture("make_models.py"), models.string()}), 0);
    // Low tone, pause, high tone, pause, low tone: "да нет да".
    auto tones = [&](const std::string& name, const std::string& rate, const std::string& volume) {
      // Each ":" starts a new effects chain whose sound follows the last: 0.5 + 0.3 + 0.5 + 0.3 +
      // 0.5 gives 2.1 seconds. The pauses are tones muted to zero, and -D turns dither off so they
      // stay exact zeros.
      EXPECT_EQ(run_command({"/usr/bin/sox", "-D", "-n", "-r", rate, "-b", "16", "-c", "1", (sounds / name).string(),
                             "synth", "0.5", "sine", "300", ":", "synth", "0.3", "sine", "0", "vol", "0", ":",
                             "synth", "0.5", "sine", "2500", ":", "synth", "0.3", "sine", "0", "vol", "0", ":",
                             "synth", "0.5", "sine", "300", "vol", volume}),
                0);
    };
    tones("tones16.wav", "16000", "0.8");
    tones("tones48.wav", "48000", "0.8");
    tones("quiet16.wav", "16000", "0.01");
    EXPECT_EQ(run_command({"/usr/bin/sox", "-D", "-n", "-r", "16000", "-b", "16", "-c", "1",
                           (sounds / "silence16.wav").string(), "trim", "0", "2"}),
              0);
    // Two voices, three sentences each.
    const char* sentences[] = {
        "The quick brown fox jumps over the lazy dog near the river bank.",
        "Please tell me about your last project and the hardest problem you solved.",
        "We use continuous integration and review every change before it lands.",
    };
    // Both voices read the same sentences, so their recordings differ by voice and not by text.
    const std::pair<const char*, std::vector<std::string>> voices[] = {
        {"a", {"-v", "en-us", "-p", "30"}},
        {"b", {"-v", "en-us+f4", "-p", "85"}},
    };
    for (const auto& [voice, opts] : voices) {
      for (int i = 0; i < 3; ++i) {
        // Numbering starts at 1: voice "a" with i = 0 writes a1.raw.wav, which sox then resamples
        // to a1.wav at 16000 Hz.
        std::string raw = (sounds / (std::string(voice) + std::to_string(i + 1) + ".raw.wav")).string();
        std::vector<std::string> argv = {"/usr/bin/espeak-ng"};
        argv.insert(argv.end(), opts.begin(), opts.end());
        argv.insert(argv.end(), {"-w", raw, sentences[i]});
        EXPECT_EQ(run_command(argv), 0);
        EXPECT_EQ(run_command({"/usr/bin/sox", "-D", raw, "-r", "16000",
                               (sounds / (std::string(voice) + std::to_string(i + 1) + ".wav")).string()}),
                  0);
      }
    }
  }

  fs::path sound(const std::string& name) const { return sounds / name; }
  std::string base64(const std::string& name) const {
    std::ifstream in(sound(name), std::ios::binary);
    // Stream-buffer iterators copy every byte, whitespace included; a file that did not open gives
    // no bytes.
    return vantorel::base64_encode(std::string(std::istreambuf_iterator<char>(in), {}));
  }
};

inline const SpeechFixtures& fixtures() {
  static SpeechFixtures f;
  return f;
}

}  // namespace speech_test
