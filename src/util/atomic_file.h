#pragma once
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vantorel {

// Writes `bytes` to a temporary file beside `path`, flushes it to disk and
// renames it over `path`, so a reader sees either the old file or the new one.
// `mode` sets the permissions of the new file. The error text is the system's.
// A path holding a NUL character is refused: the system would cut it there.
VoidResult write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                         unsigned mode = 0644);

// The same within the folder open as `dir_fd`: `name` is one file name,
// resolved only against that folder, never through a link.
VoidResult write_file_atomic_at(int dir_fd, const std::string& name, std::string_view bytes, unsigned mode = 0644);

// Reads a whole file; the error text is the system's.
Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace vantorel
