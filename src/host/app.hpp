#pragma once
// The window shell: builds the application from a builder and a context, runs the GTK loop.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/acl.hpp"
#include "host/app_handle.hpp"
#include "host/assets.hpp"
#include "host/command_table.hpp"
#include "host/menu.hpp"
#include "host/state_registry.hpp"
#include "host/window.hpp"

namespace wrenly::host {

// Window settings in logical pixels, as the static configuration gives them.
struct WindowSettings {
  std::string label = "main";
  std::string url = "index.html";
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height, max_width, max_height;
  bool visible = true;
  bool always_on_top = false;
  bool decorations = true;
  bool resizable = true;
  bool focus = true;
  bool maximized = false;
  bool fullscreen = false;
  bool skip_taskbar = false;
  bool incognito = false;
};

// What the shell needs of the application context.
struct ShellContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowSettings> windows;
  std::vector<std::string> asset_scope;  // patterns with $APPDATA, $TEMP, $HOME
  AssetTable assets;
  std::span<const std::uint8_t> default_icon_rgba;  // 32 x 32, RGBA, not premultiplied
  int default_icon_size = 32;
  Acl permissions;
  std::filesystem::path resource_dir;
};

struct RunEvent {
  enum class Kind { Ready, ExitRequested, Exit };
  Kind kind = Kind::Ready;
  int code = 0;
  bool restart = false;  // the exit request of a restart, which proceeds even when refused
  mutable bool exit_prevented = false;
};

struct ShellOptions {
  bool automation = false;  // started by WebKitWebDriver
};

struct AppBuilder {
  StateRegistry states;
  CommandTable commands;
  std::function<void(AppHandle&, std::string_view menu_id)> on_menu_event;
  std::function<void(AppHandle&, Window&, const WindowEvent&)> on_window_event;
  std::function<void(AppHandle&, const RunEvent&)> on_run_event;
  // Presses and releases of registered global shortcuts, on the main thread.
  std::function<void(AppHandle&, std::string_view shortcut, ShortcutState)> on_global_shortcut;
  // A window's web process ended without being asked to (`reason`: "crashed" or "exceeded its
  // memory limit"); the shell loads the page again. Main thread.
  std::function<void(AppHandle&, std::string_view window_label, std::string_view reason)> on_page_process_ended;
  // Runs once on the main thread when the loop is ready and the windows exist.
  std::function<std::expected<void, std::string>(AppHandle&)> setup;
};

// Builds the application and runs the loop; returns the exit status. Start-up failures
// throw std::runtime_error with their text.
int run_application(std::unique_ptr<AppBuilder> builder, ShellContext context, ShellOptions options);

}  // namespace wrenly::host
