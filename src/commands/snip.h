#pragma once
// Region screenshots: the selector window over the monitor under the
// pointer, the capture of the chosen rectangle as PNG, and its hand-over.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/x11_display.h"
#include "util/result.h"

namespace fw {
class App;
}

namespace vantorel {

class Dispatcher;

// Any thread but the main one: places and shows the selector (async task).
VoidResult open_region_selection(fw::App& app);

struct CropPlan {
  std::size_t monitor = 0;  // index into the monitor list
  int left = 0, top = 0;    // within the monitor's image
  int width = 0, height = 0;
};
// The monitor under the selection's centre and the crop inside its image of
// iw x ih pixels (the monitor's size when iw, ih are 0); the error text is the user's.
Result<CropPlan> plan_region_crop(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height,
                                  const std::vector<x11::Monitor>& monitors);
// Blocking: the PNG bytes of the rectangle (desktop physical pixels).
Result<std::string> capture_region_png(std::int32_t x, std::int32_t y, std::uint32_t width, std::uint32_t height);

void register_snip_commands(Dispatcher& d);

}  // namespace vantorel
