/*
 * Picks base folders from environment variables, with fallbacks below the home folder. Nothing is
 * cached or created here, so a returned path need not exist.
 */
#include "support/xdg.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace wrenly::support::xdg {
namespace {

// An unset, empty or relative variable is ignored. The home folder is looked up only then, so its
// error cannot spoil a usable variable.
std::expected<std::filesystem::path, std::string> base(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v && *v == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return std::unexpected(h.error());
  return *h / fallback;
}

}  // namespace

std::expected<std::filesystem::path, std::string> home() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  // Reached when HOME is unset or empty; the path copies the text out of getpwuid's static
  // storage.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
    return std::filesystem::path(pw->pw_dir);
  return std::unexpected(std::string("The home folder could not be determined."));
}

std::expected<std::filesystem::path, std::string> data_home() { return base("XDG_DATA_HOME", ".local/share"); }

std::expected<std::filesystem::path, std::string> cache_home() { return base("XDG_CACHE_HOME", ".cache"); }

// Unlike the XDG variables, a relative TMPDIR is accepted as it stands.
std::filesystem::path temp() {
  if (const char* t = std::getenv("TMPDIR"); t && *t) return std::filesystem::path(t);
  return "/tmp";
}

}  // namespace wrenly::support::xdg
