#pragma once
// Plain X windows that desktop tests put beside the application's own: a
// window that counts the clicks it gets, and a picture whose pixels a capture
// can be checked against. Include after the test headers: X11 defines macros
// (None, Bool) that they use as names.
#include <gtest/gtest.h>

#include "png_read.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vt_test {

// A plain managed window that counts the mouse clicks it gets.
class ClickTarget {
 public:
  ClickTarget(int x, int y, int w, int h) {
    dpy_ = XOpenDisplay(nullptr);
    win_ = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0, 0, 0x808080);
    XSizeHints hints{};
    hints.flags = USPosition | USSize;
    hints.x = x;
    hints.y = y;
    hints.width = w;
    hints.height = h;
    XSetWMNormalHints(dpy_, win_, &hints);
    XSelectInput(dpy_, win_, ButtonPressMask);
    XMapWindow(dpy_, win_);
    XMoveWindow(dpy_, win_, x, y);
    XSync(dpy_, False);
  }
  ~ClickTarget() {
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  ClickTarget(const ClickTarget&) = delete;
  ClickTarget& operator=(const ClickTarget&) = delete;

  // Whether a pointer at (x, y) would reach this window: the top-level window
  // there (input shapes counted) is this one's frame.
  bool on_top_at(int x, int y) {
    XSync(dpy_, False);
    ::Window root = DefaultRootWindow(dpy_), child = 0;
    int tx, ty;
    if (!XTranslateCoordinates(dpy_, root, root, x, y, &tx, &ty, &child) || !child) return false;
    return frame() == child;
  }
  int presses() {
    XSync(dpy_, False);
    while (XPending(dpy_)) {
      XEvent e;
      XNextEvent(dpy_, &e);
      if (e.type == ButtonPress) ++presses_;
    }
    return presses_;
  }

 private:
  ::Window frame() {
    ::Window w = win_;
    for (;;) {
      ::Window root = 0, parent = 0, *children = nullptr;
      unsigned n = 0;
      if (!XQueryTree(dpy_, w, &root, &parent, &children, &n)) return 0;
      if (children) XFree(children);
      if (parent == root) return w;
      w = parent;
    }
  }
  Display* dpy_;
  ::Window win_;
  int presses_ = 0;
};

constexpr unsigned kTopLeft = 0xff0000, kTopRight = 0x00ff00, kBottomLeft = 0x0000ff, kBottomRight = 0xffffff;

enum class Stacking {
  top,     // raised over everything there is now
  bottom,  // under every other window: managed windows mapped later (a selector) stay above it
};

// An unmanaged window at (x, y) painted in four colour blocks by the server
// itself (a background pixmap), so it needs no redrawing of ours.
class ColourBlocks {
 public:
  ColourBlocks(int x, int y, int w, int h, Stacking stacking = Stacking::top) {
    dpy_ = XOpenDisplay(nullptr);
    int s = DefaultScreen(dpy_);
    ::Window root = RootWindow(dpy_, s);
    Pixmap pm = XCreatePixmap(dpy_, root, w, h, DefaultDepth(dpy_, s));
    GC gc = XCreateGC(dpy_, pm, 0, nullptr);
    const unsigned colours[4] = {kTopLeft, kTopRight, kBottomLeft, kBottomRight};
    for (int q = 0; q < 4; ++q) {
      XSetForeground(dpy_, gc, colours[q]);
      XFillRectangle(dpy_, pm, gc, (q % 2) * (w / 2), (q / 2) * (h / 2), w / 2, h / 2);
    }
    XSetWindowAttributes a{};
    a.override_redirect = True;
    a.background_pixmap = pm;
    win_ = XCreateWindow(dpy_, root, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                         CWOverrideRedirect | CWBackPixmap, &a);
    if (stacking == Stacking::top) {
      XMapRaised(dpy_, win_);
    } else {
      XMapWindow(dpy_, win_);
      XLowerWindow(dpy_, win_);
    }
    XFreeGC(dpy_, gc);
    XFreePixmap(dpy_, pm);
    XSync(dpy_, False);
  }
  ~ColourBlocks() {
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  ColourBlocks(const ColourBlocks&) = delete;
  ColourBlocks& operator=(const ColourBlocks&) = delete;

 private:
  Display* dpy_;
  ::Window win_;
};

// Checks that `img` shows the four blocks of a ColourBlocks meeting at (split_x, split_y).
inline void expect_quadrants(const vantorel::RgbaImage& img, int split_x, int split_y) {
  using vantorel::testing::rgb_at;
  EXPECT_EQ(rgb_at(img, 0, 0), kTopLeft);
  EXPECT_EQ(rgb_at(img, split_x - 1, split_y - 1), kTopLeft);
  EXPECT_EQ(rgb_at(img, split_x, split_y - 1), kTopRight);
  EXPECT_EQ(rgb_at(img, split_x - 1, split_y), kBottomLeft);
  EXPECT_EQ(rgb_at(img, split_x, split_y), kBottomRight);
  EXPECT_EQ(rgb_at(img, img.width - 1, img.height - 1), kBottomRight);
}

}  // namespace vt_test
