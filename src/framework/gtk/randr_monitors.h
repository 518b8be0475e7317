#pragma once
// The one reading of the X server's monitors, shared by the windows (through
// the toolkit's connection, on the main thread) and by screen capture (through
// a connection of its own, on any thread).
#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace fw::x11 {

struct RandrMonitor {
  unsigned long atom = 0;  // the monitor's name atom: stable while the server runs; 0 for the whole screen
  std::string name;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// Monitors as RandR 1.5 lists them, virtual monitors included, in the server's
// order and in physical pixels of the root window. A server without RandR 1.5,
// or one that lists no monitor, gives its whole screen as one primary monitor
// named "screen". The monitor request is only made once the server said it
// knows it: asked of an older server, it would end in an X protocol error.
std::vector<RandrMonitor> randr_monitors(Display* display);

}  // namespace fw::x11
