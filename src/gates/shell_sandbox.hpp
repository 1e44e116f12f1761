#pragma once
// The bubblewrap command line that starts the agent shell inside a sandbox.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace wrenly::shell_sandbox {

inline constexpr const char* kNotInstalled =
    "bubblewrap (bwrap) is not installed. Install bubblewrap or disable sandboxed shell.";

struct SandboxCommand {
  std::string program;  // "bwrap"
  std::vector<std::string> args;
};

// True when `which bwrap` starts and exits with status 0 (within a short time limit).
bool command_exists();

// The sandbox's argument list for a workspace text W: private namespaces, no capabilities,
// read-only system folders and the parts of /etc a shell needs, a private /tmp, /proc and /dev,
// then the workspace read-write at its own path, HOME=W, TERM, /lib64 when present, the shell
// and its arguments.
std::vector<std::string> sandbox_args(const std::string& workspace, const std::string& shell,
                                      const std::vector<std::string>& shell_args, bool has_lib64);

// "bwrap" and its arguments for the canonical workspace root, or kNotInstalled.
std::expected<SandboxCommand, std::string> sandboxed_shell_command(
    const std::filesystem::path& workspace_root, const std::string& shell,
    const std::vector<std::string>& shell_args);

}  // namespace wrenly::shell_sandbox
