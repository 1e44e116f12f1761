#pragma once
// The agent's settings (agent-settings.json) and their managed state.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/guarded.hpp"
#include "support/record.hpp"

namespace wrenly::host { class AppHandle; class CommandTable; }

namespace wrenly::agent_settings {

inline constexpr const char* kDefaultPlannerModel = "llama3.2:1b";
inline constexpr const char* kSettingsFileName = "agent-settings.json";

struct AgentSettings {
  std::string workspace_root;
  std::string command_planner_model = "llama3.2:1b";
  std::string command_planner_gguf_path;
  bool yolo = false;  // trust mode: false = standard, true = YOLO!
  bool command_planner_enabled = false;
  bool command_planner_use_chat_local_model = false;
  bool use_gguf_for_local_chat = false;
  bool sandbox_shell_in_yolo = false;

  bool operator==(const AgentSettings&) const = default;
};

class AgentSettingsState : public support::Guarded<AgentSettings> {
public:
  using Guarded::Guarded;
};

// HOME (even empty), else USERPROFILE, else the working directory, else "/".
std::string default_workspace_root();
// The settings the program starts with, before the settings file is read.
AgentSettings default_settings();

// "<app data dir>/wrenly/agent-settings.json", or "app data dir: {reason}".
std::expected<std::filesystem::path, std::string> settings_path(host::AppHandle& app);

// "full" when bubblewrap is found, else "none".
std::string default_sandbox_level();

// The reply of every settings command and the settings file's content.
struct AgentSettingsDto {
  std::string workspace_root;
  std::string trust_mode;  // "standard" or "yolo"
  std::string home_dir;
  bool command_planner_enabled = false;
  std::string command_planner_model;
  bool command_planner_use_chat_local_model = false;
  std::string command_planner_gguf_path;
  bool use_gguf_for_local_chat = false;
  bool sandbox_shell_in_yolo = false;
  std::string sandbox_level;  // "full" or "none"

  static constexpr auto fields() {
    namespace r = support::record;
    using D = AgentSettingsDto;
    return std::tuple{r::field("workspaceRoot", &D::workspace_root),
                      r::field("trustMode", &D::trust_mode),
                      r::field("homeDir", &D::home_dir),
                      r::field("commandPlannerEnabled", &D::command_planner_enabled),
                      r::field("commandPlannerModel", &D::command_planner_model),
                      r::field("commandPlannerUseChatLocalModel", &D::command_planner_use_chat_local_model),
                      r::field("commandPlannerGgufPath", &D::command_planner_gguf_path),
                      r::field("useGgufForLocalChat", &D::use_gguf_for_local_chat),
                      r::field("sandboxShellInYolo", &D::sandbox_shell_in_yolo),
                      r::field("sandboxLevel", &D::sandbox_level)};
  }
};

// Text fields with invalid UTF-8 carry U+FFFD; homeDir and sandboxLevel are worked out anew.
AgentSettingsDto settings_to_dto(const AgentSettings& settings);

// Parses a settings file's text; nothing when it is not a valid settings record.
std::optional<AgentSettings> parse_settings(std::string_view text);

// Writes the settings file atomically (folders 0700, file 0600); an error text on failure.
std::expected<void, std::string> save_persisted(host::AppHandle& app, const AgentSettings& settings);

// Loads the file into the state; a missing or invalid file loads the defaults. Never fails.
void init_agent_settings(host::AppHandle& app, AgentSettingsState& state);

// A copy of the settings (the defaults if the lock is poisoned).
AgentSettings read_settings(AgentSettingsState& state);

// The command bodies; errors are plain sentences (a poisoned lock gives its text).
std::expected<nlohmann::ordered_json, std::string> get_agent_settings(host::AppHandle& app,
                                                                      AgentSettingsState& state);
std::expected<nlohmann::ordered_json, std::string> set_workspace_root(host::AppHandle& app,
                                                                      AgentSettingsState& state,
                                                                      std::string_view path);
std::expected<nlohmann::ordered_json, std::string> set_trust_mode(host::AppHandle& app,
                                                                  AgentSettingsState& state,
                                                                  std::string_view mode);
std::expected<nlohmann::ordered_json, std::string> set_command_planner(
    host::AppHandle& app, AgentSettingsState& state, bool enabled, std::string_view model,
    bool use_chat_local_model, std::string_view gguf_path);
std::expected<nlohmann::ordered_json, std::string> set_agent_experimental_flags(
    host::AppHandle& app, AgentSettingsState& state, bool use_gguf_for_local_chat,
    bool sandbox_shell_in_yolo);

// The GGUF file for local chat when that flag is on and the trimmed path is a regular file.
std::optional<std::filesystem::path> local_gguf_chat_path(const AgentSettings& settings);

void register_commands(host::CommandTable& table);

}  // namespace wrenly::agent_settings
