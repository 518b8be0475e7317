/*
 * Folds the monotonic clock into one count: 2 s 5 ns gives 2000000005.
 */
#include "platform/audio_buffer.h"

#include <time.h>

namespace vantorel {

std::int64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace vantorel
