/*
 * Reads chat records from the page into typed messages and builds what a model or the page gets
 * from them. read_chat_message checks a record and answers it in one object form, and
 * chat_messages_from later reads that form back into ChatMessage values. build_api_messages turns
 * those into protocol messages, and build_gguf_chat_prompt flattens a list of message objects into
 * one text. The functions share no mutable state; the key and shape tables are constants.
 */
#include "models/llm_messages.hpp"

#include <fmt/format.h>

#include "support/record_reader.hpp"
#include "support/unicode.hpp"

namespace wrenly::llm {

using nlohmann::json;
namespace unicode = support::unicode;

namespace {

namespace record = support::record;

// The order is part of the reader: read_call receives a position in this list, or in the array
// form, and picks the field from it. Reordering the names would put texts into the wrong fields.
constexpr std::string_view kCallKeys[] = {"id", "name", "arguments"};
// Bit i of required stands for key i, so 0b111 demands id, name and arguments.
constexpr record::Shape kCallShape{
    .name = "struct AgentToolCall",
    .keys = kCallKeys,
    .required = 0b111,
    .arrays = true,
    .min_elements = 3,
    .short_array = "struct AgentToolCall with 3 elements",
    .long_array = "fewer elements in array",
};

constexpr std::string_view kMessageKeys[] = {"role", "content", "toolCallId", "toolCalls"};
// 0b11 sets bits 0 and 1, so role and content are required while toolCallId and toolCalls may be
// missing. min_elements agrees with that: ["user", "hi"] is a complete message in array form.
constexpr record::Shape kMessageShape{
    .name = "struct ChatMessage",
    .keys = kMessageKeys,
    .required = 0b11,
    .arrays = true,
    .min_elements = 2,
    .short_array = "struct ChatMessage with 4 elements",
    .long_array = "fewer elements in array",
};

template <class Source>
bool read_call(record::Reader<Source>& in, AgentToolCall& call) {
  return in.record(kCallShape, [&](std::size_t i) {
    return in.text(i == 0 ? call.id : i == 1 ? call.name : call.arguments);
  });
}

template <class Source>
bool read_message(record::Reader<Source>& in, ChatMessage& m) {
  return in.record(kMessageShape, [&](std::size_t i) {
    // The case numbers are positions in kMessageKeys and must change together with it.
    switch (i) {
      case 0: return in.text(m.role);
      case 1: return in.text(m.content);
      case 2: return in.nullable_text(m.tool_call_id);
      default:
        // read_call goes on with the same reader, so a nested tool call is held to the same shape
        // as one read by read_agent_tool_call.
        return in.nullable(m.tool_calls, [&](std::vector<AgentToolCall>& calls) {
          return in.list(calls, [&](AgentToolCall& c) { return read_call(in, c); });
        });
    }
  });
}

// Uses the key names of kMessageKeys so that read_message can read the result again. An absent
// optional leaves its key out, while a present but empty tool call list is kept as [].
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

std::expected<ChatMessage, std::string> read_message(const json& v) {
  ChatMessage m;
  // read_value picks the reader for the JSON value; the generic lambda lets the same template
  // serve whichever type it passes. On an error the partly filled message is dropped.
  auto read = record::read_value(v, [&](auto& in) { return read_message(in, m); });
  if (!read) return std::unexpected(std::move(read.error()));
  return m;
}

std::string trimmed(std::string_view text) { return std::string(unicode::trim(text)); }

json string_property(const char* description) {
  json p = {{"type", "string"}};
  // A null description leaves the key out instead of writing null.
  if (description) p["description"] = description;
  return p;
}

json tool(const char* name, const char* description, json properties, json required) {
  json parameters = {{"type", "object"}, {"properties", std::move(properties)}};
  // A null required means that no argument is mandatory, and the key is then left out of the
  // schema.
  if (!required.is_null()) parameters["required"] = std::move(required);
  return {{"type", "function"},
          {"function", {{"name", name}, {"description", description}, {"parameters", std::move(parameters)}}}};
}

}  // namespace

// Reading and writing again normalizes the record: ["user", "hi"] becomes {"content": "hi",
// "role": "user"}, and unknown keys disappear.
std::expected<json, std::string> read_chat_message(const json& value) {
  auto m = read_message(value);
  if (!m) return std::unexpected(std::move(m.error()));
  return message_object(*m);
}

std::expected<AgentToolCall, std::string> read_agent_tool_call(const json& value) {
  AgentToolCall call;
  auto read = record::read_value(value, [&](auto& in) { return read_call(in, call); });
  if (!read) return std::unexpected(std::move(read.error()));
  return call;
}

std::vector<ChatMessage> chat_messages_from(const json& records) {
  std::vector<ChatMessage> out;
  // Anything but an array counts as no messages, not as an error.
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
  // The content key is written even without text, as null, and toolCalls below is written even
  // when empty, so the page finds both keys in each reply.
  out["content"] = turn.content ? nlohmann::ordered_json(*turn.content) : nlohmann::ordered_json(nullptr);
  auto calls = nlohmann::ordered_json::array();
  for (const auto& c : turn.tool_calls) calls.push_back(to_json(c));
  out["toolCalls"] = std::move(calls);
  return out;
}

// Takes the messages by value because their strings are moved into the result. Order is kept, but
// a message may be dropped or get another role on the way.
json build_api_messages(std::vector<ChatMessage> messages, const std::optional<std::string>& system_context) {
  json out = json::array();
  if (system_context) {
    std::string sys = trimmed(*system_context);
    // A context of nothing but white space adds no system message.
    if (!sys.empty()) out.push_back({{"content", std::move(sys)}, {"role", "system"}});
  }
  for (auto& m : messages) {
    const std::string role = trimmed(m.role);
    std::string content = trimmed(m.content);
    if (role == "tool") {
      // A tool result is tied to its call by the id, so one without an id is dropped. One with an
      // id is sent even if its content is blank.
      if (!m.tool_call_id) continue;
      out.push_back({{"content", std::move(content)}, {"role", "tool"}, {"tool_call_id", std::move(*m.tool_call_id)}});
      continue;
    }
    // Tool calls decide the role: whatever the message said, it goes out as "assistant". An empty
    // list counts as no calls and falls through to the plain text case.
    if (m.tool_calls && !m.tool_calls->empty()) {
      json calls = json::array();
      for (auto& c : *m.tool_calls)
        calls.push_back({{"function", {{"arguments", std::move(c.arguments)}, {"name", std::move(c.name)}}},
                         {"id", std::move(c.id)},
                         {"type", "function"}});
      json obj = {{"role", "assistant"}, {"tool_calls", std::move(calls)}};
      // A turn that consists of calls alone carries null content, which is why this case comes
      // before the check that drops blank messages.
      obj["content"] = content.empty() ? json(nullptr) : json(std::move(content));
      out.push_back(std::move(obj));
      continue;
    }
    if (content.empty()) continue;
    // The comparison is exact after trimming, so " user " is known, but "Assistant" with a capital
    // is not and is sent as "user".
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
  // No required list here, and fs_search below requires just query: the path may be omitted
  // because the file commands then use ".".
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

// For [{"role": "user", "content": "Hi"}] the result is "### User:\nHi\n\n### Assistant:\n". A
// value that is not an array gives the closing heading alone.
std::string build_gguf_chat_prompt(const json& messages) {
  std::vector<std::string> pieces;
  if (messages.is_array()) {
    for (const auto& m : messages) {
      if (!m.is_object()) continue;
      auto r = m.find("role");
      const std::string role = r != m.end() && r->is_string() ? r->get<std::string>() : std::string("user");
      auto c = m.find("content");
      // Messages with null content, such as assistant turns made of tool calls alone, are left
      // out, so the calls themselves don't appear in the prompt.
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
  // The open heading comes last so that the model's continuation is the assistant's answer.
  pieces.emplace_back("### Assistant:\n");
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back('\n');
    out += pieces[i];
  }
  return out;
}

// The replace handler matters: with the library's default one, dump throws on invalid UTF-8.
std::string dump_compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }
std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace wrenly::llm
