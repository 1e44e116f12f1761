/*
 * Checks the active-window and clipboard queries in two ways: against small shell scripts standing
 * in for the desktop tools, and against the real tools on an X server. A stub test installs its
 * scripts, calls a query and, where the choice of tool matters, reads the recorded command lines
 * to see what ran and in which order. Environment variables belong to the whole process, so tests
 * that change them must not run side by side in one process.
 */
#include "shell/context.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/command_table.hpp"
#include "scoped_env.hpp"
#include "stub_bin.hpp"
#include "support/subprocess.hpp"

// Xlib last: its macros (None, Bool, Status) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

namespace ctx = wrenly::context;
using wrenly::testing::ScopedEnv;
using wrenly::testing::StubBin;

// An empty DISPLAY counts as no display, just like an unset one.
bool has_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper it would
// leave only the helper and the test would carry on.
#define REQUIRE_DISPLAY() \
  if (!has_display()) GTEST_SKIP() << "needs an X display (run under scripts/with-session.sh)"

// Stand-ins only: PATH holds nothing but the stub folder.
class ContextStubs : public ::testing::Test {
protected:
  // Both members are built before this body runs, so the stub folder can already be named here.
  ContextStubs() : env_({"PATH"}) { env_.set("PATH", stubs_.dir().string()); }
  ScopedEnv env_;
  StubBin stubs_;
};

TEST_F(ContextStubs, WithoutXdotoolTheFallbackTextsAnswer) {
  auto info = ctx::get_active_window();
  EXPECT_EQ(ctx::to_json(info).dump(),
            R"({"app_name":"Active Linux App","os":"linux","window_title":"Active Linux Window"})");
}

TEST_F(ContextStubs, XdotoolOutputIsTrimmedAndAFailingRunGivesEmptyTexts) {
  // The second argument picks the answer. The blanks around each text must go, while the one
  // inside "My title" must stay.
  stubs_.add("xdotool", R"(case "$2" in getwindowclassname) printf '  Gedit \n';; *) printf '\t My title  \n';; esac)");
  auto info = ctx::get_active_window();
  EXPECT_EQ(info.app_name, "Gedit");
  EXPECT_EQ(info.window_title, "My title");
  auto calls = stubs_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], (std::vector<std::string>{"xdotool", "getactivewindow", "getwindowclassname"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"xdotool", "getactivewindow", "getwindowname"}));

  // A tool that runs and fails gives empty texts, unlike an absent one, which gives the fallback
  // texts.
  stubs_.add("xdotool", "echo 'XGetWindowProperty failed' >&2; exit 1");
  auto failed = ctx::get_active_window();
  EXPECT_EQ(failed.app_name, "");
  EXPECT_EQ(failed.window_title, "");
  EXPECT_EQ(failed.os, "linux");
}

TEST_F(ContextStubs, ClipboardPrefersWlPasteOutputUntrimmed) {
  stubs_.add("wl-paste", "printf 'from wayland\\n'");
  stubs_.add("xclip", "printf 'from x11'");
  EXPECT_EQ(ctx::get_clipboard_text().value(), "from wayland\n");
  ASSERT_EQ(stubs_.calls().size(), 1u);  // xclip is not asked
}

TEST_F(ContextStubs, EmptyOrFailingWlPasteFallsBackToXclip) {
  stubs_.add("wl-paste", "echo 'Failed to connect to a Wayland server' >&2; exit 1");
  stubs_.add("xclip", "printf 'a\\377b\\n'");
  // Octal 377 is the byte 0xFF, which is never valid UTF-8, so it comes back as U+FFFD (EF BF BD).
  // The literal is split because "b" is a hex digit and would be read into the escape.
  EXPECT_EQ(ctx::get_clipboard_text().value(), "a\xEF\xBF\xBD" "b\n");
  auto calls = stubs_.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], (std::vector<std::string>{"xclip", "-o", "-selection", "clipboard"}));

  stubs_.add("xclip", "exit 1");  // present but printing nothing: the empty text
  EXPECT_EQ(ctx::get_clipboard_text().value(), "");
}

TEST_F(ContextStubs, NoClipboardToolIsRejected) {
  EXPECT_EQ(ctx::get_clipboard_text().error(), "No clipboard utility found (wl-paste or xclip)");
  stubs_.add("wl-paste", "exit 0");  // wl-paste alone, printing nothing, still needs xclip
  EXPECT_EQ(ctx::get_clipboard_text().error(), "No clipboard utility found (wl-paste or xclip)");
}

TEST_F(ContextStubs, AHangingToolIsKilledAtTheTimeLimit) {
  // exec puts sleep in the shell's place, so no separate child is left holding the output open.
  // The path is absolute because PATH lists only the stubs.
  stubs_.add("wl-paste", "printf 'partial'; exec /bin/sleep 30");
  auto start = std::chrono::steady_clock::now();
  auto text = ctx::get_clipboard_text();
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(text.value(), "partial");
  // The lower bound shows the tool was given time, and the upper one that its 30 seconds were cut
  // short.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2500));
  EXPECT_LT(elapsed, std::chrono::milliseconds(6000));
}

TEST(ContextCommands, RegisteredWithoutArguments) {
  wrenly::host::CommandTable table;
  ctx::register_commands(table);
  for (auto name : {"get_active_window", "get_clipboard_text"}) {
    const auto* spec = table.find(name);
    ASSERT_NE(spec, nullptr) << name;
    EXPECT_TRUE(spec->args.empty());
    EXPECT_EQ(spec->lane, wrenly::host::Lane::Command);
  }
}

// ---- against a real X server (Xvfb with openbox) ----

TEST(ContextOnX11, ActiveWindowOfARealWindowIsTrimmed) {
  REQUIRE_DISPLAY();
  Display* dpy = XOpenDisplay(nullptr);
  ASSERT_NE(dpy, nullptr);
  Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 200, 100, 0, 0, 0);
  XClassHint hint{const_cast<char*>("wrenlyprobe"), const_cast<char*>("WrenlyProbe")};
  XSetClassHint(dpy, w, &hint);
  XStoreName(dpy, w, "  Probe Title  ");
  XMapWindow(dpy, w);
  // Waits until the server has handled the requests above, since xdotool is another client and
  // must find the window by its id.
  XSync(dpy, False);
  auto activated = wrenly::support::subprocess::run({"xdotool", "windowactivate", "--sync", std::to_string(w)},
                                                   {.time_limit = std::chrono::seconds(5)});
  ASSERT_TRUE(activated && activated->success()) << "xdotool windowactivate failed";
  // Must come before the window is destroyed, or there is nothing left to query.
  auto info = ctx::get_active_window();
  XDestroyWindow(dpy, w);
  XCloseDisplay(dpy);
  EXPECT_EQ(info.window_title, "Probe Title");
  // xdotool 3.20160805 (Debian 12) has no getwindowclassname: it fails, and the name is empty.
  auto help = wrenly::support::subprocess::run({"xdotool", "help"});
  bool has_class_query = help && (help->out + help->err).find("getwindowclassname") != std::string::npos;
  EXPECT_EQ(info.app_name, has_class_query ? "WrenlyProbe" : "");
}

TEST(ContextOnX11, ClipboardSetByXclipComesBackWithItsNewline) {
  REQUIRE_DISPLAY();
  ScopedEnv env({"WAYLAND_DISPLAY"});
  env.unset("WAYLAND_DISPLAY");  // the real wl-paste fails, so xclip answers
  FILE* in = ::popen("xclip -i -selection clipboard -loops 1 >/dev/null 2>&1", "w");
  ASSERT_NE(in, nullptr);
  std::fputs("caf\xC3\xA9 au lait\n", in);
  ::pclose(in);  // xclip forks and keeps the selection for one request
  std::string text;
  // xclip may not own the selection yet, so an empty or rejected answer is retried, with up to 20
  // pauses of 100 ms, about two seconds.
  for (int i = 0; i < 20 && text.empty(); ++i) {
    text = ctx::get_clipboard_text().value_or("");
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(text, "caf\xC3\xA9 au lait\n");
}

}  // namespace
