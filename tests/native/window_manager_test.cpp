/*
 * Checks how the main window is sized, placed, shown and hidden in its four modes, against a fake
 * window and app. FakeWindow writes each changing operation into ops as text and fails those named
 * in failures, so the tests compare exact call orders as well as results; FakeApp collects the
 * events sent. The mode and the user-resized flag live in a WindowRuntimeState, which is
 * registered with the app before the calls under test. Some cases call the functions directly,
 * while the command tests go through command(), which decodes JSON arguments first.
 */
#include "core/window_manager.hpp"

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "fake_window.hpp"
#include "host/command_table.hpp"

namespace wrenly::window_manager {
namespace {

using testing::FakeApp;
using testing::FakeWindow;
using Ops = std::vector<std::string>;

class WindowManagerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(app.states().manage(std::make_shared<WindowRuntimeState>()));
    app.add_window(&win);
  }
  WindowRuntimeState& state() { return app.states().get<WindowRuntimeState>(); }
  WindowMode recorded() { return *state().mode.get(); }
  // Gives each event as its name and JSON payload, so a text payload appears with its quotes, as
  // in window-mode-changed "panel".
  std::vector<std::string> event_names() {
    std::vector<std::string> out;
    for (auto& [name, payload] : app.events()) out.push_back(name + " " + payload.dump());
    return out;
  }

  // Runs one command through its decoding table, as the dispatcher does.
  host::CommandResult command(const std::string& name, nlohmann::json args) {
    host::CommandTable table;
    register_commands(table);
    const auto* spec = table.find(name);
    EXPECT_NE(spec, nullptr) << name;
    // Decoding with the command's own argument list means that a wrong type comes back as an error
    // here, before the handler runs.
    auto decoded = support::args::decode(name, spec->args, {.json = std::move(args)});
    if (!decoded) return std::unexpected(decoded.error());
    return spec->handler(app, *decoded);
  }

  FakeApp app;
  FakeWindow win;
};

TEST(WindowModeTest, WireNamesAndCommandMapping) {
  EXPECT_STREQ(mode_name(WindowMode::Panel), "panel");
  EXPECT_STREQ(mode_name(WindowMode::Floating), "floating");
  EXPECT_STREQ(mode_name(WindowMode::Windowed), "windowed");
  EXPECT_STREQ(mode_name(WindowMode::Fullscreen), "fullscreen");
  struct Case {
    const char* text;
    WindowMode mode;
  } cases[] = {{"fullscreen", WindowMode::Fullscreen}, {"floating", WindowMode::Floating},
               {"windowed", WindowMode::Windowed},     {"panel", WindowMode::Panel},
               {"Floating", WindowMode::Panel},        {"FULLSCREEN", WindowMode::Panel},
               {"", WindowMode::Panel},                {" windowed", WindowMode::Panel}};
  // Matching is exact: other case, an added space or an empty text falls back to Panel without an
  // error.
  for (const auto& c : cases) EXPECT_EQ(mode_from_text(c.text), c.mode) << c.text;
}

// An anchor is present once either coordinate exceeds 1; exactly 1 still counts as absent.
TEST(WindowModeTest, AnchorNearTheOriginCountsAsAbsent) {
  EXPECT_FALSE((TrayAnchor{0, 0}).present());
  EXPECT_FALSE((TrayAnchor{0.5, 0.9}).present());
  EXPECT_FALSE((TrayAnchor{1.0, 1.0}).present());
  EXPECT_TRUE((TrayAnchor{1.5, 0}).present());
  EXPECT_TRUE((TrayAnchor{0, 1.01}).present());
}

TEST_F(WindowManagerTest, DefaultPlacementIsTheTopRightCornerOfTheMonitor) {
  // The panel goes 12 px from the right edge and 8 px from the top, but no closer than 8 px to the
  // left edge: 1920 - 600 - 12 = 1308, while 600 - 600 - 12 = -12 becomes 8. The primary monitor
  // is used when the current one is missing or its query fails; with neither, the window is
  // centred.
  struct Case {
    const char* name;
    std::optional<host::Monitor> current, primary;
    bool current_fails, primary_fails;
    std::uint32_t outer_width;
    std::string expected;
  } cases[] = {
      {"1920 wide", host::Monitor{{0, 0}, {1920, 1080}}, std::nullopt, false, false, 600, "set_position 1308,8"},
      {"600 wide", host::Monitor{{0, 0}, {600, 800}}, std::nullopt, false, false, 600, "set_position 8,8"},
      {"narrower than the window", host::Monitor{{0, 0}, {500, 800}}, std::nullopt, false, false, 600,
       "set_position 8,8"},
      {"no current monitor: the primary", std::nullopt, host::Monitor{{0, 0}, {1280, 1024}}, false, false, 600,
       "set_position 668,8"},
      {"current monitor unknown: the primary", host::Monitor{{0, 0}, {1920, 1080}},
       host::Monitor{{0, 0}, {1280, 1024}}, true, false, 600, "set_position 668,8"},
      {"no monitor at all: centred", std::nullopt, std::nullopt, false, false, 600, "center"},
      {"both unknown: centred", std::nullopt, std::nullopt, true, true, 600, "center"},
      // A monitor right of the first one: its origin is added.
      {"second monitor", host::Monitor{{1920, 0}, {1280, 1024}}, std::nullopt, false, false, 600,
       "set_position 2588,8"},
      {"monitor below", host::Monitor{{0, 1080}, {1920, 1080}}, std::nullopt, false, false, 600,
       "set_position 1308,1088"},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    w.current = c.current;
    w.primary = c.primary;
    if (c.current_fails) w.failures["current_monitor"] = "no monitor info";
    if (c.primary_fails) w.failures["primary_monitor"] = "no monitor info";
    // The fake has no frame unless one is set, so the inner width is also the outer width.
    w.inner = {c.outer_width, 900};
    ASSERT_TRUE(position_panel_default(w)) << c.name;
    EXPECT_EQ(w.ops, Ops{c.expected}) << c.name;
  }
}

TEST_F(WindowManagerTest, PlacementUnderTheTrayAnchor) {
  // The window is centred on the anchor plus 11 px and put 26 px below it, 8 px inside the side
  // edges: 1500 + 11 - 300 = 1211. At 1900 the result, 1611, is cut to 1920 - 600 - 8 = 1312. On
  // the 610 px monitor the right limit is 2, which overrides the left limit of 8. The floating
  // width meets its right limit already at 1500: 1920 - 1283 - 8 = 629.
  struct Case {
    const char* name;
    TrayAnchor anchor;
    std::uint32_t monitor_width;
    std::uint32_t outer_width;
    std::string expected;
  } cases[] = {
      {"centred under the icon", {1500, 0}, 1920, 600, "set_position 1211,26"},
      {"kept 8 px inside the right edge", {1900, 0}, 1920, 600, "set_position 1312,26"},
      {"kept 8 px inside the left edge, not above the top", {10, -40}, 1920, 600, "set_position 8,0"},
      {"halves round away from zero", {1500.5, 0}, 1920, 600, "set_position 1212,26"},
      {"right bound wins on a narrow monitor", {300, 0}, 610, 600, "set_position 2,26"},
      {"an icon at the bottom", {1500, 1058}, 1920, 600, "set_position 1211,1084"},
      {"floating width", {1500, 0}, 1920, 1283, "set_position 629,26"},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    w.current = host::Monitor{{0, 0}, {c.monitor_width, 1080}};
    // The monitor holding the anchor is looked up in this list; the current one is only the
    // fallback.
    w.monitors = {*w.current};
    w.inner = {c.outer_width, 920};
    ASSERT_TRUE(position_panel_near_tray(w, c.anchor)) << c.name;
    EXPECT_EQ(w.ops, Ops{c.expected}) << c.name;
  }
}

TEST_F(WindowManagerTest, PlacementUsesTheMonitorHoldingTheAnchor) {
  FakeWindow w;
  host::Monitor left{{0, 0}, {1920, 1080}}, right{{1920, 0}, {1920, 1080}};
  w.current = left;
  w.monitors = {left, right};
  // Right monitor: 2500 - 1920 + 11 - 300 = 291 from its left edge.
  ASSERT_TRUE(position_panel_near_tray(w, {2500, 0}));
  // Against its right edge: 1920 + 1920 - 600 - 8.
  ASSERT_TRUE(position_panel_near_tray(w, {3830, 5}));
  // Outside every monitor: the window's own monitor.
  ASSERT_TRUE(position_panel_near_tray(w, {5000, 0}));
  EXPECT_EQ(w.ops, (Ops{"set_position 2211,26", "set_position 3232,31", "set_position 1312,26"}));

  // A monitor below the first: the anchor's y is taken from its top edge.
  FakeWindow below;
  host::Monitor top{{0, 0}, {1920, 1080}}, bottom{{0, 1080}, {1920, 1080}};
  below.current = top;
  below.monitors = {top, bottom};
  ASSERT_TRUE(position_panel_near_tray(below, {1500, 1080}));
  EXPECT_EQ(below.ops, Ops{"set_position 1211,1106"});
}

TEST_F(WindowManagerTest, PlacementFailuresAndMissingMonitors) {
  // Without a monitor this placement succeeds and does nothing, unlike the default placement,
  // which centres the window.
  FakeWindow none;
  none.current.reset();
  none.monitors.clear();
  none.failures["primary_monitor"] = "unknown";
  EXPECT_TRUE(position_panel_near_tray(none, {1500, 0}));
  EXPECT_TRUE(none.ops.empty()) << "no monitor: the window stays where it is";

  // Both placements need the outer size, so when it cannot be read they return its error before
  // moving anything.
  FakeWindow size_unknown;
  size_unknown.failures["outer_size"] = "size unknown";
  EXPECT_EQ(position_panel_near_tray(size_unknown, {1500, 0}).error(), "size unknown");
  EXPECT_EQ(position_panel_default(size_unknown).error(), "size unknown");
  EXPECT_TRUE(size_unknown.ops.empty());

  FakeWindow refuses;
  refuses.failures["set_position"] = "cannot move";
  EXPECT_EQ(position_panel_default(refuses).error(), "cannot move");
  // With the monitor gone, the default placement turns to centring, and that error is returned in
  // place of the one from set_position.
  refuses.failures["center"] = "cannot centre";
  refuses.current.reset();
  EXPECT_EQ(position_panel_default(refuses).error(), "cannot centre");
}

TEST_F(WindowManagerTest, EachModeRunsItsStepsInOrder) {
  // The size is set before the position, because placement reads the window's outer size: 1308
  // fits the 600 px panel and 629 the 1283 px floating window. Panel and Floating use the anchor
  // if it is present, and otherwise the corner and the centre; Windowed and Fullscreen ignore it.
  // Fullscreen lifts the maximum size first, so that the 1600x1200 limit does not bind it.
  struct Case {
    WindowMode mode;
    std::optional<TrayAnchor> anchor;
    Ops ops;
  } cases[] = {
      {WindowMode::Panel,
       std::nullopt,
       {"set_decorations on", "set_resizable on", "set_always_on_top on", "set_min_size 520x420",
        "set_max_size 1600x1200", "set_size 600x920", "set_position 1308,8"}},
      {WindowMode::Panel,
       TrayAnchor{1500, 0},
       {"set_decorations on", "set_resizable on", "set_always_on_top on", "set_min_size 520x420",
        "set_max_size 1600x1200", "set_size 600x920", "set_position 1211,26"}},
      {WindowMode::Panel,
       TrayAnchor{0.5, 0.9},
       {"set_decorations on", "set_resizable on", "set_always_on_top on", "set_min_size 520x420",
        "set_max_size 1600x1200", "set_size 600x920", "set_position 1308,8"}},
      {WindowMode::Floating,
       std::nullopt,
       {"set_decorations on", "set_resizable on", "set_always_on_top on", "set_min_size 520x420",
        "set_max_size 1600x1200", "set_size 1283x858", "center"}},
      {WindowMode::Floating,
       TrayAnchor{0, 0},
       {"set_decorations on", "set_resizable on", "set_always_on_top on", "set_min_size 520x420",
        "set_max_size 1600x1200", "set_size 1283x858", "center"}},
      {WindowMode::Floating,
       TrayAnchor{1500, 0},
       {"set_decorations on", "set_resizable on", "set_always_on_top on", "set_min_size 520x420",
        "set_max_size 1600x1200", "set_size 1283x858", "set_position 629,26"}},
      {WindowMode::Windowed,
       TrayAnchor{1500, 0},
       {"set_decorations on", "set_resizable on", "set_always_on_top off", "set_min_size 520x420",
        "set_max_size 1600x1200", "set_size 1283x858", "center", "show", "set_focus"}},
      {WindowMode::Fullscreen,
       TrayAnchor{1500, 0},
       {"set_always_on_top off", "set_max_size none", "set_decorations on", "set_resizable on",
        "set_fullscreen on"}},
  };
  for (const auto& c : cases) {
    FakeWindow w;
    FakeApp a;
    ASSERT_TRUE(a.states().manage(std::make_shared<WindowRuntimeState>()));
    a.add_window(&w);
    (void)a.states().get<WindowRuntimeState>().user_resized.set(true);
    // The flag was set just above, so the check below can tell clearing it from never having set
    // it.
    auto applied = apply_window_mode(a, c.mode, c.anchor);
    ASSERT_TRUE(applied) << mode_name(c.mode);
    EXPECT_EQ(*applied, c.mode);
    EXPECT_EQ(w.ops, c.ops) << mode_name(c.mode);
    EXPECT_EQ(*a.states().get<WindowRuntimeState>().mode.get(), c.mode);
    EXPECT_FALSE(*a.states().get<WindowRuntimeState>().user_resized.get()) << "applying clears the flag";
    ASSERT_EQ(a.events().size(), 1u);
    EXPECT_EQ(a.events()[0].first, "window-mode-changed");
    EXPECT_EQ(a.events()[0].second, mode_name(c.mode));
    // For Panel and Floating, showing is left to show_wrenly().
    EXPECT_EQ(w.visible, c.mode == WindowMode::Windowed) << "only Windowed shows the window";
  }
}

TEST_F(WindowManagerTest, LeavesFullscreenBeforeApplying) {
  win.fullscreen = true;
  ASSERT_TRUE(apply_window_mode(app, WindowMode::Panel, std::nullopt));
  ASSERT_FALSE(win.ops.empty());
  EXPECT_EQ(win.ops.front(), "set_fullscreen off");

  win.ops.clear();
  win.fullscreen = true;
  // Asking for Fullscreen again still leaves it first, so the window goes off and on rather than
  // skipping the steps.
  ASSERT_TRUE(apply_window_mode(app, WindowMode::Fullscreen, std::nullopt));
  EXPECT_EQ(win.ops.front(), "set_fullscreen off");
  EXPECT_EQ(win.ops.back(), "set_fullscreen on");
  EXPECT_TRUE(win.fullscreen);
}

TEST_F(WindowManagerTest, TheFirstFailingStepEndsTheApplication) {
  const Ops panel_steps = {"set_decorations", "set_resizable", "set_always_on_top", "set_min_size",
                           "set_max_size",    "set_size",      "set_position"};
  // Fails each step in turn. The fake records a call before failing it, so failing step k leaves k
  // + 1 entries: with set_resizable, k = 1, ops holds two.
  for (std::size_t k = 0; k < panel_steps.size(); ++k) {
    FakeWindow w;
    FakeApp a;
    ASSERT_TRUE(a.states().manage(std::make_shared<WindowRuntimeState>()));
    a.add_window(&w);
    w.failures[panel_steps[k]] = "step " + std::to_string(k) + " failed";
    auto applied = apply_window_mode(a, WindowMode::Panel, std::nullopt);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error(), "step " + std::to_string(k) + " failed");
    EXPECT_EQ(w.ops.size(), k + 1) << "nothing runs after " << panel_steps[k];
    // Panel is also the starting mode of a new state; the Windowed case below is what shows that
    // the mode is recorded before the steps run.
    EXPECT_EQ(*a.states().get<WindowRuntimeState>().mode.get(), WindowMode::Panel);
    EXPECT_TRUE(a.events().empty()) << "no event after a failure";
  }

  // The mode stays recorded though nothing was applied; a failed Windowed is not shown.
  win.failures["set_size"] = "size refused";
  auto applied = apply_window_mode(app, WindowMode::Windowed, std::nullopt);
  EXPECT_EQ(applied.error(), "size refused");
  EXPECT_EQ(recorded(), WindowMode::Windowed);
  EXPECT_FALSE(win.visible);
  EXPECT_EQ(win.ops.back(), "set_size 1283x858");

  FakeWindow asks;
  FakeApp a;
  ASSERT_TRUE(a.states().manage(std::make_shared<WindowRuntimeState>()));
  a.add_window(&asks);
  // The fullscreen question comes before the steps. If it fails, nothing runs; if the answer is
  // yes and leaving fails, that attempt is the only entry in ops.
  asks.failures["is_fullscreen"] = "state unknown";
  EXPECT_EQ(apply_window_mode(a, WindowMode::Panel, std::nullopt).error(), "state unknown");
  asks.failures.clear();
  asks.fullscreen = true;
  asks.failures["set_fullscreen"] = "cannot leave";
  EXPECT_EQ(apply_window_mode(a, WindowMode::Panel, std::nullopt).error(), "cannot leave");
  EXPECT_EQ(asks.ops, Ops{"set_fullscreen off"});
}

TEST_F(WindowManagerTest, WithoutTheMainWindowNothingHappens) {
  FakeApp a;
  ASSERT_TRUE(a.states().manage(std::make_shared<WindowRuntimeState>()));
  (void)a.states().get<WindowRuntimeState>().mode.set(WindowMode::Floating);
  // A window under another label is not taken for the main one.
  FakeWindow other("other");
  a.add_window(&other);
  auto applied = apply_window_mode(a, WindowMode::Windowed, TrayAnchor{1500, 0});
  ASSERT_TRUE(applied);
  // The mode asked for is returned as if applied, while the recorded mode and the events stay
  // untouched.
  EXPECT_EQ(*applied, WindowMode::Windowed);
  EXPECT_EQ(*a.states().get<WindowRuntimeState>().mode.get(), WindowMode::Floating) << "not even recorded";
  show_wrenly(a, WindowMode::Panel, std::nullopt);
  toggle_wrenly(a, std::nullopt);
  hide_main_window(a);
  sync_platform_shell(a, WindowMode::Windowed);
  EXPECT_TRUE(other.ops.empty());
  EXPECT_TRUE(a.events().empty());
}

TEST_F(WindowManagerTest, ShowingAppliesResizesToTheNominalSizeShowsAndAsksForAFit) {
  // A framed window: the outer size is larger than the size set.
  win.frame = {2, 25};
  // With the frame the outer size is 602x945, so the position is 1500 + 11 - 301 = 1210. As that
  // size differs from the nominal 600x920, show_wrenly() sets the size once more, then shows and
  // focuses.
  show_wrenly(app, WindowMode::Panel, TrayAnchor{1500, 0});
  Ops tail(win.ops.end() - 4, win.ops.end());
  EXPECT_EQ(tail, (Ops{"set_position 1210,26", "set_size 600x920", "show", "set_focus"}));
  EXPECT_EQ(event_names(), (Ops{"window-mode-changed \"panel\"", "window-fit-requested true"}));
  EXPECT_TRUE(win.visible);

  // Outer size equal to the nominal one: no second resize.
  FakeWindow exact;
  FakeApp a;
  ASSERT_TRUE(a.states().manage(std::make_shared<WindowRuntimeState>()));
  a.add_window(&exact);
  show_wrenly(a, WindowMode::Floating, std::nullopt);
  EXPECT_EQ(std::count(exact.ops.begin(), exact.ops.end(), "set_size 1283x858"), 1);

  // Fullscreen never resizes after applying.
  exact.ops.clear();
  // A size unlike either nominal one, so a resize would show up if Fullscreen allowed it.
  exact.inner = {300, 300};
  show_wrenly(a, WindowMode::Fullscreen, std::nullopt);
  for (const auto& op : exact.ops) EXPECT_NE(op.rfind("set_size", 0), 0u) << op;
}

TEST_F(WindowManagerTest, ShowingGoesOnPastFailures) {
  // The size error ends the mode's steps, but show_wrenly() still shows the window and asks for a
  // fit.
  win.failures["set_size"] = "size refused";
  win.failures["set_focus"] = "focus refused";
  show_wrenly(app, WindowMode::Panel, std::nullopt);
  EXPECT_TRUE(win.visible);
  EXPECT_EQ(event_names(), Ops{"window-fit-requested true"}) << "the failed mode sends no mode event";

  FakeWindow unknown;
  FakeApp a;
  ASSERT_TRUE(a.states().manage(std::make_shared<WindowRuntimeState>()));
  a.add_window(&unknown);
  // Windowed shows the window as part of its own steps, so the failing show ends them early;
  // show_wrenly() then tries show again and goes on to set_focus. With the outer size unknown, it
  // does not resize a second time.
  unknown.failures["outer_size"] = "size unknown";
  unknown.failures["show"] = "cannot show";
  show_wrenly(a, WindowMode::Windowed, std::nullopt);
  EXPECT_EQ(std::count(unknown.ops.begin(), unknown.ops.end(), "set_size 1283x858"), 1);
  EXPECT_EQ(unknown.ops.back(), "set_focus");
  ASSERT_FALSE(a.events().empty());
  EXPECT_EQ(a.events().back().first, "window-fit-requested");
}

TEST_F(WindowManagerTest, TogglingHidesAVisibleWindowAndBringsAHiddenOneBackAsAPanel) {
  // A visible window is only hidden: no mode is applied and nothing is resized.
  win.visible = true;
  toggle_wrenly(app, TrayAnchor{1500, 0});
  EXPECT_EQ(win.ops, Ops{"hide"});
  EXPECT_FALSE(win.visible);

  (void)state().mode.set(WindowMode::Windowed);
  win.ops.clear();
  // The recorded Windowed mode is not restored; the window comes back as a Panel at the tray.
  toggle_wrenly(app, TrayAnchor{1500, 0});
  EXPECT_TRUE(win.visible);
  EXPECT_EQ(recorded(), WindowMode::Panel);
  EXPECT_NE(std::find(win.ops.begin(), win.ops.end(), "set_size 600x920"), win.ops.end());
  EXPECT_NE(std::find(win.ops.begin(), win.ops.end(), "set_position 1211,26"), win.ops.end());

  // When visibility cannot be told, the window is shown.
  win.visible = true;
  win.failures["is_visible"] = "unknown";
  win.ops.clear();
  toggle_wrenly(app, std::nullopt);
  EXPECT_EQ(std::count(win.ops.begin(), win.ops.end(), "hide"), 0);
  EXPECT_NE(std::find(win.ops.begin(), win.ops.end(), "show"), win.ops.end());

  win.failures["hide"] = "cannot hide";
  // The query works again and the window is still visible, so the toggle takes the hide path,
  // where the failure is.
  win.failures.erase("is_visible");
  toggle_wrenly(app, std::nullopt);
  hide_main_window(app);
  EXPECT_TRUE(win.visible) << "failures are dropped";
}

TEST_F(WindowManagerTest, SetWindowModeAnswersTheTextAsSent) {
  // The answer repeats the text as sent, even where it is not a known mode: "Floating" with a
  // capital is applied as Panel. Here anchorTray true gives the same placement as leaving it out.
  struct Case {
    nlohmann::json args;
    std::string answer;
    WindowMode applied;
    std::string last_op;
  } cases[] = {
      {{{"mode", "Floating"}}, "Floating", WindowMode::Panel, "set_position 1308,8"},
      {{{"mode", ""}}, "", WindowMode::Panel, "set_position 1308,8"},
      {{{"mode", "panel"}, {"anchorTray", true}}, "panel", WindowMode::Panel, "set_position 1308,8"},
      {{{"mode", "floating"}, {"anchorTray", true}}, "floating", WindowMode::Floating, "center"},
      {{{"mode", "floating"}, {"anchorTray", nullptr}}, "floating", WindowMode::Floating, "center"},
      {{{"mode", "windowed"}}, "windowed", WindowMode::Windowed, "set_focus"},
      {{{"mode", "fullscreen"}, {"anchorTray", false}}, "fullscreen", WindowMode::Fullscreen, "set_fullscreen on"},
  };
  for (const auto& c : cases) {
    // Windowed leaves the window visible and Fullscreen leaves it in fullscreen, so both are reset
    // with the list of operations before each case.
    win.ops.clear();
    win.visible = false;
    win.fullscreen = false;
    auto answer = command("set_window_mode", c.args);
    ASSERT_TRUE(answer) << c.args.dump();
    EXPECT_EQ(*answer, c.answer);
    EXPECT_EQ(recorded(), c.applied) << c.args.dump();
    EXPECT_EQ(win.ops.back(), c.last_op) << c.args.dump();
    EXPECT_EQ(win.visible, c.applied == WindowMode::Windowed) << c.args.dump();
    EXPECT_EQ(*command("get_window_mode", nlohmann::json::object()), mode_name(c.applied));
  }
  // Decoding refuses the wrong type, and its message names the argument, the command, the value
  // found and the type expected.
  EXPECT_EQ(command("set_window_mode", {{"mode", 3}}).error(),
            "invalid args `mode` for command `set_window_mode`: invalid type: integer `3`, expected a string");
  EXPECT_FALSE(command("set_window_mode", {{"mode", "panel"}, {"anchorTray", "yes"}}));
}

TEST_F(WindowManagerTest, AFailedModeCommandRejectsWithTheShellMessageAndStaysRecorded) {
  win.failures["set_fullscreen"] = "fullscreen refused";
  auto answer = command("set_window_mode", {{"mode", "fullscreen"}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "fullscreen refused");
  // The mode was recorded before the failing step, so the query reports a mode that the window did
  // not reach.
  EXPECT_EQ(*command("get_window_mode", nullptr), "fullscreen");
  EXPECT_TRUE(app.events().empty());
}

TEST_F(WindowManagerTest, FitToContentSizes) {
  // The target is the content plus 16 px in width and 44 in height, clamped to between 520x420 and
  // 1600x1200: 700 becomes 716. Unless forced, the present size is a lower bound applied after the
  // clamp, so a 1700x1300 window keeps its size. Saturation matters because 4294967295 + 16 would
  // wrap to 15 and end at 520 instead of 1600. The panel is then put in its corner again: 1920 -
  // 716 - 12 = 1192.
  struct Case {
    const char* name;
    nlohmann::json args;
    host::PhysicalSize inner;
    Ops ops;
  } cases[] = {
      {"only grows, then the corner",
       {{"contentWidth", 400}, {"contentHeight", 300}},
       {600, 957},
       {"set_size 600x957", "set_position 1308,8"}},
      {"margins added",
       {{"contentWidth", 700}, {"contentHeight", 800}, {"force", nullptr}},
       {600, 920},
       {"set_size 716x920", "set_position 1192,8"}},
      {"clamped to the maximum when forced",
       {{"contentWidth", 2000}, {"contentHeight", 2000}, {"force", true}},
       {600, 920},
       {"set_size 1600x1200", "set_position 308,8"}},
      {"additions saturate",
       {{"contentWidth", 4294967295u}, {"contentHeight", 0}, {"force", true}},
       {600, 920},
       {"set_size 1600x420", "set_position 308,8"}},
      {"forced may shrink",
       {{"contentWidth", 400}, {"contentHeight", 300}, {"force", true}},
       {900, 1000},
       {"set_size 520x420", "set_position 1388,8"}},
      {"a larger window stays larger than the maximum",
       {{"contentWidth", 100}, {"contentHeight", 100}},
       {1700, 1300},
       {"set_size 1700x1300", "set_position 208,8"}},
  };
  for (const auto& c : cases) {
    win.ops.clear();
    win.inner = c.inner;
    auto answer = command("fit_window_to_content", c.args);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_TRUE(answer->is_null());
    EXPECT_EQ(win.ops, c.ops) << c.name;
  }
  EXPECT_TRUE(app.events().empty());
  EXPECT_EQ(recorded(), WindowMode::Panel);
}

TEST_F(WindowManagerTest, FitToContentTwiceWithTheSameContentChangesNothing) {
  // A framed window: growing is judged on the size that is set, not on the frame around it.
  win.frame = {2, 25};
  // If the outer size, 1285x883, were taken as the lower bound, each fit would add the frame again
  // and the window would grow with every call.
  win.inner = kLargeSize;
  (void)state().mode.set(WindowMode::Windowed);
  const nlohmann::json fit = {{"contentWidth", 100}, {"contentHeight", 100}};
  ASSERT_TRUE(command("fit_window_to_content", fit));
  ASSERT_TRUE(command("fit_window_to_content", fit));
  EXPECT_EQ(win.ops, (Ops{"set_size 1283x858", "set_size 1283x858"}));
  EXPECT_EQ(win.inner, kLargeSize);
}

TEST_F(WindowManagerTest, FitToContentRespectsTheUserAndFullscreen) {
  const nlohmann::json fit = {{"contentWidth", 700}, {"contentHeight", 500}};
  ASSERT_TRUE(command("mark_window_user_resized", nullptr));
  EXPECT_TRUE(*state().user_resized.get());
  ASSERT_TRUE(command("fit_window_to_content", fit));
  EXPECT_TRUE(win.ops.empty()) << "the user's size stands";
  nlohmann::json forced = fit;
  forced["force"] = true;
  // Force overrides the user's size for this one call; the flag stays set until a mode is applied.
  ASSERT_TRUE(command("fit_window_to_content", forced));
  EXPECT_EQ(win.ops.front(), "set_size 716x544");
  EXPECT_TRUE(*state().user_resized.get()) << "fitting leaves the flag alone";
  ASSERT_TRUE(apply_window_mode(app, WindowMode::Panel, std::nullopt));
  EXPECT_FALSE(*state().user_resized.get());

  win.ops.clear();
  // Either sign of fullscreen stops a fit, even a forced one: the window's own state while Panel
  // is recorded, or the recorded mode while the window says otherwise.
  win.fullscreen = true;
  ASSERT_TRUE(command("fit_window_to_content", forced));
  EXPECT_TRUE(win.ops.empty());
  win.fullscreen = false;
  (void)state().mode.set(WindowMode::Fullscreen);
  ASSERT_TRUE(command("fit_window_to_content", forced));
  EXPECT_TRUE(win.ops.empty());

  // A fullscreen question that fails is ignored; Floating and Windowed are not moved.
  for (auto mode : {WindowMode::Floating, WindowMode::Windowed}) {
    (void)state().mode.set(mode);
    win.ops.clear();
    win.failures["is_fullscreen"] = "unknown";
    ASSERT_TRUE(command("fit_window_to_content", forced));
    // A single set_size, without the set_position or center that follows it in Panel mode.
    EXPECT_EQ(win.ops, Ops{"set_size 716x544"}) << mode_name(mode);
  }
}

TEST_F(WindowManagerTest, FitToContentFailures) {
  const nlohmann::json fit = {{"contentWidth", 700}, {"contentHeight", 500}};
  // Without the present size there is no lower bound, so the target is 700 + 16 by 500 + 44. The
  // placement then finds no monitor and centres.
  win.failures["inner_size"] = "size unknown";
  win.current.reset();
  win.failures["primary_monitor"] = "unknown";
  ASSERT_TRUE(command("fit_window_to_content", fit)) << "the clamped target stands; no monitor centres";
  EXPECT_EQ(win.ops, (Ops{"set_size 716x544", "center"}));

  win.failures["set_size"] = "size refused";
  // A refused size ends the fit before placement; once the size is accepted, an error from the
  // placement is returned as well.
  EXPECT_EQ(command("fit_window_to_content", fit).error(), "size refused");
  win.failures.erase("set_size");
  win.failures["center"] = "cannot centre";
  EXPECT_EQ(command("fit_window_to_content", fit).error(), "cannot centre");

  // A negative width is refused while decoding; the prefix check leaves the rest of the message
  // open.
  EXPECT_EQ(command("fit_window_to_content", {{"contentWidth", -1}, {"contentHeight", 5}}).error().rfind(
                "invalid args `contentWidth` for command `fit_window_to_content`", 0),
            0u);

  // Without a main window the fit counts as a success, as applying a mode does.
  FakeApp empty;
  ASSERT_TRUE(empty.states().manage(std::make_shared<WindowRuntimeState>()));
  EXPECT_TRUE(fit_window_to_content(empty, 1, 1, true));
}

}  // namespace
}  // namespace wrenly::window_manager
