// Time from a Ctrl+Shift+Space press to the panel being mapped and focused, with the page loaded.
// Runs the real program on the current X display (with a window manager, e.g. inside
// scripts/with-session.sh): shortcut_toggle_bench [PROGRAM] [ROUNDS]
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

using Clock = std::chrono::steady_clock;
using FakeKey = int (*)(Display*, unsigned, Bool, unsigned long);

unsigned long cardinal_property(Display* d, ::Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  if (XGetWindowProperty(d, w, property, 0, 1, False, type, &actual, &format, &count, &after, &data) == Success &&
      data && count == 1 && format == 32)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

// The program's window "main": a child of the root named Wrenly with the program's pid.
::Window find_main(Display* d, pid_t pid) {
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  ::Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (std::string(name) == "Wrenly" && cardinal_property(d, children[i], pid_atom, XA_CARDINAL) == unsigned(pid))
        found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : std::string(WRENLY_BUILD_DIR) + "/wrenly";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
  auto fake_key = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
  if (!fake_key) {
    std::fprintf(stderr, "libXtst is needed\n");
    return 1;
  }

  char home_template[] = "/tmp/wrenly-bench-XXXXXX";
  std::filesystem::path home = mkdtemp(home_template);
  pid_t child = fork();
  if (child == 0) {
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }

  ::Window main = 0;
  for (int i = 0; i < 200 && !main; ++i) {
    main = find_main(d, child);
    if (!main) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!main) {
    std::fprintf(stderr, "the program's window did not appear\n");
    kill(child, SIGTERM);
    return 1;
  }
  // The page loads while the window is hidden.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  ::Window root = DefaultRootWindow(d);
  Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  XSelectInput(d, main, StructureNotifyMask);
  XSelectInput(d, root, PropertyChangeMask);
  unsigned ctrl = XKeysymToKeycode(d, XK_Control_L), shift = XKeysymToKeycode(d, XK_Shift_L),
           space = XKeysymToKeycode(d, XK_space);
  auto press_shortcut = [&](bool down) {
    if (down) {
      fake_key(d, ctrl, True, 0);
      fake_key(d, shift, True, 0);
      fake_key(d, space, True, 0);
    } else {
      fake_key(d, space, False, 0);
      fake_key(d, shift, False, 0);
      fake_key(d, ctrl, False, 0);
    }
    XFlush(d);
  };
  // Waits until `done` holds, reading events; false after two seconds.
  auto wait_until = [&](auto done) {
    auto end = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < end) {
      while (XPending(d)) {
        XEvent e;
        XNextEvent(d, &e);
        if (done(e)) return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  };

  std::vector<double> ms;
  for (int r = 0; r < rounds; ++r) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    bool mapped = false, focused = false;
    auto t0 = Clock::now();
    press_shortcut(true);
    bool ok = wait_until([&](const XEvent& e) {
      if (e.type == MapNotify && e.xmap.window == main) mapped = true;
      if (e.type == PropertyNotify && e.xproperty.atom == active_atom)
        focused = cardinal_property(d, root, active_atom, XA_WINDOW) == main;
      return mapped && focused;
    });
    auto t1 = Clock::now();
    press_shortcut(false);
    if (!ok) {
      std::fprintf(stderr, "round %d: the panel did not come up (mapped %d, focused %d)\n", r, mapped, focused);
      break;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    press_shortcut(true);
    wait_until([&](const XEvent& e) { return e.type == UnmapNotify && e.xunmap.window == main; });
    press_shortcut(false);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }

  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  if (ms.empty()) return 1;
  std::sort(ms.begin(), ms.end());
  std::printf("shortcut to panel mapped and focused over %zu rounds: median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms\n",
              ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms.front(), ms.back());
  return 0;
}
