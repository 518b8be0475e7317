#include "commands/native_recording/capture.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <future>
#include <mutex>
#include <system_error>

#include "commands/native_recording/live_audio.h"
#include "platform/audio_buffer.h"
#include "platform/mp4_writer.h"
#include "platform/pulse_audio.h"
#include "platform/x11_capture.h"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

Result<Json> field(const Json& value, const char* key, std::size_t index) {
  if (value.is_array()) {
    if (index < value.size()) return value[index];
    return Json();
  }
  auto it = value.find(key);
  if (it == value.end()) return Json();
  return *it;
}

std::string wrong(const char* key, const char* expected) {
  return std::string("invalid type for key `") + key + "`: expected " + expected;
}

}  // namespace

Result<NativeRecordingRequest> recording_request_from_json(const Json& value) {
  if (!value.is_object() && !value.is_array()) return err("invalid type: expected struct NativeRecordingRequest");
  NativeRecordingRequest r;
  auto get = [&](const char* key, std::size_t index) { return field(value, key, index).value(); };

  Json v = get("displayIndex", 0);
  if (!v.is_null()) {
    if (!v.is_number_unsigned()) return err(wrong("displayIndex", "u64"));
    r.display_index = v.get<std::uint64_t>();
  }
  v = get("micDeviceId", 1);
  if (!v.is_null()) {
    if (!v.is_string()) return err(wrong("micDeviceId", "a string"));
    r.mic_device_id = v.get<std::string>();
  }
  v = get("askForSource", 2);
  if (!v.is_null()) {
    if (!v.is_boolean()) return err(wrong("askForSource", "a boolean"));
    r.ask_for_source = v.get<bool>();
  }
  struct U32 {
    const char* key;
    std::size_t index;
    std::uint32_t* out;
  };
  for (const U32& u : {U32{"fps", 3, &r.fps}, U32{"maxWidth", 4, &r.max_width}, U32{"maxHeight", 5, &r.max_height}}) {
    v = get(u.key, u.index);
    if (v.is_null()) return err(std::string("missing field `") + u.key + "`");
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 0xffffffffULL) return err(wrong(u.key, "u32"));
    *u.out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
  }
  v = get("quality", 6);
  if (v.is_null()) return err("missing field `quality`");
  if (!v.is_string()) return err(wrong("quality", "a string"));
  r.quality = v.get<std::string>();
  v = get("audioSource", 7);
  if (!v.is_null()) {
    if (!v.is_string()) return err(wrong("audioSource", "a string"));
    r.audio_source = v.get<std::string>();
  }
  v = get("fileStem", 8);
  if (!v.is_null()) {
    if (!v.is_string()) return err(wrong("fileStem", "a string"));
    r.file_stem = v.get<std::string>();
  }
  v = get("audioCleanup", 9);
  if (!v.is_null()) {
    if (!v.is_boolean()) return err(wrong("audioCleanup", "a boolean"));
    r.audio_cleanup = v.get<bool>();
  }
  return r;
}

OutputSize output_size(std::uint32_t display_width, std::uint32_t display_height, std::uint32_t max_width,
                       std::uint32_t max_height) {
  const double w = std::max<double>(display_width, 2);
  const double h = std::max<double>(display_height, 2);
  const double scale =
      std::min({static_cast<double>(std::max<std::uint32_t>(max_width, 2)) / w,
                static_cast<double>(std::max<std::uint32_t>(max_height, 2)) / h, 1.0});
  auto even = [](double v) {
    auto n = std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(v)), 2);
    return static_cast<std::uint32_t>(n & ~std::uint64_t{1});
  };
  return {even(scale * w), even(scale * h)};
}

std::uint32_t clamp_fps(std::uint32_t fps) { return std::clamp<std::uint32_t>(fps, 10, 60); }

std::uint32_t video_bit_rate(std::uint32_t output_height, std::uint32_t fps) {
  double base = 16'000'000;
  if (output_height < 481) {
    base = 1'500'000;
  } else if (output_height < 721) {
    base = 3'000'000;
  } else if (output_height < 1081) {
    base = 6'000'000;
  }
  const double factor = std::clamp(static_cast<double>(fps) / 30.0, 0.5, 2.0);
  return static_cast<std::uint32_t>(std::round(base * factor));
}

std::optional<std::string> segment_stop_message(const std::optional<std::string>& thread_error,
                                                std::uint64_t frames_written, std::uint64_t frames_skipped,
                                                bool system_lost, bool mic_lost) {
  if (thread_error) {
    return *thread_error + " (кадров записано " + std::to_string(frames_written) + ", отброшено " +
           std::to_string(frames_skipped) + ")";
  }
  if (!system_lost && !mic_lost) return std::nullopt;
  std::string lost;
  if (system_lost) lost = "системный звук";
  if (mic_lost) lost += std::string(lost.empty() ? "" : ", ") + "микрофон";
  return "запись сохранена, но пропала часть звука: " + lost +
         ". Обычно это смена аудиоустройства посреди сессии.";
}

// The recording thread and what it shares with `start` and `stop`.
struct SegmentThread {
  std::thread thread;
  std::atomic<bool> stop{false};
  std::atomic<bool> discard{false};
  std::optional<std::string> error;  // the thread's result, read after the join
};

namespace {

// The sound of both sources, as captured and as written.
constexpr std::uint32_t kCaptureRate = 48'000;
constexpr std::uint16_t kCaptureChannels = 2;

struct SegmentConfig {
  EventSink events;
  NativeDisplay display;
  OutputSize size;
  std::uint32_t fps = 30;
  std::uint32_t bit_rate = 0;
  bool system = true;
  bool mic = true;
  std::optional<std::string> mic_device;
  fs::path output;
};

// Grabs the screen at the frame rate on the monotonic clock until told to
// stop; `queued` is called after each frame the writer took. A tick at which
// nothing on the screen changed writes nothing and counts as skipped, as an
// idle frame does: a still screen costs no encoding. A frame is still written
// at least every `kStillFrameInterval`, and one at the stop, so the picture
// spans the whole segment that the sound does (joining segments and recovering
// a cut file take the picture's length as the segment's).
void grab_loop(x11::ScreenGrabber& grabber, Mp4Writer& writer, SegmentCounters& counters,
               const std::atomic<bool>& stop, std::uint32_t fps, const std::function<void()>& queued) {
  const std::int64_t interval = 1'000'000'000LL / fps;
  const std::int64_t still_interval = std::chrono::nanoseconds(kStillFrameInterval).count();
  std::int64_t next = monotonic_ns();
  std::int64_t last_written = 0;
  bool written = false;
  // A change stays pending until a frame that shows it is in the writer.
  bool pending = true;
  auto write = [&](std::int64_t now) {
    auto frame = grabber.grab();
    if (!frame) {
      counters.frames_skipped.fetch_add(1);
      return;
    }
    if (writer.append_video(*frame, now)) {
      pending = false;
      written = true;
      last_written = now;
      if (counters.frames_written.fetch_add(1) == 0) counters.first_frame_ns.store(now);
      queued();
    }
  };
  while (!stop.load()) {
    const std::int64_t now = monotonic_ns();
    if (now < next) {
      std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<std::int64_t>(next - now, 20'000'000)));
      continue;
    }
    // A late grab skips the missed ticks instead of bursting to catch up.
    next += interval * (1 + (now - next) / interval);
    if (grabber.take_changes()) pending = true;
    if (!pending && written && now - last_written < still_interval) {
      counters.frames_skipped.fetch_add(1);
      continue;
    }
    write(now);
    if (writer.video_broken()) return;
  }
  const std::int64_t now = monotonic_ns();
  if (written && now - last_written >= interval) write(now);
}

// The body of the recording thread; posts the ready message exactly once.
VoidResult run_segment(const SegmentConfig& cfg, SegmentThread& self, SegmentCounters& counters,
                       std::promise<std::optional<std::string>>& ready) {
  bool posted = false;
  auto fail = [&](std::string text) -> VoidResult {
    if (!posted) ready.set_value(text);
    posted = true;
    return err(std::move(text));
  };
  auto grabber = x11::ScreenGrabber::open(cfg.display.x, cfg.display.y, cfg.display.width, cfg.display.height);
  if (!grabber) return fail("не удалось начать запись экрана: " + grabber.error());

  WriterOptions options;
  options.path = cfg.output;
  options.width = cfg.size.width;
  options.height = cfg.size.height;
  options.fps = cfg.fps;
  options.video_bitrate = cfg.bit_rate;
  options.audio_bitrate = 128'000;
  options.sample_rate = kCaptureRate;
  options.channels = kCaptureChannels;
  auto writer = Mp4Writer::open(options);
  if (!writer) return fail(writer.error());

  auto [sender, receiver] = PcmChannel::make();
  std::vector<std::unique_ptr<AudioTap>> taps;
  std::vector<std::unique_ptr<pulse::Capture>> captures;
  auto start_source = [&](const std::string& source, std::string device,
                          std::shared_ptr<std::atomic<std::uint64_t>> frames) -> VoidResult {
    auto tap = std::make_unique<AudioTap>(cfg.events, source, std::move(frames), *writer, sender);
    pulse::Capture::Options o;
    o.device = std::move(device);
    o.sample_rate = kCaptureRate;
    o.channels = kCaptureChannels;
    o.stream_name = source == "system" ? "Vantorel system sound" : "Vantorel microphone";
    // A microphone that goes away must show as lost sound, not be replaced
    // by whatever the server picks next (often the system sound's monitor).
    o.pinned = source == "mic";
    AudioTap* raw = tap.get();
    auto capture = pulse::Capture::start(o, [raw](const AudioBuffer& b) { raw->on_buffer(b); });
    if (!capture) return err(capture.error());
    taps.push_back(std::move(tap));
    captures.push_back(std::move(capture.value()));
    return {};
  };
  auto stop_captures = [&] {
    for (auto& c : captures) c->stop();
  };
  if (cfg.system) {
    auto monitor = pulse::default_sink_monitor();
    VoidResult started = monitor ? start_source("system", *monitor, counters.system_frames) : err(monitor.error());
    if (!started) {
      (void)writer.value()->finish();
      return fail("не удалось начать запись экрана: системный звук: " + started.error());
    }
  }
  if (cfg.mic) {
    VoidResult started = start_source("mic", cfg.mic_device.value_or(""), counters.mic_frames);
    if (!started) {
      stop_captures();
      (void)writer.value()->finish();
      return fail("не удалось начать запись экрана: микрофон: " + started.error());
    }
  }
  // The taps hold their own senders; this one must go so the loop sees the end.
  sender = PcmChannel::Sender();

  // The segment counts as started once its first frame is in the file: a
  // stop right after the start still leaves a video, and the start time the
  // manifest keeps is the picture's. Grabbing that ends without a frame (the
  // stop, a broken video) lets the start go on to report it.
  std::promise<void> first_frame;
  auto first_frame_queued = first_frame.get_future();
  // The first grab maps the shared image into memory and takes many times
  // as long as the next ones; done before the clock starts, it does not hold
  // up the picture's first ticks.
  (void)grabber.value()->grab();
  std::thread grab_thread([&] {
    pthread_setname_np(pthread_self(), "vt-screen-grab");
    bool told = false;
    auto tell = [&] {
      if (told) return;
      told = true;
      first_frame.set_value();
    };
    grab_loop(*grabber.value(), *writer.value(), counters, self.stop, cfg.fps, tell);
    tell();
  });
  first_frame_queued.wait();
  ready.set_value(std::nullopt);
  posted = true;
  // A source may take a while before its first data (a sink that renders in
  // long blocks, one waking from suspend). The recording does not wait for it:
  // its track is silence until the sound comes, and so are its live chunks.
  LiveAudio live(cfg.events);
  const std::int64_t started_ns = monotonic_ns();
  if (cfg.system) live.expect_sound("system", kCaptureRate, kCaptureChannels, started_ns);
  if (cfg.mic) live.expect_sound("mic", kCaptureRate, kCaptureChannels, started_ns);
  live.run(receiver, self.stop);
  self.stop.store(true);
  grab_thread.join();
  stop_captures();
  live.flush();
  // Sound that arrived between the last wait and the captures' stop.
  PcmMessage message;
  while (receiver.receive(message, std::chrono::milliseconds(0)) == PcmChannel::Receiver::Status::message) {
    live.take(std::move(message));
  }
  live.flush();
  // A track is lost when the writer closed it or its stream ended early.
  auto stream_lost = [&](const std::string& source) {
    for (std::size_t i = 0; i < captures.size(); ++i) {
      if (taps[i]->source() == source && captures[i]->lost()) return true;
    }
    return false;
  };
  if (writer.value()->system_broken() || stream_lost("system")) counters.system_lost.store(true);
  if (writer.value()->mic_broken() || stream_lost("mic")) counters.mic_lost.store(true);
  return writer.value()->finish();
}

}  // namespace

Result<StartedSegment> start_segment(fw::App& app, const NativeDisplay& display, const NativeRecordingRequest& request,
                                     const fs::path& output_path) {
  std::error_code ec;
  fs::create_directories(output_path.parent_path(), ec);
  if (ec) return err("не удалось создать папку для записи: " + ec.message());

  SegmentConfig cfg;
  cfg.events = app_event_sink(app);
  cfg.display = display;
  cfg.size = output_size(display.width, display.height, request.max_width, request.max_height);
  cfg.system = request.audio_source != "mic";
  cfg.mic = request.audio_source != "system";
  if (request.mic_device_id && !request.mic_device_id->empty()) cfg.mic_device = request.mic_device_id;
  cfg.fps = clamp_fps(request.fps);
  // No system picker exists on X11: `askForSource` records the chosen display.
  cfg.bit_rate = video_bit_rate(cfg.size.height, cfg.fps);
  cfg.output = output_path;

  auto self = std::make_shared<SegmentThread>();
  auto counters = std::make_shared<SegmentCounters>();
  auto ready = std::make_shared<std::promise<std::optional<std::string>>>();
  auto ready_future = ready->get_future();
  try {
    self->thread = std::thread([self, counters, ready, cfg] {
      pthread_setname_np(pthread_self(), "vantorel-native");  // the kernel keeps 15 bytes of a name
      VoidResult result = run_segment(cfg, *self, *counters, *ready);
      if (!result) self->error = result.error();
      if (self->discard.load()) {
        std::error_code ignored;
        fs::remove(cfg.output, ignored);
      }
    });
  } catch (const std::system_error& e) {
    return err(e.what());
  }

  if (ready_future.wait_for(kSegmentReadyTimeout) != std::future_status::ready) {
    self->stop.store(true);
    self->discard.store(true);
    self->thread.detach();
    return err(kCaptureNoAnswer);
  }
  std::optional<std::string> failure = ready_future.get();
  if (failure) {
    self->thread.join();
    return err(*failure);
  }
  // The segment's wall-clock length runs from its first frame, as the file does.
  auto started_at = std::chrono::steady_clock::now();
  if (const std::int64_t first = counters->first_frame_ns.load(); first > 0)
    started_at -= std::chrono::nanoseconds(std::max<std::int64_t>(monotonic_ns() - first, 0));
  StartedSegment started;
  started.handle = SegmentHandle{self, counters, output_path, started_at};
  started.width = cfg.size.width;
  started.height = cfg.size.height;
  started.has_system_audio = cfg.system;
  started.has_mic_audio = cfg.mic;
  return started;
}

SegmentStopResult stop_segment(SegmentHandle handle) {
  const auto elapsed = std::chrono::steady_clock::now() - handle.started_at;
  const auto wall_ms =
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  SegmentStopResult result;
  result.wall_ms = wall_ms;
  if (handle.thread) {
    handle.thread->stop.store(true);
    if (handle.thread->thread.joinable()) handle.thread->thread.join();
  }
  const SegmentCounters& c = *handle.counters;
  result.message = segment_stop_message(handle.thread ? handle.thread->error : std::nullopt, c.frames_written.load(),
                                        c.frames_skipped.load(), c.system_lost.load(), c.mic_lost.load());
  result.clean = !result.message;
  for (const char* source : {"system", "mic"}) {
    TrackDiag t;
    t.source = source;
    const auto frames = std::string(source) == "system" ? c.system_frames->load() : c.mic_frames->load();
    t.captured_ms = frames * 1000 / 48000;
    t.written_ms = wall_ms;
    result.tracks.push_back(std::move(t));
  }
  return result;
}

}  // namespace vantorel
