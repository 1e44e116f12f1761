/*
 * Grabs key combinations on the X11 root window and reports their presses and releases to one
 * sink. add() turns an accelerator into a keycode and modifier mask, grabs it and records it in
 * grabs_; filter() then matches raw key events against that list and posts the sink call to the
 * main thread. The held flag of each entry pairs one press with one release, and the destructor
 * undoes both filter and grabs.
 */
#include "host/x11_shortcut.hpp"

#include "host/main_thread.hpp"

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace wrenly::host {
namespace {

// NumLock is Mod2 on common layouts; with CapsLock that gives four variants of each grab.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// The modifiers that tell shortcuts apart; lock bits are masked out. Ctrl+Shift pressed with
// NumLock on arrives as Control, Shift and Mod2, and the mask reduces it to the stored Control and
// Shift.
constexpr unsigned kRelevant = ControlMask | ShiftMask | Mod1Mask | Mod4Mask;

unsigned x_modifiers(unsigned modifiers) {
  unsigned m = 0;
  if (modifiers & kControl) m |= ControlMask;
  if (modifiers & kShift) m |= ShiftMask;
  if (modifiers & kAlt) m |= Mod1Mask;
  if (modifiers & kSuper) m |= Mod4Mask;
  return m;
}

}  // namespace

X11Shortcuts::X11Shortcuts(Sink sink) : sink_(std::move(sink)) {}

X11Shortcuts::~X11Shortcuts() {
  GdkDisplay* display = gdk_display_get_default();
  // GDK holds a bare pointer to this object, so the filter must go before the object does.
  if (filtering_) gdk_window_remove_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = gdk_x11_display_get_xdisplay(display);
  ::Window root = DefaultRootWindow(x);
  gdk_x11_display_error_trap_push(display);
  for (const auto& g : grabs_)
    for (unsigned v : kLockVariants) XUngrabKey(x, g.keycode, g.modifiers | v, root);
  gdk_x11_display_error_trap_pop_ignored(display);
}

Result<void> X11Shortcuts::add(std::string_view accelerator) {
  auto parsed = parse_accelerator(accelerator);
  if (!parsed) return std::unexpected(parsed.error());
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display))
    return std::unexpected(std::string("global shortcuts need an X11 display"));
  Display* x = gdk_x11_display_get_xdisplay(display);
  guint keyval = gdk_keyval_from_name(parsed->key.c_str());
  // An unknown key name gives GDK_KEY_VoidSymbol, and a key the current layout lacks gives keycode
  // 0; both end in the same error.
  KeyCode keycode = keyval == GDK_KEY_VoidSymbol ? 0 : XKeysymToKeycode(x, keyval);
  if (keycode == 0) return std::unexpected("no key on this keyboard for " + std::string(accelerator));
  unsigned mods = x_modifiers(parsed->modifiers);
  ::Window root = DefaultRootWindow(x);
  // Held keys then repeat as presses without releases in between.
  Bool detectable = False;
  XkbSetDetectableAutoRepeat(x, True, &detectable);

  // A taken combination answers BadAccess asynchronously: trap errors and sync.
  gdk_x11_display_error_trap_push(display);
  for (unsigned v : kLockVariants) XGrabKey(x, keycode, mods | v, root, False, GrabModeAsync, GrabModeAsync);
  XSync(x, False);
  int error = gdk_x11_display_error_trap_pop(display);
  if (error != 0) {
    // Some of the four variants may have been granted before one failed, so all are released; a
    // second trap absorbs errors from that.
    gdk_x11_display_error_trap_push(display);
    for (unsigned v : kLockVariants) XUngrabKey(x, keycode, mods | v, root);
    XSync(x, False);
    gdk_x11_display_error_trap_pop_ignored(display);
    if (error == BadAccess) return std::unexpected("the shortcut " + std::string(accelerator) + " is taken by another program");
    return std::unexpected("the shortcut " + std::string(accelerator) + " could not be grabbed (X error " +
                           std::to_string(error) + ")");
  }
  grabs_.push_back(Grab{std::string(accelerator), keycode, mods, false});
  if (!filtering_) {
    gdk_window_add_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
    filtering_ = true;
  }
  return {};
}

GdkFilterReturn X11Shortcuts::filter(GdkXEvent* xevent, GdkEvent*, gpointer p) {
  auto* self = static_cast<X11Shortcuts*>(p);
  auto* e = static_cast<XEvent*>(xevent);
  if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
  const XKeyEvent& key = e->xkey;
  for (auto& g : self->grabs_) {
    // Several entries may share a key, such as Ctrl+K and Ctrl+Shift+K, so a mismatch moves on to
    // the next entry.
    if (static_cast<int>(key.keycode) != g.keycode) continue;
    if (e->type == KeyPress) {
      if ((key.state & kRelevant) != g.modifiers) continue;
      // Held keys repeat as further presses (detectable auto-repeat): only the first counts.
      if (g.held) return GDK_FILTER_REMOVE;
      g.held = true;
      // The name is copied because `g` may have moved by the time the call runs, if add() has
      // grown grabs_.
      main_thread::post([self, name = g.accelerator] {
        if (self->sink_) self->sink_(name, ShortcutState::Pressed);
      });
      return GDK_FILTER_REMOVE;
    }
    // The release counts whatever modifiers are still down.
    if (!g.held) continue;
    g.held = false;
    main_thread::post([self, name = g.accelerator] {
      if (self->sink_) self->sink_(name, ShortcutState::Released);
    });
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace wrenly::host
