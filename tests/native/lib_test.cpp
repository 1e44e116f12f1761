/*
 * Exercises the shell's event handlers and start-up sequence against a fake application and a fake
 * window, judging them by recorded window operations, emitted events and managed state. The base
 * fixture registers the states and attaches one window before each test body, so the handlers and
 * the assertions read the same runtime record. The start-up fixture adds a journal that the
 * application, the window and the services write to, which makes the order of steps across them
 * visible. Tests that loop over a table build a new application and window for each row, so
 * nothing remembered from one row affects the next.
 */
#include "core/lib.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gates/agent_settings.hpp"
#include "fake_app.hpp"
#include "fake_window.hpp"
#include "core/menu_shell.hpp"
#include "scoped_env.hpp"
#include "test_files.hpp"

namespace wrenly::lib {
namespace {

using host::WindowEvent;
using testing::FakeApp;
using testing::FakeWindow;
using window_manager::WindowMode;
using window_manager::WindowRuntimeState;
using Lines = std::vector<std::string>;

// The command table itself is checked against the IPC contract in contract_test.cpp.

class LibTest : public ::testing::Test {
protected:
  // A fatal failure here keeps GoogleTest from running the test body, so no test goes on with
  // unregistered states.
  void SetUp() override {
    ASSERT_TRUE(register_states(app.states(), agent_settings::default_settings()));
    app.add_window(&win);
  }
  // Returns a reference into the managed states, so a mode set through it is the one the handlers
  // see, and the reverse.
  WindowRuntimeState& runtime() { return app.states().get<WindowRuntimeState>(); }
  // Flattens each event to its name, a space and the payload as compact JSON. A null payload reads
  // "menu-new-chat null", while a string keeps its quotes, as in window-mode-changed "floating".
  Lines events() {
    Lines out;
    for (auto& [name, payload] : app.events()) out.push_back(name + " " + payload.dump());
    return out;
  }
  // The fullscreen argument is what the event claims. What the window itself answers is set
  // separately through FakeWindow::fullscreen, and the two may differ.
  static WindowEvent event(WindowEvent::Kind kind, bool fullscreen = false) {
    WindowEvent e;
    e.kind = kind;
    e.fullscreen = fullscreen;
    e.size = {1283, 858};
    return e;
  }

  FakeApp app;
  FakeWindow win;
};

TEST_F(LibTest, StatesAreRegisteredOnceEach) {
  // The count is exact, so adding or removing a managed state means changing this number too.
  EXPECT_EQ(app.states().size(), 8u);
  EXPECT_EQ(*app.states().get<AppTrayState>().get(), std::nullopt);
  EXPECT_FALSE(*app.states().get<AppLifecycleState>().get());
  EXPECT_EQ(*runtime().mode.get(), WindowMode::Panel);
  EXPECT_FALSE(*runtime().user_resized.get());
  // Registering into the same registry again has to come back as an error, not replace the states
  // already there.
  auto again = register_states(app.states(), agent_settings::default_settings());
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().find("registered twice"), std::string::npos) << again.error();
}

TEST_F(LibTest, ExitRequestsPassOnlyAfterQuit) {
  // The handler answers through the event itself: exit_prevented is the flag it sets to refuse the
  // exit.
  host::RunEvent request;
  request.kind = host::RunEvent::Kind::ExitRequested;
  win.visible = true;
  handle_run_event(app, request);
  EXPECT_TRUE(request.exit_prevented);
  EXPECT_FALSE(win.visible);

  // The restart's request is refused too (the shell restarts anyway); the window is hidden first.
  host::RunEvent restart = request;
  // The copy carries the flag set by the first call. Without this reset the check below would pass
  // even if the handler did nothing.
  restart.exit_prevented = false;
  restart.restart = true;
  win.visible = true;
  handle_run_event(app, restart);
  EXPECT_TRUE(restart.exit_prevented);
  EXPECT_FALSE(win.visible);

  // Other loop events are none of the guard's business.
  for (auto kind : {host::RunEvent::Kind::Ready, host::RunEvent::Kind::Exit}) {
    host::RunEvent other;
    other.kind = kind;
    // Cleared in each round so that the emptiness check covers this event alone.
    win.ops.clear();
    handle_run_event(app, other);
    EXPECT_FALSE(other.exit_prevented);
    EXPECT_TRUE(win.ops.empty());
  }

  // Quitting goes through the menu path. The fake application just records exit code 0 and keeps
  // running, so the test can send the exit request that follows and see it pass.
  handle_menu_event(app, "quit");
  EXPECT_EQ(app.exit_codes_, std::vector<int>{0});
  host::RunEvent after_quit;
  after_quit.kind = host::RunEvent::Kind::ExitRequested;
  win.ops.clear();
  handle_run_event(app, after_quit);
  EXPECT_FALSE(after_quit.exit_prevented);
  EXPECT_TRUE(win.ops.empty()) << "the window is left alone when the exit goes ahead";
}

TEST_F(LibTest, ClosingOnlyHidesTheMainWindow) {
  win.visible = true;
  (void)runtime().mode.set(WindowMode::Floating);
  // Kept in a variable because the answer is read back from close_prevented.
  auto close = event(WindowEvent::Kind::CloseRequested);
  handle_window_event(app, win, close);
  EXPECT_TRUE(close.close_prevented);
  EXPECT_FALSE(win.visible);
  // Hiding is not a mode change: the window should come back in the mode it had.
  EXPECT_EQ(*runtime().mode.get(), WindowMode::Floating);

  // A window with another label keeps its normal close, and the handler performs no operation on
  // it.
  FakeWindow other("settings");
  other.visible = true;
  auto other_close = event(WindowEvent::Kind::CloseRequested);
  handle_window_event(app, other, other_close);
  EXPECT_FALSE(other_close.close_prevented);
  EXPECT_TRUE(other.ops.empty());
}

TEST_F(LibTest, LeavingFullscreenThroughTheDesktopMakesTheWindowFloating) {
  using K = WindowEvent::Kind;
  // The mode moves to Floating when three things hold together: Fullscreen is the recorded mode,
  // the window has reported being fullscreen, and a later event finds it no longer so. Each row
  // that expects no change breaks one of these. A switch that succeeds emits the mode event twice,
  // and one whose layout fails emits it once.
  struct Case {
    const char* name;
    WindowMode recorded;
    std::vector<std::pair<WindowEvent, bool>> steps;  // event, whether the window is fullscreen then
    bool fail_apply;
    WindowMode expected;
    Lines events;
  } cases[] = {
      {"reported, left, resized",
       WindowMode::Fullscreen,
       {{event(K::FullscreenChanged, true), true}, {event(K::Resized), false}},
       false,
       WindowMode::Floating,
       {"window-mode-changed \"floating\"", "window-mode-changed \"floating\""}},
      {"reported, then the leave itself",
       WindowMode::Fullscreen,
       {{event(K::FullscreenChanged, true), true}, {event(K::FullscreenChanged, false), false},
        {event(K::Resized), false}},
       false,
       WindowMode::Floating,
       {"window-mode-changed \"floating\"", "window-mode-changed \"floating\""}},
      {"applying Floating fails",
       WindowMode::Fullscreen,
       {{event(K::FullscreenChanged, true), true}, {event(K::Resized), false}},
       true,
       WindowMode::Floating,
       {"window-mode-changed \"floating\""}},
      {"a resize on the way into fullscreen",
       WindowMode::Fullscreen,
       {{event(K::Resized), false}, {event(K::Resized), false}},
       false,
       WindowMode::Fullscreen,
       {}},
      {"resized while fullscreen",
       WindowMode::Fullscreen,
       {{event(K::FullscreenChanged, true), true}, {event(K::Resized), true}},
       false,
       WindowMode::Fullscreen,
       {}},
      {"not recorded fullscreen",
       WindowMode::Windowed,
       {{event(K::FullscreenChanged, true), true}, {event(K::Resized), false}},
       false,
       WindowMode::Windowed,
       {}},
      {"panel resized", WindowMode::Panel, {{event(K::Resized), false}}, false, WindowMode::Panel, {}},
  };
  // Whether fullscreen was reported is remembered between events, so each row starts from newly
  // registered states.
  for (const auto& c : cases) {
    FakeApp a;
    FakeWindow w;
    ASSERT_TRUE(register_states(a.states(), agent_settings::default_settings()));
    a.add_window(&w);
    (void)a.states().get<WindowRuntimeState>().mode.set(c.recorded);
    // Makes the layout fail part way. The mode is still expected to be Floating, because the
    // window has left fullscreen whether or not it could be resized.
    if (c.fail_apply) w.failures["set_size"] = "size refused";
    for (const auto& [ev, fullscreen] : c.steps) {
      // Set before the event is delivered, since the handler asks the window. In the row "resized
      // while fullscreen" the event's own flag is false but the window answers true, and the mode
      // stays.
      w.fullscreen = fullscreen;
      handle_window_event(a, w, ev);
    }
    EXPECT_EQ(*a.states().get<WindowRuntimeState>().mode.get(), c.expected) << c.name;
    Lines got;
    for (auto& [name, payload] : a.events()) got.push_back(name + " " + payload.dump());
    EXPECT_EQ(got, c.events) << c.name;
    // Centring is expected in exactly those rows that end in Floating with a working set_size;
    // after a refused size the layout does not get that far.
    bool centred = std::find(w.ops.begin(), w.ops.end(), "center") != w.ops.end();
    EXPECT_EQ(centred, c.expected == WindowMode::Floating && !c.fail_apply) << c.name << ": floating, no anchor";
  }
}

TEST_F(LibTest, TheFullscreenQuestionFailingLeavesTheModeAlone) {
  (void)runtime().mode.set(WindowMode::Fullscreen);
  handle_window_event(app, win, event(WindowEvent::Kind::FullscreenChanged, true));
  // The window reported fullscreen and now cannot say whether it still is. An unknown answer must
  // not be taken for a leave, so neither the mode nor the event list may change.
  win.failures["is_fullscreen"] = "unknown";
  handle_window_event(app, win, event(WindowEvent::Kind::Resized));
  EXPECT_EQ(*runtime().mode.get(), WindowMode::Fullscreen);
  EXPECT_TRUE(app.events().empty());
}

TEST_F(LibTest, ApplyingAModeForgetsAnEarlierFullscreen) {
  // Fullscreen applied again to a fullscreen window: the brief leave on the way is not followed.
  handle_window_event(app, win, event(WindowEvent::Kind::FullscreenChanged, true));
  win.fullscreen = true;
  // Applying a mode drops the remembered report. The resize below, which finds the window not
  // fullscreen, is then no evidence that the user left.
  ASSERT_TRUE(window_manager::apply_window_mode(app, WindowMode::Fullscreen, std::nullopt));
  win.fullscreen = false;
  handle_window_event(app, win, event(WindowEvent::Kind::Resized));
  EXPECT_EQ(*runtime().mode.get(), WindowMode::Fullscreen);
  // Once it reports fullscreen again, leaving is followed.
  handle_window_event(app, win, event(WindowEvent::Kind::FullscreenChanged, true));
  handle_window_event(app, win, event(WindowEvent::Kind::FullscreenChanged, false));
  EXPECT_EQ(*runtime().mode.get(), WindowMode::Floating);
}

TEST_F(LibTest, MenuEventsReachTheActionTable) {
  handle_menu_event(app, "new_chat");
  handle_menu_event(app, "cycle_theme");
  // An unknown id is ignored: it adds no event and touches no window.
  handle_menu_event(app, "no_such_item");
  EXPECT_EQ(events(), (Lines{"menu-new-chat null", "menu-cycle-theme null"}));
  EXPECT_TRUE(win.ops.empty());
}

// The three services are replaced by lambdas that write one word each, so their place among the
// application's own steps can be compared.
class SetupTest : public LibTest {
protected:
  void SetUp() override {
    LibTest::SetUp();
    app.journal_ = &journal;
    // Leaves out whatever attaching the window recorded, so that ops holds just what start-up
    // does.
    win.ops.clear();
    services.clean_data_folder = [this](host::AppHandle&) { journal.push_back("clean"); };
    services.init_knowledge = [this](host::AppHandle&) { journal.push_back("knowledge"); };
    services.init_settings = [this](host::AppHandle&) { journal.push_back("settings"); };
  }
  // The journal with the window's steps left out.
  Lines steps() {
    Lines out;
    // With a start position of 0, rfind can match only at the front of the line. "window: set_size
    // 600x920" is dropped and "create_tray" is kept.
    for (const auto& line : journal)
      if (line.rfind("window: ", 0) != 0) out.push_back(line);
    return out;
  }

  Lines journal;
  SetupServices services;
  testing::ScopedEnv env{{"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "DISPLAY"}};
};

TEST_F(SetupTest, RunsItsStepsInOrderAndLeavesTheWindowHiddenAsAPanel) {
  // The fixture's own window does not write to the journal, so this test builds one that does.
  FakeWindow w("main", &journal);
  FakeApp a;
  ASSERT_TRUE(register_states(a.states(), agent_settings::default_settings()));
  a.add_window(&w);
  a.journal_ = &journal;
  // The session type is fixed because the tray's tooltip and left-click behaviour depend on it.
  env.set("XDG_SESSION_TYPE", "x11");
  ASSERT_TRUE(setup_application(a, services));
  // The data folder is cleaned before the knowledge and settings steps use it, and the window is
  // laid out last, after the steps that can still stop start-up.
  const Lines expected = {
      "clean",
      "knowledge",
      "settings",
      "register_global_shortcut Ctrl+Shift+Space",
      "set_app_menu",
      "create_tray",
      "window: set_decorations on",
      "window: set_resizable on",
      "window: set_always_on_top on",
      "window: set_min_size 520x420",
      "window: set_max_size 1600x1200",
      "window: set_size 600x920",
      "window: set_position 1308,8",
  };
  EXPECT_EQ(journal, expected);
  // The panel is sized and placed while hidden; start-up does not show it.
  EXPECT_FALSE(w.visible);
  EXPECT_EQ(*a.states().get<WindowRuntimeState>().mode.get(), WindowMode::Panel);

  ASSERT_EQ(a.app_menus_.size(), 1u);
  EXPECT_EQ(a.app_menus_[0], menu_shell::app_menu());
  ASSERT_EQ(a.trays_.size(), 1u);
  const auto& tray = a.trays_[0];
  EXPECT_EQ(tray.tooltip, "Wrenly \u2014 click to open from the system tray");
  EXPECT_FALSE(tray.menu_on_left_click);
  EXPECT_EQ(tray.menu, menu_shell::tray_menu("System tray"));
  // 32 by 32 pixels at four bytes each make 4096 bytes.
  EXPECT_EQ(tray.icon_rgba.size(), 4096u);
  EXPECT_EQ(tray.icon_size, 32);

  // The tray's handler is the one that toggles the window.
  ASSERT_TRUE(tray.on_event);
  // Fields not set here keep their defaults. The window starts hidden, so this toggle has to show
  // it and end by giving it focus.
  host::TrayEvent release;
  release.x = 1500;
  tray.on_event(a, release);
  EXPECT_TRUE(w.visible);
  EXPECT_EQ(w.ops.back(), "set_focus");
}

TEST_F(SetupTest, OnWaylandTheLeftClickOpensTheTrayMenu) {
  env.set("XDG_SESSION_TYPE", "wayland");
  ASSERT_TRUE(setup_application(app, services));
  ASSERT_EQ(app.trays_.size(), 1u);
  EXPECT_TRUE(app.trays_[0].menu_on_left_click);
  EXPECT_EQ(app.trays_[0].tooltip, "Wrenly \u2014 left-click tray icon for menu (Wayland)");
}

TEST_F(SetupTest, FailuresThatStopStartUpAndFailuresThatDoNot) {
  // An empty optional lets that step succeed, and an empty error means start-up is expected to
  // succeed. A step is journalled even when it fails, so "tray refused" still lists create_tray,
  // while "menu refused" ends at set_app_menu.
  struct Case {
    const char* name;
    std::optional<std::string> shortcut, menu, tray, window;
    std::optional<std::string> error;
    Lines steps;
  } cases[] = {
      {"shortcut taken", "the shortcut is taken", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       {"clean", "knowledge", "settings", "register_global_shortcut Ctrl+Shift+Space", "set_app_menu", "create_tray"}},
      {"menu refused", std::nullopt, "no menu bar", std::nullopt, std::nullopt, "no menu bar",
       {"clean", "knowledge", "settings", "register_global_shortcut Ctrl+Shift+Space", "set_app_menu"}},
      {"tray refused", std::nullopt, std::nullopt, "no tray", std::nullopt, "no tray",
       {"clean", "knowledge", "settings", "register_global_shortcut Ctrl+Shift+Space", "set_app_menu", "create_tray"}},
      {"panel refused", std::nullopt, std::nullopt, std::nullopt, "cannot resize", std::nullopt,
       {"clean", "knowledge", "settings", "register_global_shortcut Ctrl+Shift+Space", "set_app_menu", "create_tray"}},
  };
  for (const auto& c : cases) {
    // The journal belongs to the fixture and outlives the rows; uncleared, it would carry the
    // earlier rows' steps into this comparison.
    journal.clear();
    FakeWindow w("main", &journal);
    FakeApp a;
    ASSERT_TRUE(register_states(a.states(), agent_settings::default_settings()));
    a.add_window(&w);
    a.journal_ = &journal;
    a.shortcut_failure_ = c.shortcut;
    a.menu_failure_ = c.menu;
    a.tray_failure_ = c.tray;
    if (c.window) w.failures["set_size"] = *c.window;
    auto result = setup_application(a, services);
    // A refused menu or tray ends start-up with its own text as the error. A taken shortcut or a
    // failed layout does not end it.
    if (c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), *c.error) << c.name;
      EXPECT_TRUE(w.ops.empty()) << c.name << ": the window is not laid out";
    } else {
      EXPECT_TRUE(result) << c.name;
    }
    EXPECT_EQ(steps(), c.steps) << c.name;
    EXPECT_FALSE(w.visible) << c.name;
  }
}

TEST_F(SetupTest, TheRealServicesLoadTheSettingsAndPrepareTheKnowledgeFolder) {
  auto settings = agent_settings::default_settings();
  settings.yolo = true;
  // Saved before start-up, while the registered state still holds what SetUp gave it, so that the
  // settings step has a file to load.
  ASSERT_TRUE(agent_settings::save_persisted(app, settings));
  // What a writer killed mid-write left, under a process id that is gone.
  pid_t gone = ::fork();
  // The child leaves through _exit, which skips exit handlers and the test framework's cleanup.
  // The parent then reaps it, because an unreaped child would still own its process id.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // For process 4321 the name is ".store.json.4321.0123456789abcdef.tmp". The id in it tells
  // whether the writer is still running, and here it is not, so start-up removes the file.
  const auto leftover = *app.app_data_dir() / "wrenly" / "chats" / fmt::format(".store.json.{}.0123456789abcdef.tmp", gone);
  testing::spit(leftover, "partial");
  // Without a services argument the built-in ones run.
  ASSERT_TRUE(setup_application(app));
  EXPECT_TRUE(app.states().get<agent_settings::AgentSettingsState>().get()->yolo);
  EXPECT_FALSE(std::filesystem::exists(leftover));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_directory(*app.app_data_dir() / "wrenly" / "knowledge", ec));

  // A data folder that cannot be made (a file stands in its place) does not stop start-up.
  FakeApp blocked;
  ASSERT_TRUE(register_states(blocked.states(), agent_settings::default_settings()));
  std::ofstream(blocked.root() / "file") << "x";
  // The path runs through a regular file, so no directory can be created below it. Start-up then
  // keeps the default settings and still creates its tray.
  blocked.set_data_dir(blocked.root() / "file" / "data");
  EXPECT_TRUE(setup_application(blocked));
  EXPECT_EQ(blocked.states().get<agent_settings::AgentSettingsState>().get()->yolo,
            agent_settings::default_settings().yolo);
  EXPECT_EQ(blocked.trays_.size(), 1u);
}

TEST(EnvironmentTest, TheDesktopPortalIsUsedWhateverTheEnvFilesSay) {
  testing::TempDir dir;
  testing::ScopedEnv env({"GTK_USE_PORTAL", "WRENLY_TEST_FROM_DOTENV"});
  // Both variables are unset so that the values checked below cannot come from the surrounding
  // environment.
  env.unset("GTK_USE_PORTAL");
  env.unset("WRENLY_TEST_FROM_DOTENV");
  std::ofstream(dir.path() / ".env") << "GTK_USE_PORTAL=0\nWRENLY_TEST_FROM_DOTENV=read\n";
  // The .env file is looked up from the working directory, so the test moves to where it wrote
  // one.
  std::filesystem::current_path(dir.path());
  prepare_process_environment();
  // Shows the file was really loaded. Otherwise the "1" below could just mean that its "0" was
  // never seen.
  ASSERT_NE(std::getenv("WRENLY_TEST_FROM_DOTENV"), nullptr) << "the .env file was read";
  EXPECT_STREQ(std::getenv("GTK_USE_PORTAL"), "1");
}

}  // namespace
}  // namespace wrenly::lib
