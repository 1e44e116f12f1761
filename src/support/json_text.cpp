#include "support/json_text.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "support/hex.hpp"
#include "support/json_escapes.hpp"

namespace wrenly::support::json_text {

using namespace std::string_view_literals;

void append_quoted(std::string& out, std::string_view s) {
  out.push_back('"');
  const char* p = s.data();
  const char* end = p + s.size();
  while (p < end) {
    std::size_t run = plain_run(p, end);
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
        char buf[6] = {'\\', 'u', '0', '0', hex::kLowerDigits[c >> 4], hex::kLowerDigits[c & 0xF]};
        out.append(buf, 6);
      }
    }
  }
  out.push_back('"');
}

std::string mend_lone_surrogates(std::string_view text) {
  // Most texts have no \u escape at all: hand them back untouched.
  if (text.find("\\u"sv) == std::string_view::npos) return std::string(text);
  std::string out;
  // Enough for the whole result, since a replacement is six bytes like the escape it stands in
  // for.
  out.reserve(text.size());
  bool in_string = false;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    const auto unit = json_escapes::read_u_escape(text, i);
    const auto code = json_escapes::read_code_point(text, i);
    // A joined pair reports 12 bytes, so a surrogate unit with 6 is a lone half. code is set
    // whenever unit is, as both rest on the same read.
    if (unit && code->consumed == 6 && *unit >= 0xD800 && *unit <= 0xDFFF) {
      out.append("\\uFFFD"sv);
      i += 6;
      continue;
    }
    // A pair, any other escape: copied for the parser to judge.
    const std::size_t n = code ? code->consumed : std::min<std::size_t>(2, text.size() - i);
    out.append(text.substr(i, n));
    i += n;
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
        // A closing bracket with nothing open is ignored instead of wrapping the unsigned depth
        // around.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
}

std::expected<nlohmann::json, std::string> parse_mended(std::string_view text) {
  try {
    if (text.find("\\u"sv) == std::string_view::npos) return nlohmann::json::parse(text);  // no copy
    return nlohmann::json::parse(mend_lone_surrogates(text));
  } catch (const nlohmann::json::exception& e) {
    std::string_view what = e.what();
    if (what.starts_with("[json.exception."sv)) {
      auto close = what.find("] "sv);
      if (close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::unexpected(std::string(what));
  }
}

}  // namespace wrenly::support::json_text
