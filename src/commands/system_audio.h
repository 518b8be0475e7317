#pragma once
// Stand-alone capture of the system sound for sessions that record through
// the web view: the monitor of PulseAudio's default sink, 48 kHz stereo
// float, sent to the pages as `native-audio-chunk` events of 100 ms with
// source "system". One capture at a time, on its own thread.
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "commands/native_recording/live_audio.h"
#include "platform/audio_buffer.h"
#include "util/json.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;
struct SystemAudio;

inline constexpr std::uint32_t kSystemAudioRate = 48'000;
inline constexpr std::uint16_t kSystemAudioChannels = 2;
inline constexpr std::chrono::seconds kSystemAudioReadyTimeout{15};
inline constexpr char kSystemAudioThreadName[] = "vt-system-audio";
inline constexpr char kSystemAudioTimeoutText[] =
    "захват системного звука не ответил вовремя — попробуйте начать сессию ещё раз";

// What the capture thread ended with; written before the thread ends.
struct SystemAudioOutcome {
  VoidResult result;
  bool abnormal = false;
};

// The running capture, held by the `SystemAudio` state while it exists.
struct SystemAudioCapture {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
  std::shared_ptr<SystemAudioOutcome> outcome;
};

// `SystemAudioStarted`: {sampleRate 48000, channels 2}.
Json system_audio_started_json();

// A captured buffer as interleaved stereo floats. The stream is opened as
// 48 kHz stereo float, so the declared format only tells one interleaved
// plane from planar data: an interleaved plane is taken as it is (a mono one
// feeds both channels); planar data takes channel c from plane min(c, planes - 1).
std::vector<float> system_audio_samples(const AudioBuffer& buffer);

// The capture thread's body: opens the stream, reports on `ready`, then cuts
// chunks until `stop` is seen (every 40 ms at least) and sends the last,
// shorter chunk of whole frames.
VoidResult capture_system_audio(const EventSink& events, const std::atomic<bool>& stop,
                                const std::function<void(VoidResult)>& ready);

// The commands' bodies. Start waits up to 15 s for the thread to report and
// therefore runs on the blocking pool.
Result<Json> system_audio_start(fw::App& app);
VoidResult stop_running(SystemAudio& state);
// For the exit paths: stops a running capture and waits for its thread.
void stop_system_audio(fw::App& app);

void register_system_audio_commands(Dispatcher& d);

}  // namespace vantorel
