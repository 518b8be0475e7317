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

// The display of $DISPLAY; the error text says why there is none. Its
// errors are kept on it (see keep_errors).
Result<ConnectionPtr> connect_display();

// Makes the errors of this connection stay on it, to be read back with
// take_error, instead of reaching Xlib's process-wide handler: in a GTK
// process that handler ends the process on any error it did not expect, and
// swapping it for a moment races with every other thread that does the same.
void keep_errors(Display* d);

// Waits for the server to answer everything sent so far, then returns the
// first error code kept since the last call (0 when there was none).
int take_error(Display* d);

}  // namespace vantorel::x11
