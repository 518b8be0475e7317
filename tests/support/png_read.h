/*
 * A data URL is reduced to raw bytes and joins the plain PNG path, so both yield the same packed
 * RGBA buffer, or nullopt on failure, for pixel lookups.
 */
#pragma once
// Decodes PNG bytes (or a PNG data URL) into RGBA for checks on captures.
#include <png.h>

#include <optional>
#include <string>

#include "platform/x11_grab.h"
#include "util/base64.h"

namespace vantorel::testing {

inline std::optional<RgbaImage> decode_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return std::nullopt;
  // Must precede the resize: PNG_IMAGE_SIZE depends on the format, and libpng converts to it.
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.pixels.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
  return out;
}

inline std::optional<RgbaImage> decode_png_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  auto bytes = base64_decode(url.substr(prefix.size()));
  if (!bytes) return std::nullopt;
  return decode_png(*bytes);
}

// The caller keeps x and y inside the image. At width 800, pixel (2, 1) starts at byte 3208; alpha
// is dropped.
inline unsigned rgb_at(const RgbaImage& img, int x, int y) {
  const auto* p = &img.pixels[(static_cast<size_t>(y) * img.width + x) * 4];
  return (unsigned(p[0]) << 16) | (unsigned(p[1]) << 8) | p[2];
}

}  // namespace vantorel::testing
