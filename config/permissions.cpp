/*
 * Turns a fixed table of built-in commands into the access list that goes into the application
 * context. Each module and command pair becomes one key, and all keys get a copy of the same
 * grant, limited to the main window's pattern and local origin. The addresses the opener may use
 * are kept apart, in a scope for the whole module, so they apply beside the grants and not inside
 * them.
 */
#include "config/permissions.hpp"

#include <array>
#include <initializer_list>
#include <string>

namespace wrenly::config {
namespace {

// Holds views only: the names are string literals, and the command lists live as long as the
// static table that is initialized with them.
struct ModuleGrants {
  std::string_view module;
  std::initializer_list<std::string_view> commands;
};

// Granted built-ins, module by module.
const std::array<ModuleGrants, 12>& granted_modules() {
  // The array size has to follow the number of modules: one too many does not compile, while one
  // too few would leave an empty entry that grants nothing.
  static const std::array<ModuleGrants, 12> modules{{
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
        "supports_multiple_windows", "version", "shell_version"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new",
        "popup", "prepend", "remove", "remove_at", "set_accelerator", "set_as_app_menu",
        "set_as_help_menu_for_nsapp", "set_as_window_menu", "set_as_windows_menu_for_nsapp",
        "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
      {"path",
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
        "resolve_directory"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
        "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
        "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name", "available_monitors", "current_monitor", "cursor_position",
        "get_all_windows", "hide", "inner_position", "inner_size", "internal_toggle_maximize",
        "is_always_on_top", "is_closable", "is_decorated", "is_enabled", "is_focused",
        "is_fullscreen", "is_maximizable", "is_maximized", "is_minimizable", "is_minimized",
        "is_resizable", "is_visible", "minimize", "monitor_from_point", "outer_position",
        "outer_size", "primary_monitor", "scale_factor", "scene_identifier", "start_dragging",
        "theme", "title", "toggle_maximize"}},
      {"dialog", {"message", "open", "save"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
  }};
  return modules;
}

}  // namespace

host::Acl build_permissions() {
  // No scope of its own and no webview patterns: the grant is tied to windows alone. The pattern
  // is parsed later, when the context is built.
  const host::GrantEntry entry{
      .scope = std::nullopt,
      .windows = {std::string(kMainWindowPattern)},
      .webviews = {},
      .local_origin = true,
  };

  host::Acl acl;
  for (const ModuleGrants& grants : granted_modules()) {
    for (std::string_view command : grants.commands) {
      // For module "event" and command "listen" the key is the built-in prefix followed by
      // "event|listen". A lookup has to build its key the same way to find the grant.
      std::string key = std::string(host::kBuiltinPrefix) + std::string(grants.module) + "|" +
                        std::string(command);
      acl.allowed.emplace(std::move(key), std::vector<host::GrantEntry>{entry});
    }
  }

  host::Scope opener;
  // Each pattern becomes a JSON object with the single member "url", such as {"url": "tel:*"}.
  // Schemes outside these four, "file:" for one, have no entry.
  for (std::string_view pattern : {"mailto:*", "tel:*", "http://*", "https://*"}) {
    opener.allowed.push_back(nlohmann::json{{"url", pattern}});
  }
  acl.global_scopes.emplace("opener", std::move(opener));
  // The table above names built-ins only, so the program's own commands get no key in this list.
  acl.own_commands_checked = false;
  return acl;
}

}  // namespace wrenly::config
