#pragma once
// The embedded-model worker: one thread "embedded-llm" that serves completions of a GGUF model
// file from a channel, one at a time, each request with its own reply channel; its managed state,
// token budgets, status and commands. No inference engine is built in: the worker answers every
// completion with the "not enabled" error until an engine is installed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "support/guarded.hpp"

namespace wrenly::host { class CommandTable; }

namespace wrenly::local_inference {

// The path of the model last used successfully by the embedded engine.
class EmbeddedLlmState : public support::Guarded<std::optional<std::string>> {
public:
  using Guarded::Guarded;
};

inline constexpr std::uint32_t kChatTokens = 1024;
inline constexpr std::uint32_t kPlannerTokens = 96;
inline constexpr std::uint32_t kDefaultCompleteTokens = 128;
inline constexpr std::uint32_t kMinCompleteTokens = 16;
inline constexpr std::uint32_t kMaxCompleteTokens = 512;

inline constexpr const char* kWorkerThreadName = "embedded-llm";
inline constexpr const char* kNoEngineStatus =
    "Build without embedded-llm feature. Use Ollama or rebuild with the embedded-llm feature enabled.";

// An inference engine behind the worker. Every call but the status ones is made on the worker
// thread; errors are the program's JSON error texts.
class Engine {
public:
  virtual ~Engine() = default;
  virtual bool available() const = 0;
  virtual bool loaded() const = 0;
  virtual std::string status_message() const = 0;
  virtual std::expected<std::string, std::string> complete(const std::filesystem::path& model,
                                                           const std::string& prompt,
                                                           std::uint32_t max_tokens) = 0;
  virtual void unload() = 0;
};

// Puts an engine behind the worker from the next request on; null goes back to none.
void install_engine(std::shared_ptr<Engine> engine);

namespace imp {
// The engine operation, run on the worker thread. Without an engine: the llm error "Embedded GGUF
// inference is not enabled in this build.".
std::expected<std::string, std::string> complete_gguf_on_worker(const std::filesystem::path& model,
                                                                const std::string& prompt,
                                                                std::uint32_t max_tokens);
}  // namespace imp

// Sends one completion to the worker (started on first use) and blocks until it answers; no time
// limit. The worker's answer comes back unchanged.
std::expected<std::string, std::string> complete_with_gguf(const std::filesystem::path& model,
                                                           std::string_view prompt,
                                                           std::uint32_t max_tokens);

// The budget of embedded_llm_complete: 128 when not given, else kept within 16..512.
std::uint32_t completion_budget(std::optional<std::uint32_t> max_tokens);

// Stores the path; a poisoned lock stores nothing.
void record_loaded(EmbeddedLlmState& state, const std::filesystem::path& model);

// {available, loaded, modelPath, message}
nlohmann::ordered_json embedded_llm_status(EmbeddedLlmState& state);

// Forgets the path, then waits until the worker has unloaded its model. Never fails.
void embedded_llm_unload(EmbeddedLlmState& state);

// The completion text (untrimmed), or the error text; the trimmed path is recorded on success.
std::expected<std::string, std::string> embedded_llm_complete(EmbeddedLlmState& state,
                                                              std::string_view gguf_path,
                                                              std::string_view prompt,
                                                              std::optional<std::uint32_t> max_tokens);

// Whether the worker thread has been started.
bool worker_started();

// embedded_llm_status, embedded_llm_complete, embedded_llm_unload.
void register_commands(host::CommandTable& table);

}  // namespace wrenly::local_inference
