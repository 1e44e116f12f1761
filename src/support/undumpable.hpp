#pragma once
// Keeps other processes of the same user, the agent's shell among them, out of this one: no
// core dumps, no ptrace attach, and /proc/<pid>/{environ,mem,maps,...} owned by root. The flag
// is per process and is reset by execve, so programs we start are not affected.
#include <expected>
#include <string>

namespace wrenly::support {

// Call first at start-up, before any secret is read. The error is the system's text.
std::expected<void, std::string> make_process_undumpable();

}  // namespace wrenly::support
