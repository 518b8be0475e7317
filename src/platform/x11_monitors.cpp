#include "platform/x11_monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <cstdlib>

#include "platform/x11_connection.h"

namespace vantorel::x11 {

Result<DisplayPtr> open_display() {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return err("no X display (DISPLAY is not set)");
  Display* d = XOpenDisplay(nullptr);
  if (!d) return err(std::string("cannot open the X display ") + name);
  return DisplayPtr(d);
}

Result<std::vector<MonitorRect>> list_monitor_rects() {
  auto dpy = open_display();
  if (!dpy) return err(dpy.error());
  Display* d = dpy->get();
  Window root = DefaultRootWindow(d);
  std::vector<MonitorRect> out;
  int ev = 0, er = 0, major = 0, minor = 0;
  bool randr15 = XRRQueryExtension(d, &ev, &er) && XRRQueryVersion(d, &major, &minor) &&
                 (major > 1 || (major == 1 && minor >= 5));
  if (randr15) {
    int n = 0;
    XRRMonitorInfo* mons = XRRGetMonitors(d, root, True, &n);
    for (int i = 0; mons && i < n; ++i) {
      MonitorRect m;
      if (mons[i].name != None) {
        if (char* nm = XGetAtomName(d, mons[i].name)) {
          m.name = nm;
          XFree(nm);
        }
      }
      m.x = mons[i].x;
      m.y = mons[i].y;
      m.width = mons[i].width;
      m.height = mons[i].height;
      m.primary = mons[i].primary != 0;
      out.push_back(std::move(m));
    }
    if (mons) XRRFreeMonitors(mons);
  }
  if (out.empty()) {
    int s = DefaultScreen(d);
    out.push_back(MonitorRect{"screen", 0, 0, DisplayWidth(d, s), DisplayHeight(d, s), true});
  }
  return out;
}

bool compositing_manager_running() {
  auto dpy = open_display();
  if (!dpy) return false;
  Display* d = dpy->get();
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(d));
  Atom sel = XInternAtom(d, name.c_str(), False);
  return XGetSelectionOwner(d, sel) != None;
}

}  // namespace vantorel::x11
