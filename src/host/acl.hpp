#pragma once
// The grant record for the shell's built-in commands ("plugin:" + module + "|" + command) and the
// decisions made from it.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::host {

inline constexpr std::string_view kBuiltinPrefix = "plugin:";

struct GrantEntry {
  std::optional<std::uint64_t> scope;  // an id of Acl::command_scopes
  std::vector<std::string> windows;    // wildcard patterns for the calling window's label
  std::vector<std::string> webviews;   // wildcard patterns for the calling web view's label
  bool local_origin = true;            // the caller must be (true) or must not be (false) our own page
};

struct Scope {
  std::vector<nlohmann::json> allowed;
  std::vector<nlohmann::json> denied;
};

struct Acl {
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed;
  std::map<std::string, std::vector<GrantEntry>, std::less<>> denied;
  std::map<std::uint64_t, Scope> command_scopes;
  std::map<std::string, Scope, std::less<>> global_scopes;  // by module name
  bool own_commands_checked = false;
};

// Whether a command name addresses a built-in of the shell.
bool is_builtin_command(std::string_view name);

// The grant entries under which a built-in call may run, or nullopt when it is refused. A key is
// refused when a denied entry names the caller, or when no allowed entry does. An entry names the
// caller when its origin kind matches and one of its web-view patterns matches the web view's
// label or one of its window patterns matches the window's label.
std::optional<std::vector<GrantEntry>> decide(const Acl& acl, std::string_view key,
                                              std::string_view window_label,
                                              std::string_view webview_label, bool local_origin);

// The rejection text of a refused built-in call.
std::string acl_refusal_text(std::string_view key);

// The scope a built-in of `module` runs with: the module's global scope joined with the command
// scopes that the kept grant entries name.
Scope effective_scope(const Acl& acl, std::string_view module, std::span<const GrantEntry> grants);

// The opener's URL check: a URL matching a denied "url" pattern is refused, one matching an
// allowed pattern passes, any other is refused with "Not allowed to open url " + url.
std::expected<void, std::string> check_open_url(const Acl& acl, std::string_view url,
                                                std::span<const GrantEntry> grants = {});

}  // namespace wrenly::host
