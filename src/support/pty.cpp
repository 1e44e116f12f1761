/*
 * Starts a program on a new pseudo-terminal and carries its input, output and end. Pty::spawn sets
 * up the master, its size and its mode before the child exists, then hands both descriptors and
 * the pid to a Pty. Reading ends when the child side closes, or when close() sets closing_ and
 * writes to the eventfd that read() polls beside the master. kill() only hangs up, so reap() must
 * follow to collect the child, or the destructor does it by force; reap_mutex_ keeps those two
 * methods from racing over the pid.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace wrenly::support::pty {
namespace {

std::string errno_text(int err) { return std::strerror(err); }

// Closes a descriptor unless it was handed on.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() {
    int f = fd;
    fd = -1;
    return f;
  }
};

// Termios of the child side (a master's terminal requests act on its child side).
constexpr tcflag_t kLineInput = ICRNL | INLCR | IGNCR;
constexpr tcflag_t kLineLocal = ICANON | ECHO | ECHOE | ECHOK | ECHONL;

// Must test the same settings as make_plain writes: if one were written but not tested, the child
// could change it and restore_plain_input would not notice.
bool is_plain(const struct termios& t) {
  return (t.c_iflag & kLineInput) == 0 && (t.c_lflag & kLineLocal) == 0 && (t.c_lflag & ISIG) != 0 &&
         t.c_cc[VMIN] == 1 && t.c_cc[VTIME] == 0;
}

void make_plain(struct termios& t) {
  t.c_iflag &= ~kLineInput;
  t.c_lflag &= ~kLineLocal;
  t.c_lflag |= ISIG;
  // Without ICANON these two decide when the child's read returns: as soon as one byte is there,
  // with no timer.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

// The C views of argv and envp; the strings stay owned by the options.
std::vector<char*> c_array(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<char*> out;
  out.reserve(rest.size() + 2);
  out.push_back(const_cast<char*>(first.c_str()));
  for (const auto& s : rest) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<std::shared_ptr<Pty>, SpawnError> Pty::spawn(const SpawnOptions& options) {
  auto open_failed = [](int err) {
    return std::unexpected(SpawnError{Stage::Open, errno_text(err)});
  };
  auto spawn_failed = [](int err) {
    return std::unexpected(SpawnError{Stage::Spawn, errno_text(err)});
  };

  Fd master{::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)};
  if (master.fd < 0) return open_failed(errno);
  if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) return open_failed(errno);
  char slave_name[128];
  if (int err = ::ptsname_r(master.fd, slave_name, sizeof slave_name); err != 0)
    return open_failed(err);
  struct winsize size {};
  size.ws_row = options.rows;
  size.ws_col = options.cols;
  if (::ioctl(master.fd, TIOCSWINSZ, &size) != 0) return open_failed(errno);
  // Done before the child starts, so that no early input is echoed or edited under the default
  // mode.
  if (options.plain_input) {
    struct termios mode {};
    if (::tcgetattr(master.fd, &mode) != 0) return open_failed(errno);
    make_plain(mode);
    if (::tcsetattr(master.fd, TCSANOW, &mode) != 0) return open_failed(errno);
  }
  // write_all and read_waiting rely on EAGAIN instead of blocking. The flag belongs to this open
  // of the master, so the child's own descriptors still block.
  int flags = ::fcntl(master.fd, F_GETFL);
  if (flags < 0 || ::fcntl(master.fd, F_SETFL, flags | O_NONBLOCK) != 0) return open_failed(errno);
  Fd wake{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
  if (wake.fd < 0) return open_failed(errno);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  struct Cleanup {
    posix_spawn_file_actions_t* a;
    posix_spawnattr_t* t;
    ~Cleanup() {
      posix_spawn_file_actions_destroy(a);
      posix_spawnattr_destroy(t);
    }
  } cleanup{&actions, &attr};

  // The new session has no controlling terminal yet, so opening the child side without
  // O_NOCTTY makes it the controlling tty.
  posix_spawn_file_actions_addopen(&actions, 0, slave_name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // Ignored and blocked signals survive exec; a parent that ignores SIGHUP would otherwise start a
  // child that kill() cannot hang up.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  // POSIX_SPAWN_SETSID also makes the child's pid its process group id, which is what lets a
  // signal to -pid_ reach the whole group.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF |
                                      POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv = c_array(options.program, options.args);
  std::vector<char*> envp;
  envp.reserve(options.env.size() + 1);
  for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int err = ::posix_spawnp(&pid, options.program.c_str(), &actions, &attr, argv.data(),
                           envp.data());
  if (err != 0) return spawn_failed(err);

  return std::shared_ptr<Pty>(new Pty(master.release(), wake.release(), pid, options.plain_input));
}

Pty::~Pty() {
  if (!reaped_.load() && pid_ > 0) {
    // Nobody collected the child: end it now rather than leave it running or a zombie.
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) ::close(master_);
  if (wake_ >= 0) ::close(wake_);
}

std::expected<void, std::string> Pty::write_all(std::string_view bytes,
                                                std::chrono::milliseconds limit) {
  using clock = std::chrono::steady_clock;
  // One deadline for all rounds, looked at only when the terminal has no room: a write that fits
  // succeeds even with a limit of 0. After an error, part of the bytes may already have gone out.
  const auto deadline = clock::now() + limit;
  while (!bytes.empty()) {
    ssize_t n = ::write(master_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::unexpected(errno_text(errno));
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return std::unexpected(errno_text(ETIMEDOUT));
    struct pollfd p{master_, POLLOUT, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno != EINTR) return std::unexpected(errno_text(errno));
  }
  return {};
}

std::expected<std::size_t, std::string> Pty::read(char* buffer, std::size_t size) {
  for (;;) {
    if (closing_.load()) return 0;
    struct pollfd p[2] = {{master_, POLLIN, 0}, {wake_, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    // Closing wins over waiting output, which is then left unread.
    if (p[1].revents != 0 || closing_.load()) return 0;
    if (p[0].revents == 0) continue;
    ssize_t n = ::read(master_, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR || errno == EAGAIN) continue;
    if (errno == EIO) return 0;  // every child-side descriptor is closed
    return std::unexpected(errno_text(errno));
  }
}

std::expected<std::size_t, std::string> Pty::read_waiting(char* buffer, std::size_t size) {
  if (closing_.load()) return 0;
  struct pollfd p = {master_, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, 0);
  while (r < 0 && errno == EINTR);
  if (r < 0) return std::unexpected(errno_text(errno));
  // A bare hangup makes poll return 1 with no data to fetch.
  if (r == 0 || (p.revents & POLLIN) == 0) return 0;
  ssize_t n;
  do n = ::read(master_, buffer, size);
  while (n < 0 && errno == EINTR);
  if (n >= 0) return static_cast<std::size_t>(n);
  if (errno == EAGAIN || errno == EIO) return 0;
  return std::unexpected(errno_text(errno));
}

std::expected<void, std::string> Pty::resize(unsigned short rows, unsigned short cols) {
  struct winsize size {};
  size.ws_row = rows;
  size.ws_col = cols;
  if (::ioctl(master_, TIOCSWINSZ, &size) != 0) return std::unexpected(errno_text(errno));
  return {};
}

void Pty::restore_plain_input() {
  if (!plain_input_) return;
  struct termios mode {};
  if (::tcgetattr(master_, &mode) != 0 || is_plain(mode)) return;
  make_plain(mode);
  (void)::tcsetattr(master_, TCSANOW, &mode);
}

void Pty::close() {
  // Set before the wake-up, so that a reader finds the flag before it polls or the event once it
  // does.
  closing_.store(true);
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
}

void Pty::kill() {
  {
    // Held across the test and both signals: once reap() has collected the child, the system may
    // give its pid to another process.
    std::lock_guard lock(reap_mutex_);
    if (!reaped_.load()) {
      ::kill(-pid_, SIGHUP);
      ::kill(pid_, SIGHUP);
    }
  }
  close();
}

std::optional<int> Pty::reap(std::chrono::milliseconds grace) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + grace;
  bool killed = false;
  for (;;) {
    {
      std::lock_guard lock(reap_mutex_);
      if (reaped_.load()) return status_;
      int status = 0;
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      // ECHILD means there is no child left to wait for; status_ then stays empty and callers get
      // nullopt.
      if (r == pid_ || (r < 0 && errno == ECHILD)) {
        if (r == pid_) status_ = status;
        reaped_.store(true);
        return status_;
      }
      // Comes after waitpid, so a child that has already ended is collected without a signal even
      // with a grace of 0. The flag limits SIGKILL to one round; the loop goes on until waitpid
      // has the child.
      if (!killed && clock::now() >= deadline) {
        ::kill(-pid_, SIGKILL);
        ::kill(pid_, SIGKILL);
        killed = true;
      }
    }
    // Sleeps outside the lock so that kill() and other reap() calls get in between the polls; a
    // blocking waitpid under the mutex would hold them up.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace wrenly::support::pty
