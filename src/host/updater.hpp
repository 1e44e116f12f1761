#pragma once
// The window shell's updater: reads a release manifest over https, compares its version with the
// running one, downloads this platform's package, checks its minisign signature and puts it in
// place of the running executable. Every step answers an error text instead of throwing.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/minisign.hpp"
#include "support/semver.hpp"

namespace wrenly::host::updater {

// What an updater is made from.
struct Description {
  std::string public_key;               // base64 of a minisign public-key file
  std::vector<std::string> endpoints;   // manifest URLs, tried in order
  std::string current_version;
  std::filesystem::path install_path;   // the file a package replaces
  std::string ca_file;                  // extra trusted certificates (test builds only)
};

// Replaces the manifest list with one URL; only https URLs are accepted.
std::expected<void, std::string> set_endpoint(Description& description, std::string_view url);

struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package of this platform
  std::string signature;  // its minisign signature file, as text or base64
};

class Updater {
public:
  static std::expected<Updater, std::string> build(Description description);

  // A newer release, nothing when the manifest's version is not greater than the running one.
  std::expected<std::optional<Release>, std::string> check() const;
  // The package's bytes.
  std::expected<std::string, std::string> download(const Release& release) const;
  std::expected<void, std::string> verify(const Release& release, std::string_view package) const;
  // Writes the package beside the installed file and renames it into place, so a failure at any
  // step leaves the installed program as it was.
  std::expected<void, std::string> install(std::string_view package) const;

private:
  Updater(Description description, support::minisign::PublicKey key, support::semver::SemVer current)
      : description_(std::move(description)), key_(key), current_(std::move(current)) {}

  Description description_;
  support::minisign::PublicKey key_;
  support::semver::SemVer current_;
};

// The manifest's key for this machine, e.g. "linux-x86_64".
std::string platform_key();

// The running executable as it was found at start-up (after an install, /proc/self/exe names the
// replaced file).
const std::filesystem::path& running_executable();

// Parses a manifest text into the release for `platform`; exposed for tests.
std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform);
// The same, answering a release with only its version when that is not newer than `newer_than`.
std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform,
                                                   const std::optional<support::semver::SemVer>& newer_than);

}  // namespace wrenly::host::updater
