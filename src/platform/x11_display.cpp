/*
 * Answers questions about the X server, each over a fresh connection that closes when the function
 * returns. Without a connection, the probes report everything as absent, while the monitor list
 * returns an error naming the display.
 */
#include "platform/x11_display.h"

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "framework/gtk/randr_monitors.h"
#include "platform/x11_connection.h"

namespace vantorel::x11 {

namespace {

// Drops the error text of connect_display; callers see only a null pointer.
ConnectionPtr open_display() {
  auto dpy = connect_display();
  return dpy ? std::move(*dpy) : nullptr;
}

std::string display_name() {
  const char* d = std::getenv("DISPLAY");
  return d && *d ? d : "(DISPLAY не задан)";
}

}  // namespace

ServerFacts probe_server() {
  ServerFacts f;
  auto dpy = open_display();
  if (!dpy) return f;
  f.connected = true;
  int major = 0, minor = 0, ev = 0, er = 0;
  Bool pixmaps = False;
  f.shm = XShmQueryExtension(dpy.get()) && XShmQueryVersion(dpy.get(), &major, &minor, &pixmaps);
  // RandR counts only from version 1.5, which brought monitor objects: 1.4 fails the test, 1.5 and
  // 2.0 pass.
  f.randr = XRRQueryExtension(dpy.get(), &ev, &er) && XRRQueryVersion(dpy.get(), &major, &minor) &&
            (major > 1 || (major == 1 && minor >= 5));
  f.xfixes = XFixesQueryExtension(dpy.get(), &ev, &er) != 0;
  return f;
}

Result<std::vector<Monitor>> list_monitors() {
  auto dpy = open_display();
  if (!dpy) return err("нет связи с X-сервером " + display_name());
  std::vector<Monitor> out;
  for (auto& m : fw::x11::randr_monitors(dpy.get())) {
    Monitor mon;
    mon.id = static_cast<std::uint32_t>(m.atom);
    mon.name = std::move(m.name);
    mon.x = m.x;
    mon.y = m.y;
    mon.width = static_cast<std::uint32_t>(m.width);
    mon.height = static_cast<std::uint32_t>(m.height);
    mon.primary = m.primary;
    out.push_back(std::move(mon));
  }
  return out;
}

bool compositing_manager_running() {
  auto dpy = open_display();
  if (!dpy) return false;
  Display* d = dpy.get();
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  // False creates the atom if nobody has yet, so the owner query below gets a valid atom and
  // answers None. On screen 0 the name is _NET_WM_CM_S0.
  Atom sel = XInternAtom(d, name.c_str(), False);
  return XGetSelectionOwner(d, sel) != None;
}

}  // namespace vantorel::x11
