#include "core/platform.hpp"

#include <cstdlib>
#include <optional>

#include "host/command_table.hpp"
#include "support/unicode.hpp"

namespace wrenly::platform {
namespace {

// A variable that is set and holds valid UTF-8.
std::optional<std::string> text_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !support::unicode::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::string linux_session_type() {
  if (auto type = text_var("XDG_SESSION_TYPE"); type && !type->empty()) {
    if (support::unicode::ascii_iequals(*type, "x11")) return "x11";
    if (support::unicode::ascii_iequals(*type, "wayland")) return "wayland";
    return "unknown";
  }
  if (text_var("WAYLAND_DISPLAY")) return "wayland";
  if (text_var("DISPLAY")) return "x11";
  return "unknown";
}

nlohmann::ordered_json get_platform_info() {
  std::string session = linux_session_type();
  bool wayland = session == "wayland";
  nlohmann::ordered_json info;
  info["os"] = "linux";
  info["trayRegionLabel"] = "System tray";
  info["panelModeMenuLabel"] = "System Tray Panel";
  info["hideToTrayLabel"] = "Hide to System Tray";
  info["trayTooltip"] = wayland ? "Wrenly \u2014 left-click tray icon for menu (Wayland)"
                                : "Wrenly \u2014 click to open from the system tray";
  info["usesOverlayTitlebar"] = false;
  info["hideInAppTitlebarWhenWindowed"] = true;
  info["supportsActiveWindowContext"] = true;
  info["supportsClipboardContext"] = true;
  info["supportsAccessibilitySettings"] = false;
  info["linuxSessionType"] = session;
  info["trayLeftClickOpensMenu"] = wayland;
  return info;
}

void register_commands(host::CommandTable& table) {
  table.add({.name = "get_platform_info",
             .lane = host::Lane::Command,
             .args = {},
             .injected = {},
             .handler = [](host::AppHandle&, const support::args::Args&) -> host::CommandResult {
               return get_platform_info();
             }});
}

}  // namespace wrenly::platform
