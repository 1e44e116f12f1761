#pragma once
// Signed one-time approval tokens, shared by the Sudo Gate and the Path Gate:
//   "<tag>.<base64url(payload JSON)>.<hex HMAC-SHA256 of the payload JSON>"
// with the payload {v, <subject hash>, nonce, issued_at, expires_at, scope}. Each gate has its
// own tag, subject field, lifetime, signing secret, nonce set and refusal texts.
//
// The signing secrets exist only in this process's memory: anything stored where the agent's
// shell (same user) can read it, the Secret Service included, would let it sign its own
// approvals. A restart therefore voids every token issued before it.
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "support/guarded.hpp"
#include "support/seeded_hash.hpp"

namespace wrenly::gate_token {

using NonceSet = std::unordered_set<std::string, support::SeededHash>;
using NonceGuard = support::Guarded<NonceSet>;

struct Flavor {
  std::string_view version;         // tag and payload "v"
  std::string_view subject_key;     // payload field holding the subject's hash
  std::uint64_t lifetime;           // seconds
  std::string_view store_error;     // "internal" message for the random source and the nonce lock
  std::string_view secret_error;    // "internal" message when no secret can be generated
  // Refusals, in the order the checks run.
  std::string_view malformed, malformed_payload, invalid_payload, unsupported_version, expired,
      scope_mismatch, subject_mismatch, invalid_signature, signature_mismatch, already_used;
  // Wraps a refusal message into the gate's error payload text.
  std::string (*refuse)(std::string message);
};

using RandomSource = std::function<std::expected<std::string, std::string>(std::size_t)>;

// One signing secret per gate, held in memory for the life of the object: 32 random bytes
// written as 64 lowercase hex digits (the MAC key is that text). A new object is a restart.
class SigningSecrets {
public:
  // The gate's secret, drawn the first time it is asked for; the first draw is serialised, so a
  // gate never has two. Error: the random source's text.
  std::expected<std::string, std::string> get(const Flavor& f, const RandomSource& random);

private:
  std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> by_tag_;
};

// Where time, randomness and the secrets come from (replaced in tests).
struct Deps {
  std::function<std::int64_t()> now;  // whole seconds since the epoch; negative before it
  RandomSource random;
  SigningSecrets* secrets = nullptr;  // null: this process's own
};

// System clock, getrandom, this process's secrets.
const Deps& system_deps();

// The "internal" payload text with the gate's store message and `detail`.
std::string store_error(const Flavor& f, std::string detail);

// The gate's secret from `deps.secrets`, drawn on first use. Error: the "internal" payload text
// of the gate's secret message.
std::expected<std::string, std::string> load_or_create_secret(const Flavor& f, const Deps& deps);

// Lowercase hex HMAC-SHA256 of `payload`, keyed with the secret's text bytes.
std::string sign_payload(std::string_view secret, std::string_view payload);

// Even-length hex of either case that decodes to the payload's 32-byte MAC.
std::expected<void, std::string> verify_signature(const Flavor& f, std::string_view secret,
                                                  std::string_view payload, std::string_view signature);

// A token for `subject_hash` and `scope` (already normalised), valid for the gate's lifetime.
std::expected<std::string, std::string> issue(const Flavor& f, const Deps& deps, std::string_view subject_hash,
                                              std::string_view scope);

// Every test but single use, in order; answers the token's nonce. Records nothing.
std::expected<std::string, std::string> verify(const Flavor& f, const Deps& deps, std::string_view token,
                                               std::string_view expected_scope, std::string_view subject_hash);

// Records the nonce; refuses one that was already recorded.
std::expected<void, std::string> mark_nonce_used(const Flavor& f, NonceGuard& used, const std::string& nonce);

// True when no token was given, or only white space.
bool blank(const std::optional<std::string>& token);

// The nonces of the tokens one gate has accepted; each gate's managed state derives from it.
class NonceState : public NonceGuard {
public:
  explicit NonceState(const Flavor& flavor, NonceSet used = {})
      : NonceGuard(std::move(used)), flavor_(&flavor) {}
  // Records the nonce of an accepted token; refuses one already recorded (payload texts).
  std::expected<void, std::string> mark_nonce_used(const std::string& nonce) {
    return gate_token::mark_nonce_used(*flavor_, *this, nonce);
  }
  // Spends a checked token's nonce; a no-op when the access needed no token.
  std::expected<void, std::string> spend(const std::optional<std::string>& nonce) {
    if (!nonce) return {};
    return mark_nonce_used(*nonce);
  }

private:
  const Flavor* flavor_;
};

}  // namespace wrenly::gate_token
