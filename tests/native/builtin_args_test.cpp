// The built-ins' calls as the page sends them: decoded into typed calls with their defaults,
// and refused with texts that quote the input only in part.
#include <gtest/gtest.h>

#include "host/builtin_args.hpp"

namespace wrenly::host {
namespace {

using nlohmann::json;

// An unknown name comes back as an error like a decoding failure, so the tests handle both alike.
// The text in args must be valid JSON, because json::parse throws otherwise.
std::expected<BuiltinCall, std::string> call(const std::string& name, const char* args) {
  const BuiltinSpec* spec = find_builtin(name);
  if (!spec) return std::unexpected("no built-in " + name);
  return decode_builtin(name, *spec, {json::parse(args)});
}

TEST(BuiltinArgs, DecodesEachCallWithItsDefaults) {
  auto listen = call("plugin:event|listen", R"({"event":"shell-output","handler":7})");
  ASSERT_TRUE(listen) << listen.error();
  EXPECT_EQ(std::get<ListenCall>(*listen).event, "shell-output");
  EXPECT_EQ(std::get<ListenCall>(*listen).handler, 7u);

  // An explicit null label selects the default window label, "main".
  auto hide = call("plugin:window|hide", R"({"label":null})");
  ASSERT_TRUE(hide) << hide.error();
  EXPECT_EQ(std::get<WindowCall>(*hide).label, "main");
  EXPECT_EQ(std::get<WindowCall>(*hide).action, WindowAction::Hide);
  EXPECT_EQ(std::get<WindowCall>(*call("plugin:window|internal_toggle_maximize", R"({"label":"tray"})")).action,
            WindowAction::ToggleMaximize);

  auto bare = call("plugin:dialog|open", "{}");
  ASSERT_TRUE(bare) << bare.error();
  // A reference into `bare`, which has to stay alive while the defaults are read.
  const OpenDialogOptions& defaults = std::get<OpenDialogCall>(*bare).options;
  EXPECT_FALSE(defaults.title || defaults.default_path || defaults.multiple || defaults.directory);

  auto full = call("plugin:dialog|open", R"({"options":{"title":"Pick","directory":true,"defaultPath":"/h",
      "filters":[{"name":"Text","extensions":["txt","md"]}]}})");
  ASSERT_TRUE(full) << full.error();
  const OpenDialogOptions& options = std::get<OpenDialogCall>(*full).options;
  EXPECT_EQ(options.title, "Pick");
  EXPECT_TRUE(options.directory);
  EXPECT_FALSE(options.multiple);
  ASSERT_EQ(options.filters.size(), 1u);
  EXPECT_EQ(options.filters[0].extensions, (std::vector<std::string>{"txt", "md"}));
}

TEST(BuiltinArgs, RefusesBadEventNamesQuotingAtMostAShortPart) {
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"bad name!","handler":1})").error(),
            "Invalid event name: bad name!");
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"","handler":1})").error(), "Invalid event name: ");
  // The first character takes two bytes in UTF-8, which separates a limit in characters from one
  // in bytes. The expected text keeps it plus kQuotedInputChars - 1 spaces, exactly
  // kQuotedInputChars characters, and then the ellipsis; a limit in bytes would leave one space
  // fewer.
  const std::string huge = "\u00e9" + std::string(10 * 1024 * 1024, ' ');
  auto refused = call("plugin:event|listen", json({{"event", huge}, {"handler", 1}}).dump().c_str());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Invalid event name: \u00e9" + std::string(kQuotedInputChars - 1, ' ') + "\u2026");
  // The event name is valid here, so the refusal is about the absent handler, and its text names
  // both the command and the key.
  EXPECT_EQ(call("plugin:event|listen", R"({"event":"a"})").error(),
            "invalid args `handler` for command `plugin:event|listen`: command plugin:event|listen missing "
            "required key handler");
}

}  // namespace
}  // namespace wrenly::host
