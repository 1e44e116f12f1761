/*
 * Decides whether a file is in scope by matching its canonical path against glob patterns.
 * make_asset_scope replaces a leading folder variable with the escaped real folder.
 * AssetScope::allow resolves the requested path and tries each pattern with glob_match_path, which
 * compares segment by segment through segment_match and match_run. match_run needs a character
 * after each escaping backslash, so its callers run parse_wildcard beforehand.
 */
#include "host/scope.hpp"

#include <array>
#include <cstddef>
#include <system_error>

namespace wrenly::host {
namespace {

namespace fs = std::filesystem;
constexpr std::size_t npos = std::string_view::npos;

// Length of the UTF-8 character that starts at text[i]; 1 for a byte that starts none.
std::size_t char_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  // A character cut off by the end of the text counts as one byte, so an index advanced by this
  // length never passes the end.
  if (length == 1 || i + length > text.size()) return 1;
  for (std::size_t k = 1; k < length; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return length;
}

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_char(char a, char b, bool fold_case) {
  return fold_case ? fold(a) == fold(b) : a == b;
}

// Matches a well-formed pattern of `*`, `?`, `\x` and literals against the whole text.
// Greedy with one backtrack point: on a mismatch the last `*` takes one more character.
bool match_run(std::string_view pattern, std::string_view text, bool fold_case) {
  std::size_t pi = 0;
  std::size_t ti = 0;
  std::size_t star_pattern = npos;
  std::size_t star_text = 0;
  while (ti < text.size()) {
    if (pi < pattern.size()) {
      const char c = pattern[pi];
      if (c == '*') {
        star_pattern = ++pi;
        star_text = ti;
        continue;
      }
      if (c == '?') {
        ++pi;
        // One `?` takes a whole UTF-8 character, while literals are compared byte by byte.
        ti += char_length(text, ti);
        continue;
      }
      // For `\x` the character after the backslash is compared, so `\*` matches only a real star.
      const std::size_t literal = (c == '\\') ? pi + 1 : pi;
      if (same_char(pattern[literal], text[ti], fold_case)) {
        pi = literal + 1;
        ++ti;
        continue;
      }
    }
    // With "a*c" and "abcc" the star first takes nothing. 'b' fails against 'c', so it takes "b";
    // the first 'c' then matches but leaves text over, so it takes "bc" and the last 'c' completes
    // the match. Without an earlier star a mismatch is final.
    if (star_pattern == npos) return false;
    star_text += char_length(text, star_text);
    ti = star_text;
    pi = star_pattern;
  }
  while (pi < pattern.size() && pattern[pi] == '*') ++pi;
  return pi == pattern.size();
}

// A leading '/' gives an empty first segment: "/a/b" becomes "", "a", "b". Joined slashes give
// empty segments too.
std::vector<std::string_view> split_segments(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = text.find('/', start);
    if (slash == npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
}

bool is_dot_name(std::string_view segment) { return !segment.empty() && segment.front() == '.'; }

bool starts_with_literal_dot(std::string_view pattern) {
  return pattern.starts_with(".") || pattern.starts_with("\\.");
}

bool segment_match(std::string_view pattern, std::string_view segment) {
  // Wildcards do not reach hidden names: "*" misses ".cache", while ".*" matches it.
  if (is_dot_name(segment) && !starts_with_literal_dot(pattern)) return false;
  return match_run(pattern, segment, /*fold_case=*/true);
}

// A canonical, absolute folder text without trailing "/" (the root becomes ""), or nullopt.
std::optional<std::string> folder_text(const fs::path& folder) {
  if (folder.empty() || !folder.is_absolute()) return std::nullopt;
  std::error_code ec;
  // Resolving links here makes the folder agree with the canonical paths that allow compares; a
  // folder that does not exist yet is still accepted.
  fs::path resolved = fs::weakly_canonical(folder, ec);
  if (ec) resolved = folder.lexically_normal();
  std::string text = resolved.string();
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::expected<void, std::string> parse_wildcard(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '\\') continue;
    if (i + 1 == pattern.size()) {
      return std::unexpected("pattern `" + std::string(pattern) + "` ends in an unescaped backslash");
    }
    // Skips the escaped character, so two backslashes at the end are a valid pair.
    ++i;
  }
  return {};
}

bool wildcard_match(std::string_view pattern, std::string_view text) {
  if (!parse_wildcard(pattern)) return false;
  return match_run(pattern, text, /*fold_case=*/false);
}

bool glob_match_path(std::string_view pattern, std::string_view path) {
  const std::vector<std::string_view> pattern_segments = split_segments(pattern);
  for (std::string_view segment : pattern_segments) {
    // Segments are checked one at a time, so a backslash right before a '/' ends its segment and
    // the whole pattern matches nothing.
    if (!parse_wildcard(segment)) return false;
  }
  const std::vector<std::string_view> segments = split_segments(path);
  const std::size_t n = segments.size();

  // reached[j]: the pattern segments seen so far match the first j path segments.
  std::vector<char> reached(n + 1, 0);
  reached[0] = 1;
  for (std::string_view pattern_segment : pattern_segments) {
    std::vector<char> next(n + 1, 0);
    for (std::size_t j = 0; j <= n; ++j) {
      if (!reached[j]) continue;
      if (pattern_segment == "**") {
        next[j] = 1;
        for (std::size_t k = j; k < n && !is_dot_name(segments[k]); ++k) next[k + 1] = 1;
      } else if (j < n && segment_match(pattern_segment, segments[j])) {
        next[j + 1] = 1;
      }
    }
    reached = std::move(next);
  }
  return reached[n] != 0;
}

std::string escape_glob(std::string_view literal) {
  static constexpr std::string_view kSpecial = "\\*?[]{}";
  std::string out;
  out.reserve(literal.size());
  for (char c : literal) {
    // Brackets and braces are literals to match_run, so escaping them leaves the match unchanged.
    if (kSpecial.find(c) != npos) out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<fs::path> AssetScope::allow(std::string_view decoded_path) const {
  if (decoded_path.empty() || decoded_path.front() != '/') return std::nullopt;
  // System calls end a path at the first NUL, so the rest of the text would go unseen.
  if (decoded_path.find('\0') != npos) return std::nullopt;
  std::error_code ec;
  // Links and ".." are resolved before matching, so a link inside an allowed folder is judged by
  // where it leads. A missing file fails here.
  const fs::path canonical = fs::canonical(fs::path(std::string(decoded_path)), ec);
  if (ec) return std::nullopt;
  const fs::file_status status = fs::status(canonical, ec);
  if (ec || !fs::is_regular_file(status)) return std::nullopt;
  const std::string text = canonical.string();
  for (const std::string& pattern : patterns) {
    if (glob_match_path(pattern, text)) return canonical;
  }
  return std::nullopt;
}

AssetScope make_asset_scope(const std::vector<std::string>& patterns, const fs::path& appdata,
                            const fs::path& temp, const fs::path& home) {
  struct Variable {
    std::string_view name;
    const fs::path* folder;
  };
  const std::array<Variable, 3> variables{{{"$APPDATA", &appdata}, {"$TEMP", &temp}, {"$HOME", &home}}};

  AssetScope scope;
  for (const std::string& pattern : patterns) {
    const Variable* used = nullptr;
    for (const Variable& variable : variables) {
      const std::string_view text = pattern;
      // The name must end the pattern or be followed by '/', so "$HOMEwork/x" is kept as ordinary
      // text.
      if (text.starts_with(variable.name) &&
          (text.size() == variable.name.size() || text[variable.name.size()] == '/')) {
        used = &variable;
        break;
      }
    }
    if (used == nullptr) {
      scope.patterns.push_back(pattern);
      continue;
    }
    const std::optional<std::string> folder = folder_text(*used->folder);
    // A variable whose folder is empty or relative drops its pattern, which then allows nothing.
    if (!folder) continue;
    scope.patterns.push_back(escape_glob(*folder) + pattern.substr(used->name.size()));
  }
  return scope;
}

}  // namespace wrenly::host
