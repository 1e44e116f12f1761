#include "chats/chat_history.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host/app_handle.hpp"
#include "host/command_table.hpp"
#include "support/fsutil.hpp"
#include "support/json_args.hpp"
#include "support/unicode.hpp"

namespace wrenly::chat_history {
namespace {

namespace sfs = support::fs;
namespace unicode = support::unicode;
using namespace std::string_view_literals;

constexpr std::size_t kTitleLimit = 48;
constexpr std::size_t kPreviewLimit = 60;
constexpr std::string_view kEllipsis = "\u2026";
constexpr std::string_view kNewChatTitle = "New chat";
constexpr int kMaxSkipDepth = 256;

// ---------------------------------------------------------------------------------------------
// Byte scanning helpers (sixteen or eight bytes at a time).

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

inline std::uint64_t load8(const char* p) {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Nonzero when some byte of v is zero (exact for the lowest such byte, which is all we use).
inline std::uint64_t zero_byte(std::uint64_t v) { return (v - kOnes) & ~v & kHighs; }

// Nonzero when some byte is '"', '\\' or below 0x20; the lowest flagged byte is the first such.
inline std::uint64_t special_byte(std::uint64_t v) {
  std::uint64_t quote = zero_byte(v ^ (kOnes * '"'));
  std::uint64_t slash = zero_byte(v ^ (kOnes * '\\'));
  std::uint64_t ctrl = (v - kOnes * 0x20) & ~v & kHighs;
  return quote | slash | ctrl;
}

inline bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Offset of the first '"', '\\' or control byte at or after p, or end - p.
inline std::size_t scan_plain(const char* p, const char* end) {
  const char* start = p;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i below = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i ctrl = _mm_cmpeq_epi8(_mm_min_epu8(v, below), v);  // unsigned v <= 0x1F
    __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, slash)), ctrl);
    if (int mask = _mm_movemask_epi8(hit))
      return static_cast<std::size_t>(p - start) + static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    // A flag above the lowest one may be a borrow artefact; the lowest one is always exact.
    if (std::uint64_t hit = special_byte(load8(p)))
      return static_cast<std::size_t>(p - start) + (std::countr_zero(hit) >> 3);
    p += 8;
  }
  while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return static_cast<std::size_t>(p - start);
}

// ---------------------------------------------------------------------------------------------
// Text

std::string_view first_line(std::string_view s) {
  std::size_t lf = s.find('\n');
  if (lf == std::string_view::npos) return s;
  std::string_view line = s.substr(0, lf);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The text when it has at most `limit` scalars, else its first `limit` scalars and "…".
std::string cut_scalars(std::string_view s, std::size_t limit) {
  std::string_view head = unicode::first_chars(s, limit);
  if (head.size() == s.size()) return std::string(s);
  std::string out(head);
  out += kEllipsis;
  return out;
}

// ---------------------------------------------------------------------------------------------
// The strict reader: decodes records straight from the text.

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

  bool hex4(std::uint32_t& out) {
    if (end_ - p_ < 4) return fail_eof("an escape");
    out = 0;
    for (int k = 0; k < 4; ++k) {
      char c = p_[k];
      std::uint32_t d;
      if (c >= '0' && c <= '9') d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') d = static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail(p_ + k, "invalid \\u escape");
      out = (out << 4) | d;
    }
    p_ += 4;
    return true;
  }

  // p_ at the opening quote. A lone surrogate escape becomes U+FFFD.
  bool string(std::string& out) {
    ++p_;
    // Find the closing quote first: a text without escapes is one copy, one with escapes is
    // decoded into one allocation.
    const char* q = p_;
    bool escaped = false;
    for (;;) {
      q += scan_plain(q, end_);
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
      std::size_t run = scan_plain(p_, end_);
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
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            std::uint32_t low = 0;
            if (end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
              const char* mark = p_;
              p_ += 2;
              if (!hex4(low)) return false;
              if (low >= 0xDC00 && low <= 0xDFFF) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
              } else {
                p_ = mark;  // not a pair: the next escape stands on its own
                cp = 0xFFFD;
              }
            } else {
              cp = 0xFFFD;
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            cp = 0xFFFD;
          }
          unicode::append_utf8(out, cp);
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

// ---------------------------------------------------------------------------------------------
// The pretty writer.

void escape_into(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    std::size_t run = scan_plain(p, end);
    out.append(p, run);
    p += run;
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out.append("\\\""sv); break;
      case '\\': out.append("\\\\"sv); break;
      case '\b': out.append("\\b"sv); break;
      case '\f': out.append("\\f"sv); break;
      case '\n': out.append("\\n"sv); break;
      case '\r': out.append("\\r"sv); break;
      case '\t': out.append("\\t"sv); break;
      default: {
        static constexpr char hex[] = "0123456789abcdef";
        char buf[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
        out.append(buf, 6);
      }
    }
  }
  out.push_back('"');
}

// Where one session's text lies in a store text this process wrote. A session's text does not
// depend on its place in the list, so an unchanged session can be copied into the next text.
struct SessionSpan {
  std::string id;
  std::size_t offset = 0;
  std::size_t size = 0;  // 0: not reusable
};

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
      if (old && old->size && old->id == s.id && old->offset + old->size <= old_text.size())
        out_.append(old_text.substr(old->offset, old->size));
      else
        session(s, 2);
      if (spans) spans->push_back({s.id, start, out_.size() - start});
    });
    close(0, '}');
  }

private:
  void indent(int level) {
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
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, res.ptr);
  }
  void text(std::string_view s) { escape_into(out_, s); }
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

// ---------------------------------------------------------------------------------------------
// Sessions

using error::WrenlyError;

WrenlyError not_found(const std::string& id) {
  return error::internal("Chat session not found: " + id);
}

ChatSession* find_session(ChatStore& st, std::string_view id) {
  for (auto& s : st.sessions)
    if (s.id == id) return &s;
  return nullptr;
}

bool has_session(const ChatStore& st, std::string_view id) {
  return std::any_of(st.sessions.begin(), st.sessions.end(),
                     [&](const ChatSession& s) { return s.id == id; });
}

ChatSession default_session(const ChatStore& st, const Clock& clock) {
  ChatSession s;
  s.id = new_session_id(st, clock());
  std::uint64_t now = clock();
  s.title = std::string(kNewChatTitle);
  s.created_at = now;
  s.updated_at = now;
  s.messages = default_welcome_messages();
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public: text forms

const Clock& system_clock() {
  static const Clock clock = [] {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(secs);
  };
  return clock;
}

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
  nlohmann::ordered_json j = {{"active_id", nullptr}, {"sessions", std::move(sessions)}};
  if (st.active_id) j["active_id"] = *st.active_id;
  return j;
}

// ---------------------------------------------------------------------------------------------
// Public: storage

std::expected<std::filesystem::path, WrenlyError> chats_dir(const host::AppHandle& app) {
  auto data = app.app_data_dir();
  if (!data) return std::unexpected(error::fs("Could not resolve app data directory.", data.error()));
  return *data / "wrenly" / "chats";
}

namespace {

// The file's bytes, or nullopt when there is no file.
std::expected<std::optional<std::string>, WrenlyError> read_store_text(
    const std::filesystem::path& dir) {
  if (auto made = sfs::create_private_dirs(dir); !made)
    return std::unexpected(error::fs("Could not create chat storage directory.", made.error()));
  auto bytes = sfs::read_file(dir / kStoreFileName);
  if (!bytes) return std::unexpected(error::fs("Could not read chat store.", bytes.error()));
  return std::move(*bytes);
}

std::expected<ChatStore, WrenlyError> parse_store_text(std::string_view text) {
  if (auto bad = unicode::first_invalid_utf8(text))
    return std::unexpected(error::fs(
        "Could not read chat store.",
        fmt::format("stream did not contain valid UTF-8 (byte offset {})", *bad)));
  auto store = parse_store(text);
  if (!store) return std::unexpected(error::fs("Chat store file is corrupted.", store.error()));
  return std::move(*store);
}

std::expected<void, WrenlyError> write_store_file(const std::filesystem::path& dir,
                                                 std::string_view text) {
  if (auto made = sfs::create_private_dirs(dir); !made)
    return std::unexpected(error::fs("Could not create chat storage directory.", made.error()));
  if (auto written = sfs::write_file_atomic(dir / kStoreFileName, text, 0600); !written)
    return std::unexpected(error::fs("Could not save chat store.", written.error()));
  return {};
}

}  // namespace

std::expected<ChatStore, WrenlyError> load_store(const std::filesystem::path& dir) {
  auto text = read_store_text(dir);
  if (!text) return std::unexpected(text.error());
  if (!*text) return ChatStore{};
  return parse_store_text(**text);
}

std::expected<void, WrenlyError> save_store(const std::filesystem::path& dir,
                                           const ChatStore& store) {
  return write_store_file(dir, write_store(store));
}

// ---------------------------------------------------------------------------------------------
// Public: session rules

std::vector<StoredChatMessage> default_welcome_messages() {
  StoredChatMessage m;
  m.role = "assistant";
  m.text =
      "Hey \u2014 I'm Wrenly \U0001F999 I watch your active window and clipboard, run safe shell "
      "commands, and help you automate. What's on your mind?";
  return {std::move(m)};
}

std::string new_session_id(const ChatStore& store, std::uint64_t secs) {
  std::string base = fmt::format("chat-{}", secs);
  if (!has_session(store, base)) return base;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = fmt::format("{}-{}", base, n);
    if (!has_session(store, candidate)) return candidate;
  }
}

void ensure_default_session(ChatStore& store, const Clock& clock) {
  if (!store.sessions.empty()) return;
  store.sessions.push_back(default_session(store, clock));
  store.active_id = store.sessions.back().id;
}

std::string title_for(const std::vector<StoredChatMessage>& messages) {
  for (const auto& m : messages) {
    if (m.role != "user") continue;
    std::string_view t = unicode::trim(m.text);
    if (t.empty()) continue;
    return cut_scalars(first_line(t), kTitleLimit);
  }
  return std::string(kNewChatTitle);
}

ChatSessionSummary to_summary(const ChatSession& s) {
  ChatSessionSummary out{s.id, s.title, s.updated_at, {}};
  for (auto it = s.messages.rbegin(); it != s.messages.rend(); ++it) {
    if (it->role != "user" && it->role != "assistant") continue;
    std::string_view t = unicode::trim(it->text);
    if (t.empty()) continue;
    out.preview = cut_scalars(first_line(t), kPreviewLimit);
    break;
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Public: commands

namespace {

// The text of the store file as this process last read or wrote it, with the store it holds.
// Every command still reads the whole file; only when the file holds exactly that text is the
// parse skipped, so what a command sees is always what the file says. For a text this process
// wrote, the memo also knows where each session lies, so a save re-encodes only the sessions
// the command changed.
class StoreMemo {
public:
  struct Loaded {
    ChatStore store;
    std::vector<SessionSpan> spans;  // parallel to store.sessions; empty when not known
  };

  // The store in `dir`, read by the file rules.
  std::expected<Loaded, WrenlyError> load(const std::filesystem::path& dir) {
    auto bytes = read_store_text(dir);
    if (!bytes) return std::unexpected(bytes.error());
    const std::filesystem::path file = dir / kStoreFileName;
    if (!*bytes) {
      forget();
      return Loaded{};
    }
    if (has_store_ && file == file_ && **bytes == text_) {
      has_store_ = false;
      return Loaded{std::move(store_), spans_};
    }
    forget();
    auto store = parse_store_text(**bytes);
    if (!store) return std::unexpected(store.error());
    file_ = file;
    text_ = std::move(**bytes);
    return Loaded{std::move(*store), {}};
  }

  // Takes back a store that `load` handed out and the command left unchanged.
  void put_back(const std::filesystem::path& dir, ChatStore store) {
    if (file_ != dir / kStoreFileName) return;
    store_ = std::move(store);
    has_store_ = true;
  }

  // Writes the store; `spans` are those `load` gave, adjusted to the command's changes.
  std::expected<void, WrenlyError> save(const std::filesystem::path& dir, ChatStore store,
                                        const std::vector<SessionSpan>& spans) {
    const std::filesystem::path file = dir / kStoreFileName;
    const bool reuse = file == file_ && !spans.empty();
    std::string text;
    text.reserve(std::max(size_hint(store), reuse ? text_.size() + 4096 : 0));
    std::vector<SessionSpan> new_spans;
    Writer(text).store(store, reuse ? std::string_view(text_) : std::string_view(),
                       reuse ? &spans : nullptr, &new_spans);
    auto written = write_store_file(dir, text);
    forget();
    if (!written) return std::unexpected(written.error());
    file_ = file;
    text_ = std::move(text);
    spans_ = std::move(new_spans);
    store_ = std::move(store);
    has_store_ = true;
    return {};
  }

private:
  void forget() {
    file_.clear();
    text_ = std::string();
    spans_.clear();
    store_ = ChatStore{};
    has_store_ = false;
  }

  std::filesystem::path file_;
  std::string text_;
  std::vector<SessionSpan> spans_;
  ChatStore store_;
  bool has_store_ = false;
};

// Chat commands run one at a time on the command lane; the lock keeps direct callers on other
// threads from sharing the memo.
struct Shared {
  std::mutex mutex;
  StoreMemo memo;
};

Shared& shared() {
  static Shared s;
  return s;
}

// What a command works on: the folder and the store read from it, with an active id that names
// no session treated as unset, and the memo the store goes back to.
struct Open {
  StoreMemo& memo;
  std::filesystem::path dir;
  ChatStore store;
  std::vector<SessionSpan> spans;            // see StoreMemo; kept in step with store.sessions
  std::optional<std::string> stored_active;  // the active id as the file has it

  // Returns the unchanged store to the memo exactly as it was read.
  void put_back() {
    store.active_id = std::move(stored_active);
    memo.put_back(dir, std::move(store));
  }
  // The store is unchanged: the session `id` is not in it.
  std::unexpected<WrenlyError> missing(const std::string& id) {
    put_back();
    return std::unexpected(not_found(id));
  }
  std::expected<void, WrenlyError> save() { return memo.save(dir, std::move(store), spans); }
  // Saves the changed store; `reply` is the command's answer once that worked.
  template <class T>
  std::expected<T, WrenlyError> saved(T reply) {
    if (auto written = save(); !written) return std::unexpected(written.error());
    return reply;
  }
};

// Runs one command on the store, under the lock; `command(open)` gives the reply.
template <class T, class Command>
std::expected<T, WrenlyError> with_store(const host::AppHandle& app, Command command) {
  auto& [mutex, memo] = shared();
  std::lock_guard lock(mutex);
  auto dir = chats_dir(app);
  if (!dir) return std::unexpected(dir.error());
  auto loaded = memo.load(*dir);
  if (!loaded) return std::unexpected(loaded.error());
  Open open{memo, std::move(*dir), std::move(loaded->store), std::move(loaded->spans), {}};
  open.stored_active = open.store.active_id;
  if (open.store.active_id && !has_session(open.store, *open.store.active_id))
    open.store.active_id.reset();
  return command(open);
}

}  // namespace

std::expected<ChatStoreState, WrenlyError> get_chat_store(const host::AppHandle& app,
                                                          const Clock& clock) {
  return with_store<ChatStoreState>(app, [&](Open& open) {
    ChatStore& st = open.store;
    ensure_default_session(st, clock);
    if (!st.active_id) st.active_id = st.sessions.front().id;

    ChatStoreState reply;
    reply.active_id = st.active_id;
    reply.sessions.reserve(st.sessions.size());
    for (const auto& s : st.sessions) reply.sessions.push_back(to_summary(s));
    std::stable_sort(reply.sessions.begin(), reply.sessions.end(),
                     [](const ChatSessionSummary& a, const ChatSessionSummary& b) {
                       return a.updated_at > b.updated_at;
                     });
    return open.saved(std::move(reply));
  });
}

std::expected<ChatSession, WrenlyError> load_chat_session(const host::AppHandle& app,
                                                          const std::string& id) {
  return with_store<ChatSession>(app, [&](Open& open) -> std::expected<ChatSession, WrenlyError> {
    const ChatSession* s = find_session(open.store, id);
    if (!s) return open.missing(id);
    ChatSession reply = *s;
    open.put_back();
    return reply;
  });
}

std::expected<ChatSessionSummary, WrenlyError> save_chat_session(
    const host::AppHandle& app, const std::string& id, std::vector<StoredChatMessage> messages,
    const Clock& clock) {
  using Reply = std::expected<ChatSessionSummary, WrenlyError>;
  return with_store<ChatSessionSummary>(app, [&](Open& open) -> Reply {
    std::uint64_t now = clock();
    std::string title = title_for(messages);
    ChatSession* s = find_session(open.store, id);
    if (!s) return open.missing(id);
    if (auto i = static_cast<std::size_t>(s - open.store.sessions.data()); i < open.spans.size())
      open.spans[i].size = 0;  // re-encode this one
    s->messages = std::move(messages);
    s->title = std::move(title);
    s->updated_at = now;
    open.store.active_id = id;
    return open.saved(to_summary(*s));
  });
}

std::expected<ChatSession, WrenlyError> create_chat_session(const host::AppHandle& app,
                                                            const Clock& clock) {
  return with_store<ChatSession>(app, [&](Open& open) {
    ChatStore& st = open.store;
    st.sessions.push_back(default_session(st, clock));
    st.active_id = st.sessions.back().id;
    return open.saved(st.sessions.back());
  });
}

std::expected<ChatSession, WrenlyError> delete_chat_session(const host::AppHandle& app,
                                                            const std::string& id,
                                                            const Clock& clock) {
  return with_store<ChatSession>(app, [&](Open& open) -> std::expected<ChatSession, WrenlyError> {
    ChatStore& st = open.store;
    auto it = std::find_if(st.sessions.begin(), st.sessions.end(),
                           [&](const ChatSession& s) { return s.id == id; });
    if (it == st.sessions.end()) return open.missing(id);
    if (auto i = static_cast<std::size_t>(it - st.sessions.begin()); i < open.spans.size())
      open.spans.erase(open.spans.begin() + static_cast<std::ptrdiff_t>(i));
    st.sessions.erase(it);
    ensure_default_session(st, clock);
    if (!st.active_id) return std::unexpected(error::internal("No active chat session."));
    if (*st.active_id == id) st.active_id = st.sessions.back().id;
    const ChatSession* active = find_session(st, *st.active_id);
    if (!active)
      return std::unexpected(error::internal("Active chat session is missing from store."));
    return open.saved(*active);
  });
}

std::expected<void, WrenlyError> set_active_chat_session(const host::AppHandle& app,
                                                        const std::string& id) {
  return with_store<void>(app, [&](Open& open) -> std::expected<void, WrenlyError> {
    if (!has_session(open.store, id)) return open.missing(id);
    open.store.active_id = id;
    return open.save();
  });
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

namespace args = support::args;

template <class T>
host::CommandResult reply(std::expected<T, WrenlyError> result) {
  if (!result) return std::unexpected(error::into_invoke_err(result.error()));
  if constexpr (std::is_void_v<T>) {
    return nlohmann::json(nullptr);
  } else {
    return to_json(*result);
  }
}

std::expected<nlohmann::json, std::string> read_message_arg(const nlohmann::json& value) {
  auto m = message_from_json(value);
  if (!m) return std::unexpected(m.error());
  return to_json(*m);
}

}  // namespace

void register_commands(host::CommandTable& table) {
  using host::Lane;
  table.add({"get_chat_store", Lane::Command, {}, {},
             [](host::AppHandle& app, const args::Args&) { return reply(get_chat_store(app)); }});
  table.add({"load_chat_session", Lane::Command, {args::text("id")}, {},
             [](host::AppHandle& app, const args::Args& a) {
               return reply(load_chat_session(app, a.text("id")));
             }});
  table.add({"save_chat_session", Lane::Command,
             {args::text("id"), args::record_list("messages", read_message_arg)}, {},
             [](host::AppHandle& app, const args::Args& a) -> host::CommandResult {
               std::vector<StoredChatMessage> messages;
               const nlohmann::json& records = a.records("messages");
               messages.reserve(records.size());
               for (const auto& r : records) {
                 auto m = message_from_json(r);
                 if (!m) return std::unexpected(m.error());
                 messages.push_back(std::move(*m));
               }
               return reply(save_chat_session(app, a.text("id"), std::move(messages)));
             }});
  table.add({"create_chat_session", Lane::Command, {}, {},
             [](host::AppHandle& app, const args::Args&) {
               return reply(create_chat_session(app));
             }});
  table.add({"delete_chat_session", Lane::Command, {args::text("id")}, {},
             [](host::AppHandle& app, const args::Args& a) {
               return reply(delete_chat_session(app, a.text("id")));
             }});
  table.add({"set_active_chat_session", Lane::Command, {args::text("id")}, {},
             [](host::AppHandle& app, const args::Args& a) {
               return reply(set_active_chat_session(app, a.text("id")));
             }});
}

}  // namespace wrenly::chat_history
