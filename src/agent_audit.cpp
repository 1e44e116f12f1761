/*
 * Appends audit entries as JSON lines to one log file under the app data folder. log_action and
 * log_shell_run build an entry stamped with now_seconds, and write_entry encodes it and hands the
 * line to append_line. Auditing is best effort: a failure to encode, find the folder or write is
 * dropped without telling the caller.
 */
#include "agent_audit.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/fsutil.hpp"
#include "support/unicode.hpp"

namespace wrenly::agent_audit {
namespace {

// Serialises this process's appends; O_APPEND keeps lines whole against other processes.
std::mutex& append_mutex() {
  static std::mutex m;
  return m;
}

void append_line(const std::filesystem::path& path, std::string_view line) {
  if (!support::fs::create_private_dirs(path.parent_path())) return;
  std::lock_guard lock(append_mutex());
  // Mode 0600 applies only when this call creates the file; O_CLOEXEC keeps the descriptor out of
  // programs the process starts.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) return;
  // One write per entry; a short write (a full disk, a signal) is finished so no half line stays.
  while (!line.empty()) {
    ssize_t n = ::write(fd, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

}  // namespace

std::uint64_t now_seconds() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a huge
  // timestamp.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

std::string entry_line(const AuditEntry& entry) {
  nlohmann::ordered_json j;
  j["ts"] = entry.ts;
  j["kind"] = entry.kind;
  j["detail"] = entry.detail;
  // An unset optional leaves its key out instead of writing null.
  if (entry.sandboxed) j["sandboxed"] = *entry.sandboxed;
  if (entry.success) j["success"] = *entry.success;
  // Indent -1 keeps the entry on one line, and line breaks inside strings are escaped. Invalid
  // UTF-8 is replaced, where the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::filesystem::path log_path(const std::filesystem::path& data_dir) {
  return data_dir / "wrenly" / kFileName;
}

void write_entry(host::AppHandle& app, const AuditEntry& entry) {
  std::string line;
  try {
    line = entry_line(entry);
  } catch (...) {
    return;
  }
  line.push_back('\n');
  auto dir = app.app_data_dir();
  if (!dir) return;
  append_line(log_path(*dir), line);
}

void log_action(host::AppHandle& app, std::string_view kind, std::string_view detail) {
  write_entry(app, AuditEntry{now_seconds(), std::string(kind), std::string(detail), std::nullopt, std::nullopt});
}

void log_shell_run(host::AppHandle& app, std::string_view command, bool sandboxed, bool success) {
  // Cleaned before the cut so that the limit counts characters; cut is a view into text.
  auto text = support::unicode::lossy_utf8(command);
  auto cut = support::unicode::first_chars(text, kShellDetailChars);
  write_entry(app, AuditEntry{now_seconds(), "shell_run", std::string(cut), sandboxed, success});
}

void register_commands(host::CommandTable& table) {
  namespace a = support::args;
  table.add({.name = "append_agent_audit",
             .lane = host::Lane::Command,
             .args = {a::text("kind"), a::text("detail")},
             .injected = {"app"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               log_action(app, args.text("kind"), args.text("detail"));
               // The reply is null whether or not the entry reached the file.
               return nullptr;
             }});
}

}  // namespace wrenly::agent_audit
