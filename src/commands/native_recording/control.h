#pragma once
// The one native recording that may exist at a time: its start, pause,
// resume and stop, its files and its manifest on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/native_recording/capture.h"
#include "commands/native_recording/records.h"
#include "util/file_lock.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {
class Dispatcher;

struct ActiveRecording {
  NativeRecordingManifest manifest;
  NativeRecordingRequest request;
  std::filesystem::path manifest_path;
  std::filesystem::path base_path;
  std::filesystem::path final_path;
  std::vector<SegmentFiles> segments;
  NativeDisplay display;
  std::optional<SegmentHandle> segment;
  std::uint32_t segment_number = 0;
  std::optional<FileLock> lock;  // meta folder / id + ".lock"
};

std::uint64_t now_ms();
std::string sanitize_stem(std::string_view text);
// The longest stem a recording's files are named after. A file name has at most
// 255 bytes and the files add a few dozen to the stem (a "-N" of the id,
// ".seg{n}.mp4", "-recovered-N.mp4.part"): with a longer stem the lock or a
// segment could not be created and the recording could not start.
inline constexpr std::size_t kMaxStemBytes = 128;
// The recording's base name: the sanitized wished stem, cut to kMaxStemBytes,
// or "native-{now_ms}" when that leaves nothing.
std::string recording_base(const std::optional<std::string>& file_stem, std::uint64_t now_ms);
// `base_path` + ".seg{n}.mp4".
std::filesystem::path segment_video_path(const std::filesystem::path& base_path, std::uint32_t n);
// The first of base, base-2, base-3, ... with neither recordings/<id>.mp4
// nor meta/<id>.json present.
std::string unique_id(const std::string& base, const std::filesystem::path& recordings,
                      const std::filesystem::path& meta);

Result<std::filesystem::path> recordings_dir(fw::App& app);
Result<std::filesystem::path> meta_dir(fw::App& app);
VoidResult write_manifest(const std::filesystem::path& path, const NativeRecordingManifest& manifest);

NativeRecordingResult finish_active(ActiveRecording& active);
// Finishes a running recording on the calling thread; the quit path calls it.
void finish_on_exit(fw::App& app);
// The page that drove the recording went away with its state: the capture stops
// and the files stay as a crash leaves them, for the recovery that the page runs
// when it loads again, which joins them into the session it had saved. A start
// still running when this is called ends the same way. Blocks while a segment
// finishes.
void interrupt_for_lost_page(fw::App& app);
// True while a recording starts or exists; never waits for a pause or stop.
bool recording_busy(fw::App& app);

void register_native_recording_commands(Dispatcher& d);

}  // namespace vantorel
