#pragma once
// Grabs one rectangle of the X screen through shared memory (MIT-SHM) with
// the pointer drawn in from XFixes. The grabber owns its own connection, so
// it runs on its capture thread next to the toolkit's connection.
#include <cstdint>
#include <memory>

#include "platform/mp4_writer.h"
#include "util/result.h"

namespace vantorel::x11 {

class ScreenGrabber {
 public:
  // Failure texts name what the server lacks or refused.
  static Result<std::unique_ptr<ScreenGrabber>> open(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                     std::uint32_t height);
  ~ScreenGrabber();
  ScreenGrabber(const ScreenGrabber&) = delete;
  ScreenGrabber& operator=(const ScreenGrabber&) = delete;

  // The current picture; its pixels stay valid until the next grab.
  Result<VideoFrame> grab();

  // Whether the rectangle may have changed since the last call: the server
  // reported drawing in it, or the pointer moved or changed over it. Always
  // true on a server that cannot report drawing (no Damage extension). Each
  // call takes what was reported, so a change is told once.
  bool take_changes();

  struct Impl;

 private:
  explicit ScreenGrabber(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::x11
