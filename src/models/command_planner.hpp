#pragma once
// Turns a plain-language intent into one shell command line with a small local model: a GGUF
// file run by the embedded-model worker, or a model served by Ollama. Keeps no state.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wrenly::host { class CommandTable; }
namespace wrenly::keychain { class CredentialStore; }

namespace wrenly::command_planner {

// 466 bytes, ending with one line break.
extern const std::string_view PLANNER_SYSTEM_PROMPT;

inline constexpr std::chrono::milliseconds kOllamaTimeout{60'000};
inline constexpr double kTemperature = 0.1;

struct PlanRequest {
  std::string intent;
  std::string model;
  std::optional<std::string> ollama_url;
  std::optional<std::string> gguf_path;
};

// What the planner reaches outside the process; the command uses the defaults.
struct Services {
  keychain::CredentialStore* store = nullptr;  // null: the Secret Service
  std::chrono::milliseconds ollama_timeout = kOllamaTimeout;
};

// The command line, or the JSON error text.
std::expected<std::string, std::string> plan_shell_command(const PlanRequest& request,
                                                           const Services& services = {});

// The Ollama base URL for the planner: the call's URL, the stored "ollama_url", the default.
std::string ollama_base(const std::optional<std::string>& url, keychain::CredentialStore& store);

// The JSON error text of an "llm" error.
std::string planner_err(std::string message, std::optional<std::string> detail = {});

// The first line of a reply that is not empty and not a "#" comment, out of a code fence when
// the reply is one; possibly empty.
std::string extract_command_line(std::string_view reply);

// The prompt sent to the embedded model.
std::string embedded_prompt(std::string_view trimmed_intent);

// plan_shell_command, on the async lane.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::command_planner
