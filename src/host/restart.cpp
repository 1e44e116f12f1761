/*
 * Restarts the program by execv with the arguments the kernel holds for this process, choosing the
 * target from APPIMAGE, then the path the updater reports, then /proc/self/exe.
 */
#include "host/restart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/updater.hpp"

namespace wrenly::host {
namespace {

std::vector<std::string> own_argv() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::string cur;
  for (char c : all) {
    // A NUL ends each argument, so an empty one survives as an empty string.
    if (c == '\0') {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  return out;
}

}  // namespace

void exec_self() {
  auto args = own_argv();
  std::vector<char*> argv;
  // These pointers lead into args, which must stay unchanged until execv.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* appimage = std::getenv("APPIMAGE");
  // After an install /proc/self/exe names the replaced file, so the path found at start is used.
  const auto& installed = updater::running_executable();
  std::string target = appimage && *appimage ? appimage
                       : installed.empty()   ? std::string("/proc/self/exe")
                                             : installed.string();
  // A successful execv discards the stdio buffers, so pending output is written first.
  std::fflush(nullptr);
  execv(target.c_str(), argv.data());
  std::fprintf(stderr, "restart failed: %s\n", std::strerror(errno));
  _exit(1);
}

}  // namespace wrenly::host
