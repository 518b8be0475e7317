#pragma once
// PulseAudio: what the sound server knows (default devices, input sources) and
// capture streams of 32-bit float samples. Each query opens a connection of
// its own and gives up after its time-out, so a hung server never blocks a
// caller for long.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio_buffer.h"
#include "util/result.h"

namespace vantorel::pulse {

inline constexpr std::chrono::milliseconds kQueryTimeout{2000};

struct ServerInfo {
  std::string default_sink;
  std::string default_source;
};

struct Source {
  std::string name;         // the id other calls take
  std::string description;  // what the desktop shows
  bool is_monitor = false;  // the monitor of a sink, not a real input
};

// The error text is the server's (or that it cannot be reached).
Result<ServerInfo> server_info(std::chrono::milliseconds timeout = kQueryTimeout);
Result<std::vector<Source>> list_sources(std::chrono::milliseconds timeout = kQueryTimeout);

// The source that carries what the default sink plays: its name plus
// ".monitor". Asked by name because "@DEFAULT_MONITOR@" can resolve to
// another source on some servers.
Result<std::string> default_sink_monitor(std::chrono::milliseconds timeout = kQueryTimeout);

// A record stream of interleaved 32-bit float samples at the asked rate and
// channel count (the server converts). Buffers arrive on the stream's own
// thread; after `stop` (or destruction) none arrives any more.
class Capture {
 public:
  using OnBuffer = std::function<void(const AudioBuffer&)>;
  struct Options {
    std::string device;  // a source name; empty: the server's default source
    std::string stream_name = "Vantorel";
    std::uint32_t sample_rate = 48000;
    std::uint8_t channels = 2;
    std::chrono::milliseconds fragment{20};  // how much sound one buffer holds at most
    std::chrono::milliseconds timeout{5000};  // to connect and to get the stream ready
    // The stream stays on its source: when the source goes away the stream
    // ends (`lost`) instead of being moved by the server to another source,
    // which would go on recording something else under the same name.
    bool pinned = false;
  };

  static Result<std::unique_ptr<Capture>> start(const Options& options, OnBuffer on_buffer);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  void stop();
  // The server ended the stream (or the connection) after it was running:
  // no more sound arrives from it. For a pinned stream this includes its
  // source going away; an unpinned one is moved to another source instead.
  bool lost() const;

  struct Impl;

 private:
  explicit Capture(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::pulse
