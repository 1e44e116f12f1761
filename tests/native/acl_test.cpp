/*
 * Checks the access rules that config::build_permissions() produces and the functions that apply
 * them. decide() takes a command key, the calling window and view and whether the page is local,
 * and yields the matching grant entries or nothing; check_open_url() tests a URL against the
 * opener's global scope and the scopes named by the grants passed in. Each test builds its own
 * Acl, and those that need another rule edit that copy, so no rule carries over. The record test
 * pins the whole granted set, so its numbers change with the permissions.
 */
#include "host/acl.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "config/permissions.hpp"

namespace wrenly::host {
namespace {

struct Call {
  std::string key;
  std::string window;
  std::string webview;
  bool local;
  bool granted;
};

// The grants name the window "main" and list no views, so the view name does not matter: window
// "main" with view "other" passes, while window "other" with view "main" is refused. The window
// name is compared in full and with its case, as "mainx" and "Main" show.
TEST(AclDecide, GrantsOnlyListedKeysToTheMainWindowsOwnPage) {
  const Acl acl = config::build_permissions();
  const std::vector<Call> calls = {
      // What the page uses.
      {"plugin:event|listen", "main", "main", true, true},
      {"plugin:event|unlisten", "main", "main", true, true},
      {"plugin:dialog|open", "main", "main", true, true},
      {"plugin:window|minimize", "main", "main", true, true},
      {"plugin:window|toggle_maximize", "main", "main", true, true},
      {"plugin:window|internal_toggle_maximize", "main", "main", true, true},
      {"plugin:window|hide", "main", "main", true, true},
      {"plugin:window|start_dragging", "main", "main", true, true},
      {"plugin:opener|reveal_item_in_dir", "main", "main", true, true},
      {"plugin:app|shell_version", "main", "main", true, true},
      // A granted key from another window, another view only, or a remote page.
      {"plugin:window|minimize", "other", "other", true, false},
      {"plugin:window|minimize", "mainx", "mainx", true, false},
      {"plugin:window|minimize", "Main", "Main", true, false},
      {"plugin:window|minimize", "other", "main", true, false},
      {"plugin:window|minimize", "main", "other", true, true},
      {"plugin:window|minimize", "main", "main", false, false},
      // Keys that are never granted.
      {"plugin:window|close", "main", "main", true, false},
      {"plugin:window|set_size", "main", "main", true, false},
      {"plugin:window|show", "main", "main", true, false},
      {"plugin:window|maximize", "main", "main", true, false},
      {"plugin:window|set_position", "main", "main", true, false},
      {"plugin:window|set_focus", "main", "main", true, false},
      {"plugin:opener|open_path", "main", "main", true, false},
      {"plugin:global-shortcut|register", "main", "main", true, false},
      {"plugin:global-shortcut|register_all", "main", "main", true, false},
      {"plugin:global-shortcut|unregister", "main", "main", true, false},
      {"plugin:global-shortcut|unregister_all", "main", "main", true, false},
      {"plugin:global-shortcut|is_registered", "main", "main", true, false},
      {"plugin:nosuch|thing", "main", "main", true, false},
      // Lookup is by exact text.
      {"plugin:Window|minimize", "main", "main", true, false},
      {"plugin:window|minimize ", "main", "main", true, false},
      {"window|minimize", "main", "main", true, false},
  };
  for (const Call& c : calls) {
    const auto granted = decide(acl, c.key, c.window, c.webview, c.local);
    EXPECT_EQ(granted.has_value(), c.granted)
        << c.key << " from " << c.window << "/" << c.webview << (c.local ? " local" : " remote");
    // The record holds one entry per key, so a granted call gets back exactly that one.
    if (granted) {
      EXPECT_EQ(granted->size(), 1u);
    }
  }
}

// The wording is the same for a real command that is not granted and for a plugin that does not
// exist.
TEST(AclDecide, RefusalTextNamesTheKey) {
  EXPECT_EQ(acl_refusal_text("plugin:window|close"), "Command plugin:window|close not allowed by ACL");
  EXPECT_EQ(acl_refusal_text("plugin:nosuch|thing"), "Command plugin:nosuch|thing not allowed by ACL");
}

// The "plugin:" prefix is matched with its case. The program's own commands fall outside these
// rules, which is why own_commands_checked is false.
TEST(AclDecide, OwnCommandsAreNotBuiltins) {
  EXPECT_FALSE(is_builtin_command("get_window_mode"));
  EXPECT_FALSE(is_builtin_command("Plugin:window|hide"));
  EXPECT_TRUE(is_builtin_command("plugin:window|hide"));
  EXPECT_FALSE(config::build_permissions().own_commands_checked);
}

// A denial counts only when its entry matches the caller. Both keys stay in the allowed list; hide
// is refused to "main", but "other*" does not match "main", so minimize still passes.
TEST(AclDecide, DeniedEntryNamingTheCallerWins) {
  Acl acl = config::build_permissions();
  const GrantEntry from_main{.scope = std::nullopt, .windows = {"main"}, .webviews = {}, .local_origin = true};
  const GrantEntry from_other{.scope = std::nullopt, .windows = {"other*"}, .webviews = {}, .local_origin = true};
  acl.denied["plugin:window|hide"] = {from_main};
  acl.denied["plugin:window|minimize"] = {from_other};
  EXPECT_FALSE(decide(acl, "plugin:window|hide", "main", "main", true));
  EXPECT_TRUE(decide(acl, "plugin:window|minimize", "main", "main", true));
}

TEST(AclRecord, HoldsExactlyTheGrantedKeys) {
  const Acl acl = config::build_permissions();
  // This is the sum of the per-module counts below, so a new permission changes both.
  EXPECT_EQ(acl.allowed.size(), 105u);
  EXPECT_TRUE(acl.denied.empty());
  EXPECT_TRUE(acl.command_scopes.empty());

  std::map<std::string, int> per_module;
  for (const auto& [key, entries] : acl.allowed) {
    ASSERT_TRUE(key.starts_with("plugin:")) << key;
    const std::size_t bar = key.find('|');
    ASSERT_NE(bar, std::string::npos) << key;
    EXPECT_EQ(key.find('|', bar + 1), std::string::npos) << key;
    // Cuts out the module name: "plugin:" is 7 characters, so in "plugin:window|hide" the bar is
    // at 13 and the 6 characters from 7 on give "window".
    ++per_module[key.substr(7, bar - 7)];
    ASSERT_EQ(entries.size(), 1u) << key;
    EXPECT_FALSE(entries[0].scope.has_value());
    EXPECT_EQ(entries[0].windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(entries[0].webviews.empty());
    EXPECT_TRUE(entries[0].local_origin);
  }
  const std::map<std::string, int> expected = {
      {"app", 8},  {"event", 4},   {"image", 5},   {"menu", 22},  {"path", 8},   {"resources", 1},
      {"tray", 12}, {"webview", 4}, {"window", 32}, {"dialog", 3}, {"opener", 2}, {"updater", 4}};
  EXPECT_EQ(per_module, expected);

  ASSERT_EQ(acl.global_scopes.size(), 1u);
  const Scope& opener = acl.global_scopes.at("opener");
  EXPECT_TRUE(opener.denied.empty());
  const std::vector<nlohmann::json> urls = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  // Vectors compare in order, so moving a pattern within the scope also fails here.
  EXPECT_EQ(opener.allowed, urls);
}

TEST(OpenUrl, OnlyTheFourSchemesPass) {
  const Acl acl = config::build_permissions();
  for (const std::string url : {"http://example.com/", "https://example.com/a?b=c#d",
                                "mailto:someone@example.com", "tel:+15551234"}) {
    EXPECT_TRUE(check_open_url(acl, url).has_value()) << url;
  }
  for (const std::string url : {"file:///etc/passwd", "ftp://example.com/x", "javascript:alert(1)",
                                "HTTPS://example.com", "https:/example.com", ""}) {
    const auto result = check_open_url(acl, url);
    ASSERT_FALSE(result.has_value()) << url;
    EXPECT_EQ(result.error(), "Not allowed to open url " + url);
  }
}

TEST(OpenUrl, DeniedPatternsAndNamedScopesApply) {
  Acl acl = config::build_permissions();
  acl.global_scopes["opener"].denied.push_back({{"url", "https://blocked.example/*"}});
  // Scope 7 applies only through a grant entry that carries its number, like the one in grants
  // below.
  acl.command_scopes[7] = Scope{.allowed = {{{"url", "ftp://*"}}}, .denied = {}};
  const std::vector<GrantEntry> grants = {
      GrantEntry{.scope = 7, .windows = {"main"}, .webviews = {}, .local_origin = true}};

  EXPECT_EQ(check_open_url(acl, "https://blocked.example/x").error(),
            "Not allowed to open url https://blocked.example/x");
  EXPECT_TRUE(check_open_url(acl, "https://fine.example/x").has_value());
  EXPECT_FALSE(check_open_url(acl, "ftp://files.example/x").has_value());
  EXPECT_TRUE(check_open_url(acl, "ftp://files.example/x", grants).has_value());
}

}  // namespace
}  // namespace wrenly::host
