#include "platform/x11_capture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

#include "platform/x11_connection.h"

namespace vantorel::x11 {

struct ScreenGrabber::Impl {
  Display* dpy = nullptr;
  Window root = 0;
  XImage* image = nullptr;
  XShmSegmentInfo shm{};
  bool attached = false;
  bool xfixes = false;
  // Drawing anywhere on the screen accumulates in `damage`; `changes` receives it at each check.
  Damage damage = 0;
  XserverRegion changes = 0;
  // The pointer as last seen: where, and which image.
  bool pointer_known = false;
  short pointer_x = 0;
  short pointer_y = 0;
  unsigned long pointer_serial = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  ~Impl() {
    if (damage) XDamageDestroy(dpy, damage);
    if (changes) XFixesDestroyRegion(dpy, changes);
    if (attached) XShmDetach(dpy, &shm);
    if (image) XDestroyImage(image);  // frees the struct only: data is the shared segment
    if (shm.shmaddr && shm.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm.shmaddr);
    if (dpy) XCloseDisplay(dpy);
  }

  // Blends the pointer (premultiplied ARGB) over the grabbed picture.
  void draw_cursor() {
    XFixesCursorImage* ci = XFixesGetCursorImage(dpy);
    if (!ci) return;
    const int cx = ci->x - ci->xhot - x;
    const int cy = ci->y - ci->yhot - y;
    auto* base = reinterpret_cast<std::uint8_t*>(image->data);
    for (int row = 0; row < ci->height; ++row) {
      const int py = cy + row;
      if (py < 0 || py >= static_cast<int>(height)) continue;
      for (int col = 0; col < ci->width; ++col) {
        const int px = cx + col;
        if (px < 0 || px >= static_cast<int>(width)) continue;
        // XFixes hands 32-bit ARGB pixels in unsigned longs.
        const auto argb = static_cast<std::uint32_t>(ci->pixels[row * ci->width + col]);
        const std::uint32_t a = argb >> 24;
        if (a == 0) continue;
        std::uint8_t* d = base + py * image->bytes_per_line + px * 4;
        const std::uint32_t inv = 255 - a;
        d[0] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, (argb & 0xff) + d[0] * inv / 255));
        d[1] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 8) & 0xff) + d[1] * inv / 255));
        d[2] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255, ((argb >> 16) & 0xff) + d[2] * inv / 255));
      }
    }
    XFree(ci);
  }

  // Whether a box of `margin` pixels around (px, py) reaches into the rectangle.
  bool near(int px, int py, int margin) const {
    return px + margin > x && px - margin < x + static_cast<int>(width) && py + margin > y &&
           py - margin < y + static_cast<int>(height);
  }

  bool pointer_changed() {
    if (!xfixes) return false;
    XFixesCursorImage* ci = XFixesGetCursorImage(dpy);
    if (!ci) return true;
    // Pointer images are at most 64 pixels across in practice.
    constexpr int kReach = 64;
    const bool changed = !pointer_known || ci->cursor_serial != pointer_serial || ci->x != pointer_x ||
                         ci->y != pointer_y;
    const bool seen = changed && (!pointer_known || near(pointer_x, pointer_y, kReach) || near(ci->x, ci->y, kReach));
    pointer_known = true;
    pointer_x = ci->x;
    pointer_y = ci->y;
    pointer_serial = ci->cursor_serial;
    XFree(ci);
    return seen;
  }

  bool drawn_in_rectangle() {
    XDamageSubtract(dpy, damage, None, changes);
    int n = 0;
    XRectangle* rects = XFixesFetchRegion(dpy, changes, &n);
    bool hit = false;
    for (int i = 0; i < n && !hit; ++i) {
      const XRectangle& r = rects[i];
      hit = r.x < x + static_cast<int>(width) && r.x + r.width > x && r.y < y + static_cast<int>(height) &&
            r.y + r.height > y;
    }
    if (rects) XFree(rects);
    return hit;
  }
};

ScreenGrabber::ScreenGrabber(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ScreenGrabber::~ScreenGrabber() = default;

Result<std::unique_ptr<ScreenGrabber>> ScreenGrabber::open(std::int32_t x, std::int32_t y, std::uint32_t width,
                                                           std::uint32_t height) {
  auto impl = std::make_unique<Impl>();
  impl->dpy = XOpenDisplay(nullptr);
  if (!impl->dpy) return err("нет соединения с X-сервером");
  x11::keep_errors(impl->dpy);
  if (!XShmQueryExtension(impl->dpy)) return err("X-сервер не поддерживает MIT-SHM");
  int ev = 0, er = 0;
  impl->xfixes = XFixesQueryExtension(impl->dpy, &ev, &er);
  int damage_ev = 0, damage_er = 0;
  const bool damage = impl->xfixes && XDamageQueryExtension(impl->dpy, &damage_ev, &damage_er);
  const int screen = DefaultScreen(impl->dpy);
  impl->root = RootWindow(impl->dpy, screen);
  const int sw = DisplayWidth(impl->dpy, screen);
  const int sh = DisplayHeight(impl->dpy, screen);
  // Keep the rectangle on the screen: XShmGetImage fails for any part outside.
  impl->x = std::clamp(x, 0, std::max(0, sw - 2));
  impl->y = std::clamp(y, 0, std::max(0, sh - 2));
  impl->width = std::min<std::uint32_t>(width, static_cast<std::uint32_t>(sw - impl->x));
  impl->height = std::min<std::uint32_t>(height, static_cast<std::uint32_t>(sh - impl->y));
  if (impl->width == 0 || impl->height == 0) return err("область экрана пуста");
  Visual* visual = DefaultVisual(impl->dpy, screen);
  const int depth = DefaultDepth(impl->dpy, screen);
  impl->image = XShmCreateImage(impl->dpy, visual, depth, ZPixmap, nullptr, &impl->shm, impl->width, impl->height);
  if (!impl->image) return err("не удалось создать образ экрана");
  if (impl->image->bits_per_pixel != 32) return err("глубина цвета экрана не поддерживается");
  impl->shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(impl->image->bytes_per_line) * impl->image->height,
                           IPC_CREAT | 0600);
  if (impl->shm.shmid < 0) return err(std::string("разделяемая память недоступна: ") + std::strerror(errno));
  impl->shm.shmaddr = impl->image->data = static_cast<char*>(shmat(impl->shm.shmid, nullptr, 0));
  // Marked for removal at once: the segment goes away with its last user, also after a crash.
  shmctl(impl->shm.shmid, IPC_RMID, nullptr);
  if (impl->shm.shmaddr == reinterpret_cast<char*>(-1)) return err("разделяемая память недоступна");
  impl->shm.readOnly = False;
  const bool attached = XShmAttach(impl->dpy, &impl->shm);
  if (x11::take_error(impl->dpy) != 0 || !attached) return err("X-сервер не принял разделяемую память");
  impl->attached = true;
  if (damage) {
    // On the root window the damage covers every window drawn over it.
    impl->damage = XDamageCreate(impl->dpy, impl->root, XDamageReportNonEmpty);
    impl->changes = XFixesCreateRegion(impl->dpy, nullptr, 0);
    if (x11::take_error(impl->dpy) != 0) impl->damage = 0;
  }
  return std::unique_ptr<ScreenGrabber>(new ScreenGrabber(std::move(impl)));
}

Result<VideoFrame> ScreenGrabber::grab() {
  Impl& s = *impl_;
  // Fails while the monitor is smaller than at the start (a mode change):
  // the frame is skipped and the recording goes on.
  const bool got = XShmGetImage(s.dpy, s.root, s.image, s.x, s.y, AllPlanes);
  if (x11::take_error(s.dpy) != 0 || !got) return err("не удалось получить кадр экрана");
  if (s.xfixes) s.draw_cursor();
  VideoFrame f;
  f.data = reinterpret_cast<const std::uint8_t*>(s.image->data);
  f.stride = s.image->bytes_per_line;
  f.width = s.width;
  f.height = s.height;
  return f;
}

bool ScreenGrabber::take_changes() {
  Impl& s = *impl_;
  if (!s.damage) return true;
  // Both are asked every time: each check also takes what it reports.
  const bool drawn = s.drawn_in_rectangle();
  const bool pointer = s.pointer_changed();
  // The Damage extension's own notices are not needed: the region is read above.
  while (XPending(s.dpy) > 0) {
    XEvent e;
    XNextEvent(s.dpy, &e);
  }
  // A failed request says nothing about the picture: take it as changed.
  return x11::take_error(s.dpy) != 0 || drawn || pointer;
}

}  // namespace vantorel::x11
