/*
 * Builds default settings whose workspace root is HOME, else USERPROFILE, else the current
 * directory, else "/", each tried when those before it are unset or fail.
 */
#include "agent_settings.hpp"

#include <cstdlib>
#include <filesystem>

namespace wrenly::agent_settings {

std::string default_workspace_root() {
  if (const char* home = std::getenv("HOME")) return home;
  if (const char* profile = std::getenv("USERPROFILE")) return profile;
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec) return cwd.string();
  return "/";
}

AgentSettings default_settings() {
  AgentSettings s;
  s.workspace_root = default_workspace_root();
  return s;
}

}  // namespace wrenly::agent_settings
