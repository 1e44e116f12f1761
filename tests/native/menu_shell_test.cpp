/*
 * Drives the menu, tray and shortcut handlers against a fake app and window, then checks the menu
 * tables, About data and tray icon. State lives in the app and is looked up by type; a handler
 * reads it, acts on the window and emits events, and the fakes keep those calls and events as
 * lists for the tests to compare. The anchor recorded from a tray event links the handlers: it
 * decides where a later menu action or shortcut puts the panel. State must be registered before a
 * handler runs, and recorded window calls pile up until a test clears them.
 */
#include "core/menu_shell.hpp"

#include <gtest/gtest.h>

#include "config/build_settings.hpp"
#include "fake_app.hpp"
#include "fake_window.hpp"

namespace wrenly::menu_shell {
namespace {

using host::MenuItem;
using host::TrayEvent;
using testing::FakeApp;
using testing::FakeWindow;
using window_manager::TrayAnchor;
using window_manager::WindowMode;
using Lines = std::vector<std::string>;

// GoogleTest builds a new fixture for each test, so a test starts with no tray anchor, the exit
// not yet allowed (false) and empty records.
class MenuShellTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, which matters because the
    // accessors below fetch these states by type without checking that they exist.
    ASSERT_TRUE(app.states().manage(std::make_shared<lib::AppTrayState>()));
    ASSERT_TRUE(app.states().manage(std::make_shared<lib::AppLifecycleState>(false)));
    ASSERT_TRUE(app.states().manage(std::make_shared<window_manager::WindowRuntimeState>()));
    app.add_window(&win);
  }
  lib::AppTrayState& tray() { return app.states().get<lib::AppTrayState>(); }
  WindowMode recorded() { return *app.states().get<window_manager::WindowRuntimeState>().mode.get(); }
  // Flattens an event to its name, a space and its payload as JSON. A string payload therefore
  // keeps its quotes, as in `window-mode-changed "panel"`, and an empty payload reads as `null`.
  Lines events() {
    Lines out;
    for (auto& [name, payload] : app.events()) out.push_back(name + " " + payload.dump());
    return out;
  }
  // Looks for an exact match anywhere in the recorded calls, so it says nothing about order or
  // count and also finds calls left by earlier steps.
  bool did(const std::string& op) { return std::find(win.ops.begin(), win.ops.end(), op) != win.ops.end(); }
  TrayEvent tray_event(TrayEvent::Kind kind, TrayEvent::Button button, TrayEvent::ButtonState state, double x,
                       double y) {
    TrayEvent e;
    e.kind = kind;
    e.button = button;
    e.state = state;
    e.x = x;
    e.y = y;
    return e;
  }

  FakeApp app;
  FakeWindow win;
};

const std::string kWebsite(config::build::kMakerWebsiteUrl);

TEST_F(MenuShellTest, EachMenuIdDoesWhatItsActionSays) {
  // The lists are compared whole, so the order is part of the expectation: the mode change comes
  // before the request to fit the window.
  const Lines shown_panel = {"window-mode-changed \"panel\"", "window-fit-requested true"};
  // One row per menu id. An empty `place` on a row whose window stays hidden is a check of its
  // own: the action must make no window call.
  struct Case {
    std::string id;
    bool visible;
    std::optional<WindowMode> mode;  // recorded after the action; none: left as it was
    std::string place;               // an op the action must have made
    Lines events;
  } cases[] = {
      {"show", true, WindowMode::Panel, "set_position 1211,26", shown_panel},
      {"mode_panel", true, WindowMode::Panel, "set_position 1211,26", shown_panel},
      {"show_overlay", true, WindowMode::Panel, "set_position 1211,26", shown_panel},
      {"show_overlay_view", true, WindowMode::Panel, "set_position 1211,26", shown_panel},
      {"toggle_overlay", true, WindowMode::Panel, "set_position 1211,26", shown_panel},
      {"mode_floating", true, WindowMode::Floating, "set_position 629,26",
       {"window-mode-changed \"floating\"", "window-fit-requested true"}},
      {"mode_windowed", true, WindowMode::Windowed, "center",
       {"window-mode-changed \"windowed\"", "window-fit-requested true"}},
      {"mode_fullscreen", true, WindowMode::Fullscreen, "set_fullscreen on",
       {"window-mode-changed \"fullscreen\"", "window-fit-requested true"}},
      {"settings", true, WindowMode::Panel, "set_position 1211,26",
       {"window-mode-changed \"panel\"", "window-fit-requested true", "menu-open-settings null"}},
      {"open_settings", true, WindowMode::Panel, "set_position 1211,26",
       {"window-mode-changed \"panel\"", "window-fit-requested true", "menu-open-settings null"}},
      {"new_chat", false, std::nullopt, "", {"menu-new-chat null"}},
      {"about", false, std::nullopt, "", {"menu-show-about null"}},
      {"cycle_theme", false, std::nullopt, "", {"menu-cycle-theme null"}},
      {"open_knowledge", false, std::nullopt, "", {"menu-open-knowledge null"}},
      {"visit_website", false, std::nullopt, "", {}},
      {"visit_website_help", false, std::nullopt, "", {}},
      {"hide_to_tray", false, std::nullopt, "hide", {}},
      {"Show", false, std::nullopt, "", {}},
      {"", false, std::nullopt, "", {}},
      {"menu-new-chat", false, std::nullopt, "", {}},
  };
  // Each row gets its own app and window, so events and calls can't leak from one row to the next.
  // The last three ids must do nothing: matching is case-sensitive ("Show" is not "show"), and an
  // event name such as "menu-new-chat" is not a menu id.
  for (const auto& c : cases) {
    FakeApp a;
    FakeWindow w;
    // With the anchor at 1500,0 the panel is expected at 1211,26 and the floating window at
    // 629,26.
    ASSERT_TRUE(a.states().manage(std::make_shared<lib::AppTrayState>(TrayAnchor{1500, 0})));
    ASSERT_TRUE(a.states().manage(std::make_shared<lib::AppLifecycleState>(false)));
    ASSERT_TRUE(a.states().manage(std::make_shared<window_manager::WindowRuntimeState>()));
    (void)a.states().get<window_manager::WindowRuntimeState>().mode.set(WindowMode::Windowed);
    a.add_window(&w);
    handle_menu_action(a, a.states().get<lib::AppTrayState>(), c.id);

    EXPECT_EQ(w.visible, c.visible) << c.id;
    // The mode was set to Windowed beforehand, so a row without a mode shows that the action left
    // it alone. For "mode_windowed" this check can't tell a change from none; its "center" call
    // and its events do that.
    EXPECT_EQ(*a.states().get<window_manager::WindowRuntimeState>().mode.get(), c.mode.value_or(WindowMode::Windowed))
        << c.id;
    // Rows that name a call need it to be present among others; rows without one demand an empty
    // list while the window is hidden. "hide_to_tray" takes the first branch, since it ends hidden
    // but does call "hide".
    if (!c.place.empty()) {
      EXPECT_NE(std::find(w.ops.begin(), w.ops.end(), c.place), w.ops.end()) << c.id;
    } else if (!c.visible) {
      EXPECT_TRUE(w.ops.empty()) << c.id << ": the window is not touched";
    }
    Lines got;
    for (auto& [name, payload] : a.events()) got.push_back(name + " " + payload.dump());
    EXPECT_EQ(got, c.events) << c.id;
    bool website = c.id == "visit_website" || c.id == "visit_website_help";
    // Exactly one opened address is expected for the two website ids, and none for the other rows,
    // so opening it twice would fail too.
    EXPECT_EQ(a.opened_, website ? Lines{kWebsite} : Lines{}) << c.id;
    EXPECT_TRUE(a.exit_codes_.empty()) << c.id;
  }
}

// Changes the recorded anchor between actions to show which modes use it. Windowed centres
// although 1500,0 is recorded; floating centres once the anchor is gone.
TEST_F(MenuShellTest, WindowedAndFullscreenIgnoreTheAnchorFloatingCentresWithoutOne) {
  (void)tray().set(TrayAnchor{1500, 0});
  handle_menu_action(app, tray(), "mode_windowed");
  EXPECT_FALSE(did("set_position 629,26"));
  EXPECT_TRUE(did("center"));

  (void)tray().set(std::nullopt);
  // Without this the "center" from the windowed step would still be in the list and satisfy the
  // next check by itself.
  win.ops.clear();
  handle_menu_action(app, tray(), "mode_floating");
  EXPECT_TRUE(did("center"));

  (void)tray().set(TrayAnchor{0.5, 0.9});
  win.ops.clear();
  // The anchor 0.5, 0.9 is near zero but not equal to it, so a plain comparison with 0,0 would not
  // pass this step.
  handle_menu_action(app, tray(), "mode_floating");
  EXPECT_TRUE(did("center")) << "an anchor at the origin counts as none";
}

TEST_F(MenuShellTest, ToggleVisibilityHidesAVisibleWindow) {
  // Set directly instead of through an action, so that the call and event lists are still empty
  // and can be compared whole below.
  win.visible = true;
  handle_menu_action(app, tray(), "toggle_overlay");
  EXPECT_EQ(win.ops, Lines{"hide"});
  EXPECT_TRUE(events().empty());
}

// The fake app records the exit status and carries on, which lets the test press Quit twice. The
// lifecycle flag starts false in SetUp and must be true afterwards.
TEST_F(MenuShellTest, QuitAllowsTheExitAndAsksForStatusZero) {
  handle_menu_action(app, tray(), "quit");
  EXPECT_TRUE(*app.states().get<lib::AppLifecycleState>().get());
  EXPECT_EQ(app.exit_codes_, std::vector<int>{0});
  handle_menu_action(app, tray(), "quit");
  EXPECT_EQ(app.exit_codes_, (std::vector<int>{0, 0})) << "a second Quit asks again";
  EXPECT_TRUE(win.ops.empty());
}

// The steps run in order on one window, and each starts from the visibility the one before it
// left. The left press at 1500,0 changes nothing, its release shows the panel, the right, middle
// and double clicks leave it up, and the last left release hides it.
TEST_F(MenuShellTest, TrayEventsRecordTheAnchorAndOnlyALeftReleaseToggles) {
  using K = TrayEvent::Kind;
  using B = TrayEvent::Button;
  using S = TrayEvent::ButtonState;
  EXPECT_EQ(last_anchor(tray()), std::nullopt);

  struct Step {
    TrayEvent event;
    bool visible_after;
  } steps[] = {
      {tray_event(K::Move, B::Left, S::Up, 1490, 3), false},
      {tray_event(K::Enter, B::Left, S::Up, 1491, 4), false},
      {tray_event(K::Click, B::Left, S::Down, 1500, 0), false},
      {tray_event(K::Click, B::Left, S::Up, 1500, 0), true},
      {tray_event(K::Click, B::Right, S::Down, 1502, 2), true},
      {tray_event(K::Click, B::Right, S::Up, 1502, 2), true},
      {tray_event(K::Click, B::Middle, S::Up, 1503, 2), true},
      {tray_event(K::DoubleClick, B::Left, S::Down, 1504, 2), true},
      {tray_event(K::Leave, B::Left, S::Up, 1600, 40), true},
      {tray_event(K::Click, B::Left, S::Up, 1505, 1), false},
  };
  for (const auto& s : steps) {
    handle_tray_event(app, s.event);
    auto anchor = last_anchor(tray());
    // Stops here if no anchor was recorded, because the next line dereferences it.
    ASSERT_TRUE(anchor);
    // Even a Leave at 1600,40 becomes the new anchor. The event helper sets no icon size, so 22 by
    // 22 is what the anchor must hold without one being given.
    EXPECT_EQ(*anchor, (TrayAnchor{s.event.x, s.event.y, 22.0, 22.0}));
    EXPECT_EQ(win.visible, s.visible_after) << "after the event at " << s.event.x;
  }
  // The first release showed the panel under the click.
  EXPECT_TRUE(did("set_position 1211,26"));
  // Visibility alone would not reveal a second "show" on a window that is already up, so the calls
  // are counted over the whole run.
  EXPECT_EQ(std::count(win.ops.begin(), win.ops.end(), "show"), 1);
  EXPECT_EQ(std::count(win.ops.begin(), win.ops.end(), "hide"), 1);
}

TEST_F(MenuShellTest, TheShortcutTogglesOnPressOnly) {
  // No tray event yet: the panel goes to the corner.
  handle_global_shortcut(app, kGlobalShortcut, host::ShortcutState::Pressed);
  EXPECT_TRUE(win.visible);
  // This corner position differs from the 1211,26 expected beside an anchor at 1500,0, so the two
  // placements can't be confused.
  EXPECT_TRUE(did("set_position 1308,8"));
  handle_global_shortcut(app, kGlobalShortcut, host::ShortcutState::Released);
  EXPECT_TRUE(win.visible) << "the release does nothing";
  handle_global_shortcut(app, kGlobalShortcut, host::ShortcutState::Pressed);
  EXPECT_FALSE(win.visible);

  // After a tray event the hidden panel comes up beside it, whatever shortcut name arrives.
  TrayEvent move;
  move.kind = TrayEvent::Kind::Move;
  move.x = 1500;
  move.y = 0;
  // A Move records the anchor without showing the window, which leaves the next press to bring it
  // up.
  handle_tray_event(app, move);
  EXPECT_FALSE(win.visible);
  win.ops.clear();
  handle_global_shortcut(app, "anything", host::ShortcutState::Pressed);
  EXPECT_TRUE(win.visible);
  EXPECT_TRUE(did("set_position 1211,26"));
  EXPECT_EQ(recorded(), WindowMode::Panel);
}

// The item ids, texts and accelerators of a menu, one line each, for comparison with a table.
void describe(const host::Menu& menu, const std::string& prefix, Lines& out) {
  // Appends depth first to one shared list: a submenu's title comes before its children, which are
  // indented by two more spaces.
  for (const auto& item : menu) {
    switch (item.kind) {
      case MenuItem::Kind::Item:
        // An item without an accelerator gets no third column: "quit | Quit Wrenly" in the tray
        // menu, but "quit | Quit Wrenly | CmdOrCtrl+Q" in the application menu.
        out.push_back(prefix + item.id + " | " + item.text + (item.accelerator ? " | " + *item.accelerator : ""));
        break;
      case MenuItem::Kind::Separator: out.push_back(prefix + "---"); break;
      case MenuItem::Kind::Submenu:
        out.push_back(prefix + "[" + item.text + "]");
        describe(item.children, prefix + "  ", out);
        break;
      case MenuItem::Kind::About: out.push_back(prefix + "(about) " + item.text); break;
      case MenuItem::Kind::Undo: out.push_back(prefix + "(undo)"); break;
      case MenuItem::Kind::Redo: out.push_back(prefix + "(redo)"); break;
      case MenuItem::Kind::Cut: out.push_back(prefix + "(cut)"); break;
      case MenuItem::Kind::Copy: out.push_back(prefix + "(copy)"); break;
      case MenuItem::Kind::Paste: out.push_back(prefix + "(paste)"); break;
      case MenuItem::Kind::SelectAll: out.push_back(prefix + "(select all)"); break;
      case MenuItem::Kind::Minimize: out.push_back(prefix + "(minimize)"); break;
    }
    // A disabled entry fails the calling test here, since the text lines don't show that flag.
    EXPECT_TRUE(item.enabled) << item.text;
  }
}

TEST(MenuModelTest, TheApplicationMenu) {
  const std::string site = website_label();
  Lines got;
  describe(app_menu(), "", got);
  const Lines expected = {
      "[Wrenly]",
      "  (about) About Wrenly",
      "  visit_website | " + site,
      "  ---",
      "  quit | Quit Wrenly | CmdOrCtrl+Q",
      "[File]",
      "  new_chat | New Chat | CmdOrCtrl+N",
      "  ---",
      "  show_overlay | Show Wrenly | CmdOrCtrl+Shift+Space",
      "  hide_to_tray | Hide to System Tray | CmdOrCtrl+W",
      "  ---",
      "  open_knowledge | Knowledge & Skills\u2026",
      "  open_settings | Settings\u2026 | CmdOrCtrl+,",
      "[Edit]",
      "  (undo)",
      "  (redo)",
      "  ---",
      "  (cut)",
      "  (copy)",
      "  (paste)",
      "  ---",
      "  (select all)",
      "[View]",
      "  mode_panel | System Tray Panel",
      "  mode_floating | Pop Out (Floating)",
      "  mode_windowed | Windowed",
      "  mode_fullscreen | Fullscreen",
      "  ---",
      "  toggle_overlay | Toggle Visibility",
      "  ---",
      "  cycle_theme | Cycle Theme",
      "[Window]",
      "  hide_to_tray | Hide to System Tray | CmdOrCtrl+W",
      "  ---",
      "  (minimize)",
      "[Help]",
      "  visit_website_help | " + site,
      "  (about) About Wrenly",
  };
  EXPECT_EQ(got, expected);
  EXPECT_TRUE(host::validate_menu(app_menu(), true));
  // The table takes the label from the same function as the menu, so a wrong label would match
  // itself there; this check looks at its content.
  EXPECT_NE(site.find("wrenly.example"), std::string::npos) << "the label names the maker's site: " << site;

  // Each About item carries its own copy of the metadata.
  auto menu = app_menu();
  // Index 0 is the Wrenly menu and index 5 is Help, counting File, Edit, View and Window between
  // them. The text lines hold an About item's title but not its metadata, hence the separate
  // comparison.
  ASSERT_TRUE(menu[0].children[0].about);
  ASSERT_TRUE(menu[5].children[1].about);
  EXPECT_EQ(*menu[0].children[0].about, about_metadata());
  EXPECT_EQ(*menu[5].children[1].about, about_metadata());
}

TEST(MenuModelTest, TheTrayMenu) {
  Lines got;
  // The argument ends up in the first item's text, "Show System tray".
  describe(tray_menu("System tray"), "", got);
  const Lines expected = {
      "show | \U0001F999 Show System tray",
      "mode_floating | Pop Out Window",
      "settings | \U0001F344 Settings",
      "---",
      "visit_website | " + website_label(),
      "about | About Wrenly",
      "---",
      "quit | Quit Wrenly",
  };
  EXPECT_EQ(got, expected);
  // Passes false because the tray menu has plain items at its top level, which an application menu
  // may not have.
  EXPECT_TRUE(host::validate_menu(tray_menu("System tray"), false));
}

TEST(MenuModelTest, AboutMetadata) {
  auto m = about_metadata();
  EXPECT_EQ(m.name, "Wrenly");
  EXPECT_EQ(m.version, "0.1.0");
  EXPECT_FALSE(m.short_version);
  EXPECT_NE(m.copyright.find(config::build::kMakerName), std::string::npos);
  EXPECT_EQ(m.copyright.find('\n'), std::string::npos) << "one line";
  // The website address comes first, then a blank line, then the tagline.
  EXPECT_EQ(m.credits, kWebsite + "\n\n\U0001F999 Local llama models \u00B7 \U0001F344 Desktop assistant");
  EXPECT_TRUE(m.authors.empty());
  EXPECT_FALSE(m.comments || m.license || m.website || m.website_label);
}

TEST(MenuModelTest, TheTrayIconIsARedCappedMushroomOnTransparency) {
  auto px = tray_icon_rgba();
  // 32 by 32 pixels of 4 bytes make 4096. The size must hold before `at` is used, since it does no
  // bounds check of its own.
  ASSERT_EQ(px.size(), 4096u);
  // Rows are stored one after another: 31,31 gives (31 * 32 + 31) * 4 = 4092, and its alpha at
  // offset 3 is byte 4095, the last one.
  auto at = [&](int x, int y) { return &px[static_cast<std::size_t>((y * 32 + x) * 4)]; };
  for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) EXPECT_EQ(at(x, y)[3], 0) << x << "," << y;
  int red = 0, white = 0;
  for (int i = 0; i < 1024; ++i) {
    const std::uint8_t* p = &px[static_cast<std::size_t>(i) * 4];
    // Pixels that are not fully opaque are left out, so soft edges count towards neither colour.
    if (p[3] < 255) continue;
    if (p[0] > 180 && p[1] < 80 && p[2] < 80) ++red;
    if (p[0] > 240 && p[1] > 240 && p[2] > 240) ++white;
  }
  // Lower bounds instead of exact counts let the drawing change a little without breaking the
  // test.
  EXPECT_GT(red, 150);
  EXPECT_GT(white, 20);
}

}  // namespace
}  // namespace wrenly::menu_shell
