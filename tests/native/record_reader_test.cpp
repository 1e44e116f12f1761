// The strict record reader against the library it replaces: the text source accepts the JSON
// syntax nlohmann accepts and decodes strings to the same bytes, and the two sources read a
// record to the same value with the same fault.
#include "support/record_reader.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/json_text.hpp"

namespace record = wrenly::support::record;
namespace jt = wrenly::support::json_text;
using nlohmann::json;

namespace {

// One input for the Syntax and Strings suites. The name becomes part of the test's name, so it has
// to be unique within its suite and keep to letters, digits and underscores. The text is a
// std::string so that a row can be put together from parts, as long_runs is.
struct TextRow {
  const char* name;
  std::string text;
};

std::string row_name(const ::testing::TestParamInfo<TextRow>& info) { return info.param.name; }

// ---- syntax ----

class Syntax : public ::testing::TestWithParam<TextRow> {};

// Any value, skipped whole: accepted exactly when the library accepts the same text (with lone
// surrogate halves mended, which the reader reads as U+FFFD).
TEST_P(Syntax, AcceptsWhatTheLibraryAccepts) {
  const std::string& text = GetParam().text;
  // The row "1 2" holds a complete value with more text behind it. The library refuses it, so the
  // read as a whole has to refuse it too.
  auto read = record::read_text(text, [](auto& in) { return in.skip(); });
  // Only the verdict is compared; the reader's message is printed to help with a failure and may
  // differ from the library's.
  EXPECT_EQ(read.has_value(), json::accept(jt::mend_lone_surrogates(text)))
      << text << (read ? "" : ": " + read.error());
}

// The rows don't say which texts are valid, because the library decides that at run time; a new
// row needs only a name and a text. Raw literals keep their backslashes for the reader to decode,
// while the hex escapes in ordinary literals stand for the bytes themselves.
INSTANTIATE_TEST_SUITE_P(
    Texts, Syntax,
    ::testing::Values(
        TextRow{"empty", ""}, TextRow{"blank", " \n\t "}, TextRow{"null", "null"},
        TextRow{"bools", "[true,false]"}, TextRow{"cut_literal", "tru"},
        TextRow{"bad_literal", "nulx"}, TextRow{"numbers", "[0,-0,1.5,-2e10,3E+2,4e-1,12345678901234567890123]"},
        TextRow{"leading_zero", "01"}, TextRow{"bare_minus", "-"}, TextRow{"dot_without_digits", "1."},
        TextRow{"exponent_without_digits", "1e"}, TextRow{"plus_sign", "+1"},
        TextRow{"nested", R"({"a":[{"b":{}},[],""],"c":null})"}, TextRow{"empty_containers", "[{},[]]"},
        TextRow{"trailing_comma_list", "[1,]"}, TextRow{"trailing_comma_object", R"({"a":1,})"},
        TextRow{"missing_colon", R"({"a" 1})"}, TextRow{"unquoted_key", "{a:1}"},
        TextRow{"single_quotes", "['a']"}, TextRow{"unclosed_list", "[1"}, TextRow{"unclosed_string", R"("ab)"},
        TextRow{"trailing_value", "1 2"}, TextRow{"escapes", R"("\"\\\/\b\f\n\r\t\u00e9\uD83E\uDD99")"},
        TextRow{"lone_halves", R"(["\ud800","\udc00x","\ud800\u0041"])"}, TextRow{"bad_escape", R"("\x")"},
        TextRow{"short_u_escape", R"("\u12")"}, TextRow{"raw_tab", "\"a\tb\""}, TextRow{"raw_newline", "\"a\nb\""},
        TextRow{"utf8_text", "\"caf\xC3\xA9 \xF0\x9F\xA6\x99\""}, TextRow{"duplicate_keys", R"({"a":1,"a":2})"}),
    row_name);

// ---- strings ----

class Strings : public ::testing::TestWithParam<TextRow> {};

// Rows here have to be valid JSON strings once lone surrogate halves are mended, since a failed
// read on either side ends the test before the bytes are compared.
TEST_P(Strings, DecodeToTheLibrarysBytes) {
  const std::string& text = GetParam().text;
  std::string ours;
  auto read = record::read_text(text, [&](auto& in) { return in.text(ours); });
  ASSERT_TRUE(read) << read.error();
  // nlohmann refuses lone surrogate halves, which several rows contain, so its side goes through
  // the mending parse.
  auto theirs = jt::parse_mended(text);
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(ours, theirs->get<std::string>());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, Strings,
    ::testing::Values(TextRow{"plain", R"("hello world")"}, TextRow{"empty", R"("")"},
                      TextRow{"short_escapes", R"("\"\\\/\b\f\n\r\t")"},
                      TextRow{"unicode_escapes", R"("\u0000\u001f\u00e9\u20AC\uFFFF")"},
                      TextRow{"pair", R"("\ud83e\udd99!")"}, TextRow{"lone_high", R"("a\ud83eb")"},
                      TextRow{"lone_low", R"("\udd99")"}, TextRow{"high_high", R"("\ud83e\ud83e\udd99")"},
                      TextRow{"raw_utf8", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA6\x99\""},
                      TextRow{"long_runs", "\"" + std::string(100, 'x') + "\\n" + std::string(37, 'y') + "\""}),
    row_name);

// Every text the library writes, ASCII-only escapes included, reads back to what it wrote.
TEST(Strings, ReadWhatTheLibraryWrites) {
  std::string all;
  // Covers ASCII from 1 to 127, so the control characters, the quote and the backslash, which JSON
  // has to escape, are all in the text.
  for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  all += "\xC3\xA9\xE2\x82\xAC\xF0\x9F\xA6\x99\xEF\xBF\xBF";
  for (bool ascii : {false, true}) {
    const std::string text = json(all).dump(-1, ' ', ascii);
    std::string back;
    auto read = record::read_text(text, [&](auto& in) { return in.text(back); });
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(back, all) << text;
  }
}

// ---- records, from a text and from a parsed value ----

struct Pair {
  // Of the three fields only the name is required: level may be absent or null, and sizes stays
  // empty when it is absent.
  std::string name;
  std::optional<std::int32_t> level;
  std::vector<std::uint64_t> sizes;
  bool operator==(const Pair&) const = default;
};

// The order matters: a key's index here is the number read_pair receives, its bit in the required
// mask and its place when the record is written as an array.
constexpr std::string_view kPairKeys[] = {"name", "level", "sizes"};
// Bit 0 of required stands for "name", and min_elements is 1 for the same reason: ["a"] is a
// complete record. The two array texts are the endings of the length faults, so [] gives "invalid
// length 0, expected struct Pair with 1 to 3 elements".
constexpr record::Shape kPairShape{
    .name = "struct Pair",
    .keys = kPairKeys,
    .required = 0b001,
    .arrays = true,
    .min_elements = 1,
    .short_array = "struct Pair with 1 to 3 elements",
    .long_array = "fewer elements in array",
};

// A template, so that the text source and the value source run the very same field code. The
// callback gets the index of the key just met, so the keys of an object may come in any order.
template <class Source>
bool read_pair(record::Reader<Source>& in, Pair& p) {
  return in.record(kPairShape, [&](std::size_t i) {
    if (i == 0) return in.text(p.name);
    if (i == 1) return in.nullable_integer(p.level);
    return in.list(p.sizes, [&](std::uint64_t& v) { return in.integer(v); });
  });
}

// The text has to be valid JSON even in rows with a fault, because the test also hands it to
// json::parse, which throws on bad syntax. The fault is the message without a position.
struct RecordRow {
  const char* name;
  const char* text;
  const char* fault;  // null: reads
};

class Records : public ::testing::TestWithParam<RecordRow> {};

TEST_P(Records, ReadAlikeFromTextAndValue) {
  const auto& row = GetParam();
  Pair from_text, from_value;
  auto by_text = record::read_text(row.text, [&](auto& in) { return read_pair(in, from_text); });
  // A parsed value no longer knows where its parts stood in the text, so its faults carry no line
  // or column.
  auto by_value =
      record::read_value(json::parse(row.text), [&](auto& in) { return read_pair(in, from_value); });
  if (!row.fault) {
    ASSERT_TRUE(by_text) << by_text.error();
    ASSERT_TRUE(by_value) << by_value.error();
    EXPECT_EQ(from_text, from_value);
    return;
  }
  ASSERT_FALSE(by_text);
  ASSERT_FALSE(by_value);
  EXPECT_EQ(by_value.error(), row.fault);
  EXPECT_TRUE(by_text.error().starts_with(std::string(row.fault) + " at line 1 column ")) << by_text.error();
}

// The integer rows sit right at the limits: 2147483648 is one above the highest i32, -2147483649
// one below the lowest, and 18446744073709551615 is the highest u64. For long_array the fault
// gives the full length, 5, so the elements after the third have to be counted too.
INSTANTIATE_TEST_SUITE_P(
    Rows, Records,
    ::testing::Values(
        RecordRow{"object", R"({"sizes":[1,2],"name":"a","level":-3})", nullptr},
        RecordRow{"only_required", R"({"name":"a"})", nullptr},
        RecordRow{"empty_list_then_more", R"({"sizes":[],"name":"a","level":1})", nullptr},
        RecordRow{"null_optional", R"({"name":"a","level":null})", nullptr},
        RecordRow{"unknown_keys", R"({"name":"a","x":{"y":[1]}})", nullptr},
        RecordRow{"array", R"(["a",7,[18446744073709551615]])", nullptr},
        RecordRow{"short_array_ok", R"(["a"])", nullptr},
        RecordRow{"missing", R"({"level":1})", "missing field `name`"},
        RecordRow{"wrong_record", R"("a")", R"(invalid type: string "a", expected struct Pair)"},
        RecordRow{"wrong_text", R"({"name":true})", "invalid type: boolean `true`, expected a string"},
        RecordRow{"null_required", R"({"name":null})", "invalid type: null, expected a string"},
        RecordRow{"fraction", R"({"name":"a","level":2.5})", "invalid type: floating point `2.5`, expected i32"},
        RecordRow{"i32_above", R"({"name":"a","level":2147483648})", "invalid value: integer `2147483648`, expected i32"},
        RecordRow{"i32_below", R"({"name":"a","level":-2147483649})", "invalid value: integer `-2147483649`, expected i32"},
        RecordRow{"u64_negative", R"({"name":"a","sizes":[-1]})", "invalid value: integer `-1`, expected u64"},
        RecordRow{"list_expected", R"({"name":"a","sizes":{}})", "invalid type: map, expected a sequence"},
        RecordRow{"empty_array", "[]", "invalid length 0, expected struct Pair with 1 to 3 elements"},
        RecordRow{"long_array", R"(["a",1,[],2,3])", "invalid length 5, expected fewer elements in array"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Records, LowestAndHighestIntegersFit) {
  std::int32_t low = 0;
  std::uint64_t high = 0;
  ASSERT_TRUE(record::read_text("-2147483648", [&](auto& in) { return in.integer(low); }));
  ASSERT_TRUE(record::read_text("18446744073709551615", [&](auto& in) { return in.integer(high); }));
  EXPECT_EQ(low, INT32_MIN);
  EXPECT_EQ(high, UINT64_MAX);
  // One more than the highest u64. It must be refused rather than wrapped to 0, and the message
  // has to repeat all its digits.
  auto beyond = record::read_text("18446744073709551616", [&](auto& in) { return in.integer(high); });
  ASSERT_FALSE(beyond);
  EXPECT_EQ(beyond.error(), "invalid value: integer `18446744073709551616`, expected u64 at line 1 column 1");
}

// A text source names its faults by line and column, counting characters, not bytes.
TEST(Records, FaultsInATextCarryTheirPosition) {
  Pair p;
  auto read = record::read_text("{\n  \"name\": \"\xC3\xA9\",\n  \"name\": \"b\"\n}",
                                [&](auto& in) { return read_pair(in, p); });
  ASSERT_FALSE(read);
  // The third line starts with two spaces, so column 3 is the opening quote of the repeated key,
  // not its value. Only a text can show this fault, since a parsed nlohmann object holds each key
  // once.
  EXPECT_EQ(read.error(), "duplicate field `name` at line 3 column 3");
}

}  // namespace
