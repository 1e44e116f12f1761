#pragma once
// Elevated runs through pkexec, behind the command safety verdict.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "gates/command_safety.hpp"
#include "gates/gate_token.hpp"

namespace wrenly::host { class CommandTable; }
namespace wrenly::hitl_token { class HitlTokenState; }

namespace wrenly::privilege {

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
