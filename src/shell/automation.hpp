#pragma once
// Acting on the desktop: a screenshot of the whole screen, a click at a position, typing into
// the focused window; and the accessibility questions, which on this platform always pass.
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace wrenly::host { class AppHandle; class CommandTable; }

namespace wrenly::automation {

inline constexpr std::chrono::milliseconds kCaptureTimeLimit{20000};
inline constexpr const char* kScreenshotFile = "screenshot.png";
inline constexpr const char* kNoScreenshotTool = "No screenshot utility found (grim, gnome-screenshot, or import)";

// The path text of "<cache dir>/screenshot.png", written anew by the first tool that works.
std::expected<std::string, std::string> capture_screen(host::AppHandle& app);

// Left click at (x, y): libxdo, else `xdotool`.
std::expected<void, std::string> simulate_click(int x, int y);

// Types the text: libxdo, else `wtype`, else `xdotool`. A route that may have typed part of the
// text is not followed by another one.
std::expected<void, std::string> simulate_typing(std::string_view text);

// capture_screen, simulate_click, simulate_typing, check_accessibility_permissions,
// request_accessibility_permissions.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::automation
