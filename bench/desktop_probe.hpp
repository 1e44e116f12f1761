// What the desktop benchmarks share: starting a program in a throw-away home, finding its
// top-level window, pressing keys through XTest, and reading the CPU time and memory of the
// program's whole process tree from /proc.
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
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

// A child of the root with this title and the program's pid.
inline ::Window find_top_level(Display* d, pid_t pid, const std::string& title) {
  // Other clients' windows may go away between the listing and the look at their properties.
  XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  Atom pid_atom = XInternAtom(d, "_NET_WM_PID", False);
  ::Window root = DefaultRootWindow(d), parent = 0, *children = nullptr;
  unsigned n = 0;
  ::Window found = 0;
  if (!XQueryTree(d, root, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name) {
      if (title == name && cardinal_property(d, children[i], pid_atom, XA_CARDINAL) == unsigned(pid))
        found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

inline ::Window wait_for_top_level(Display* d, pid_t pid, const std::string& title) {
  for (int i = 0; i < 200; ++i) {
    if (::Window w = find_top_level(d, pid, title)) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

// XTest is loaded at run time: only its runtime library is on the machine.
class KeyPresser {
 public:
  explicit KeyPresser(Display* d) : d_(d) {
    if (void* lib = dlopen("libXtst.so.6", RTLD_NOW))
      fake_ = reinterpret_cast<FakeKey>(dlsym(lib, "XTestFakeKeyEvent"));
  }
  explicit operator bool() const { return fake_ != nullptr; }

  // Presses the keys in order (down) or releases them in reverse order (up).
  void chord(std::initializer_list<KeySym> keys, bool down) {
    std::vector<KeySym> order(keys);
    if (!down) order.assign(std::rbegin(keys), std::rend(keys));
    for (KeySym k : order) fake_(d_, XKeysymToKeycode(d_, k), down ? True : False, 0);
    XFlush(d_);
  }

 private:
  using FakeKey = int (*)(Display*, unsigned, Bool, unsigned long);
  Display* d_;
  FakeKey fake_ = nullptr;
};

// A program started in a temporary home with its own XDG folders; ended and cleaned up on
// destruction.
class Launched {
 public:
  Launched(const std::string& program, const std::vector<std::string>& args = {}) {
    char home_template[] = "/tmp/wrenly-bench-XXXXXX";
    home_ = mkdtemp(home_template);
    pid_ = fork();
    if (pid_ == 0) {
      setenv("HOME", home_.c_str(), 1);
      setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home_ / "config").c_str(), 1);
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

 private:
  std::filesystem::path home_;
  pid_t pid_ = -1;
};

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

// User plus system CPU time of the tree, in seconds. A process that ended takes its time with it.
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
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 precede utime (14) and stime (15).
    for (int i = 3; i <= 13; ++i) rest >> field;
    rest >> utime >> stime;
    total += static_cast<double>(utime + stime) / ticks;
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
