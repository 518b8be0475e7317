#pragma once
// A private connection to the X server for one facility or one operation.
#include <X11/Xlib.h>

#include <memory>

#include "util/result.h"

namespace vantorel::x11 {

struct ConnectionCloser {
  void operator()(Display* d) const {
    if (d) XCloseDisplay(d);
  }
};
using ConnectionPtr = std::unique_ptr<Display, ConnectionCloser>;

// The display of $DISPLAY; the error text says why there is none.
Result<ConnectionPtr> connect_display();

}  // namespace vantorel::x11
