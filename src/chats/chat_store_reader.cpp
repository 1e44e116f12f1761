// The store's records read by the strict record reader, by the same rules from the file's
// text and from the page's message argument.
//
// Reading straight from the text skips the tree a general parser builds first: at 200 chats of
// 200 messages (20 MB) nlohmann::json::parse alone costs several times this whole read
// (bench/chat_store_bench prints both).
#include "chats/chat_history.hpp"
#include "support/record_reader.hpp"

namespace wrenly::chat_history {
namespace {

namespace record = support::record;

// The position of a key here is the index that read_result's switch gets, so the two must change
// together. It is also the element's position when the record comes as an array.
constexpr std::string_view kResultKeys[] = {"success", "stdout",  "stderr",  "status_code",
                                            "cwd",     "state",   "message", "duration_ms"};
// The low three bits of `required` stand for success, stdout and stderr; the other five keys may
// be missing and then keep their empty optionals. An array may stop after the third element, hence
// min_elements 3.
constexpr record::Shape kResultShape{
    .name = "struct StoredCommandResult",
    .keys = kResultKeys,
    .required = 0b111,
    .arrays = true,
    .min_elements = 3,
    .short_array = "struct StoredCommandResult with 3 to 8 elements",
    .long_array = "struct StoredCommandResult with 3 to 8 elements",
};

constexpr std::string_view kMessageKeys[] = {"role", "text", "command_executed", "command_result"};
// role and text are required and the two command keys are not, so an array has 2 to 4 elements.
constexpr record::Shape kMessageShape{
    .name = "struct StoredChatMessage",
    .keys = kMessageKeys,
    .required = 0b11,
    .arrays = true,
    .min_elements = 2,
    .short_array = "struct StoredChatMessage with 2 to 4 elements",
    .long_array = "struct StoredChatMessage with 2 to 4 elements",
};

constexpr std::string_view kSessionKeys[] = {"id", "title", "created_at", "updated_at", "messages"};
// Nothing is optional in a session: all five bits are set and an array must have exactly five
// elements.
constexpr record::Shape kSessionShape{
    .name = "struct ChatSession",
    .keys = kSessionKeys,
    .required = 0b11111,
    .arrays = true,
    .min_elements = 5,
    .short_array = "struct ChatSession with 5 elements",
    .long_array = "struct ChatSession with 5 elements",
};

constexpr std::string_view kStoreKeys[] = {"version", "active_id", "sessions"};
// Bits 0 and 2 are set: version and sessions are required, while active_id may be missing from an
// object. In the array form sessions is the third element, so active_id cannot be left out there
// and has to be null instead.
constexpr record::Shape kStoreShape{
    .name = "struct ChatStore",
    .keys = kStoreKeys,
    .required = 0b101,
    .arrays = true,
    .min_elements = 3,
    .short_array = "struct ChatStore with 3 elements",
    .long_array = "struct ChatStore with 3 elements",
};

// Templated on the source so that the file's text and a parsed JSON value go through the same
// rules. The bool passes the reader's success or failure up to the caller.
template <class Source>
bool read_result(record::Reader<Source>& in, StoredCommandResult& r) {
  return in.record(kResultShape, [&](std::size_t i) {
    switch (i) {
      case 0: return in.flag(r.success);
      case 1: return in.text(r.stdout_text);
      case 2: return in.text(r.stderr_text);
      case 3: return in.nullable_integer(r.status_code);
      case 4: return in.nullable_text(r.cwd);
      case 5: return in.nullable_text(r.state);
      case 6: return in.nullable_text(r.message);
      default: return in.nullable_integer(r.duration_ms);
    }
  });
}

template <class Source>
bool read_message(record::Reader<Source>& in, StoredChatMessage& m) {
  return in.record(kMessageShape, [&](std::size_t i) {
    switch (i) {
      case 0: return in.text(m.role);
      case 1: return in.text(m.text);
      case 2: return in.nullable_text(m.command_executed);
      default:
        // The nested record is read by its own shape; null is accepted in its place.
        return in.nullable(m.command_result,
                           [&](StoredCommandResult& r) { return read_result(in, r); });
    }
  });
}

template <class Source>
bool read_session(record::Reader<Source>& in, ChatSession& s) {
  return in.record(kSessionShape, [&](std::size_t i) {
    switch (i) {
      case 0: return in.text(s.id);
      case 1: return in.text(s.title);
      case 2: return in.integer(s.created_at);
      case 3: return in.integer(s.updated_at);
      default:
        return in.list(s.messages, [&](StoredChatMessage& m) { return read_message(in, m); });
    }
  });
}

template <class Source>
bool read_store(record::Reader<Source>& in, ChatStore& st) {
  return in.record(kStoreShape, [&](std::size_t i) {
    switch (i) {
      case 0: return in.integer(st.version);
      case 1: return in.nullable_text(st.active_id);
      // From here the calls go down through sessions, messages and command results, filling the
      // vectors in place.
      default: return in.list(st.sessions, [&](ChatSession& s) { return read_session(in, s); });
    }
  });
}

}  // namespace

std::expected<ChatStore, std::string> parse_store(std::string_view text) {
  ChatStore st;
  // Fills `st` while reading; on failure the partly filled store is dropped and only the message
  // is returned.
  auto read = record::read_text(text, [&](auto& in) { return read_store(in, st); });
  if (!read) return std::unexpected(std::move(read.error()));
  return st;
}

std::expected<std::vector<StoredChatMessage>, std::string> messages_from_json(
    const nlohmann::json& list) {
  std::vector<StoredChatMessage> messages;
  auto read = record::read_value(list, [&](auto& in) {
    // The argument is the bare list with no record around it, so reading starts at the level of
    // read_message.
    return in.list(messages, [&](StoredChatMessage& m) { return read_message(in, m); });
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return messages;
}

}  // namespace wrenly::chat_history
