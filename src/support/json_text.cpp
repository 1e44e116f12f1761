#include "support/json_text.hpp"

namespace wrenly::support::json_text {
namespace {

bool hex4(std::string_view s, std::size_t at, unsigned& value) {
  if (at + 4 > s.size()) return false;
  value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const char c = s[at + k];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f')
      digit = static_cast<unsigned>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      digit = static_cast<unsigned>(c - 'A' + 10);
    else
      return false;
    value = (value << 4) | digit;
  }
  return true;
}

bool u_escape(std::string_view s, std::size_t at, unsigned& value) {
  return at + 6 <= s.size() && s[at] == '\\' && s[at + 1] == 'u' && hex4(s, at + 2, value);
}

bool is_high(unsigned v) { return v >= 0xD800 && v <= 0xDBFF; }
bool is_low(unsigned v) { return v >= 0xDC00 && v <= 0xDFFF; }

}  // namespace

std::string mend_lone_surrogates(std::string_view s) {
  // Most texts have no surrogate escape at all: hand them back untouched.
  if (s.find("\\u") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    unsigned v;
    if (!u_escape(s, i, v)) {  // any other escape is copied as it is
      out.append(s.substr(i, 2));
      i += 2;
      continue;
    }
    unsigned low;
    if (is_high(v) && u_escape(s, i + 6, low) && is_low(low)) {
      out.append(s.substr(i, 12));
      i += 12;
    } else if (is_high(v) || is_low(v)) {
      out += "\\uFFFD";
      i += 6;
    } else {
      out.append(s.substr(i, 6));
      i += 6;
    }
  }
  return out;
}

bool nests_deeper_than(std::string_view s, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

}  // namespace wrenly::support::json_text
