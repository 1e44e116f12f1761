/*
 * Issues and checks signed tokens whose payload travels inside the token, so the only things kept
 * between calls are the signing secrets and the used nonces. Issuing serialises the payload once,
 * then encodes and signs those same bytes; checking decodes them and computes the MAC over the
 * decoded bytes, never over a new serialisation. Single use is a separate step: the caller takes
 * the nonce that a successful check returns and records it, and a second recording is refused.
 */
#include "gates/gate_token.hpp"

#include <chrono>
#include <limits>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "support/crypto.hpp"
#include "support/unicode.hpp"

namespace wrenly::gate_token {
namespace {

namespace crypto = support::crypto;
namespace unicode = support::unicode;

constexpr std::size_t kNonceBytes = 16;
constexpr std::size_t kSecretBytes = 32;

std::int64_t system_now() {
  using namespace std::chrono;
  // floor rounds towards minus infinity, so half a second before the epoch gives -1; a truncating
  // cast would give 0 and hide the sign that callers test.
  return floor<seconds>(system_clock::now().time_since_epoch()).count();
}

SigningSecrets& process_secrets() {
  static SigningSecrets secrets;
  return secrets;
}

// Empty parts are kept, so n dots give n + 1 parts: "a..b" has three and "" has one. The check for
// exactly three parts relies on this.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

struct Payload {
  std::string v, subject, nonce, scope;
  std::uint64_t issued_at = 0, expires_at = 0;
};

std::optional<Payload> read_payload(const Flavor& f, std::string_view bytes) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // turns into an empty result.
  auto j = nlohmann::json::parse(bytes, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;
  auto text = [&](std::string_view key, std::string& out) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
  };
  auto number = [&](std::string_view key, std::uint64_t& out) {
    auto it = j.find(key);
    // Negative, fractional and quoted numbers are refused, so the conversion to uint64 cannot
    // change the value.
    if (it == j.end() || !it->is_number_unsigned()) return false;
    out = it->get<std::uint64_t>();
    return true;
  };
  Payload p;
  if (!text("v", p.v) || !text(f.subject_key, p.subject) || !text("nonce", p.nonce) ||
      !number("issued_at", p.issued_at) || !number("expires_at", p.expires_at) || !text("scope", p.scope))
    return std::nullopt;
  return p;
}

}  // namespace

std::expected<std::string, std::string> SigningSecrets::get(const Flavor& f, const RandomSource& random) {
  // Held during the draw as well as the lookup; otherwise two first callers could draw different
  // secrets, and tokens signed with the losing one would not verify.
  std::lock_guard lock(mutex_);
  if (auto it = by_tag_.find(f.version); it != by_tag_.end()) return it->second;
  auto bytes = random(kSecretBytes);
  // Nothing is stored on failure, so the next call draws again. Secrets are keyed by version, so
  // two flavors with the same version would share one.
  if (!bytes) return std::unexpected(bytes.error());
  return by_tag_.emplace(std::string(f.version), crypto::hex_lower(*bytes)).first->second;
}

const Deps& system_deps() {
  static const Deps deps{system_now, crypto::random_bytes, &process_secrets()};
  return deps;
}

std::string store_error(const Flavor& f, std::string detail) {
  return error::into_invoke_err(error::internal(std::string(f.store_error), std::move(detail)));
}

std::expected<std::string, std::string> load_or_create_secret(const Flavor& f, const Deps& deps) {
  SigningSecrets& secrets = deps.secrets ? *deps.secrets : process_secrets();
  auto secret = secrets.get(f, deps.random);
  if (!secret)
    return std::unexpected(error::into_invoke_err(error::internal(std::string(f.secret_error), secret.error())));
  return secret;
}

std::string sign_payload(std::string_view secret, std::string_view payload) {
  return crypto::hex_lower(crypto::hmac_sha256(secret, payload));
}

std::expected<void, std::string> verify_signature(const Flavor& f, std::string_view secret,
                                                  std::string_view payload, std::string_view signature) {
  auto mac = crypto::hex_decode(signature);
  if (!mac) return std::unexpected(f.refuse(std::string(f.invalid_signature)));
  // Text that is not hex has already been refused as invalid; valid hex of the wrong length, such
  // as "ab" (one byte), counts as a mismatch. Testing the size first means the comparison gets two
  // digests of equal length.
  if (mac->size() != crypto::kDigestSize ||
      !crypto::constant_time_equal(*mac, crypto::hmac_sha256(secret, payload)))
    return std::unexpected(f.refuse(std::string(f.signature_mismatch)));
  return {};
}

std::expected<std::string, std::string> issue(const Flavor& f, const Deps& deps, std::string_view subject_hash,
                                              std::string_view scope) {
  std::int64_t now = deps.now();
  std::uint64_t issued_at = now < 0 ? 0 : static_cast<std::uint64_t>(now);
  // The sum stops at the maximum instead of wrapping to a small number, which would make the token
  // expired at birth. Normally 1000 with a lifetime of 300 gives 1300.
  std::uint64_t expires_at = issued_at > std::numeric_limits<std::uint64_t>::max() - f.lifetime
                                 ? std::numeric_limits<std::uint64_t>::max()
                                 : issued_at + f.lifetime;
  auto nonce = deps.random(kNonceBytes);
  if (!nonce) return std::unexpected(store_error(f, nonce.error()));

  nlohmann::ordered_json payload;
  payload["v"] = f.version;
  payload[std::string(f.subject_key)] = subject_hash;
  payload["nonce"] = crypto::hex_lower(*nonce);
  payload["issued_at"] = issued_at;
  payload["expires_at"] = expires_at;
  payload["scope"] = scope;
  std::string bytes = payload.dump();

  auto secret = load_or_create_secret(f, deps);
  if (!secret) return std::unexpected(secret.error());
  std::string token(f.version);
  token += '.';
  token += crypto::base64url_encode(bytes);
  token += '.';
  token += sign_payload(*secret, bytes);
  return token;
}

std::expected<std::string, std::string> verify(const Flavor& f, const Deps& deps, std::string_view token,
                                               std::string_view expected_scope, std::string_view subject_hash) {
  auto parts = split_dots(unicode::trim(token));
  // The tag itself must contain no dot, or a genuine token would split into more than three parts.
  // The base64url and hex parts cannot contain one.
  if (parts.size() != 3 || parts[0] != f.version) return std::unexpected(f.refuse(std::string(f.malformed)));
  auto bytes = crypto::base64url_decode(parts[1]);
  if (!bytes) return std::unexpected(f.refuse(std::string(f.malformed_payload)));
  if (!unicode::is_valid_utf8(*bytes)) return std::unexpected(f.refuse(std::string(f.invalid_payload)));
  auto payload = read_payload(f, *bytes);
  if (!payload) return std::unexpected(f.refuse(std::string(f.invalid_payload)));
  if (payload->v != f.version) return std::unexpected(f.refuse(std::string(f.unsupported_version)));
  std::int64_t now = deps.now();
  // The last second is included: with expires_at 1300, a clock of 1300 passes and 1301 is refused.
  // The sign test comes first because a negative time cast to unsigned would become huge and look
  // expired.
  if (now >= 0 && static_cast<std::uint64_t>(now) > payload->expires_at)
    return std::unexpected(f.refuse(std::string(f.expired)));
  if (payload->scope != expected_scope) return std::unexpected(f.refuse(std::string(f.scope_mismatch)));
  if (payload->subject != subject_hash) return std::unexpected(f.refuse(std::string(f.subject_mismatch)));
  auto secret = load_or_create_secret(f, deps);
  if (!secret) return std::unexpected(secret.error());
  // Until this succeeds, the payload fields are only what the token claims, so the nonce must not
  // be returned or recorded earlier.
  if (auto ok = verify_signature(f, *secret, *bytes, parts[2]); !ok) return std::unexpected(ok.error());
  return payload->nonce;
}

std::expected<void, std::string> mark_nonce_used(const Flavor& f, NonceGuard& used, const std::string& nonce) {
  // insert both tests and records in one step inside a single `with` call; separate calls would
  // let two uses of the same nonce both find it unused.
  auto inserted = used.with([&](NonceSet& set) { return set.insert(nonce).second; });
  if (!inserted) return std::unexpected(store_error(f, inserted.error()));
  // The outer result tells whether the guarded set could be reached, the inner bool whether the
  // nonce was new; the first is an internal error, the second a refusal.
  if (!*inserted) return std::unexpected(f.refuse(std::string(f.already_used)));
  return {};
}

bool blank(const std::optional<std::string>& token) { return !token || unicode::trim(*token).empty(); }

}  // namespace wrenly::gate_token
