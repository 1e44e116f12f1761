#pragma once
// Semantic Versioning 2.0.0 versions: parsing and precedence.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::support::semver {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // pre-release identifiers; empty for a release
  std::string build;             // build metadata without the "+"; empty when absent
};

// Strict Semantic Versioning 2.0.0: three numeric parts without leading zeros, optional
// "-" pre-release and "+" build metadata; no prefix, no surrounding whitespace.
std::expected<SemVer, std::string> parse_semver(std::string_view text);

// Precedence: negative, zero or positive. Build metadata is ignored.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace wrenly::support::semver
