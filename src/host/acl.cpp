/*
 * Decides whether a caller may use a built-in shell command, and with which scope. decide filters
 * the grant entries of a command key by caller; effective_scope joins the scopes named by such
 * entries to the module's global one, and check_open_url tests a URL against the result. Denial
 * wins at both stages, and what nothing allows is refused. The functions only read the Acl and
 * keep no state between calls.
 */
#include "host/acl.hpp"

#include "host/scope.hpp"

namespace wrenly::host {
namespace {

bool any_matches(const std::vector<std::string>& patterns, std::string_view label) {
  for (const std::string& pattern : patterns) {
    if (wildcard_match(pattern, label)) return true;
  }
  return false;
}

// The window and web-view lists are alternatives, so one match suffices; an entry with both lists
// empty names nobody. The result holds copies in their original order.
std::vector<GrantEntry> entries_naming_caller(const std::vector<GrantEntry>& entries,
                                              std::string_view window_label,
                                              std::string_view webview_label, bool local_origin) {
  std::vector<GrantEntry> kept;
  for (const GrantEntry& entry : entries) {
    if (entry.local_origin != local_origin) continue;
    if (any_matches(entry.webviews, webview_label) || any_matches(entry.windows, window_label)) {
      kept.push_back(entry);
    }
  }
  return kept;
}

void append(std::vector<nlohmann::json>& to, const std::vector<nlohmann::json>& from) {
  to.insert(to.end(), from.begin(), from.end());
}

bool url_matches_any(const std::vector<nlohmann::json>& values, std::string_view url) {
  for (const nlohmann::json& value : values) {
    // Values that are not objects with a text "url" are skipped, so they neither allow nor deny
    // anything.
    if (!value.is_object()) continue;
    const auto it = value.find("url");
    if (it == value.end() || !it->is_string()) continue;
    if (wildcard_match(it->get_ref<const std::string&>(), url)) return true;
  }
  return false;
}

}  // namespace

bool is_builtin_command(std::string_view name) { return name.starts_with(kBuiltinPrefix); }

std::optional<std::vector<GrantEntry>> decide(const Acl& acl, std::string_view key,
                                              std::string_view window_label,
                                              std::string_view webview_label, bool local_origin) {
  // A denied entry counts only if it names this caller; one for another window leaves the decision
  // to the allowed list.
  if (const auto denied = acl.denied.find(key); denied != acl.denied.end()) {
    if (!entries_naming_caller(denied->second, window_label, webview_label, local_origin).empty()) {
      return std::nullopt;
    }
  }
  const auto allowed = acl.allowed.find(key);
  if (allowed == acl.allowed.end()) return std::nullopt;
  std::vector<GrantEntry> kept =
      entries_naming_caller(allowed->second, window_label, webview_label, local_origin);
  // An empty list becomes a refusal, so a returned value holds at least one entry.
  if (kept.empty()) return std::nullopt;
  return kept;
}

std::string acl_refusal_text(std::string_view key) {
  return "Command " + std::string(key) + " not allowed by ACL";
}

Scope effective_scope(const Acl& acl, std::string_view module, std::span<const GrantEntry> grants) {
  Scope scope;
  if (const auto global = acl.global_scopes.find(module); global != acl.global_scopes.end()) {
    // This is a copy, so the appending below leaves the Acl's global scope untouched.
    scope = global->second;
  }
  for (const GrantEntry& grant : grants) {
    if (!grant.scope) continue;
    const auto named = acl.command_scopes.find(*grant.scope);
    if (named == acl.command_scopes.end()) continue;
    append(scope.allowed, named->second.allowed);
    append(scope.denied, named->second.denied);
  }
  return scope;
}

std::expected<void, std::string> check_open_url(const Acl& acl, std::string_view url,
                                                std::span<const GrantEntry> grants) {
  const Scope scope = effective_scope(acl, "opener", grants);
  const std::string refusal = "Not allowed to open url " + std::string(url);
  // Denied patterns are tested first, so a URL matching both lists is refused. With both lists
  // empty, every URL is refused.
  if (url_matches_any(scope.denied, url)) return std::unexpected(refusal);
  if (url_matches_any(scope.allowed, url)) return {};
  return std::unexpected(refusal);
}

}  // namespace wrenly::host
