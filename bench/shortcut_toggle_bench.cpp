// Time from a Ctrl+Shift+Space press to the panel being mapped and focused, with the page loaded.
// Runs the real program on the current X display (with a window manager, e.g. inside
// scripts/with-session.sh): shortcut_toggle_bench [PROGRAM] [ROUNDS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <X11/keysym.h>

#include "desktop_probe.hpp"

using bench::Clock;

// Each round presses the shortcut once to show the panel, which is timed, and once more to hide
// it, which is not. A round that misses its deadline ends the loop, so the printed figures cover
// just the rounds finished before it; with none finished the exit code is 1.
int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : std::string(WRENLY_BUILD_DIR) + "/wrenly";
  int rounds = argc > 2 ? std::atoi(argv[2]) : 30;
  auto desktop = bench::open_desktop();
  if (!desktop) return 1;
  Display* d = desktop->display;
  auto& keys = desktop->keys;

  bench::Launched run(program);
  ::Window main = bench::wait_for_top_level(d, run.pid(), "Wrenly");
  if (!main) {
    std::fprintf(stderr, "the program's window did not appear\n");
    return 1;
  }
  // The page loads while the window is hidden.
  std::this_thread::sleep_for(std::chrono::seconds(2));

  ::Window root = DefaultRootWindow(d);
  Atom active_atom = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  // MapNotify and UnmapNotify for the panel arrive through this mask, and changes of the active
  // window through the one on the root. Without both, the waits below would run to their deadline.
  XSelectInput(d, main, StructureNotifyMask);
  XSelectInput(d, root, PropertyChangeMask);
  auto press_shortcut = [&](bool down) { keys.chord({XK_Control_L, XK_Shift_L, XK_space}, down); };
  // Waits until `done` holds, reading events; false after two seconds.
  auto wait_until = [&](auto done) {
    // Each event is taken off the queue and shown to `done` once, so a predicate has to remember
    // what it has seen. Events behind the one that satisfies it stay queued.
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
    // Leftovers from the previous hide are dropped, so that they can't count towards this round.
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
    }
    // The two signs may come in either order, so each is kept until both hold. PropertyNotify
    // carries no value, hence the property is read again.
    bool mapped = false, focused = false;
    auto t0 = Clock::now();
    press_shortcut(true);
    bool ok = wait_until([&](const XEvent& e) {
      if (e.type == MapNotify && e.xmap.window == main) mapped = true;
      if (e.type == PropertyNotify && e.xproperty.atom == active_atom)
        focused = bench::cardinal_property(d, root, active_atom, XA_WINDOW) == main;
      return mapped && focused;
    });
    // Taken before the keys are released, so the release is not part of the figure.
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

  if (ms.empty()) return 1;
  // The picks below need sorted values: with 30 rounds the median is ms[15] and p90 is ms[27].
  std::sort(ms.begin(), ms.end());
  std::printf("shortcut to panel mapped and focused over %zu rounds: median %.1f ms, p90 %.1f ms, min %.1f ms, max %.1f ms\n",
              ms.size(), ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 9 / 10)], ms.front(), ms.back());
  bench::table_row("shortcut to panel shown (mapped and focused), median", ms[ms.size() / 2], -1, "ms", 50, -1);
  return 0;
}
