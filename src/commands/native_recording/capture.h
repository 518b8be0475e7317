#pragma once
// Capture of one recording segment: the chosen monitor grabbed at the frame
// rate with the pointer drawn in, the default sink's monitor as system sound
// and a microphone source, all written into one MP4 file by a recording
// thread of its own ("vantorel-native-recorder").
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/native_recording/records.h"
#include "util/json.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

// The start request of a recording, kept to start later segments alike.
struct NativeRecordingRequest {
  std::optional<std::uint64_t> display_index;
  std::optional<std::string> mic_device_id;
  bool ask_for_source = false;
  std::uint32_t fps = 30;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::string quality;
  std::string audio_source = "both";
  std::optional<std::string> file_stem;
  bool audio_cleanup = true;
};

// Reads the request object (or the array of its ten values in order); the
// text says which key is missing or has the wrong type.
Result<NativeRecordingRequest> recording_request_from_json(const Json& value);

struct OutputSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The largest even size within the display and the limits, keeping the
// display's aspect; never below 2 x 2.
OutputSize output_size(std::uint32_t display_width, std::uint32_t display_height, std::uint32_t max_width,
                       std::uint32_t max_height);
std::uint32_t clamp_fps(std::uint32_t fps);
// The base rate of the output height scaled by fps / 30 (kept within 0.5..2).
std::uint32_t video_bit_rate(std::uint32_t output_height, std::uint32_t fps);

// While the screen stands still, a frame is still written this often.
inline constexpr std::chrono::milliseconds kStillFrameInterval{1000};

struct SegmentCounters {
  std::atomic<std::uint64_t> frames_written{0};
  std::atomic<std::uint64_t> frames_skipped{0};
  std::shared_ptr<std::atomic<std::uint64_t>> system_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> mic_frames = std::make_shared<std::atomic<std::uint64_t>>(0);
  // The monotonic time (`monotonic_ns`) of the first frame's tick, time zero of the file.
  std::atomic<std::int64_t> first_frame_ns{0};
  std::atomic<bool> system_lost{false};
  std::atomic<bool> mic_lost{false};
};

struct SegmentThread;

// A running segment. Move-only; consumed by `stop_segment`.
struct SegmentHandle {
  std::shared_ptr<SegmentThread> thread;
  std::shared_ptr<SegmentCounters> counters;
  std::filesystem::path output_path;
  std::chrono::steady_clock::time_point started_at;
};

struct StartedSegment {
  std::string backend{kBackendId};
  std::string encoder{kEncoderId};
  std::vector<std::string> audio_paths;
  std::optional<std::string> engine_path;
  std::optional<std::string> engine_log_path;
  SegmentHandle handle;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool has_system_audio = false;
  bool has_mic_audio = false;
};

struct SegmentStopResult {
  std::vector<std::string> audio_paths;
  std::vector<TrackDiag> tracks;
  std::optional<std::string> message;
  std::uint64_t wall_ms = 0;
  bool clean = true;
};

inline constexpr std::chrono::seconds kSegmentReadyTimeout{20};
inline constexpr char kCaptureNoAnswer[] = "захват экрана не ответил вовремя — попробуйте начать сессию ещё раз";

// Starts the segment and waits for its thread to report the capture running.
Result<StartedSegment> start_segment(fw::App& app, const NativeDisplay& display, const NativeRecordingRequest& request,
                                     const std::filesystem::path& output_path);

// Stops the segment, waits for its file to be finished and reports it.
SegmentStopResult stop_segment(SegmentHandle handle);

// The stop message for the thread's outcome and the lost tracks; none when
// all went well.
std::optional<std::string> segment_stop_message(const std::optional<std::string>& thread_error,
                                                 std::uint64_t frames_written, std::uint64_t frames_skipped,
                                                 bool system_lost, bool mic_lost);

}  // namespace vantorel
