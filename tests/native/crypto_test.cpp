/*
 * Pins the crypto helpers to fixed outputs and to the inputs they must refuse. Literal tables back
 * up the round trips, because an encoder and a decoder that share a mistake would still agree with
 * each other. Inputs that contain a NUL byte are built with an explicit length, since a plain
 * literal would end there.
 */
#include "support/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace crypto = wrenly::support::crypto;

namespace {

std::string unhex(std::string_view h) { return crypto::hex_decode(h).value(); }

TEST(Crypto, Sha256KnownDigests) {
  EXPECT_EQ(crypto::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room for the padding in one block: 56 + 1 + 8 = 65, over 64, so a
  // second block is needed.
  EXPECT_EQ(crypto::sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes is exactly 15625 blocks of 64, so the padding fills a block of its own.
  EXPECT_EQ(crypto::sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(crypto::sha256(std::string("a\0b", 3)).size(), 32u);
}

struct HmacCase {
  std::string key, data, mac;
};

// The keys of 4, 20 and 25 bytes fit the 64-byte block; those of 131 bytes do not and must be
// hashed first.
TEST(Crypto, HmacSha256Rfc4231) {
  const std::vector<HmacCase> cases = {
      {std::string(20, '\x0b'), "Hi There",
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?",
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::string(50, '\xcd'),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key "
       "needs to be hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(crypto::hex_lower(crypto::hmac_sha256(c.key, c.data)), c.mac) << c.data;
  // An empty key is a valid key.
  EXPECT_EQ(crypto::hex_lower(crypto::hmac_sha256("", "")),
            "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
}

TEST(Crypto, Base64UrlEncodesWithoutPadding) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},           {"f", "Zg"},           {"fo", "Zm8"},
      {"foo", "Zm9v"},    {"foob", "Zm9vYg"},    {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "-_8"},  // "+/8=" in the standard alphabet
      {std::string("\0\0\0", 3), "AAAA"},
  };
  // For \xfb\xff the 16 bits split into 62, 63 and 1111, which two zero bits extend to 60: '-',
  // '_' and '8'.
  for (const auto& [raw, text] : cases) {
    EXPECT_EQ(crypto::base64url_encode(raw), text);
    auto back = crypto::base64url_decode(text);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(*back, raw);
  }
}

// A lenient decoder would let several texts stand for the same bytes. In Zh the h is 33, binary
// 100001, and its low four bits belong to no byte, so they must be zero; g is 32, binary 100000.
TEST(Crypto, Base64UrlDecodeIsStrict) {
  for (std::string_view bad : {
           "Zg==",       // padding
           "Zg=",        // padding
           "Zm9v+w",     // standard alphabet
           "Zm9v/w",     // standard alphabet
           "Zm 9v",      // white space
           "Zm9v\n",     // line break
           "Z",          // no byte fits in one character
           "Zm9vY",      // nor in 5
           "Zh",         // unused low bits set (Zg is the only encoding of "f")
           "Zm9",        // unused low bits set (Zm8 encodes "fo")
       })
    EXPECT_FALSE(crypto::base64url_decode(bad)) << bad;
}

TEST(Crypto, Base64UrlRoundTripsEveryLength) {
  std::string data;
  // Lengths 0 to 69 cover each remainder modulo 3, and the bytes pass 127 from n = 4 on (4 * 37 +
  // 11 = 159).
  for (int n = 0; n < 70; ++n) {
    auto back = crypto::base64url_decode(crypto::base64url_encode(data));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
    data.push_back(static_cast<char>(n * 37 + 11));
  }
}

TEST(Crypto, HexLowerAndStrictDecode) {
  EXPECT_EQ(crypto::hex_lower(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(crypto::hex_decode("000FA0ff"), std::string("\x00\x0f\xa0\xff", 4));
  // Empty input succeeds with no bytes, which is not the same as the refusals below.
  EXPECT_EQ(crypto::hex_decode(""), std::string());
  EXPECT_FALSE(crypto::hex_decode("abc"));
  EXPECT_FALSE(crypto::hex_decode("0g"));
  EXPECT_FALSE(crypto::hex_decode(" 0a"));
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(crypto::constant_time_equal("", ""));
  EXPECT_TRUE(crypto::constant_time_equal("abc", "abc"));
  EXPECT_FALSE(crypto::constant_time_equal("abc", "abd"));
  EXPECT_FALSE(crypto::constant_time_equal("abc", "ab"));
  // The strings differ only after the NUL, so a comparison that stops there would call them equal.
  EXPECT_FALSE(crypto::constant_time_equal(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(Crypto, RandomBytesHaveTheAskedLengthAndDiffer) {
  auto a = crypto::random_bytes(32);
  auto b = crypto::random_bytes(32);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32u);
  // Two independent 32-byte draws match with a chance of 1 in 2^256.
  EXPECT_NE(*a, *b);
  EXPECT_EQ(crypto::random_bytes(0).value(), "");
}

}  // namespace
