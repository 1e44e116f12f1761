/*
 * Checks screen capture, simulated clicks and simulated typing in two settings. The fixture tests
 * point PATH at a folder of stub tools and unset DISPLAY, so a test scripts which tool works or
 * fails and then compares the recorded argument lists. The X11 tests need a display and skip
 * without one; there a real `import` must produce a PNG, and clicks and keys must land in a window
 * the test opens itself. One test in between reads the command table and calls two handlers
 * directly.
 */
#include "shell/automation.hpp"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_app.hpp"
#include "host/command_table.hpp"
#include "scoped_env.hpp"
#include "stub_bin.hpp"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

namespace am = wrenly::automation;
namespace fs = std::filesystem;
using Calls = std::vector<std::vector<std::string>>;
using wrenly::testing::FakeApp;
using wrenly::testing::ScopedEnv;
using wrenly::testing::StubBin;

// An empty DISPLAY counts as no display. The null test comes first because getenv returns null for
// an unset variable.
bool has_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// This has to be a macro: GTEST_SKIP returns from the function it is expanded in, so it must sit
// in the test body itself.
#define REQUIRE_DISPLAY() \
  if (!has_display()) GTEST_SKIP() << "needs an X display (run under scripts/with-session.sh)"

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, so a caller
// cannot tell a missing file from an empty one.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Stand-ins only, and no display for libxdo unless a test asks for one.
class AutomationStubs : public ::testing::Test {
protected:
  // The members are built before this body runs, so stubs_.dir() is ready when PATH is set to it.
  // PATH then holds that folder alone, and a PATH search finds just the tools a test has added.
  AutomationStubs() : env_({"PATH", "DISPLAY"}) {
    env_.set("PATH", stubs_.dir().string());
    env_.unset("DISPLAY");
  }
  // Dereferences the cache folder unchecked, so it must not be called after a test has taken that
  // folder away.
  fs::path shot() { return *app_.app_cache_dir() / "screenshot.png"; }

  // Declared first and therefore destroyed last, after the stubs and the app.
  ScopedEnv env_;
  StubBin stubs_;
  FakeApp app_;
};

// ---- capture ----

TEST_F(AutomationStubs, FirstWorkingToolWinsAndEachCaptureReplacesTheFile) {
  // `$$` is the process id of the shell running the stub, so two runs write different text; that
  // is how the test tells a new capture from the old one at the same path.
  stubs_.add("grim", "printf 'shot-%s' \"$$\" > \"$1\"");
  // Would count as a success if it were run; its absence from the recorded calls shows that the
  // search stops at grim.
  stubs_.add("import", "exit 0");
  auto first = am::capture_screen(app_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, shot().string());
  auto content = slurp(shot());
  auto second = am::capture_screen(app_);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, *first);
  EXPECT_NE(slurp(shot()), content);
  EXPECT_EQ(stubs_.calls(), (Calls{{"grim", shot().string()}, {"grim", shot().string()}}));
  struct stat st{};
  ::stat(shot().parent_path().c_str(), &st);
  // The mask leaves the permission bits, which must give the owner full access and nobody else
  // any.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(AutomationStubs, FailingToolsCountAsMissing) {
  // grim and import do not exist here and gnome-screenshot fails, yet the error is the single text
  // that lists all three.
  stubs_.add("gnome-screenshot", "exit 1");
  EXPECT_EQ(am::capture_screen(app_).error(), "No screenshot utility found (grim, gnome-screenshot, or import)");
  EXPECT_EQ(stubs_.calls(), (Calls{{"gnome-screenshot", "-f", shot().string()}}));

  // import receives its output path as the third argument, after `-window root`. gnome-screenshot
  // still fails ahead of it, so just the last call is compared.
  stubs_.add("import", "printf 'png' > \"$3\"");
  ASSERT_TRUE(am::capture_screen(app_));
  EXPECT_EQ(stubs_.calls().back(), (std::vector<std::string>{"import", "-window", "root", shot().string()}));
}

TEST_F(AutomationStubs, AnOldScreenshotNeverPassesForANewOne) {
  // The folder must exist first, or the stream below could not create the stale file at the path a
  // capture uses.
  fs::create_directories(shot().parent_path());
  std::ofstream(shot()) << "stale capture";
  stubs_.add("grim", "exit 0");              // succeeds without writing
  stubs_.add("gnome-screenshot", ": > \"$2\"");  // writes an empty file
  EXPECT_EQ(am::capture_screen(app_).error(), "No screenshot utility found (grim, gnome-screenshot, or import)");
  // Either no file or a file with other content passes; what must not survive is the old text.
  EXPECT_FALSE(fs::exists(shot()) && slurp(shot()) == "stale capture");
}

TEST_F(AutomationStubs, CacheFolderErrors) {
  // A regular file in place of the folder makes creating the directory fail with the system's "Not
  // a directory".
  auto file = app_.root() / "a-file";
  std::ofstream(file) << "x";
  app_.set_cache_dir(file);
  EXPECT_EQ(am::capture_screen(app_).error(), "Failed to create cache directory: Not a directory");
  app_.set_cache_dir({});
  EXPECT_EQ(am::capture_screen(app_).error(), "Failed to get app cache directory: no cache directory");
  EXPECT_TRUE(stubs_.calls().empty());
}

// ---- input fallbacks (no display, so libxdo cannot open) ----

TEST_F(AutomationStubs, ClickFallsBackToXdotoolWithCoordinatesAfterTheOptionMarker) {
  stubs_.add("xdotool", "exit 0");
  // The negative x shows why `--` must precede the coordinates: without it -5 could be read as an
  // option.
  ASSERT_TRUE(am::simulate_click(-5, 200));
  EXPECT_EQ(stubs_.calls(), (Calls{{"xdotool", "mousemove", "--", "-5", "200", "click", "1"}}));

  // The same name again replaces the earlier stub. With both routes failing, the error has to name
  // each of them, the fallback with its exit status.
  stubs_.add("xdotool", "exit 1");
  auto failed = am::simulate_click(1, 2);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("input-simulation layer"), std::string::npos) << failed.error();
  EXPECT_NE(failed.error().find("xdotool fallback (exit status 1)"), std::string::npos) << failed.error();
}

TEST_F(AutomationStubs, TypingTriesWtypeThenXdotoolWithTheTextAsOneArgument) {
  stubs_.add("wtype", "exit 1");
  stubs_.add("xdotool", "exit 0");
  ASSERT_TRUE(am::simulate_typing("-d"));
  EXPECT_EQ(stubs_.calls(), (Calls{{"wtype", "--", "-d"}, {"xdotool", "type", "--", "-d"}}));

  stubs_.add("wtype", "exit 0");  // the first route that works is the last one run
  // Spaces, `;` and `$(x)` must reach the tool as one unchanged argument, which means no shell
  // splits or expands the text on the way.
  ASSERT_TRUE(am::simulate_typing("two words; $(x)"));
  EXPECT_EQ(stubs_.calls().back(), (std::vector<std::string>{"wtype", "--", "two words; $(x)"}));
  // Two calls came from the first typing and one from the second, so xdotool was not run again
  // after wtype succeeded.
  EXPECT_EQ(stubs_.calls().size(), 3u);
}

TEST_F(AutomationStubs, TypingFailsOnlyWhenEveryRouteFailed) {
  auto missing = am::simulate_typing("x");
  ASSERT_FALSE(missing);
  for (auto word : {"input-simulation layer", "wtype", "xdotool"})
    EXPECT_NE(missing.error().find(word), std::string::npos) << missing.error();
  stubs_.add("xdotool", "exit 3");
  EXPECT_NE(am::simulate_typing("x").error().find("xdotool: exit status 3"), std::string::npos);
}

TEST(AutomationCommands, TableAndAccessibilityAnswers) {
  wrenly::host::CommandTable table;
  am::register_commands(table);
  FakeApp app;
  wrenly::support::args::Args none;
  EXPECT_EQ(*table.find("check_accessibility_permissions")->handler(app, none), true);
  EXPECT_TRUE(table.find("request_accessibility_permissions")->handler(app, none)->is_null());
  const auto* typing = table.find("simulate_typing");
  ASSERT_EQ(typing->args.size(), 1u);
  EXPECT_TRUE(typing->args[0].borrowed);
  const auto* click = table.find("simulate_click");
  ASSERT_EQ(click->args.size(), 2u);
  EXPECT_EQ(click->args[0].kind, wrenly::support::args::Kind::I32);
  EXPECT_TRUE(table.find("capture_screen")->args.empty());
}

// ---- against a real X server (Xvfb with openbox) ----

TEST(AutomationOnX11, ImportCapturesTheRootWindowAsPng) {
  REQUIRE_DISPLAY();
  FakeApp app;
  ScopedEnv env({"PATH"});
  StubBin stubs;  // grim and gnome-screenshot are absent here: only the real import remains
  // The stub folder comes first in PATH, so its failing grim and gnome-screenshot hide installed
  // ones, while import is found in the system folders.
  env.set("PATH", stubs.dir().string() + ":/usr/bin:/bin");
  stubs.add("grim", "exit 127");
  stubs.add("gnome-screenshot", "exit 1");
  // The second round captures over the file that the first one left.
  for (int i = 0; i < 2; ++i) {
    auto path = am::capture_screen(app);
    ASSERT_TRUE(path) << path.error();
    // These eight bytes are the fixed signature that opens every PNG file.
    EXPECT_EQ(slurp(*path).substr(0, 8), "\x89PNG\r\n\x1a\n");
  }
}

// An override-redirect window under the test's control, for events to land in.
class ProbeWindow {
public:
  ProbeWindow() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    XSetWindowAttributes attrs{};
    // The window manager leaves such a window where it was put, so it covers 0 to 599 both ways
    // and the click at (100, 200) falls inside it.
    attrs.override_redirect = True;
    attrs.event_mask = ButtonPressMask | KeyPressMask;
    win_ = XCreateWindow(dpy_, DefaultRootWindow(dpy_), 0, 0, 600, 600, 0, CopyFromParent, InputOutput,
                         CopyFromParent, CWOverrideRedirect | CWEventMask, &attrs);
    XMapRaised(dpy_, win_);
    // The server must have mapped the window before the next call, since setting the focus to a
    // window that is not viewable is an X error.
    XSync(dpy_, False);
    XSetInputFocus(dpy_, win_, RevertToParent, CurrentTime);
    XSync(dpy_, False);
  }
  ~ProbeWindow() {
    if (!dpy_) return;
    XDestroyWindow(dpy_, win_);
    XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // Events of the given type that arrive within the time.
  std::vector<XEvent> collect(int type, std::chrono::milliseconds within) {
    // Waits out the whole time even after a match, so a surplus event is caught too. Events of
    // other types are taken off the queue and dropped.
    std::vector<XEvent> out;
    auto end = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < end) {
      // XNextEvent blocks on an empty queue, so it runs only when XPending reports an event;
      // otherwise the deadline would not hold.
      while (XPending(dpy_)) {
        XEvent e;
        XNextEvent(dpy_, &e);
        if (e.type == type) out.push_back(e);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return out;
  }
  std::pair<int, int> pointer() {
    Window root, child;
    int rx = 0, ry = 0, wx, wy;
    unsigned mask;
    XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry};
  }
  std::string typed(const std::vector<XEvent>& presses) {
    std::string out;
    for (auto e : presses) {
      char buf[8];
      KeySym sym;
      // XLookupString does not terminate the buffer, so its returned length sets what is appended.
      // A key without text, such as Shift, adds nothing. It takes a non-const event, hence the
      // loop's copy.
      int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

private:
  Display* dpy_;
  Window win_ = 0;
};

TEST(AutomationOnX11, ClickGoesThroughLibxdoWithoutAnyChildProcess) {
  REQUIRE_DISPLAY();
  ProbeWindow probe;
  ASSERT_TRUE(probe.ok());
  ScopedEnv env({"PATH"});
  StubBin stubs;
  // A working stub, so a fallback would succeed and leave a record; the empty call list at the end
  // rules that out.
  stubs.add("xdotool", "exit 0");
  env.set("PATH", stubs.dir().string());
  ASSERT_TRUE(am::simulate_click(100, 200));
  auto presses = probe.collect(ButtonPress, std::chrono::milliseconds(500));
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_EQ(presses[0].xbutton.button, 1u);
  EXPECT_EQ(presses[0].xbutton.x_root, 100);
  EXPECT_EQ(presses[0].xbutton.y_root, 200);
  EXPECT_EQ(probe.pointer(), (std::pair{100, 200}));
  EXPECT_TRUE(stubs.calls().empty());
}

TEST(AutomationOnX11, TypingALeadingHyphenArrivesAsKeys) {
  REQUIRE_DISPLAY();
  ProbeWindow probe;
  ASSERT_TRUE(probe.ok());
  ScopedEnv env({"PATH"});
  StubBin stubs;
  // Both stubs report success, so the return value alone could come from a fallback. The keys
  // collected and the empty call list show that the text took the direct route.
  stubs.add("wtype", "exit 0");
  stubs.add("xdotool", "exit 0");
  env.set("PATH", stubs.dir().string());
  ASSERT_TRUE(am::simulate_typing("-d"));
  EXPECT_EQ(probe.typed(probe.collect(KeyPress, std::chrono::milliseconds(700))), "-d");
  EXPECT_TRUE(stubs.calls().empty());
}

}  // namespace
