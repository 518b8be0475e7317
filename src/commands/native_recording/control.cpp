/*
 * Runs the life of one native recording: a start makes the first segment, its lock and its
 * manifest, a pause closes the running segment, a resume opens the next numbered one, and a stop
 * joins them into the final video. The commands share one NativeRecordingState whose mutex guards
 * the active recording and the starting flag, while a separate busy flag can be read without
 * waiting. A start or resume leaves the mutex while the capture comes up and checks the state
 * again before attaching it. Ending a recording first takes it out of the state; it is then either
 * joined at once or left as a paused manifest for recovery.
 */
#include "commands/native_recording/control.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "commands/native_recording/assembly.h"
#include "commands/native_recording/probe.h"
#include "commands/native_recording/recovery.h"
#include "commands/logging.h"
#include "commands/storage.h"
#include "framework/app.h"
#include "lib/dispatcher.h"
#include "lib/managed_state.h"
#include "platform/media_log.h"
#include "util/paths.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

constexpr char kNoActive[] = "активной записи нет";

// Call with st.mu held: starting and active are read together here, and the atomic copy lets
// recording_busy answer without the mutex.
void set_busy(NativeRecordingState& st) { st.busy.store(st.starting || st.active != nullptr); }

// What FFmpeg notices while recording, joining or recovering goes to the
// application log, never to the terminal.
void route_media_messages(fw::App& app) {
  // The callback keeps its own copy of the log folder, so it does not refer back to app. With an
  // empty folder the line is dropped.
  media::route_log([dir = app.paths().log_dir](std::string_view line) {
    if (!dir.empty()) log_line_in(dir, "[media] " + std::string(line));
  });
}

// Writes and flushes the bytes to disk; the text is the system's.
VoidResult write_plain(const fs::path& path, const std::string& text) {
  // O_TRUNC empties an existing file at once, so a failure after this point leaves partial
  // content. That is why write_manifest aims this at a temporary name first.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return err(std::strerror(errno));
  std::size_t done = 0;
  // write may take fewer bytes than asked. If 5000 bytes are wanted and 4096 are taken, done
  // becomes 4096 and the next call offers the remaining 904. An empty text skips the loop and
  // leaves an empty file.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      // A signal interrupted the call before it wrote anything; done is unchanged, so the same
      // bytes are offered again.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int e = errno;
      ::close(fd);
      return err(std::strerror(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // A full write may still sit in the page cache; fsync pushes it to the device and can report an
  // error that write did not. As above, errno is read before close.
  const bool synced = ::fsync(fd) == 0;
  const int e = errno;
  ::close(fd);
  if (!synced) return err(std::strerror(e));
  return {};
}

// For clean-up on paths that already have an outcome to report: a missing file or a failed removal
// changes nothing for the caller.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// Zero stands for both an empty file and one whose size can't be read; finish_active counts either
// as not completed.
std::uint64_t file_size_or_zero(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return ec ? 0 : size;
}

// Pairs the stopped capture with the manifest's current video_path. Call it before video_path
// moves on to another segment, or the entry names the wrong file; start and resume set that path
// for each segment they attach.
SegmentFiles finished_segment(const ActiveRecording& active, const SegmentStopResult& stop) {
  SegmentFiles files;
  files.video = fs::path(active.manifest.video_path);
  for (const auto& a : stop.audio_paths) files.audio.emplace_back(a);
  files.tracks = stop.tracks;
  files.wall_ms = stop.wall_ms;
  return files;
}

// Rebuilds the list from active.segments instead of appending, so calling it after each pause and
// again at the end gives no duplicate entries.
void rebuild_segments(ActiveRecording& active) {
  active.manifest.segments.clear();
  for (const auto& s : active.segments) active.manifest.segments.push_back(SegmentEntry::from_files(s));
}

// The list must not be empty, since the last resort is front(); start_recording checks this first.
// With two displays, index 1 picks the second, while index 2 is out of range and falls back to the
// primary one.
NativeDisplay choose_display(const std::vector<NativeDisplay>& displays, std::optional<std::uint64_t> index) {
  if (index && *index < displays.size()) return displays[*index];
  for (const auto& d : displays) {
    if (d.primary) return d;
  }
  return displays.front();
}

}  // namespace

// ---- helpers

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which would wrap to a huge number in the
  // unsigned result.
  if (since.count() < 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

std::string sanitize_stem(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // Works byte by byte on fixed ASCII ranges, so the locale plays no part and the bytes of other
    // scripts drop out. Dots and slashes go too, which keeps the result a single name component:
    // "Demo 1/a.b" becomes "Demo1ab".
    const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-' ||
                      ch == '_';
    if (keep) out.push_back(ch);
  }
  return out;
}

std::string recording_base(const std::optional<std::string>& file_stem, std::uint64_t now_ms) {
  std::string base = file_stem ? sanitize_stem(*file_stem) : std::string();
  if (base.size() > kMaxStemBytes) base.resize(kMaxStemBytes);  // ASCII only: a cut splits no character
  // Reached without a wished stem and also when sanitizing leaves nothing, as with a name written
  // wholly in Cyrillic.
  if (base.empty()) base = "native-" + std::to_string(now_ms);
  return base;
}

fs::path segment_video_path(const fs::path& base_path, std::uint32_t n) {
  // concat adds the text straight to the file name, where operator/ would start a new component.
  // It changes its object in place, hence the copy. Base "meta/demo" with n = 2 gives
  // "meta/demo.seg2.mp4".
  return fs::path(base_path).concat(".seg" + std::to_string(n) + ".mp4");
}

std::string unique_id(const std::string& base, const fs::path& recordings, const fs::path& meta) {
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // taken.
  auto taken = [&](const std::string& id) {
    std::error_code ec;
    const bool video = fs::exists(fs::symlink_status(recordings / (id + ".mp4"), ec));
    const bool manifest = fs::exists(fs::symlink_status(meta / (id + ".json"), ec));
    return video || manifest;
  };
  std::string candidate = base;
  // n is raised before use, so the first suffix is 2. If demo.mp4 and demo-2.json exist, "demo"
  // and "demo-2" are rejected and "demo-3" is returned. The answer reserves nothing:
  // start_recording takes the lock for the id afterwards, and finish_active claims the final video
  // name.
  for (std::uint64_t n = 1; taken(candidate);) {
    ++n;
    candidate = base + "-" + std::to_string(n);
  }
  return candidate;
}

Result<fs::path> recordings_dir(fw::App& app) {
  fs::path dir;
  // A store that does not open, a missing key, a value that is not a string and a blank string all
  // leave dir empty, which selects the default folder below.
  if (auto store = app.stores().open("settings.json")) {
    if (auto v = store->get("recordingsDir"); v && v->is_string()) {
      std::string s = v->get<std::string>();
      const auto first = s.find_first_not_of(" \t\r\n\f\v");
      if (first != std::string::npos) {
        const auto last = s.find_last_not_of(" \t\r\n\f\v");
        // Trims the ends and keeps inner spaces: "  My Videos " becomes "My Videos".
        dir = s.substr(first, last - first + 1);
      }
    }
  }
  if (!dir.empty()) {
    // The same rule as the storage commands apply to this setting.
    if (auto why = settings_folder_refusal(dir, app.paths().config_dir.parent_path())) {
      // A refused folder ends the call rather than switching to the default, so recordings don't
      // land somewhere the user did not choose.
      return err("папка для записей недоступна (" + dir.string() + "): " + *why);
    }
  } else {
    auto movies = user_dir("VIDEOS", "Videos");
    if (!movies) return err("папка «Видео» недоступна: не удалось определить домашнюю папку");
    dir = *movies / "Vantorel";
  }
  std::error_code ec;
  // An existing folder is no error here, so this runs on each call.
  fs::create_directories(dir, ec);
  if (ec) return err("папка для записей недоступна (" + dir.string() + "): " + ec.message());
  return dir;
}

Result<fs::path> meta_dir(fw::App& app) {
  const fs::path& data = app.paths().data_dir;
  // Without this check the path would become a bare "recordings-meta", relative to the working
  // directory.
  if (data.empty()) return err("папка приложения недоступна: не удалось определить папку данных");
  fs::path dir = data / "recordings-meta";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return err("служебная папка записей недоступна (" + dir.string() + "): " + ec.message());
  return dir;
}

VoidResult write_manifest(const fs::path& path, const NativeRecordingManifest& manifest) {
  std::string text;
  // Turning the manifest into text may throw. It is done before a file is touched, so a failure
  // here leaves the manifest on disk as it was.
  try {
    text = manifest_to_text(manifest);
  } catch (const std::exception& e) {
    return err(e.what());
  }
  fs::path temp = path;
  // Turns "demo.json" into "demo.json.tmp" in the same folder, so the rename stays within one file
  // system.
  temp.replace_extension("json.tmp");
  // The new text is flushed under the temporary name and then renamed over the old manifest, so a
  // reader finds either the old or the new content, not half of one. A failed write skips the
  // rename.
  if (write_plain(temp, text) && [&] {
        std::error_code ec;
        fs::rename(temp, path, ec);
        return !ec;
      }()) {
    return {};
  }
  remove_quietly(temp);
  // Second attempt when the temporary file or the rename failed: the manifest is overwritten in
  // place, and the error reported is the one from this attempt.
  auto direct = write_plain(path, text);
  if (!direct) return err("не удалось записать manifest: " + direct.error());
  return {};
}

// ---- the commands

namespace {

constexpr const char* kLeftForRecovery = "запись прервана: страница, которая её вела, перезапущена";

// Stops the capture and leaves the files as an interrupted recording that
// recovery joins: the segments listed in a paused manifest, the lock gone.
void leave_for_recovery(ActiveRecording& active) {
  if (active.segment) {
    SegmentHandle handle = std::move(*active.segment);
    // Moving the handle out leaves the optional engaged, so it is reset by hand; the other code
    // reads an engaged segment as a running capture.
    active.segment.reset();
    SegmentStopResult stop = stop_segment(std::move(handle));
    active.segments.push_back(finished_segment(active, stop));
    if (stop.message) std::fprintf(stderr, "[native-recording] interrupted: %s\n", stop.message->c_str());
  }
  active.manifest.status = std::string(kStatusPaused);
  rebuild_segments(active);
  (void)write_manifest(active.manifest_path, active.manifest);
  // The lock goes last. While it is held, recovery takes the recording for a live one, so the
  // segments must be closed and listed in the manifest before it disappears.
  if (active.lock) active.lock->release_and_remove();
}

Result<NativeRecordingStarted> start_recording(fw::App& app, const NativeRecordingRequest& request) {
  auto& st = app.state<NativeRecordingState>();
  route_media_messages(app);
  {
    std::lock_guard lk(st.mu);
    // The check and the starting flag share one hold of the mutex, so of two simultaneous starts
    // one is refused, although the slow capture start below runs without the mutex.
    if (st.starting || st.active) return err("запись уже запущена");
    st.starting = true;
    // Clears a mark left from an earlier start, which would otherwise make this one end as
    // interrupted.
    st.orphaned_start = false;
    set_busy(st);
  }
  // Clears the flag on the error returns too; otherwise one failed start would block later ones.
  // The destructor takes st.mu itself, which works because the inner blocks have released their
  // guards by the time it runs.
  struct ClearStarting {
    NativeRecordingState& st;
    ~ClearStarting() {
      std::lock_guard lk(st.mu);
      st.starting = false;
      set_busy(st);
    }
  } clear{st};

  auto displays = list_displays();
  if (!displays) return err(displays.error());
  if (displays->empty()) return err("экран для записи не найден");
  const NativeDisplay display = choose_display(*displays, request.display_index);

  auto recordings = recordings_dir(app);
  if (!recordings) return err(recordings.error());
  auto meta = meta_dir(app);
  if (!meta) return err(meta.error());

  const std::string base = recording_base(request.file_stem, now_ms());

  // Held while this process records or finishes the recording, so recovery
  // in a later instance can tell a live recording from an interrupted one.
  const std::string id = unique_id(base, *recordings, *meta);
  // Taken before the capture creates files under this id. No lock means another holder has the id,
  // and the start is refused.
  std::optional<FileLock> lock = FileLock::try_acquire(*meta / (id + ".lock"));
  if (!lock) return err("запись уже запущена");

  auto active = std::make_shared<ActiveRecording>();
  active->request = request;
  active->display = display;
  active->base_path = *meta / id;
  active->final_path = *recordings / (id + ".mp4");
  active->manifest_path = *meta / (id + ".json");
  const fs::path segment_path = segment_video_path(active->base_path, 1);

  // The capture starts before the manifest is written, because the manifest records what it
  // reports: backend, encoder, actual size and audio paths.
  auto started = start_segment(app, display, request, segment_path);
  if (!started) {
    lock->release_and_remove();
    return err(started.error());
  }

  NativeRecordingManifest& m = active->manifest;
  m.id = id;
  m.status = std::string(kStatusRecording);
  m.started_at_ms = now_ms();
  m.backend = started->backend;
  m.video_path = segment_path.string();
  m.engine_path = started->engine_path;
  m.backend_log_path = started->engine_log_path;
  m.encoder = started->encoder;
  m.display = display;
  m.quality = RecordingQuality{request.quality,  clamp_fps(request.fps), request.max_width,
                               request.max_height, started->width,        started->height};
  m.audio_source = request.audio_source;
  m.audio_paths = started->audio_paths;
  m.audio_cleanup = request.audio_cleanup;

  if (auto written = write_manifest(active->manifest_path, m); !written) {
    // The capture must have stopped before its files are removed, since its thread writes them
    // until then. The lock goes after the files, so the id is not released while they are still
    // being cleared away.
    auto stopped = stop_segment(std::move(started->handle));
    (void)stopped;
    remove_quietly(segment_path);
    for (const auto& a : started->audio_paths) remove_quietly(a);
    lock->release_and_remove();
    return err(written.error());
  }

  // Filled while started and active are still whole; below, the handle and then active itself are
  // moved away.
  NativeRecordingStarted answer;
  answer.id = id;
  answer.backend = started->backend;
  answer.video_path = segment_path.string();
  answer.manifest_path = active->manifest_path.string();
  answer.encoder = started->encoder;
  answer.width = started->width;
  answer.height = started->height;
  answer.audio_paths = started->audio_paths;
  answer.has_system_audio = started->has_system_audio;
  answer.has_mic_audio = started->has_mic_audio;

  active->segment = std::move(started->handle);
  active->segment_number = 1;
  // From here the lock lives with the recording and is released by finish_active or
  // leave_for_recovery.
  active->lock = std::move(lock);
  {
    std::lock_guard lk(st.mu);
    // Checking the mark and publishing the recording happen under one lock. So
    // interrupt_for_lost_page either marks this start in time or finds the recording already in
    // st.active and takes it from there.
    if (!st.orphaned_start) {
      st.active = std::move(active);
      // Cleared in the same step that sets active, so busy does not drop to false in between.
      st.starting = false;
      set_busy(st);
      return answer;
    }
  }
  // The recording was not published, so no other command can reach it and the mutex isn't needed
  // while the segment stops.
  leave_for_recovery(*active);
  return err(kLeftForRecovery);
}

VoidResult pause_recording(fw::App& app) {
  auto& st = app.state<NativeRecordingState>();
  // Held until the segment is finished, so a stop or resume arriving meanwhile waits and then sees
  // the paused state. recording_busy does not take this mutex.
  std::lock_guard lk(st.mu);
  if (!st.active) return err(kNoActive);
  ActiveRecording& active = *st.active;
  if (!active.segment) return err("запись уже на паузе");
  SegmentHandle handle = std::move(*active.segment);
  active.segment.reset();
  SegmentStopResult stop = stop_segment(std::move(handle));
  active.segments.push_back(finished_segment(active, stop));
  active.manifest.status = std::string(kStatusPaused);
  rebuild_segments(active);
  (void)write_manifest(active.manifest_path, active.manifest);
  // A stop message does not fail the pause: the segment is already listed and the recording can be
  // resumed.
  if (stop.message) std::fprintf(stderr, "[native-recording] pause: %s\n", stop.message->c_str());
  return {};
}

VoidResult resume_recording(fw::App& app) {
  auto& st = app.state<NativeRecordingState>();
  NativeDisplay display;
  NativeRecordingRequest request;
  fs::path path;
  std::shared_ptr<ActiveRecording> owner;
  {
    std::lock_guard lk(st.mu);
    if (!st.active) return err(kNoActive);
    if (st.active->segment) return err("запись не на паузе");
    ActiveRecording& active = *st.active;
    // Raised before the capture starts and not lowered on failure, so a file name isn't used
    // twice. If resuming into seg2 fails, the next try writes seg3; two resumes at once also get
    // different files.
    active.segment_number += 1;
    display = active.display;
    request = active.request;
    path = segment_video_path(active.base_path, active.segment_number);
    // Holding the shared pointer keeps this object alive, so a later recording can't get the same
    // address and pass the comparison below.
    owner = st.active;
  }
  auto started = start_segment(app, display, request, path);
  if (!started) return err(started.error());
  {
    std::lock_guard lk(st.mu);
    // The mutex was free while the capture started. Meanwhile the recording may have been stopped,
    // or another resume may have attached its own segment; in both cases the new capture has no
    // place.
    if (st.active == owner && !st.active->segment) {
      ActiveRecording& active = *st.active;
      active.segment = std::move(started->handle);
      active.manifest.status = std::string(kStatusRecording);
      // finished_segment reads this path when the segment stops, so it must name the new file by
      // then.
      active.manifest.video_path = path.string();
      active.manifest.encoder = started->encoder;
      active.manifest.audio_paths = started->audio_paths;
      (void)write_manifest(active.manifest_path, active.manifest);
      return {};
    }
  }
  (void)stop_segment(std::move(started->handle));
  // The surplus segment is in no manifest, so its files are deleted once the capture has stopped.
  remove_quietly(path);
  for (const auto& a : started->audio_paths) remove_quietly(a);
  return err("запись уже остановлена");
}

// Whoever gets the pointer alone ends the recording; a second stop gets null and reports that
// nothing is active. The mutex is free again before the slow joining, so a new recording can start
// while the old one is still being finished.
std::shared_ptr<ActiveRecording> take_active(NativeRecordingState& st) {
  std::lock_guard lk(st.mu);
  auto active = std::move(st.active);
  st.active.reset();
  set_busy(st);
  return active;
}

}  // namespace

// Expects a recording already taken out of the state, as it changes it without the mutex. Failures
// do not end it early: they are collected as messages, and a result and a final manifest are still
// produced.
NativeRecordingResult finish_active(ActiveRecording& active) {
  std::vector<std::string> messages;
  bool clean = true;
  // A paused recording has no running segment; its parts are already in active.segments.
  if (active.segment) {
    SegmentHandle handle = std::move(*active.segment);
    active.segment.reset();
    SegmentStopResult stop = stop_segment(std::move(handle));
    if (stop.message) messages.push_back(*stop.message);
    clean = stop.clean;
    active.segments.push_back(finished_segment(active, stop));
  }
  NativeRecordingManifest& m = active.manifest;
  // The final name is claimed before the manifest names it: another process
  // recording into the same folder under the same name takes the next one,
  // and a recovery after a crash finds the video the manifest names.
  auto claimed = claim_free_name(active.final_path);
  // If the claim failed, the wished name still goes into the manifest, and the claim's error takes
  // the place of the assembly result below.
  const fs::path target = claimed ? *claimed : active.final_path;
  m.status = std::string(kStatusFinishing);
  m.final_path = target.string();
  rebuild_segments(active);
  (void)write_manifest(active.manifest_path, m);

  fs::path result_path = target;
  std::optional<std::uint64_t> video_ms;
  std::uint64_t size = 0;
  auto assembled = claimed ? assemble(m.engine_path, active.segments, target)
                           : Result<AssemblyResult>(err("не удалось сохранить запись: " + claimed.error()));
  if (!assembled) {
    release_claim(target);
    messages.push_back(assembled.error());
  } else {
    for (auto& w : assembled->warnings) messages.push_back(w);
    // The joined file may have another path than the claimed target, so the path assemble reports
    // is the one passed on.
    result_path = assembled->path;
    video_ms = assembled->video_ms;
    size = file_size_or_zero(result_path);
  }
  // Warnings count as messages too. A joined file of 5 MB with one warning gives completed = false
  // with the warning as error, yet path and size still describe the usable file.
  const bool completed = clean && messages.empty() && size != 0;
  std::optional<std::string> error;
  if (!messages.empty()) {
    std::string joined;
    for (const auto& msg : messages) joined += (joined.empty() ? "" : "; ") + msg;
    error = joined;
  }
  m.status = std::string(completed ? kStatusCompleted : kStatusFailed);
  m.stopped_at_ms = now_ms();
  m.final_path = result_path.string();
  m.size_bytes = size;
  m.video_ms = video_ms;
  m.error = error;
  (void)write_manifest(active.manifest_path, m);
  // Released after the final status is written, so recovery does not treat a recording that is
  // still being joined as interrupted.
  if (active.lock) active.lock->release_and_remove();

  NativeRecordingResult r;
  r.id = m.id;
  r.path = result_path.string();
  r.manifest_path = active.manifest_path.string();
  r.completed = completed;
  r.size_bytes = size;
  r.error = error;
  return r;
}

void finish_on_exit(fw::App& app) {
  // Blocks until the video is joined; with no active recording it returns at once.
  auto active = take_active(app.state<NativeRecordingState>());
  if (active) (void)finish_active(*active);
}

void interrupt_for_lost_page(fw::App& app) {
  auto& st = app.state<NativeRecordingState>();
  {
    std::lock_guard lk(st.mu);
    // Marked before take_active: a start that has not published its recording yet will see this
    // and end through leave_for_recovery itself.
    if (st.starting) st.orphaned_start = true;
  }
  auto active = take_active(st);
  if (active) leave_for_recovery(*active);
}

bool recording_busy(fw::App& app) { return app.state<NativeRecordingState>().busy.load(); }

void register_native_recording_commands(Dispatcher& d) {
  // Start, pause, resume, stop and recover are bound to the blocking pool because they wait for
  // capture threads, disk writes or joining.
  Binding start{[](CommandCall& c) -> Result<Json> {
                  auto request = recording_request_from_json(c.args.json("request"));
                  if (!request) return err(request.error());
                  auto started = start_recording(c.app, *request);
                  if (!started) return err(started.error());
                  return to_json(*started);
                },
                {{"request",
                  [](const Json& v) -> std::optional<std::string> {
                    // Runs the same parser as the handler, so both accept the same requests; an
                    // empty result means the value is fine.
                    auto r = recording_request_from_json(v);
                    if (!r) return r.error();
                    return std::nullopt;
                  }}},
                Runner::blocking_pool};
  d.bind("native_recording_start", std::move(start));
  d.bind("native_recording_pause", {[](CommandCall& c) -> Result<Json> {
                                      auto r = pause_recording(c.app);
                                      if (!r) return err(r.error());
                                      return Json();
                                    },
                                    {},
                                    Runner::blocking_pool});
  d.bind("native_recording_resume", {[](CommandCall& c) -> Result<Json> {
                                       auto r = resume_recording(c.app);
                                       if (!r) return err(r.error());
                                       return Json();
                                     },
                                     {},
                                     Runner::blocking_pool});
  d.bind("native_recording_stop", {[](CommandCall& c) -> Result<Json> {
                                     auto active = take_active(c.app.state<NativeRecordingState>());
                                     if (!active) return err(kNoActive);
                                     return to_json(finish_active(*active));
                                   },
                                   {},
                                   Runner::blocking_pool});
  d.bind("native_recording_recover", {[](CommandCall& c) -> Result<Json> {
                                        route_media_messages(c.app);
                                        auto recordings = recordings_dir(c.app);
                                        if (!recordings) return err(recordings.error());
                                        auto meta = meta_dir(c.app);
                                        if (!meta) return err(meta.error());
                                        std::optional<std::string> skip;
                                        {
                                          auto& st = c.app.state<NativeRecordingState>();
                                          std::lock_guard lk(st.mu);
                                          // Only the id is copied under the mutex. Recovery then
                                          // runs without it and passes over the recording this
                                          // process has active.
                                          if (st.active) skip = st.active->manifest.id;
                                        }
                                        auto report = recover_orphans_in(*meta, *recordings, skip);
                                        for (const auto& t : report.left_alone) {
                                          log_line(c.app, "[recovery] left alone, still in use: " + t);
                                        }
                                        // Starts as an array so that a run with nothing to recover
                                        // answers [] and not null.
                                        Json list = Json::array();
                                        for (const auto& r : report.results) {
                                          log_line(c.app, "[recovery] " + r.id + " → " + r.path + " (" +
                                                              std::to_string(r.size_bytes) + " bytes)" +
                                                              (r.error ? ": " + *r.error : std::string()));
                                          list.push_back(to_json(r));
                                        }
                                        return list;
                                      },
                                      {},
                                      Runner::blocking_pool});
  // Bound without the blocking pool, as it reads just one atomic flag.
  d.bind("native_recording_is_active",
         {[](CommandCall& c) -> Result<Json> { return Json(recording_busy(c.app)); }});
}

}  // namespace vantorel
