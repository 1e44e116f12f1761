#pragma once
// The command safety verdict and elevated runs through pkexec.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gates/gate_token.hpp"

namespace wrenly::host { class CommandTable; }
namespace wrenly::hitl_token { class HitlTokenState; }

namespace wrenly::privilege {

struct SafetyCheckResult {
  bool is_safe = true;
  bool requires_hitl_approval = false;
  bool requires_admin = false;
  std::optional<std::string> danger_reason;
  bool suggest_agent_fs = false;
};

// Case-insensitive word classifier; never fails, never runs anything.
SafetyCheckResult check_command_safety(std::string_view command);
nlohmann::ordered_json to_json(const SafetyCheckResult& verdict);

// Why the command may not be run elevated, or nothing.
std::optional<std::string> elevation_command_rejected(std::string_view command);

// Checks the Sudo Gate token (scope "elevated"), refuses what a shell would have to interpret,
// spends the token, then runs `pkexec` with the command's words (no time limit). Answers the
// standard output, or an error payload text. A refused command leaves its token unspent.
std::expected<std::string, std::string> execute_elevated_command(
    hitl_token::HitlTokenState& tokens, std::string_view command,
    const std::optional<std::string>& approval_token, std::optional<bool> hitl_approved,
    const gate_token::Deps& deps = gate_token::system_deps());

void register_commands(host::CommandTable& table);

}  // namespace wrenly::privilege
