#pragma once
// Update checks and installs on the stable and beta channels, through the window shell's updater.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wrenly::host { class AppHandle; class CommandTable; }

namespace wrenly::updater {

struct UpdateCheckResult {
  bool available = false;
  std::string current_version;
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string channel;
};
nlohmann::ordered_json to_json(const UpdateCheckResult& result);

// The manifest URL of the channel: "beta" in any letter case selects the beta channel.
std::expected<std::string, std::string> endpoint_for_channel(std::string_view channel);

// An RFC 3339 time as "2025-03-01 9:30:00.0 +00:00:00"; nothing when it does not parse.
std::optional<std::string> render_release_date(std::string_view rfc3339);

std::expected<UpdateCheckResult, std::string> check_for_updates(std::optional<std::string> channel);
// On success the program restarts and this never returns to the page.
std::expected<void, std::string> install_update(host::AppHandle& app, std::optional<std::string> channel);

void register_commands(host::CommandTable& table);

}  // namespace wrenly::updater
