/*
 * Checks a decoder that turns UTF-8 arriving in arbitrary pieces into valid text. decode_pieces
 * pushes the pieces through one decoder, so bytes held back from one can be completed by the next,
 * and finish() accounts for a tail that stays incomplete. The cases cover split characters,
 * invalid bytes and how many bytes are withheld.
 */
#include "support/utf8_stream.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace unicode = wrenly::support::unicode;

namespace {

// The UTF-8 bytes of U+FFFD, the replacement character.
const std::string kFffd = "\xEF\xBF\xBD";

std::string decode_pieces(const std::vector<std::string>& pieces, std::vector<std::string>* out = nullptr) {
  unicode::Utf8StreamDecoder d;
  std::string all;
  for (const auto& p : pieces) {
    std::string text = d.push(p);
    if (out) out->push_back(text);
    all += text;
  }
  return all + d.finish();
}

}  // namespace

TEST(Utf8Stream, JoinsCharactersSplitBetweenPieces) {
  struct Case {
    std::vector<std::string> pieces;
    std::string expected;
  };
  const Case cases[] = {
      {{"a\xC3", "\xA9" "b"}, "a\xC3\xA9" "b"},                      // é 1|1
      {{"\xE2\x82", "\xAC"}, "\xE2\x82\xAC"},                        // € 2|1
      {{"\xE2", "\x82\xAC!"}, "\xE2\x82\xAC!"},                      // € 1|2
      {{"\xF0\x9F", "\x98\x80"}, "\xF0\x9F\x98\x80"},                // emoji 2|2
      {{"\xF0", "\x9F", "\x98", "\x80"}, "\xF0\x9F\x98\x80"},        // one byte per piece
      {{"x\xF0\x9F\x98", "\x80y"}, "x\xF0\x9F\x98\x80y"},            // emoji 3|1
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pieces(c.pieces), c.expected);
}

TEST(Utf8Stream, ReplacesInvalidSequencesOncePerMaximalPart) {
  struct Case {
    std::vector<std::string> pieces;
    std::string expected;
  };
  // After ED a valid second byte is at most 9F, so ED A0 80 breaks into three invalid parts.
  const Case cases[] = {
      {{"a\xFF" "b"}, "a" + kFffd + "b"},
      {{"a\xE2\x82" "b\xF0\x9F\x98" "c"}, "a" + kFffd + "b" + kFffd + "c"},
      {{"\xE2\x82", "b"}, kFffd + "b"},            // an unfinished character that never finishes
      {{"\xED\xA0\x80"}, kFffd + kFffd + kFffd},   // a surrogate is never held back
      {{"\x80\x80"}, kFffd + kFffd},               // stray continuation bytes
      {{"ok\xF0\x9F"}, "ok" + kFffd},              // still unfinished at the end
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pieces(c.pieces), c.expected);
}

TEST(Utf8Stream, HoldsBackOnlyTheUnfinishedTail) {
  std::vector<std::string> out;
  // The last byte, C3, stays held back, and finish() turns it into a replacement that `out` does
  // not record.
  decode_pieces({"abc\xE2\x82", "\xAC", "\xC3"}, &out);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "abc");
  EXPECT_EQ(out[1], "\xE2\x82\xAC");
  EXPECT_EQ(out[2], "");  // nothing complete yet: the caller skips an empty piece

  EXPECT_EQ(unicode::unfinished_tail("a\xF0\x9F\x98"), 3u);
  EXPECT_EQ(unicode::unfinished_tail("a\xF0\x9F\x98\x80"), 0u);
  // After E0 the next byte must be A0 or above, so no later byte could complete this.
  EXPECT_EQ(unicode::unfinished_tail("a\xE0\x80"), 0u);  // overlong start: invalid, not unfinished
}
