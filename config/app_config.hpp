#pragma once
// The program's static configuration and the application context built from it at start-up.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/default_icon.hpp"
#include "host/acl.hpp"
#include "host/assets.hpp"

#include "support/semver.hpp"

namespace wrenly::config {

// Semantic versions, shared with the updater.
using support::semver::SemVer;
using support::semver::parse_semver;
using support::semver::compare_semver;

// ---- the configuration ----

inline constexpr std::string_view kProductName = "Wrenly";
inline constexpr std::string_view kVersion = "0.2.0-1";
inline constexpr std::string_view kIdentifier = "com.dovazorezire.wrenly";
inline constexpr std::string_view kDevUrl = "http://localhost:1420/";

// Sizes in logical pixels.
struct WindowConfig {
  std::string label = "main";
  bool create = true;
  std::string url = "index.html";
  std::string title = std::string(kProductName);
  double width = 600;
  double height = 920;
  double min_width = 480;
  double min_height = 400;
  double max_width = 1600;
  double max_height = 1200;
  std::optional<double> x;
  std::optional<double> y;
  bool visible = false;
  bool always_on_top = true;
  bool always_on_bottom = false;
  bool decorations = true;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool focus = true;
  bool focusable = true;
  bool center = false;
  bool fullscreen = false;
  bool maximized = false;
  bool skip_taskbar = false;
  bool transparent = false;
  bool shadow = true;
  bool visible_on_all_workspaces = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool javascript_disabled = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none
  std::optional<std::string> dev_csp;  // none
  bool asset_protocol_enabled = false; // the shell registers the scheme regardless
  // Path globs; "$APPDATA", "$TEMP" and "$HOME" stand for those folders.
  std::vector<std::string> asset_scope{"$APPDATA/**", "$TEMP/**", "$HOME/**"};
};

struct BuildConfig {
  std::string dev_url = std::string(kDevUrl);  // never read at run time
  std::string frontend_dist = "../dist";       // a folder: the page comes from the embedded assets
};

struct UpdaterConfig {
  bool active = true;
  bool dialog = false;
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
};

struct AppConfig {
  std::string product_name = std::string(kProductName);
  std::string version = std::string(kVersion);
  std::string identifier = std::string(kIdentifier);
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> icon_files;
  UpdaterConfig updater;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Everything the shell takes at start-up; read-only once built.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  host::AssetTable assets;
  std::span<const std::uint8_t, kDefaultIconBytes> default_icon;
  host::Acl permissions;
};

// The texts that are parsed while the context is built.
struct ContextTexts {
  std::string_view version = kVersion;
  std::string_view dev_url = kDevUrl;
};

// Builds the context; an unparsable version, development address or window pattern is an error.
std::expected<AppContext, std::string> build_context(host::AssetTable assets);
std::expected<AppContext, std::string> build_context(host::AssetTable assets, const ContextTexts& texts);

// The folder of installed resources: "lib/<product>" beside the executable's folder when it
// exists, else "<APPDIR>/usr/lib/<product>" when APPDIR is set, else "/usr/lib/<product>".
std::filesystem::path resource_dir_for(const std::filesystem::path& exe_dir, const char* appdir_env,
                                       std::string_view product_name);

}  // namespace wrenly::config
