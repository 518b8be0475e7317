/*
 * Parses a RIFF/WAVE image in memory in two steps. The first walks the chunks, checks the fmt
 * fields and stops at the data chunk, returning its offset and declared length without comparing
 * them to the buffer. The second takes that result with the same bytes, makes the comparison and
 * converts the samples to float.
 */
#include "util/wav.h"

#include <cstring>

namespace vantorel {

namespace {

std::uint16_t u16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
  // Widened before the shift, since a 16-bit value promoted to int could overflow when moved up 16
  // bits.
  return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;
constexpr std::uint16_t kExtensible = 0xFFFE;

}  // namespace

Result<WavFormat> read_wav_format(std::string_view b) {
  if (b.size() < 12 || b.substr(0, 4) != "RIFF") return err("no RIFF tag found");
  if (b.substr(8, 4) != "WAVE") return err("no WAVE tag found");
  WavFormat f;
  bool have_fmt = false;
  std::size_t pos = 12;
  for (;;) {
    if (pos + 8 > b.size()) return err(have_fmt ? "no data chunk found" : "no fmt chunk found");
    std::string_view id = b.substr(pos, 4);
    std::uint32_t len = u32(b, pos + 4);
    std::size_t body = pos + 8;
    if (id == "fmt ") {
      if (len < 16 || body + len > b.size()) return err("invalid fmt chunk size");
      std::uint16_t tag = u16(b, body);
      f.channels = u16(b, body + 2);
      f.sample_rate = u32(b, body + 4);
      std::uint16_t block_align = u16(b, body + 12);
      f.bits_per_sample = u16(b, body + 14);
      if (tag == kExtensible) {
        // The GUID takes 16 bytes from offset 24, hence 40.
        if (len < 40) return err("invalid extensible fmt chunk size");
        tag = u16(b, body + 24);  // the sub-format GUID starts with the format tag
      }
      if (tag != kPcm && tag != kFloat) return err("unsupported format tag " + std::to_string(tag));
      f.is_float = tag == kFloat;
      if (f.channels == 0) return err("invalid number of channels");
      if (f.sample_rate == 0) return err("invalid sample rate");
      // Integer widths of 24 and 32 bits pass here, so the header can be read, but
      // read_wav_samples refuses them.
      if (f.is_float ? f.bits_per_sample != 32
                     : (f.bits_per_sample == 0 || f.bits_per_sample % 8 != 0 || f.bits_per_sample > 32))
        return err("unsupported bits per sample " + std::to_string(f.bits_per_sample));
      if (block_align != f.channels * (f.bits_per_sample / 8)) return err("invalid block align");
      have_fmt = true;
    } else if (id == "data") {
      if (!have_fmt) return err("the data chunk comes before the fmt chunk");
      f.data_offset = body;
      f.data_length = len;
      return f;
    }
    // Chunks are padded to an even length and `len` leaves the pad byte out: a 5-byte body
    // advances by 6.
    std::size_t next = body + static_cast<std::size_t>(len) + (len & 1);
    if (next > b.size()) return err("unexpected end of file inside a chunk");
    pos = next;
  }
}

Result<std::vector<float>> read_wav_samples(std::string_view b, const WavFormat& f) {
  // `f` must come from a successful read_wav_format, which rules out a width of 0 and the division
  // by zero it would cause below.
  const std::size_t width = f.bits_per_sample / 8;
  if (!f.is_float && width > 2) return err("the samples are wider than 16 bits");
  if (f.data_offset + f.data_length > b.size()) return err("the data chunk is longer than the file");
  if (f.data_length % width != 0) return err("the data chunk ends inside a sample");
  std::string_view data = b.substr(f.data_offset, f.data_length);
  std::vector<float> out(data.size() / width);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::size_t at = i * width;
    if (f.is_float) {
      // Built from little-endian bytes and then copied as bits, so neither alignment nor the
      // host's byte order matters.
      std::uint32_t bits = u32(data, at);
      std::memcpy(&out[i], &bits, sizeof bits);
    } else if (width == 2) {
      out[i] = static_cast<float>(static_cast<std::int16_t>(u16(data, at))) / 32768.0f;
    } else {
      // 8-bit samples are unsigned with silence at 128: 0 becomes -1 and 255 becomes 127/128.
      out[i] = static_cast<float>(static_cast<int>(static_cast<unsigned char>(data[at])) - 128) / 128.0f;
    }
  }
  return out;
}

}  // namespace vantorel
