#include "support/subprocess.hpp"

#include <signal.h>

#include <cerrno>

#include <gtest/gtest.h>

namespace proc = wrenly::support::subprocess;
using namespace std::chrono_literals;

TEST(Subprocess, CapturesBothStreamsAndTheExitStatus) {
  // Enough output on both streams to fill the pipes: reading must not deadlock.
  auto r = proc::run({"sh", "-c", "head -c 300000 /dev/zero; head -c 200000 /dev/zero >&2; cat; exit 3"});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->exited);
  EXPECT_EQ(r->exit_code, 3);
  EXPECT_FALSE(r->success());
  EXPECT_EQ(r->out.size(), 300000u);  // `cat` read an empty standard input
  EXPECT_EQ(r->err.size(), 200000u);

  auto ok = proc::run({"printf", "a\\nb"});
  ASSERT_TRUE(ok);
  EXPECT_TRUE(ok->success());
  EXPECT_EQ(ok->out, "a\nb");
}

TEST(Subprocess, SignalsTimeLimitsAndStartFailures) {
  auto killed = proc::run({"sh", "-c", "kill -TERM $$"});
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exited);
  EXPECT_EQ(killed->signal, SIGTERM);

  auto start = std::chrono::steady_clock::now();
  auto slow = proc::run({"sleep", "5"}, {.time_limit = 200ms});
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_FALSE(slow->success());
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // Closing its output does not free a program from the time limit.
  start = std::chrono::steady_clock::now();
  auto quiet = proc::run({"sh", "-c", "exec >/dev/null 2>&1; sleep 5"}, {.time_limit = 200ms});
  ASSERT_TRUE(quiet);
  EXPECT_TRUE(quiet->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  auto missing = proc::run({"wrenly-no-such-program"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
}
