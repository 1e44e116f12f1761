/*
 * Records agent actions as JSON lines in a log below the application's data folder. log_action and
 * log_shell_run stamp an entry with the current time and pass it to write_entry, which formats it
 * and appends it. Errors end there, so callers have nothing to check.
 */
#include "shell/agent_audit.hpp"

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/clock.hpp"
#include "support/fsutil.hpp"
#include "support/unicode.hpp"

namespace wrenly::agent_audit {

// The JSON dump escapes line breaks inside detail, which keeps an entry on one line.
std::string entry_line(const AuditEntry& entry) {
  nlohmann::ordered_json j;
  j["ts"] = entry.ts;
  j["kind"] = entry.kind;
  j["detail"] = entry.detail;
  // An unset flag is left out, so "not applicable" can be told from false.
  if (entry.sandboxed) j["sandboxed"] = *entry.sandboxed;
  if (entry.success) j["success"] = *entry.success;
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
    // An entry that can't be formatted is dropped, so the exception doesn't reach the logged
    // action.
    return;
  }
  line.push_back('\n');
  auto dir = app.app_data_dir();
  if (!dir) return;
  // Every run writes an entry: the file stays open between them.
  static support::fs::LogFile log;
  (void)log.append(log_path(*dir), line);
}

void log_action(host::AppHandle& app, std::string_view kind, std::string_view detail) {
  write_entry(app, AuditEntry{support::unix_seconds(), std::string(kind), std::string(detail), std::nullopt, std::nullopt});
}

void log_shell_run(host::AppHandle& app, std::string_view command, bool sandboxed, bool success) {
  // Converted before the cut so that the limit counts characters of valid text. cut is a view into
  // text, which must stay alive until the copy below.
  auto text = support::unicode::lossy_utf8(command);
  auto cut = support::unicode::first_chars(text, kShellDetailChars);
  write_entry(app, AuditEntry{support::unix_seconds(), "shell_run", std::string(cut), sandboxed, success});
}

void register_commands(host::CommandTable& table) {
  namespace a = support::args;
  table.add({.name = "append_agent_audit",
             .lane = host::Lane::Command,
             .args = {a::text("kind"), a::text("detail")},
             .injected = {"app"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               log_action(app, args.text("kind"), args.text("detail"));
               return nullptr;
             }});
}

}  // namespace wrenly::agent_audit
