/*
 * Decodes one backslash escape at a given offset of JSON string source text and reports how many
 * source bytes it took, so that the caller can step past it. read_escape and read_code_point both
 * take their hex digits from read_u_escape and look six bytes further on for a second half once
 * they see a high surrogate. They part on a lone half: read_escape refuses it, while
 * read_code_point answers U+FFFD.
 */
#include "support/json_escapes.hpp"

#include "support/hex.hpp"

namespace wrenly::support::json_escapes {
namespace {

bool is_high(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
// Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
char32_t pair_value(unsigned high, unsigned low) { return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00); }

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
  // The length test comes first because callers pass at + 6 for a second half, which may be the
  // very end of the text.
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  unsigned unit = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int d = hex::digit_value(text[at + k]);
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
  if (!is_high(*unit) && !is_low(*unit)) return utf8_of(*unit, 6);
  if (is_low(*unit)) return std::nullopt;  // a low surrogate first
  auto low = read_u_escape(text, at + 6);
  if (!low || !is_low(*low)) return std::nullopt;
  return utf8_of(pair_value(*unit, *low), 12);
}

std::optional<CodePoint> read_code_point(std::string_view text, std::size_t at) {
  auto unit = read_u_escape(text, at);
  if (!unit) return std::nullopt;
  if (is_high(*unit)) {
    // A high half without its partner takes only its own six bytes, so whatever follows is still
    // read in its turn.
    if (auto low = read_u_escape(text, at + 6); low && is_low(*low))
      return CodePoint{pair_value(*unit, *low), 12};
    return CodePoint{0xFFFD, 6};
  }
  return CodePoint{is_low(*unit) ? char32_t{0xFFFD} : char32_t{*unit}, 6};
}

}  // namespace wrenly::support::json_escapes
