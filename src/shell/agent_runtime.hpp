#pragma once
// The agent's one native entry for tool calls: audits the call, hands it to the shell runner or
// a workspace file tool (or answers workspace_info), and wraps the outcome.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace wrenly::host { class AppHandle; class CommandTable; }

namespace wrenly::agent_runtime {

struct ToolExecutionResult {
  std::string tool;     // the trimmed name as given
  bool success = true;  // a shell run's own success; true for the other tools
  nlohmann::json data;  // the tool's record, every object's keys in ascending order
  std::optional<std::string> error;

  // Keys in the order tool, success, data, error (always written).
  nlohmann::ordered_json to_json() const;
};

struct ToolCall {
  std::string name;
  std::string arguments;  // JSON text
  std::optional<bool> hitl_approved;
  std::optional<std::string> approval_token;
  std::optional<std::string> path_approval_token;
  std::optional<bool> path_approved;
  std::optional<std::string> cwd;  // shell runs only
};

// Uses the app's ShellSessionState, HitlTokenState, PathTokenState and AgentSettingsState.
// Errors are the tools' own texts, payload JSON or plain sentences.
std::expected<ToolExecutionResult, std::string> agent_execute_tool(host::AppHandle& app, const ToolCall& call);

// The arguments text as JSON: blank text is an empty object; a lone surrogate escape reads as
// U+FFFD. The error is the reader's description of the fault.
std::expected<nlohmann::json, std::string> parse_arguments(std::string_view text);

// agent_execute_tool (run lane).
void register_commands(host::CommandTable& table);

}  // namespace wrenly::agent_runtime
