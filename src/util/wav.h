#pragma once
// A strict reader of RIFF/WAVE files held in memory: integer PCM (read as
// 16-bit, 8-bit scaled to the same range) and 32-bit IEEE float samples.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vantorel {

struct WavFormat {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 0;
  bool is_float = false;
  std::size_t data_offset = 0;  // where the sample bytes start
  std::size_t data_length = 0;  // as the data chunk declares it
};

// The header and the place of the samples; the error says what is wrong.
Result<WavFormat> read_wav_format(std::string_view bytes);
// Interleaved samples in [-1, 1]: integers as signed 16-bit values / 32768,
// floats unchanged. Integer samples wider than 16 bits are refused.
Result<std::vector<float>> read_wav_samples(std::string_view bytes, const WavFormat& format);

}  // namespace vantorel
