#include "commands/native_recording/recovery.h"

#include "commands/native_recording/assembly.h"
#include "commands/native_recording/control.h"
#include "platform/mp4_remux.h"
#include "util/file_lock.h"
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


// `path` is a video this application names for recording `id` in the
// recordings folder: id.mp4, id-N.mp4, id-recovered.mp4, id-recovered-N.mp4.
bool own_final_name(const fs::path& path, const fs::path& recordings, const std::string& id) {
  if (path.parent_path() != recordings || path.extension() != ".mp4") return false;
  const std::string stem = path.stem().string();
  return stem == id || stem.rfind(id + "-", 0) == 0;
}

struct KeptFinal {
  fs::path path;
  std::optional<std::uint64_t> video_ms;
};

// The final video a manifest names, when it is there whole. A claimed name
// stays empty until the finished video replaces it in one rename, so a
// non-empty file under the name is the video.
std::optional<KeptFinal> intact_final(const NativeRecordingManifest& m, const fs::path& recordings) {
  if (!m.final_path) return std::nullopt;
  const fs::path path(*m.final_path);
  if (!own_final_name(path, recordings, m.id) || !is_nonempty_file(path)) return std::nullopt;
  auto ms = mp4::playable_ms(path);
  if (!ms) return std::nullopt;
  return KeptFinal{path, ms};
}

// Segments still beside a final video that holds them all are left over
// from a join that ended before it could remove them.
void remove_joined_segments(const std::vector<SegmentFiles>& segments, std::optional<std::uint64_t> final_ms) {
  std::vector<fs::path> left;
  std::uint64_t total = 0;
  for (const auto& s : segments) {
    if (!is_nonempty_file(s.video)) continue;
    left.push_back(s.video);
    total += mp4::playable_ms(s.video).value_or(0);
  }
  // Each joined segment may lose up to a frame at its seam.
  if (left.empty() || final_ms.value_or(0) + 100 * left.size() < total) return;
  for (const auto& p : left) {
    std::error_code ec;
    fs::remove(p, ec);
  }
}

// A join killed before its rename leaves its partial file beside the name it was to take. The
// recording's lock is held here, so no process is still writing it.
void remove_stale_join(const NativeRecordingManifest& m, const fs::path& recordings) {
  if (!m.final_path) return;
  const fs::path claimed(*m.final_path);
  if (!own_final_name(claimed, recordings, m.id)) return;
  std::error_code ec;
  fs::remove(fs::path(claimed).concat(".part"), ec);
}

// Where a recovered video goes: the name the manifest claimed when that is
// still the empty claim, otherwise a newly claimed id.mp4, or
// id-recovered.mp4 when id.mp4 or id.m4a is taken (then the next free one).
Result<fs::path> recovery_output(const NativeRecordingManifest& m, const fs::path& recordings) {
  if (m.final_path) {
    const fs::path claimed(*m.final_path);
    std::error_code ec;
    const auto st = fs::symlink_status(claimed, ec);
    if (!ec && own_final_name(claimed, recordings, m.id) && fs::is_regular_file(st) &&
        fs::file_size(claimed, ec) == 0 && !ec) {
      return claimed;
    }
  }
  std::error_code ec;
  fs::path wanted = recordings / (m.id + ".mp4");
  if (fs::exists(fs::symlink_status(wanted, ec)) || fs::exists(fs::symlink_status(recordings / (m.id + ".m4a"), ec))) {
    wanted = recordings / (m.id + "-recovered.mp4");
  }
  return claim_free_name(wanted);
}

// A start that ended before its manifest was written leaves its lock and
// the beginning of its first segment, which nothing refers to: removed once
// no process holds the lock.
void clear_unfinished_starts(const fs::path& meta) {
  std::error_code ec;
  std::vector<std::string> ids;
  for (fs::directory_iterator it(meta, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path p = it->path();
    if (p.extension() == ".lock" && !fs::path(p.stem()).has_extension()) ids.push_back(p.stem().string());
  }
  for (const std::string& id : ids) {
    if (id.empty() || sanitize_stem(id) != id || fs::exists(fs::symlink_status(meta / (id + ".json"), ec))) continue;
    auto lock = FileLock::try_acquire(meta / (id + ".lock"));
    if (!lock) continue;
    // A start holds the lock until its manifest is written: read again.
    if (fs::exists(fs::symlink_status(meta / (id + ".json"), ec))) continue;
    std::vector<fs::path> segments;
    for (fs::directory_iterator it(meta, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      if (expected_name(it->path(), meta, id)) segments.push_back(it->path());
    }
    for (const fs::path& p : segments) fs::remove(p, ec);
    lock->release_and_remove();
  }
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
    remove_stale_join(m, recordings);
    const auto segments = manifest_segment_files(m);
    NativeRecordingResult r;
    r.id = m.id;
    r.manifest_path = manifest_path.string();
    r.completed = false;
    std::optional<std::string> error;

    if (auto kept = intact_final(m, recordings)) {
      // The video took its name before the process ended; only the
      // manifest did not say so yet.
      m.stopped_at_ms = now_ms();
      m.status = std::string(kStatusRecovered);
      m.final_path = kept->path.string();
      m.size_bytes = size_or_zero(kept->path);
      m.video_ms = kept->video_ms;
      r.path = kept->path.string();
      r.size_bytes = *m.size_bytes;
      remove_joined_segments(segments, kept->video_ms);
    } else {
      auto output = recovery_output(m, recordings);
      const auto previous_final = m.final_path;
      if (output) {
        // Named before it is written, as the stop does.
        m.final_path = output->string();
        (void)write_manifest(manifest_path, m);
      }
      auto assembled = output ? assemble(std::nullopt, segments, *output)
                              : Result<AssemblyResult>(err("не удалось сохранить запись: " + output.error()));
      m.stopped_at_ms = now_ms();
      if (!assembled) {
        if (output) release_claim(*output);
        m.final_path = previous_final;
        m.status = std::string(kStatusUnrecoverable);
        error = assembled.error();
        r.path = output ? output->string() : (recordings / (m.id + ".mp4")).string();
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
          m.final_path = previous_final;
          m.status = std::string(kStatusUnrecoverable);
          error = warnings ? warnings : std::optional<std::string>("после сбоя не получилось ни одного файла");
        }
      }
    }
    m.error = error;
    r.error = error;
    (void)write_manifest(manifest_path, m);
    lock->release_and_remove();
    report.results.push_back(std::move(r));
  }
  clear_unfinished_starts(meta);
  return report;
}

}  // namespace vantorel
