/*
 * Checks how a JSON message from the page becomes a command name and its arguments, or an error
 * text. Damaged text inside a string is repaired, while a wrong shape or too much nesting refuses
 * the whole message.
 */
#include "host/page_message.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

using wrenly::host::kInvalidMessageText;
using wrenly::host::parse_page_call;

TEST(PageMessage, ReadsTheCallAndItsArguments) {
  auto call = parse_page_call(R"({"cmd":"load_chat_session","args":{"id":"chat-1"}})");
  ASSERT_TRUE(call.has_value());
  EXPECT_EQ(call->cmd, "load_chat_session");
  EXPECT_EQ(call->payload.json, nlohmann::json::parse(R"({"id":"chat-1"})"));

  // Missing arguments become an empty object, not null.
  auto bare = parse_page_call(R"({"cmd":"get_chat_store"})");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->payload.json, nlohmann::json::object());
}

TEST(PageMessage, BadTextBecomesReplacementCharacters) {
  // A lone surrogate in any argument, or invalid UTF-8, costs that character, not the call.
  auto lone = parse_page_call(R"({"cmd":"x","args":{"text":"a\ud800b","list":["\udfff"]}})");
  ASSERT_TRUE(lone.has_value());
  // The literal is split because "b" is a hex digit and would otherwise join the \xBD escape.
  EXPECT_EQ(lone->payload.json["text"], "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lone->payload.json["list"][0], "\xEF\xBF\xBD");

  auto bytes = parse_page_call("{\"cmd\":\"x\",\"args\":{\"text\":\"a\xED\xA0\x80" "b\"}}");
  ASSERT_TRUE(bytes.has_value());
  // ED A0 80 is a surrogate encoded as UTF-8. The test fixes no number of replacement characters,
  // just that the ED byte is gone.
  EXPECT_EQ(bytes->payload.json["text"].get<std::string>().find('\xED'), std::string::npos);
}

TEST(PageMessage, RefusesWhatIsNotACall) {
  // Covers empty text, other JSON types, a missing or non-string command, and an object cut off
  // before its closing brace.
  for (const char* text : {"", "[]", "\"cmd\"", "{}", R"({"cmd":5})", R"({"cmd":null,"args":{}})", "{\"cmd\":\"x\""}) {
    auto call = parse_page_call(text);
    ASSERT_FALSE(call.has_value()) << text;
    EXPECT_EQ(call.error(), kInvalidMessageText) << text;
  }
}

TEST(PageMessage, RefusesDeepNestingBeforeReadingIt) {
  // The outer object and `args` add two levels to the arrays, so kMaxMessageNesting - 2 arrays
  // reach the limit exactly and one more exceeds it.
  auto nest = [](std::size_t depth) {
    return R"({"cmd":"x","args":{"a":)" + std::string(depth, '[') + std::string(depth, ']') + "}}";
  };
  EXPECT_TRUE(parse_page_call(nest(wrenly::host::kMaxMessageNesting - 2)).has_value());
  for (std::size_t depth : {wrenly::host::kMaxMessageNesting - 1, std::size_t{30000}}) {
    auto call = parse_page_call(nest(depth));
    ASSERT_FALSE(call.has_value()) << depth;
    EXPECT_EQ(call.error(), wrenly::host::kTooDeepText);
  }
}

}  // namespace
