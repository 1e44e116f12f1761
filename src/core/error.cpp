/*
 * Builds error values of a fixed set of kinds and turns them into JSON text. The factory functions
 * go through one helper, so each fills only the fields its kind accepts and leaves the others
 * empty. The kind then decides the code string, the retry flag, and whether a detail or hint
 * reaches the payload. Nothing is shared between calls.
 */
#include "core/error.hpp"

#include <exception>

#include <nlohmann/json.hpp>

namespace wrenly::error {

namespace {

WrenlyError make(Kind kind, std::string message, std::optional<std::string> detail,
                 std::optional<std::string> hint) {
  WrenlyError err;
  err.kind = kind;
  err.message = std::move(message);
  err.detail = std::move(detail);
  err.hint = std::move(hint);
  return err;
}

constexpr const char* kShellValidationHint =
    "Use a real CLI command, e.g. command -v brew or brew install <pkg>.";
constexpr const char* kPathPolicyHint = "Approve the path or enable YOLO! in Settings.";
constexpr const char* kKeychainHint = "Check API keys in Settings or .env.";

// The factories for these two kinds take no detail; a detail set directly on the struct is still
// kept out of the payload.
bool carries_detail(Kind kind) {
  return kind != Kind::ElevationUnsupported && kind != Kind::Keychain;
}

// The hint the payload carries for this error, if any.
std::optional<std::string> payload_hint(const WrenlyError& err) {
  // Shell validation and keychain errors get fixed text here, whatever err.hint holds.
  switch (err.kind) {
    case Kind::ShellValidation:
      return kShellValidationHint;
    case Kind::Keychain:
      return kKeychainHint;
    case Kind::PathPolicy:
      // A caller's hint wins, even an empty string, because only an unset optional selects the
      // default.
      return err.hint ? err.hint : std::optional<std::string>(kPathPolicyHint);
    case Kind::SafetyBlocked:
    case Kind::ElevationUnsupported:
      return err.hint;
    default:
      // The remaining kinds send no hint, so one stored on them is dropped. A newly added kind
      // also lands here until it gets its own case.
      return std::nullopt;
  }
}

}  // namespace

WrenlyError shell_validation(std::string message, std::optional<std::string> detail) {
  return make(Kind::ShellValidation, std::move(message), std::move(detail), std::nullopt);
}
WrenlyError shell_execution(std::string message, std::optional<std::string> detail) {
  return make(Kind::ShellExecution, std::move(message), std::move(detail), std::nullopt);
}
WrenlyError safety_blocked(std::string message, std::optional<std::string> detail,
                           std::optional<std::string> hint) {
  return make(Kind::SafetyBlocked, std::move(message), std::move(detail), std::move(hint));
}
WrenlyError path_policy(std::string message, std::optional<std::string> detail,
                        std::optional<std::string> hint) {
  return make(Kind::PathPolicy, std::move(message), std::move(detail), std::move(hint));
}
WrenlyError elevation_unsupported(std::string message, std::optional<std::string> hint) {
  return make(Kind::ElevationUnsupported, std::move(message), std::nullopt, std::move(hint));
}
WrenlyError fs(std::string message, std::optional<std::string> detail) {
  return make(Kind::Fs, std::move(message), std::move(detail), std::nullopt);
}
WrenlyError llm(std::string message, std::optional<std::string> detail) {
  return make(Kind::Llm, std::move(message), std::move(detail), std::nullopt);
}
WrenlyError keychain(std::string message) {
  return make(Kind::Keychain, std::move(message), std::nullopt, std::nullopt);
}
WrenlyError internal(std::string message, std::optional<std::string> detail) {
  return make(Kind::Internal, std::move(message), std::move(detail), std::nullopt);
}

const char* code(Kind kind) {
  switch (kind) {
    case Kind::ShellValidation: return "shell_validation";
    case Kind::ShellExecution: return "shell_execution";
    case Kind::SafetyBlocked: return "safety_blocked";
    case Kind::PathPolicy: return "path_policy";
    case Kind::ElevationUnsupported: return "elevation_unsupported";
    case Kind::Fs: return "fs";
    case Kind::Llm: return "llm";
    case Kind::Keychain: return "keychain";
    case Kind::Internal: return "internal";
  }
  // Reached only when the value matches no case above.
  return "internal";
}

bool retryable(Kind kind) {
  return kind == Kind::ShellExecution || kind == Kind::Llm || kind == Kind::Internal;
}

std::string into_invoke_err(const WrenlyError& err) {
  try {
    // The ordered object keeps insertion order. For example, keychain("x") gives code "keychain",
    // message "x", the keychain hint, then retryable false, with no detail key.
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["code"] = code(err.kind);
    payload["message"] = err.message;
    if (carries_detail(err.kind) && err.detail) payload["detail"] = *err.detail;
    if (auto hint = payload_hint(err)) payload["hint"] = std::move(*hint);
    payload["retryable"] = retryable(err.kind);
    // Output is compact, on one line. The replace handler substitutes invalid UTF-8 bytes; the
    // default strict handler would throw and lose the structured payload.
    return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (const std::exception&) {
    // This fallback is the bare message, not JSON, so a receiver must cope with text that does not
    // parse.
    return err.message;
  }
}

}  // namespace wrenly::error
