#include "commands/native_recording/recovery.h"

#include "commands/native_recording/assembly.h"
#include "commands/native_recording/control.h"
#include "util/atomic_file.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

bool is_status(const std::string& s, std::string_view v) { return s == v; }

// `path` is `folder` / (`id` + one of the endings), nothing else.
bool expected_name(const fs::path& path, const fs::path& folder, const std::string& id) {
  if (path.parent_path() != folder) return false;
  const std::string name = path.filename().string();
  if (name.rfind(id + ".seg", 0) != 0) return false;
  const std::string rest = name.substr(id.size() + 4);
  const auto dot = rest.find('.');
  if (dot == std::string::npos || dot == 0 || rest.substr(dot) != ".mp4") return false;
  for (std::size_t i = 0; i < dot; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
  }
  return true;
}

std::uint64_t size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto s = fs::file_size(p, ec);
  return ec ? 0 : s;
}

// The manifest at `path` when it is one this scan takes up: a recording of
// this application, named as it names them, interrupted while recording,
// paused or finishing, with every segment path inside the meta folder.
std::optional<NativeRecordingManifest> read_candidate(const fs::path& path, const fs::path& meta,
                                                      const std::optional<std::string>& skip_id) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  auto parsed = read_manifest(*text);
  if (!parsed) return std::nullopt;
  NativeRecordingManifest m = std::move(parsed.value());
  if (m.id.empty() || sanitize_stem(m.id) != m.id || path.stem().string() != m.id) return std::nullopt;
  if (skip_id && *skip_id == m.id) return std::nullopt;
  // Sound kept in separate files is never written by this build; a failed
  // recording would be taken up only for those.
  if (!is_status(m.status, kStatusRecording) && !is_status(m.status, kStatusPaused) &&
      !is_status(m.status, kStatusFinishing)) {
    return std::nullopt;
  }
  for (const auto& s : manifest_segment_files(m)) {
    if (!expected_name(s.video, meta, m.id) || !s.audio.empty()) return std::nullopt;
  }
  return m;
}

}  // namespace

std::vector<SegmentFiles> manifest_segment_files(const NativeRecordingManifest& m) {
  std::vector<SegmentFiles> files;
  bool running_listed = false;
  for (const auto& e : m.segments) {
    files.push_back(e.to_files());
    if (files.back().video == fs::path(m.video_path)) running_listed = true;
  }
  if (!running_listed) {
    SegmentFiles running;
    running.video = m.video_path;
    for (const auto& a : m.audio_paths) running.audio.emplace_back(a);
    files.push_back(std::move(running));
  }
  return files;
}

RecoveryReport recover_orphans_in(const fs::path& meta, const fs::path& recordings,
                                  const std::optional<std::string>& skip_id) {
  RecoveryReport report;
  std::error_code ec;
  fs::directory_iterator it(meta, ec);
  if (ec) return report;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path manifest_path = it->path();
    if (manifest_path.extension() != ".json" || fs::path(manifest_path.stem()).has_extension()) continue;
    auto parsed = read_candidate(manifest_path, meta, skip_id);
    if (!parsed) continue;
    const std::string id = parsed->id;

    auto lock = FileLock::try_acquire(meta / (id + ".lock"));
    if (!lock) {
      report.left_alone.push_back(parsed->video_path + ": запись ещё идёт в другом процессе");
      continue;
    }
    // What was read before the lock may be stale: the recording's own process
    // can have finished it and let go in between.
    auto current = read_candidate(manifest_path, meta, skip_id);
    if (!current || current->id != id) {
      lock->release_and_remove();
      continue;
    }
    NativeRecordingManifest m = std::move(*current);
    const auto segments = manifest_segment_files(m);

    fs::path output = recordings / (m.id + ".mp4");
    if (fs::exists(fs::symlink_status(output, ec)) ||
        fs::exists(fs::symlink_status(recordings / (m.id + ".m4a"), ec))) {
      output = recordings / (unique_id(m.id + "-recovered", recordings, meta) + ".mp4");
    }

    auto assembled = assemble(std::nullopt, segments, output);
    m.stopped_at_ms = now_ms();
    NativeRecordingResult r;
    r.id = m.id;
    r.manifest_path = manifest_path.string();
    r.completed = false;
    std::optional<std::string> error;
    if (!assembled) {
      m.status = std::string(kStatusUnrecoverable);
      error = assembled.error();
      r.path = output.string();
    } else {
      m.video_ms = assembled->video_ms;
      const auto size = size_or_zero(assembled->path);
      std::optional<std::string> warnings;
      for (const auto& w : assembled->warnings) warnings = (warnings ? *warnings + "; " : std::string()) + w;
      r.path = assembled->path.string();
      if (size > 0) {
        m.status = std::string(kStatusRecovered);
        m.final_path = assembled->path.string();
        m.size_bytes = size;
        r.size_bytes = size;
        error = warnings;
      } else {
        m.status = std::string(kStatusUnrecoverable);
        error = warnings ? warnings : std::optional<std::string>("после сбоя не получилось ни одного файла");
      }
    }
    m.error = error;
    r.error = error;
    (void)write_manifest(manifest_path, m);
    lock->release_and_remove();
    report.results.push_back(std::move(r));
  }
  return report;
}

}  // namespace vantorel
