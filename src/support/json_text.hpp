#pragma once
// JSON text at the byte level: finding the bytes a string must escape, quoting a string the
// way nlohmann's dump() does, and nlohmann's parse of a text that may hold lone surrogate
// escapes. The scan runs over long texts (the chat
// store), so it looks at sixteen or eight bytes at a time.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wrenly::support::json_text {

namespace detail {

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

}  // namespace detail

inline bool needs_escape(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// Offset of the first '"', '\\' or control byte at or after p, or end - p.
inline std::size_t plain_run(const char* p, const char* end) {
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
      return static_cast<std::size_t>(p - start) +
             static_cast<std::size_t>(std::countr_zero(static_cast<unsigned>(mask)));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    // A flag above the lowest one may be a borrow artefact; the lowest one is always exact.
    if (std::uint64_t hit = detail::special_byte(detail::load8(p)))
      return static_cast<std::size_t>(p - start) + (std::countr_zero(hit) >> 3);
    p += 8;
  }
  while (p < end && !needs_escape(static_cast<unsigned char>(*p))) ++p;
  return static_cast<std::size_t>(p - start);
}

// Appends `s` as a JSON string: the two-character escapes, \u00xx for the other control bytes,
// every other byte as it is (the text is expected to be UTF-8).
void append_quoted(std::string& out, std::string_view s);

// The text with every lone surrogate escape inside its strings written as \uFFFD, so that a
// parser that refuses such halves takes them as the replacement character instead.
std::string mend_lone_surrogates(std::string_view text);

// Whether arrays and objects nest deeper than `limit` (brackets inside strings do not count).
// Stops at the first level past the limit, so it is cheap on hostile input.
bool nests_deeper_than(std::string_view text, std::size_t limit);

// nlohmann's parse of the mended text. The error is the parser's own words, without the
// "[json.exception...] " tag it puts before them.
std::expected<nlohmann::json, std::string> parse_mended(std::string_view text);

}  // namespace wrenly::support::json_text
