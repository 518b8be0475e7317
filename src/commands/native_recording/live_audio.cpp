/*
 * Turns captured device buffers into interleaved float PCM and sends them on as Base64 events.
 * Sound enters in AudioTap::on_buffer, which decodes it, gives it to the segment's writer, adds to
 * the frame counter and queues it in a PcmChannel; LiveAudio::run takes it out, gathers it per
 * source and cuts it into chunks. The channel's mutex guards the queue, the sender count and the
 * receiver flag that both sides share. A source that was announced but has sent no sound gets
 * silent chunks measured by the clock.
 */
#include "commands/native_recording/live_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "framework/app.h"
#include "util/base64.h"

namespace vantorel {

// The sink keeps a reference to the application, which must therefore outlive the sink and its
// copies.
EventSink app_event_sink(fw::App& app) {
  return [&app](const std::string& event, const Json& payload) { app.emit(event, payload); };
}

// ---- decoding

namespace {

enum class SampleKind { f32, f64, s16, s24, s32, unsupported };

SampleKind sample_kind(bool is_float, std::uint32_t bits) {
  if (is_float) return bits == 32 ? SampleKind::f32 : bits == 64 ? SampleKind::f64 : SampleKind::unsupported;
  switch (bits) {
    case 16: return SampleKind::s16;
    case 24: return SampleKind::s24;
    case 32: return SampleKind::s32;
    default: return SampleKind::unsupported;
  }
}

// The caller must make sure that the whole sample, up to 8 bytes, can be read at p. Integers are
// put together from little-endian bytes, while floats are copied in the host's own byte order.
float read_sample(SampleKind kind, const std::uint8_t* p) {
  switch (kind) {
    case SampleKind::f32: {
      float v;
      // A plane is plain bytes with no promise of alignment, so the value is copied out, not read
      // through a float pointer.
      std::memcpy(&v, p, 4);
      return v;
    }
    case SampleKind::f64: {
      double v;
      std::memcpy(&v, p, 8);
      return static_cast<float>(v);
    }
    case SampleKind::s16: {
      auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | p[1] << 8));
      // The divisor matches the factor in pcm_s16_sample, so a 16-bit sample comes back unchanged.
      // The one exception is -32768, which lands just below -1 and is clamped to -32767 there.
      return static_cast<float>(v) / 32767.0f;
    }
    case SampleKind::s24: {
      std::int32_t v = p[0] | p[1] << 8 | p[2] << 16;
      // Extends the sign of a 24-bit value: bytes FF FF FF give 16777215, and taking away 16777216
      // leaves -1.
      if (v & 0x800000) v -= 0x1000000;
      return static_cast<float>(v) / 8388608.0f;
    }
    case SampleKind::s32: {
      // The top byte is made unsigned before the shift, which keeps values from 0x80 up out of the
      // sign bit of int.
      auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) |
                                         static_cast<std::uint32_t>(p[3]) << 24);
      return static_cast<float>(static_cast<double>(v) / 2147483648.0);
    }
    case SampleKind::unsupported: break;
  }
  return 0.0f;
}

}  // namespace

Result<Pcm> decode_audio(const AudioBuffer& buffer) {
  if (!buffer.format) return err("буфер без описания формата");
  const AudioFormat& f = *buffer.format;
  double rate_in = f.sample_rate.value_or(0.0);
  std::uint32_t rate = 0;
  // Casting a double outside the target's range is undefined, so huge rates are capped first.
  // Fractions are cut off (44100.7 gives 44100). Rates below 1 and not-a-number fail both
  // comparisons, leave 0 and are refused below.
  if (rate_in >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) rate = std::numeric_limits<std::uint32_t>::max();
  else if (rate_in >= 1.0) rate = static_cast<std::uint32_t>(rate_in);
  if (rate == 0) return err("устройство не сообщило частоту дискретизации");
  // A missing, zero or too large count is read as mono. The result lies in 1..65535, so the later
  // casts to 16 bits lose nothing.
  std::uint32_t channels = f.channels && *f.channels >= 1 && *f.channels < 65536 ? *f.channels : 1;
  std::uint32_t bits = f.bits_per_channel.value_or(32);
  if (!buffer.planes) return err("буфер без данных");
  std::vector<AudioPlane> kept;
  for (const auto& p : *buffer.planes)
    if (p.data && p.size > 0) kept.push_back(p);
  if (kept.empty()) return err("устройство не прислало ни одного канала");
  std::size_t bps = bits / 8;
  SampleKind kind = bps == 0 ? SampleKind::unsupported : sample_kind(f.is_float, bits);
  if (kind == SampleKind::unsupported)
    return err("формат не поддержан — " + std::to_string(bits) + " бит " + (f.is_float ? "float" : "целые") + ", " +
               std::to_string(channels) + " кан., " + std::to_string(rate) + " Гц");

  Pcm out;
  out.sample_rate = rate;
  // A single plane that declares enough channels is read as interleaved. Bytes after the last full
  // frame are ignored: 1030 bytes of 16-bit stereo give 257 frames, which use 1028 bytes.
  if (kept.size() == 1 && kept[0].channels >= channels) {
    std::size_t frame_bytes = channels * bps;
    std::size_t frames = frame_bytes == 0 ? 0 : kept[0].size / frame_bytes;
    out.samples.resize(frames * channels);
    for (std::size_t i = 0; i < out.samples.size(); ++i) out.samples[i] = read_sample(kind, kept[0].data + i * bps);
    out.channels = static_cast<std::uint16_t>(channels);
  } else {
    // The shortest plane sets the length, so no plane is read past its end. The start value is
    // always replaced, since kept is not empty here.
    std::size_t frames = std::numeric_limits<std::size_t>::max();
    for (const auto& p : kept) frames = std::min(frames, p.size / bps);
    // The output has no more channels than there are planes to read: a stereo format with a single
    // one-channel plane comes out as mono.
    std::size_t ch = std::max<std::size_t>(1, std::min<std::size_t>(channels, kept.size()));
    out.samples.resize(frames * ch);
    for (std::size_t fr = 0; fr < frames; ++fr)
      for (std::size_t c = 0; c < ch; ++c) out.samples[fr * ch + c] = read_sample(kind, kept[c].data + fr * bps);
    out.channels = static_cast<std::uint16_t>(ch);
  }
  return out;
}

// ---- 16-bit PCM

std::int16_t pcm_s16_sample(float x) {
  // This test must come before the clamp, which lets not-a-number through, and converting that to
  // an integer is undefined.
  if (std::isnan(x)) return 0;
  float c = std::clamp(x, -1.0f, 1.0f);
  return static_cast<std::int16_t>(std::round(c * 32767.0f));
}

std::string encode_pcm_s16le(std::span<const float> samples) {
  std::string bytes(samples.size() * 2, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The cast to unsigned keeps the bit pattern, so the bytes can be split by mask and shift on a
    // host of either byte order: -1.0 becomes -32767, or 0x8001, and is stored as 01 80.
    auto v = static_cast<std::uint16_t>(pcm_s16_sample(samples[i]));
    bytes[2 * i] = static_cast<char>(v & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(v >> 8);
  }
  return base64_encode(bytes);
}

Json audio_chunk_json(std::string_view source, std::uint32_t sample_rate, std::uint16_t channels,
                      std::span<const float> samples) {
  Json j = Json::object();
  j["source"] = std::string(source);
  j["sampleRate"] = sample_rate;
  j["channels"] = channels;
  j["pcmS16le"] = encode_pcm_s16le(samples);
  return j;
}

void emit_audio_chunk(const EventSink& events, std::string_view source, std::span<const float> samples,
                      std::uint32_t sample_rate, std::uint16_t channels) {
  // Calling an empty std::function would throw, so a missing sink returns before the samples are
  // encoded.
  if (!events) return;
  try {
    events(kAudioChunkEvent, audio_chunk_json(source, sample_rate, channels, samples));
  } catch (...) {
    // A lost chunk is not worth ending the recording for.
  }
}

void drain_chunks(PendingPcm& p, const EventSink& events, std::string_view source, bool flush) {
  // A zero rate or channel count means that no sound has been taken yet. Leaving here also keeps
  // the remainder by p.channels below from dividing by zero.
  if (p.sample_rate == 0 || p.channels == 0) return;
  // Counted in samples, not frames: 48000 Hz stereo gives 2 × 4800 = 9600. The minimum of 1 keeps
  // the loop moving for rates under 10.
  const std::size_t chunk = static_cast<std::size_t>(p.channels) * std::max<std::uint32_t>(p.sample_rate / 10, 1);
  std::size_t at = 0;
  while (p.samples.size() - at >= chunk) {
    emit_audio_chunk(events, source, std::span<const float>(p.samples.data() + at, chunk), p.sample_rate, p.channels);
    at += chunk;
  }
  if (flush) {
    std::size_t left = p.samples.size() - at;
    // With 7 stereo samples left, 6 are sent and 1 stays.
    std::size_t whole = left - left % p.channels;
    if (whole > 0) {
      emit_audio_chunk(events, source, std::span<const float>(p.samples.data() + at, whole), p.sample_rate,
                       p.channels);
      at += whole;
    }
  }
  // Sent samples are erased once at the end, so the remainder is moved only one time however many
  // chunks went out.
  p.samples.erase(p.samples.begin(), p.samples.begin() + static_cast<std::ptrdiff_t>(at));
}

// ---- channel

std::pair<PcmChannel::Sender, PcmChannel::Receiver> PcmChannel::make() {
  std::shared_ptr<PcmChannel> ch(new PcmChannel());
  // The sender counts itself when built, so the channel starts with one. Moving both ends into the
  // pair empties the temporaries, whose destructors then neither lower the count nor mark the
  // receiver as gone.
  return {Sender(ch), Receiver(ch)};
}

PcmChannel::Sender::Sender(std::shared_ptr<PcmChannel> ch) : ch_(std::move(ch)) {
  std::lock_guard lk(ch_->mu_);
  ++ch_->senders_;
}

PcmChannel::Sender::Sender(const Sender& other) : ch_(other.ch_) {
  if (!ch_) return;
  std::lock_guard lk(ch_->mu_);
  ++ch_->senders_;
}

PcmChannel::Sender& PcmChannel::Sender::operator=(const Sender& other) {
  // Without this test, self-assignment would release the channel first and then copy an empty
  // pointer.
  if (this == &other) return *this;
  release();
  ch_ = other.ch_;
  if (ch_) {
    std::lock_guard lk(ch_->mu_);
    ++ch_->senders_;
  }
  return *this;
}

PcmChannel::Sender& PcmChannel::Sender::operator=(Sender&& other) noexcept {
  if (this == &other) return *this;
  release();
  // The count stays as it is: the other sender's share passes over with the pointer, and its
  // destructor finds nothing to release.
  ch_ = std::move(other.ch_);
  return *this;
}

PcmChannel::Sender::~Sender() { release(); }

void PcmChannel::Sender::release() {
  if (!ch_) return;
  {
    std::lock_guard lk(ch_->mu_);
    --ch_->senders_;
  }
  // Wakes a waiting receiver so that it can notice a count of zero. The pointer is reset only
  // afterwards, because it may be the last one keeping the channel and its condition variable
  // alive.
  ch_->cv_.notify_all();
  ch_.reset();
}

bool PcmChannel::Sender::send(PcmMessage message) const {
  if (!ch_) return false;
  {
    std::lock_guard lk(ch_->mu_);
    // The flag is tested under the same lock as the push, so no message can slip into the queue
    // after the receiver has cleared it.
    if (ch_->receiver_gone_) return false;
    ch_->queue_.push_back(std::move(message));
  }
  ch_->cv_.notify_one();
  return true;
}

PcmChannel::Receiver::~Receiver() {
  if (!ch_) return;
  std::lock_guard lk(ch_->mu_);
  ch_->receiver_gone_ = true;
  // Senders may keep the channel alive for longer, so the queued sound is freed now.
  ch_->queue_.clear();
}

// The receiver must hold a channel: one that is default-constructed or moved from has none to
// lock.
PcmChannel::Receiver::Status PcmChannel::Receiver::receive(PcmMessage& out, std::chrono::milliseconds timeout) {
  std::unique_lock lk(ch_->mu_);
  bool ready = ch_->cv_.wait_for(lk, timeout, [&] { return !ch_->queue_.empty() || ch_->senders_ == 0; });
  // The queue is looked at before the wait's result, so messages left by departed senders are
  // still delivered, and closed is returned only when none remain.
  if (!ch_->queue_.empty()) {
    out = std::move(ch_->queue_.front());
    ch_->queue_.pop_front();
    return Status::message;
  }
  return ready ? Status::closed : Status::timeout;
}

// ---- taps

std::string audio_format_error_text(std::string_view source, std::string_view reason) {
  std::string who = source == "mic" ? "Микрофон" : "Системный звук";
  return who + ": " + std::string(reason) + ". Звук пишется в файл, но в транскрипт эта сторона не попадёт.";
}

AudioTap::AudioTap(EventSink events, std::string source, std::shared_ptr<std::atomic<std::uint64_t>> frames,
                   std::shared_ptr<Mp4Writer> writer, PcmChannel::Sender sender)
    : events_(std::move(events)),
      source_(std::move(source)),
      frames_(std::move(frames)),
      writer_(std::move(writer)),
      sender_(std::move(sender)) {}

void AudioTap::on_buffer(const AudioBuffer& buffer) {
  auto pcm = decode_audio(buffer);
  if (!pcm) {
    // The exchange hands the old value to one caller only, so simultaneous failures still produce
    // a single event.
    if (!format_error_reported_.exchange(true) && events_) {
      try {
        events_(kAudioFormatErrorEvent, Json(audio_format_error_text(source_, pcm.error())));
      } catch (...) {
      }
    }
    return;
  }
  if (writer_) {
    AudioTrack track = source_ == "mic" ? AudioTrack::mic : AudioTrack::system;
    (void)writer_->append_audio(track, pcm->samples.data(), pcm->samples.size() / pcm->channels, pcm->sample_rate,
                                pcm->channels, buffer.time_ns);
  }
  // decode_audio gives at least one channel on success, so this division is defined.
  if (frames_) frames_->fetch_add(pcm->samples.size() / pcm->channels);
  // Sending comes last because it moves the samples out of pcm, which the writer and the counter
  // read above.
  std::lock_guard lk(sender_mu_);
  (void)sender_.send(PcmMessage{source_, std::move(pcm).value()});
}

// ---- the recording thread's side

void LiveAudio::take(PcmMessage&& m) {
  bool mic = m.source == "mic";
  (mic ? mic_mute_ : system_mute_).waiting = false;
  PendingPcm& p = mic ? mic_ : system_;
  // A source's first sound also takes this branch, as its pending format is still 0/0; the flush
  // then returns at once and the format is adopted.
  if (p.sample_rate != m.pcm.sample_rate || p.channels != m.pcm.channels) {
    drain_chunks(p, events_, mic ? "mic" : "system", true);
    // A partial frame of the old format would shift every later frame of
    // the new one (left and right swapped): it is dropped.
    p.samples.clear();
    p.sample_rate = m.pcm.sample_rate;
    p.channels = m.pcm.channels;
  }
  p.samples.insert(p.samples.end(), m.pcm.samples.begin(), m.pcm.samples.end());
}

void LiveAudio::drain() {
  drain_chunks(system_, events_, "system", false);
  drain_chunks(mic_, events_, "mic", false);
}

void LiveAudio::flush() {
  drain_chunks(system_, events_, "system", true);
  drain_chunks(mic_, events_, "mic", true);
}

void LiveAudio::expect_sound(std::string_view source, std::uint32_t sample_rate, std::uint16_t channels,
                             std::int64_t since_ns) {
  Mute& mute = source == "mic" ? mic_mute_ : system_mute_;
  // Replaces the whole state, so a repeated call starts counting again from zero. A zero rate or
  // channel count leaves the source not waiting, and no silence is sent for it.
  mute = Mute{sample_rate > 0 && channels > 0, since_ns, 0, sample_rate, channels};
}

void LiveAudio::fill_silence(Mute& mute, std::string_view source, std::int64_t now_ns) {
  // A time at or before the start is turned away, which keeps the difference positive for the
  // unsigned cast below.
  if (!mute.waiting || now_ns <= mute.since_ns) return;
  const std::uint64_t chunk_frames = std::max<std::uint32_t>(mute.sample_rate / 10, 1);
  // The total is worked out from the start time on each call, so rounding does not add up. After
  // 250 ms at 48000 Hz, 12000 frames are due: two chunks of 4800 go out and 2400 frames wait.
  const auto due = static_cast<std::uint64_t>((now_ns - mute.since_ns) / 1'000'000) * mute.sample_rate / 1000;
  if (mute.frames_sent + chunk_frames > due) return;
  const std::vector<float> silence(chunk_frames * mute.channels, 0.0f);
  while (mute.frames_sent + chunk_frames <= due) {
    emit_audio_chunk(events_, source, silence, mute.sample_rate, mute.channels);
    mute.frames_sent += chunk_frames;
  }
}

void LiveAudio::fill_silence(std::int64_t now_ns) {
  fill_silence(system_mute_, "system", now_ns);
  fill_silence(mic_mute_, "mic", now_ns);
}

void LiveAudio::run(PcmChannel::Receiver& receiver, const std::atomic<bool>& stop) {
  while (!stop.load(std::memory_order_acquire)) {
    PcmMessage m;
    auto status = receiver.receive(m, kWait);
    // Closed means that the queue is empty too, so this exit drops no message. Sound short of a
    // full chunk stays pending for flush.
    if (status == PcmChannel::Receiver::Status::closed) break;
    if (status == PcmChannel::Receiver::Status::message) take(std::move(m));
    drain();
    // Runs after take, so a source whose first sound has just arrived gets no more silence. It
    // also runs after a timeout, which is when a mute source needs it.
    fill_silence(monotonic_ns());
  }
}

}  // namespace vantorel
