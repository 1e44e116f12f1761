#pragma once
// The user's base folders, read from the environment on each call.
#include <expected>
#include <filesystem>
#include <string>

namespace wrenly::support::xdg {

// $XDG_DATA_HOME when absolute, else $HOME/.local/share.
std::expected<std::filesystem::path, std::string> data_home();
// $XDG_CACHE_HOME when absolute, else $HOME/.cache.
std::expected<std::filesystem::path, std::string> cache_home();
// $HOME, else the account's home folder.
std::expected<std::filesystem::path, std::string> home();
// $TMPDIR when set, else /tmp.
std::filesystem::path temp();

}  // namespace wrenly::support::xdg
