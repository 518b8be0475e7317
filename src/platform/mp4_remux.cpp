/*
 * Measures, repairs and joins MP4 files at packet level, without decoding. playable_ms and join
 * both read packets through open_input and gather the video's extent in a Span, while
 * trim_torn_fragment walks the box headers itself and needs no FFmpeg. join takes the inputs in
 * order, buffers one at a time, moves its packets to the end of what is already written and puts
 * the finished file in place by a rename. Timestamps stay in their stream's time base until they
 * are converted to milliseconds, microseconds or the output's base.
 */
#include "platform/mp4_remux.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>

#include "util/lazy_library.h"

namespace vantorel::mp4 {

namespace fs = std::filesystem;

namespace {

struct InputCloser {
  // The FFmpeg call clears the pointer it is given, which here is the deleter's own copy.
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

std::string av_text(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

Result<Input> open_input(const fs::path& path) {
  if (auto library = media_library().load(); !library) return err(library.error());
  AVFormatContext* ctx = nullptr;
  int rc = avformat_open_input(&ctx, path.c_str(), nullptr, nullptr);
  if (rc < 0) return err(av_text(rc));
  // Ownership starts here because a failed avformat_open_input leaves no context to close; from
  // now on each early return closes it.
  Input in(ctx);
  rc = avformat_find_stream_info(ctx, nullptr);
  if (rc < 0) return err(av_text(rc));
  return in;
}

int video_stream(AVFormatContext* ctx) { return av_find_best_stream(ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0); }

// First timestamp and end of the last packet of every stream, in its time base.
struct Span {
  // The inverted limits let the first packet set both ends through min and max.
  std::int64_t first = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  std::uint64_t packets = 0;
};

std::int64_t packet_time(const AVPacket* p) { return p->pts != AV_NOPTS_VALUE ? p->pts : p->dts; }

// A frame's length where the packet does not carry one (a fragment's last
// sample often has none): one frame interval of the stream.
std::int64_t frame_ticks(const AVStream* st) {
  AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return 0;
  // At 30 frames a second and a time base of 1/90000 this gives 3000 ticks.
  return av_rescale_q(1, av_inv_q(rate), st->time_base);
}

void widen(Span& s, const AVPacket* p, std::int64_t fallback_ticks) {
  const std::int64_t t = packet_time(p);
  if (t == AV_NOPTS_VALUE) return;
  // Min and max make the span independent of packet order: packets at 0 and 3000, each 3000 long,
  // give 0 to 6000.
  s.first = std::min(s.first, t);
  s.end = std::max(s.end, t + (p->duration > 0 ? p->duration : fallback_ticks));
  ++s.packets;
}

std::uint64_t span_ms(const Span& s, AVRational tb) {
  // Without this check the inverted limits of an empty span would be subtracted. A span of 45000
  // ticks at 1/90000 comes out as 500 ms.
  if (s.packets == 0 || s.end <= s.first) return 0;
  return static_cast<std::uint64_t>(av_rescale_q_rnd(s.end - s.first, tb, AVRational{1, 1000},
                                                     static_cast<AVRounding>(AV_ROUND_NEAR_INF)));
}

}  // namespace

std::optional<std::uint64_t> playable_ms(const fs::path& path) {
  auto in = open_input(path);
  if (!in) return std::nullopt;
  AVFormatContext* ctx = in->get();
  const int v = video_stream(ctx);
  if (v < 0) return std::nullopt;
  Packet pkt(av_packet_alloc());
  Span span;
  while (av_read_frame(ctx, pkt.get()) >= 0) {
    if (pkt->stream_index == v && !(pkt->flags & AV_PKT_FLAG_CORRUPT)) widen(span, pkt.get(), frame_ticks(ctx->streams[v]));
    av_packet_unref(pkt.get());
  }
  const std::uint64_t ms = span_ms(span, ctx->streams[v]->time_base);
  if (ms == 0) return std::nullopt;
  return ms;
}

// Walks the top-level boxes and cuts after the last one worth keeping. In a 1000-byte file with
// headers up to 100, a moof from 100 to 200 and an mdat that claims 900 bytes, the mdat does not
// fit, so the file is cut to 100.
bool trim_torn_fragment(const fs::path& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return false;
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::uint64_t pos = 0;
  std::uint64_t keep = 0;           // end of the last complete box worth keeping
  std::uint64_t moof_start = 0;     // where a fragment header waiting for its data began
  bool moof_pending = false;
  while (pos + 8 <= size) {
    unsigned char h[16];
    f.seekg(static_cast<std::streamoff>(pos));
    if (!f.read(reinterpret_cast<char*>(h), 8)) break;
    std::uint64_t box = (std::uint64_t{h[0]} << 24) | (h[1] << 16) | (h[2] << 8) | h[3];
    const std::string type(reinterpret_cast<char*>(h + 4), 4);
    // A size field of 1 means that the real size follows as a 64-bit number after the type.
    if (box == 1) {
      if (pos + 16 > size || !f.read(reinterpret_cast<char*>(h + 8), 8)) break;
      box = 0;
      for (int i = 8; i < 16; ++i) box = (box << 8) | h[i];
    } else if (box == 0) {
      box = size - pos;  // runs to the end of the file
    }
    // A size under 8 could not even cover the box header, and a box that passes the end of the
    // file is the torn one.
    if (box < 8 || pos + box > size) break;
    pos += box;
    if (type == "moof") {
      moof_pending = true;
      moof_start = pos - box;
      continue;
    }
    if (type == "mdat") moof_pending = false;
    // While a moof waits for its mdat, boxes in between do not move the cut point either.
    if (!moof_pending) keep = pos;
  }
  if (moof_pending) keep = std::min(keep, moof_start);
  // Nothing is cut when no complete box was found or when the whole file is intact.
  if (keep == 0 || keep >= size) return false;
  fs::resize_file(path, keep, ec);
  return !ec;
}

Result<JoinResult> join(const std::vector<fs::path>& inputs, const fs::path& out) {
  JoinResult result;
  AVFormatContext* octx = nullptr;
  const fs::path temp = fs::path(out).concat(".part");
  // A join cut short leaves its partial file here: replaced, never written through (whatever
  // stands at the name now, a link included).
  std::error_code stale_ec;
  fs::remove(temp, stale_ec);
  int rc = avformat_alloc_output_context2(&octx, nullptr, "mp4", temp.c_str());
  if (rc < 0 || !octx) return err("не удалось создать сборку записи");
  struct OutputCloser {
    AVFormatContext* c;
    bool opened = false;
    ~OutputCloser() {
      if (opened) avio_closep(&c->pb);
      avformat_free_context(c);
    }
  } closer{octx};

  bool header = false;
  std::vector<AVMediaType> layout;    // the streams of the first joined file
  std::vector<std::int64_t> last_dts;  // per output stream, to keep timestamps rising
  double total_s = 0;
  Packet pkt(av_packet_alloc());

  for (const fs::path& path : inputs) {
    const std::string name = path.string();
    auto in = open_input(path);
    if (!in) {
      result.warnings.push_back("фрагмент не открылся: " + name);
      continue;
    }
    AVFormatContext* ictx = in->get();
    const int v = video_stream(ictx);
    std::vector<AVMediaType> kinds;
    for (unsigned i = 0; i < ictx->nb_streams; ++i) kinds.push_back(ictx->streams[i]->codecpar->codec_type);
    // Packets are routed by stream index, so the kinds must match in order as well as in number.
    // The layout is set by the first file that yields video, not by the first in the list.
    if (header && kinds != layout) {
      result.warnings.push_back("фрагмент не вклеился (" + name + "): другой набор дорожек");
      continue;
    }
    // Read the whole file first: its start and length come from its packets.
    std::vector<Packet> packets;
    Span span;
    // The earliest time over all the streams, in microseconds, so that one common shift keeps
    // sound and picture in step.
    std::int64_t first_us = std::numeric_limits<std::int64_t>::max();
    while (av_read_frame(ictx, pkt.get()) >= 0) {
      if (!(pkt->flags & AV_PKT_FLAG_CORRUPT) && packet_time(pkt.get()) != AV_NOPTS_VALUE) {
        AVStream* st = ictx->streams[pkt->stream_index];
        if (pkt->stream_index == v) widen(span, pkt.get(), frame_ticks(st));
        first_us = std::min(first_us, av_rescale_q(packet_time(pkt.get()), st->time_base, AV_TIME_BASE_Q));
        // The clone holds its own reference to the data, so it outlives the unref below.
        packets.emplace_back(av_packet_clone(pkt.get()));
      }
      av_packet_unref(pkt.get());
    }
    // The video alone sets a file's length; one with sound but no picture counts as empty.
    const double seconds = v < 0 ? 0 : static_cast<double>(span_ms(span, ictx->streams[v]->time_base)) / 1000.0;
    if (seconds <= 0) {
      result.warnings.push_back("пустой фрагмент пропущен: " + name);
      continue;
    }
    if (!header) {
      for (unsigned i = 0; i < ictx->nb_streams; ++i) {
        AVStream* os = avformat_new_stream(octx, nullptr);
        if (!os || avcodec_parameters_copy(os->codecpar, ictx->streams[i]->codecpar) < 0) {
          return err("не удалось создать сборку записи");
        }
        // A zero tag lets the MP4 muxer choose its own instead of inheriting the input's.
        os->codecpar->codec_tag = 0;
        os->time_base = ictx->streams[i]->time_base;
      }
      if (!(octx->oformat->flags & AVFMT_NOFILE)) {
        rc = avio_open(&octx->pb, temp.c_str(), AVIO_FLAG_WRITE);
        if (rc < 0) return err("не удалось собрать запись из фрагментов: " + av_text(rc));
        closer.opened = true;
      }
      // Written as the segments are (fragmented, the header before any
      // sample): a sound track that holds no sample in any segment stays in
      // the file, which an ordinary MP4 header would leave out.
      AVDictionary* mopts = nullptr;
      av_dict_set(&mopts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
      av_dict_set(&mopts, "min_frag_duration", "5000000", 0);
      rc = avformat_write_header(octx, &mopts);
      av_dict_free(&mopts);
      if (rc < 0) return err("не удалось собрать запись из фрагментов: " + av_text(rc));
      header = true;
      layout = kinds;
      last_dts.assign(octx->nb_streams, std::numeric_limits<std::int64_t>::min());
    }
    // With 12.5 s already joined and a first timestamp of 40000, the offset is 12460000, which
    // puts that first packet at exactly 12.5 s.
    const auto offset_us = static_cast<std::int64_t>(std::llround(total_s * 1e6)) - first_us;
    for (Packet& p : packets) {
      AVStream* is = ictx->streams[p->stream_index];
      AVStream* os = octx->streams[p->stream_index];
      const std::int64_t shift = av_rescale_q(offset_us, AV_TIME_BASE_Q, is->time_base);
      if (p->pts != AV_NOPTS_VALUE) p->pts += shift;
      if (p->dts != AV_NOPTS_VALUE) p->dts += shift;
      // The output time base is read from the stream each time because writing the header may have
      // changed the one asked for above.
      av_packet_rescale_ts(p.get(), is->time_base, os->time_base);
      // Sound that ran past the previous file's picture would overlap: drop it.
      if (p->dts != AV_NOPTS_VALUE && p->dts <= last_dts[p->stream_index]) continue;
      if (p->dts != AV_NOPTS_VALUE) last_dts[p->stream_index] = p->dts;
      // The byte position belonged to the input file; -1 marks it unknown.
      p->pos = -1;
      rc = av_interleaved_write_frame(octx, p.get());
      if (rc < 0) return err("не удалось собрать запись из фрагментов: " + av_text(rc));
    }
    total_s += seconds;
  }
  if (!header || total_s <= 0) return err(kNothingReadable);
  rc = av_write_trailer(octx);
  // The trailer call can succeed although an earlier write failed, so the error kept in the I/O
  // context is checked as well.
  if (rc >= 0 && octx->pb->error < 0) rc = octx->pb->error;
  if (rc < 0) return err("не удалось собрать запись из фрагментов: " + av_text(rc));
  // What is still buffered is written at the close: a failure there leaves
  // a file that is cut short.
  rc = avio_closep(&octx->pb);
  // Tells the destructor that the file is closed and just the context is left to free.
  closer.opened = false;
  if (rc < 0) return err("не удалось собрать запись из фрагментов: " + av_text(rc));
  std::error_code ec;
  if (const int fd = ::open(temp.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    // Synced before the rename, so that the final name does not appear ahead of the data. errno is
    // saved at once because close may overwrite it.
    const bool synced = ::fsync(fd) == 0;
    const int e = errno;
    ::close(fd);
    if (!synced) return err("не удалось собрать запись из фрагментов: " + std::string(std::strerror(e)));
  }
  fs::rename(temp, out, ec);
  if (ec) {
    fs::remove(temp, ec);
    return err("не удалось собрать запись из фрагментов: " + ec.message());
  }
  result.video_ms = static_cast<std::uint64_t>(std::llround(total_s * 1000));
  return result;
}

}  // namespace vantorel::mp4
