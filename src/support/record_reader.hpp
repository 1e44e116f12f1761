#pragma once
// The strict record reader. A record is a JSON object of named fields (in any order; unknown
// keys skipped, a key given twice refused) or, where its shape allows, an array of the field
// values in their order. Fields are read by type with no coercion, and every fault is told in
// one set of texts ("invalid type: integer `5`, expected a string", "missing field `text`").
//
// Two sources feed the same field readers: TextSource reads a JSON text byte by byte (files;
// faults carry their line and column) and ValueSource walks a value nlohmann already parsed
// (the page's arguments). Records going out are support/record.hpp's.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace wrenly::support::record {

// ---- texts ----

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t count, std::string_view expected);
std::string missing_field(std::string_view key);
std::string duplicate_field(std::string_view key);

// Names a parsed value the way the texts do: null, boolean `true`, integer `5`, floating point
// `1.5`, string "x", sequence, map.
std::string describe(const nlohmann::json& value);

// How the texts name an integer type: u32, i32, u64, ...
template <class T>
constexpr std::string_view integer_name() {
  static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
  constexpr bool s = std::is_signed_v<T>;
  switch (sizeof(T)) {
    case 1: return s ? "i8" : "u8";
    case 2: return s ? "i16" : "u16";
    case 4: return s ? "i32" : "u32";
    default: return s ? "i64" : "u64";
  }
}

// ---- shapes ----

// A record's fields and the forms it may take.
struct Shape {
  std::string_view name = {};                   // as type faults name it: "struct ChatStore"
  std::span<const std::string_view> keys = {};  // the fields in order (at most 32)
  std::uint32_t required = 0;                   // a bit per key that an object must hold
  bool arrays = true;                           // the array of field values is accepted too
  std::size_t min_elements = 0;                 // ... with at least this many
  std::string_view short_array = {};            // what a too short array is told to be
  std::string_view long_array = {};             // what a too long one is told to be
};

enum class Token { String, Number, True, False, Null, Object, Array, Other };

// An integer or the mark of a fraction; `big` marks an integer outside the 64-bit ranges.
struct Number {
  bool is_float = false;
  bool negative = false;
  bool big = false;
  std::uint64_t magnitude = 0;
};

// ---- sources ----

// A JSON text, read in place. The text must be valid UTF-8.
class TextSource {
public:
  using Mark = const char*;

  explicit TextSource(std::string_view text)
      : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  Mark mark() const { return p_; }
  // Skips white space before a value; there must be one.
  bool value_ahead() {
    skip_ws();
    return p_ != end_ || fail_eof("a value");
  }
  // What the value ahead is; value_ahead() first.
  Token peek() const;

  bool string(std::string& out);
  bool boolean(bool& out);
  bool null() { return literal("null"); }
  bool number(Number& n);
  // The last number read, as faults name it.
  std::string number_found() const;
  // Skips one value of any shape, checking its syntax.
  bool skip(int depth = 0);

  // Consumes `{` or `[`; `more` tells whether anything is inside.
  bool enter(bool& more);
  // An object member's key and its `:`; the view lives until the next key is read.
  bool key(std::string_view& key, Mark& at);
  // The `,` after an element (sets `more`) or the closing bracket (clears it).
  bool next(bool object, bool& more);

  bool fail(Mark at, std::string message);
  // The value ahead is of the wrong type.
  bool fail_type(std::string_view expected);
  // Nothing but white space is left.
  bool at_end();
  // The fault, with its line and column when `with_position`.
  std::string error_text(bool with_position = true) const;

private:
  void skip_ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }
  bool fail_eof(const char* what);
  bool fail_u_escape(const char* esc);
  bool literal(std::string_view word);
  bool describe_here(std::string& found);

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string error_;
  const char* error_at_ = nullptr;
  std::string_view last_number_;
  std::string key_;
  std::string scratch_;
};

// A value nlohmann parsed. Its objects hold each key once, in the library's order.
class ValueSource {
public:
  using Mark = int;

  explicit ValueSource(const nlohmann::json& value) : value_(&value) {}

  Mark mark() const { return 0; }
  bool value_ahead() { return true; }
  Token peek() const;

  bool string(std::string& out) {
    out = value_->get_ref<const std::string&>();
    return true;
  }
  bool boolean(bool& out) {
    out = value_->get<bool>();
    return true;
  }
  bool null() { return true; }
  bool number(Number& n);
  std::string number_found() const { return describe(*value_); }
  bool skip() { return true; }

  bool enter(bool& more);
  bool key(std::string_view& key, Mark& at);
  bool next(bool object, bool& more);

  bool fail(Mark, std::string message) {
    error_ = std::move(message);
    return false;
  }
  bool fail_type(std::string_view expected) { return fail(0, invalid_type(describe(*value_), expected)); }
  bool at_end() { return true; }
  std::string error_text(bool = false) const { return error_; }

private:
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator at;
  };
  const nlohmann::json* value_;  // the value ahead
  std::vector<Frame> frames_;
  std::string error_;
};

// ---- field readers ----

template <class Source>
class Reader {
public:
  explicit Reader(Source& source) : src_(source) {}

  Source& source() { return src_; }

  bool text(std::string& out) {
    if (!src_.value_ahead()) return false;
    if (src_.peek() != Token::String) return src_.fail_type("a string");
    return src_.string(out);
  }

  bool flag(bool& out) {
    if (!src_.value_ahead()) return false;
    Token t = src_.peek();
    if (t != Token::True && t != Token::False) return src_.fail_type("a boolean");
    return src_.boolean(out);
  }

  // A whole number in the range of T.
  template <class T>
  bool integer(T& out) {
    constexpr std::string_view name = integer_name<T>();
    if (!src_.value_ahead()) return false;
    const auto at = src_.mark();
    if (src_.peek() != Token::Number) return src_.fail_type(name);
    Number n;
    if (!src_.number(n)) return false;
    if (n.is_float) return src_.fail(at, invalid_type(src_.number_found(), name));
    bool fits;
    if (n.big) {
      fits = false;
    } else if (n.negative && n.magnitude == 0) {
      fits = true;  // -0
    } else if (n.negative) {
      if constexpr (std::is_signed_v<T>)
        fits = n.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()) + 1;
      else
        fits = false;
    } else {
      fits = n.magnitude <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    }
    if (!fits) return src_.fail(at, invalid_value(src_.number_found(), name));
    out = n.negative ? static_cast<T>(0 - n.magnitude) : static_cast<T>(n.magnitude);
    return true;
  }

  // null reads as absent; anything else as `read` reads it.
  template <class T, class Read>
  bool nullable(std::optional<T>& out, Read read) {
    if (!src_.value_ahead()) return false;
    if (src_.peek() == Token::Null) {
      out.reset();
      return src_.null();
    }
    T value{};
    if (!read(value)) return false;
    out = std::move(value);
    return true;
  }

  bool nullable_text(std::optional<std::string>& out) {
    return nullable(out, [&](std::string& v) { return text(v); });
  }

  template <class T>
  bool nullable_integer(std::optional<T>& out) {
    return nullable(out, [&](T& v) { return integer(v); });
  }

  // A JSON list, each element read by `item`.
  template <class T, class Item>
  bool list(std::vector<T>& out, Item item) {
    out.clear();
    if (!src_.value_ahead()) return false;
    if (src_.peek() != Token::Array) return src_.fail_type("a sequence");
    bool more = false;
    if (!src_.enter(more)) return false;
    while (more) {
      out.emplace_back();
      if (!item(out.back()) || !src_.next(false, more)) return false;
    }
    return true;
  }

  // A record of `shape`; `field(index)` reads the value of the field at that index.
  template <class Field>
  bool record(const Shape& shape, Field field) {
    if (!src_.value_ahead()) return false;
    const Token t = src_.peek();
    if (t == Token::Array && shape.arrays) return array_fields(shape, field);
    if (t != Token::Object) return src_.fail_type(shape.name);
    const auto at = src_.mark();
    std::uint32_t seen = 0;
    if (!object_fields(shape.keys, seen, field)) return false;
    for (std::size_t i = 0; i < shape.keys.size(); ++i)
      if ((shape.required & (1u << i)) && !(seen & (1u << i)))
        return src_.fail(at, missing_field(shape.keys[i]));
    return true;
  }

  bool skip() { return src_.skip(); }
  bool at_end() { return src_.at_end(); }

private:
  template <class Field>
  bool object_fields(std::span<const std::string_view> keys, std::uint32_t& seen, Field& field) {
    std::vector<std::string> unknown;
    bool more = false;
    if (!src_.enter(more)) return false;
    while (more) {
      std::string_view key;
      typename Source::Mark key_at{};
      if (!src_.key(key, key_at)) return false;
      auto it = std::find(keys.begin(), keys.end(), key);
      if (it != keys.end()) {
        const auto index = static_cast<std::size_t>(it - keys.begin());
        if (seen & (1u << index)) return src_.fail(key_at, duplicate_field(key));
        seen |= 1u << index;
        if (!field(index)) return false;
      } else {
        if (std::find(unknown.begin(), unknown.end(), key) != unknown.end())
          return src_.fail(key_at, duplicate_field(key));
        unknown.emplace_back(key);
        if (!src_.skip()) return false;
      }
      if (!src_.next(true, more)) return false;
    }
    return true;
  }

  template <class Field>
  bool array_fields(const Shape& shape, Field& field) {
    const auto at = src_.mark();
    const std::size_t max = shape.keys.size();
    std::size_t count = 0;
    bool more = false;
    if (!src_.enter(more)) return false;
    for (; more; ++count) {
      if (count == max) {
        // Count what is there for the text, checking its syntax on the way.
        for (; more; ++count)
          if (!src_.skip() || !src_.next(false, more)) return false;
        return src_.fail(at, invalid_length(count, shape.long_array));
      }
      if (!field(count) || !src_.next(false, more)) return false;
    }
    if (count < shape.min_elements) return src_.fail(at, invalid_length(count, shape.short_array));
    return true;
  }

  Source& src_;
};

// Reads a whole JSON text with `read(reader)`; only white space may follow. The fault carries
// its line and column.
template <class Read>
std::expected<void, std::string> read_text(std::string_view text, Read&& read) {
  TextSource source(text);
  Reader<TextSource> reader(source);
  if (!read(reader) || !reader.at_end()) return std::unexpected(source.error_text(true));
  return {};
}

// Reads a parsed value with `read(reader)`.
template <class Read>
std::expected<void, std::string> read_value(const nlohmann::json& value, Read&& read) {
  ValueSource source(value);
  Reader<ValueSource> reader(source);
  if (!read(reader)) return std::unexpected(source.error_text());
  return {};
}

}  // namespace wrenly::support::record
