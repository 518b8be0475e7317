#pragma once
// Turns the segment files of a recording into its one final video: a single
// segment is moved (copied across file systems), several are joined by
// copying their packets.
//
// The final name is claimed before anything is written to it: an empty file
// is created there exclusively (`claim_free_name`), so two processes that
// share a recordings folder never write over each other's videos, and a
// manifest that names the claimed file before the content moves in lets a
// later recovery tell an intact final file from a foreign one.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "commands/native_recording/records.h"
#include "util/result.h"

namespace vantorel {

struct AssemblyResult {
  std::filesystem::path path;
  std::optional<std::uint64_t> video_ms;
  std::vector<std::string> warnings;
};

// Creates an empty file at `wanted`, or, when anything is there already, at
// the first free of its stem + "-2", "-3", ... with the same extension.
// Returns the claimed path; the failure text is the system's.
Result<std::filesystem::path> claim_free_name(const std::filesystem::path& wanted);

// Removes the file at `path` when it is still the empty file a claim left.
void release_claim(const std::filesystem::path& path);

// `final_path` is normally a name claimed by `claim_free_name`; its content is
// replaced only once the whole video is written. A segment cut mid-fragment
// is first cut back to its last complete fragment. When the recordings disk
// fills up, no partial file stays and the text says where the segments are.
Result<AssemblyResult> assemble(const std::optional<std::string>& engine_path, const std::vector<SegmentFiles>& segments,
                                const std::filesystem::path& final_path);

// A regular file of non-zero size.
bool is_nonempty_file(const std::filesystem::path& path);

// The text for a recording that did not fit on its disk: `folder` is where
// the video was to go, `segments` the files that hold the recording meanwhile.
std::string disk_full_text(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& segments);

}  // namespace vantorel
