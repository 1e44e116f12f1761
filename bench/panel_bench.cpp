// What the user gets from the shown panel, beside a bare GTK + WebKitGTK window in the same run:
// the time from the show request to the page painted on the X screen (the first show after
// start, over three fresh starts; quick re-shows; re-shows after half a minute hidden), the CPU
// use of the whole process tree while shown and idle and while hidden, and its memory (PSS)
// while shown.
//
// Runs on the current X display with a window manager (inside scripts/with-session.sh):
//   panel_bench [PROGRAM] [BARE | -]
// The program is shown and hidden with Ctrl+Shift+Space sent through XTest; the bare window
// (bench/bare_webview --toggle-on-usr1) with SIGUSR1.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <X11/keysym.h>

#include "desktop_probe.hpp"

namespace {

using bench::Clock;
using bench::ms_between;
using bench::Rect;
using bench::client_rect;
using bench::looks_alike;
using bench::sample_screen;
using namespace std::chrono_literals;

constexpr int kWarmRounds = 5;
constexpr int kLateRounds = 2;
constexpr int kFirstShows = 3;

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

using bench::median;

struct Figures {
  Shown first;
  std::vector<double> first_painted;  // one per fresh start
  double warm_mapped_ms = -1;
  double warm_painted_ms = -1;
  double late_painted_ms = -1;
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
  std::vector<std::pair<std::string, std::string>> env = {};
};

// A fresh start of the program, its page loaded while the window is hidden.
struct Started {
  std::unique_ptr<bench::Launched> run;
  ::Window window = 0;
};

std::optional<Started> start(Display* d, const Target& t) {
  Started s{std::make_unique<bench::Launched>(t.program, t.args, t.env), 0};
  s.window = bench::wait_for_top_level(d, s.run->pid(), t.title);
  if (!s.window) {
    std::fprintf(stderr, "%s: the window did not appear\n", t.name.c_str());
    return std::nullopt;
  }
  XSelectInput(d, s.window, StructureNotifyMask);
  bench::wait_until_quiet(s.run->pid(), 1500ms, 15s);
  return s;
}

std::optional<Figures> measure(Display* d, const Target& t) {
  auto started = start(d, t);
  if (!started) return std::nullopt;
  const bench::Launched& run = *started->run;
  ::Window w = started->window;
  auto toggle = [&] { t.toggle(run.pid()); };

  Figures f;
  f.first = show_and_watch(d, w, toggle, 8s);
  if (f.first.painted_ms < 0) {
    std::fprintf(stderr, "%s: the window was not shown\n", t.name.c_str());
    return std::nullopt;
  }
  f.first_painted.push_back(f.first.painted_ms);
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

  // Quick re-shows (hidden for half a second), then re-shows after half a minute hidden, by when
  // the web view has dropped what it had drawn and paints the page anew, as on the first show.
  std::vector<double> warm, warm_mapped, late;
  for (int i = 0; i < kWarmRounds + kLateRounds; ++i) {
    bool quick = i < kWarmRounds;
    Shown s = show_and_watch(d, w, toggle, 1500ms);
    if (s.painted_ms >= 0) (quick ? warm : late).push_back(s.painted_ms);
    if (s.mapped_ms >= 0 && quick) warm_mapped.push_back(s.mapped_ms);
    toggle();
    wait_for_unmap(d, w);
    std::this_thread::sleep_for(i + 1 < kWarmRounds ? 500ms : 30s);
  }
  f.warm_painted_ms = median(warm);
  f.late_painted_ms = median(late);
  f.warm_mapped_ms = median(warm_mapped);
  started.reset();

  // More first shows, each in a fresh start: the one figure that cannot be repeated in a run.
  auto watch = std::max<std::chrono::milliseconds>(1500ms, std::chrono::milliseconds(static_cast<long>(f.first.painted_ms * 2)) + 1s);
  for (int i = 1; i < kFirstShows; ++i) {
    auto again = start(d, t);
    if (!again) break;
    Shown s = show_and_watch(d, again->window, [&] { t.toggle(again->run->pid()); }, watch);
    if (s.painted_ms >= 0) f.first_painted.push_back(s.painted_ms);
  }
  return f;
}

void print_row(const std::string& label, double app, double bare, const char* unit, const std::string& note = "") {
  auto figure = [](double v) {
    char text[32] = "-";
    if (v >= 0) std::snprintf(text, sizeof text, "%.1f", v);
    return std::string(text);
  };
  std::printf("%-50s %10s %-4s %10s %-4s %s\n", label.c_str(), figure(app).c_str(), unit, figure(bare).c_str(), unit, note.c_str());
}

std::string spread(const std::vector<double>& xs) {
  if (xs.empty()) return "";
  auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
  char text[64];
  std::snprintf(text, sizeof text, "(%zu starts: %.0f..%.0f ms)", xs.size(), *lo, *hi);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // --configured: a key in the environment, so the program starts on the chat view as it does
  // for anyone past the first start; without it a fresh profile shows the onboarding wizard.
  bool configured = argc > 1 && std::string_view(argv[1]) == "--configured";
  if (configured) --argc, ++argv;
  std::string program = argc > 1 ? argv[1] : std::string(WRENLY_BUILD_DIR) + "/wrenly";
  std::string bare = argc > 2 ? argv[2] : std::string(WRENLY_BUILD_DIR) + "/bench/bare_webview";
  const char* profile = configured ? "chat view" : "first start, wizard open";
  auto desktop = bench::open_desktop();
  if (!desktop) return 1;
  Display* d = desktop->display;
  auto& keys = desktop->keys;
  auto shortcut = [&](pid_t) {
    keys.chord({XK_Control_L, XK_Shift_L, XK_space}, true);
    keys.chord({XK_Control_L, XK_Shift_L, XK_space}, false);
  };
  auto signal_usr1 = [](pid_t pid) { kill(pid, SIGUSR1); };
  // The first XTest key of a fresh X server switches the core keyboard to the XTest device, and
  // every client (the window manager too) reloads its keymap: pay that before measuring.
  keys.chord({XK_Shift_L}, true);
  keys.chord({XK_Shift_L}, false);
  std::this_thread::sleep_for(500ms);

  std::vector<std::pair<std::string, std::string>> env;
  if (configured) env.emplace_back("OPENAI_API_KEY", "sk-bench-not-a-key");
  auto app = measure(d, {"wrenly", program, {}, "Wrenly", shortcut, env});
  // "-" for the bare window measures the program alone and leaves that column empty.
  auto base = bare == "-" ? std::optional<Figures>(Figures{})
                          : measure(d, {"bare", bare, {"--toggle-on-usr1"}, "bare", signal_usr1});
  desktop.reset();
  if (!app || !base) return 1;

  double first_app = median(app->first_painted), first_bare = median(base->first_painted);
  std::printf("profile: %s\n%-50s %15s %15s\n", profile, "", "wrenly", "bare window");
  print_row("first show: window mapped", app->first.mapped_ms, base->first.mapped_ms, "ms");
  print_row("first show: page painted on screen (median)", first_app, first_bare, "ms", spread(app->first_painted));
  print_row("quick re-show: window mapped (median of 5)", app->warm_mapped_ms, base->warm_mapped_ms, "ms");
  print_row("quick re-show: page painted (median of 5)", app->warm_painted_ms, base->warm_painted_ms, "ms");
  print_row("re-show after 30 s hidden: painted (median of 2)", app->late_painted_ms, base->late_painted_ms, "ms");
  print_row("shown and idle: CPU over 10 s, % of a core", app->idle_shown_cpu, base->idle_shown_cpu, "%");
  print_row("hidden: CPU over 10 s, % of a core", app->hidden_cpu, base->hidden_cpu, "%");
  print_row("shown: PSS of all processes", app->shown_pss, base->shown_pss, "MiB");
  std::printf("targets: first show %.0f ms (< 250 ms), %.2f x the quick re-show (< 3); idle %.1f %% (< 2 %%)",
              first_app, first_app / app->warm_painted_ms, app->idle_shown_cpu);
  if (base->shown_pss > 0) std::printf("; PSS %.2f x the bare window (< 1.3)", app->shown_pss / base->shown_pss);
  std::printf("\n");
  auto row = [&](const std::string& figure, double value, double floor, const char* unit, const char* max_value,
                 const char* max_ratio) {
    std::printf("TABLE\tpanel (%s): %s\t%.3f\t", profile, figure.c_str(), value);
    if (floor > 0) std::printf("%.3f", floor); else std::printf("-");
    std::printf("\t%s\t%s\t%s\t-\n", unit, max_value, max_ratio);
  };
  // The first show's floor is the quick re-show of the same run; the rest beside the bare window.
  row("first show painted, beside a quick re-show", first_app, app->warm_painted_ms, "ms", "250", "3");
  row("shown and idle, CPU % of a core", app->idle_shown_cpu, base->idle_shown_cpu, "%", "2", "-");
  row("hidden, CPU % of a core", app->hidden_cpu, base->hidden_cpu, "%", "-", "-");
  row("shown, PSS of all processes", app->shown_pss, base->shown_pss, "MiB", "-", "1.3");
  return 0;
}
