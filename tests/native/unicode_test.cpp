#include "support/unicode.hpp"

#include <gtest/gtest.h>

namespace u = wrenly::support::unicode;

TEST(Unicode, LossyDecodingReplacesEachMaximalInvalidPart) {
  const std::pair<std::string, std::string> rows[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xE2\x82", "\uFFFD"},               // truncated three-byte sequence: one replacement
      {"\xE2\x82" "x", "\uFFFD" "x"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"\xC0\xAF", "\uFFFD\uFFFD"},          // overlong
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x8D\x84", "\xF0\x9F\x8D\x84"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(u::lossy_utf8(in), out);
    EXPECT_EQ(u::is_valid_utf8(in), in == out);
    EXPECT_EQ(u::first_invalid_utf8(in).has_value(), in != out);
  }
}

TEST(Unicode, FirstInvalidByteIsFoundPastLongAsciiRuns) {
  // Long ASCII runs are skipped in blocks; the offset must still be exact at every alignment.
  const std::string pad(130, 'a');
  for (std::size_t lead : {0u, 1u, 7u, 8u, 63u, 64u, 65u, 130u}) {
    std::string head = pad.substr(0, lead);
    EXPECT_EQ(u::first_invalid_utf8(head), std::nullopt) << lead;
    EXPECT_EQ(u::first_invalid_utf8(head + "\xC3\xA9" + pad + "\xFF" + pad), lead + 2 + 130) << lead;
    EXPECT_EQ(u::first_invalid_utf8(head + "\xE2\x82"), lead) << lead;  // cut short at the end
    EXPECT_EQ(u::first_invalid_utf8(head + "\xED\xA0\x80" + pad), lead) << lead;
  }
}

TEST(Unicode, WhiteSpaceTrimSplitAndCuts) {
  EXPECT_EQ(u::trim("\u3000\t a b \u00A0\u2029"), "a b");
  EXPECT_EQ(u::trim("\x0B\xC2\x85x\xC2\x85"), "x");
  EXPECT_EQ(u::trim("\xFF "), "\xFF");
  EXPECT_EQ(u::trim("   "), "");
  EXPECT_EQ(u::split_white_space("  a\u2003b\n\nc  "), (std::vector<std::string_view>{"a", "b", "c"}));
  EXPECT_TRUE(u::split_white_space(" \r\n").empty());
  EXPECT_EQ(u::first_chars("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(u::first_chars("ab", 5), "ab");
  // A cut ends on a whole code point, four-byte ones included, and says it cut.
  EXPECT_EQ(u::clip("ab\xF0\x9F\x98\x80\xC3\xA9z", 3), "ab\xF0\x9F\x98\x80\u2026");
  EXPECT_EQ(u::clip("abc", 3), "abc");
  EXPECT_EQ(u::clip("", 0), "");
}

TEST(Unicode, LowercasingIsFullAndIndependentOfTheLocale) {
  EXPECT_EQ(u::to_lower("SUDO Apt-Get"), "sudo apt-get");
  EXPECT_EQ(u::to_lower("\u212A"), "k");               // KELVIN SIGN
  EXPECT_EQ(u::to_lower("\u0130"), "i\u0307");         // I WITH DOT ABOVE
  EXPECT_EQ(u::to_lower("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");  // final sigma
  EXPECT_EQ(u::to_lower("\u03A3\u039F"), "\u03C3\u03BF");
  EXPECT_EQ(u::to_lower("A\xFF" "B"), "a\xFF" "b");
  EXPECT_EQ(u::to_lower("\u2163 \u24B6"), "\u2173 \u24D0");        // Roman numeral, circled letter
  EXPECT_EQ(u::to_lower("\u0391\u03A3'\u0391"), "\u03B1\u03C3'\u03B1");  // a sigma inside a word
  EXPECT_EQ(u::to_lower("\xE2\x82" "\u03A3"), "\xE2\x82" "\u03C3");    // a cut sequence is no letter
}

TEST(Unicode, AlphanumericIsAlphabeticOrNumeric) {
  const std::pair<char32_t, bool> rows[] = {
      {U'a', true},     {U'Z', true},      {U'7', true},     {U'_', false},   {U' ', false},
      {U'\u00E9', true}, {U'\u0939', true},  // letters
      {U'\u093F', true}, {U'\u0345', true},  // vowel sign, iota subscript: alphabetic marks
      {U'\u0301', false},                   // a combining accent is not
      {U'\u2163', true}, {U'\u00B2', true}, {U'\u0663', true},  // Nl, No, Nd
      {U'\u24B6', true},                    // circled letter
      {U'\u2014', false}, {U'\U0001F999', false},
  };
  for (const auto& [c, expected] : rows) EXPECT_EQ(u::is_alphanumeric(c), expected) << std::hex << static_cast<unsigned>(c);
  EXPECT_TRUE(u::is_white_space(U'\u3000'));
  EXPECT_TRUE(u::is_white_space(U'\u0085'));
  EXPECT_FALSE(u::is_white_space(U'\u200B'));  // zero width space has no White_Space property
}
