/*
 * Reads the X server's monitors into plain structs, so a caller holds no Xlib memory afterwards.
 * The monitor request comes first; if it is not possible or yields nothing, the list is filled
 * with one entry built from the default screen, so it is never empty.
 */
#include "framework/gtk/randr_monitors.h"

#include <X11/extensions/Xrandr.h>

namespace fw::x11 {

std::vector<RandrMonitor> randr_monitors(Display* d) {
  std::vector<RandrMonitor> out;
  int ev = 0, er = 0, major = 0, minor = 0;
  // Evaluated left to right, so the version is asked only of a server that has the extension: 1.5
  // and 2.0 pass, 1.4 does not.
  const bool monitors_api = XRRQueryExtension(d, &ev, &er) && XRRQueryVersion(d, &major, &minor) &&
                            (major > 1 || (major == 1 && minor >= 5));
  if (monitors_api) {
    int n = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, DefaultRootWindow(d), True, &n);
    for (int i = 0; info && i < n; ++i) {
      const XRRMonitorInfo& m = info[i];
      RandrMonitor mon;
      mon.atom = m.name;
      if (m.name != None)
        if (char* name = XGetAtomName(d, m.name)) {
          mon.name = name;
          XFree(name);
        }
      mon.x = m.x;
      mon.y = m.y;
      mon.width = m.width > 0 ? m.width : 0;
      mon.height = m.height > 0 ? m.height : 0;
      mon.primary = m.primary != 0;
      out.push_back(std::move(mon));
    }
    if (info) XRRFreeMonitors(info);
  }
  if (out.empty()) {
    const int s = DefaultScreen(d);
    RandrMonitor mon;
    mon.name = "screen";
    mon.width = DisplayWidth(d, s);
    mon.height = DisplayHeight(d, s);
    mon.primary = true;
    out.push_back(std::move(mon));
  }
  return out;
}

}  // namespace fw::x11
