#pragma once
// Verification of minisign signatures (Ed25519; the "ED" form signs the BLAKE2b-512 hash of the
// file, the legacy "Ed" form the file itself). Keys and signatures are read from minisign's own
// text files.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace wrenly::support::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public-key file: an "untrusted comment:" line, then the base64 key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text);

// Checks `data` against a signature file (untrusted comment, signature, trusted comment, global
// signature). The error text says which check failed.
std::expected<void, std::string> verify(const PublicKey& key, std::string_view signature_file,
                                        std::string_view data);

}  // namespace wrenly::support::minisign
