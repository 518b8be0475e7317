#include "platform/mp4_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <libyuv.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/pool.h"
#include "util/lazy_library.h"

namespace vantorel {

namespace {

constexpr int kVideoTimescale = 90'000;

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

bool valid_utf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    std::uint32_t cp = len == 1 ? c : c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = cp << 6 | (cc & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

const char* track_name(int i) { return i == 0 ? "системного звука" : "микрофона"; }

}  // namespace

struct Mp4Writer::Impl {
  WriterOptions opt;

  // Flags, readable from any thread; set only, never cleared.
  std::atomic<bool> session_started{false};
  std::atomic<bool> video_broken{false};
  std::atomic<bool> track_broken[2]{false, false};
  std::atomic<std::uint64_t> frames_dropped{0};
  std::atomic<std::int64_t> t0_ns{0};

  // FFmpeg objects: the writer's thread uses them once open has returned.
  AVFormatContext* oc = nullptr;
  AVCodecContext* venc = nullptr;
  AVCodecContext* aenc[2] = {nullptr, nullptr};
  AVStream* vst = nullptr;
  AVStream* ast[2] = {nullptr, nullptr};
  AVPacket* pkt = nullptr;
  AVFrame* aframe = nullptr;
  bool header_written = false;

  // The capture thread's picture at its own size in YUV 4:2:0, when it must
  // be scaled to the output size.
  std::vector<std::uint8_t> convert_y, convert_u, convert_v;

  struct PendingAudio {
    std::vector<float> samples;
    std::int64_t time_ns = 0;
  };

  std::mutex mu;
  std::condition_variable cv;
  std::vector<AVFrame*> free_frames;  // converted frames not in use
  std::deque<AVFrame*> video_queue;   // converted frames waiting for the encoder
  std::deque<PendingAudio> audio_queue[2];
  std::size_t audio_queued_frames[2] = {0, 0};
  bool finishing = false;
  std::string failure;  // the first real encoding or writing failure
  // The stamps given to the last video frame and to the last key frame, set
  // as frames are queued.
  std::int64_t last_video_pts = -1;
  std::int64_t last_key_pts = -1;

  std::thread thread;
  std::promise<VoidResult> done;
  bool finish_called = false;

  // The writer's thread only.
  struct TrackState {
    bool started = false;
    std::int64_t next_pts = 0;  // pts of the sample after the last one queued
    std::int64_t fifo_pts = 0;  // pts of fifo[0]
    std::vector<float> fifo;    // interleaved
  } tracks[2];

  ~Impl() {
    for (auto* f : free_frames) av_frame_free(&f);
    for (auto* f : video_queue) av_frame_free(&f);
    av_frame_free(&aframe);
    av_packet_free(&pkt);
    avcodec_free_context(&venc);
    avcodec_free_context(&aenc[0]);
    avcodec_free_context(&aenc[1]);
    if (oc) {
      if (oc->pb) avio_closep(&oc->pb);
      avformat_free_context(oc);
    }
  }

  void fail(std::string text) {
    {
      std::lock_guard lk(mu);
      if (failure.empty()) failure = std::move(text);
    }
    video_broken.store(true);
  }

  bool write_packets(AVCodecContext* enc, AVStream* st) {
    for (;;) {
      int r = avcodec_receive_packet(enc, pkt);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) {
        fail(av_text(r));
        return false;
      }
      av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
      pkt->stream_index = st->index;
      r = av_write_frame(oc, pkt);
      av_packet_unref(pkt);
      if (r < 0) {
        fail(av_text(r));
        return false;
      }
    }
  }

  void encode_video(AVFrame* frame) {
    if (!video_broken.load()) {
      int r = avcodec_send_frame(venc, frame);
      if (r < 0) fail(av_text(r));
      else write_packets(venc, vst);
    }
    std::lock_guard lk(mu);
    free_frames.push_back(frame);
  }

  // Encodes whole encoder frames from the track's samples; with `drain`, the
  // rest too.
  void encode_audio(int t, bool drain) {
    AVCodecContext* enc = aenc[t];
    TrackState& ts = tracks[t];
    const int ch = opt.channels;
    const std::size_t size = static_cast<std::size_t>(enc->frame_size > 0 ? enc->frame_size : 1024);
    std::size_t offset = 0;  // in frames
    while (!video_broken.load()) {
      std::size_t left = ts.fifo.size() / ch - offset;
      if (left == 0 || (left < size && !drain)) break;
      std::size_t n = std::min(left, size);
      bool small_ok = enc->codec->capabilities & (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      std::size_t nb = n < size && !small_ok ? size : n;
      aframe->nb_samples = static_cast<int>(nb);
      aframe->format = enc->sample_fmt;
      aframe->sample_rate = enc->sample_rate;
      av_channel_layout_copy(&aframe->ch_layout, &enc->ch_layout);
      if (av_frame_get_buffer(aframe, 0) < 0) {
        fail("нет памяти для звука");
        return;
      }
      const float* src = ts.fifo.data() + offset * ch;
      for (int c = 0; c < ch; ++c) {
        auto* dst = reinterpret_cast<float*>(aframe->extended_data[c]);
        for (std::size_t i = 0; i < n; ++i) dst[i] = src[i * ch + c];
        for (std::size_t i = n; i < nb; ++i) dst[i] = 0.0f;
      }
      aframe->pts = ts.fifo_pts;
      int r = avcodec_send_frame(enc, aframe);
      av_frame_unref(aframe);
      if (r < 0) {
        fail(av_text(r));
        return;
      }
      if (!write_packets(enc, ast[t])) return;
      ts.fifo_pts += static_cast<std::int64_t>(n);
      offset += n;
    }
    ts.fifo.erase(ts.fifo.begin(), ts.fifo.begin() + static_cast<std::ptrdiff_t>(std::min(offset * ch, ts.fifo.size())));
  }

  // Appends `n` frames of silence, encoding as it goes so a long gap never
  // sits in memory whole.
  void pad_silence(int t, std::int64_t n) {
    TrackState& ts = tracks[t];
    const std::int64_t step = opt.sample_rate;
    while (n > 0 && !video_broken.load()) {
      std::int64_t k = std::min(n, step);
      ts.fifo.insert(ts.fifo.end(), static_cast<std::size_t>(k * opt.channels), 0.0f);
      ts.next_pts += k;
      n -= k;
      encode_audio(t, false);
    }
  }

  // Places a buffer of sound on its track's timeline, whose sample k plays at
  // k / rate seconds after the first video frame. The track starts at the
  // encoder's delay, so its first packet lies at time zero with the video;
  // the first buffer is cut or preceded by silence to sit where it was
  // captured. Later buffers join without a seam unless more than 200 ms
  // went missing, which becomes silence.
  void queue_audio(int t, PendingAudio&& a) {
    TrackState& ts = tracks[t];
    const int ch = opt.channels;
    const std::int64_t rate = opt.sample_rate;
    std::int64_t frames = static_cast<std::int64_t>(a.samples.size() / ch);
    std::int64_t at = (a.time_ns - t0_ns.load()) * rate / 1'000'000'000;
    std::int64_t skip = 0;
    if (!ts.started) {
      std::int64_t delay = std::max(aenc[t]->initial_padding, 0);
      ts.started = true;
      ts.fifo_pts = ts.next_pts = delay;
      if (at < delay) skip = std::min(frames, delay - at);
      else pad_silence(t, at - delay);
    } else if (at - ts.next_pts > rate / 5) {
      pad_silence(t, at - ts.next_pts);
    }
    if (skip < frames && !video_broken.load()) {
      ts.fifo.insert(ts.fifo.end(), a.samples.begin() + skip * ch, a.samples.end());
      ts.next_pts += frames - skip;
    }
    encode_audio(t, false);
  }

  void run() {
    fw::set_thread_name("vt-mp4-writer");
    for (;;) {
      std::deque<PendingAudio> audio[2];
      AVFrame* frame = nullptr;
      bool last = false;
      {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] {
          return finishing || !video_queue.empty() || !audio_queue[0].empty() || !audio_queue[1].empty();
        });
        for (int t = 0; t < 2; ++t) {
          audio[t].swap(audio_queue[t]);
          audio_queued_frames[t] = 0;
        }
        if (!video_queue.empty()) {
          frame = video_queue.front();
          video_queue.pop_front();
        }
        last = finishing && video_queue.empty() && frame == nullptr;
      }
      for (int t = 0; t < 2; ++t)
        for (auto& a : audio[t])
          if (!video_broken.load()) queue_audio(t, std::move(a));
      if (frame) encode_video(frame);
      if (last) break;
    }
    done.set_value(close_file());
  }

  VoidResult close_file() {
    if (!video_broken.load()) {
      if (avcodec_send_frame(venc, nullptr) >= 0) write_packets(venc, vst);
      for (int t = 0; t < 2; ++t) {
        if (track_broken[t].load() || !tracks[t].started) continue;
        encode_audio(t, true);
        if (avcodec_send_frame(aenc[t], nullptr) >= 0) write_packets(aenc[t], ast[t]);
      }
    }
    int r = av_write_trailer(oc);
    if (r < 0) fail(av_text(r));
    int c = avio_closep(&oc->pb);
    if (c < 0) fail(av_text(c));
    std::lock_guard lk(mu);
    if (!failure.empty()) return err("запись не завершилась: " + failure);
    return {};
  }

  // BGRX pixels to the output frame's YUV 4:2:0 (BT.601, limited range),
  // scaled bilinearly when the sizes differ. Converting before scaling keeps
  // the scaler's work to a third of the bytes.
  bool convert(const VideoFrame& frame, AVFrame* f) {
    const int sw = static_cast<int>(frame.width);
    const int sh = static_cast<int>(frame.height);
    if (sw == f->width && sh == f->height) {
      return libyuv::ARGBToI420(frame.data, frame.stride, f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                                f->data[2], f->linesize[2], sw, sh) == 0;
    }
    const int cw = (sw + 1) / 2;
    const int ch = (sh + 1) / 2;
    convert_y.resize(static_cast<std::size_t>(sw) * sh);
    convert_u.resize(static_cast<std::size_t>(cw) * ch);
    convert_v.resize(static_cast<std::size_t>(cw) * ch);
    if (libyuv::ARGBToI420(frame.data, frame.stride, convert_y.data(), sw, convert_u.data(), cw, convert_v.data(), cw,
                           sw, sh) != 0) {
      return false;
    }
    return libyuv::I420Scale(convert_y.data(), sw, convert_u.data(), cw, convert_v.data(), cw, sw, sh, f->data[0],
                             f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2], f->width,
                             f->height, libyuv::kFilterBilinear) == 0;
  }

  AVFrame* take_free_frame() {
    std::lock_guard lk(mu);
    if (free_frames.empty()) return nullptr;
    AVFrame* f = free_frames.back();
    free_frames.pop_back();
    return f;
  }
};

namespace {

Result<AVCodecContext*> open_audio_encoder(const WriterOptions& o, AVFormatContext* oc) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return err("");
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) return err("");
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = static_cast<int>(o.sample_rate);
  av_channel_layout_default(&c->ch_layout, o.channels);
  c->bit_rate = o.audio_bitrate;
  c->time_base = AVRational{1, static_cast<int>(o.sample_rate)};
  if (oc->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (avcodec_open2(c, codec, nullptr) < 0) {
    avcodec_free_context(&c);
    return err("");
  }
  return c;
}

}  // namespace

Result<std::shared_ptr<Mp4Writer>> Mp4Writer::open(const WriterOptions& o) {
  if (!valid_utf8(o.path.native())) return err("путь записи содержит недопустимые символы");
  std::error_code ec;
  std::filesystem::remove(o.path, ec);
  auto r = open_file(o);
  // A writer that could not start leaves no half-made file behind.
  if (!r) std::filesystem::remove(o.path, ec);
  return r;
}

Result<std::shared_ptr<Mp4Writer>> Mp4Writer::open_file(const WriterOptions& o) {
  if (auto library = media_library().load(); !library) return err(library.error());
  // The encoders' statistics are for no one; their warnings and errors go
  // where media::route_log sends them.
  av_log_set_level(std::min(av_log_get_level(), AV_LOG_WARNING));
  auto impl = std::make_shared<Impl>();
  impl->opt = o;
  Impl& w = *impl;
  int r = avformat_alloc_output_context2(&w.oc, nullptr, "mp4", o.path.c_str());
  if (r < 0 || !w.oc) return err("не удалось создать файл записи: " + av_text(r < 0 ? r : AVERROR(ENOMEM)));
  r = avio_open(&w.oc->pb, o.path.c_str(), AVIO_FLAG_WRITE);
  if (r < 0) return err("не удалось создать файл записи: " + av_text(r));

  // Video.
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  if (!x264 || !(w.venc = avcodec_alloc_context3(x264))) return err("видеодорожка не принята записью");
  AVCodecContext* v = w.venc;
  v->width = static_cast<int>(o.width);
  v->height = static_cast<int>(o.height);
  v->pix_fmt = AV_PIX_FMT_YUV420P;
  v->time_base = AVRational{1, kVideoTimescale};
  v->framerate = AVRational{static_cast<int>(o.fps), 1};
  v->bit_rate = o.video_bitrate;
  // Key frames are asked for by time (`append_video`); frames never come
  // faster than the frame rate, so the encoder's own limit of two seconds'
  // worth of frames is only a backstop and adds none between them.
  v->gop_size = static_cast<int>(o.fps) * 2;
  // No B-frames: decode order equals presentation order, every packet time
  // is at or after zero, and segments join without reordering.
  v->max_b_frames = 0;
  if (w.oc->oformat->flags & AVFMT_GLOBALHEADER) v->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // x264 would start one and a half frame threads per core. Past a few they
  // cost CPU in hand-overs and waits, more so on a busy machine, and memory
  // for the frames each one holds: at 1080p on 8 busy cores, 12 threads took
  // about a third more CPU than 6 (bench/writer_bench).
  v->thread_count = static_cast<int>(o.encoder_threads ? o.encoder_threads
                                                       : default_encoder_threads(std::thread::hardware_concurrency()));
  AVDictionary* vopts = nullptr;
  av_dict_set(&vopts, "preset", o.preset.c_str(), 0);
  // A frame asked to be a key frame becomes one a decoder can start from.
  av_dict_set(&vopts, "forced-idr", "1", 0);
  // Frames come as the screen changes, a second apart while it stands
  // still: an encoder that held a few frames back (look-ahead, frame
  // threads) would hold seconds of picture, and the sound interleaved with
  // it, out of the file. Without look-ahead each frame is out at once.
  av_dict_set(&vopts, "tune", "zerolatency", 0);
  r = avcodec_open2(v, x264, &vopts);
  av_dict_free(&vopts);
  if (r < 0) return err("видеодорожка не принята записью");
  w.vst = avformat_new_stream(w.oc, nullptr);
  if (!w.vst || avcodec_parameters_from_context(w.vst->codecpar, v) < 0) return err("видеодорожка не принята записью");
  w.vst->time_base = v->time_base;
  w.vst->avg_frame_rate = v->framerate;

  // Sound: both tracks always, system first.
  for (int t = 0; t < 2; ++t) {
    auto enc = open_audio_encoder(o, w.oc);
    if (!enc) return err(std::string("дорожка ") + track_name(t) + " не принята записью");
    w.aenc[t] = *enc;
    w.ast[t] = avformat_new_stream(w.oc, nullptr);
    if (!w.ast[t] || avcodec_parameters_from_context(w.ast[t]->codecpar, w.aenc[t]) < 0)
      return err(std::string("дорожка ") + track_name(t) + " не принята записью");
    w.ast[t]->time_base = w.aenc[t]->time_base;
  }

  w.pkt = av_packet_alloc();
  w.aframe = av_frame_alloc();
  if (!w.pkt || !w.aframe) return err("запись не началась: " + av_text(AVERROR(ENOMEM)));
  for (unsigned i = 0; i < std::max(1u, o.max_pending_frames); ++i) {
    AVFrame* f = av_frame_alloc();
    if (!f) return err("запись не началась: " + av_text(AVERROR(ENOMEM)));
    f->format = AV_PIX_FMT_YUV420P;
    f->width = v->width;
    f->height = v->height;
    if (av_frame_get_buffer(f, 0) < 0) {
      av_frame_free(&f);
      return err("запись не началась: " + av_text(AVERROR(ENOMEM)));
    }
    w.free_frames.push_back(f);
  }

  // Fragments start at a key frame once 5 s of video have gathered; every
  // packet is flushed to the file as it is written.
  AVDictionary* mopts = nullptr;
  av_dict_set(&mopts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&mopts, "min_frag_duration", "5000000", 0);
  av_dict_set(&mopts, "flush_packets", "1", 0);
  r = avformat_write_header(w.oc, &mopts);
  av_dict_free(&mopts);
  if (r < 0) return err("запись не началась: " + av_text(r));
  w.header_written = true;

  try {
    w.thread = std::thread([impl] { impl->run(); });
  } catch (const std::system_error& e) {
    return err(std::string("запись не началась: ") + e.what());
  }
  return std::shared_ptr<Mp4Writer>(new Mp4Writer(std::move(impl)));
}

unsigned default_encoder_threads(unsigned cores) { return std::clamp(cores * 3 / 4, 2u, 6u); }

bool Mp4Writer::h264_encoder_available() {
  return media_library().load().ok() && avcodec_find_encoder_by_name("libx264") != nullptr;
}

Mp4Writer::~Mp4Writer() {
  if (!impl_->finish_called) (void)finish();
  if (impl_->thread.joinable()) impl_->thread.detach();
}

bool Mp4Writer::session_started() const { return impl_->session_started.load(std::memory_order_acquire); }
bool Mp4Writer::video_broken() const { return impl_->video_broken.load(std::memory_order_acquire); }
bool Mp4Writer::system_broken() const { return impl_->track_broken[0].load(std::memory_order_acquire); }
bool Mp4Writer::mic_broken() const { return impl_->track_broken[1].load(std::memory_order_acquire); }
std::uint64_t Mp4Writer::frames_dropped() const { return impl_->frames_dropped.load(std::memory_order_relaxed); }
std::uint32_t Mp4Writer::sample_rate() const { return impl_->opt.sample_rate; }
std::uint16_t Mp4Writer::channels() const { return impl_->opt.channels; }

bool Mp4Writer::append_video(const VideoFrame& frame, std::int64_t time_ns) {
  Impl& w = *impl_;
  if (w.video_broken.load(std::memory_order_acquire)) return false;
  bool expected = false;
  if (w.session_started.compare_exchange_strong(expected, true)) w.t0_ns.store(time_ns);
  if (!frame.data || frame.width == 0 || frame.height == 0) {
    w.fail("кадр без изображения");
    return false;
  }
  AVFrame* f = w.take_free_frame();
  if (!f) {
    w.frames_dropped.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  if (!w.convert(frame, f)) {
    std::lock_guard lk(w.mu);
    w.free_frames.push_back(f);
    w.fail("преобразование кадра не удалось");
    return false;
  }
  std::int64_t pts = (time_ns - w.t0_ns.load()) * kVideoTimescale / 1'000'000'000;
  {
    std::lock_guard lk(w.mu);
    // The encoder needs rising times; a frame stamped at or before the last
    // one moves one tick past it.
    if (pts <= w.last_video_pts) pts = w.last_video_pts + 1;
    w.last_video_pts = pts;
    f->pts = pts;
    // Frames come as the screen changes, so a count of frames is no measure
    // of time: a key frame at least every second keeps the fragments (cut at
    // key frames) about as long as asked, and what a crash leaves short.
    if (w.last_key_pts < 0 || pts - w.last_key_pts >= kVideoTimescale) {
      f->pict_type = AV_PICTURE_TYPE_I;
      w.last_key_pts = pts;
    } else {
      f->pict_type = AV_PICTURE_TYPE_NONE;
    }
    w.video_queue.push_back(f);
  }
  w.cv.notify_one();
  return true;
}

bool Mp4Writer::append_audio(AudioTrack track, const float* samples, std::size_t frames, std::uint32_t sample_rate,
                             std::uint16_t channels, std::int64_t time_ns) {
  Impl& w = *impl_;
  int t = static_cast<int>(track);
  if (w.video_broken.load(std::memory_order_acquire) || !w.session_started.load(std::memory_order_acquire))
    return false;
  if (w.track_broken[t].load(std::memory_order_acquire)) return false;
  if (sample_rate != w.opt.sample_rate || channels != w.opt.channels) {
    w.track_broken[t].store(true);
    return false;
  }
  if (frames == 0) return true;
  {
    std::lock_guard lk(w.mu);
    // The writer's thread has not taken 10 s of this track: it is stuck, and
    // the track cannot take more.
    if (w.audio_queued_frames[t] + frames > static_cast<std::size_t>(w.opt.sample_rate) * 10 || w.finishing) {
      w.track_broken[t].store(true);
      return false;
    }
    Impl::PendingAudio a;
    a.samples.assign(samples, samples + frames * w.opt.channels);
    a.time_ns = time_ns;
    w.audio_queue[t].push_back(std::move(a));
    w.audio_queued_frames[t] += frames;
  }
  w.cv.notify_one();
  return true;
}

VoidResult Mp4Writer::finish(std::chrono::milliseconds timeout) {
  Impl& w = *impl_;
  if (w.finish_called) return err("запись уже завершена");
  w.finish_called = true;
  auto result = w.done.get_future();
  {
    std::lock_guard lk(w.mu);
    w.finishing = true;
  }
  w.cv.notify_one();
  if (!w.session_started.load()) {
    // Nothing to keep: the file holds no frame.
    result.wait();
    if (w.thread.joinable()) w.thread.join();
    std::error_code ec;
    std::filesystem::remove(w.opt.path, ec);
    return err("запись не получила ни одного кадра");
  }
  if (result.wait_for(timeout) != std::future_status::ready)
    return err("запись не завершилась вовремя — файл может быть повреждён");
  if (w.thread.joinable()) w.thread.join();
  return result.get();
}

}  // namespace vantorel
