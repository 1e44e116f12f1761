#pragma once
// The page's files, packed at build time as brotli streams in read-only data, and the lookup
// rules by which the app scheme serves them.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::host {

struct EmbeddedAsset {
  std::string_view path;                  // absolute, e.g. "/index.html"
  std::span<const std::uint8_t> brotli;   // one brotli stream of the whole file
};

// Sorted by path. The build generates the program's table.
using AssetTable = std::span<const EmbeddedAsset>;
AssetTable embedded_assets();

struct ResolvedAsset {
  std::string key;                 // the table key that was served
  std::vector<std::uint8_t> bytes; // decoded content
  std::string mime;                // decided from the requested path
};

// Lookup of one request path (raw, still percent-encoded); nullopt when even the start page
// cannot be found and decoded.
std::optional<ResolvedAsset> resolve_asset(std::string_view raw_path, AssetTable table);

// Decodes one brotli stream; nullopt for a corrupt or truncated stream.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> stream);

// Content type for a requested path and its decoded content.
std::string mime_type_for(std::string_view requested_path, std::span<const std::uint8_t> content);

}  // namespace wrenly::host
