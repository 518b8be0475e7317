#pragma once
// Unpacking of downloaded tar archives below their top folder, with the rules
// that keep an archive from writing anywhere but the target folder: no
// absolute paths, no "..", no links or special files, a cap on the number of
// entries and on the declared total size, each checked before anything of
// that entry is written.
#include <cstdint>
#include <filesystem>

#include "util/result.h"

namespace vantorel {

enum class TarCompression { bzip2, gzip };

struct TarUnpackOptions {
  TarCompression compression = TarCompression::bzip2;
  std::uint64_t cap = 0;               // bytes, the declared total of all files
  std::uint64_t max_entries = 20'000;
  // Keep the owner-executable bit of files (an installed program tree); off,
  // every file is written 0644.
  bool keep_exec = false;
};

// Unpacks the archive read from `fd` (from its current offset) into `dest`,
// which is created when missing. On failure `dest` may hold what was written
// before it: the caller removes it.
VoidResult unpack_tar_fd(int fd, const std::filesystem::path& dest, const TarUnpackOptions& options);

VoidResult unpack_tar(const std::filesystem::path& archive, const std::filesystem::path& dest,
                      const TarUnpackOptions& options);

}  // namespace vantorel
