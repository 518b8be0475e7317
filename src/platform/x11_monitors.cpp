/*
 * Tells whether a compositing manager runs by asking who owns the default screen's _NET_WM_CM_S
 * selection; no connection counts as no.
 */
#include "platform/x11_monitors.h"

#include <cstdlib>
#include <string>

#include "platform/x11_connection.h"

namespace vantorel::x11 {

bool compositing_manager_running() {
  auto dpy = connect_display();
  if (!dpy) return false;
  Display* d = dpy->get();
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  Atom sel = XInternAtom(d, name.c_str(), False);
  return XGetSelectionOwner(d, sel) != None;
}

}  // namespace vantorel::x11
