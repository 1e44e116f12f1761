#include "support/json_text.hpp"

#include <nlohmann/json.hpp>

#include "support/hex.hpp"

namespace wrenly::support::json_text {

using namespace std::string_view_literals;

namespace {

bool hex4(const char* p, std::uint32_t& value) {
  value = 0;
  for (int k = 0; k < 4; ++k) {
    const int d = hex::digit_value(p[k]);
    if (d < 0) return false;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  return true;
}

bool is_high(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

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

std::size_t decode_u_escape(const char* p, const char* end, char32_t& out) {
  std::uint32_t unit = 0;
  if (end - p < 6 || p[0] != '\\' || p[1] != 'u' || !hex4(p + 2, unit)) return 0;
  if (is_high(unit)) {
    std::uint32_t low = 0;
    if (end - p >= 12 && p[6] == '\\' && p[7] == 'u' && hex4(p + 8, low) && is_low(low)) {
      out = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      return 12;
    }
    out = 0xFFFD;
    return 6;
  }
  out = is_low(unit) ? 0xFFFD : unit;
  return 6;
}

std::string mend_lone_surrogates(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const char* p = text.data();
  const char* end = p + text.size();
  bool in_string = false;
  while (p < end) {
    const char c = *p;
    if (c == '"') in_string = !in_string;
    if (!in_string || c != '\\') {
      out.push_back(c);
      ++p;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = decode_u_escape(p, end, cp);
    if (n == 6 && cp == 0xFFFD) {
      out.append("\\uFFFD"sv);
    } else {
      if (n == 0) n = end - p < 2 ? 1 : 2;  // any other escape is the parser's to judge
      out.append(p, n);
    }
    p += n;
  }
  return out;
}

std::expected<nlohmann::json, std::string> parse_mended(std::string_view text) {
  try {
    if (text.find("\\u"sv) == std::string_view::npos) return nlohmann::json::parse(text);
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
