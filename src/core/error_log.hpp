#pragma once
// The page's error log: one JSON line per reported failure in error-log.jsonl.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace wrenly::host { class AppHandle; class CommandTable; }

namespace wrenly::error_log {

struct ErrorLogEntry {
  std::int64_t ts = 0;
  std::string code;
  std::string message;
  std::optional<std::string> detail;
  std::optional<std::string> source;
};

// Compact JSON with the keys ts, code, message, then detail and source when given.
std::string entry_line(const ErrorLogEntry& entry);

// Appends one line; every failure is swallowed.
void append_entry(const std::filesystem::path& log_path, const ErrorLogEntry& entry);

// The handler: always succeeds.
void append_error_log(host::AppHandle& app, std::string code, std::string message,
                      std::optional<std::string> detail, std::optional<std::string> source);

void register_commands(host::CommandTable& table);

}  // namespace wrenly::error_log
