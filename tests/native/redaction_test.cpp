/*
 * Runs redact_secret over a table of texts: the function changes a copy of the row's text in
 * place, and the result must equal the expected text. The rows write the secret plainly, as JSON
 * escapes or as a mix of both. Others hold near misses, such as a bare prefix or a broken escape,
 * which must come through unchanged.
 */
#include "support/redaction.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using wrenly::support::redact_secret;

struct Row {
  const char* name;
  std::string secret;
  std::string text;
  std::string expected;
};

// Lets the test library print a row by its name.
std::ostream& operator<<(std::ostream& os, const Row& r) { return os << r.name; }

class Redaction : public ::testing::TestWithParam<Row> {};

TEST_P(Redaction, CutsEveryFormOfTheSecret) {
  std::string text = GetParam().text;
  redact_secret(text, GetParam().secret);
  EXPECT_EQ(text, GetParam().expected);
}

const std::string kKey = "sk-4d/1f";

// Each match gets its own three stars, so two secrets that touch become six, as EveryOccurrence
// shows.
INSTANTIATE_TEST_SUITE_P(
    Table, Redaction,
    ::testing::Values(
        Row{"Plain", kKey, "Bearer sk-4d/1f rejected", "Bearer *** rejected"},
        Row{"EscapedPrefixPlainKey", kKey, R"(\u0042earer sk-4d/1f)", R"(\u0042earer ***)"},
        Row{"EveryCharEscaped", kKey, R"(Bearer \u0073\u006b\u002d\u0034\u0064\u002f\u0031\u0066.)", "Bearer ***."},
        Row{"UpperCaseHex", kKey, R"(\u0073\u006B\u002D\u0034\u0064\u002F\u0031\u0066)", "***"},
        Row{"PartlyEscaped", kKey, R"(x sk\u002d4d\/1\u0066 y)", "x *** y"},
        Row{"EscapedSolidus", kKey, R"(sk-4d\/1f)", "***"},
        Row{"EveryOccurrence", kKey, R"(sk-4d/1f,sk-4d\/1f,sk-4d/1fsk-4d/1f)", "***,***,******"},
        Row{"APrefixIsKept", kKey, R"(sk-4d/1 and sk-4d\/1e)", R"(sk-4d/1 and sk-4d\/1e)"},
        Row{"BrokenEscapesAreText", kKey, R"(\u00zz sk-4d/1\u006)", R"(\u00zz sk-4d/1\u006)"},
        // Read at any offset, the second backslash starts an escape: escaped twice is cut too.
        Row{"TwiceEscaped", kKey, R"(\\u0073k-4d/1f)", R"(\***)"},
        Row{"QuoteAndBackslashInTheSecret", R"(k"e\y)", R"(k\"e\\y and k"e\y)", "*** and ***"},
        Row{"SurrogatePairInTheSecret", "k\xF0\x9F\x98\x80", R"(k\ud83d\ude00 k\uD83D\uDE00)", "*** ***"},
        Row{"LoneSurrogateIsText", "k\xF0\x9F\x98\x80", R"(k\ud83d k\ude00)", R"(k\ud83d k\ude00)"},
        Row{"NoSecretNoChange", "", R"(anything \u0041)", R"(anything \u0041)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
