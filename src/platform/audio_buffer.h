#pragma once
// One buffer of captured sound as a capture back end hands it over: the format
// it declares (any part may be missing) and its data, either one interleaved
// plane or one plane per channel.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace vantorel {

struct AudioFormat {
  std::optional<double> sample_rate;
  std::optional<std::uint32_t> channels;
  std::optional<std::uint32_t> bits_per_channel;
  bool is_float = true;
};

struct AudioPlane {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;          // bytes
  std::uint32_t channels = 1;    // channels interleaved in this plane
};

struct AudioBuffer {
  std::optional<AudioFormat> format;
  std::optional<std::vector<AudioPlane>> planes;
  // CLOCK_MONOTONIC time of the buffer's first frame, in nanoseconds.
  std::int64_t time_ns = 0;
};

// CLOCK_MONOTONIC in nanoseconds: the clock that frames and sound share.
std::int64_t monotonic_ns();

}  // namespace vantorel
