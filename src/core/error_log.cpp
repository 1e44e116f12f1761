#include "core/error_log.hpp"

#include <nlohmann/json.hpp>

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/clock.hpp"
#include "support/fsutil.hpp"

namespace wrenly::error_log {

std::string entry_line(const ErrorLogEntry& e) {
  nlohmann::ordered_json j;
  j["ts"] = e.ts;
  j["code"] = e.code;
  j["message"] = e.message;
  if (e.detail) j["detail"] = *e.detail;
  if (e.source) j["source"] = *e.source;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void append_entry(const std::filesystem::path& log_path, const ErrorLogEntry& entry) {
  std::string line = entry_line(entry) + "\n";
  (void)support::fs::append_line(log_path, line);
}

void append_error_log(host::AppHandle& app, std::string code, std::string message,
                      std::optional<std::string> detail, std::optional<std::string> source) {
  ErrorLogEntry entry{static_cast<std::int64_t>(support::unix_seconds()), std::move(code), std::move(message), std::move(detail), std::move(source)};
  auto dir = app.app_data_dir();
  if (!dir) return;
  append_entry(*dir / "wrenly" / "error-log.jsonl", entry);
}

void register_commands(host::CommandTable& table) {
  namespace a = support::args;
  table.add({.name = "append_error_log",
             .lane = host::Lane::Command,
             .args = {a::text("code"), a::text("message"), a::opt_text("detail"), a::opt_text("source")},
             .injected = {"app"},
             .handler = [](host::AppHandle& app, const a::Args& args) -> host::CommandResult {
               append_error_log(app, args.text("code"), args.text("message"), args.opt_text("detail"),
                                args.opt_text("source"));
               return nullptr;
             }});
}

}  // namespace wrenly::error_log
