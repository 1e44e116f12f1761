#include "support/json_escapes.hpp"

namespace wrenly::support::json_escapes {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Unit single(char c) { return Unit{{c, 0, 0, 0}, 1, 2}; }

Unit utf8_of(char32_t cp, std::uint8_t consumed) {
  Unit u{{0, 0, 0, 0}, 0, consumed};
  auto put = [&](unsigned v) { u.bytes[u.size++] = static_cast<char>(v); };
  if (cp < 0x80) {
    put(cp);
  } else if (cp < 0x800) {
    put(0xC0 | (cp >> 6));
    put(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    put(0xE0 | (cp >> 12));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  } else {
    put(0xF0 | (cp >> 18));
    put(0x80 | ((cp >> 12) & 0x3F));
    put(0x80 | ((cp >> 6) & 0x3F));
    put(0x80 | (cp & 0x3F));
  }
  return u;
}

}  // namespace

std::optional<std::uint16_t> read_u_escape(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int d = hex_value(text[at + k]);
    if (d < 0) return std::nullopt;
    unit = (unit << 4) | static_cast<unsigned>(d);
  }
  return static_cast<std::uint16_t>(unit);
}

std::optional<Unit> read_escape(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size() || text[at] != '\\') return std::nullopt;
  switch (text[at + 1]) {
    case '"': return single('"');
    case '\\': return single('\\');
    case '/': return single('/');
    case 'b': return single('\b');
    case 'f': return single('\f');
    case 'n': return single('\n');
    case 'r': return single('\r');
    case 't': return single('\t');
    case 'u': break;
    default: return std::nullopt;
  }
  auto unit = read_u_escape(text, at);
  if (!unit) return std::nullopt;
  if (*unit < 0xD800 || *unit > 0xDFFF) return utf8_of(*unit, 6);
  if (*unit > 0xDBFF) return std::nullopt;  // a low surrogate first
  auto low = read_u_escape(text, at + 6);
  if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
  return utf8_of(0x10000 + ((static_cast<char32_t>(*unit) - 0xD800) << 10) + (*low - 0xDC00), 12);
}

}  // namespace wrenly::support::json_escapes
