#pragma once
// Monitors of the X screen as XRandR lists them (virtual monitors included),
// and the state of the screen that the region selector depends on. Each call
// opens its own connection, so any thread may call.
#include <string>
#include <vector>

#include "util/result.h"

namespace vantorel::x11 {

struct MonitorRect {
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;  // physical pixels of the root window
  bool primary = false;
};

// Active monitors in XRandR's order; the whole screen as one monitor when the
// server has no RandR 1.5.
Result<std::vector<MonitorRect>> list_monitor_rects();

// Whether a compositing manager owns the screen: without one, transparent
// windows show black instead of what lies below.
bool compositing_manager_running();

}  // namespace vantorel::x11
