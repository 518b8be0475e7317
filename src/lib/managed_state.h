#pragma once
// The application's managed state objects. Each guards its own contents; the
// modules named beside them own what is inside.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace vantorel {

struct EngineJobQueue;       // local engines: a sender of jobs to a worker thread
struct ActiveRecording;      // native_recording: the running recording
struct SystemAudioCapture;   // system_audio: the running stand-alone capture

struct HotkeyState {  // hotkeys
  std::mutex mu;
  std::map<std::string, std::string> registered;  // combination -> action key
  std::mutex failures_mu;
  std::map<std::string, std::string> failures;    // action key -> message
};

struct LastCapture {  // snip
  std::mutex mu;
  std::optional<std::string> data_url;
};

struct SnipBackdrop {  // snip
  std::mutex mu;
  std::optional<std::string> data_url;
};

struct OverlayUiState {  // overlay
  std::atomic<bool> edit_mode{false};
};

struct LocalStt {  // local_stt
  std::mutex mu;
  std::shared_ptr<EngineJobQueue> sender;
};

struct NativeRecordingState {  // native_recording
  std::mutex mu;
  bool starting = false;
  std::shared_ptr<ActiveRecording> active;
  // `starting || active`, kept beside them so it can be read without
  // waiting for a pause that holds the lock while its segment finishes.
  std::atomic<bool> busy{false};
};

struct Diarizer {  // diarize
  std::mutex mu;
  std::shared_ptr<EngineJobQueue> sender;
};

struct QuestionDetector {  // qdetect
  std::mutex mu;
  std::shared_ptr<EngineJobQueue> sender;
};

struct SystemAudio {  // system_audio
  std::mutex mu;
  std::shared_ptr<SystemAudioCapture> running;
};

struct CloseState {  // lifecycle
  std::mutex mu;
  std::uint8_t phase = 0;
};

}  // namespace vantorel
