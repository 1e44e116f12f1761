/*
 * Pins the exact text that errors turn into for the caller, along with the code and retry flag of
 * each kind in the table. The parameterised suite compares whole strings, so key order, left-out
 * keys and escapes are settled by one comparison per row. The order is code, message, detail,
 * hint, retryable, so moving a key breaks the rows that hold it. Two plain tests follow, one for
 * the lookups by kind and one for text that is not valid UTF-8.
 */
#include "core/error.hpp"

#include <string>

#include <gtest/gtest.h>

namespace e = wrenly::error;

namespace {

// One row: an error and the full text it must become. The pointer is kept until the test runs, so
// it has to refer to a string literal and not to the buffer of a temporary string.
struct PayloadCase {
  e::WrenlyError err;
  const char* json;
};

// The empty fixture only carries the parameter type. Each row runs as a test of its own, so one
// wrong payload does not hide the others.
class Payloads : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(Payloads, AreWrittenExactly) {
  const auto& c = GetParam();
  EXPECT_EQ(e::into_invoke_err(c.err), c.json);
  // text() gives the message alone, even for rows that have a detail or a hint.
  EXPECT_EQ(c.err.text(), c.err.message);
}

// Rows that build WrenlyError directly list kind, message, detail, hint, and set fields that the
// kind must ignore, such as a detail on Keychain. For PathPolicy only an absent hint brings in the
// default: path_policy("m") gets the Settings sentence, while path_policy("m", "", "") writes
// "hint":"". The last row is an ordinary literal and not a raw one because its expected text needs
// byte escapes.
INSTANTIATE_TEST_SUITE_P(
    Table, Payloads,
    ::testing::Values(
        // ShellValidation: fixed hint, detail when present (empty is kept)
        PayloadCase{e::shell_validation("m"),
                    R"({"code":"shell_validation","message":"m","hint":"Use a real CLI command, e.g. command -v brew or brew install <pkg>.","retryable":false})"},
        PayloadCase{e::shell_validation("m", "d"),
                    R"({"code":"shell_validation","message":"m","detail":"d","hint":"Use a real CLI command, e.g. command -v brew or brew install <pkg>.","retryable":false})"},
        PayloadCase{e::shell_validation("m", ""),
                    R"({"code":"shell_validation","message":"m","detail":"","hint":"Use a real CLI command, e.g. command -v brew or brew install <pkg>.","retryable":false})"},
        // a hint set on a kind without one of its own is not written
        PayloadCase{e::WrenlyError{e::Kind::ShellValidation, "m", std::nullopt, "own"},
                    R"({"code":"shell_validation","message":"m","hint":"Use a real CLI command, e.g. command -v brew or brew install <pkg>.","retryable":false})"},
        PayloadCase{e::WrenlyError{e::Kind::Fs, "m", std::nullopt, "own"},
                    R"({"code":"fs","message":"m","retryable":false})"},
        // ShellExecution, Fs, Llm, Internal: no hint
        PayloadCase{e::shell_execution("m"),
                    R"({"code":"shell_execution","message":"m","retryable":true})"},
        PayloadCase{e::shell_execution("m", "d"),
                    R"({"code":"shell_execution","message":"m","detail":"d","retryable":true})"},
        PayloadCase{e::fs("m", ""), R"({"code":"fs","message":"m","detail":"","retryable":false})"},
        PayloadCase{e::llm("m"), R"({"code":"llm","message":"m","retryable":true})"},
        PayloadCase{e::llm("m", "d"), R"({"code":"llm","message":"m","detail":"d","retryable":true})"},
        PayloadCase{e::internal("m", "d"),
                    R"({"code":"internal","message":"m","detail":"d","retryable":true})"},
        // SafetyBlocked: its own hint only
        PayloadCase{e::safety_blocked("m"),
                    R"({"code":"safety_blocked","message":"m","retryable":false})"},
        PayloadCase{e::safety_blocked("m", "d", "h"),
                    R"({"code":"safety_blocked","message":"m","detail":"d","hint":"h","retryable":false})"},
        PayloadCase{e::safety_blocked("m", std::nullopt, ""),
                    R"({"code":"safety_blocked","message":"m","hint":"","retryable":false})"},
        // PathPolicy: its own hint, else the default
        PayloadCase{e::path_policy("m"),
                    R"({"code":"path_policy","message":"m","hint":"Approve the path or enable YOLO! in Settings.","retryable":false})"},
        PayloadCase{e::path_policy("m", "d", "h"),
                    R"({"code":"path_policy","message":"m","detail":"d","hint":"h","retryable":false})"},
        PayloadCase{e::path_policy("m", "", ""),
                    R"({"code":"path_policy","message":"m","detail":"","hint":"","retryable":false})"},
        // ElevationUnsupported and Keychain never write a detail
        PayloadCase{e::elevation_unsupported("m"),
                    R"({"code":"elevation_unsupported","message":"m","retryable":false})"},
        PayloadCase{e::elevation_unsupported("m", "h"),
                    R"({"code":"elevation_unsupported","message":"m","hint":"h","retryable":false})"},
        PayloadCase{e::WrenlyError{e::Kind::ElevationUnsupported, "m", "d", std::nullopt},
                    R"({"code":"elevation_unsupported","message":"m","retryable":false})"},
        PayloadCase{e::WrenlyError{e::Kind::Keychain, "m", "d", "own"},
                    R"({"code":"keychain","message":"m","hint":"Check API keys in Settings or .env.","retryable":false})"},
        PayloadCase{e::keychain("No cloud API key configured. Add an API key to .env or set one "
                                "in Settings."),
                    R"({"code":"keychain","message":"No cloud API key configured. Add an API key to .env or set one in Settings.","hint":"Check API keys in Settings or .env.","retryable":false})"},
        // escapes: quote, backslash, controls; non-ASCII and a JSON-looking message stay text
        PayloadCase{e::fs("say \"hi\" \\ now\nnext\r\t\b\f\x01\x1f"),
                    R"({"code":"fs","message":"say \"hi\" \\ now\nnext\r\t\b\f\u0001\u001f","retryable":false})"},
        PayloadCase{e::llm("a \xe2\x86\x92 b \xf0\x9f\x98\x80", "{\"x\":1}"),
                    "{\"code\":\"llm\",\"message\":\"a \xe2\x86\x92 b \xf0\x9f\x98\x80\","
                    "\"detail\":\"{\\\"x\\\":1}\",\"retryable\":true}"}));

// Checks the two lookups by kind without building an error. Retrying is offered for
// ShellExecution, Llm and Internal and refused for the other six rows. Nothing here walks the
// enumeration, so a new kind is covered only once a row is added by hand.
TEST(Codes, AndRetryable) {
  struct Row {
    e::Kind kind;
    const char* code;
    bool retryable;
  };
  const Row rows[] = {
      {e::Kind::ShellValidation, "shell_validation", false},
      {e::Kind::ShellExecution, "shell_execution", true},
      {e::Kind::SafetyBlocked, "safety_blocked", false},
      {e::Kind::PathPolicy, "path_policy", false},
      {e::Kind::ElevationUnsupported, "elevation_unsupported", false},
      {e::Kind::Fs, "fs", false},
      {e::Kind::Llm, "llm", true},
      {e::Kind::Keychain, "keychain", false},
      {e::Kind::Internal, "internal", true},
  };
  for (const auto& r : rows) {
    // Compares the characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(e::code(r.kind), r.code);
    // The code is added to the message so that a failure names its row.
    EXPECT_EQ(e::retryable(r.kind), r.retryable) << r.code;
  }
}

// The byte ff never occurs in valid UTF-8. It becomes the replacement character U+FFFD, whose
// UTF-8 form is ef bf bd, and the text on both sides is kept. The error still reaches the caller
// as well-formed JSON.
TEST(Payload, InvalidUtf8IsReplacedNotFatal) {
  // The space after the hex escape matters: a hex digit or a letter from a to f placed right there
  // would be read as part of the escape.
  const std::string text = e::into_invoke_err(e::internal("bad \xff byte"));
  EXPECT_EQ(text, "{\"code\":\"internal\",\"message\":\"bad \xef\xbf\xbd byte\",\"retryable\":true}");
}

}  // namespace
