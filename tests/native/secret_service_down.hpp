#pragma once
// Ways for the Secret Service to be out of reach, each set up inside a death-test child so the
// process-wide D-Bus connection of the parent is never involved.
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

extern char** environ;

namespace wrenly::testing {

enum class ServiceDown {
  DeadSocket,    // the bus address names a socket that nobody listens on
  NoBus,         // no bus address and no display to autolaunch one
  NoSecretsName  // a bus that has no Secret Service and cannot activate one
};

// Whether `name` is an executable on PATH.
inline bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return false;
}

// Runs `check` with the Secret Service out of reach and ends the process: status 0 when
// `check` returned true within five seconds. Meant for EXPECT_EXIT(..., ExitedWithCode(0), "").
[[noreturn]] inline void run_with_service_down(ServiceDown how, const std::function<bool()>& check) {
  char dir_template[] = "/tmp/wrenly-nobus-XXXXXX";
  if (!mkdtemp(dir_template)) _exit(3);
  std::filesystem::path dir = dir_template;
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  pid_t daemon = -1;

  if (how == ServiceDown::DeadSocket) {
    auto sock_path = (dir / "bus").string();
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock_path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    ::close(fd);  // the socket file stays, with nothing behind it
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock_path).c_str(), 1);
  } else if (how == ServiceDown::NoBus) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  } else {
    std::filesystem::create_directory(dir / "services");
    std::ofstream(dir / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir / "bus").string() << "</listen><servicedir>" << (dir / "services").string()
        << "</servicedir><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    int out[2];
    if (::pipe(out) != 0) _exit(3);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string conf = "--config-file=" + (dir / "bus.conf").string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), conf.data(), const_cast<char*>("--nofork"),
                    const_cast<char*>("--print-address=1"), nullptr};
    if (posix_spawnp(&daemon, "dbus-daemon", &actions, nullptr, argv, environ) != 0) _exit(4);
    ::close(out[1]);
    std::string address;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address.push_back(c);
    if (address.empty()) _exit(4);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  }

  auto start = std::chrono::steady_clock::now();
  bool ok = check();
  auto took = std::chrono::steady_clock::now() - start;
  if (daemon > 0) {
    ::kill(daemon, SIGTERM);
    ::waitpid(daemon, nullptr, 0);
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (took > std::chrono::seconds(5)) {
    std::fprintf(stderr, "the Secret Service calls took too long\n");
    _exit(2);
  }
  std::fflush(nullptr);
  _exit(ok ? 0 : 1);
}

}  // namespace wrenly::testing
