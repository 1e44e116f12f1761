#include "models/llm_messages.hpp"

#include <fmt/format.h>

#include "support/json_args.hpp"
#include "support/unicode.hpp"

namespace wrenly::llm {

using nlohmann::json;
namespace unicode = support::unicode;

namespace {

constexpr const char* kMessageRecord = "struct ChatMessage";
constexpr const char* kMessageTuple = "struct ChatMessage with 4 elements";
constexpr const char* kCallRecord = "struct AgentToolCall";
constexpr const char* kCallTuple = "struct AgentToolCall with 3 elements";

std::string invalid_type(const json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", support::args::describe(v), expected);
}
std::string invalid_length(std::size_t n, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", n, expected);
}
std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::expected<std::string, std::string> read_text(const json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  return v.get<std::string>();
}

// null reads as none.
std::expected<std::optional<std::string>, std::string> read_opt_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>();
  auto t = read_text(v);
  if (!t) return std::unexpected(std::move(t.error()));
  return std::optional<std::string>(std::move(*t));
}

std::expected<std::optional<std::vector<AgentToolCall>>, std::string> read_opt_calls(const json& v) {
  if (v.is_null()) return std::optional<std::vector<AgentToolCall>>();
  if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
  std::vector<AgentToolCall> calls;
  calls.reserve(v.size());
  for (const auto& element : v) {
    auto call = read_agent_tool_call(element);
    if (!call) return std::unexpected(std::move(call.error()));
    calls.push_back(std::move(*call));
  }
  return std::optional<std::vector<AgentToolCall>>(std::move(calls));
}

json message_object(const ChatMessage& m) {
  json out = json::object();
  out["role"] = m.role;
  out["content"] = m.content;
  if (m.tool_call_id) out["toolCallId"] = *m.tool_call_id;
  if (m.tool_calls) {
    json calls = json::array();
    for (const auto& c : *m.tool_calls)
      calls.push_back(json{{"id", c.id}, {"name", c.name}, {"arguments", c.arguments}});
    out["toolCalls"] = std::move(calls);
  }
  return out;
}

std::expected<ChatMessage, std::string> message_from_map(const json& v) {
  std::optional<std::string> role, content;
  ChatMessage m;
  for (const auto& [key, value] : v.items()) {
    if (key == "role" || key == "content") {
      auto t = read_text(value);
      if (!t) return std::unexpected(std::move(t.error()));
      (key == "role" ? role : content) = std::move(*t);
    } else if (key == "toolCallId") {
      auto t = read_opt_text(value);
      if (!t) return std::unexpected(std::move(t.error()));
      m.tool_call_id = std::move(*t);
    } else if (key == "toolCalls") {
      auto calls = read_opt_calls(value);
      if (!calls) return std::unexpected(std::move(calls.error()));
      m.tool_calls = std::move(*calls);
    }
  }
  if (!role) return std::unexpected(missing_field("role"));
  if (!content) return std::unexpected(missing_field("content"));
  m.role = std::move(*role);
  m.content = std::move(*content);
  return m;
}

// Elements in order; the ones left off after the second count as none.
std::expected<ChatMessage, std::string> message_from_seq(const json& v) {
  const std::size_t n = v.size();
  ChatMessage m;
  for (std::size_t i = 0; i < n && i < 4; ++i) {
    const json& e = v[i];
    if (i < 2) {
      auto t = read_text(e);
      if (!t) return std::unexpected(std::move(t.error()));
      (i == 0 ? m.role : m.content) = std::move(*t);
    } else if (i == 2) {
      auto t = read_opt_text(e);
      if (!t) return std::unexpected(std::move(t.error()));
      m.tool_call_id = std::move(*t);
    } else {
      auto calls = read_opt_calls(e);
      if (!calls) return std::unexpected(std::move(calls.error()));
      m.tool_calls = std::move(*calls);
    }
  }
  if (n < 2) return std::unexpected(invalid_length(n, kMessageTuple));
  if (n > 4) return std::unexpected(invalid_length(n, "fewer elements in array"));
  return m;
}

std::expected<ChatMessage, std::string> read_message(const json& v) {
  if (v.is_object()) return message_from_map(v);
  if (v.is_array()) return message_from_seq(v);
  return std::unexpected(invalid_type(v, kMessageRecord));
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

json string_property(const char* description) {
  json p = {{"type", "string"}};
  if (description) p["description"] = description;
  return p;
}

json tool(const char* name, const char* description, json properties, json required) {
  json parameters = {{"type", "object"}, {"properties", std::move(properties)}};
  if (!required.is_null()) parameters["required"] = std::move(required);
  return {{"type", "function"},
          {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

}  // namespace

std::expected<json, std::string> read_chat_message(const json& value) {
  auto m = read_message(value);
  if (!m) return std::unexpected(std::move(m.error()));
  return message_object(*m);
}

std::expected<AgentToolCall, std::string> read_agent_tool_call(const json& value) {
  AgentToolCall call;
  if (value.is_object()) {
    std::optional<std::string> fields[3];  // id, name, arguments
    for (const auto& [key, v] : value.items()) {
      int slot = key == "id" ? 0 : key == "name" ? 1 : key == "arguments" ? 2 : -1;
      if (slot < 0) continue;
      auto t = read_text(v);
      if (!t) return std::unexpected(std::move(t.error()));
      fields[slot] = std::move(*t);
    }
    if (!fields[0]) return std::unexpected(missing_field("id"));
    if (!fields[1]) return std::unexpected(missing_field("name"));
    if (!fields[2]) return std::unexpected(missing_field("arguments"));
    call.id = std::move(*fields[0]);
    call.name = std::move(*fields[1]);
    call.arguments = std::move(*fields[2]);
    return call;
  }
  if (value.is_array()) {
    const std::size_t n = value.size();
    std::string* slots[3] = {&call.id, &call.name, &call.arguments};
    for (std::size_t i = 0; i < n && i < 3; ++i) {
      auto t = read_text(value[i]);
      if (!t) return std::unexpected(std::move(t.error()));
      *slots[i] = std::move(*t);
    }
    if (n < 3) return std::unexpected(invalid_length(n, kCallTuple));
    if (n > 3) return std::unexpected(invalid_length(n, "fewer elements in array"));
    return call;
  }
  return std::unexpected(invalid_type(value, kCallRecord));
}

std::vector<ChatMessage> chat_messages_from(const json& records) {
  std::vector<ChatMessage> out;
  if (!records.is_array()) return out;
  out.reserve(records.size());
  for (const auto& r : records) {
    // Records come from read_chat_message, so they read back without error.
    if (auto m = read_message(r)) out.push_back(std::move(*m));
  }
  return out;
}

nlohmann::ordered_json to_json(const AgentToolCall& call) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = call.id;
  out["name"] = call.name;
  out["arguments"] = call.arguments;
  return out;
}

nlohmann::ordered_json to_json(const ChatTurnResponse& turn) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["content"] = turn.content ? nlohmann::ordered_json(*turn.content) : nlohmann::ordered_json(nullptr);
  auto calls = nlohmann::ordered_json::array();
  for (const auto& c : turn.tool_calls) calls.push_back(to_json(c));
  out["toolCalls"] = std::move(calls);
  return out;
}

json build_api_messages(std::vector<ChatMessage> messages, const std::optional<std::string>& system_context) {
  json out = json::array();
  if (system_context) {
    std::string sys = trimmed(*system_context);
    if (!sys.empty()) out.push_back({{"content", std::move(sys)}, {"role", "system"}});
  }
  for (auto& m : messages) {
    const std::string role = trimmed(m.role);
    std::string content = trimmed(m.content);
    if (role == "tool") {
      if (!m.tool_call_id) continue;
      out.push_back({{"content", std::move(content)}, {"role", "tool"}, {"tool_call_id", std::move(*m.tool_call_id)}});
      continue;
    }
    if (m.tool_calls && !m.tool_calls->empty()) {
      json calls = json::array();
      for (auto& c : *m.tool_calls)
        calls.push_back({{"function", {{"arguments", std::move(c.arguments)}, {"name", std::move(c.name)}}},
                         {"id", std::move(c.id)},
                         {"type", "function"}});
      json obj = {{"role", "assistant"}, {"tool_calls", std::move(calls)}};
      obj["content"] = content.empty() ? json(nullptr) : json(std::move(content));
      out.push_back(std::move(obj));
      continue;
    }
    if (content.empty()) continue;
    const bool known = role == "assistant" || role == "system" || role == "user";
    out.push_back({{"content", std::move(content)}, {"role", known ? role : std::string("user")}});
  }
  return out;
}

json agent_tool_definitions() {
  json tools = json::array();
  tools.push_back(tool("shell_run", "Run a shell command on the user's machine. Returns stdout, exit code, and state.",
                       {{"command", string_property("One-line shell command")}}, json::array({"command"})));
  tools.push_back(tool("workspace_info", "Get workspace root, trust mode, and shell cwd.", json::object(), nullptr));
  tools.push_back(tool("fs_list", "List files in a directory relative to workspace.",
                       {{"path", string_property("Relative path or . for workspace root")}}, nullptr));
  tools.push_back(tool("fs_read", "Read a text file relative to workspace.", {{"path", string_property(nullptr)}},
                       json::array({"path"})));
  tools.push_back(tool("fs_write", "Write or overwrite a file relative to workspace.",
                       {{"path", string_property(nullptr)}, {"content", string_property(nullptr)}},
                       json::array({"path", "content"})));
  tools.push_back(tool("fs_search", "Search for text in files under a directory.",
                       {{"query", string_property(nullptr)}, {"path", string_property(nullptr)}},
                       json::array({"query"})));
  return tools;
}

std::string build_gguf_chat_prompt(const json& messages) {
  std::vector<std::string> pieces;
  if (messages.is_array()) {
    for (const auto& m : messages) {
      if (!m.is_object()) continue;
      auto r = m.find("role");
      const std::string role = r != m.end() && r->is_string() ? r->get<std::string>() : std::string("user");
      auto c = m.find("content");
      if (c == m.end() || !c->is_string()) continue;
      std::string content = trimmed(c->get_ref<const std::string&>());
      if (content.empty()) continue;
      const char* label = role == "tool"        ? "Tool"
                          : role == "assistant" ? "Assistant"
                          : role == "system"    ? "System"
                                                : "User";
      pieces.push_back(fmt::format("### {}:\n{}\n", label, content));
    }
  }
  pieces.emplace_back("### Assistant:\n");
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back('\n');
    out += pieces[i];
  }
  return out;
}

std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wrenly::llm
