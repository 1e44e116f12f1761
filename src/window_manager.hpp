#pragma once
// Window modes of the window "main" and their managed state.
#include <optional>
#include <string>

#include "support/guarded.hpp"

namespace wrenly::window_manager {

enum class WindowMode { Panel, Floating, Windowed, Fullscreen };

// Where the tray icon was last touched, in physical pixels.
struct TrayAnchor {
  double x = 0, y = 0;
  double width = 22.0, height = 22.0;
  // An anchor counts only away from the screen's origin corner.
  bool present() const { return x > 1.0 || y > 1.0; }
};

const char* mode_name(WindowMode mode);

struct WindowRuntimeState {
  support::Guarded<bool> user_resized{false};
  support::Guarded<WindowMode> mode{WindowMode::Panel};
};

}  // namespace wrenly::window_manager
