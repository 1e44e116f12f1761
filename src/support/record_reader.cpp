/*
 * Two cursors with one interface, one over JSON text and one over a parsed nlohmann value, plus
 * the wording of the faults they raise. The reader templates call value_ahead(), then peek(), then
 * the read that matches the token; several reads rely on that order and do not check again. A
 * container is walked with enter(), then key() for an object, the value and next(), until `more`
 * is false. A failing step stores its message and returns false. The caller must stop there, since
 * the cursor may stand in the middle of a value.
 */
#include "support/record_reader.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "support/hex.hpp"
#include "support/json_escapes.hpp"
#include "support/json_text.hpp"
#include "support/unicode.hpp"

namespace wrenly::support::record {

namespace {

using json_text::plain_run;

// Bounds the recursion of TextSource::skip(), so deeply nested input ends in a fault instead of
// exhausting the stack. The outermost value has depth 0: a value inside 256 containers is still
// read, one inside 257 is refused.
constexpr int kMaxSkipDepth = 256;

// Shortest round-trip digits written out positionally (never with an exponent), with ".0"
// appended when the result has no decimal point: 5.0 -> "5.0", 1e-7 -> "0.0000001".
std::string format_float(double v) {
  // NaN and infinity have no exponent to split off, so they must leave before the parsing below.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";

  char buf[64];
  // The shortest digits that read back need at most 24 characters, as in
  // "-1.7976931348623157e+308", so buf has room for any finite double.
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));

  std::string out;
  if (!sci.empty() && sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_pos + 1);
  // from_chars accepts a minus sign but no plus; with the plus left on, parsing would fail and the
  // exponent would stay 0.
  if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  // Scientific form has one digit before its point, hence the 1. 12.5 arrives as "1.25e+01":
  // digits "125", point 2, so "12" + "." + "5". 1e-7 gives digits "1" and point -6, so six zeros
  // go between "0." and the 1.
  const long point = static_cast<long>(exponent) + 1;  // digits before the decimal point
  const long n = static_cast<long>(digits.size());
  if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
    out += ".0";
  } else if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

// A fraction as the file's faults show it: the shortest digits that read back ("5" for 5.0).
std::string float_text(std::string_view lexeme) {
  double v = 0;
  auto res = std::from_chars(lexeme.data(), lexeme.data() + lexeme.size(), v);
  // A number outside the range of double, such as 1e999, is shown as it was written.
  if (res.ec != std::errc()) return std::string(lexeme);
  return fmt::format("{}", v);
}

std::string json_quoted(std::string_view s) {
  std::string out;
  json_text::append_quoted(out, s);
  return out;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// ---- texts ----

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

// ValueSource words its type faults and numbers through this. Fractions differ between the
// sources: 5.0 is told as `5.0` here, but as `5` from a text, which goes through float_text().
std::string describe(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return "null";
    case json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", format_float(value.get<double>()));
    case json::value_t::string:
      // By default dump() throws on invalid UTF-8; replacing the bad bytes keeps the wording of a
      // fault from raising an exception.
      return "string " + value.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
  }
  return "null";
}

// ---- TextSource ----

Token TextSource::peek() const {
  // Reads *p_ without an end check and goes by the first byte alone: "nope" is Null here and is
  // refused only when literal() compares the whole word.
  switch (*p_) {
    case '"': return Token::String;
    case '{': return Token::Object;
    case '[': return Token::Array;
    case 't': return Token::True;
    case 'f': return Token::False;
    case 'n': return Token::Null;
    default: return *p_ == '-' || is_digit(*p_) ? Token::Number : Token::Other;
  }
}

// Returns false so that callers can write `return fail(...)`. A second call overwrites the first
// fault, so callers must return at once to keep it.
bool TextSource::fail(Mark at, std::string message) {
  error_ = std::move(message);
  error_at_ = at;
  return false;
}

bool TextSource::fail_eof(const char* what) {
  return fail(end_, fmt::format("unexpected end of input while reading {}", what));
}

bool TextSource::fail_type(std::string_view expected) {
  // Taken before describe_here(), which moves p_ past a scalar; the fault has to point at the
  // start of the value.
  const char* at = p_;
  std::string found;
  if (!describe_here(found)) return false;  // a syntax fault in that value is told instead
  return fail(at, invalid_type(found, expected));
}

bool TextSource::at_end() {
  skip_ws();
  return p_ == end_ || fail(p_, "trailing characters after the value");
}

std::string TextSource::error_text(bool with_position) const {
  if (!with_position) return error_;
  std::size_t line = 1;
  const char* line_start = begin_;
  for (const char* q = begin_; q < error_at_; ++q)
    if (*q == '\n') {
      ++line;
      line_start = q + 1;
    }
  std::size_t column = 1;
  // UTF-8 continuation bytes (10xxxxxx) are not counted, so the column is in code points: just
  // after a leading two-byte "é" it is 2, not 3.
  for (const char* q = line_start; q < error_at_; ++q)
    if ((static_cast<unsigned char>(*q) & 0xC0) != 0x80) ++column;
  return fmt::format("{} at line {} column {}", error_, line, column);
}

// Compares no more than the word itself: "truex" passes here, and the x is refused by the next()
// or at_end() that follows.
bool TextSource::literal(std::string_view word) {
  const auto left = static_cast<std::size_t>(end_ - p_);
  if (left < word.size() || std::memcmp(p_, word.data(), word.size()) != 0) {
    // "tru" at the very end is a literal cut short and told as such, while "trx" is no value at
    // all.
    if (left > 0 && left < word.size() && std::memcmp(p_, word.data(), left) == 0)
      return fail_eof("a literal");
    return fail(p_, "expected a value");
  }
  p_ += word.size();
  return true;
}

bool TextSource::boolean(bool& out) {
  out = *p_ == 't';
  return literal(out ? "true" : "false");
}

bool TextSource::fail_u_escape(const char* esc) {
  const char* digits = esc + 2;
  if (end_ - digits < 4) return fail_eof("an escape");
  int k = 0;
  while (k < 3 && hex::digit_value(digits[k]) >= 0) ++k;
  return fail(digits + k, "invalid \\u escape");
}

bool TextSource::string(std::string& out) {
  ++p_;  // the opening quote
  // Find the closing quote first: a text without escapes is one copy, one with escapes is
  // decoded into one allocation.
  const char* q = p_;
  bool escaped = false;
  for (;;) {
    q += plain_run(q, end_);
    if (q == end_) return fail_eof("a string");
    if (*q != '\\') break;  // the closing quote, or a control byte the loop below reports
    escaped = true;
    if (end_ - q < 2) return fail_eof("an escape");
    // Steps over the backslash and the byte after it, so `\"` does not end the scan. Whether the
    // escape is valid is left to the second pass, so a missing closing quote is reported ahead of
    // a bad escape.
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
    const char c = *p_;
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c != '\\')
      return fail(p_, fmt::format("control character U+{:04X} must be escaped in a string",
                                  static_cast<unsigned>(static_cast<unsigned char>(c))));
    const char* esc = p_++;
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
        const std::string_view all(begin_, static_cast<std::size_t>(end_ - begin_));
        auto code = json_escapes::read_code_point(all, static_cast<std::size_t>(esc - begin_));
        if (!code) return fail_u_escape(esc);
        unicode::append_utf8(out, code->value);
        // consumed counts from the backslash, so the position is set from esc and not added to p_,
        // which is already past the `u`.
        p_ = esc + code->consumed;
        break;
      }
      default: return fail(esc, "invalid escape in a string");
    }
  }
}

// Needs a freshly made Number, since flags and magnitude are built up from their defaults and not
// reset here.
bool TextSource::number(Number& n) {
  const char* start = p_;
  if (p_ < end_ && *p_ == '-') {
    n.negative = true;
    ++p_;
  }
  if (p_ == end_) return fail_eof("a number");
  // A leading zero stands alone: "01" reads as 0 with p_ left on the 1, which next() or at_end()
  // then refuses.
  if (*p_ == '0') {
    ++p_;
  } else if (*p_ >= '1' && *p_ <= '9') {
    while (p_ < end_ && is_digit(*p_)) {
      auto d = static_cast<unsigned>(*p_ - '0');
      // Tests before multiplying, so magnitude cannot wrap. At 1844674407370955161 a 5 gives
      // exactly the 64-bit maximum, while a 6 lowers the limit to 1844674407370955160 and sets
      // big. The digits are consumed either way, so the fault can show the whole number.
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
    if (!is_digit(*p_)) return fail(p_, "invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
    n.is_float = true;
    ++p_;
    if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
    if (p_ == end_) return fail_eof("a number");
    if (!is_digit(*p_)) return fail(p_, "invalid number");
    while (p_ < end_ && is_digit(*p_)) ++p_;
  }
  // The negative range reaches one further than the positive: -9223372036854775808 has magnitude
  // 2^63 and passes, -9223372036854775809 is big.
  if (n.negative && n.magnitude > (std::uint64_t{1} << 63)) n.big = true;
  // A view into the source text, replaced only by a number read to its end; number_found()
  // describes that one.
  last_number_ = std::string_view(start, static_cast<std::size_t>(p_ - start));
  return true;
}

std::string TextSource::number_found() const {
  // An exponent alone makes a fraction, in line with is_float: 1e3 is told as floating point
  // `1000`.
  const bool fraction = last_number_.find_first_of(".eE") != std::string_view::npos;
  return fraction ? fmt::format("floating point `{}`", float_text(last_number_))
                  : fmt::format("integer `{}`", last_number_);
}

// Scalars are read through, so a misspelt one yields its syntax fault; a list or object is named
// from its bracket and left unread.
bool TextSource::describe_here(std::string& found) {
  switch (peek()) {
    case Token::String: {
      std::string s;
      if (!string(s)) return false;
      found = "string " + json_quoted(s);
      return true;
    }
    case Token::Object: found = "map"; return true;
    case Token::Array: found = "sequence"; return true;
    case Token::True: found = "boolean `true`"; return literal("true");
    case Token::False: found = "boolean `false`"; return literal("false");
    case Token::Null: found = "null"; return literal("null");
    case Token::Number: {
      Number n;
      if (!number(n)) return false;
      found = number_found();
      return true;
    }
    case Token::Other: break;
  }
  return fail(p_, "expected a value");
}

bool TextSource::enter(bool& more) {
  const char close = *p_ == '{' ? '}' : ']';
  ++p_;
  skip_ws();
  // If the text ends right after the bracket, `more` stays true, and the key() or value_ahead()
  // that follows reports the end of input.
  more = !(p_ < end_ && *p_ == close);
  if (!more) ++p_;
  return true;
}

bool TextSource::key(std::string_view& key, Mark& at) {
  skip_ws();
  if (p_ == end_) return fail_eof("an object");
  if (*p_ != '"') return fail(p_, "expected a key in double quotes");
  // Marks the opening quote, so that a duplicate field is reported at its key and not at its
  // value.
  at = p_;
  if (!string(key_)) return false;
  skip_ws();
  if (p_ == end_) return fail_eof("an object");
  if (*p_ != ':') return fail(p_, "expected `:` after a key");
  ++p_;
  // key_ is reused, also by objects nested in this member's value, so a caller that needs the name
  // after reading the value must copy it first.
  key = key_;
  return true;
}

bool TextSource::next(bool object, bool& more) {
  const char close = object ? '}' : ']';
  skip_ws();
  if (p_ == end_) return fail_eof(object ? "an object" : "a list");
  if (*p_ != ',' && *p_ != close)
    return fail(p_, object ? "expected `,` or `}` in an object" : "expected `,` or `]` in a list");
  // A comma only promises another element. The trailing one in [1,] passes here and is refused by
  // the read that follows.
  more = *p_++ == ',';
  return true;
}

bool TextSource::skip(int depth) {
  if (depth > kMaxSkipDepth) return fail(p_, "values nested too deeply");
  if (!value_ahead()) return false;
  switch (peek()) {
    case Token::String: return string(scratch_);
    case Token::Object:
    case Token::Array: {
      const bool object = *p_ == '{';
      bool more = false;
      enter(more);
      while (more) {
        std::string_view ignored;
        Mark at{};
        // Keys are checked for syntax but not compared, so a key given twice inside a skipped
        // object is accepted.
        if (object && !key(ignored, at)) return false;
        if (!skip(depth + 1) || !next(object, more)) return false;
      }
      return true;
    }
    case Token::True: return literal("true");
    case Token::False: return literal("false");
    case Token::Null: return literal("null");
    case Token::Number: {
      Number n;
      return number(n);
    }
    case Token::Other: break;
  }
  return fail(p_, "expected a value");
}

// ---- ValueSource ----

Token ValueSource::peek() const {
  using nlohmann::json;
  switch (value_->type()) {
    case json::value_t::string: return Token::String;
    case json::value_t::boolean: return value_->get<bool>() ? Token::True : Token::False;
    case json::value_t::number_unsigned:
    case json::value_t::number_integer:
    case json::value_t::number_float: return Token::Number;
    case json::value_t::object: return Token::Object;
    case json::value_t::array: return Token::Array;
    case json::value_t::null:
    case json::value_t::discarded: return Token::Null;
    case json::value_t::binary: break;
  }
  return Token::Other;
}

// Leaves big unset, since stored integers fit 64 bits. For a fraction only is_float matters, and
// magnitude keeps its default.
bool ValueSource::number(Number& n) {
  if (value_->is_number_float()) {
    n.is_float = true;
  } else if (value_->is_number_unsigned()) {
    n.magnitude = value_->get<std::uint64_t>();
  } else {
    const auto i = value_->get<std::int64_t>();
    n.negative = i < 0;
    // Negating after the cast to unsigned avoids signed overflow: -5 becomes 2^64 - 5, and 0 minus
    // that is 5. The smallest int64 gives 2^63.
    n.magnitude = n.negative ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
  }
  return true;
}

bool ValueSource::enter(bool& more) {
  more = !value_->empty();
  if (!more) return true;  // nothing to walk: no frame, as a text source consumes `[]` at once
  frames_.push_back({value_, value_->cbegin()});
  // A list stands on its first element at once; in an object key() selects the value, so value_
  // stays on the container until then.
  if (!value_->is_object()) value_ = &*frames_.back().at;
  return true;
}

// The view and value_ point into the parsed value, which must outlive this source. The mark is
// left alone, as there is no text position to give.
bool ValueSource::key(std::string_view& key, Mark&) {
  const Frame& f = frames_.back();
  key = f.at.key();
  value_ = &f.at.value();
  return true;
}

// Advances the innermost frame, so a nested container must be walked to its end, where its frame
// is popped, before the outer one can go on.
bool ValueSource::next(bool, bool& more) {
  Frame& f = frames_.back();
  ++f.at;
  more = f.at != f.container->cend();
  if (!more) {
    // Must come before pop_back(), because f refers to the frame being removed.
    value_ = f.container;
    frames_.pop_back();
  } else if (!f.container->is_object()) {
    value_ = &*f.at;
  }
  return true;
}

}  // namespace wrenly::support::record
