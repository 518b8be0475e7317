#include "commands/native_recording/assembly.h"

#include "platform/mp4_remux.h"

namespace vantorel {

namespace fs = std::filesystem;

bool is_nonempty_file(const fs::path& path) {
  std::error_code ec;
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return false;
  auto size = fs::file_size(path, ec);
  return !ec && size > 0;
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

  if (candidates.size() == 1) {
    const fs::path& only = candidates.front();
    if (!mp4::playable_ms(only)) return err("файл записи повреждён — плеер его не откроет");
    std::error_code ec;
    fs::rename(only, final_path, ec);
    if (ec) {
      std::error_code copy_ec;
      fs::copy_file(only, final_path, fs::copy_options::overwrite_existing, copy_ec);
      if (copy_ec) return err("не удалось сохранить запись: " + copy_ec.message());
      fs::remove(only, ec);
    }
    return AssemblyResult{final_path, mp4::playable_ms(final_path), {}};
  }

  auto joined = mp4::join(candidates, final_path);
  if (!joined) {
    std::error_code ec;
    fs::remove(fs::path(final_path).concat(".part"), ec);
    return err(joined.error());
  }
  if (joined->warnings.empty()) {
    for (const fs::path& p : candidates) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
  return AssemblyResult{final_path, joined->video_ms, std::move(joined->warnings)};
}

}  // namespace vantorel
