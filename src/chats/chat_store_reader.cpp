// The strict reader of the store's records: decodes them straight from the text, by the same
// rules for the file and for the page's message argument.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "chats/chat_history.hpp"
#include "support/hex.hpp"
#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace wrenly::chat_history {
namespace {

namespace unicode = support::unicode;
using support::json_text::plain_run;

constexpr int kMaxSkipDepth = 256;

// Integer fields, named as the messages name them.
enum class IntKind { U32, U64, I32 };

const char* expected_name(IntKind k) {
  switch (k) {
    case IntKind::U32: return "u32";
    case IntKind::U64: return "u64";
    case IntKind::I32: return "i32";
  }
  return "an integer";
}

class Reader {
public:
  explicit Reader(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  // The failure text, with its position when `with_position`.
  std::string error_text(bool with_position) const {
    if (!with_position) return error_;
    std::size_t line = 1;
    const char* line_start = begin_;
    for (const char* q = begin_; q < error_at_; ++q)
      if (*q == '\n') {
        ++line;
        line_start = q + 1;
      }
    std::size_t column = 1;
    for (const char* q = line_start; q < error_at_; ++q)
      if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++column;
    return fmt::format("{} at line {} column {}", error_, line, column);
  }

  bool store(ChatStore& out) { return store_record(out) && at_end(); }

  bool message_only(StoredChatMessage& out) { return message(out) && at_end(); }

private:
  // ---- failures ----

  bool fail(const char* at, std::string message) {
    error_ = std::move(message);
    error_at_ = at;
    return false;
  }
  bool fail_eof(const char* what) {
    return fail(end_, fmt::format("unexpected end of input while reading {}", what));
  }
  // A value of the wrong JSON type where `expected` belongs.
  bool fail_type(const char* at, std::string_view expected) {
    const char* save = p_;
    p_ = at;
    std::string found;
    if (!describe_here(found)) return false;  // a syntax fault in that value is reported instead
    p_ = save;
    return fail(at, fmt::format("invalid type: {}, expected {}", found, expected));
  }

  // ---- tokens ----

  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // Skips white space before a value; there must be one.
  bool value_ahead() {
    skip_ws();
    return p_ != end_ || fail_eof("a value");
  }

  bool at_end() {
    skip_ws();
    return p_ == end_ || fail(p_, "trailing characters after the value");
  }

  // Just after `[` or `{`: consumes the closing bracket of an empty one.
  bool empty_container(char close) {
    skip_ws();
    if (p_ == end_ || *p_ != close) return false;
    ++p_;
    return true;
  }

  // A key and its `:` inside an object; `at` receives where the key starts.
  bool object_key(std::string& key, const char*& at) {
    skip_ws();
    if (p_ == end_) return fail_eof("an object");
    if (*p_ != '"') return fail(p_, "expected a key in double quotes");
    at = p_;
    if (!string(key)) return false;
    skip_ws();
    if (p_ == end_) return fail_eof("an object");
    if (*p_ != ':') return fail(p_, "expected `:` after a key");
    ++p_;
    return true;
  }

  // What follows an element of a list (`close` is ']') or a field of an object ('}'): a `,`
  // sets `more`, the closing bracket clears it. Either is consumed.
  bool after_element(char close, bool& more) {
    const bool object = close == '}';
    skip_ws();
    if (p_ == end_) return fail_eof(object ? "an object" : "a list");
    if (*p_ != ',' && *p_ != close)
      return fail(p_, object ? "expected `,` or `}` in an object" : "expected `,` or `]` in a list");
    more = *p_++ == ',';
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      if (p_ < end_ && static_cast<std::size_t>(end_ - p_) < word.size() &&
          std::memcmp(p_, word.data(), static_cast<std::size_t>(end_ - p_)) == 0)
        return fail_eof("a literal");
      return fail(p_, "expected a value");
    }
    p_ += word.size();
    return true;
  }

  // A malformed \u escape at `esc`: the fault is its first bad digit, or the end of the text.
  bool fail_u_escape(const char* esc) {
    const char* digits = esc + 2;
    if (end_ - digits < 4) return fail_eof("an escape");
    int k = 0;
    while (k < 3 && support::hex::digit_value(digits[k]) >= 0) ++k;
    return fail(digits + k, "invalid \\u escape");
  }

  // p_ at the opening quote. A lone surrogate escape becomes U+FFFD.
  bool string(std::string& out) {
    ++p_;
    // Find the closing quote first: a text without escapes is one copy, one with escapes is
    // decoded into one allocation.
    const char* q = p_;
    bool escaped = false;
    for (;;) {
      q += plain_run(q, end_);
      if (q == end_) return fail_eof("a string");
      if (*q == '"') break;
      if (*q != '\\') break;  // a control byte: reported by the decoding loop below
      escaped = true;
      if (end_ - q < 2) return fail_eof("an escape");
      q += 2;
    }
    if (!escaped && *q == '"') {
      out.assign(p_, q);
      p_ = q + 1;
      return true;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(q - p_));
    for (;;) {
      std::size_t run = plain_run(p_, end_);
      out.append(p_, run);
      p_ += run;
      if (p_ == end_) return fail_eof("a string");
      char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\')
        return fail(p_, fmt::format("control character U+{:04X} must be escaped in a string",
                                    static_cast<unsigned>(static_cast<unsigned char>(c))));
      const char* esc = p_;
      ++p_;
      if (p_ == end_) return fail_eof("an escape");
      switch (*p_++) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          char32_t cp = 0;
          const std::size_t n = support::json_text::decode_u_escape(esc, end_, cp);
          if (n == 0) return fail_u_escape(esc);
          unicode::append_utf8(out, cp);
          p_ = esc + n;
          break;
        }
        default: return fail(esc, "invalid escape in a string");
      }
    }
  }

  // A number token at p_. Integers go to `integer`/`negative`; a fraction or exponent sets
  // `is_float`. `big` marks an integer outside the 64-bit ranges.
  struct Number {
    std::string_view lexeme;
    bool is_float = false;
    bool negative = false;
    bool big = false;
    std::uint64_t magnitude = 0;
  };

  bool number(Number& n) {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') {
      n.negative = true;
      ++p_;
    }
    if (p_ == end_) return fail_eof("a number");
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
        unsigned d = static_cast<unsigned>(*p_ - '0');
        if (n.magnitude > (std::numeric_limits<std::uint64_t>::max() - d) / 10) n.big = true;
        else n.magnitude = n.magnitude * 10 + d;
        ++p_;
      }
    } else {
      return fail(p_, "invalid number");
    }
    if (p_ < end_ && *p_ == '.') {
      n.is_float = true;
      ++p_;
      if (p_ == end_) return fail_eof("a number");
      if (!(*p_ >= '0' && *p_ <= '9')) return fail(p_, "invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      n.is_float = true;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_) return fail_eof("a number");
      if (!(*p_ >= '0' && *p_ <= '9')) return fail(p_, "invalid number");
      while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    }
    if (n.negative && n.magnitude > (std::uint64_t{1} << 63)) n.big = true;
    n.lexeme = std::string_view(start, static_cast<std::size_t>(p_ - start));
    return true;
  }

  static std::string float_text(std::string_view lexeme) {
    double v = 0;
    auto res = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
    if (res.ec != std::errc()) return std::string(lexeme);
    return fmt::format("{}", v);
  }

  // Consumes the value at p_ and names it the way type errors do.
  bool describe_here(std::string& found) {
    if (!value_ahead()) return false;
    switch (*p_) {
      case '"': {
        std::string s;
        if (!string(s)) return false;
        found = "string " + nlohmann::json(s).dump(-1, ' ', false,
                                                   nlohmann::json::error_handler_t::replace);
        return true;
      }
      case '{': found = "map"; return true;
      case '[': found = "sequence"; return true;
      case 't': found = "boolean `true`"; return literal("true");
      case 'f': found = "boolean `false`"; return literal("false");
      case 'n': found = "null"; return literal("null");
      default: {
        if (*p_ != '-' && !(*p_ >= '0' && *p_ <= '9')) return fail(p_, "expected a value");
        Number n;
        if (!number(n)) return false;
        found = n.is_float ? fmt::format("floating point `{}`", float_text(n.lexeme))
                           : fmt::format("integer `{}`", n.lexeme);
        return true;
      }
    }
  }

  // Skips one value of any shape, checking its syntax.
  bool skip_value(int depth = 0) {
    if (depth > kMaxSkipDepth) return fail(p_, "values nested too deeply");
    if (!value_ahead()) return false;
    char c = *p_;
    if (c == '"') {
      scratch_.clear();
      return string(scratch_);
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++p_;
      for (bool more = !empty_container(close); more;) {
        const char* key_at = nullptr;
        if (c == '{' && !object_key(scratch_, key_at)) return false;
        if (!skip_value(depth + 1) || !after_element(close, more)) return false;
      }
      return true;
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    if (c == 'n') return literal("null");
    if (c != '-' && !(c >= '0' && c <= '9')) return fail(p_, "expected a value");
    Number n;
    return number(n);
  }

  // ---- fields ----

  bool text(std::string& out) {
    if (!value_ahead()) return false;
    if (*p_ != '"') return fail_type(p_, "a string");
    return string(out);
  }

  bool flag(bool& out) {
    if (!value_ahead()) return false;
    if (*p_ == 't' || *p_ == 'f') {
      out = *p_ == 't';
      return literal(out ? "true" : "false");
    }
    return fail_type(p_, "a boolean");
  }

  template <class T>
  bool integer(T& out, IntKind kind) {
    if (!value_ahead()) return false;
    const char* at = p_;
    char c = *p_;
    if (!(c == '-' || (c >= '0' && c <= '9'))) return fail_type(at, expected_name(kind));
    Number n;
    if (!number(n)) return false;
    if (n.is_float)
      return fail(at, fmt::format("invalid type: floating point `{}`, expected {}",
                                  float_text(n.lexeme), expected_name(kind)));
    bool fits;
    if (n.big) {
      fits = false;
    } else if (n.negative && n.magnitude == 0) {
      fits = true;  // -0
    } else if (n.negative) {
      fits = std::is_signed_v<T> &&
             n.magnitude <= static_cast<std::uint64_t>(-static_cast<std::int64_t>(
                                std::numeric_limits<T>::min()));
    } else {
      fits = n.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    }
    if (!fits)
      return fail(at, fmt::format("invalid value: integer `{}`, expected {}", n.lexeme,
                                  expected_name(kind)));
    if (n.negative) {
      out = static_cast<T>(-static_cast<std::int64_t>(n.magnitude));
    } else {
      out = static_cast<T>(n.magnitude);
    }
    return true;
  }

  template <class T, class Read>
  bool optional_field(std::optional<T>& out, Read read) {
    skip_ws();
    if (p_ < end_ && *p_ == 'n') {
      out.reset();
      return literal("null");
    }
    T value{};
    if (!read(value)) return false;
    out = std::move(value);
    return true;
  }

  bool opt_text(std::optional<std::string>& out) {
    return optional_field(out, [&](std::string& v) { return text(v); });
  }

  // ---- records ----

  // A record in either JSON shape: an object of named fields, or an array of the field values
  // in `keys` order with at least `min` of them. `field(index)` reads one value; `required`
  // marks (bit per key) the fields an object must have.
  template <class Field>
  bool record(std::string_view name, std::span<const std::string_view> keys, std::size_t min,
              std::uint32_t required, Field field) {
    if (!value_ahead()) return false;
    if (*p_ != '{' && *p_ != '[') return fail_type(p_, fmt::format("struct {}", name));
    const char* at = p_++;
    if (*at == '[') return array_fields(name, min, keys.size(), field);
    std::uint32_t seen = 0;
    return object_fields(keys, seen, field) && missing_fields(at, keys, seen, required);
  }

  // Walks the keys of an object whose '{' is consumed. `field(index)` reads the value of a
  // known key; unknown keys are skipped. Duplicate keys are refused.
  template <class Field>
  bool object_fields(std::span<const std::string_view> keys, std::uint32_t& seen, Field field) {
    std::vector<std::string> unknown_seen;
    // One buffer for all keys: it is read only before the field's value is.
    std::string& key = key_;
    for (bool more = !empty_container('}'); more;) {
      const char* key_at = nullptr;
      if (!object_key(key, key_at)) return false;
      auto it = std::find(keys.begin(), keys.end(), std::string_view(key));
      if (it != keys.end()) {
        auto index = static_cast<std::size_t>(it - keys.begin());
        if (seen & (1u << index)) return fail(key_at, fmt::format("duplicate field `{}`", key));
        seen |= 1u << index;
        if (!field(index)) return false;
      } else {
        if (std::find(unknown_seen.begin(), unknown_seen.end(), key) != unknown_seen.end())
          return fail(key_at, fmt::format("duplicate field `{}`", key));
        unknown_seen.push_back(key);
        if (!skip_value()) return false;
      }
      if (!after_element('}', more)) return false;
    }
    return true;
  }

  bool missing_fields(const char* at, std::span<const std::string_view> keys, std::uint32_t seen,
                      std::uint32_t required) {
    for (std::size_t i = 0; i < keys.size(); ++i)
      if ((required & (1u << i)) && !(seen & (1u << i)))
        return fail(at, fmt::format("missing field `{}`", keys[i]));
    return true;
  }

  // Walks the elements of an array whose '[' is consumed: `element(index)` reads each of up to
  // `max` values; fewer than `min` or more than `max` is refused.
  template <class Element>
  bool array_fields(std::string_view name, std::size_t min, std::size_t max, Element element) {
    const char* at = p_ - 1;
    std::size_t count = 0;
    for (bool more = !empty_container(']'); more; ++count) {
      if (count == max) {
        // Count what is there for the message, checking its syntax on the way.
        for (; more; ++count)
          if (!skip_value() || !after_element(']', more)) return false;
        return fail(at, length_text(count, name, min, max));
      }
      if (!element(count) || !after_element(']', more)) return false;
    }
    if (count < min) return fail(at, length_text(count, name, min, max));
    return true;
  }

  static std::string length_text(std::size_t n, std::string_view name, std::size_t min,
                                 std::size_t max) {
    if (min == max)
      return fmt::format("invalid length {}, expected struct {} with {} elements", n, name, max);
    return fmt::format("invalid length {}, expected struct {} with {} to {} elements", n, name,
                       min, max);
  }

  // A JSON list of records read by `item`.
  template <class T, class Item>
  bool list(std::vector<T>& out, Item item) {
    out.clear();
    if (!value_ahead()) return false;
    if (*p_ != '[') return fail_type(p_, "a sequence");
    ++p_;
    for (bool more = !empty_container(']'); more;) {
      out.emplace_back();
      if (!item(out.back()) || !after_element(']', more)) return false;
    }
    return true;
  }

  // StoredCommandResult
  bool command_result(StoredCommandResult& r) {
    static constexpr std::string_view keys[] = {"success", "stdout",  "stderr",  "status_code",
                                                "cwd",     "state",   "message", "duration_ms"};
    auto field = [&](std::size_t i) -> bool {
      switch (i) {
        case 0: return flag(r.success);
        case 1: return text(r.stdout_text);
        case 2: return text(r.stderr_text);
        case 3:
          return optional_field(r.status_code,
                                [&](std::int32_t& v) { return integer(v, IntKind::I32); });
        case 4: return opt_text(r.cwd);
        case 5: return opt_text(r.state);
        case 6: return opt_text(r.message);
        default:
          return optional_field(r.duration_ms,
                                [&](std::uint64_t& v) { return integer(v, IntKind::U64); });
      }
    };
    return record("StoredCommandResult", keys, 3, 0b111, field);
  }

  // StoredChatMessage
  bool message(StoredChatMessage& m) {
    static constexpr std::string_view keys[] = {"role", "text", "command_executed",
                                                "command_result"};
    auto field = [&](std::size_t i) -> bool {
      switch (i) {
        case 0: return text(m.role);
        case 1: return text(m.text);
        case 2: return opt_text(m.command_executed);
        default:
          return optional_field(m.command_result,
                                [&](StoredCommandResult& r) { return command_result(r); });
      }
    };
    return record("StoredChatMessage", keys, 2, 0b11, field);
  }

  // ChatSession
  bool session(ChatSession& s) {
    static constexpr std::string_view keys[] = {"id", "title", "created_at", "updated_at",
                                                "messages"};
    auto field = [&](std::size_t i) -> bool {
      switch (i) {
        case 0: return text(s.id);
        case 1: return text(s.title);
        case 2: return integer(s.created_at, IntKind::U64);
        case 3: return integer(s.updated_at, IntKind::U64);
        default:
          return list(s.messages, [&](StoredChatMessage& m) { return message(m); });
      }
    };
    return record("ChatSession", keys, 5, 0b11111, field);
  }

  // ChatStore
  bool store_record(ChatStore& st) {
    static constexpr std::string_view keys[] = {"version", "active_id", "sessions"};
    auto field = [&](std::size_t i) -> bool {
      switch (i) {
        case 0: return integer(st.version, IntKind::U32);
        case 1: return opt_text(st.active_id);
        default: return list(st.sessions, [&](ChatSession& s) { return session(s); });
      }
    };
    return record("ChatStore", keys, 3, 0b101, field);
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string error_;
  const char* error_at_ = nullptr;
  std::string scratch_;
  std::string key_;
};
}  // namespace

std::expected<ChatStore, std::string> parse_store(std::string_view text) {
  ChatStore st;
  Reader reader(text);
  if (!reader.store(st)) return std::unexpected(reader.error_text(true));
  return st;
}

std::expected<StoredChatMessage, std::string> message_from_json(const nlohmann::json& value) {
  // Reading the value's own text keeps one set of rules for the file and the page's argument.
  std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  StoredChatMessage m;
  Reader reader(text);
  if (!reader.message_only(m)) return std::unexpected(reader.error_text(false));
  return m;
}

}  // namespace wrenly::chat_history
