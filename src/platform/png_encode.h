#pragma once
#include <string>

#include "platform/x11_grab.h"
#include "util/result.h"

namespace vantorel {

// PNG bytes of an RGBA image (8 bits per channel, no interlacing); the error
// text is the encoder's.
Result<std::string> encode_png(const RgbaImage& image);

}  // namespace vantorel
