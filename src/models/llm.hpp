#pragma once
// The model clients and the two chat commands: an OpenAI-compatible chat-completions API reached
// with a bearer key, a local Ollama server, or the embedded-model worker. One request per call.
// Between calls only the connections and the cloud key and base URL read from the Secret Service
// are kept, the latter until a credential is written or deleted. Errors are the texts the
// commands reject with: the JSON of an error payload, or the secret store's plain sentence. The
// API key never appears in any of them, nor in a reply.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/llm_messages.hpp"

namespace wrenly::host { class CommandTable; }
namespace wrenly::keychain { class CredentialStore; }
namespace wrenly::agent_settings { class AgentSettingsState; }
namespace wrenly::local_inference { class EmbeddedLlmState; }

namespace wrenly::llm {

inline constexpr const char* kDefaultCloudModel = "deepseek-chat";
inline constexpr const char* kDefaultOllamaModel = "llama3.2";
// Ollama's default address on this machine; the page passes the same default.
inline constexpr const char* kDefaultOllamaBase = "http://localhost:11434";

inline constexpr std::chrono::milliseconds kCloudTimeout{120'000};
inline constexpr std::chrono::milliseconds kOllamaTimeout{180'000};

// What the clients reach outside the process. The commands use the defaults; tests and the
// benchmark give their own store and time limits.
struct Services {
  keychain::CredentialStore* store = nullptr;  // null: the Secret Service
  std::chrono::milliseconds cloud_timeout = kCloudTimeout;
  std::chrono::milliseconds ollama_timeout = kOllamaTimeout;

  // Read anew at every call (the Ollama address).
  keychain::CredentialStore& credentials() const;
  // The cloud key and base URL: `store` as given, else the Secret Service with its reads kept
  // until a credential changes (otherwise two D-Bus round trips per turn; llm_turn_bench
  // measures both).
  keychain::CredentialStore& cloud_credentials() const;
};

// The decoded arguments of chat_completion and chat_completion_turn.
struct ChatRequest {
  std::string provider;
  std::string model;
  std::vector<ChatMessage> messages;
  std::optional<std::string> ollama_url;
  std::optional<std::string> system_context;
  bool enable_tools = true;  // chat_completion_turn only
};

// The JSON error text of an "llm" error.
std::string llm_err(std::string message, std::optional<std::string> detail = {});

// The error text of a non-2xx cloud reply: the API's own error message when the body carries
// one (with `key` cut from it), else the first 300 characters of the body as detail.
std::string cloud_api_error(long status, std::string_view body, std::string_view key = {});

// The key variables (trimmed), else the stored "llm_api_key" as stored. A blank stored value is
// the keychain error; a failing store gives its own text.
std::expected<std::string, std::string> cloud_api_key(keychain::CredentialStore& store);

// The call's URL, else the stored "ollama_url", else the default; trimmed, trailing '/' cut.
std::string ollama_base(const std::optional<std::string>& url, keychain::CredentialStore& store);

// Parses a reply body (already valid UTF-8); a lone surrogate escape reads as U+FFFD. The error
// is the parser's text.
std::expected<nlohmann::json, std::string> parse_reply_json(std::string_view text);

// The error messages of one caller of an Ollama server.
struct OllamaTexts {
  const char* client;        // internal: the HTTP client could not be made
  const char* request;       // no response; detail "{url}: {error}"
  const char* read;          // the body could not be read
  const char* status;        // "{status} ({code and reason})."
  const char* invalid_json;  // detail "{parse error}; body: {first 200}"
  const char* shape;         // no text at message.content; detail: first 200
};
inline constexpr OllamaTexts kOllamaChatTexts{
    "Failed to create HTTP client.",  "Ollama request failed. Is `ollama serve` running?",
    "Failed to read Ollama response.", "Ollama error",
    "Invalid Ollama JSON.",           "Unexpected Ollama response shape."};

// POST {base}/api/chat with the body; the text at the reply's message.content, untrimmed.
std::expected<std::string, std::string> ollama_request(std::string_view base, const nlohmann::json& body,
                                                       std::chrono::milliseconds timeout, const OllamaTexts& texts);

// POST {base}/api/chat {messages, model, stream:false}; the reply's message content, untrimmed.
std::expected<std::string, std::string> ollama_chat(std::string_view base, std::string_view model,
                                                    const nlohmann::json& messages,
                                                    std::chrono::milliseconds timeout = kOllamaTimeout);

// POST {base}/chat/completions {messages, model, stream:false}; choices[0].message.content.
std::expected<std::string, std::string> openai_compat_chat(std::string_view base, std::string_view api_key,
                                                           std::string_view model, const nlohmann::json& messages,
                                                           std::chrono::milliseconds timeout = kCloudTimeout);

// The same request, with tool_choice "auto" and the six tools when enabled; the reply's text
// and tool calls, lenient about the shape of a well-formed reply.
std::expected<ChatTurnResponse, std::string> openai_compat_chat_turn(
    std::string_view base, std::string_view api_key, std::string_view model, const nlohmann::json& messages,
    bool enable_tools, std::chrono::milliseconds timeout = kCloudTimeout);

// The embedded model's trimmed reply to the conversation as a flat prompt, run on the blocking
// pool; the path is recorded on success.
std::expected<std::string, std::string> gguf_local_chat(agent_settings::AgentSettingsState& settings,
                                                        local_inference::EmbeddedLlmState& embedded,
                                                        const nlohmann::json& messages);

// The command bodies.
std::expected<std::string, std::string> chat_completion(ChatRequest request,
                                                        agent_settings::AgentSettingsState& settings,
                                                        local_inference::EmbeddedLlmState& embedded,
                                                        const Services& services = {});
std::expected<ChatTurnResponse, std::string> chat_completion_turn(ChatRequest request,
                                                                  agent_settings::AgentSettingsState& settings,
                                                                  local_inference::EmbeddedLlmState& embedded,
                                                                  const Services& services = {});

// chat_completion and chat_completion_turn, on the async lane.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::llm
