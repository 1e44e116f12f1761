// The built-ins' arguments: decoded by their tables, and the file dialog's options record.
#include <gtest/gtest.h>

#include "host/builtin_args.hpp"

namespace {

using nlohmann::json;
using wrenly::host::decode_builtin;
using wrenly::host::read_dialog_options;

TEST(BuiltinArgs, WrongOrMissingArgumentsAreRefusedByName) {
  struct Case {
    const char* key;
    json args;
    const char* refusal;
  } cases[] = {
      {"plugin:event|listen", {{"event", "x"}}, "invalid args `handler` for command `plugin:event|listen`: "},
      {"plugin:event|unlisten", {{"event", 5}, {"eventId", 1}},
       "invalid args `event` for command `plugin:event|unlisten`: invalid type: integer `5`"},
      {"plugin:window|hide", {{"label", true}}, "invalid args `label` for command `plugin:window|hide`: "},
      {"plugin:opener|open_url", json::array({1}), "invalid args `url` for command `plugin:opener|open_url`: "},
      {"plugin:dialog|open", json::object(), "invalid args `options` for command `plugin:dialog|open`: "},
      {"plugin:dialog|open", {{"options", "a"}},
       "invalid args `options` for command `plugin:dialog|open`: invalid type: string \"a\", expected struct "
       "OpenDialogOptions"},
      {"plugin:dialog|open", {{"options", {{"directory", "yes"}}}},
       "invalid args `options` for command `plugin:dialog|open`: invalid type for `directory`"},
      {"plugin:dialog|open", {{"options", {{"filters", json::array({{{"name", "T"}, {"extensions", {1}}}})}}}},
       "invalid args `options` for command `plugin:dialog|open`: invalid type for `extensions`"},
  };
  for (const auto& c : cases) {
    auto decoded = decode_builtin(c.key, c.args);
    ASSERT_FALSE(decoded) << c.key << " " << c.args.dump();
    EXPECT_TRUE(decoded.error().starts_with(c.refusal)) << decoded.error();
  }
}

TEST(BuiltinArgs, ValidCallsDecode) {
  EXPECT_TRUE(decode_builtin("plugin:event|listen", {{"event", "shell-output"}, {"handler", 3}}));
  EXPECT_TRUE(decode_builtin("plugin:window|minimize", json::object()));
  EXPECT_TRUE(decode_builtin("plugin:window|minimize", {{"label", nullptr}}));
  auto options = read_dialog_options({{"options",
                                       {{"title", "Pick"},
                                        {"multiple", true},
                                        {"defaultPath", "/home/u"},
                                        {"filters", json::array({{{"name", "Text"}, {"extensions", {"md"}}}})}}}});
  ASSERT_TRUE(options) << options.error();
  EXPECT_EQ(options->title, "Pick");
  EXPECT_TRUE(options->multiple);
  EXPECT_FALSE(options->directory);
  EXPECT_EQ(options->default_path, "/home/u");
  ASSERT_EQ(options->filters.size(), 1u);
  EXPECT_EQ(options->filters[0].extensions, std::vector<std::string>{"md"});
}

}  // namespace
