#pragma once
// Pattern matching for the shell's access rules: wildcard patterns for window labels and URLs,
// path globs for the asset scheme, and the asset scope built on them.
//
// Both pattern kinds know `*`, `?` and `\` (the next character is literal). `?` and each step of
// `*` take one UTF-8 character (or one byte where the text is not valid UTF-8).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::host {

// Checks that a pattern is well formed; the only malformed pattern is one ending in a lone `\`.
std::expected<void, std::string> parse_wildcard(std::string_view pattern);

// Shell-style match of the whole text: `*` any run (across "/" too), `?` one character,
// case-sensitive. A malformed pattern matches nothing.
bool wildcard_match(std::string_view pattern, std::string_view text);

// Path glob, matched segment by segment: a `**` segment matches zero or more whole segments,
// `*` a run inside one segment, `?` one character other than "/". ASCII letters compare without
// regard to case. No wildcard matches a segment whose name begins with "."; only a literal "."
// in the pattern does. A malformed pattern matches nothing.
bool glob_match_path(std::string_view pattern, std::string_view path);

// Escapes every glob metacharacter, so the text can serve as a literal pattern prefix.
std::string escape_glob(std::string_view literal);

// Which local files the asset scheme may serve.
struct AssetScope {
  std::vector<std::string> patterns;  // path globs, folders already substituted

  // The canonical path to serve for an absolute, already decoded path, or nullopt when the path
  // is relative, missing, not a regular file, or (after following links) outside every pattern.
  std::optional<std::filesystem::path> allow(std::string_view decoded_path) const;
};

// Replaces a leading "$APPDATA", "$TEMP" or "$HOME" of each pattern with that folder (made
// canonical where it exists, glob-escaped). A pattern whose folder is empty or relative is left
// out, so an unknown folder never widens the scope to the whole disk.
AssetScope make_asset_scope(const std::vector<std::string>& patterns,
                            const std::filesystem::path& appdata,
                            const std::filesystem::path& temp,
                            const std::filesystem::path& home);

}  // namespace wrenly::host
