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
class GlobalShortcuts;       // hotkeys: the system's key-combination facility

// What a registered hotkey does.
struct HotkeyAction {
  enum Kind { ToggleOverlay, ClickThrough, RecordTrigger, EditMode, Snip, Expand, ModelSlot } kind;
  std::uint8_t slot = 0;  // 1 to 5 for ModelSlot
  bool operator==(const HotkeyAction&) const = default;
};

struct HotkeyState {  // hotkeys
  std::mutex mu;
  std::map<std::string, HotkeyAction> bindings;  // registered hotkey (canonical text) -> action
  std::mutex failures_mu;
  std::map<std::string, std::string> failures;   // action key -> message
  // Created on the first registration (main thread); tests may set one first.
  std::shared_ptr<GlobalShortcuts> facility;
};

struct LastCapture {  // snip
  std::mutex mu;
  std::optional<std::string> data_url;
};

struct SnipBackdrop {  // snip
  std::mutex mu;
  std::optional<std::string> data_url;
  // Armed when the selector is shown, spent by the one finish or cancel that
  // follows: no capture happens without a selection the user saw.
  bool selection_open = false;
};

struct OverlayUiState {  // overlay
  std::atomic<bool> edit_active{false};
};

struct LocalStt {  // local_stt
  std::mutex mu;
  std::shared_ptr<EngineJobQueue> sender;
};

struct NativeRecordingState {  // native_recording
  std::mutex mu;
  bool starting = false;
  std::shared_ptr<ActiveRecording> active;
  // Set while starting when the page that asked for the start went away: the
  // start then leaves its recording to recovery instead of making it active.
  bool orphaned_start = false;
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
