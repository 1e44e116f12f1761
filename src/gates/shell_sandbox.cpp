/*
 * Builds the bubblewrap command line for a shell confined to the workspace, without starting that
 * shell. sandboxed_shell_command first probes for bwrap, then settles the workspace path and the
 * presence of /lib64, and hands both to sandbox_args, which only assembles text. bwrap applies
 * mount options in the order given, so the sequence of the list is part of its meaning.
 */
#include "gates/shell_sandbox.hpp"

#include <sys/stat.h>

#include <chrono>

#include "support/subprocess.hpp"
#include "support/unicode.hpp"

namespace wrenly::shell_sandbox {
namespace {

// What a non-interactive shell and ordinary tools read from /etc; absent entries are skipped.
constexpr const char* kEtcEntries[] = {
    "/etc/alternatives", "/etc/bash.bashrc", "/etc/group",       "/etc/gitconfig",
    "/etc/host.conf",    "/etc/hostname",    "/etc/hosts",       "/etc/inputrc",
    "/etc/ld.so.cache",  "/etc/ld.so.conf",  "/etc/ld.so.conf.d", "/etc/localtime",
    "/etc/nsswitch.conf", "/etc/passwd",     "/etc/profile",     "/etc/shells",
    "/etc/terminfo",     "/etc/zsh",
};

}  // namespace

bool command_exists() {
  support::subprocess::Options options;
  options.time_limit = std::chrono::milliseconds(3000);
  auto outcome = support::subprocess::run({"which", "bwrap"}, options);
  return outcome && outcome->success();
}

std::vector<std::string> sandbox_args(const std::string& workspace, const std::string& shell,
                                      const std::vector<std::string>& shell_args, bool has_lib64) {
  // --unshare-all includes the network namespace, so the shell has no outside network unless an
  // option shares it again.
  std::vector<std::string> a = {
      "--die-with-parent", "--unshare-all", "--new-session",
      // Started by root, the sandbox would otherwise keep every capability (and could remount
      // the read-only folders writable).
      "--cap-drop", "ALL",
      "--ro-bind", "/usr", "/usr",
      "--ro-bind", "/bin", "/bin",
      "--ro-bind", "/lib", "/lib",
      "--tmpfs", "/tmp",
  };
  for (const char* entry : kEtcEntries) a.insert(a.end(), {"--ro-bind-try", entry, entry});
  // The workspace must follow the /tmp mount: for a workspace such as /tmp/proj, an empty /tmp
  // mounted later would hide it.
  a.insert(a.end(), {
      "--bind", workspace, workspace,
      "--proc", "/proc",
      "--dev", "/dev",
      "--setenv", "HOME", workspace,
      "--setenv", "TERM", "xterm-256color",
  });
  // A plain --ro-bind fails on a missing source, so systems without /lib64 must leave it out.
  if (has_lib64) a.insert(a.end(), {"--ro-bind", "/lib64", "/lib64"});
  // bwrap takes the first non-option argument as the program to run, so its own options must all
  // stand before the shell.
  a.push_back(shell);
  a.insert(a.end(), shell_args.begin(), shell_args.end());
  return a;
}

std::expected<SandboxCommand, std::string> sandboxed_shell_command(
    const std::filesystem::path& workspace_root, const std::string& shell,
    const std::vector<std::string>& shell_args) {
  if (!command_exists()) return std::unexpected(std::string(kNotInstalled));
  std::error_code ec;
  // The error_code overload reports failure without throwing; a root that cannot be resolved is
  // then used as given.
  std::filesystem::path canonical = std::filesystem::canonical(workspace_root, ec);
  const std::filesystem::path& root = ec ? workspace_root : canonical;
  struct stat st{};
  bool has_lib64 = ::stat("/lib64", &st) == 0;
  return SandboxCommand{"bwrap",
                        sandbox_args(support::unicode::lossy_utf8(root.native()), shell,
                                     shell_args, has_lib64)};
}

}  // namespace wrenly::shell_sandbox
