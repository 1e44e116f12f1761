#pragma once
// The desktop's Secret Service (D-Bus), reached through libsecret. Items are named by two
// attributes, "service" and "account"; they go to the default collection. Error texts come from
// the client and never contain a secret.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly::support::secret_store {

// Creates or replaces the item's secret (stored byte for byte, empty allowed).
std::expected<void, std::string> store(std::string_view service, std::string_view account,
                                       std::string_view label, std::string_view secret);

// The item's secret; nullopt when no item matches.
std::expected<std::optional<std::string>, std::string> lookup(std::string_view service,
                                                              std::string_view account);

// Removes the item; false when there was none to remove.
std::expected<bool, std::string> clear(std::string_view service, std::string_view account);

}  // namespace wrenly::support::secret_store
