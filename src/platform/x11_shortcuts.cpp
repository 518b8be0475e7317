// Global hotkeys on X11: passive key grabs on the root window of a private
// connection, whose events are read on the GLib main loop.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <glib.h>

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "platform/global_shortcuts.h"
#include "platform/x11_connection.h"

namespace vantorel {

namespace {

// Letters and digits are mapped by offset, since their keysyms run in sequence: "c" gives XK_a +
// 2. A name found nowhere yields NoSymbol, which register_hotkey turns into an error.
KeySym keysym_of(const std::string& key) {
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return XK_a + (key[0] - 'a');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  // A lone "f" was already answered as a letter above, so this branch sees names such as "f12",
  // which gives XK_F1 + 11.
  if (key.size() >= 2 && key[0] == 'f') return XK_F1 + (std::stoi(key.substr(1)) - 1);
  static const std::map<std::string, KeySym> named = {
      {"backslash", XK_backslash}, {"slash", XK_slash}, {"comma", XK_comma}, {"period", XK_period},
      {"semicolon", XK_semicolon}, {"quote", XK_apostrophe}, {"backquote", XK_grave}, {"minus", XK_minus},
      {"equal", XK_equal}, {"space", XK_space}, {"bracketleft", XK_bracketleft}, {"bracketright", XK_bracketright},
      {"enter", XK_Return}, {"tab", XK_Tab}, {"escape", XK_Escape}, {"backspace", XK_BackSpace},
      {"delete", XK_Delete}, {"insert", XK_Insert}, {"home", XK_Home}, {"end", XK_End}, {"pageup", XK_Prior},
      {"pagedown", XK_Next}, {"up", XK_Up}, {"down", XK_Down}, {"left", XK_Left}, {"right", XK_Right}};
  auto it = named.find(key);
  return it == named.end() ? NoSymbol : it->second;
}

// register_hotkey records a grab in grabs_, and drain matches incoming presses against it and
// tracks held keys in down_. Both GLib sources carry a raw pointer to this object, so it has to
// stay at one address while they exist.
class X11Shortcuts : public GlobalShortcuts {
 public:
  X11Shortcuts(x11::ConnectionPtr dpy, Handler handler) : dpy_(std::move(dpy)), handler_(std::move(handler)) {
    Display* d = dpy_.get();
    root_ = DefaultRootWindow(d);
    // Held keys then repeat presses without releases in between, so a
    // repeat can be told from a new press.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(d, True, &supported);
    // Needed before the first grab, because lock_variants builds its list from this mask.
    num_lock_ = modifier_mask_of(XK_Num_Lock);
    // The channel does not close the descriptor when it is released; the descriptor still belongs
    // to the X connection in dpy_.
    channel_ = g_io_channel_unix_new(ConnectionNumber(d));
    watch_ = g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable, this);
  }
  // The sources go before the members do, so no callback can run on a destroyed object. dpy_ is
  // released after this body, which still needs the connection to ungrab.
  ~X11Shortcuts() override {
    (void)unregister_all();
    if (watch_) g_source_remove(watch_);
    if (idle_) g_source_remove(idle_);
    if (channel_) g_io_channel_unref(channel_);
  }

  VoidResult register_hotkey(const Hotkey& hotkey) override {
    Display* d = dpy_.get();
    KeySym sym = keysym_of(hotkey.key);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) return err("the key `" + hotkey.key + "` is not on this keyboard");
    unsigned mods = x_modifiers(hotkey.modifiers);
    auto key = std::make_pair(static_cast<unsigned>(code), mods);
    // The pair leaves out the lock bits, so it has the same form as the one drain looks up.
    if (grabs_.count(key)) return err("the combination is already registered");
    // Errors of grab requests arrive asynchronously; the connection keeps them.
    (void)x11::take_error(d);
    // With Num Lock on Mod2 (16), Ctrl (4) is grabbed as 4, 6, 20 and 22. A passive grab matches
    // the exact modifier state, so a missing variant would leave the hotkey dead in that lock
    // state.
    for (unsigned extra : lock_variants()) XGrabKey(d, code, mods | extra, root_, False, GrabModeAsync, GrabModeAsync);
    const int error = x11::take_error(d);
    if (error) {
      // Release the variants that did get through; another client holds the rest.
      for (unsigned extra : lock_variants()) XUngrabKey(d, code, mods | extra, root_);
      (void)x11::take_error(d);
      schedule_drain();
      char text[128] = {0};
      XGetErrorText(d, error, text, sizeof text);
      if (error == BadAccess) return err(std::string("the combination is grabbed by another X client: ") + text);
      return err(text);
    }
    grabs_[key] = hotkey.id();
    schedule_drain();
    return {};
  }

  // Clearing down_ means that a key still held gets no release report. XSync with False keeps
  // queued events, but drain then finds no grab for them and drops them.
  VoidResult unregister_all() override {
    Display* d = dpy_.get();
    for (const auto& [key, id] : grabs_)
      for (unsigned extra : lock_variants()) XUngrabKey(d, key.first, key.second | extra, root_);
    grabs_.clear();
    down_.clear();
    XSync(d, False);
    return {};
  }

 private:
  // The map has eight rows of max_keypermod keycodes, and the row number is the modifier bit. With
  // four per row, a match at index 17 is in row 4 and gives 1 << 4 = 16, Mod2Mask.
  unsigned modifier_mask_of(KeySym sym) {
    Display* d = dpy_.get();
    KeyCode code = XKeysymToKeycode(d, sym);
    // Unused slots of the map hold keycode 0, so searching for 0 would match them.
    if (!code) return 0;
    XModifierKeymap* map = XGetModifierMapping(d);
    unsigned mask = 0;
    for (int mod = 0; map && mod < 8; ++mod)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[mod * map->max_keypermod + k] == code) mask |= 1u << mod;
    if (map) XFreeModifiermap(map);
    return mask;
  }

  // The masks used here have to stay the same set that drain keeps from the event state, or
  // lookups in grabs_ would miss.
  static unsigned x_modifiers(unsigned m) {
    unsigned x = 0;
    if (m & kModCtrl) x |= ControlMask;
    if (m & kModAlt) x |= Mod1Mask;
    if (m & kModShift) x |= ShiftMask;
    if (m & kModSuper) x |= Mod4Mask;
    return x;
  }

  // Each combination is grabbed with every state of NumLock and CapsLock,
  // which X counts as modifiers.
  std::vector<unsigned> lock_variants() const {
    std::vector<unsigned> v = {0, LockMask};
    if (num_lock_) {
      v.push_back(num_lock_);
      v.push_back(num_lock_ | LockMask);
    }
    return v;
  }

  // A round trip to the server can move events from the socket into Xlib's own queue, where the
  // descriptor watch does not notice them. QueuedAlready checks that queue without reading, and a
  // non-zero idle_ keeps a second idle source from being added.
  void schedule_drain() {
    if (idle_ || !XEventsQueued(dpy_.get(), QueuedAlready)) return;
    idle_ = g_idle_add(
        [](gpointer p) -> gboolean {
          auto* self = static_cast<X11Shortcuts*>(p);
          // Cleared first, so that a handler that registers a hotkey during drain can schedule
          // another pass.
          self->idle_ = 0;
          self->drain();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  static gboolean on_readable(GIOChannel*, GIOCondition cond, gpointer p) {
    auto* self = static_cast<X11Shortcuts*>(p);
    if (cond & (G_IO_HUP | G_IO_ERR)) {
      // Returning G_SOURCE_REMOVE destroys the source, so its id is forgotten and the destructor
      // does not remove it again.
      self->watch_ = 0;
      return G_SOURCE_REMOVE;
    }
    self->drain();
    return G_SOURCE_CONTINUE;
  }

  void drain() {
    Display* d = dpy_.get();
    // Runs until nothing is pending, since an event left in Xlib's queue would not make the
    // descriptor readable again.
    while (XPending(d)) {
      XEvent ev;
      XNextEvent(d, &ev);
      if (ev.type != KeyPress && ev.type != KeyRelease) continue;
      // Drops lock and mouse button bits: Ctrl with Num Lock on Mod2 arrives as 20 and becomes 4,
      // as stored in grabs_.
      unsigned mods = ev.xkey.state & (ControlMask | Mod1Mask | ShiftMask | Mod4Mask);
      auto it = grabs_.find({ev.xkey.keycode, mods});
      if (ev.type == KeyRelease) {
        // The modifiers may be let go first: a release ends the key whatever they are.
        for (auto d_it = down_.begin(); d_it != down_.end();) {
          if (d_it->first == ev.xkey.keycode) {
            // Copied out because erasing the entry destroys the string the handler needs.
            std::string id = d_it->second;
            d_it = down_.erase(d_it);
            if (handler_) handler_(id, false);
          } else {
            ++d_it;
          }
        }
        continue;
      }
      if (it == grabs_.end()) continue;
      // The insertion fails while the keycode is already held, so one press is reported until its
      // release.
      if (!down_.emplace(ev.xkey.keycode, it->second).second) continue;  // auto-repeat
      if (handler_) handler_(it->second, true);
    }
  }

  x11::ConnectionPtr dpy_;
  Handler handler_;
  ::Window root_ = 0;
  unsigned num_lock_ = 0;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  guint idle_ = 0;
  std::map<std::pair<unsigned, unsigned>, std::string> grabs_;  // (keycode, X modifiers) -> id
  // Keeps the id from the press, because the modifiers at release may no longer lead to the entry
  // in grabs_.
  std::map<unsigned, std::string> down_;                        // keycode -> id while held
};

}  // namespace

Result<std::unique_ptr<GlobalShortcuts>> make_x11_shortcuts(GlobalShortcuts::Handler handler) {
  auto dpy = x11::connect_display();
  if (!dpy) return err(dpy.error());
  return std::unique_ptr<GlobalShortcuts>(std::make_unique<X11Shortcuts>(std::move(*dpy), std::move(handler)));
}

}  // namespace vantorel
