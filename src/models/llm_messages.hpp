#pragma once
// The conversation records the page sends, their strict readers, the message objects and tool
// definitions sent to a model, the flat prompt of the embedded model and one turn's reply.
// Objects built for a model are nlohmann::json, whose keys come out in ascending byte order.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::llm {

struct AgentToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // JSON text, passed through verbatim

  bool operator==(const AgentToolCall&) const = default;
};

struct ChatMessage {
  std::string role;
  std::string content;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<AgentToolCall>> tool_calls;

  bool operator==(const ChatMessage&) const = default;
};

struct ChatTurnResponse {
  std::optional<std::string> content;
  std::vector<AgentToolCall> tool_calls;
};

// Readers for one element of the "messages" argument, with the decoder's rejection reasons.
// A message is an object {role, content, toolCallId?, toolCalls?} (other keys ignored) or an
// array of 2 to 4 elements in that order; a tool call is an object {id, name, arguments} or an
// array of exactly 3 texts. The result is the message in its object form.
std::expected<nlohmann::json, std::string> read_chat_message(const nlohmann::json& value);
std::expected<AgentToolCall, std::string> read_agent_tool_call(const nlohmann::json& value);

// The messages from the reader's outputs (as the dispatcher collects them).
std::vector<ChatMessage> chat_messages_from(const nlohmann::json& records);

// Page-bound forms, keys in their fixed order.
nlohmann::ordered_json to_json(const AgentToolCall& call);    // id, name, arguments
nlohmann::ordered_json to_json(const ChatTurnResponse& turn);  // content, toolCalls

// The message objects of the chat-completions protocol: an optional system context first, then
// the messages, each kept, reshaped or dropped by its role, content and tool calls.
nlohmann::json build_api_messages(std::vector<ChatMessage> messages,
                                  const std::optional<std::string>& system_context);

// The six function tools offered to a cloud model, built afresh on each call.
nlohmann::json agent_tool_definitions();

// "### {Label}:\n{content}\n" per message with text content, then "### Assistant:\n"; pieces
// joined with "\n".
std::string build_gguf_chat_prompt(const nlohmann::json& messages);

// Compact JSON text of a value built for a model or the page; invalid UTF-8 becomes U+FFFD.
std::string dump_compact(const nlohmann::json& value);
std::string dump_compact(const nlohmann::ordered_json& value);

}  // namespace wrenly::llm
