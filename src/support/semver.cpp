/*
 * Turns a version text into a SemVer and ranks two of them. Parsing peels the text from its right
 * end: build metadata is cut off first, then the pre-release, and what remains must be exactly
 * three numbers. Each step returns its error as text, which parse_semver wraps with the offending
 * input. Comparison relies on what parsing has enforced, above all that numeric pre-release
 * identifiers have no leading zeros.
 */
#include "support/semver.hpp"

#include <algorithm>
#include <cstdint>

namespace wrenly::support::semver {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for empty text as well, so the parsers reject empty parts before they ask.
bool all_digits(std::string_view text) { return std::all_of(text.begin(), text.end(), is_digit); }

// Yields at least one part and keeps empty ones: "1..2" gives "1", "" and "2". The parts are views
// into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = text.find(separator, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
  if (part.empty()) return std::unexpected(std::string(what) + " is empty");
  if (!all_digits(part)) return std::unexpected(std::string(what) + " is not a number");
  if (part.size() > 1 && part.front() == '0') {
    return std::unexpected(std::string(what) + " has a leading zero");
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With value
    // 1844674407370955161 a next digit 5 still fits (18446744073709551615), while a 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::unexpected(std::string(what) + " is too large");
    value = value * 10 + digit;
  }
  return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                       std::string_view what,
                                                                       bool numeric_without_zero) {
  std::vector<std::string> out;
  for (std::string_view identifier : split(text, '.')) {
    if (identifier.empty()) return std::unexpected(std::string(what) + " has an empty identifier");
    if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
      return std::unexpected(std::string(what) + " has an invalid character");
    }
    // Applies to the pre-release only: "01" is refused there, while "0" and "01a" pass. Build
    // metadata may contain "001".
    if (numeric_without_zero && identifier.size() > 1 && identifier.front() == '0' &&
        all_digits(identifier)) {
      return std::unexpected(std::string(what) + " has a numeric identifier with a leading zero");
    }
    out.emplace_back(identifier);
  }
  return out;
}

int compare_numbers(std::uint64_t a, std::uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// Numeric identifiers stay text, so their length is not bounded by an integer type: "9" sorts
// before "10" because it is shorter.
int compare_identifiers(const std::string& a, const std::string& b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) {
    // No leading zeros, so the longer text is the larger number.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  // A numeric identifier ranks below one with letters or hyphens.
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  // Plain byte order, so upper case sorts before lower case: "Beta" comes before "alpha".
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::expected<SemVer, std::string> parse_semver(std::string_view text) {
  const auto fail = [text](const std::string& reason) {
    return std::unexpected("invalid version `" + std::string(text) + "`: " + reason);
  };

  SemVer version;
  std::string_view rest = text;
  // The plus must be looked for before the dash, since build metadata may itself contain a dash:
  // "1.0.0+a-b" has no pre-release. A second plus lands in the build part and fails its character
  // check.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    auto build = parse_identifiers(rest.substr(plus + 1), "build metadata", false);
    if (!build) return fail(build.error());
    version.build = std::string(rest.substr(plus + 1));
    rest = rest.substr(0, plus);
  }
  // Only the first dash separates; later ones belong to the identifiers, so "1.0.0-a-b" has the
  // single identifier "a-b".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    auto pre = parse_identifiers(rest.substr(dash + 1), "pre-release", true);
    if (!pre) return fail(pre.error());
    version.pre = std::move(*pre);
    rest = rest.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(rest, '.');
  if (core.size() != 3) return fail("expected major.minor.patch");
  auto major = parse_number(core[0], "major version");
  if (!major) return fail(major.error());
  auto minor = parse_number(core[1], "minor version");
  if (!minor) return fail(minor.error());
  auto patch = parse_number(core[2], "patch version");
  if (!patch) return fail(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  // A nonzero result decides at once; zero falls through to the next, less significant part.
  if (int c = compare_numbers(a.major, b.major)) return c;
  if (int c = compare_numbers(a.minor, b.minor)) return c;
  if (int c = compare_numbers(a.patch, b.patch)) return c;
  // With equal numbers a release outranks its pre-releases: 1.0.0-rc.1 comes before 1.0.0.
  if (a.pre.empty() || b.pre.empty()) {
    if (a.pre.empty() && b.pre.empty()) return 0;
    return a.pre.empty() ? 1 : -1;
  }
  const std::size_t common = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (int c = compare_identifiers(a.pre[i], b.pre[i])) return c;
  }
  // When all shared identifiers are equal, the longer list wins: "alpha" comes before "alpha.1".
  return compare_numbers(a.pre.size(), b.pre.size());
}

}  // namespace wrenly::support::semver
