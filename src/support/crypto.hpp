#pragma once
// Hashes, MACs, randomness and the text encodings used for signed tokens.
// Byte strings travel as std::string; every function is pure except random_bytes.
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly::support::crypto {

inline constexpr std::size_t kDigestSize = 32;

// SHA-256 of `data`: 32 raw bytes.
std::string sha256(std::string_view data);
// SHA-256 of `data` as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view data);
// HMAC-SHA256 of `data` under `key`: 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);

// `count` bytes from the operating system's random source, or the system's error text.
std::expected<std::string, std::string> random_bytes(std::size_t count);

// Equal length and equal bytes; the time taken depends only on the lengths.
bool constant_time_equal(std::string_view a, std::string_view b);

// Lowercase hexadecimal digits, two per byte.
std::string hex_lower(std::string_view bytes);
// Even length, digits of either case; nothing else.
std::optional<std::string> hex_decode(std::string_view text);

// URL-safe base64 (A-Z a-z 0-9 - _) without padding.
std::string base64url_encode(std::string_view bytes);
// Strict inverse of base64url_encode: no padding, no other characters, no impossible length,
// and the unused low bits of the last character must be zero.
std::optional<std::string> base64url_decode(std::string_view text);

// Standard base64 (A-Z a-z 0-9 + /) with "=" padding to a multiple of four; as strict as
// base64url_decode.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace wrenly::support::crypto
