#pragma once
// UTF-8 text helpers: validity, lossy decoding, Unicode white space and properties (from ICU),
// lowercasing, cuts.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wrenly::support::unicode {

bool is_valid_utf8(std::string_view bytes);

// The offset of the first byte that does not start a well-formed sequence; nullopt when the
// whole text is valid. Runs of ASCII are skipped many bytes at a time.
std::optional<std::size_t> first_invalid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a Unicode scalar value.
void append_utf8(std::string& out, char32_t c);

// Each maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);

// The Alphabetic property, or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Trims Unicode white space from both ends. Invalid bytes count as non-space.
std::string_view trim(std::string_view text);

// Splits at runs of Unicode white space; no empty words.
std::vector<std::string_view> split_white_space(std::string_view text);

// Full Unicode lowercasing (final sigma included), independent of the locale. Invalid bytes are
// kept as they are.
std::string to_lower(std::string_view text);

// ASCII letters only, other bytes unchanged: for protocol words, extensions and the like.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// The first `count` code points (the whole text when shorter). Expects valid UTF-8.
std::string_view first_chars(std::string_view text, std::size_t count);

// The first `count` code points followed by "…" when the text is longer, else the whole text:
// for quoting outside input inside a message. Expects valid UTF-8.
std::string clip(std::string_view text, std::size_t count);

}  // namespace wrenly::support::unicode
