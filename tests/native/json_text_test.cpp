#include "support/json_text.hpp"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

namespace jt = wrenly::support::json_text;

TEST(MendLoneSurrogates, OnlyUnpairedEscapesInsideStringsChange) {
  struct Case {
    const char* in;
    const char* out;
  };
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
    EXPECT_FALSE(nlohmann::json::parse(jt::mend_lone_surrogates(c.in), nullptr, false).is_discarded()) << c.in;
  }
  EXPECT_EQ(nlohmann::json::parse(jt::mend_lone_surrogates(R"(["a\ud800b"])"))[0], "a\xEF\xBF\xBD" "b");
}

TEST(NestsDeeperThan, CountsBracketsOutsideStrings) {
  EXPECT_FALSE(jt::nests_deeper_than("{}", 1));
  EXPECT_TRUE(jt::nests_deeper_than("[[]]", 1));
  EXPECT_FALSE(jt::nests_deeper_than(R"({"a":[1],"b":{"c":2}})", 2));
  EXPECT_TRUE(jt::nests_deeper_than(R"({"a":[1],"b":{"c":[2]}})", 2));
  EXPECT_FALSE(jt::nests_deeper_than(R"(["[[[[", "\"[[[["])", 1));
  std::string deep(30000, '[');
  deep += std::string(30000, ']');
  EXPECT_TRUE(jt::nests_deeper_than(deep, 128));
  EXPECT_FALSE(jt::nests_deeper_than(deep, 30000));
}

}  // namespace
