#pragma once
// A window of the shell as modules see it. Sizes and positions are physical pixels: a size set is
// the inner size, a position the outer top-left corner. A size read is what the window is about
// to be: a size just set counts before the desktop has applied it. Every operation may be called
// from any thread; the shell carries it out on the main thread.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace wrenly::host {

template <class T>
using Result = std::expected<T, std::string>;

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

struct Monitor {
  PhysicalPosition position;
  PhysicalSize size;
  double scale_factor = 1.0;
  bool operator==(const Monitor&) const = default;
};

class Window {
public:
  virtual ~Window() = default;
  virtual std::string label() const = 0;

  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> set_decorations(bool on) = 0;
  virtual Result<void> set_resizable(bool on) = 0;
  virtual Result<void> set_always_on_top(bool on) = 0;
  virtual Result<void> set_min_size(std::optional<PhysicalSize> size) = 0;
  virtual Result<void> set_max_size(std::optional<PhysicalSize> size) = 0;
  virtual Result<void> set_size(PhysicalSize inner) = 0;
  virtual Result<void> set_position(PhysicalPosition outer) = 0;
  virtual Result<void> center() = 0;
  virtual Result<void> set_fullscreen(bool on) = 0;
  virtual Result<void> minimize() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> start_dragging() = 0;

  virtual Result<bool> is_visible() = 0;
  virtual Result<bool> is_fullscreen() = 0;
  virtual Result<bool> is_maximized() = 0;
  virtual Result<PhysicalSize> inner_size() = 0;
  virtual Result<PhysicalSize> outer_size() = 0;
  virtual Result<PhysicalPosition> outer_position() = 0;
  virtual Result<std::optional<Monitor>> current_monitor() = 0;
  virtual Result<std::optional<Monitor>> primary_monitor() = 0;
  virtual Result<std::vector<Monitor>> available_monitors() = 0;
};

// Events the shell reports for a window.
struct WindowEvent {
  enum class Kind { Resized, Moved, CloseRequested, FullscreenChanged, Focused };
  Kind kind = Kind::Resized;
  PhysicalSize size;        // Resized
  bool fullscreen = false;  // FullscreenChanged
  bool focused = false;     // Focused
  // CloseRequested: set by a handler to keep the window open.
  mutable bool close_prevented = false;
};

}  // namespace wrenly::host
