// vantorel-model-probe: creates one speech-library object, uses it once and
// exits, so that a model the library cannot take ends this short-lived
// process, not the app.
//
//   vantorel-model-probe recognizer ENCODER DECODER JOINER|- TOKENS THREADS PROVIDER LANGUAGE
//   vantorel-model-probe speaker MODEL THREADS PROVIDER
//
// Exit status: 0 created, 1 refused (no object), 2 the library threw; anything
// else (a signal, the library's own exit) means the model is unusable.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "platform/sherpa_api.h"

namespace {

int recognizer(char** a) {
  std::string joiner = a[2];
  SherpaOnnxOfflineRecognizerConfig c;
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.tokens = a[3];
  c.model_config.num_threads = std::atoi(a[4]);
  c.model_config.provider = a[5];
  if (joiner != "-") {
    c.model_config.transducer.encoder = a[0];
    c.model_config.transducer.decoder = a[1];
    c.model_config.transducer.joiner = a[2];
    c.model_config.model_type = "nemo_transducer";
  } else {
    c.model_config.whisper.encoder = a[0];
    c.model_config.whisper.decoder = a[1];
    c.model_config.whisper.language = a[6];
    c.model_config.whisper.task = "transcribe";
  }
  const SherpaOnnxOfflineRecognizer* r = SherpaOnnxCreateOfflineRecognizer(&c);
  if (!r) return 1;
  // Some broken models give an object that only fails when used, and an
  // encoder-decoder model ends the process on its first decoding when its
  // language list lacks the requested language: decode half a second of
  // silence.
  const SherpaOnnxOfflineStream* s = SherpaOnnxCreateOfflineStream(r);
  if (!s) return 1;
  static const std::vector<float> silence(8000, 0.0f);
  SherpaOnnxAcceptWaveformOffline(s, 16000, silence.data(), static_cast<std::int32_t>(silence.size()));
  SherpaOnnxDecodeOfflineStream(r, s);
  if (const char* json = SherpaOnnxGetOfflineStreamResultAsJson(s)) SherpaOnnxDestroyOfflineStreamResultJson(json);
  SherpaOnnxDestroyOfflineStream(s);
  SherpaOnnxDestroyOfflineRecognizer(r);
  return 0;
}

int speaker(char** a) {
  SherpaOnnxSpeakerEmbeddingExtractorConfig c{a[0], std::atoi(a[1]), 0, a[2]};
  const SherpaOnnxSpeakerEmbeddingExtractor* x = SherpaOnnxCreateSpeakerEmbeddingExtractor(&c);
  if (!x) return 1;
  // A model without its metadata gives an extractor that crashes when used.
  if (SherpaOnnxSpeakerEmbeddingExtractorDim(x) <= 0) return 1;
  const SherpaOnnxOnlineStream* s = SherpaOnnxSpeakerEmbeddingExtractorCreateStream(x);
  if (!s) return 1;
  SherpaOnnxDestroyOnlineStream(s);
  SherpaOnnxDestroySpeakerEmbeddingExtractor(x);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 9 && std::strcmp(argv[1], "recognizer") == 0) return recognizer(argv + 2);
    if (argc == 5 && std::strcmp(argv[1], "speaker") == 0) return speaker(argv + 2);
  } catch (const std::exception&) {
    return 2;
  } catch (...) {
    return 2;
  }
  return 64;
}
