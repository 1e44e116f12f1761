/*
 * Checks helpers that work on raw JSON text against independent references: a byte-by-byte loop
 * for plain_run, the library's dump for quoting, and fixed tables for escapes and nesting.
 * Surrogate halves without a partner recur, since the library refuses them: read_code_point gives
 * U+FFFD for one, mend_lone_surrogates rewrites it in the text, and parse_mended accepts texts
 * that hold them.
 */
#include "support/json_text.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/json_escapes.hpp"

namespace jt = wrenly::support::json_text;
using nlohmann::json;

namespace {

// The byte scan skips blocks of sixteen and eight bytes; the first byte to escape must be found
// exactly at every offset and with every kind of byte after it.
TEST(JsonText, PlainRunAgreesWithAByteByByteScan) {
  // With length 20 and the special byte at 17, one block of sixteen is plain and the answer must
  // be 17, not 16 or 20.
  for (std::size_t length = 0; length < 40; ++length) {
    for (char special : {'"', '\\', '\0', '\x1f', '\n'}) {
      // When at equals length no special byte is placed, and the run must reach the end of the
      // text.
      for (std::size_t at = 0; at <= length; ++at) {
        std::string s(length, 'a');
        if (at < length) s[at] = special;
        s += "\xC3\xA9\x7f";  // bytes that need no escape follow the run
        std::size_t naive = 0;
        while (naive < s.size() && !jt::needs_escape(static_cast<unsigned char>(s[naive]))) ++naive;
        EXPECT_EQ(jt::plain_run(s.data(), s.data() + s.size()), naive) << length << " " << at;
      }
    }
  }
}

TEST(JsonText, QuotingAgreesWithTheLibrary) {
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii.push_back(static_cast<char>(c));
  // Bytes above ASCII and the slash must stay as they are, and the empty string must become a pair
  // of quotes.
  for (const std::string& s : {every_ascii, std::string("caf\xC3\xA9 \xF0\x9F\xA6\x99 </x>"), std::string()}) {
    std::string out;
    jt::append_quoted(out, s);
    EXPECT_EQ(out, json(s).dump());
  }
}

struct EscapeRow {
  const char* name;
  const char* text;   // starts with the escape
  std::size_t bytes;  // 0: not a \u escape
  char32_t code;
};

class UEscape : public ::testing::TestWithParam<EscapeRow> {};

TEST_P(UEscape, DecodesPairsAndMendsLoneHalves) {
  const auto& row = GetParam();
  auto code = wrenly::support::json_escapes::read_code_point(row.text, 0);
  // No result and zero bytes consumed count as the same, so a row with 0 accepts either.
  EXPECT_EQ(code ? code->consumed : 0u, row.bytes);
  if (code && row.bytes) {
    EXPECT_EQ(code->value, row.code);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, UEscape,
    ::testing::Values(EscapeRow{"plain", R"(\u00e9x)", 6, 0xE9},
                      EscapeRow{"upper_digits", R"(\u00C9)", 6, 0xC9},
                      EscapeRow{"pair", R"(\ud83e\udd99)", 12, 0x1F999},
                      EscapeRow{"lone_high", R"(\ud83ex)", 6, 0xFFFD},
                      EscapeRow{"high_then_other", R"(\ud83e\u0041)", 6, 0xFFFD},
                      EscapeRow{"high_then_bad", R"(\ud83e\uzzzz)", 6, 0xFFFD},
                      EscapeRow{"lone_low", R"(\udd99\ud83e)", 6, 0xFFFD},
                      EscapeRow{"cut_short", R"(\u12)", 0, 0},
                      EscapeRow{"bad_digit", R"(\u12g4)", 0, 0},
                      EscapeRow{"other_escape", R"(\n)", 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonText, ParsesTextsWithLoneHalvesAndNamesFaultsWithoutTheTag) {
  auto value = jt::parse_mended(R"({"a":"x\ud800y","b":"\ud83e\udd99","c":"\\ud800","d":"\"\ud800"})");
  ASSERT_TRUE(value) << value.error();
  EXPECT_EQ((*value)["a"], "x\uFFFDy");
  EXPECT_EQ((*value)["b"], "\U0001F999");
  EXPECT_EQ((*value)["c"], "\\ud800");  // an escaped backslash, not an escape
  EXPECT_EQ((*value)["d"], "\"\uFFFD");
  // The second escape is outside any string and stays, so mending works even on text that is not
  // valid JSON.
  EXPECT_EQ(jt::mend_lone_surrogates(R"(["\udc00", \ud800])"), R"(["\uFFFD", \ud800])");

  auto broken = jt::parse_mended("{\"a\":");
  ASSERT_FALSE(broken);
  // The text has five characters, so column 6 is the end of the input.
  EXPECT_TRUE(broken.error().starts_with("parse error at line 1, column 6")) << broken.error();
}

TEST(MendLoneSurrogates, OnlyUnpairedEscapesInsideStringsChange) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A high half followed by another high half is lone, while the second one still pairs with the
  // low half after it.
  for (const auto& c : std::initializer_list<Case>{
           {R"({"a":"x"})", R"({"a":"x"})"},
           {R"(["\ud83c\udf44"])", R"(["\ud83c\udf44"])"},  // a pair stays
           {R"(["\ud83c"])", R"(["\uFFFD"])"},
           {R"(["\udf44x"])", R"(["\uFFFDx"])"},
           {R"(["\ud83c\ud83c\udf44"])", R"(["\uFFFD\ud83c\udf44"])"},
           {R"(["\\ud83c"])", R"(["\\ud83c"])"},  // an escaped backslash, then plain text
           {R"(["\u0041\ud800"])", R"(["\u0041\uFFFD"])"},
           {R"({"\ud800":1})", R"({"\uFFFD":1})"},
       }) {
    EXPECT_EQ(jt::mend_lone_surrogates(c.in), c.out) << c.in;
    // With exceptions off, a failed parse gives a discarded value, so this shows that the library
    // takes the result.
    EXPECT_FALSE(nlohmann::json::parse(jt::mend_lone_surrogates(c.in), nullptr, false).is_discarded()) << c.in;
  }
  // The literal is split because the b would otherwise be read as another digit of the hex escape.
  EXPECT_EQ(nlohmann::json::parse(jt::mend_lone_surrogates(R"(["a\ud800b"])"))[0], "a\xEF\xBF\xBD" "b");
}

TEST(NestsDeeperThan, CountsBracketsOutsideStrings) {
  EXPECT_FALSE(jt::nests_deeper_than("{}", 1));
  EXPECT_TRUE(jt::nests_deeper_than("[[]]", 1));
  // A closing bracket gives its level back, so a and b both reach depth 2, and the limit itself is
  // allowed.
  EXPECT_FALSE(jt::nests_deeper_than(R"({"a":[1],"b":{"c":2}})", 2));
  EXPECT_TRUE(jt::nests_deeper_than(R"({"a":[1],"b":{"c":[2]}})", 2));
  // The escaped quote must not end the string, or the brackets after it would count.
  EXPECT_FALSE(jt::nests_deeper_than(R"(["[[[[", "\"[[[["])", 1));
  std::string deep(30000, '[');
  deep += std::string(30000, ']');
  EXPECT_TRUE(jt::nests_deeper_than(deep, 128));
  EXPECT_FALSE(jt::nests_deeper_than(deep, 30000));
}

}  // namespace
