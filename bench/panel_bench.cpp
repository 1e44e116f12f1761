// What the user gets from the shown panel, beside a bare GTK + WebKitGTK window in the same run:
// the time from the show request to the page painted on the X screen (the first show after
// start and warm re-shows), the CPU use of the whole process tree while shown and idle and while
// hidden, and its memory (PSS) while shown.
//
// Runs on the current X display with a window manager (inside scripts/with-session.sh):
//   panel_bench [PROGRAM] [BARE]
// The program is shown and hidden with Ctrl+Shift+Space sent through XTest; the bare window
// (bench/bare_webview --toggle-on-usr1) with SIGUSR1.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include <X11/keysym.h>

#include "desktop_probe.hpp"

namespace {

using bench::Clock;
using bench::ms_between;
using namespace std::chrono_literals;

constexpr int kSampleRows = 32;
constexpr int kColumnStep = 4;
constexpr int kChannelTolerance = 4;
constexpr double kMatchingShare = 0.97;
constexpr int kWarmRounds = 5;

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The client area of the window on the screen.
std::optional<Rect> client_rect(Display* d, ::Window w) {
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, w, &a)) return std::nullopt;
  int x = 0, y = 0;
  ::Window child = 0;
  if (!XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child)) return std::nullopt;
  Rect r{x, y, a.width, a.height};
  int sw = DisplayWidth(d, DefaultScreen(d)), sh = DisplayHeight(d, DefaultScreen(d));
  r.w = std::min(r.w, sw - r.x);
  r.h = std::min(r.h, sh - r.y);
  if (r.x < 0 || r.y < 0 || r.w <= 0 || r.h <= 0) return std::nullopt;
  return r;
}

// Evenly spaced rows of the screen's pixels over the rectangle, every few columns.
std::vector<std::uint32_t> sample_screen(Display* d, const Rect& r) {
  std::vector<std::uint32_t> px;
  px.reserve(kSampleRows * (r.w / kColumnStep + 1));
  for (int i = 0; i < kSampleRows; ++i) {
    int y = r.y + (r.h - 1) * i / (kSampleRows - 1);
    XImage* row = XGetImage(d, DefaultRootWindow(d), r.x, y, r.w, 1, AllPlanes, ZPixmap);
    if (!row) continue;
    for (int x = 0; x < r.w; x += kColumnStep) px.push_back(static_cast<std::uint32_t>(XGetPixel(row, x, 0)));
    XDestroyImage(row);
  }
  return px;
}

bool looks_alike(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return false;
  std::size_t close = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    int worst = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
      int ca = (a[i] >> shift) & 0xff, cb = (b[i] >> shift) & 0xff;
      worst = std::max(worst, std::abs(ca - cb));
    }
    if (worst <= kChannelTolerance) ++close;
  }
  return static_cast<double>(close) >= kMatchingShare * static_cast<double>(a.size());
}

struct Shown {
  double mapped_ms = -1;
  double painted_ms = -1;
};

// Sends the show request and watches the screen for `watch`: the page counts as painted from the
// first sample after which every sample looks like the last one (so a blank or half-drawn frame
// that is replaced later does not count).
Shown show_and_watch(Display* d, ::Window w, const std::function<void()>& request, std::chrono::milliseconds watch) {
  while (XPending(d)) {
    XEvent e;
    XNextEvent(d, &e);
  }
  Shown shown;
  auto t0 = Clock::now();
  request();
  bool mapped = false;
  while (!mapped && Clock::now() - t0 < 5s) {
    while (XPending(d) && !mapped) {
      XEvent e;
      XNextEvent(d, &e);
      mapped = e.type == MapNotify && e.xmap.window == w;
    }
    if (!mapped) std::this_thread::sleep_for(200us);
  }
  if (!mapped) return shown;
  shown.mapped_ms = ms_between(t0, Clock::now());

  std::optional<Rect> rect;
  std::vector<std::pair<double, std::vector<std::uint32_t>>> samples;  // only the changed ones
  auto until = Clock::now() + watch;
  while (Clock::now() < until) {
    if (!rect) rect = client_rect(d, w);
    if (rect) {
      auto px = sample_screen(d, *rect);
      double at = ms_between(t0, Clock::now());
      if (samples.empty() || px != samples.back().second) samples.emplace_back(at, std::move(px));
    }
    std::this_thread::sleep_for(1ms);
  }
  if (samples.empty()) return shown;
  const auto& last = samples.back().second;
  std::size_t first = samples.size() - 1;
  while (first > 0 && looks_alike(samples[first - 1].second, last)) --first;
  shown.painted_ms = samples[first].first;
  if (std::all_of(last.begin(), last.end(), [&](std::uint32_t p) { return looks_alike({p}, {last.front()}); }))
    std::fprintf(stderr, "  (the window still looks blank at the end of the watch)\n");
  if (shown.painted_ms > ms_between(t0, until) - 1000)
    std::fprintf(stderr, "  (the screen was still changing near the end of the watch; the figure may be short)\n");
  return shown;
}

bool wait_for_unmap(Display* d, ::Window w) {
  auto end = Clock::now() + 5s;
  while (Clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == UnmapNotify && e.xunmap.window == w) return true;
    }
    std::this_thread::sleep_for(200us);
  }
  return false;
}

struct Figures {
  Shown first;
  double warm_painted_ms = -1;
  double idle_shown_cpu = -1;
  double hidden_cpu = -1;
  double shown_pss = -1;
};

struct Target {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string title;
  // Asks the program to show or hide its window.
  std::function<void(pid_t)> toggle;
};

std::optional<Figures> measure(Display* d, const Target& t) {
  bench::Launched run(t.program, t.args);
  ::Window w = bench::wait_for_top_level(d, run.pid(), t.title);
  if (!w) {
    std::fprintf(stderr, "%s: the window did not appear\n", t.name.c_str());
    return std::nullopt;
  }
  XSelectInput(d, w, StructureNotifyMask);
  // The page loads while the window is hidden.
  bench::wait_until_quiet(run.pid(), 1500ms, 15s);
  auto toggle = [&] { t.toggle(run.pid()); };

  Figures f;
  f.first = show_and_watch(d, w, toggle, 8s);
  if (f.first.painted_ms < 0) {
    std::fprintf(stderr, "%s: the window was not shown\n", t.name.c_str());
    return std::nullopt;
  }
  // No input since the show: well over the three idle seconds.
  f.idle_shown_cpu = bench::tree_cpu_percent(run.pid(), 10s);
  f.shown_pss = bench::tree_pss_mib(run.pid());

  toggle();
  if (!wait_for_unmap(d, w)) {
    std::fprintf(stderr, "%s: the window was not hidden\n", t.name.c_str());
    return std::nullopt;
  }
  std::this_thread::sleep_for(3s);
  f.hidden_cpu = bench::tree_cpu_percent(run.pid(), 10s);

  std::vector<double> warm;
  for (int i = 0; i < kWarmRounds; ++i) {
    Shown s = show_and_watch(d, w, toggle, 1500ms);
    if (s.painted_ms >= 0) warm.push_back(s.painted_ms);
    toggle();
    wait_for_unmap(d, w);
    std::this_thread::sleep_for(500ms);
  }
  if (!warm.empty()) {
    std::sort(warm.begin(), warm.end());
    f.warm_painted_ms = warm[warm.size() / 2];
  }
  return f;
}

void print_row(const char* label, double app, double bare, const char* unit, const char* target) {
  std::printf("%-44s %10.1f %-4s %10.1f %-4s  %s\n", label, app, unit, bare, unit, target);
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = argc > 1 ? argv[1] : std::string(WRENLY_BUILD_DIR) + "/wrenly";
  std::string bare = argc > 2 ? argv[2] : std::string(WRENLY_BUILD_DIR) + "/bench/bare_webview";
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 1;
  }
  bench::KeyPresser keys(d);
  if (!keys) {
    std::fprintf(stderr, "libXtst is needed\n");
    return 1;
  }
  auto shortcut = [&](pid_t) {
    keys.chord({XK_Control_L, XK_Shift_L, XK_space}, true);
    keys.chord({XK_Control_L, XK_Shift_L, XK_space}, false);
  };
  auto signal_usr1 = [](pid_t pid) { kill(pid, SIGUSR1); };

  auto app = measure(d, {"wrenly", program, {}, "Wrenly", shortcut});
  auto base = measure(d, {"bare", bare, {"--toggle-on-usr1"}, "bare", signal_usr1});
  XCloseDisplay(d);
  if (!app || !base) return 1;

  std::printf("%-44s %15s %15s\n", "", "wrenly", "bare window");
  print_row("first show: window mapped", app->first.mapped_ms, base->first.mapped_ms, "ms", "");
  print_row("first show: page painted on screen", app->first.painted_ms, base->first.painted_ms, "ms",
            "(target: < 250 ms and < 3 x warm)");
  print_row("warm re-show: page painted (median of 5)", app->warm_painted_ms, base->warm_painted_ms, "ms", "");
  print_row("shown, idle: CPU over 10 s", app->idle_shown_cpu, base->idle_shown_cpu, "%", "(target: < 2 %)");
  print_row("hidden: CPU over 10 s", app->hidden_cpu, base->hidden_cpu, "%", "");
  print_row("shown: PSS of all processes", app->shown_pss, base->shown_pss, "MiB", "(target: < 1.3 x bare)");
  std::printf("first show / warm re-show: %.2f; PSS / bare: %.2f\n", app->first.painted_ms / app->warm_painted_ms,
              app->shown_pss / base->shown_pss);
  return 0;
}
