/*
 * Finds the inline scripts of the start page by text search and builds a policy that admits them
 * by SHA-256 hash. content_security_policy fetches the page from the asset table, inline_scripts
 * returns views into its bytes, and script_hash_source makes one script-src entry from each.
 */
#include "host/page_policy.hpp"

#include <algorithm>

#include "support/crypto.hpp"
#include "support/unicode.hpp"

namespace wrenly::host {
namespace {

std::size_t find_ci(std::string_view text, std::string_view needle, std::size_t from) {
  if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
    if (support::unicode::ascii_iequals(text.substr(i, needle.size()), needle)) return i;
  return std::string_view::npos;
}

bool has_src_attribute(std::string_view tag) {
  const std::string lower = support::unicode::ascii_lower(tag);
  for (std::size_t at = lower.find("src"); at != std::string::npos; at = lower.find("src", at + 1)) {
    // The name must follow white space, so "data-src=" does not count. For ` data-src="a" src="b"`
    // the first hit is passed over and the second one accepted.
    const bool starts = at > 0 && (lower[at - 1] == ' ' || lower[at - 1] == '\t' || lower[at - 1] == '\n');
    std::size_t after = at + 3;
    while (after < lower.size() && lower[after] == ' ') ++after;
    if (starts && after < lower.size() && lower[after] == '=') return true;
  }
  return false;
}

// A policy hash is written here in the standard base64 alphabet with padding, so the URL variant
// is mapped back. 32 bytes take 43 characters, and one '=' makes 44.
std::string base64(std::string_view bytes) {
  std::string text = support::crypto::base64url_encode(bytes);
  std::replace(text.begin(), text.end(), '-', '+');
  std::replace(text.begin(), text.end(), '_', '/');
  while (text.size() % 4 != 0) text.push_back('=');
  return text;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  while ((at = find_ci(html, "<script", at)) != std::string_view::npos) {
    const std::size_t tag_end = html.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const std::size_t body = tag_end + 1;
    const std::size_t close = find_ci(html, "</script", body);
    if (close == std::string_view::npos) break;
    // The body is kept byte for byte, white space included, because the browser hashes exactly
    // that text. The 7 is the length of "<script".
    if (!has_src_attribute(html.substr(at + 7, tag_end - at - 7))) out.push_back(html.substr(body, close - body));
    // Resuming behind "</script" keeps a "<script" inside the body from starting another entry.
    at = close + 8;
  }
  return out;
}

std::string script_hash_source(std::string_view script) {
  return "'sha256-" + base64(support::crypto::sha256(script)) + "'";
}

// Inline <style> elements are allowed because the terminal's renderer adds them; styles run no
// code and, with no network origin allowed, cannot send anything out.
std::string content_security_policy(AssetTable table) {
  std::string scripts = "'self'";
  // Hashes are added only when the lookup answers with the start page itself; otherwise script-src
  // stays at 'self'.
  if (auto page = resolve_asset("/index.html", table); page && page->key == "/index.html") {
    std::string_view html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
    for (auto script : inline_scripts(html)) scripts += " " + script_hash_source(script);
  }
  return "default-src 'none'; script-src " + scripts +
         "; style-src 'self'; style-src-elem 'self' 'unsafe-inline'; img-src 'self' asset:; font-src 'self'; connect-src 'self'; media-src 'none'; "
         "object-src 'none'; frame-src 'none'; worker-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

}  // namespace wrenly::host
