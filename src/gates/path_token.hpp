#pragma once
// Path Gate tokens (one resolved path, read or write, 300 seconds, accepted once per run) and
// the resolution of the agent's path arguments against the workspace.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gates/agent_settings.hpp"
#include "gates/gate_token.hpp"
#include "host/command_table.hpp"

namespace wrenly::path_token {

inline constexpr std::uint64_t kLifetimeSeconds = 300;
inline constexpr std::string_view kScopeRead = "read";
inline constexpr std::string_view kScopeWrite = "write";

using NonceSet = gate_token::NonceSet;
using Deps = gate_token::Deps;

// The nonces of the Path Gate tokens accepted in this run.
class PathTokenState : public gate_token::NonceState {
public:
  explicit PathTokenState(NonceSet used = {});
};

// ---- resolution ----

// How a path argument stands against the workspace.
struct Resolution {
  // What the argument names: the trimmed argument ("" and "." for the root, relative ones joined
  // onto it) with every existing component resolved, symbolic links included (dangling ones
  // too), followed by the components that do not exist. When it cannot be put in that form (a
  // ".." after a missing component, a link loop, a component that cannot be examined, a NUL
  // character) it is the joined path unchanged and never counts as inside.
  std::filesystem::path path;
  bool inside = false;  // its components begin with those of the canonical workspace root
};

Resolution resolve(std::string_view arg, const std::filesystem::path& workspace_root);

// Resolution::path alone.
std::filesystem::path resolve_path_input(std::string_view arg, const std::filesystem::path& workspace_root);

// The root's canonical form, or the root as given when it has none.
std::filesystem::path canonical_root(const std::filesystem::path& workspace_root);

// Named components, without the root, "" (trailing separators) and ".".
std::vector<std::string> components(const std::filesystem::path& p);

// Component-wise prefix test ("/w/ab" is not under "/w/a").
bool is_within(const std::filesystem::path& path, const std::filesystem::path& root);

// ---- tokens ----

// SHA-256 of the path's text (invalid UTF-8 replaced by U+FFFD), 64 lowercase hex digits.
std::string path_hash(const std::filesystem::path& path);

using gate_token::sign_payload;
std::expected<void, std::string> verify_signature(std::string_view secret, std::string_view payload,
                                                  std::string_view signature);
// The gate's in-memory signing secret, drawn on first use.
std::expected<std::string, std::string> load_or_create_secret(const Deps& deps = gate_token::system_deps());

// "path_policy" payload text with the Path Gate's re-approval hint.
std::string invalid_token_err(std::string message);
// "internal" payload text "Path token store error." with `detail`.
std::string internal_token_err(std::string detail);

// A token for a path outside the workspace, for the settings given (copied by the caller).
std::expected<std::string, std::string> issue_path_gate_token(std::string_view path, std::string_view scope,
                                                              const agent_settings::AgentSettings& settings,
                                                              const Deps& deps = gate_token::system_deps());

// A checked access that has not yet spent its token: the path to act on, and the nonce to
// record (none when no token was needed).
struct PathAccess {
  std::filesystem::path path;
  std::optional<std::string> nonce;
};

// Every test of resolve_agent_path_with_token except the single-use one; consumes nothing.
std::expected<PathAccess, std::string> check_path_access(std::string_view arg,
                                                         const std::filesystem::path& workspace_root, bool yolo,
                                                         bool write, const std::optional<std::string>& token,
                                                         bool legacy_approved,
                                                         const Deps& deps = gate_token::system_deps());

// Spends a checked access's token (a no-op when none was needed).
std::expected<void, std::string> consume(PathTokenState& state, const PathAccess& access);

// The resolved path when it may be used: YOLO!, inside the workspace, or a valid unused token
// for this path and access, which is then spent.
std::expected<std::filesystem::path, std::string> resolve_agent_path_with_token(
    std::string_view arg, const std::filesystem::path& workspace_root, bool yolo, PathTokenState& state,
    bool write, const std::optional<std::string>& token, bool legacy_approved,
    const Deps& deps = gate_token::system_deps());

// issue_path_gate_token.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::path_token
