// The pretty writer and the compact wire forms of the store's records.
//
// The writer exists for speed: at 200 chats of 200 messages (20 MB) building an ordered_json of
// the store and its dump(2) cost several times what this costs (bench/chat_store_bench).
#include <charconv>

#include "chats/chat_store_writer.hpp"
#include "support/json_text.hpp"

namespace wrenly::chat_history {
namespace {

using namespace std::string_view_literals;

// Appends to a string owned by the caller, which must outlive the Writer. Separators are written
// before an item, not after it, so an optional field can be left out without leaving a stray
// comma. The helpers take the nesting level, and that alone decides the indentation.
class Writer {
public:
  explicit Writer(std::string& out) : out_(out) {}

  // `old_text` and `old_spans` (parallel to the sessions, possibly shorter) name sessions whose
  // earlier text can be copied; `spans`, when given, receives where each session went.
  void store(const ChatStore& st, std::string_view old_text = {},
             const std::vector<SessionSpan>* old_spans = nullptr,
             std::vector<SessionSpan>* spans = nullptr) {
    out_.append("{"sv);
    key(1, "version", true);
    number(st.version);
    key(1, "active_id");
    opt_text(st.active_id);
    key(1, "sessions");
    if (spans) spans->clear();
    list(1, st.sessions.size(), [&](std::size_t i) {
      const ChatSession& s = st.sessions[i];
      std::size_t start = out_.size();
      const SessionSpan* old = old_spans && i < old_spans->size() ? &(*old_spans)[i] : nullptr;
      // The id check catches lists that have shifted, for instance after a deletion, but not
      // edited contents: a caller that changed a session must set its span's size to 0. The bounds
      // check keeps a span from reaching past the end of the old text.
      if (old && old->size && old->id == s.id && old->offset + old->size <= old_text.size())
        out_.append(old_text.substr(old->offset, old->size));
      else
        session(s, 2);
      // Offsets count from the start of `out_`, so they fit the store's text only if the string
      // was empty at the beginning.
      if (spans) spans->push_back({s.id, start, out_.size() - start});
    });
    close(0, '}');
  }

private:
  void indent(int level) {
    // These 32 spaces cover 16 levels; anything deeper takes the fill below. The deepest keys
    // written here, those of a command result, sit at level 6, which is 12 spaces.
    static constexpr std::string_view spaces = "                                ";
    auto n = static_cast<std::size_t>(level) * 2;
    if (n <= spaces.size()) out_.append(spaces.substr(0, n));
    else out_.append(n, ' ');
  }
  void key(int level, std::string_view name, bool first = false) {
    out_.append(first ? "\n"sv : ",\n"sv);
    indent(level);
    out_ += '"';
    out_ += name;  // keys are plain ASCII
    out_.append("\": "sv);
  }
  void element(int level, bool first) {
    out_.append(first ? "\n"sv : ",\n"sv);
    indent(level);
  }
  void close(int level, char c) {
    out_ += '\n';
    indent(level);
    out_ += c;
  }
  template <class T>
  void number(T v) {
    // Enough for the longest value: a 64-bit unsigned number has at most 20 digits and a negative
    // 32-bit one at most 11 characters. to_chars adds no terminator and ignores the locale.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
  }
  void text(std::string_view s) { support::json_text::append_quoted(out_, s); }
  void opt_text(const std::optional<std::string>& s) {
    if (s) text(*s);
    else out_.append("null"sv);
  }
  // A text field that is left out when absent.
  void text_field_if(int level, std::string_view name, const std::optional<std::string>& s) {
    if (!s) return;
    key(level, name);
    text(*s);
  }
  // A list at `level` whose items `item(i)` writes, each on its own line one level deeper.
  template <class Item>
  void list(int level, std::size_t count, Item item) {
    // An empty list stays on one line, as dump(2) writes it.
    if (count == 0) {
      out_.append("[]"sv);
      return;
    }
    out_.append("["sv);
    for (std::size_t i = 0; i < count; ++i) {
      element(level + 1, i == 0);
      item(i);
    }
    close(level, ']');
  }

  // `level` is that of the closing brace. The store passes 2 for a session whatever its index,
  // which is what lets its text be copied to another place in the list.
  void session(const ChatSession& s, int level) {
    out_.append("{"sv);
    key(level + 1, "id", true);
    text(s.id);
    key(level + 1, "title");
    text(s.title);
    key(level + 1, "created_at");
    number(s.created_at);
    key(level + 1, "updated_at");
    number(s.updated_at);
    key(level + 1, "messages");
    // With the session at level 2, the list belongs to level 3 and its items to level 4, hence
    // level + 2.
    list(level + 1, s.messages.size(), [&](std::size_t i) { message(s.messages[i], level + 2); });
    close(level, '}');
  }

  void message(const StoredChatMessage& m, int level) {
    out_.append("{"sv);
    key(level + 1, "role", true);
    text(m.role);
    key(level + 1, "text");
    text(m.text);
    text_field_if(level + 1, "command_executed", m.command_executed);
    if (m.command_result) {
      key(level + 1, "command_result");
      result(*m.command_result, level + 1);
    }
    close(level, '}');
  }

  void result(const StoredCommandResult& r, int level) {
    out_.append("{"sv);
    key(level + 1, "success", true);
    out_.append(r.success ? "true"sv : "false"sv);
    key(level + 1, "stdout");
    text(r.stdout_text);
    key(level + 1, "stderr");
    text(r.stderr_text);
    // status_code is written as null when empty, unlike the optional fields below it, which are
    // left out.
    key(level + 1, "status_code");
    if (r.status_code) number(*r.status_code);
    else out_.append("null"sv);
    text_field_if(level + 1, "cwd", r.cwd);
    text_field_if(level + 1, "state", r.state);
    text_field_if(level + 1, "message", r.message);
    if (r.duration_ms) {
      key(level + 1, "duration_ms");
      number(*r.duration_ms);
    }
    close(level, '}');
  }

  std::string& out_;
};

}  // namespace

// The sum is used only as a capacity, so a low guess costs a reallocation and nothing else. The
// sixteenth added for message text and stdout leaves room for escapes. A message with role `user`
// and 1,600 bytes of text counts 64 + 4 + 1,600 + 100 = 1,768.
std::size_t size_hint(const ChatStore& st) {
  std::size_t n = 128;
  for (const auto& s : st.sessions) {
    n += 160 + s.id.size() + s.title.size();
    for (const auto& m : s.messages) {
      n += 64 + m.role.size() + m.text.size() + m.text.size() / 16;
      if (m.command_executed) n += 32 + m.command_executed->size();
      if (m.command_result) {
        const auto& r = *m.command_result;
        n += 256 + r.stdout_text.size() + r.stderr_text.size() + r.stdout_text.size() / 16;
      }
    }
  }
  return n;
}

void write_store_reusing(std::string& out, const ChatStore& store, std::string_view old_text,
                         const std::vector<SessionSpan>* old_spans,
                         std::vector<SessionSpan>* spans) {
  Writer(out).store(store, old_text, old_spans, spans);
}

std::string write_store(const ChatStore& store) {
  std::string out;
  out.reserve(size_hint(store));
  Writer(out).store(store);
  return out;
}

nlohmann::ordered_json to_json(const StoredChatMessage& m) {
  nlohmann::ordered_json j = {{"role", m.role}, {"text", m.text}};
  if (m.command_executed) j["command_executed"] = *m.command_executed;
  if (m.command_result) {
    const auto& r = *m.command_result;
    // status_code starts as null and is overwritten below when present: ordered_json keeps
    // insertion order, so the key stays in fourth place either way.
    nlohmann::ordered_json c = {{"success", r.success},
                        {"stdout", r.stdout_text},
                        {"stderr", r.stderr_text},
                        {"status_code", nullptr}};
    if (r.status_code) c["status_code"] = *r.status_code;
    if (r.cwd) c["cwd"] = *r.cwd;
    if (r.state) c["state"] = *r.state;
    if (r.message) c["message"] = *r.message;
    if (r.duration_ms) c["duration_ms"] = *r.duration_ms;
    j["command_result"] = std::move(c);
  }
  return j;
}

nlohmann::ordered_json to_json(const ChatSession& s) {
  nlohmann::ordered_json messages = nlohmann::ordered_json::array();
  for (const auto& m : s.messages) messages.push_back(to_json(m));
  // Each inner pair begins with a string, so the library builds an object rather than an array.
  return {{"id", s.id},
          {"title", s.title},
          {"created_at", s.created_at},
          {"updated_at", s.updated_at},
          {"messages", std::move(messages)}};
}

nlohmann::ordered_json to_json(const ChatSessionSummary& s) {
  return {{"id", s.id}, {"title", s.title}, {"updated_at", s.updated_at}, {"preview", s.preview}};
}

nlohmann::ordered_json to_json(const ChatStoreState& st) {
  nlohmann::ordered_json sessions = nlohmann::ordered_json::array();
  for (const auto& s : st.sessions) sessions.push_back(to_json(s));
  // active_id goes in as null first, so that it is present and leads the object even when no
  // session is active.
  nlohmann::ordered_json j = {{"active_id", nullptr}, {"sessions", std::move(sessions)}};
  if (st.active_id) j["active_id"] = *st.active_id;
  return j;
}

}  // namespace wrenly::chat_history
