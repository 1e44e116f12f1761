#pragma once
// The application menu, the tray icon and its menu, the global shortcut, and what each of their
// items and events does.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/app_handle.hpp"
#include "host/menu.hpp"
#include "core/app_states.hpp"
#include "core/window_manager.hpp"

namespace wrenly::menu_shell {

inline constexpr std::string_view kGlobalShortcut = "Ctrl+Shift+Space";

// The metadata of the standard About items; a fresh value on each call.
host::AboutMetadata about_metadata();

// The label of the items that open the maker's website.
std::string website_label();

// The six submenus of the window's menu bar.
host::Menu app_menu();

// The eight entries of the tray menu; the first names the tray region.
host::Menu tray_menu(std::string_view tray_region_label);

// The tray icon's picture: 32 x 32 RGBA.
std::span<const std::uint8_t> tray_icon_rgba();

// A copy of the latest tray anchor.
std::optional<window_manager::TrayAnchor> last_anchor(lib::AppTrayState& tray);

// Carries out one activation of a menu item of either menu. Unknown ids do nothing.
void handle_menu_action(host::AppHandle& app, lib::AppTrayState& tray, std::string_view id);

// Every tray event records its position; the release of a left click toggles the window.
void handle_tray_event(host::AppHandle& app, const host::TrayEvent& event);

// A press toggles the window beside the last tray anchor; a release does nothing.
void handle_global_shortcut(host::AppHandle& app, std::string_view shortcut, host::ShortcutState state);

}  // namespace wrenly::menu_shell
