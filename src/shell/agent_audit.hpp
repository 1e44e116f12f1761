#pragma once
// The agent's audit log: one JSON line per action in "<data dir>/wrenly/agent-audit.jsonl".
// Write-only; a failure of the log never reaches the action being logged.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly::host { class AppHandle; class CommandTable; }

namespace wrenly::agent_audit {

inline constexpr const char* kFileName = "agent-audit.jsonl";
inline constexpr std::size_t kShellDetailChars = 240;

struct AuditEntry {
  std::uint64_t ts = 0;  // seconds since the epoch; 0 before it
  std::string kind;
  std::string detail;
  std::optional<bool> sandboxed;  // shell runs only
  std::optional<bool> success;    // shell runs only
};

// Compact JSON, keys in the order ts, kind, detail[, sandboxed][, success]; no line break.
std::string entry_line(const AuditEntry& entry);

// "<data dir>/wrenly/agent-audit.jsonl".
std::filesystem::path log_path(const std::filesystem::path& data_dir);

// Appends one line (one write, O_APPEND; folders 0700, file 0600) to the file, kept open
// between entries. Reports nothing.
void write_entry(host::AppHandle& app, const AuditEntry& entry);

// An entry with the current time, the kind and the detail.
void log_action(host::AppHandle& app, std::string_view kind, std::string_view detail);

// A "shell_run" entry: the first 240 characters of the command and both flags.
void log_shell_run(host::AppHandle& app, std::string_view command, bool sandboxed, bool success);

// append_agent_audit.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::agent_audit
