/*
 * Checks a minisign signature against a public key, both read from their text form, with OpenSSL
 * doing the Ed25519 and BLAKE2b work. The key comes from parse_public_key and goes into verify,
 * which tests the layout, the algorithm tag and the key id before any cryptography. Two signatures
 * must then hold: one over the data or its hash, and one that binds the comment on the third line
 * to the first signature.
 */
#include "support/minisign.hpp"

#include <algorithm>
#include <memory>
#include <vector>

#include <openssl/evp.h>

#include "support/crypto.hpp"

namespace wrenly::support::minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

// The views point into text, so it must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ed25519_verify(const std::array<std::uint8_t, 32>& key, std::string_view signature,
                    std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // The digest is null because Ed25519 takes the whole message in one call and does its own
  // hashing.
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

std::expected<std::string, std::string> blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out, &size, EVP_blake2b512(), nullptr) != 1) {
    return std::unexpected("BLAKE2b is not available");
  }
  return std::string(reinterpret_cast<const char*>(out), size);
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view file_text) {
  const auto lines = lines_of(file_text);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return std::unexpected("malformed public key");
  const auto raw = crypto::base64_decode(lines[1]);
  // Two tag bytes, eight of key id and 32 of key make the 42.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::unexpected("malformed public key");
  PublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

std::expected<void, std::string> verify(const PublicKey& key, std::string_view signature_file,
                                        std::string_view data) {
  const auto lines = lines_of(signature_file);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return std::unexpected("malformed signature");
  }
  const auto sig = crypto::base64_decode(lines[1]);
  const auto global = crypto::base64_decode(lines[3]);
  // 74 is a two-byte tag, an eight-byte key id and a 64-byte signature; the global signature is
  // the bare 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64) return std::unexpected("malformed signature");
  const std::string_view algorithm = std::string_view(*sig).substr(0, 2);
  if (algorithm != "ED" && algorithm != "Ed") return std::unexpected("unsupported signature algorithm");
  // The cast matters where char is signed: byte 0x80 would compare as -128 against 128.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2,
                  [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); })) {
    return std::unexpected("the signature was made with a different key");
  }
  const std::string_view signature = std::string_view(*sig).substr(10, 64);
  // Declared out here so that the digest outlives the view of it passed below; it stays empty for
  // "Ed", where data is used without a copy.
  std::string signed_data;
  if (algorithm == "ED") {
    auto digest = blake2b512(data);
    if (!digest) return std::unexpected(digest.error());
    signed_data = std::move(*digest);
  }
  if (!ed25519_verify(key.key, signature, algorithm == "ED" ? std::string_view(signed_data) : data)) {
    return std::unexpected("signature verification failed");
  }
  // The second signature covers the 64 raw signature bytes followed by the comment text without
  // its prefix, so a changed comment fails here even when the data matches.
  const std::string trusted = std::string(signature) + std::string(lines[2].substr(kTrusted.size()));
  if (!ed25519_verify(key.key, *global, trusted)) return std::unexpected("trusted comment verification failed");
  return {};
}

}  // namespace wrenly::support::minisign
