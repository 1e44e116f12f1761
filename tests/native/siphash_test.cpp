#include "support/siphash.hpp"

#include <gtest/gtest.h>

#include <string>

#include "chats/knowledge.hpp"

namespace {

using wrenly::support::siphash13;

TEST(SipHash13, MatchesReferenceValuesWithZeroKeys) {
  // Reference values from an independent SipHash-1-3 (CPython's bytes hash with a zero seed).
  struct Case {
    std::string bytes;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {std::string("abc\xff"), 0xef09e0f4895a251dull},
      {std::string(7, 'a'), 0x33f3c6d7dbc82c0dull},  // one short block
      {std::string(8, 'a'), 0xc501b12e18428c92ull},  // exactly one full block plus the length
      {"0123456789abcdef", 0x1d42b30f7e060c24ull},
      {"hello world, this is sip", 0x04c64b2bfef3a884ull},
  };
  for (const auto& c : cases) EXPECT_EQ(siphash13(c.bytes), c.hash) << c.bytes;
}

TEST(SipHash13, KnowledgeIdOfThePathTextAbc) {
  EXPECT_EQ(wrenly::knowledge::knowledge_file_id("skills", "abc"), "skills-ef09e0f4895a251d");
}

TEST(SipHash13, KeysChangeTheHash) {
  EXPECT_NE(siphash13("abc", 1, 0), siphash13("abc"));
  EXPECT_NE(siphash13("abc", 0, 1), siphash13("abc"));
}

}  // namespace
