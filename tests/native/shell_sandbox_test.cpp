#include "gates/shell_sandbox.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "fake_app.hpp"
#include "support/subprocess.hpp"

namespace fs = std::filesystem;
namespace sb = wrenly::shell_sandbox;
namespace proc = wrenly::support::subprocess;
using wrenly::testing::TempDir;

namespace {

// The index of the element after the first `flag` whose next element is `value`.
std::ptrdiff_t position_of(const std::vector<std::string>& a, const std::string& flag,
                           const std::string& value) {
  for (std::size_t i = 0; i + 1 < a.size(); ++i)
    if (a[i] == flag && a[i + 1] == value) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

class PathOverride {
public:
  explicit PathOverride(const std::string& value) {
    if (const char* p = std::getenv("PATH")) saved_ = p;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

private:
  std::string saved_;
};

}  // namespace

TEST(SandboxArgs, LayoutOfTheCommandLine) {
  const std::string ws = "/home/u/my ws";
  auto a = sb::sandbox_args(ws, "/bin/bash", {"--norc", "--noprofile"}, false);
  auto b = sb::sandbox_args(ws, "/bin/bash", {"--norc", "--noprofile"}, true);
  EXPECT_EQ(b.size(), a.size() + 3);
  EXPECT_EQ(position_of(a, "--ro-bind", "/lib64"), -1);
  EXPECT_GE(position_of(b, "--ro-bind", "/lib64"), 0);

  for (const auto& args : {a, b}) {
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(args.end() - 3, args.end()),
              (std::vector<std::string>{"/bin/bash", "--norc", "--noprofile"}));
    for (const char* f : {"--die-with-parent", "--unshare-all", "--new-session"})
      EXPECT_NE(std::find(args.begin(), args.end(), f), args.end()) << f;
    EXPECT_GE(position_of(args, "--cap-drop", "ALL"), 0);
    // The workspace path stays one element, bound read-write at its own path.
    auto bind = position_of(args, "--bind", ws);
    ASSERT_GE(bind, 0);
    EXPECT_EQ(args[bind + 2], ws);
    // /tmp is mounted first, so a workspace under /tmp is not hidden by it.
    auto tmp = position_of(args, "--tmpfs", "/tmp");
    ASSERT_GE(tmp, 0);
    EXPECT_LT(tmp, bind);
    EXPECT_GE(position_of(args, "--ro-bind-try", "/etc/passwd"), 0);
    EXPECT_LT(position_of(args, "--ro-bind-try", "/etc/passwd"), bind);
    for (const char* dir : {"/usr", "/bin", "/lib"}) EXPECT_GE(position_of(args, "--ro-bind", dir), 0) << dir;
    EXPECT_GE(position_of(args, "--proc", "/proc"), 0);
    EXPECT_GE(position_of(args, "--dev", "/dev"), 0);
    auto home = position_of(args, "--setenv", "HOME");
    ASSERT_GE(home, 0);
    EXPECT_EQ(args[home + 2], ws);
    auto term = position_of(args, "--setenv", "TERM");
    ASSERT_GE(term, 0);
    EXPECT_EQ(args[term + 2], "xterm-256color");
  }
}

TEST(SandboxedShellCommand, BindsTheCanonicalRootOrReportsAMissingBwrap) {
  if (!sb::command_exists()) GTEST_SKIP() << "bwrap is not installed";
  TempDir dir;
  fs::create_directory(dir.path() / "real ws");
  fs::create_directory_symlink(dir.path() / "real ws", dir.path() / "link");
  auto cmd = sb::sandboxed_shell_command(dir.path() / "link", "/bin/sh", {});
  ASSERT_TRUE(cmd) << cmd.error();
  EXPECT_EQ(cmd->program, "bwrap");
  const std::string target = fs::canonical(dir.path() / "real ws").string();
  EXPECT_GE(position_of(cmd->args, "--bind", target), 0);
  EXPECT_EQ(cmd->args.back(), "/bin/sh");

  // A root that cannot be made canonical is used as given.
  auto missing = sb::sandboxed_shell_command("/no/such/ws", "/bin/sh", {});
  ASSERT_TRUE(missing);
  EXPECT_GE(position_of(missing->args, "--bind", "/no/such/ws"), 0);

  TempDir empty_bin;
  PathOverride path(empty_bin.path().string());
  EXPECT_FALSE(sb::command_exists());
  auto none = sb::sandboxed_shell_command(dir.path(), "/bin/sh", {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), sb::kNotInstalled);
}

TEST(SandboxRun, AShellWorksInTheWorkspaceAndSeesNoHostNetworkOrProcesses) {
  auto probe = proc::run({"bwrap", "--ro-bind", "/", "/", "--unshare-all", "true"});
  if (!probe || !probe->success()) GTEST_SKIP() << "bwrap cannot create namespaces here";

  TempDir dir;  // under /tmp, which the sandbox replaces with its own
  const fs::path ws = fs::canonical(dir.path()) / "work space";
  fs::create_directory(ws);
  std::ofstream(ws / "notes.txt") << "hello from the workspace\n";
  auto init = proc::run({"git", "-C", ws.string(), "init", "-q"});
  ASSERT_TRUE(init && init->success());

  const std::string script =
      "set -e\n"
      "cd \"$HOME\"\n"
      "ls\n"
      "cat notes.txt\n"
      "git status --short\n"
      "echo written > new.txt; cat new.txt\n"
      "if touch /usr/wrenly-probe 2>/dev/null; then echo usr-writable; fi\n"
      "echo \"ifaces: $(tail -n +3 /proc/net/dev | cut -d: -f1 | tr -d ' ' | tr '\\n' ' ')\"\n"
      "echo \"pids: $(ls /proc | grep -c '^[0-9][0-9]*$')\"\n"
      "if [ -e /proc/" + std::to_string(::getpid()) + "/status ]; then echo host-pid-visible; fi\n"
      "id -un\n";
  auto cmd = sb::sandboxed_shell_command(ws, "/bin/sh", {"-c", script});
  ASSERT_TRUE(cmd) << cmd.error();
  std::vector<std::string> argv = {cmd->program};
  argv.insert(argv.end(), cmd->args.begin(), cmd->args.end());
  auto run = proc::run(argv, {.time_limit = std::chrono::seconds(20)});
  ASSERT_TRUE(run);
  ASSERT_TRUE(run->success()) << run->out << run->err;
  const std::string& out = run->out;
  EXPECT_NE(out.find("notes.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("hello from the workspace"), std::string::npos) << out;
  EXPECT_NE(out.find("?? notes.txt"), std::string::npos) << out;  // git status works
  EXPECT_NE(out.find("written"), std::string::npos) << out;
  EXPECT_TRUE(fs::exists(ws / "new.txt"));  // the write reached the real workspace
  EXPECT_EQ(out.find("usr-writable"), std::string::npos) << out;
  EXPECT_NE(out.find("ifaces: lo \n"), std::string::npos) << out;
  EXPECT_EQ(out.find("host-pid-visible"), std::string::npos) << out;
  auto pids_at = out.find("pids: ");
  ASSERT_NE(pids_at, std::string::npos);
  EXPECT_LE(std::stoi(out.substr(pids_at + 6)), 6) << out;
}
