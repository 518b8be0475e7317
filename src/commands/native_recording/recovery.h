#pragma once
// Rebuilds recordings that an ended process left unfinished: their manifests
// still say "recording", "paused" or "finishing" and their segment files lie
// beside them in the meta folder.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/native_recording/records.h"

namespace vantorel {

struct RecoveryReport {
  std::vector<NativeRecordingResult> results;
  std::vector<std::string> left_alone;  // recordings still held by a live process
};

// A recording whose lock is held (it is being recorded or finished) is left
// alone. Paths in a manifest are used only when they are the names this
// application gives inside its own folders; a manifest naming anything else
// is not touched.
RecoveryReport recover_orphans_in(const std::filesystem::path& meta, const std::filesystem::path& recordings,
                                  const std::optional<std::string>& skip_id);

// The segment files a manifest lists, plus the segment that was running.
std::vector<SegmentFiles> manifest_segment_files(const NativeRecordingManifest& manifest);

}  // namespace vantorel
