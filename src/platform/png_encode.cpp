/*
 * Turns an RGBA image in memory into PNG bytes held in a string, using libpng. `encode_png` checks
 * the image and hands libpng a `Sink`, where `write_bytes` collects the output and `on_error`
 * leaves its message. An error jumps back into `encode_png`, which frees libpng's state and
 * returns that message.
 */
#include "platform/png_encode.h"

#include <png.h>

#include <csetjmp>

namespace vantorel {

namespace {
struct Sink {
  std::string bytes;
  std::string error;
};
void write_bytes(png_structp png, png_bytep data, png_size_t n) {
  static_cast<Sink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), n);
}
void flush_nothing(png_structp) {}
void on_error(png_structp png, png_const_charp msg) {
  static_cast<Sink*>(png_get_error_ptr(png))->error = msg ? msg : "PNG error";
  // libpng requires that an error handler never returns, so control goes back to the `setjmp` in
  // `encode_png`.
  png_longjmp(png, 1);
}
void on_warning(png_structp, png_const_charp) {}
}  // namespace

Result<std::string> encode_png(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0) return err("empty image");
  // The row pointers below rely on this exact size: a 2 x 3 image needs 2 * 3 * 4 = 24 bytes.
  if (image.pixels.size() != static_cast<size_t>(image.width) * image.height * 4) return err("image buffer size mismatch");
  Sink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, on_error, on_warning);
  if (!png) return err("out of memory");
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return err("out of memory");
  }
  // Must come before the first libpng call that can fail, since `on_error` jumps here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return err(sink.error.empty() ? "PNG error" : sink.error);
  }
  png_set_write_fn(png, &sink, write_bytes, flush_nothing);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Screenshots compress well already at a fast level.
  png_set_compression_level(png, 3);
  png_write_info(png, info);
  for (int y = 0; y < image.height; ++y)
    png_write_row(png, const_cast<png_bytep>(&image.pixels[static_cast<size_t>(y) * image.width * 4]));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::move(sink.bytes);
}

}  // namespace vantorel
