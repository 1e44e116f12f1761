/*
 * Ties a command that needs human approval to a short-lived signed token and checks that token
 * before the command may run. Issuing and checking both trim the command, ask check_command_safety
 * for a verdict and hash the trimmed text, so both sides judge and hash the same bytes. Signing,
 * parsing and expiry are left to gate_token, which takes its wording from kFlavor. A check yields
 * an Approval, and the token is used up only when consume passes its nonce to the state, so a
 * caller of verify_hitl must call consume as well.
 */
#include "gates/hitl_token.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "gates/command_safety.hpp"
#include "support/crypto.hpp"
#include "support/unicode.hpp"

namespace wrenly::hitl_token {
namespace {

namespace unicode = support::unicode;

// Caps the command excerpt in the refusal of an unsigned approval; it is applied after the
// conversion to UTF-8.
constexpr std::size_t kDetailChars = 200;

// Shared by the issuing, checking and nonce code, so they agree on version, subject key and
// lifetime. The refuse hook makes failures found in gate_token come out with this gate's error
// kind and hint.
const gate_token::Flavor kFlavor{
    .version = "v1",
    .subject_key = "command_hash",
    .lifetime = kLifetimeSeconds,
    .store_error = "HITL token store error.",
    .secret_error = "Failed to generate HITL signing secret.",
    .malformed = "Malformed approval token.",
    .malformed_payload = "Malformed approval token payload.",
    .invalid_payload = "Invalid approval token payload.",
    .unsupported_version = "Unsupported approval token version.",
    .expired = "Approval token expired.",
    .scope_mismatch = "Approval token scope mismatch.",
    .subject_mismatch = "Approval token does not match this command.",
    .invalid_signature = "Invalid token signature.",
    .signature_mismatch = "Approval token signature mismatch.",
    .already_used = "Approval token was already used.",
    .refuse = invalid_token_err,
};

// Maps accepted spellings to the scope written into the token: "shell" gives "shell_run",
// "elevate" gives "elevated". Case matters, so "Shell" gives nullopt. verify_hitl does not come
// through here, so its expected_scope has to be a canonical name already.
std::optional<std::string_view> normalise_scope(std::string_view raw) {
  auto s = unicode::trim(raw);
  if (s == "shell" || s == "shell_run") return kScopeShellRun;
  if (s == "elevate" || s == "elevated") return kScopeElevated;
  return std::nullopt;
}

}  // namespace

HitlTokenState::HitlTokenState(NonceSet used) : NonceState(kFlavor, std::move(used)) {}

// Trims by itself, so " ls " and "ls" hash alike for outside callers too; for text already trimmed
// this changes nothing. Inner spacing counts: "rm  x" and "rm x" have different hashes.
std::string command_hash(std::string_view command) {
  return support::crypto::sha256_hex(unicode::trim(command));
}

std::expected<void, std::string> verify_signature(std::string_view secret, std::string_view payload,
                                                  std::string_view signature) {
  return gate_token::verify_signature(kFlavor, secret, payload, signature);
}

std::expected<std::string, std::string> load_or_create_secret(const Deps& deps) {
  return gate_token::load_or_create_secret(kFlavor, deps);
}

std::string invalid_token_err(std::string message) {
  return error::into_invoke_err(
      error::safety_blocked(std::move(message), std::nullopt, "Approve the command again in Sudo Gate."));
}

std::string internal_token_err(std::string detail) { return gate_token::store_error(kFlavor, std::move(detail)); }

std::expected<std::string, std::string> issue_hitl_approval_token(std::string_view command, std::string_view scope,
                                                                  const Deps& deps) {
  // The scope is settled before the command is looked at, so a call with both wrong reports the
  // scope.
  auto normal = normalise_scope(scope);
  if (!normal)
    return std::unexpected(error::into_invoke_err(
        error::shell_validation(fmt::format("Invalid HITL scope: {}", scope), "Use shell_run or elevated.")));
  auto trimmed = unicode::trim(command);
  if (trimmed.empty())
    return std::unexpected(error::into_invoke_err(error::shell_validation("Command cannot be empty.")));
  // The verdict is worked out here, not taken from the caller, and a command that would pass
  // without approval gets no token.
  auto verdict = privilege::check_command_safety(trimmed);
  if (!verdict.requires_hitl_approval)
    return std::unexpected(
        error::into_invoke_err(error::safety_blocked("This command does not require safety approval.")));
  // Only this direction is refused: an administrative command requested with "shell" still gets a
  // token, with scope shell_run.
  if (*normal == kScopeElevated && !verdict.requires_admin)
    return std::unexpected(error::into_invoke_err(error::safety_blocked(
        "Elevated approval token requires an administrative command.", std::nullopt,
        "Use shell_run scope for non-admin commands.")));
  return gate_token::issue(kFlavor, deps, command_hash(trimmed), *normal);
}

std::expected<Approval, std::string> verify_hitl(std::string_view command, std::string_view expected_scope,
                                                 const std::optional<std::string>& token, bool legacy_approved,
                                                 const Deps& deps) {
  auto trimmed = unicode::trim(command);
  auto verdict = privilege::check_command_safety(trimmed);
  // The empty Approval has no nonce; a token sent along with such a command is neither examined
  // nor spent.
  if (!verdict.requires_hitl_approval) return Approval{};
  // Without a token the answer is a refusal in both branches; legacy_approved only selects the
  // message and never grants anything.
  if (gate_token::blank(token)) {
    std::string text = unicode::lossy_utf8(trimmed);
    if (legacy_approved)
      return std::unexpected(error::into_invoke_err(error::safety_blocked(
          "Unsigned HITL approval is not accepted.", std::string(unicode::first_chars(text, kDetailChars)),
          "Approve via Sudo Gate in the app UI to obtain a signed approval token.")));
    return std::unexpected(error::into_invoke_err(
        error::safety_blocked(verdict.danger_reason.value_or("Command requires safety approval."), text,
                              "Review and approve in Sudo Gate.")));
  }
  // The hash comes from the command about to run, so a token issued for "rm a" does not fit "rm
  // b".
  auto nonce = gate_token::verify(kFlavor, deps, *token, expected_scope, command_hash(trimmed));
  if (!nonce) return std::unexpected(nonce.error());
  return Approval{std::move(*nonce)};
}

// Being separate from verify_hitl, this lets a caller make further checks in between; if one of
// them fails, the token is still unspent.
std::expected<void, std::string> consume(HitlTokenState& state, const Approval& approval) {
  return state.spend(approval.nonce);
}

std::expected<void, std::string> enforce_hitl(HitlTokenState& state, std::string_view command,
                                              std::string_view expected_scope,
                                              const std::optional<std::string>& token, bool legacy_approved,
                                              const Deps& deps) {
  // The state is not consulted here, so a token used before can still pass this step; consume is
  // what turns it down.
  auto approval = verify_hitl(command, expected_scope, token, legacy_approved, deps);
  if (!approval) return std::unexpected(approval.error());
  return consume(state, *approval);
}

void register_commands(host::CommandTable& table) {
  namespace args = support::args;
  table.add({.name = "issue_hitl_approval_token",
             .lane = host::Lane::Command,
             .args = {args::text("command"), args::text("scope")},
             .injected = {},
             .handler = [](host::AppHandle&, const args::Args& a) -> host::CommandResult {
               auto token = issue_hitl_approval_token(a.text("command"), a.text("scope"));
               if (!token) return std::unexpected(token.error());
               return nlohmann::json(*token);
             }});
}

}  // namespace wrenly::hitl_token
