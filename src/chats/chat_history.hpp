#pragma once
// Conversations on disk: chats/store.json under the program's data folder, its records, the
// strict reader and the pretty writer, and the six chat session commands.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace wrenly::host { class AppHandle; class CommandTable; }

namespace wrenly::chat_history {

struct StoredCommandResult {
  bool success = false;
  std::string stdout_text;  // key "stdout"
  std::string stderr_text;  // key "stderr"
  std::optional<std::int32_t> status_code;
  std::optional<std::string> cwd;
  std::optional<std::string> state;
  std::optional<std::string> message;
  std::optional<std::uint64_t> duration_ms;
  bool operator==(const StoredCommandResult&) const = default;
};

struct StoredChatMessage {
  std::string role;
  std::string text;
  std::optional<std::string> command_executed;
  std::optional<StoredCommandResult> command_result;
  bool operator==(const StoredChatMessage&) const = default;
};

struct ChatSession {
  std::string id;
  std::string title;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::vector<StoredChatMessage> messages;
  bool operator==(const ChatSession&) const = default;
};

struct ChatStore {
  std::uint32_t version = 1;
  std::optional<std::string> active_id;
  std::vector<ChatSession> sessions;
  bool operator==(const ChatStore&) const = default;
};

struct ChatSessionSummary {
  std::string id;
  std::string title;
  std::uint64_t updated_at = 0;
  std::string preview;
  bool operator==(const ChatSessionSummary&) const = default;
};

struct ChatStoreState {
  std::optional<std::string> active_id;
  std::vector<ChatSessionSummary> sessions;
};

// Whole seconds since the epoch (0 before it). Commands take one so tests can fix the time.
using Clock = std::function<std::uint64_t()>;
const Clock& system_clock();

inline constexpr const char* kStoreFileName = "store.json";

// ---- text forms ----

// Reads a whole store text (valid UTF-8; load_store checks that first). The error is the
// reader's message with its line and column.
std::expected<ChatStore, std::string> parse_store(std::string_view text);
// Reads a list of message records from an already parsed JSON value (the page's argument form);
// the rules are the file's, the error names no position.
std::expected<std::vector<StoredChatMessage>, std::string> messages_from_json(
    const nlohmann::json& list);

// The file form: two-space indent, no line break after the last brace.
std::string write_store(const ChatStore& store);

// Wire forms (compact JSON objects with the file's keys and omission rules).
nlohmann::ordered_json to_json(const StoredChatMessage& message);
nlohmann::ordered_json to_json(const ChatSession& session);
nlohmann::ordered_json to_json(const ChatSessionSummary& summary);
nlohmann::ordered_json to_json(const ChatStoreState& state);

// ---- storage ----

// <data>/wrenly/chats
std::expected<std::filesystem::path, error::WrenlyError> chats_dir(const host::AppHandle& app);
std::expected<ChatStore, error::WrenlyError> load_store(const std::filesystem::path& dir);
std::expected<void, error::WrenlyError> save_store(const std::filesystem::path& dir,
                                                  const ChatStore& store);

// ---- session rules ----

std::vector<StoredChatMessage> default_welcome_messages();
// "chat-<secs>", or "chat-<secs>-<n>" with the smallest n >= 2 that no session uses.
std::string new_session_id(const ChatStore& store, std::uint64_t secs);
// Appends the default session and makes it active when the store has none.
void ensure_default_session(ChatStore& store, const Clock& clock);
std::string title_for(const std::vector<StoredChatMessage>& messages);
ChatSessionSummary to_summary(const ChatSession& session);

// ---- commands ----

std::expected<ChatStoreState, error::WrenlyError> get_chat_store(
    const host::AppHandle& app, const Clock& clock = system_clock());
std::expected<ChatSession, error::WrenlyError> load_chat_session(const host::AppHandle& app,
                                                                 const std::string& id);
std::expected<ChatSessionSummary, error::WrenlyError> save_chat_session(
    const host::AppHandle& app, const std::string& id, std::vector<StoredChatMessage> messages,
    const Clock& clock = system_clock());
std::expected<ChatSession, error::WrenlyError> create_chat_session(
    const host::AppHandle& app, const Clock& clock = system_clock());
std::expected<ChatSession, error::WrenlyError> delete_chat_session(
    const host::AppHandle& app, const std::string& id, const Clock& clock = system_clock());
std::expected<void, error::WrenlyError> set_active_chat_session(const host::AppHandle& app,
                                                               const std::string& id);

void register_commands(host::CommandTable& table);

}  // namespace wrenly::chat_history
