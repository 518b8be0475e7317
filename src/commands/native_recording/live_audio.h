#pragma once
// Live sound for the pages: captured buffers are decoded to 32-bit float PCM,
// cut into chunks of 100 ms per source and sent as `native-audio-chunk`
// events with the samples as 16-bit little-endian PCM in Base64.
//
// During a recording segment each sound source has an `AudioTap` (called on
// the capture's thread), which hands the sound to the segment's writer and,
// decoded, through a `PcmChannel` to the recording thread. The recording
// thread runs `LiveAudio::run` until its stop flag is set, then
// `LiveAudio::flush` once. Only the recording thread touches `LiveAudio`.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio_buffer.h"
#include "platform/mp4_writer.h"
#include "util/json.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

inline constexpr char kAudioChunkEvent[] = "native-audio-chunk";
inline constexpr char kAudioFormatErrorEvent[] = "native-audio-format-error";

// Where events go: the application's windows, or a test's list. A failed
// emission is not reported.
using EventSink = std::function<void(const std::string& event, const Json& payload)>;
EventSink app_event_sink(fw::App& app);

// Decoded sound: interleaved frames.
struct Pcm {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Decodes a captured buffer (float 32/64 bit, signed integer 16/24/32 bit;
// one interleaved plane or one plane per channel). The error is the reason
// shown to the user.
Result<Pcm> decode_audio(const AudioBuffer& buffer);

// One float sample as 16-bit PCM: clamped to -1..1, times 32767, rounded
// half away from zero; not-a-number gives 0.
std::int16_t pcm_s16_sample(float x);
// The samples as 16-bit little-endian PCM in standard padded Base64.
std::string encode_pcm_s16le(std::span<const float> samples);

// `AudioChunk`: {source, sampleRate, channels, pcmS16le}.
Json audio_chunk_json(std::string_view source, std::uint32_t sample_rate, std::uint16_t channels,
                      std::span<const float> samples);
void emit_audio_chunk(const EventSink& events, std::string_view source, std::span<const float> samples,
                      std::uint32_t sample_rate, std::uint16_t channels);

// Sound of one source waiting to be cut into chunks.
struct PendingPcm {
  std::vector<float> samples;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

// Emits every whole chunk (channels × max(rate / 10, 1) samples) from the
// front of `pending`; with `flush`, also the whole frames left after them as
// one shorter chunk. A partial frame always stays.
void drain_chunks(PendingPcm& pending, const EventSink& events, std::string_view source, bool flush);

// An unbounded channel of (source, Pcm) from the taps to the recording
// thread. The receiver learns when every sender is gone.
struct PcmMessage {
  std::string source;
  Pcm pcm;
};

class PcmChannel {
 public:
  class Sender {
   public:
    Sender() = default;
    Sender(const Sender& other);
    Sender& operator=(const Sender& other);
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept;
    ~Sender();
    // False when the receiver is gone; the message is dropped then.
    bool send(PcmMessage message) const;

   private:
    friend class PcmChannel;
    explicit Sender(std::shared_ptr<PcmChannel> ch);
    void release();
    std::shared_ptr<PcmChannel> ch_;
  };

  class Receiver {
   public:
    enum class Status { message, timeout, closed };
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver();
    Status receive(PcmMessage& out, std::chrono::milliseconds timeout);

   private:
    friend class PcmChannel;
    explicit Receiver(std::shared_ptr<PcmChannel> ch) : ch_(std::move(ch)) {}
    std::shared_ptr<PcmChannel> ch_;
  };

  static std::pair<Sender, Receiver> make();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<PcmMessage> queue_;
  std::size_t senders_ = 0;
  bool receiver_gone_ = false;
};

// The capture callback of one sound source of one segment.
class AudioTap {
 public:
  // `source` is "system" or "mic"; `frames` counts decoded sample frames;
  // `writer` receives the sound for the matching track.
  AudioTap(EventSink events, std::string source, std::shared_ptr<std::atomic<std::uint64_t>> frames,
           std::shared_ptr<Mp4Writer> writer, PcmChannel::Sender sender);

  // One captured buffer, on the capture's thread. Sound that cannot be
  // decoded cannot be written either; the first such buffer of the segment
  // tells the pages once through `native-audio-format-error`.
  void on_buffer(const AudioBuffer& buffer);
  const std::string& source() const { return source_; }

 private:
  EventSink events_;
  std::string source_;
  std::shared_ptr<std::atomic<std::uint64_t>> frames_;
  std::shared_ptr<Mp4Writer> writer_;
  std::mutex sender_mu_;
  PcmChannel::Sender sender_;
  std::atomic<bool> format_error_reported_{false};
};

// "{Системный звук|Микрофон}: {reason}. Звук пишется в файл, но в транскрипт эта сторона не попадёт."
std::string audio_format_error_text(std::string_view source, std::string_view reason);

// The recording thread's pending sound, one buffer per source.
class LiveAudio {
 public:
  explicit LiveAudio(EventSink events) : events_(std::move(events)) {}

  // Waits at most 40 ms at a time for sound and cuts chunks (silent ones for
  // the sources still mute), until `stop` is seen set (read before every
  // wait) or every sender is gone.
  void run(PcmChannel::Receiver& receiver, const std::atomic<bool>& stop);
  // Adds one message's sound; a change of rate or channels first flushes
  // what the source had pending.
  void take(PcmMessage&& message);
  // Whole chunks of "system", then of "mic".
  void drain();
  // The final flush: "system", then "mic", shorter last chunks included.
  void flush();

  // A source of the segment that has sent no sound yet: from `since_ns` (on
  // the clock of `monotonic_ns`) `fill_silence` sends silent chunks for it as
  // the time passes, until its first sound arrives through `take`. A monitor
  // whose sink renders in long blocks delivers nothing for up to two seconds;
  // meanwhile the pages hear what the file holds for that track: silence.
  void expect_sound(std::string_view source, std::uint32_t sample_rate, std::uint16_t channels, std::int64_t since_ns);
  // Sends the whole silent chunks due by `now_ns` of each source still mute.
  void fill_silence(std::int64_t now_ns);

  static constexpr std::chrono::milliseconds kWait{40};

 private:
  struct Mute {
    bool waiting = false;
    std::int64_t since_ns = 0;
    std::uint64_t frames_sent = 0;
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
  };
  void fill_silence(Mute& mute, std::string_view source, std::int64_t now_ns);

  EventSink events_;
  PendingPcm system_;
  PendingPcm mic_;
  Mute system_mute_;
  Mute mic_mute_;
};

}  // namespace vantorel
