#pragma once
// Writes one recording segment as a fragmented MP4 file with FFmpeg: one H.264
// video track (libx264, a key frame at least every `fps` frames) and two AAC
// tracks, system sound first and microphone second. Both sound tracks are
// always in the file, also when a source is not captured. A fragment is
// closed at the first key frame after 5 s of video and flushed to disk, so a
// process that is killed leaves a file that plays up to its last complete
// fragment.
//
// The session starts at the first video frame: its time is time zero of the
// file, and sound handed over before it is dropped without marking anything.
//
// Threads: `append_video` from one capture thread at a time, `append_audio`
// from any threads (each track from one), `finish` once from the owner after
// the captures have stopped. Encoding and writing run on the writer's own
// thread ("vt-mp4-writer"); the appends only convert and queue.
//
// What can go wrong, and what the caller learns:
//  - the encoder lags behind (its queue of frames is full): the frame is
//    dropped and counted in `frames_dropped`; recording goes on;
//  - encoding or writing fails: `video_broken` is set, nothing more is
//    written, and `finish` fails with "запись не завершилась: <reason>";
//  - a sound track cannot take a buffer: that track's flag is set, the track
//    ends there and the rest goes on.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "util/result.h"

namespace vantorel {

enum class AudioTrack { system = 0, mic = 1 };

// Packed 32-bit pixels in B, G, R, X byte order (X11 ZPixmap at depth 24/32).
// Any size: the writer scales it to its output size.
struct VideoFrame {
  const std::uint8_t* data = nullptr;
  int stride = 0;  // bytes per row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct WriterOptions {
  std::filesystem::path path;
  std::uint32_t width = 0;   // even
  std::uint32_t height = 0;  // even
  std::uint32_t fps = 30;
  std::uint32_t video_bitrate = 6'000'000;
  std::uint32_t audio_bitrate = 128'000;
  std::uint32_t sample_rate = 48'000;
  std::uint16_t channels = 2;
  // Frames converted but not yet encoded; one more is dropped and counted.
  unsigned max_pending_frames = 8;
  // x264 speed preset; every segment of a recording must use the same one so
  // the segments can be joined without encoding again. On screen content at
  // these bit rates the picture matched the next slower preset (same PSNR and
  // SSIM on a scrolling capture of the application) for a fifth less encoder
  // time, and the encoder is the recorder's largest cost.
  std::string preset = "superfast";
  // Encoder threads; 0: three quarters of the cores, at least 2 and at most 6.
  unsigned encoder_threads = 0;
};

// The encoder thread count `encoder_threads` = 0 stands for on this many cores.
unsigned default_encoder_threads(unsigned cores);

inline constexpr std::chrono::seconds kWriterFinishTimeout{30};

class Mp4Writer {
 public:
  // Replaces any file at the path. Failure texts:
  // "путь записи содержит недопустимые символы", "не удалось создать файл записи: {}",
  // "видеодорожка не принята записью", "дорожка {системного звука|микрофона} не принята записью",
  // "запись не началась: {}".
  static Result<std::shared_ptr<Mp4Writer>> open(const WriterOptions& options);
  // Whether FFmpeg has the libx264 encoder.
  static bool h264_encoder_available();
  ~Mp4Writer();
  Mp4Writer(const Mp4Writer&) = delete;
  Mp4Writer& operator=(const Mp4Writer&) = delete;

  // `time_ns` on the clock of `monotonic_ns`. True when the frame was queued
  // for encoding; false when it was dropped (counted) or the video is broken.
  bool append_video(const VideoFrame& frame, std::int64_t time_ns);

  // Interleaved float samples, `frames` sample frames whose first was captured
  // at `time_ns`. False, touching no flag, before the first video frame or
  // after the video broke. Sound of another rate or channel count than the
  // writer's cannot be taken: the track's flag is set.
  bool append_audio(AudioTrack track, const float* samples, std::size_t frames, std::uint32_t sample_rate,
                    std::uint16_t channels, std::int64_t time_ns);

  bool session_started() const;
  bool video_broken() const;
  bool system_broken() const;
  bool mic_broken() const;
  // Frames dropped because the encoder lagged behind.
  std::uint64_t frames_dropped() const;
  std::uint32_t sample_rate() const;
  std::uint16_t channels() const;

  // Encodes what is queued and closes the file. Without a single video frame
  // the file is removed and the text is "запись не получила ни одного кадра".
  // Waits at most `timeout` for the writer's thread: then
  // "запись не завершилась вовремя — файл может быть повреждён".
  VoidResult finish(std::chrono::milliseconds timeout = kWriterFinishTimeout);

  struct Impl;

 private:
  static Result<std::shared_ptr<Mp4Writer>> open_file(const WriterOptions& options);
  explicit Mp4Writer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  // Shared with the writer's thread, which may outlive a writer whose finish timed out.
  std::shared_ptr<Impl> impl_;
};

}  // namespace vantorel
