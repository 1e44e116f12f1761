/*
 * Runs small shell scripts and standard tools as real child processes on pseudo-terminals and
 * checks what they print, inherit and exit with. Most tests take one path: spawn, write input if
 * the child needs it, drain the output until the terminal ends, then reap and look at the wait
 * status. The output is drained first because a child blocked on a full terminal could not exit.
 * Expected lines end in \r\n because the terminal turns each newline into that pair. Several
 * probes read /proc and expect /dev/pts, so they need Linux.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fake_app.hpp"

namespace pty = wrenly::support::pty;
using namespace std::chrono_literals;
using wrenly::testing::TempDir;

namespace {

extern "C" char** environ;

// Puts the extra "NAME=value" entries behind a copy of this process's environment. Nothing is
// merged: a name that is already set is then in the list twice, the inherited entry first.
std::vector<std::string> current_env(std::vector<std::string> extra = {}) {
  std::vector<std::string> env;
  // environ has no length; a null pointer ends it.
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// A failed spawn is recorded as a test failure and gives null, since ASSERT macros cannot be used
// in a function that returns a value. Callers therefore check the pointer before they use it.
std::shared_ptr<pty::Pty> start(std::string script, std::filesystem::path cwd = {},
                                std::vector<std::string> extra_env = {}) {
  pty::SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", std::move(script)};
  o.cwd = std::move(cwd);
  o.env = current_env(std::move(extra_env));
  auto p = pty::Pty::spawn(o);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : nullptr;
}

// Everything the child prints until the terminal ends (bounded by a watchdog).
std::string read_all(pty::Pty& p, std::chrono::milliseconds limit = 5s) {
  // The read can block for as long as a process holds the terminal open, so it gets its own thread
  // and this one keeps the time.
  auto reader = std::async(std::launch::async, [&p] {
    std::string out;
    char buf[4096];
    for (;;) {
      auto n = p.read(buf, sizeof buf);
      // An error ends the loop just as a read of zero bytes does, so the caller still gets what
      // had arrived by then.
      if (!n || *n == 0) break;
      out.append(buf, *n);
    }
    return out;
  });
  if (reader.wait_for(limit) != std::future_status::ready) {
    // Has to come before get(), which waits without a limit: the blocked read returns only once
    // the terminal ends.
    p.kill();
    ADD_FAILURE() << "the terminal did not end in time";
  }
  return reader.get();
}

// Signal 0 delivers nothing and only looks the pid up. Failures other than ESRCH, such as EPERM,
// still mean that the process exists. A zombie counts as existing too, so false also shows that
// the child was reaped.
bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

TEST(Pty, RunsTheProgramWithItsCwdEnvironmentAndSize) {
  TempDir dir;
  auto p = start("echo \"v=$WRENLY_PTY_PROBE\"; pwd; stty size; exit 3", dir.path(),
                 {"WRENLY_PTY_PROBE=42"});
  ASSERT_TRUE(p);
  std::string out = read_all(*p);
  EXPECT_NE(out.find("v=42\r\n"), std::string::npos) << out;
  // The temporary folder may be reached through a symlink, so its resolved path is compared.
  EXPECT_NE(out.find(std::filesystem::canonical(dir.path()).string() + "\r\n"), std::string::npos) << out;
  // stty prints rows before columns; this is the size a terminal gets when the options name none.
  EXPECT_NE(out.find("24 120\r\n"), std::string::npos) << out;
  auto status = p->reap(2s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  EXPECT_TRUE(p->reaped());
  EXPECT_FALSE(process_exists(p->pid()));  // no zombie left
}

TEST(Pty, TheTerminalIsTheControllingTtyOfANewSession) {
  // The = after each ps column drops its heading, so the output begins directly with the session
  // id and the terminal name.
  auto p = start("ps -o sid=,tty= -p $$; tty");
  ASSERT_TRUE(p);
  std::string out = read_all(*p);
  std::istringstream in(out);
  long sid = 0;
  std::string tty_col;
  in >> sid >> tty_col;
  // A session leader's session id is its own pid.
  EXPECT_EQ(sid, p->pid()) << out;
  // ps prints "?" for a process without a controlling terminal.
  EXPECT_NE(tty_col, "?") << out;
  EXPECT_NE(out.find("/dev/pts/"), std::string::npos) << out;
  p->reap(2s);
}

// Both cases end in the same system error, one for the program and one for the folder. Each must
// surface as a failed spawn, not as a child that starts and then exits.
TEST(Pty, StartFailuresNameTheirStep) {
  struct Case {
    std::string program;
    std::filesystem::path cwd;
  };
  TempDir dir;
  for (const Case& c : {Case{"wrenly-no-such-program", {}}, Case{"sh", dir.path() / "missing"}}) {
    pty::SpawnOptions o;
    o.program = c.program;
    o.cwd = c.cwd;
    o.env = current_env();
    auto p = pty::Pty::spawn(o);
    ASSERT_FALSE(p) << c.program;
    EXPECT_EQ(p.error().stage, pty::Stage::Spawn);
    EXPECT_EQ(p.error().message, "No such file or directory");
  }
}

TEST(Pty, ChildSeesOnlyItsStandardDescriptorsAndDefaultSignals) {
  // A descriptor this process leaves inheritable, and signal settings a GUI process may have.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Ignored signals and the blocked mask survive both fork and exec, unlike handlers, so the
  // probes would show them if spawn did not reset them.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  ::sigaction(SIGPIPE, &ignore, &old_pipe);
  sigset_t block, old_mask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  ::pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  // No pipeline: the shell would hold the pipe's descriptors while ls reads its folder.
  auto fd_probe = start("ls -m /proc/$$/fd");
  pty::SpawnOptions o;  // the probe itself is the spawned program, so it shows what it got
  o.program = "grep";
  o.args = {"-E", "^Sig(Ign|Blk)", "/proc/self/status"};
  o.env = current_env();
  auto signal_probe = pty::Pty::spawn(o);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ::close(fds[0]);
  ::close(fds[1]);
  // Checked only after the signal settings and descriptors are put back: a failed ASSERT leaves
  // the test at once, and later tests would run with SIGPIPE ignored.
  ASSERT_TRUE(fd_probe);
  ASSERT_TRUE(signal_probe);
  std::string fds_seen = read_all(*fd_probe);
  // ls -m prints the names on one line, separated by commas, so an inherited pipe end would show
  // up as a further number.
  EXPECT_NE(fds_seen.find("0, 1, 2\r\n"), std::string::npos) << fds_seen;
  std::string sigs = read_all(**signal_probe);
  // Reads the 16 hex digits behind the key, one bit for each signal. A missing key gives all ones,
  // so the comparison with zero fails as well.
  auto mask = [&](std::string_view key) {
    auto at = sigs.find(key);
    EXPECT_NE(at, std::string::npos) << sigs;
    return at == std::string::npos ? ~0ull : std::stoull(sigs.substr(at + key.size(), 16), nullptr, 16);
  };
  // Signals 32 and 33 belong to the C library, which sets them up itself.
  constexpr unsigned long long kLibcSignals = 3ull << 31;
  // Signal n is bit n-1, so 3 shifted left by 31 covers bits 31 and 32, which are signals 32 and
  // 33.
  EXPECT_EQ(mask("SigIgn:\t") & ~kLibcSignals, 0u) << sigs;
  EXPECT_EQ(mask("SigBlk:\t"), 0u) << sigs;
  fd_probe->reap(2s);
  (*signal_probe)->reap(2s);
}

TEST(Pty, OtherChildrenDoNotInheritTheTerminal) {
  auto p = start("sleep 30");
  ASSERT_TRUE(p);
  // std::system forks without closing anything: only close-on-exec keeps the master out.
  TempDir dir;
  auto listing = dir.path() / "fds";
  // The slash at the end makes ls list the folder rather than the link to it, and -l shows what
  // each descriptor points to.
  std::string cmd = "ls -l /proc/self/fd/ > " + listing.string() + " 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(listing);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.find("ptmx"), std::string::npos) << text;
  EXPECT_EQ(text.find("eventfd"), std::string::npos) << text;
  // Without this the sleep would hold the terminal for 30 seconds, past the limit of read_all.
  p->kill();
  read_all(*p);
  p->reap(2s);
}

TEST(Pty, WritesReachTheChildAndEndOfInputEndsIt) {
  pty::SpawnOptions o;
  o.program = "cat";
  o.env = current_env();
  auto p = pty::Pty::spawn(o);
  ASSERT_TRUE(p);
  // Byte 04 is the end-of-file key. Right after a newline it gives cat an empty read, which cat
  // takes as the end of its input.
  ASSERT_TRUE((*p)->write_all("hello\n\x04", 1s));
  std::string out = read_all(**p);
  // The terminal echoes the line, then cat prints it.
  EXPECT_EQ(out, "hello\r\nhello\r\n");
  auto status = (*p)->reap(2s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
}

TEST(Pty, ReadingWhatIsWaitingNeverBlocks) {
  pty::SpawnOptions o;
  o.program = "cat";
  o.env = current_env();
  auto p = pty::Pty::spawn(o);
  ASSERT_TRUE(p);
  char buf[4096];
  // Nothing has been written yet, so an empty terminal has to count as success with zero bytes.
  auto nothing = (*p)->read_waiting(buf, sizeof buf);
  ASSERT_TRUE(nothing) << nothing.error();
  EXPECT_EQ(*nothing, 0u);
  ASSERT_TRUE((*p)->write_all("ping\n", 1s));
  auto first = (*p)->read(buf, sizeof buf);  // blocks until the echo comes
  ASSERT_TRUE(first && *first > 0);
  std::string out(buf, *first);
  // The echo and cat's copy may come in one piece or in several, so they are collected until both
  // lines are there. The deadline turns a hang into a failure.
  for (auto end = std::chrono::steady_clock::now() + 5s; out != "ping\r\nping\r\n";) {
    ASSERT_LT(std::chrono::steady_clock::now(), end) << out;
    auto more = (*p)->read_waiting(buf, sizeof buf);
    ASSERT_TRUE(more) << more.error();
    out.append(buf, *more);
    std::this_thread::sleep_for(5ms);
  }
  (*p)->kill();
  (*p)->reap(2s);
}

TEST(Pty, ResizeReachesTheChild) {
  // The shell waits in read until the newline is written, so stty runs after the resize and cannot
  // report the old size.
  auto p = start("read _; stty size");
  ASSERT_TRUE(p);
  ASSERT_TRUE(p->resize(40, 100));
  ASSERT_TRUE(p->write_all("\n", 1s));
  std::string out = read_all(*p);
  EXPECT_NE(out.find("40 100\r\n"), std::string::npos) << out;
  p->reap(2s);
}

TEST(Pty, KillHangsUpTheGroupAndEndsReading) {
  // The background sleep holds the terminal as well, so reading ends early only if the hangup
  // reaches the whole group.
  auto p = start("sleep 30 & sleep 30");
  ASSERT_TRUE(p);
  std::this_thread::sleep_for(100ms);
  auto reader = std::async(std::launch::async, [&] { return read_all(*p, 5s); });
  auto begin = std::chrono::steady_clock::now();
  p->kill();
  reader.get();
  auto status = p->reap(2s);
  // Far less than the 30 second sleeps and the 2 second reap limit, so neither of them can be what
  // ended the child.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 1s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGHUP);
  EXPECT_FALSE(process_exists(p->pid()));
  p->kill();  // harmless once the child is gone
}

TEST(Pty, ReapEscalatesWhenTheChildIgnoresTheHangup) {
  auto p = start("trap '' HUP; echo ready; while :; do sleep 0.05; done");
  ASSERT_TRUE(p);
  char buf[64];
  // Once this output is there the trap is set; a hangup sent earlier could still end the shell.
  ASSERT_TRUE(p->read(buf, sizeof buf));  // "ready"
  p->kill();
  auto begin = std::chrono::steady_clock::now();
  auto status = p->reap(300ms);
  auto took = std::chrono::steady_clock::now() - begin;
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL);
  // Reap has to give the child its 300 ms before the SIGKILL; the bound leaves 50 ms for timing
  // slack.
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 2s);
}

TEST(Pty, DroppingAnUnreapedTerminalEndsTheChild) {
  // Kept outside the block because the last pointer to the terminal goes away with it.
  pid_t pid;
  {
    auto p = start("sleep 30");
    ASSERT_TRUE(p);
    pid = p->pid();
  }
  EXPECT_FALSE(process_exists(pid));
}

namespace {

// Like start, but with plain input switched on; a failed spawn again gives null.
std::shared_ptr<pty::Pty> start_plain(std::string script) {
  pty::SpawnOptions o;
  o.program = "sh";
  o.args = {"-c", std::move(script)};
  o.env = current_env();
  o.plain_input = true;
  auto p = pty::Pty::spawn(o);
  EXPECT_TRUE(p) << (p ? "" : p.error().message);
  return p ? *p : nullptr;
}

}  // namespace

TEST(Pty, PlainInputReachesTheChildAsWrittenWithoutEcho) {
  // Erase, kill-line and end-of-file keys and a carriage return are bytes like any other.
  auto p = start_plain("head -c 9 | od -An -tx1");
  ASSERT_TRUE(p);
  // The literal is split because a hex escape takes in every hex digit that follows, so "\x7fb"
  // would be read as one number. The pieces make exactly the nine bytes head waits for.
  ASSERT_TRUE(p->write_all("a\x7f" "b\rc\x15" "d\x04\n", 1s));
  EXPECT_EQ(read_all(*p), " 61 7f 62 0d 63 15 64 04 0a\r\n");
  p->reap(2s);

  // A line far longer than the terminal's line buffer arrives whole.
  auto long_line = start_plain("head -c 100001 | wc -c");
  ASSERT_TRUE(long_line);
  // The 100000 letters and the newline make the 100001 bytes head asks for, so it ends without an
  // end-of-file key.
  ASSERT_TRUE(long_line->write_all(std::string(100000, 'x') + "\n", 5s));
  EXPECT_EQ(read_all(*long_line), "100001\r\n");
  long_line->reap(2s);
}

TEST(Pty, CtrlCStillInterruptsWithPlainInput) {
  // exec puts sleep in the shell's place, so the reaped status is that of the process which got
  // the signal.
  auto p = start_plain("echo ready; exec sleep 30");
  ASSERT_TRUE(p);
  char buf[64];
  ASSERT_TRUE(p->read(buf, sizeof buf));  // "ready"
  std::this_thread::sleep_for(100ms);      // until sleep runs
  // Byte 03 is Ctrl-C, which the terminal turns into SIGINT for its foreground group.
  ASSERT_TRUE(p->write_all("\x03", 1s));
  read_all(*p);
  auto status = p->reap(2s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
}

TEST(Pty, PlainInputIsRestoredAfterTheChildChangedIt) {
  auto p = start_plain("stty sane; echo changed; head -c 3 | od -An -tx1");
  ASSERT_TRUE(p);
  std::string seen;
  char buf[256];
  // Seeing this line proves that stty has run; settings restored before that would be undone by
  // it.
  while (seen.find("changed\r\n") == std::string::npos) {
    auto n = p->read(buf, sizeof buf);
    ASSERT_TRUE(n && *n > 0) << seen;
    seen.append(buf, *n);
  }
  p->restore_plain_input();
  // In line mode this would wait for a line end and arrive as "a\nb", echoed.
  ASSERT_TRUE(p->write_all("a\rb", 1s));
  EXPECT_EQ(read_all(*p), " 61 0d 62\r\n");
  p->reap(2s);
}
