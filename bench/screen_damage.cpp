// Where and how often the X screen is drawn: a developer's probe for what a
// running session repaints. Each 33 ms tick (the recorder's tick at 30 fps) it
// takes the region the X server reports drawn since the last tick and prints
// its rectangles; at the end, how many ticks had any drawing and their mean
// area. A tick with drawing is a frame the recorder encodes, and a large
// rectangle in a window the web view paints on the CPU is a large repaint.
//
//   DISPLAY=:0 build/bench/screen_damage [TICKS]      (300 ticks: 10 s)
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 300;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  int event_base = 0, error_base = 0;
  if (!XDamageQueryExtension(d, &event_base, &error_base)) {
    std::fprintf(stderr, "the X server has no Damage extension\n");
    return 1;
  }
  const Damage damage = XDamageCreate(d, DefaultRootWindow(d), XDamageReportNonEmpty);
  XSync(d, False);
  int drawn = 0;
  double area = 0;
  auto next = std::chrono::steady_clock::now();
  for (int t = 0; t < ticks; ++t) {
    next += std::chrono::microseconds(33'333);
    std::this_thread::sleep_until(next);
    const XserverRegion region = XFixesCreateRegion(d, nullptr, 0);
    XDamageSubtract(d, damage, None, region);
    int n = 0;
    XRectangle bounds;
    XRectangle* rects = XFixesFetchRegionAndBounds(d, region, &n, &bounds);
    if (n > 0) {
      ++drawn;
      std::printf("tick %d:", t);
      for (int i = 0; i < n; ++i) {
        std::printf(" %dx%d+%d+%d", rects[i].width, rects[i].height, rects[i].x, rects[i].y);
        area += static_cast<double>(rects[i].width) * rects[i].height;
      }
      std::printf("\n");
    }
    if (rects) XFree(rects);
    XFixesDestroyRegion(d, region);
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
  }
  std::printf("%d ticks, %d with drawing (%.0f %%), mean drawn area per such tick %.0f px\n", ticks, drawn,
              100.0 * drawn / ticks, drawn ? area / drawn : 0.0);
  XDamageDestroy(d, damage);
  XCloseDisplay(d);
  return 0;
}
