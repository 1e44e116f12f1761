/*
 * Checks how accelerator texts are parsed into modifier bits and a key name, and how a menu is
 * validated before use. Validation reports an accelerator's parse error unchanged, so the wording
 * tested for the parser also matters for menus. Both return a value that tests true on success and
 * otherwise carries an error text.
 */
#include "host/menu.hpp"

#include <gtest/gtest.h>

namespace wrenly::host {
namespace {

// Modifier names match in any case and letter keys come out in lower case, so "cmdorctrl+w" gives
// kControl and "w". In "Ctrl++" the first plus separates and the second is the key.
TEST(AcceleratorTest, ParsesModifiersAndOneKey) {
  struct Case {
    const char* text;
    unsigned modifiers;
    const char* key;
  } cases[] = {
      {"CmdOrCtrl+Q", kControl, "q"},
      {"CmdOrCtrl+Shift+Space", kControl | kShift, "space"},
      {"Ctrl+Shift+Space", kControl | kShift, "space"},
      {"CmdOrCtrl+,", kControl, "comma"},
      {"cmdorctrl+w", kControl, "w"},
      {"Alt+F4", kAlt, "F4"},
      {"Super+Enter", kSuper, "Return"},
      {"Control+Plus", kControl, "plus"},
      {"Ctrl++", kControl, "plus"},
      {"Escape", 0, "Escape"},
      {"Shift+7", kShift, "7"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
    EXPECT_EQ(parsed->key, c.key) << c.text;
  }
}

// The last part is taken as the key, so "Ctrl+Shift" fails on an unknown key and not on a missing
// one.
TEST(AcceleratorTest, RefusesWhatNoKeyboardHas) {
  struct Case {
    const char* text;
    const char* reason;
  } cases[] = {
      {"", "no key"},
      {"Ctrl+", "no key"},
      {"Hyper+Q", "unknown modifier \"Hyper\""},
      {"Ctrl+Shift", "unknown key \"Shift\""},
      {"Ctrl+Banana", "unknown key \"Banana\""},
      {"Ctrl+F25", "unknown key \"F25\""},
      {"Ctrl+\xC3\xA9", "unknown key"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_accelerator(c.text);
    ASSERT_FALSE(parsed) << c.text;
    // rfind with position 0 can match only at the start, so 0 means the message begins with this
    // prefix, which quotes the input in full.
    EXPECT_EQ(parsed.error().rfind("invalid accelerator `" + std::string(c.text) + "`: ", 0), 0u) << parsed.error();
    EXPECT_NE(parsed.error().find(c.reason), std::string::npos) << parsed.error();
  }
}

TEST(MenuValidationTest, NamesTheFirstProblem) {
  Menu good = {MenuItem::submenu("File", {MenuItem::item("new", "New", "CmdOrCtrl+N"), MenuItem::separator(),
                                          MenuItem::standard(MenuItem::Kind::Copy)})};
  EXPECT_TRUE(validate_menu(good, true));

  Menu flat = {MenuItem::item("new", "New")};
  // The flag says whether this is an application menu: the same flat menu passes with false and
  // fails with true.
  EXPECT_TRUE(validate_menu(flat, false));
  EXPECT_FALSE(validate_menu(flat, true)) << "an application menu holds submenus";

  Menu no_id = {MenuItem::submenu("File", {MenuItem::item("", "New")})};
  EXPECT_EQ(validate_menu(no_id, true).error(), "the menu item \"New\" has no id");

  Menu bad_key = {MenuItem::submenu("File", {MenuItem::item("new", "New", "Ctrl+Nope")})};
  EXPECT_EQ(validate_menu(bad_key, true).error(), "invalid accelerator `Ctrl+Nope`: unknown key \"Nope\"");

  Menu nameless = {MenuItem::submenu("", {})};
  EXPECT_FALSE(validate_menu(nameless, true));

  // Validated with false so that its place at the top level can't be the reason for the refusal.
  MenuItem about = MenuItem::standard(MenuItem::Kind::About);
  EXPECT_FALSE(validate_menu({about}, false)) << "an About item needs its metadata";
}

}  // namespace
}  // namespace wrenly::host
