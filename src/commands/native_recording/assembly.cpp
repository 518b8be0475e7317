/*
 * Turns recorded segments into one video under a claimed name and cleans up after success or
 * failure. assemble gathers the segments that exist, trims each, then moves a lone one or joins
 * several. Its failure path removes the partial file and compares free space with the segments'
 * total size to choose between the disk-full text and the original error. Segments are deleted
 * only after the final file is in place, so a failed attempt leaves them for another try.
 */
#include "commands/native_recording/assembly.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mp4_remux.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// Files whose size cannot be read add nothing, so the total may be low but the sum never fails.
std::uint64_t total_size(const std::vector<fs::path>& files) {
  std::uint64_t total = 0;
  for (const fs::path& f : files) {
    std::error_code ec;
    const auto size = fs::file_size(f, ec);
    if (!ec) total += size;
  }
  return total;
}

// A write into `folder` failed: was it for want of room? The system's own
// error is not always that plain (a buffered write may report another one),
// so what is left free decides.
bool no_room_for(const fs::path& folder, std::uint64_t bytes) {
  std::error_code ec;
  const auto space = fs::space(folder, ec);
  // When free space cannot be read the answer is no, and the caller reports the original error.
  return !ec && space.available < bytes;
}

// Flushes the file's content to the disk before it takes its final name.
void sync_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

bool is_nonempty_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

// O_EXCL makes the check and the creation one step, so two claimants cannot both get a name. With
// "clip.mp4" taken, `n` goes from 1 to 2 before use and "clip-2.mp4" is tried next. Errors other
// than EEXIST end the loop, since another name would not help.
Result<fs::path> claim_free_name(const fs::path& wanted) {
  const fs::path folder = wanted.parent_path();
  const std::string stem = wanted.stem().string();
  const std::string ext = wanted.extension().string();
  fs::path candidate = wanted;
  for (std::uint64_t n = 1;;) {
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    if (errno != EEXIST) return err(std::strerror(errno));
    ++n;
    candidate = folder / (stem + "-" + std::to_string(n) + ext);
  }
}

// symlink_status does not follow links, so a link at this path is left alone, as is a file that
// has gained content.
void release_claim(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::symlink_status(path, ec);
  if (ec || !fs::is_regular_file(st) || fs::file_size(path, ec) != 0 || ec) return;
  fs::remove(path, ec);
}

// The folder named is that of the first segment; the others are listed by file name only. With no
// segments the text ends after the first sentence.
std::string disk_full_text(const fs::path& folder, const std::vector<fs::path>& segments) {
  std::string text = "не удалось сохранить запись: на диске закончилось место (" + folder.string() + ")";
  if (segments.empty()) return text;
  text += ". Фрагменты записи остались в папке " + segments.front().parent_path().string() + ":";
  for (std::size_t i = 0; i < segments.size(); ++i) text += (i ? ", " : " ") + segments[i].filename().string();
  return text;
}

Result<AssemblyResult> assemble(const std::optional<std::string>& /*engine_path*/,
                                const std::vector<SegmentFiles>& segments, const fs::path& final_path) {
  std::vector<fs::path> candidates;
  for (const SegmentFiles& s : segments) {
    std::error_code ec;
    const auto st = fs::symlink_status(s.video, ec);
    if (!ec && fs::exists(st)) candidates.push_back(s.video);
  }
  if (candidates.empty()) return err("запись не оставила ни одного файла");
  for (const fs::path& p : candidates) mp4::trim_torn_fragment(p);
  // Placed beside the final file, so the later rename stays within one file system and replaces
  // the empty claim in one step.
  const fs::path part = fs::path(final_path).concat(".part");
  // The partial file goes first, so the space it held counts as free in the check that follows.
  auto write_failed = [&](const std::string& text) -> Result<AssemblyResult> {
    std::error_code ec;
    fs::remove(part, ec);
    if (no_room_for(final_path.parent_path(), total_size(candidates))) {
      return err(disk_full_text(final_path.parent_path(), candidates));
    }
    return err(text);
  };

  if (candidates.size() == 1) {
    const fs::path& only = candidates.front();
    // Checked before the move, so an unplayable segment stays under its own name and the claimed
    // file stays empty.
    if (!mp4::playable_ms(only)) return err("файл записи повреждён — плеер его не откроет");
    std::error_code ec;
    fs::rename(only, final_path, ec);
    if (ec) {
      // Another file system: the copy takes the final name only once it is whole.
      std::error_code copy_ec;
      fs::remove(part, copy_ec);  // a copy cut short: replaced, never written through
      copy_ec.clear();
      fs::copy_file(only, part, fs::copy_options::overwrite_existing, copy_ec);
      if (!copy_ec) {
        sync_file(part);
        fs::rename(part, final_path, copy_ec);
      }
      if (copy_ec) return write_failed("не удалось сохранить запись: " + copy_ec.message());
      fs::remove(only, ec);
    }
    return AssemblyResult{final_path, mp4::playable_ms(final_path), {}};
  }

  auto joined = mp4::join(candidates, final_path);
  if (!joined) {
    // Unreadable input is not a write failure, so free space is not consulted.
    if (joined.error() == mp4::kNothingReadable) return err(joined.error());
    return write_failed(joined.error());
  }
  // Any warning keeps all the segments, beside the joined video.
  if (joined->warnings.empty()) {
    for (const fs::path& p : candidates) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
  return AssemblyResult{final_path, joined->video_ms, std::move(joined->warnings)};
}

}  // namespace vantorel
