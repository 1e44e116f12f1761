#pragma once
// Window modes of the window "main": recording, applying, placing, showing and hiding, and the
// page's window commands.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/window.hpp"
#include "support/guarded.hpp"

namespace wrenly::host {
class AppHandle;
class CommandTable;
}  // namespace wrenly::host

namespace wrenly::window_manager {

enum class WindowMode : std::uint8_t { Panel, Floating, Windowed, Fullscreen };

// Where the tray icon was last touched, in physical pixels.
struct TrayAnchor {
  double x = 0, y = 0;
  double width = 22.0, height = 22.0;
  // An anchor counts only away from the screen's origin corner.
  bool present() const { return x > 1.0 || y > 1.0; }
  bool operator==(const TrayAnchor&) const = default;
};

// The wire name: "panel", "floating", "windowed", "fullscreen".
const char* mode_name(WindowMode mode);

// The mode a set_window_mode text asks for: exact wire names of the three other modes, Panel
// for every other text.
WindowMode mode_from_text(std::string_view text);

inline constexpr host::PhysicalSize kMinSize{520, 420};
inline constexpr host::PhysicalSize kMaxSize{1600, 1200};
inline constexpr host::PhysicalSize kPanelSize{600, 920};
inline constexpr host::PhysicalSize kLargeSize{1283, 858};

// The size a mode gives the window; Fullscreen has none.
std::optional<host::PhysicalSize> nominal_size(WindowMode mode);

struct WindowRuntimeState {
  support::Guarded<bool> user_resized{false};
  support::Guarded<WindowMode> mode{WindowMode::Panel};
  // Set when the window reports fullscreen; cleared by every application of a mode. Only a
  // window that has been fullscreen can be taken out of it.
  support::Guarded<bool> fullscreen_seen{false};
};

// Records the mode and applies its properties, size and place; the first failure is returned.
host::Result<WindowMode> apply_window_mode(host::AppHandle& app, WindowMode mode, std::optional<TrayAnchor> anchor);
host::Result<void> apply_min_max_size(host::Window& window);
// Windowed only: shows and focuses the window. Failures are ignored.
void sync_platform_shell(host::AppHandle& app, WindowMode mode);

host::Result<void> position_panel(host::Window& window, std::optional<TrayAnchor> anchor);
// Top-right corner of the window's monitor.
host::Result<void> position_panel_default(host::Window& window);
// Centred under the anchor, kept 8 px inside the sides of the monitor that holds it.
host::Result<void> position_panel_near_tray(host::Window& window, const TrayAnchor& anchor);

// These report nothing: each failed step is dropped and the next one runs.
void show_wrenly(host::AppHandle& app, WindowMode mode, std::optional<TrayAnchor> anchor);
void toggle_wrenly(host::AppHandle& app, std::optional<TrayAnchor> anchor);
void hide_main_window(host::AppHandle& app);

// ---- the page's window commands ----

// Applies the mode the text names and answers the text as sent.
host::Result<std::string> set_window_mode(host::AppHandle& app, const std::string& mode);
std::string get_window_mode(host::AppHandle& app);
host::Result<void> fit_window_to_content(host::AppHandle& app, std::uint32_t content_width,
                                         std::uint32_t content_height, bool force);
void mark_window_user_resized(host::AppHandle& app);

void register_commands(host::CommandTable& table);

}  // namespace wrenly::window_manager
