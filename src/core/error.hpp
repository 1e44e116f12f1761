#pragma once
// The program's error type and its JSON payload form for the page.
#include <optional>
#include <string>

namespace wrenly::error {

enum class Kind {
  ShellValidation,
  ShellExecution,
  SafetyBlocked,
  PathPolicy,
  ElevationUnsupported,
  Fs,
  Llm,
  Keychain,
  Internal,
};

struct WrenlyError {
  Kind kind = Kind::Internal;
  std::string message;
  std::optional<std::string> detail;  // ignored for ElevationUnsupported and Keychain
  std::optional<std::string> hint;    // used only by SafetyBlocked, PathPolicy, ElevationUnsupported

  // The text form: the message alone.
  const std::string& text() const { return message; }
};

WrenlyError shell_validation(std::string message, std::optional<std::string> detail = {});
WrenlyError shell_execution(std::string message, std::optional<std::string> detail = {});
WrenlyError safety_blocked(std::string message, std::optional<std::string> detail = {},
                           std::optional<std::string> hint = {});
WrenlyError path_policy(std::string message, std::optional<std::string> detail = {},
                        std::optional<std::string> hint = {});
WrenlyError elevation_unsupported(std::string message, std::optional<std::string> hint = {});
WrenlyError fs(std::string message, std::optional<std::string> detail = {});
WrenlyError llm(std::string message, std::optional<std::string> detail = {});
WrenlyError keychain(std::string message);
WrenlyError internal(std::string message, std::optional<std::string> detail = {});

const char* code(Kind kind);
bool retryable(Kind kind);

// Compact JSON of the payload: code, message[, detail][, hint], retryable.
std::string into_invoke_err(const WrenlyError& err);

}  // namespace wrenly::error
