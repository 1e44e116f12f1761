#include "core/menu_shell.hpp"

#include "config/build_settings.hpp"
#include "config/tray_icon.hpp"

namespace wrenly::menu_shell {
namespace {

using host::MenuItem;
using window_manager::WindowMode;

constexpr double kAnchorSide = 22.0;

std::string website_url() { return std::string(config::build::kMakerWebsiteUrl); }

MenuItem about() { return MenuItem::about_item("About Wrenly", about_metadata()); }

void quit(host::AppHandle& app) {
  (void)app.states().get<lib::AppLifecycleState>().set(true);
  app.request_exit(0);
}

}  // namespace

host::AboutMetadata about_metadata() {
  host::AboutMetadata m;
  m.name = "Wrenly";
  m.version = "0.1.0";
  m.copyright = "Made by " + std::string(config::build::kMakerName);
  m.credits = website_url() + "\n\n" + "\U0001F999 Local llama models \u00B7 \U0001F344 Desktop assistant";
  return m;
}

std::string website_label() {
  // The site's host name, as the address names it.
  std::string host = website_url();
  if (auto scheme = host.find("://"); scheme != std::string::npos) host.erase(0, scheme + 3);
  if (auto slash = host.find('/'); slash != std::string::npos) host.erase(slash);
  return "Visit " + host;
}

host::Menu app_menu() {
  using K = MenuItem::Kind;
  return {
      MenuItem::submenu("Wrenly", {about(), MenuItem::item("visit_website", website_label()), MenuItem::separator(),
                                   MenuItem::item("quit", "Quit Wrenly", "CmdOrCtrl+Q")}),
      MenuItem::submenu("File", {MenuItem::item("new_chat", "New Chat", "CmdOrCtrl+N"), MenuItem::separator(),
                                 MenuItem::item("show_overlay", "Show Wrenly", "CmdOrCtrl+Shift+Space"),
                                 MenuItem::item("hide_to_tray", "Hide to System Tray", "CmdOrCtrl+W"),
                                 MenuItem::separator(),
                                 MenuItem::item("open_knowledge", "Knowledge & Skills\u2026"),
                                 MenuItem::item("open_settings", "Settings\u2026", "CmdOrCtrl+,")}),
      MenuItem::submenu("Edit", {MenuItem::standard(K::Undo), MenuItem::standard(K::Redo), MenuItem::separator(),
                                 MenuItem::standard(K::Cut), MenuItem::standard(K::Copy), MenuItem::standard(K::Paste),
                                 MenuItem::separator(), MenuItem::standard(K::SelectAll)}),
      MenuItem::submenu("View", {MenuItem::item("mode_panel", "System Tray Panel"),
                                 MenuItem::item("mode_floating", "Pop Out (Floating)"),
                                 MenuItem::item("mode_windowed", "Windowed"),
                                 MenuItem::item("mode_fullscreen", "Fullscreen"), MenuItem::separator(),
                                 MenuItem::item("toggle_overlay", "Toggle Visibility"), MenuItem::separator(),
                                 MenuItem::item("cycle_theme", "Cycle Theme")}),
      MenuItem::submenu("Window", {MenuItem::item("hide_to_tray", "Hide to System Tray", "CmdOrCtrl+W"),
                                   MenuItem::separator(), MenuItem::standard(K::Minimize)}),
      MenuItem::submenu("Help", {MenuItem::item("visit_website_help", website_label()), about()}),
  };
}

host::Menu tray_menu(std::string_view tray_region_label) {
  return {
      MenuItem::item("show", "\U0001F999 Show " + std::string(tray_region_label)),
      MenuItem::item("mode_floating", "Pop Out Window"),
      MenuItem::item("settings", "\U0001F344 Settings"),
      MenuItem::separator(),
      MenuItem::item("visit_website", website_label()),
      MenuItem::item("about", "About Wrenly"),
      MenuItem::separator(),
      MenuItem::item("quit", "Quit Wrenly"),
  };
}

std::span<const std::uint8_t> tray_icon_rgba() { return config::tray_icon(); }

std::optional<window_manager::TrayAnchor> last_anchor(lib::AppTrayState& tray) {
  auto anchor = tray.get();
  if (!anchor) return std::nullopt;
  return *anchor;
}

void handle_menu_action(host::AppHandle& app, lib::AppTrayState& tray, std::string_view id) {
  auto anchor = last_anchor(tray);
  if (id == "show" || id == "mode_panel" || id == "show_overlay" || id == "show_overlay_view") {
    window_manager::show_wrenly(app, WindowMode::Panel, anchor);
  } else if (id == "mode_floating") {
    window_manager::show_wrenly(app, WindowMode::Floating, anchor);
  } else if (id == "mode_windowed") {
    window_manager::show_wrenly(app, WindowMode::Windowed, std::nullopt);
  } else if (id == "mode_fullscreen") {
    window_manager::show_wrenly(app, WindowMode::Fullscreen, std::nullopt);
  } else if (id == "toggle_overlay") {
    window_manager::toggle_wrenly(app, anchor);
  } else if (id == "hide_to_tray") {
    window_manager::hide_main_window(app);
  } else if (id == "settings" || id == "open_settings") {
    window_manager::show_wrenly(app, WindowMode::Panel, last_anchor(tray));
    app.emit("menu-open-settings", nullptr);
  } else if (id == "new_chat") {
    app.emit("menu-new-chat", nullptr);
  } else if (id == "about") {
    app.emit("menu-show-about", nullptr);
  } else if (id == "cycle_theme") {
    app.emit("menu-cycle-theme", nullptr);
  } else if (id == "open_knowledge") {
    app.emit("menu-open-knowledge", nullptr);
  } else if (id == "visit_website" || id == "visit_website_help") {
    (void)app.open_url(website_url());
  } else if (id == "quit") {
    quit(app);
  }
}

void handle_tray_event(host::AppHandle& app, const host::TrayEvent& event) {
  window_manager::TrayAnchor anchor{event.x, event.y, kAnchorSide, kAnchorSide};
  (void)app.states().get<lib::AppTrayState>().set(anchor);
  if (event.kind == host::TrayEvent::Kind::Click && event.button == host::TrayEvent::Button::Left &&
      event.state == host::TrayEvent::ButtonState::Up)
    window_manager::toggle_wrenly(app, anchor);
}

void handle_global_shortcut(host::AppHandle& app, std::string_view, host::ShortcutState state) {
  if (state != host::ShortcutState::Pressed) return;
  window_manager::toggle_wrenly(app, last_anchor(app.states().get<lib::AppTrayState>()));
}

}  // namespace wrenly::menu_shell
