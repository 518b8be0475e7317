#pragma once
// Capture of a rectangle of the X screen into an RGBA image, through shared
// memory when the server offers it.
#include <cstdint>
#include <vector>

#include "util/result.h"

namespace vantorel {

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom, R G B A

  // The part inside (left, top, width, height), cut at the image's edges.
  RgbaImage crop(int left, int top, int width, int height) const;
};

namespace x11 {
// (x, y, width, height) in root-window pixels; the error text is the system's.
Result<RgbaImage> grab_rect(int x, int y, int width, int height);
}  // namespace x11

}  // namespace vantorel
