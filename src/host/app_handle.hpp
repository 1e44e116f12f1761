#pragma once
// What modules get of the running application: states, events, windows, folders, exit.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "host/menu.hpp"
#include "host/state_registry.hpp"
#include "host/window.hpp"

namespace wrenly::host {

class AppHandle {
public:
  virtual ~AppHandle() = default;

  virtual StateRegistry& states() = 0;

  // Sends an event to every listener of the page; callable from any thread. Replies and events
  // travel through one queue, so an event emitted before a reply reaches the page first.
  virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;

  // The window with that label, or null.
  virtual Window* window(std::string_view label) = 0;

  // The per-user data folder (XDG data directory joined with the identifier).
  virtual std::expected<std::filesystem::path, std::string> app_data_dir() const = 0;
  // The per-user cache folder (XDG cache directory joined with the identifier).
  virtual std::expected<std::filesystem::path, std::string> app_cache_dir() const = 0;
  // The folder of installed resources.
  virtual std::filesystem::path resource_dir() const = 0;

  // Opens a URL with the desktop's default handler (no scope check: native callers only).
  virtual std::expected<void, std::string> open_url(std::string_view url) = 0;

  // Asks the loop to end with this status; the run-event handler may refuse.
  virtual void request_exit(int code) = 0;
  // Restarts the program; a refusal by the run-event handler does not stop it.
  virtual void request_restart() = 0;

  // Installs the application-wide menu: every window without a menu of its own shows it as its
  // menu bar, and so does any window created later. Activations reach the menu-event handler.
  virtual Result<void> set_app_menu(const Menu&) { return std::unexpected(std::string("menus are not available")); }
  // Creates the tray icon, kept until the process ends. Activations of its menu reach the
  // menu-event handler; its own events go to spec.on_event.
  virtual Result<void> create_tray(TrayIconSpec) { return std::unexpected(std::string("no tray is available")); }
  // Registers a desktop-wide shortcut ("Ctrl+Shift+Space"); its presses and releases reach the
  // builder's shortcut handler. Fails when the combination is taken or no grab can be had.
  virtual Result<void> register_global_shortcut(std::string_view) {
    return std::unexpected(std::string("global shortcuts are not available"));
  }
};

}  // namespace wrenly::host
