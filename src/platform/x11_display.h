#pragma once
// Facts about the X server that screen capture and the region selector rely
// on: which extensions it offers, which monitors it has, whether a compositor
// runs. Each call opens its own short connection,
// so it may run on any thread, next to the toolkit's own connection.
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.h"

namespace vantorel::x11 {

struct ServerFacts {
  bool connected = false;  // the display named by DISPLAY answered
  bool shm = false;        // MIT-SHM: frames are copied through shared memory
  bool randr = false;      // RandR: monitors and their geometry
  bool xfixes = false;     // XFixes: the cursor image
};

ServerFacts probe_server();

struct Monitor {
  std::uint32_t id = 0;  // the monitor's name atom: stable while the server runs
  std::string name;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
};

// Monitors in the server's order (RandR 1.5). A server without monitors
// reports its whole screen as one. The error text says why none could be had.
Result<std::vector<Monitor>> list_monitors();

// Whether a compositing manager owns the screen: without one, transparent
// windows show black instead of what lies below.
bool compositing_manager_running();

}  // namespace vantorel::x11
