#pragma once
// Desktop-wide shortcuts through passive key grabs on the X11 root window.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gdk/gdk.h>

#include "host/menu.hpp"
#include "host/window.hpp"

namespace wrenly::host {

class X11Shortcuts {
public:
  // Called on the main thread, after the event filter has returned.
  using Sink = std::function<void(const std::string& accelerator, ShortcutState state)>;

  explicit X11Shortcuts(Sink sink);
  ~X11Shortcuts();
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  // Grabs the combination with every lock-key variant. Fails when the display is not X11, the
  // key is unknown, or another client holds the combination (nothing stays grabbed then).
  Result<void> add(std::string_view accelerator);

private:
  struct Grab {
    std::string accelerator;
    int keycode = 0;
    unsigned modifiers = 0;  // X modifier mask
    bool held = false;
  };
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);

  Sink sink_;
  std::vector<Grab> grabs_;
  bool filtering_ = false;
};

}  // namespace wrenly::host
