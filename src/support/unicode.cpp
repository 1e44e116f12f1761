/*
 * Works on UTF-8 bytes, with ICU supplying character properties and lowercasing. Validation, lossy
 * conversion, trimming and splitting share one strict decoder, which also says how many bytes to
 * skip when a sequence is broken. Validation first jumps over ASCII runs, and lowercasing uses it
 * to hand ICU nothing but valid stretches. The cutting helpers only look for continuation bytes
 * and therefore depend on valid input.
 */
#include "support/unicode.hpp"

#include <cstdint>
#include <cstring>

#include <glib.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace wrenly::support::unicode {
namespace {

// Decodes one well-formed sequence at `pos`; answers its length, or 0 when the bytes there do
// not start a valid sequence. `bad` then receives the length of the maximal invalid subpart.
std::size_t decode(std::string_view s, std::size_t pos, char32_t& out, std::size_t& bad) {
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  const std::size_t left = s.size() - pos;
  unsigned char c0 = b(0);
  bad = 1;
  if (c0 < 0x80) {
    out = c0;
    return 1;
  }
  std::size_t len;
  // These bounds apply to the second byte only. They shut out overlong forms (after E0 and F0),
  // surrogates (after ED) and values above U+10FFFF (after F4).
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong forms, so they fall through to the invalid case.
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    len = 2;
    out = c0 & 0x1F;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    len = 3;
    out = c0 & 0x0F;
    if (c0 == 0xE0) lo = 0xA0;
    if (c0 == 0xED) hi = 0x9F;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    len = 4;
    out = c0 & 0x07;
    if (c0 == 0xF0) lo = 0x90;
    if (c0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= left) return 0;
    unsigned char c = b(i);
    unsigned char l = i == 1 ? lo : 0x80, h = i == 1 ? hi : 0xBF;
    if (c < l || c > h) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC, the euro sign.
    out = (out << 6) | (c & 0x3F);
    // The bytes accepted so far form the invalid part if the next one fails: E2 82 41 gives 2, and
    // the 41 is then decoded on its own as "A".
    bad = i + 1;
  }
  return len;
}

// Length of the leading run of ASCII bytes.
std::size_t ascii_run(const char* p, std::size_t n) {
  std::size_t i = 0;
#if defined(__SSE2__)
  while (n - i >= 64) {
    const auto* v = reinterpret_cast<const __m128i*>(p + i);
    // A non-ASCII byte has its top bit set, so OR-ing four blocks lets one test cover 64 bytes. A
    // hit does not say where, so the narrower loops below find the exact place.
    __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                               _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(any)) break;
    i += 64;
  }
#endif
  while (n - i >= 8) {
    std::uint64_t v;
    std::memcpy(&v, p + i, 8);
    // Tests the top bit of all eight bytes; the machine's byte order makes no difference.
    if (v & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < n && static_cast<unsigned char>(p[i]) < 0x80) ++i;
  return i;
}

// Lowercases valid UTF-8 onto `out` by the root locale's full mappings.
void lower_valid(std::string_view text, std::string& out) {
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                            sink, nullptr, status);
  // If ICU fails, the text is kept in its original case instead of being lost.
  if (U_FAILURE(status)) out.append(text);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes); }

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  char32_t c;
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    i += ascii_run(bytes.data() + i, bytes.size() - i);
    // The run stopped either at the end or at a non-ASCII byte, and only the latter may be
    // decoded.
    if (i == bytes.size()) break;
    std::size_t n = decode(bytes, i, c, bad);
    if (n == 0) return i;
    i += n;
  }
  return std::nullopt;
}

void append_utf8(std::string& out, char32_t c) {
  // g_unichar_to_utf8 may write up to six bytes.
  char buf[6];
  int n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  char32_t c;
  std::size_t bad;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = decode(bytes, i, c, bad);
    if (n == 0) {
      // These three bytes are U+FFFD in UTF-8, so the result can outgrow the reserved size.
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // Covers letters and also letter-like numbers; the categories below add digits and signs such as
  // "½".
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(u);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  char32_t c;
  std::size_t bad;
  while (begin < text.size()) {
    std::size_t n = decode(text, begin, c, bad);
    if (n == 0 || !is_white_space(c)) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t n = decode(text, start, c, bad);
    // The sequence must reach exactly to `end`. For "x" followed by U+3000, start moves from 3 to
    // 1, three bytes decode and end becomes 1. A stray continuation byte after a space gives
    // length 1 where 2 is needed, so trimming stops.
    if (n != end - start || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  // npos means that no word is open at the moment.
  std::size_t word_start = std::string_view::npos;
  char32_t c;
  std::size_t bad;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t n = decode(text, i, c, bad);
    bool space = n != 0 && is_white_space(c);
    // Invalid bytes are stepped over as part of a word.
    if (n == 0) n = bad;
    if (space) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, i - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = i;
    }
    i += n;
  }
  // A word that runs to the end of the text has no space after it to close it.
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto bad = first_invalid_utf8(text);
    // The whole valid stretch goes to ICU in one call, because the form of a final sigma depends
    // on its neighbours.
    lower_valid(text.substr(0, bad.value_or(text.size())), out);
    if (!bad) break;
    char32_t c;
    std::size_t length;
    // Called only for the length of the invalid part; the call fails here by design and `c` is not
    // used.
    decode(text, *bad, c, length);
    out.append(text.substr(*bad, length));  // invalid bytes stay as they are
    text.remove_prefix(*bad + length);
  }
  return out;
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // Each round takes one lead byte and the continuation bytes after it, so a cut never falls
  // inside a character.
  for (std::size_t n = 0; i < text.size() && n < count; ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// The ellipsis comes on top of the count: clipping "hello" to 2 gives "he…", three code points.
std::string clip(std::string_view text, std::size_t count) {
  std::string_view head = first_chars(text, count);
  std::string out(head);
  if (head.size() < text.size()) out += "\u2026";
  return out;
}

namespace {
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

// Bytes from 0x80 up are untouched, so UTF-8 sequences survive.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower_char(a[i]) != ascii_lower_char(b[i])) return false;
  return true;
}

}  // namespace wrenly::support::unicode
