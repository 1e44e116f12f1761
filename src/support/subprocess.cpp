/*
 * Starts a child process, drains its two output pipes together, then reaps it and translates its
 * wait status. Errors up to and including the spawn are returned as errno values; after that the
 * caller gets an Outcome, even if the child was killed. A single deadline covers both the reading
 * and the waiting.
 */
#include "support/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace wrenly::support::subprocess {
namespace {

// Owns one descriptor, with -1 meaning closed, so reset may be called repeatedly. Do not copy it:
// both copies would close the same number.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

}  // namespace

std::expected<Outcome, int> run(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return std::unexpected(EINVAL);
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps these pipe ends out of programs that other threads start meanwhile; the
  // copies made by dup2 for the child lose the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd out_r{out_pipe[0]}, out_w{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(errno);
  Fd err_r{err_pipe[0]}, err_w{err_pipe[1]};

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&setup.actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&setup.actions, err_w.fd, 2);
  // File actions run in the order they were added, so this must follow the dup2 calls, whose
  // source descriptors it closes.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // Blocked and ignored signals survive an exec, so both are reset to keep this process's signal
  // setup from leaking into the child.
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (rc != 0) return std::unexpected(rc);
  // While this process holds a write end, the pipes never report end of file and the loop below
  // could not finish.
  out_w.reset();
  err_w.reset();

  Outcome outcome;
  const auto deadline = options.time_limit
                            ? std::optional(std::chrono::steady_clock::now() + *options.time_limit)
                            : std::nullopt;
  char buf[8192];
  while (out_r.fd >= 0 || err_r.fd >= 0) {
    // poll skips negative descriptors, so a stream that has already ended needs no special case.
    pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
    int wait_ms = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      // The cast drops fractions, so less than one millisecond left already counts as expired.
      if (left.count() <= 0) {
        ::kill(pid, SIGKILL);
        outcome.timed_out = true;
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    int n = ::poll(fds, 2, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      Fd& fd = i == 0 ? out_r : err_r;
      std::string& sink = i == 0 ? outcome.out : outcome.err;
      ssize_t got = ::read(fd.fd, buf, sizeof buf);
      if (got > 0) {
        sink.append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }
  // Closing the read ends before waiting keeps a child that still writes from blocking forever on
  // a full pipe.
  out_r.reset();
  err_r.reset();

  // A program may close its output and keep running: the time limit holds until it ends.
  int status = 0;
  for (;;) {
    // Blocks when there is no limit or the child has already been killed; otherwise it checks
    // without blocking, about every 2 ms.
    pid_t done = ::waitpid(pid, &status, deadline && !outcome.timed_out ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      return outcome;  // reaped elsewhere: leave the outcome unexited
    }
    if (std::chrono::steady_clock::now() >= *deadline) {
      ::kill(pid, SIGKILL);
      outcome.timed_out = true;
      continue;
    }
    ::usleep(2000);
  }
  if (WIFEXITED(status)) {
    outcome.exited = true;
    outcome.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    outcome.signal = WTERMSIG(status);
  }
  return outcome;
}

}  // namespace wrenly::support::subprocess
