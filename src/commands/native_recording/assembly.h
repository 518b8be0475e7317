#pragma once
// Turns the segment files of a recording into its one final video: a single
// segment is moved (copied across file systems), several are joined by
// copying their packets.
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

// A segment cut mid-fragment is first cut back to its last complete fragment.
Result<AssemblyResult> assemble(const std::optional<std::string>& engine_path, const std::vector<SegmentFiles>& segments,
                                const std::filesystem::path& final_path);

// A regular file of non-zero size.
bool is_nonempty_file(const std::filesystem::path& path);

}  // namespace vantorel
