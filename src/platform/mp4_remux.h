#pragma once
// Reads and joins finished (or torn) MP4 segments with FFmpeg without
// encoding again. Lengths always come from the packets that can actually be
// read, never from a container's stated duration, which a killed writer may
// have left wrong or missing.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantorel::mp4 {

// Length in milliseconds of the video packets the file yields (first
// timestamp to the end of the last frame); absent when the file does not open
// or holds no video frame.
std::optional<std::uint64_t> playable_ms(const std::filesystem::path& path);

// A fragmented file cut in the middle of a fragment is cut back to the end of
// its last complete top-level box; a fragment header left without its data is
// dropped too. Returns true when the file was shortened.
bool trim_torn_fragment(const std::filesystem::path& path);

struct JoinResult {
  std::uint64_t video_ms = 0;
  std::vector<std::string> warnings;
};

inline constexpr char kNothingReadable[] = "ни один фрагмент записи не удалось прочитать";

// Joins the files in order into `out`, shifting each one's timestamps to
// follow the previous; files that do not open, are empty or do not match the
// first file's streams are skipped with a warning. The result is written to
// `out` + ".part", flushed to disk and then renamed to `out`, fragmented like
// the segments, with every track of the first file, also one without samples.
Result<JoinResult> join(const std::vector<std::filesystem::path>& inputs, const std::filesystem::path& out);

}  // namespace vantorel::mp4
