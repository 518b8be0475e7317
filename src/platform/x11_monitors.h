#pragma once
// The state of the X screen that the region selector depends on.

namespace vantorel::x11 {

// Whether a compositing manager owns the screen: without one, transparent
// windows show black instead of what lies below.
bool compositing_manager_running();

}  // namespace vantorel::x11
