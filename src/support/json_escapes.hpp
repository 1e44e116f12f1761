#pragma once
// Reading the escapes of JSON string source text ("\n", "\u00e9", "\ud83d\ude00") without
// parsing a whole document.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace wrenly::support::json_escapes {

// The 16-bit unit of the "\uXXXX" escape whose backslash is at text[at]; hex digits of either case.
std::optional<std::uint16_t> read_u_escape(std::string_view text, std::size_t at);

// What one piece of string source text stands for: the UTF-8 bytes, and how many source bytes
// it took. A lone surrogate escape is not a valid piece.
struct Unit {
  char bytes[4];
  std::uint8_t size;
  std::uint8_t consumed;
};

// The escape at text[at] ('\\' followed by one of "\\/bfnrtu"). Nothing when text[at] starts no
// valid escape.
std::optional<Unit> read_escape(std::string_view text, std::size_t at);

// The code point of the "\uXXXX" escape at text[at] and the source bytes it took, a lone
// surrogate half read as U+FFFD: a high and a low half in a row make one code point (12 bytes),
// any other half stands alone (6 bytes). Nothing when text[at] starts no \u escape.
struct CodePoint {
  char32_t value;
  std::uint8_t consumed;
};
std::optional<CodePoint> read_code_point(std::string_view text, std::size_t at);

}  // namespace wrenly::support::json_escapes
