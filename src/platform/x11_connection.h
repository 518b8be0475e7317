#pragma once
// A private connection to the X server for one operation.
#include <X11/Xlib.h>

#include <memory>

#include "util/result.h"

namespace vantorel::x11 {

struct DisplayCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// The display of $DISPLAY; the error text says why there is none.
Result<DisplayPtr> open_display();

}  // namespace vantorel::x11
