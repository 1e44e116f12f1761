#pragma once
// Sudo Gate approval tokens: one command (by hash), one scope, 120 seconds, accepted once per
// run. The set of nonces already used is the managed state.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "gates/gate_token.hpp"
#include "host/command_table.hpp"

namespace wrenly::hitl_token {

inline constexpr std::uint64_t kLifetimeSeconds = 120;
inline constexpr std::string_view kScopeShellRun = "shell_run";
inline constexpr std::string_view kScopeElevated = "elevated";

using NonceSet = gate_token::NonceSet;
using Deps = gate_token::Deps;

// The nonces of the Sudo Gate tokens accepted in this run.
class HitlTokenState : public gate_token::NonceState {
public:
  explicit HitlTokenState(NonceSet used = {});
};

// SHA-256 of the trimmed command, 64 lowercase hex digits.
std::string command_hash(std::string_view command);

using gate_token::sign_payload;
std::expected<void, std::string> verify_signature(std::string_view secret, std::string_view payload,
                                                  std::string_view signature);
// The gate's in-memory signing secret, drawn on first use.
std::expected<std::string, std::string> load_or_create_secret(const Deps& deps = gate_token::system_deps());

// "safety_blocked" payload text with the Sudo Gate's re-approval hint.
std::string invalid_token_err(std::string message);
// "internal" payload text "HITL token store error." with `detail`.
std::string internal_token_err(std::string detail);

// A token for the trimmed command; scope "shell"/"shell_run" or "elevate"/"elevated".
std::expected<std::string, std::string> issue_hitl_approval_token(std::string_view command, std::string_view scope,
                                                                  const Deps& deps = gate_token::system_deps());

// The outcome of a check that has not yet spent the token: the nonce to record, or none when
// the command needs no approval at all.
struct Approval {
  std::optional<std::string> nonce;
};

// Every test of enforce_hitl except the single-use one; consumes nothing.
std::expected<Approval, std::string> verify_hitl(std::string_view command, std::string_view expected_scope,
                                                 const std::optional<std::string>& token, bool legacy_approved,
                                                 const Deps& deps = gate_token::system_deps());

// Spends a verified approval (a no-op when no token was needed).
std::expected<void, std::string> consume(HitlTokenState& state, const Approval& approval);

// verify_hitl, then consume.
std::expected<void, std::string> enforce_hitl(HitlTokenState& state, std::string_view command,
                                              std::string_view expected_scope,
                                              const std::optional<std::string>& token, bool legacy_approved,
                                              const Deps& deps = gate_token::system_deps());

// issue_hitl_approval_token.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::hitl_token
