/*
 * Hooks into FFmpeg's log callback and hands finished lines to one process-wide sink. route_log
 * stores the sink before it installs on_message, which formats each message into a per-thread
 * buffer and empties that buffer up to its last newline.
 */
#include "platform/media_log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cstdarg>
#include <memory>
#include <mutex>
#include <string>

#include "util/lazy_library.h"

namespace vantorel::media {

namespace {

std::mutex& sink_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<const std::function<void(std::string_view)>>& current_sink() {
  static std::shared_ptr<const std::function<void(std::string_view)>> sink;
  return sink;
}

void on_message(void* avcl, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING) return;
  // FFmpeg builds a line from several calls; each thread keeps its own.
  thread_local std::string pending;
  thread_local int print_prefix = 1;
  char part[1024];
  va_list copy;
  // Formatting consumes an argument list, so it works on a copy and leaves the caller's intact.
  va_copy(copy, args);
  av_log_format_line2(avcl, level, fmt, copy, part, sizeof part, &print_prefix);
  va_end(copy);
  pending += part;
  const auto nl = pending.rfind('\n');
  if (nl == std::string::npos) return;
  std::shared_ptr<const std::function<void(std::string_view)>> sink;
  {
    std::lock_guard lk(sink_mutex());
    // Copying the shared pointer keeps the sink alive during the calls below, even if route_log
    // replaces it meanwhile.
    sink = current_sink();
  }
  std::size_t start = 0;
  while (start <= nl) {
    const auto end = pending.find('\n', start);
    // From "a\n\nb" the sink gets "a", the empty line is skipped and "b" stays pending.
    if (end > start && sink) (*sink)(std::string_view(pending).substr(start, end - start));
    start = end + 1;
  }
  pending.erase(0, nl + 1);
}

}  // namespace

void route_log(std::function<void(std::string_view)> sink) {
  {
    std::lock_guard lk(sink_mutex());
    current_sink() = std::make_shared<const std::function<void(std::string_view)>>(std::move(sink));
  }
  // Without the library there is nothing to route; opening a recording says why.
  if (!media_library().load()) return;
  av_log_set_level(AV_LOG_WARNING);
  av_log_set_callback(&on_message);
}

}  // namespace vantorel::media
