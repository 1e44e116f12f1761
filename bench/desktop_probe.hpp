// What the desktop benchmarks share: starting a program in a throw-away home, finding its
// top-level window, pressing keys and clicking through XTest, reading the screen's pixels, and
// reading the CPU time and memory of the program's whole process tree from /proc.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

inline unsigned long cardinal_property(Display* d, ::Window w, Atom property, Atom type) {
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

// The first window titled `title` that `accept` takes (any, without it), looked for among the
// children of `under` and, `depth` levels further, theirs (under the window manager's frames).
inline ::Window find_titled(Display* d, ::Window under, const std::string& title, int depth,
                            const std::function<bool(::Window)>& accept = {}) {
  ::Window root = 0, parent = 0, *children = nullptr;
  unsigned n = 0;
  ::Window found = 0;
  if (!XQueryTree(d, under, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name && (!accept || accept(children[i]))) found = children[i];
      XFree(name);
    }
    if (!found && depth > 0) found = find_titled(d, children[i], title, depth - 1, accept);
  }
  if (children) XFree(children);
  return found;
}

// A child of the root with this title and the program's pid.
inline ::Window find_top_level(Display* d, pid_t pid, const std::string& title) {
  // Other clients' windows may go away between the listing and the look at their properties.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  return find_titled(d, DefaultRootWindow(d), title, 0, [&](::Window w) {
    return cardinal_property(d, w, pid_atom, XA_CARDINAL) == unsigned(pid);
  });
}

inline ::Window wait_for_top_level(Display* d, pid_t pid, const std::string& title,
                                   std::chrono::milliseconds poll = std::chrono::milliseconds(50)) {
  auto end = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < end) {
    if (::Window w = find_top_level(d, pid, title)) return w;
    std::this_thread::sleep_for(poll);
  }
  return 0;
}

// XTest is loaded at run time: only its runtime library is on the machine.
class KeyPresser {
 public:
  explicit KeyPresser(Display* d) : d_(d) {
    if (void* lib = dlopen("libXtst.so.6", RTLD_NOW)) {
      fake_ = reinterpret_cast<FakeKey>(dlsym(lib, "XTestFakeKeyEvent"));
      button_ = reinterpret_cast<FakeButton>(dlsym(lib, "XTestFakeButtonEvent"));
      motion_ = reinterpret_cast<FakeMotion>(dlsym(lib, "XTestFakeMotionEvent"));
    }
  }
  explicit operator bool() const { return fake_ && button_ && motion_; }

  // Presses the keys in order (down) or releases them in reverse order (up).
  void chord(std::initializer_list<KeySym> keys, bool down) {
    std::vector<KeySym> order(keys);
    if (!down) order.assign(std::rbegin(keys), std::rend(keys));
    for (KeySym k : order) fake_(d_, XKeysymToKeycode(d_, k), down ? True : False, 0);
    XFlush(d_);
  }

  void tap(std::initializer_list<KeySym> keys) {
    chord(keys, true);
    chord(keys, false);
  }

  void move_to(int x, int y) {
    motion_(d_, -1, x, y, 0);
    XFlush(d_);
  }

  // A left click at the point of the screen.
  void click(int x, int y) {
    move_to(x, y);
    button_(d_, 1, True, 0);
    button_(d_, 1, False, 0);
    XFlush(d_);
  }

 private:
  using FakeKey = int (*)(Display*, unsigned, Bool, unsigned long);
  using FakeButton = int (*)(Display*, unsigned, Bool, unsigned long);
  using FakeMotion = int (*)(Display*, int, int, int, unsigned long);
  Display* d_;
  FakeKey fake_ = nullptr;
  FakeButton button_ = nullptr;
  FakeMotion motion_ = nullptr;
};

// The session's X display with an XTest key presser on it; the display closes with it.
struct Desktop {
  Display* display;
  KeyPresser keys;
  explicit Desktop(Display* d) : display(d), keys(d) {}
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop() { XCloseDisplay(display); }
};

// Null, with the reason on stderr, without a display or without XTest.
inline std::unique_ptr<Desktop> open_desktop() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return nullptr;
  }
  auto desktop = std::make_unique<Desktop>(d);
  if (!desktop->keys) {
    std::fprintf(stderr, "libXtst is needed\n");
    return nullptr;
  }
  return desktop;
}

// A program started in a temporary home with its own XDG folders; ended and cleaned up on
// destruction. `prepare` fills the home before the program starts; `env` is added to its
// environment.
class Launched {
 public:
  using Prepare = std::function<void(const std::filesystem::path& home)>;
  Launched(const std::string& program, const std::vector<std::string>& args = {},
           const std::vector<std::pair<std::string, std::string>>& env = {}, const Prepare& prepare = {}) {
    char home_template[] = "/tmp/wrenly-bench-XXXXXX";
    home_ = mkdtemp(home_template);
    if (prepare) prepare(home_);
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", home_.c_str(), 1);
      setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
      for (const auto& [k, v] : env) setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
  }
  ~Launched() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  Launched(const Launched&) = delete;
  Launched& operator=(const Launched&) = delete;

  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
  Clock::time_point started_;
};

// The data and config folders a Launched program gets in its home.
inline std::filesystem::path data_home(const std::filesystem::path& home) { return home / "data"; }
inline std::filesystem::path config_home(const std::filesystem::path& home) { return home / "config"; }

// GTK settings for the program's home: no caret blinking, which would otherwise keep changing
// the pixels of a focused text field after it has settled.
inline void write_steady_gtk_settings(const std::filesystem::path& home) {
  auto dir = config_home(home) / "gtk-3.0";
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "settings.ini") << "[Settings]\ngtk-cursor-blink=false\n";
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};

// The client area of the window on the screen.
inline std::optional<Rect> client_rect(Display* d, ::Window w) {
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

constexpr int kSampleRows = 32;
constexpr int kColumnStep = 4;
constexpr int kChannelTolerance = 4;
constexpr double kMatchingShare = 0.97;

// Evenly spaced rows of the screen's pixels over the rectangle, every few columns.
inline std::vector<std::uint32_t> sample_screen(Display* d, const Rect& r) {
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

// Every pixel of a small rectangle of the screen.
inline std::vector<std::uint32_t> grab_screen(Display* d, const Rect& r) {
  std::vector<std::uint32_t> px;
  XImage* img = XGetImage(d, DefaultRootWindow(d), r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
  if (!img) return px;
  px.reserve(static_cast<std::size_t>(r.w) * r.h);
  for (int y = 0; y < r.h; ++y)
    for (int x = 0; x < r.w; ++x) px.push_back(static_cast<std::uint32_t>(XGetPixel(img, x, y)));
  XDestroyImage(img);
  return px;
}

inline bool looks_alike(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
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

// Watches the rectangle of the screen until `until` and answers when it was painted, in ms
// after t0: the first sample after which every sample looks like the last one, so a blank or
// half-drawn frame that is replaced later does not count. Negative when nothing was sampled.
inline double settled_at(Display* d, const Rect& r, Clock::time_point t0, Clock::time_point until) {
  std::vector<std::pair<double, std::vector<std::uint32_t>>> samples;  // only the changed ones
  while (Clock::now() < until) {
    auto px = sample_screen(d, r);
    double at = ms_between(t0, Clock::now());
    if (samples.empty() || px != samples.back().second) samples.emplace_back(at, std::move(px));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (samples.empty()) return -1;
  const auto& last = samples.back().second;
  std::size_t first = samples.size() - 1;
  while (first > 0 && looks_alike(samples[first - 1].second, last)) --first;
  return samples[first].first;
}

// Waits for the window to be mapped, reading the events selected on it.
inline bool wait_for_map(Display* d, ::Window w, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    while (XPending(d)) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapNotify && e.xmap.window == w) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

inline double median(std::vector<double> xs) {
  if (xs.empty()) return -1;
  std::sort(xs.begin(), xs.end());
  return xs[xs.size() / 2];
}

// The nearest-rank quantile.
inline double quantile(std::vector<double> xs, double q) {
  if (xs.empty()) return -1;
  std::sort(xs.begin(), xs.end());
  std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(xs.size())));
  return xs[std::clamp<std::size_t>(rank, 1, xs.size()) - 1];
}

// One row of the summary table scripts/bench.sh prints (bench/summary.mjs): the figure, the
// program's value, its floor (negative where there is none), the unit, and the target as upper
// bounds on the value, on the ratio to the floor and on the value over the floor (negative
// where there is none).
inline void table_row(const std::string& figure, double value, double floor, const char* unit, double max_value,
                      double max_ratio, double max_over = -1) {
  auto num = [](double v) {
    char text[32] = "-";
    if (v >= 0) std::snprintf(text, sizeof text, "%.3f", v);
    return std::string(text);
  };
  std::printf("TABLE\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n", figure.c_str(), num(value).c_str(), num(floor).c_str(), unit,
              num(max_value).c_str(), num(max_ratio).c_str(), num(max_over).c_str());
  std::fflush(stdout);
}

// The process and all its descendants (the web and network processes of a web view).
inline std::vector<pid_t> process_tree(pid_t top) {
  std::map<pid_t, std::vector<pid_t>> children;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* e = readdir(proc)) {
      pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      auto close = line.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(line.substr(close + 2));
      char state = 0;
      pid_t ppid = 0;
      rest >> state >> ppid;
      children[ppid].push_back(pid);
    }
    closedir(proc);
  }
  std::vector<pid_t> tree{top};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (pid_t c : children[tree[i]]) tree.push_back(c);
  return tree;
}

// User plus system CPU time of the tree, in seconds.
inline double tree_cpu_seconds(pid_t top) {
  static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (pid_t pid : process_tree(top)) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0, cutime = 0, cstime = 0;
    // Fields 3..13 precede utime, stime and the time of children already waited for (14..17):
    // short-lived helpers the program runs count too.
    for (int i = 3; i <= 13; ++i) rest >> field;
    rest >> utime >> stime >> cutime >> cstime;
    total += static_cast<double>(utime + stime + cutime + cstime) / ticks;
  }
  return total;
}

// CPU use of the tree over `span`, in percent of one core.
inline double tree_cpu_percent(pid_t top, std::chrono::milliseconds span) {
  double before = tree_cpu_seconds(top);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(span);
  double after = tree_cpu_seconds(top);
  return (after - before) / (ms_between(t0, Clock::now()) / 1000.0) * 100.0;
}

// Proportional set size of the tree, in MiB.
inline double tree_pss_mib(pid_t top) {
  double kib = 0;
  for (pid_t pid : process_tree(top)) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line))
      if (line.rfind("Pss:", 0) == 0) {
        kib += std::atof(line.c_str() + 4);
        break;
      }
  }
  return kib / 1024.0;
}

// Waits until the tree has been quiet (under 3 % of a core over half a second), at least
// `at_least` and at most `at_most`: the page has loaded and settled.
inline void wait_until_quiet(pid_t top, std::chrono::milliseconds at_least, std::chrono::milliseconds at_most) {
  auto start = Clock::now();
  std::this_thread::sleep_for(at_least);
  while (Clock::now() - start < at_most)
    if (tree_cpu_percent(top, std::chrono::milliseconds(500)) < 3.0) return;
}

}  // namespace bench
