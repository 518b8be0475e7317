/*
 * Reads a rectangle of the root window and converts it to tightly packed RGBA. A grab first goes
 * through a shared-memory segment; if any step of that fails, the same rectangle is fetched again
 * with XGetImage. Both paths end in one conversion, which handles the server's pixel layout and
 * sets alpha to opaque.
 */
#include "platform/x11_grab.h"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstring>

#include "platform/x11_connection.h"

namespace vantorel {

// The corner is clamped first, so the room left for the size is never negative. In an image 100
// pixels wide, left 90 and width 30 give a crop 10 wide.
RgbaImage RgbaImage::crop(int left, int top, int w, int h) const {
  RgbaImage out;
  left = std::clamp(left, 0, width);
  top = std::clamp(top, 0, height);
  w = std::clamp(w, 0, width - left);
  h = std::clamp(h, 0, height - top);
  out.width = w;
  out.height = h;
  out.pixels.resize(static_cast<size_t>(w) * h * 4);
  for (int row = 0; row < h; ++row)
    std::memcpy(&out.pixels[static_cast<size_t>(row) * w * 4],
                &pixels[(static_cast<size_t>(top + row) * width + left) * 4], static_cast<size_t>(w) * 4);
  return out;
}

namespace x11 {

namespace {

// Counts the zero bits below the mask: 0xff0000 gives 16. An empty mask gives 0, as the loop tests
// for it first.
int channel_shift(unsigned long mask) {
  int shift = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

void to_rgba(XImage* img, RgbaImage& out) {
  out.width = img->width;
  out.height = img->height;
  out.pixels.resize(static_cast<size_t>(img->width) * img->height * 4);
  // With these masks and the low byte first, a pixel lies in memory as B, G, R and an unused byte,
  // so bytes can be swapped directly without a call per pixel.
  bool fast = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
              img->blue_mask == 0xff && img->byte_order == LSBFirst;
  std::uint8_t* dst = out.pixels.data();
  if (fast) {
    for (int y = 0; y < img->height; ++y) {
      // Each row starts from bytes_per_line, since the server's rows may be padded; the output has
      // no gaps.
      const auto* src = reinterpret_cast<const std::uint8_t*>(img->data + static_cast<size_t>(y) * img->bytes_per_line);
      for (int x = 0; x < img->width; ++x, src += 4, dst += 4) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
        dst[3] = 255;
      }
    }
    return;
  }
  int rs = channel_shift(img->red_mask), gs = channel_shift(img->green_mask), bs = channel_shift(img->blue_mask);
  unsigned long rm = img->red_mask >> rs, gm = img->green_mask >> gs, bm = img->blue_mask >> bs;
  for (int y = 0; y < img->height; ++y)
    for (int x = 0; x < img->width; ++x, dst += 4) {
      unsigned long p = XGetPixel(img, x, y);
      // Scales a channel of any depth to 0..255. With a red mask of 0xf800 the shift is 11 and rm
      // is 31, so a value of 16 becomes 16 * 255 / 31 = 131. An empty mask would divide by zero,
      // hence the test.
      dst[0] = rm ? static_cast<std::uint8_t>(((p >> rs) & rm) * 255 / rm) : 0;
      dst[1] = gm ? static_cast<std::uint8_t>(((p >> gs) & gm) * 255 / gm) : 0;
      dst[2] = bm ? static_cast<std::uint8_t>(((p >> bs) & bm) * 255 / bm) : 0;
      dst[3] = 255;
    }
}

std::mutex shm_mu;  // one shared-memory grab at a time

// Shared memory saves copying the picture through the socket; a server
// without it (or a remote one) takes the plain path.
bool grab_shm(Display* d, Window root, int x, int y, int w, int h, RgbaImage& out) {
  if (!XShmQueryExtension(d)) return false;
  int s = DefaultScreen(d);
  XShmSegmentInfo info{};
  XImage* img = XShmCreateImage(d, DefaultVisual(d, s), DefaultDepth(d, s), ZPixmap, nullptr, &info, w, h);
  if (!img) return false;
  info.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(img->bytes_per_line) * img->height, IPC_CREAT | 0600);
  if (info.shmid < 0) {
    XDestroyImage(img);
    return false;
  }
  info.shmaddr = img->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
  shmctl(info.shmid, IPC_RMID, nullptr);  // freed once both sides detach
  if (info.shmaddr == reinterpret_cast<char*>(-1)) {
    img->data = nullptr;
    XDestroyImage(img);
    return false;
  }
  info.readOnly = False;
  std::lock_guard lk(shm_mu);
  (void)take_error(d);
  bool ok = XShmAttach(d, &info);
  // A refused attach shows up only as a server error after the sync in take_error, so that is read
  // before the image is requested. It stands first in the condition so that the error slot is
  // emptied in either case.
  ok = take_error(d) == 0 && ok && XShmGetImage(d, root, img, x, y, AllPlanes);
  ok = take_error(d) == 0 && ok;
  // The pixels live in the segment, so they are converted before it is detached.
  if (ok) to_rgba(img, out);
  XShmDetach(d, &info);
  (void)take_error(d);
  shmdt(info.shmaddr);
  // The pixels belonged to the segment, which is now unmapped, so the image must not keep pointing
  // at them.
  img->data = nullptr;
  XDestroyImage(img);
  return ok;
}

}  // namespace

Result<RgbaImage> grab_rect(int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return err("empty capture rectangle");
  auto dpy = connect_display();
  if (!dpy) return err(dpy.error());
  Display* d = dpy->get();
  Window root = DefaultRootWindow(d);
  XWindowAttributes attrs{};
  // If this query fails, attrs stays zeroed and the check below rejects the rectangle.
  XGetWindowAttributes(d, root, &attrs);
  if (x < 0 || y < 0 || x + w > attrs.width || y + h > attrs.height)
    return err("the rectangle lies outside the screen");
  RgbaImage out;
  // A failed attempt leaves out untouched, so the plain path starts from an empty image.
  if (grab_shm(d, root, x, y, w, h, out)) return out;
  XImage* img = XGetImage(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!img) return err("the X server refused to read the screen");
  to_rgba(img, out);
  XDestroyImage(img);
  return out;
}

}  // namespace x11
}  // namespace vantorel
