/*
 * Takes a release from manifest to installed program over https. Updater::build() checks the URLs,
 * key and version up front, so the later steps work on parsed values. check() passes the manifest
 * through parse_manifest() and yields a Release; the caller hands that to download() and the
 * resulting bytes to verify() and install(). These steps do not call each other, and install()
 * writes whatever bytes it is given, so verify() has to succeed first. Failures come back as error
 * text.
 */
#include "host/updater.hpp"

#include <sys/utsname.h>
#include <unistd.h>

#include <memory>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "support/crypto.hpp"
#include "support/fsutil.hpp"

namespace wrenly::host::updater {
namespace {

constexpr long kManifestTimeoutMs = 30'000;
constexpr long kPackageTimeoutMs = 600'000;
// Caps of 1 MiB (1 << 20) and 1 GiB (1 << 30). Bodies are collected in memory, so these also bound
// how much a server can make the process hold.
constexpr std::size_t kMaxManifestBytes = 1u << 20;
constexpr std::size_t kMaxPackageBytes = 1u << 30;

bool is_https(std::string_view url) {
  constexpr std::string_view scheme = "https://";
  if (url.size() <= scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != scheme[i]) return false;
  }
  return true;
}

struct Sink {
  std::string body;
  std::size_t limit;
  bool too_large = false;
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // A return value other than n makes libcurl abort the transfer, and too_large tells fetch() why.
  // With a limit of 10 and 8 bytes held, a chunk of 2 is kept and one of 3 is refused whole.
  if (sink->body.size() + n > sink->limit) {
    sink->too_large = true;
    return 0;
  }
  sink->body.append(data, n);
  return n;
}

// One https GET that must answer 200 with a whole body of at most `limit` bytes.
std::expected<std::string, std::string> fetch(const Description& description, const std::string& url,
                                              std::size_t limit, long timeout_ms) {
  if (!is_https(url)) return std::unexpected("refusing a URL that is not https: " + url);
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected("could not start an HTTP client");
  Sink sink{.body = {}, .limit = limit};
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  // is_https() has seen just the first URL; this option holds the redirects, five at most, to
  // https as well.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 15'000L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  if (!description.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, description.ca_file.c_str());
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  const CURLcode code = curl_easy_perform(h);
  // Tested before the result code, since the abort from on_data() also counts as a failed transfer
  // and would give a less useful message.
  if (sink.too_large) return std::unexpected("the download is larger than allowed");
  if (code != CURLE_OK) return std::unexpected(error[0] ? std::string(error) : curl_easy_strerror(code));
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected("the server answered with status " + std::to_string(status));
  return std::move(sink.body);
}

std::optional<std::string> optional_text(const nlohmann::json& manifest, const char* key) {
  auto it = manifest.find(key);
  if (it == manifest.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

std::expected<void, std::string> set_endpoint(Description& description, std::string_view url) {
  if (!is_https(url)) return std::unexpected("the manifest URL must use https: " + std::string(url));
  description.endpoints = {std::string(url)};
  return {};
}

std::expected<Updater, std::string> Updater::build(Description description) {
  // set_endpoint() checks the URL passed to it; a list filled in directly is checked here.
  for (const auto& url : description.endpoints) {
    if (!is_https(url)) return std::unexpected("the manifest URL must use https: " + url);
  }
  if (description.endpoints.empty()) return std::unexpected("no manifest URL");
  const auto key_file = support::crypto::base64_decode(description.public_key);
  if (!key_file) return std::unexpected("the public key is not base64");
  auto key = support::minisign::parse_public_key(*key_file);
  if (!key) return std::unexpected("the public key is invalid: " + key.error());
  auto current = support::semver::parse_semver(description.current_version);
  if (!current) return std::unexpected(current.error());
  return Updater(std::move(description), *key, std::move(*current));
}

std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform) {
  return parse_manifest(text, platform, std::nullopt);
}

std::expected<Release, std::string> parse_manifest(std::string_view text, std::string_view platform,
                                                   const std::optional<support::semver::SemVer>& newer_than) {
  // With exceptions turned off, malformed text gives a discarded value instead of throwing.
  const auto manifest = nlohmann::json::parse(text, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) return std::unexpected("the manifest is not a JSON object");
  auto version = optional_text(manifest, "version");
  if (!version) return std::unexpected("the manifest has no version");
  auto parsed = support::semver::parse_semver(*version);
  if (!parsed) return std::unexpected(parsed.error());
  // An equal or older version returns before the platform lookup, so a manifest without this
  // platform is no error for an up-to-date program. The empty url is the mark check() reads as no
  // update: running 1.4.0 against a manifest of 1.4.0 compares as 0 and ends here.
  if (newer_than && support::semver::compare_semver(*parsed, *newer_than) <= 0) {
    return Release{.version = std::move(*version), .notes = {}, .pub_date = {}, .url = {}, .signature = {}};
  }
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return std::unexpected("the manifest lists no platforms");
  const auto entry = platforms->find(std::string(platform));
  if (entry == platforms->end() || !entry->is_object()) {
    return std::unexpected("the manifest has no package for " + std::string(platform));
  }
  auto url = optional_text(*entry, "url");
  auto signature = optional_text(*entry, "signature");
  // An empty url is refused, which keeps it free as the mark for nothing newer.
  if (!url || url->empty() || !signature) return std::unexpected("the package entry for " + std::string(platform) + " is incomplete");
  return Release{.version = std::move(*version),
                 .notes = optional_text(manifest, "notes"),
                 .pub_date = optional_text(manifest, "pub_date"),
                 .url = std::move(*url),
                 .signature = std::move(*signature)};
}

std::expected<std::optional<Release>, std::string> Updater::check() const {
  std::string last_error;
  for (const auto& url : description_.endpoints) {
    auto text = fetch(description_, url, kMaxManifestBytes, kManifestTimeoutMs);
    // Only a failed download moves on to the next URL. The first manifest that arrives settles the
    // answer, even when it cannot be parsed or offers nothing newer.
    if (!text) {
      last_error = text.error();
      continue;
    }
    auto release = parse_manifest(*text, platform_key(), current_);
    if (!release) return std::unexpected(release.error());
    if (release->url.empty()) return std::optional<Release>{};
    return std::optional<Release>(std::move(*release));
  }
  // build() refused an empty list, so at least one fetch has failed by now; the text is that of
  // the last one.
  return std::unexpected(last_error);
}

std::expected<std::string, std::string> Updater::download(const Release& release) const {
  return fetch(description_, release.url, kMaxPackageBytes, kPackageTimeoutMs);
}

std::expected<void, std::string> Updater::verify(const Release& release, std::string_view package) const {
  // The signature is the signature file itself, or its base64 encoding.
  std::string_view file = release.signature;
  // Declared outside the branch because `file` views these bytes until the verify call below.
  std::optional<std::string> decoded;
  if (!file.starts_with("untrusted comment:")) {
    decoded = support::crypto::base64_decode(file);
    if (!decoded) return std::unexpected("the package signature is not readable");
    file = *decoded;
  }
  return support::minisign::verify(key_, file, package);
}

std::expected<void, std::string> Updater::install(std::string_view package) const {
  if (description_.install_path.empty()) return std::unexpected("the installed program was not found");
  return support::fs::write_file_atomic(description_.install_path, package, 0755);
}

std::string platform_key() {
  struct utsname names {};
  // On a 64-bit ARM machine uname() reports aarch64, giving "linux-aarch64"; if the call fails,
  // x86_64 is assumed.
  std::string machine = ::uname(&names) == 0 ? names.machine : "x86_64";
  return "linux-" + machine;
}

const std::filesystem::path& running_executable() {
  // The link is read once, on the first call, and kept, so that call has to come before an install
  // replaces the file. An unreadable link gives an empty path.
  static const std::filesystem::path path = [] {
    std::error_code ec;
    auto resolved = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : resolved;
  }();
  return path;
}

}  // namespace wrenly::host::updater
