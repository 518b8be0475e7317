// The WAV reader behind local speech and speaker identification: a header
// and samples sent by a page. What it accepts must hold every sample it
// announces, inside the buffer, with values the recognizer can take.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "util/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto format = vantorel::read_wav_format(bytes);
  if (!format) return 0;
  if (format->channels == 0 || format->sample_rate == 0) std::abort();
  if (format->data_offset > size) std::abort();
  auto samples = vantorel::read_wav_samples(bytes, *format);
  if (!samples) return 0;
  const std::size_t width = format->bits_per_sample / 8;
  if (width == 0 || samples->size() * width > size - format->data_offset) std::abort();
  for (float s : *samples)
    if (!format->is_float && !(s >= -1.0f && s <= 1.0f)) std::abort();
  return 0;
}
