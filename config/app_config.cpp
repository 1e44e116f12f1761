/*
 * Builds the context the program starts with from constants and two texts, and works out where
 * installed resources lie. The development address, the version and the window patterns of the
 * grants are checked in that order, and the first failure is returned as text in place of a
 * context. The resource lookup is separate and shares no state with the build.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <system_error>

#include <glib.h>

#include "config/build_settings.hpp"
#include "config/permissions.hpp"
#include "host/scope.hpp"

namespace wrenly::config {
namespace {

std::expected<void, std::string> check_url(std::string_view text) {
  const std::string owned(text);
  // GLib allocates the error when the check fails; its text is copied into the message before it
  // is freed here.
  GError* error = nullptr;
  if (g_uri_is_valid(owned.c_str(), G_URI_FLAGS_NONE, &error)) return {};
  std::string message = "invalid development server address `" + owned + "`";
  if (error != nullptr) {
    message += ": ";
    message += error->message;
    g_error_free(error);
  }
  return std::unexpected(message);
}

std::expected<void, std::string> check_window_patterns(const host::Acl& acl) {
  for (const auto& [key, entries] : acl.allowed) {
    for (const host::GrantEntry& entry : entries) {
      // Window and webview patterns go through the same parser, so a malformed one stops the build
      // here, with the grant's key in the message.
      for (const auto* list : {&entry.windows, &entry.webviews}) {
        for (const std::string& pattern : *list) {
          if (auto parsed = host::parse_wildcard(pattern); !parsed) {
            return std::unexpected("invalid grant of " + key + ": " + parsed.error());
          }
        }
      }
    }
  }
  return {};
}

}  // namespace


std::expected<AppContext, std::string> build_context(host::AssetTable assets) {
  return build_context(assets, ContextTexts{});
}

std::expected<AppContext, std::string> build_context(host::AssetTable assets, const ContextTexts& texts) {
  AppConfig config;
  config.product_name = std::string(kProductName);
  config.version = std::string(texts.version);
  config.identifier = std::string(kIdentifier);

  config.windows = {WindowConfig{}};

  config.security = SecurityConfig{};

  if (auto url = check_url(texts.dev_url); !url) return std::unexpected(url.error());

  config.build.dev_url = std::string(texts.dev_url);
  config.build.frontend_dist = "../dist";
  config.icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                       "icons/icon.icns", "icons/icon.ico"};
  config.updater = UpdaterConfig{
      .active = true,
      .dialog = false,
      .endpoints = {std::string(build::kStableManifestUrl)},
      .pubkey = std::string(build::kUpdatePublicKey),
  };

  // The configuration keeps the version as text, while the package holds the parsed form.
  auto version = parse_semver(texts.version);
  if (!version) return std::unexpected(version.error());
  // Copies the product name out of `config`, so it has to come before `config` is moved into the
  // result.
  PackageInfo package{
      .name = config.product_name,
      .version = std::move(*version),
      .authors = std::string(build::kMakerName),
      .description = "Wrenly Desktop Assistant \u2014 alpha",
      .package_name = "wrenly-desktop",
  };

  host::Acl permissions = build_permissions();
  if (auto checked = check_window_patterns(permissions); !checked) {
    return std::unexpected(checked.error());
  }

  return AppContext{
      .config = std::move(config),
      .package = std::move(package),
      .assets = assets,
      .default_icon = default_window_icon(),
      .permissions = std::move(permissions),
  };
}

// From "/opt/app/bin/" the slash is dropped first, since parent_path() would otherwise give
// "/opt/app/bin" itself; the folder tried is then "/opt/app/lib/<product>". Only that one is
// tested for existence, the two fallbacks are returned untested.
std::filesystem::path resource_dir_for(const std::filesystem::path& exe_dir, const char* appdir_env,
                                       std::string_view product_name) {
  namespace fs = std::filesystem;
  const std::string product(product_name);
  fs::path dir = exe_dir;
  if (!dir.has_filename() && dir.has_parent_path()) dir = dir.parent_path();  // "…/bin/" → "…/bin"
  const fs::path beside = dir.parent_path() / "lib" / product;
  // With an error code, a failing lookup counts as absent instead of throwing.
  std::error_code ec;
  if (fs::exists(beside, ec)) return beside;
  // An empty APPDIR is treated like an unset one.
  if (appdir_env != nullptr && *appdir_env != '\0') return fs::path(appdir_env) / "usr/lib" / product;
  return fs::path("/usr/lib") / product;
}

}  // namespace wrenly::config
