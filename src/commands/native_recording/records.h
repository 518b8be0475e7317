#pragma once
// The JSON records of native recording: the manifest kept on disk for every
// recording (with its segments, track diagnostics, quality and display) and
// the records that the recording commands answer to the pages.
//
// Every record is written with its fields in one fixed order. The manifest is
// written in the pretty form (`manifest_to_text`) and read back strictly
// (`read_manifest`): a duplicate key, a missing required field or a value of
// the wrong type makes the whole text unreadable, unknown keys are dropped,
// and a record may also be given as an array of its field values in order.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantorel {

// Status values of a manifest.
inline constexpr std::string_view kStatusRecording = "recording";
inline constexpr std::string_view kStatusPaused = "paused";
inline constexpr std::string_view kStatusFinishing = "finishing";
inline constexpr std::string_view kStatusCompleted = "completed";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusRecovered = "recovered";
inline constexpr std::string_view kStatusUnrecoverable = "unrecoverable";

// Ids that the pages and stored manifests compare; they name the capture
// back end and its encoder, not the platform this build runs on.
inline constexpr std::string_view kBackendId = "macos-screencapturekit";
inline constexpr std::string_view kEncoderId = "screencapturekit-h264";

// Diagnostics of one audio source in one segment.
struct TrackDiag {
  std::string source;  // "system" or "mic"
  std::uint64_t captured_ms = 0;
  std::uint64_t padded_ms = 0;
  std::uint64_t trimmed_ms = 0;
  std::uint64_t written_ms = 0;
  std::vector<std::string> events;  // left out of the JSON while empty

  bool operator==(const TrackDiag&) const = default;
};

// One finished segment in memory, as recording control keeps it.
struct SegmentFiles {
  std::filesystem::path video;
  std::vector<std::filesystem::path> audio;
  std::vector<TrackDiag> tracks;
  std::uint64_t wall_ms = 0;

  bool operator==(const SegmentFiles&) const = default;
};

// One finished segment inside a manifest.
struct SegmentEntry {
  std::string video;
  std::vector<std::string> audio;
  std::uint64_t wall_ms = 0;
  std::vector<TrackDiag> tracks;

  // Paths become their text form; bytes that are not UTF-8 become U+FFFD.
  static SegmentEntry from_files(const SegmentFiles& files);
  SegmentFiles to_files() const;

  bool operator==(const SegmentEntry&) const = default;
};

struct RecordingQuality {
  std::string preset;
  std::uint32_t fps = 0;
  std::uint32_t max_width = 0;
  std::uint32_t max_height = 0;
  std::uint32_t output_width = 0;
  std::uint32_t output_height = 0;

  bool operator==(const RecordingQuality&) const = default;
};

// One display (an X RandR monitor here).
struct NativeDisplay {
  std::uint64_t index = 0;
  std::uint32_t id = 0;
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;

  bool operator==(const NativeDisplay&) const = default;
};

// The manifest of one recording. Times are milliseconds since the Unix epoch;
// the reader takes them up to 2^64 - 1.
struct NativeRecordingManifest {
  std::string id;
  std::string status;
  std::uint64_t started_at_ms = 0;
  std::optional<std::uint64_t> stopped_at_ms;
  std::string backend{kBackendId};
  std::string video_path;
  std::optional<std::string> final_path;
  std::optional<std::string> engine_path;
  std::optional<std::string> backend_log_path;
  std::string encoder{kEncoderId};
  NativeDisplay display;
  RecordingQuality quality;
  std::string audio_source;
  std::vector<std::string> audio_paths;
  bool audio_cleanup = true;
  std::vector<SegmentEntry> segments;
  std::optional<std::uint64_t> video_ms;
  std::optional<std::uint64_t> size_bytes;
  std::optional<std::string> error;
  std::vector<std::string> video_events;  // left out of the JSON while empty

  bool operator==(const NativeRecordingManifest&) const = default;
};

// ---- results answered to the pages (compact JSON, never read back)

struct NativeRecordingStarted {
  std::string id;
  std::string backend{kBackendId};
  std::string video_path;
  std::string manifest_path;
  std::string encoder{kEncoderId};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::string> audio_paths;
  bool has_system_audio = false;
  bool has_mic_audio = false;
};

struct NativeRecordingResult {
  std::string id;
  std::string path;
  std::string manifest_path;
  bool completed = false;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> error;
};

struct NativeRecordingSupport {
  std::string backend{kBackendId};
  bool available = false;
  std::optional<std::string> engine_path;
  std::vector<std::string> encoders{std::string(kEncoderId)};
  std::vector<NativeDisplay> displays;
  std::optional<std::string> message;
};

struct AudioInput {
  std::string id;
  std::string name;
  bool is_default = false;

  bool operator==(const AudioInput&) const = default;
};

// No separate recording engine exists: the answer never changes.
struct RecordingEngineStatus {
  bool required = false;
  bool installed = true;
  std::optional<std::string> path;
  bool managed = false;
  std::uint64_t download_mb = 0;
  std::optional<std::string> message;
};

// ---- JSON forms (fields in table order)
Json to_json(const TrackDiag& v);
Json to_json(const SegmentEntry& v);
Json to_json(const RecordingQuality& v);
Json to_json(const NativeDisplay& v);
Json to_json(const NativeRecordingManifest& v);
Json to_json(const NativeRecordingStarted& v);
Json to_json(const NativeRecordingResult& v);
Json to_json(const NativeRecordingSupport& v);
Json to_json(const AudioInput& v);
Json to_json(const RecordingEngineStatus& v);

// The manifest's pretty text: two-blank indent, UTF-8 unescaped, no line
// break after the closing brace.
std::string manifest_to_text(const NativeRecordingManifest& manifest);

// Strict readers. The error text says what made the text unreadable.
Result<NativeRecordingManifest> read_manifest(std::string_view text);
Result<NativeRecordingManifest> manifest_from_json(const Json& value);
Result<SegmentEntry> segment_entry_from_json(const Json& value);
Result<TrackDiag> track_diag_from_json(const Json& value);
Result<RecordingQuality> recording_quality_from_json(const Json& value);
Result<NativeDisplay> native_display_from_json(const Json& value);

// Parses JSON text, refusing any object that holds the same key twice.
Result<Json> parse_json_unique_keys(std::string_view text);

}  // namespace vantorel
