// Launch to the chat view ready for typing, and the memory of the whole process tree 5 s later,
// beside a bare GTK + WebKitGTK window showing a page of the same bundle size (a focused text
// field and one script as large as the page's scripts and styles) and drawing as the program
// does (no accelerated compositing), in fresh starts interleaved in one run.
//
// Both start hidden, as the program does. The program is shown with Ctrl+Shift+Space through
// XTest as soon as it has grabbed the shortcut: the last step of its start-up lays the hidden
// window out as a panel at the screen's right edge, after the grab, so the press follows that
// move (a press that is lost all the same is made again after half a second without a map).
// The bare window is shown with SIGUSR1 as soon as it exists. The figure
// is the time from the start of the process to the window's pixels on the X screen settling for
// good; then Ctrl+K (the program's focus-the-composer key) and a letter must change the window,
// or the start does not count as ready for typing.
//
// Runs on the current X display with a window manager (inside scripts/with-session.sh):
//   launch_bench [PROGRAM] [BARE] [STARTS]
//   launch_bench --print-filler     prints the bare page's script (for the other benchmarks)
#include <X11/keysym.h>

#include <cstring>

#include "desktop_probe.hpp"
#include "host/assets.hpp"

namespace {

using bench::Clock;
using bench::ms_between;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr auto kWatch = 5s;

// The size of what the page loads besides its HTML: every embedded script and style sheet.
std::size_t bundle_bytes() {
  std::size_t total = 0;
  for (const auto& asset : wrenly::host::embedded_assets()) {
    if (!asset.path.ends_with(".js") && !asset.path.ends_with(".css")) continue;
    if (auto bytes = wrenly::host::brotli_decode(asset.brotli)) total += bytes->size();
  }
  return total;
}

// A script of `size` bytes that the engine must read through but never runs (small functions
// inside one that is not called, as a bundle's modules wait inside its wrapper), ending in a
// line that runs.
std::string filler_script(std::size_t size) {
  std::string text = "function unused() {\n";
  text.reserve(size + 64);
  const std::string tail = "}\ndocument.title = 'bare';\n";
  for (int i = 0;; ++i) {
    std::string line = "  function f" + std::to_string(i) + "(a, b) { return a * " + std::to_string(i % 97) + " + b; }\n";
    if (text.size() + line.size() + tail.size() > size) break;
    text += line;
  }
  text.resize(std::max(text.size(), size - tail.size()), ' ');
  text += tail;
  return text;
}

struct Target {
  std::string name, program, title;
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;
  bool shortcut = false;  // shown by Ctrl+Shift+Space; else by SIGUSR1
};

struct Start {
  double ready_ms = -1;
  double pss_mib = -1;
  int lost_presses = 0;
};

// How many pixels of the window differ from `before`.
std::size_t changed_pixels(Display* d, const bench::Rect& r, const std::vector<std::uint32_t>& before) {
  auto now = bench::grab_screen(d, r);
  if (now.size() != before.size()) return now.size();
  std::size_t n = 0;
  for (std::size_t i = 0; i < now.size(); ++i) n += now[i] != before[i];
  return n;
}

// Waits for the hidden window to be moved to the screen's right edge.
bool wait_for_panel_layout(Display* d, ::Window w, std::chrono::milliseconds limit) {
  const int right = DisplayWidth(d, DefaultScreen(d));
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == ConfigureNotify && e.xconfigure.window == w &&
          right - (e.xconfigure.x + e.xconfigure.width) < 64)
        return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

std::optional<Start> measure(Display* d, bench::KeyPresser& keys, const Target& t) {
  bench::Launched run(t.program, t.args, t.env, bench::write_steady_gtk_settings);
  ::Window w = bench::wait_for_top_level(d, run.pid(), t.title, 2ms);
  if (!w) {
    std::fprintf(stderr, "%s: the window did not appear\n", t.name.c_str());
    return std::nullopt;
  }
  XSelectInput(d, w, StructureNotifyMask);
  Start s;
  bool mapped = false;
  if (t.shortcut) {
    if (!wait_for_panel_layout(d, w, 2s)) std::fprintf(stderr, "  (%s: no panel layout seen)\n", t.name.c_str());
    for (int i = 0; i < 6 && !mapped; ++i) {
      keys.tap({XK_Control_L, XK_Shift_L, XK_space});
      mapped = bench::wait_for_map(d, w, 500ms);
      if (!mapped) ++s.lost_presses;
    }
  } else {
    kill(run.pid(), SIGUSR1);
    mapped = bench::wait_for_map(d, w, 5s);
  }
  auto rect = mapped ? bench::client_rect(d, w) : std::nullopt;
  if (!rect) {
    std::fprintf(stderr, "%s: the window was not shown\n", t.name.c_str());
    return std::nullopt;
  }
  auto until = Clock::now() + kWatch;
  s.ready_ms = bench::settled_at(d, *rect, run.started(), until);
  if (s.ready_ms > ms_between(run.started(), until) - 1000)
    std::fprintf(stderr, "  (%s: the screen was still changing near the end of the watch)\n", t.name.c_str());

  auto before = bench::grab_screen(d, *rect);
  keys.tap({XK_Control_L, XK_k});
  keys.tap({XK_w});
  bool typed = false;
  for (auto end = Clock::now() + 1s; !typed && Clock::now() < end; std::this_thread::sleep_for(5ms))
    typed = changed_pixels(d, *rect, before) > 20;
  if (!typed) {
    std::fprintf(stderr, "%s: a typed letter did not show\n", t.name.c_str());
    return std::nullopt;
  }

  std::this_thread::sleep_until(run.started() + std::chrono::milliseconds(static_cast<long>(s.ready_ms)) + 5s);
  s.pss_mib = bench::tree_pss_mib(run.pid());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--print-filler") == 0) {
    std::fputs(filler_script(bundle_bytes()).c_str(), stdout);
    return 0;
  }
  std::string program = argc > 1 ? argv[1] : std::string(WRENLY_BUILD_DIR) + "/wrenly";
  std::string bare = argc > 2 ? argv[2] : std::string(WRENLY_BUILD_DIR) + "/bench/bare_webview";
  int starts = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  auto desktop = bench::open_desktop();
  if (!desktop) return 1;
  Display* d = desktop->display;
  auto& keys = desktop->keys;
  // The first XTest key of a fresh X server makes every client reload its keymap: pay it first.
  keys.tap({XK_Shift_L});
  std::this_thread::sleep_for(500ms);

  char dir_template[] = "/tmp/wrenly-bench-XXXXXX";
  const fs::path dir = mkdtemp(dir_template);
  const std::size_t bundle = bundle_bytes();
  const fs::path script = dir / "bundle.js";
  std::ofstream(script, std::ios::binary) << filler_script(bundle);

  // The key keeps the first-start wizard away; the loopback port has no server.
  Target app{"wrenly", program, "Wrenly", {}, {{"CLOUD_API_KEY", "sk-bench"}, {"CLOUD_API_BASE_URL", "http://127.0.0.1:9"}}, true};
  // The floor runs its web process sandboxed and draws without compositing, as the program does.
  Target floor{"bare", bare, "bare", {"--toggle-on-usr1", "--no-compositing", "--sandbox", "--script", script.string()}, {}, false};

  std::vector<double> ready_app, ready_bare, pss_app, pss_bare;
  int lost = 0;
  for (int i = 0; i < starts; ++i) {
    if (auto s = measure(d, keys, app)) {
      ready_app.push_back(s->ready_ms);
      pss_app.push_back(s->pss_mib);
      lost += s->lost_presses;
    }
    if (auto s = measure(d, keys, floor)) {
      ready_bare.push_back(s->ready_ms);
      pss_bare.push_back(s->pss_mib);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ready_app.empty() || ready_bare.empty()) return 1;

  auto spread = [](const std::vector<double>& xs) {
    auto [lo, hi] = std::minmax_element(xs.begin(), xs.end());
    return std::to_string(static_cast<int>(*lo)) + ".." + std::to_string(static_cast<int>(*hi));
  };
  double ra = bench::median(ready_app), rb = bench::median(ready_bare);
  double pa = bench::median(pss_app), pb = bench::median(pss_bare);
  std::printf("launch, %zu + %zu fresh starts, bundle %zu bytes (the bare page loads a script of that size)\n",
              ready_app.size(), ready_bare.size(), bundle);
  std::printf("  start to ready for typing, median ms: wrenly %.0f (%s), bare %.0f (%s), ratio %.2f\n", ra,
              spread(ready_app).c_str(), rb, spread(ready_bare).c_str(), ra / rb);
  std::printf("  PSS of all processes 5 s after, median MiB: wrenly %.1f (%s), bare %.1f (%s), ratio %.2f\n", pa,
              spread(pss_app).c_str(), pb, spread(pss_bare).c_str(), pa / pb);
  if (lost) std::printf("  (%d shortcut presses came before the grab and were made again)\n", lost);
  bench::table_row("launch to the chat view ready for typing", ra, rb, "ms", -1, 1.1);
  bench::table_row("PSS of all processes 5 s after launch", pa, pb, "MiB", -1, 1.1);
  return 0;
}
