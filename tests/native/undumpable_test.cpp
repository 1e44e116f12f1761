#include "support/undumpable.hpp"

#include <fcntl.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <string>

namespace {

constexpr uid_t kNobody = 65534;

bool can_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char c;
  bool ok = ::read(fd, &c, 1) >= 0;
  ::close(fd);
  return ok;
}

bool can_open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

enum Seen : int {
  kEnvironOfTarget = 1,
  kMemOfTarget = 2,
  kEnvironOfItsProgram = 4,  // a program the target started with execve
};

// In a forked target process running as one ordinary user (root drops to nobody, which leaves
// it without the capability that passes every ptrace check): apply the setting or not, start a
// program, then let a child of the same user try to look into both. Answers what it could read.
int what_a_child_sees(bool undumpable) {
  pid_t target = ::fork();
  if (target == 0) {
    if (::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
         ::setresuid(kNobody, kNobody, kNobody) != 0))
      _exit(100);
    // Changing user already clears the flag; the control case sets it back, as a normal start has it.
    if (::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) _exit(101);
    if (undumpable && !wrenly::support::make_process_undumpable()) _exit(102);

    // The pipe's write end closes on execve: end of file says the program is running.
    int exec_seen[2];
    if (::pipe2(exec_seen, O_CLOEXEC) != 0) _exit(104);
    pid_t program = ::fork();
    if (program == 0) {
      char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("30"), nullptr};
      ::execv("/bin/sleep", argv);
      _exit(127);
    }
    ::close(exec_seen[1]);
    char c;
    while (::read(exec_seen[0], &c, 1) > 0) {
    }
    ::close(exec_seen[0]);

    const pid_t self = ::getpid();
    pid_t reader = ::fork();
    if (reader == 0) {
      int seen = 0;
      const std::string me = "/proc/" + std::to_string(self);
      if (can_read(me + "/environ")) seen |= kEnvironOfTarget;
      if (can_open(me + "/mem")) seen |= kMemOfTarget;
      if (can_read("/proc/" + std::to_string(program) + "/environ")) seen |= kEnvironOfItsProgram;
      _exit(seen);
    }
    int status = 0;
    ::waitpid(reader, &status, 0);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 103);
  }
  int status = 0;
  ::waitpid(target, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Undumpable, AChildOfTheSameUserCannotReadTheEnvironmentOrMemory) {
  EXPECT_EQ(what_a_child_sees(false), kEnvironOfTarget | kMemOfTarget | kEnvironOfItsProgram);
  // Programs it starts are dumpable again (the flag does not survive execve): the shell and
  // the web processes run as usual.
  EXPECT_EQ(what_a_child_sees(true), kEnvironOfItsProgram);
}

}  // namespace
