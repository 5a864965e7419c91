/*
 * Checks the crypto helpers against fixed answers, Base64 round trips and the comparison rules.
 */
#include "common/crypto.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quarn::crypto {
namespace {

TEST(CryptoTest, KnownAnswers) {
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  // This only checks that the digest is the same on each call.
  EXPECT_EQ(Md5Hex("salt:canvas.example.edu:abc"), Md5Hex("salt:canvas.example.edu:abc"));
  // RFC 2202 test case 2.
  EXPECT_EQ(HexEncode(HmacSha1("Jefe", "what do ya want for nothing?")),
            "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79");
}

TEST(CryptoTest, Base64RoundTrip) {
  // The cases cover every input length modulo 3 and the bytes 0x00 and 0xFF.
  for (std::string s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                std::string("\0\xff", 2)}) {
    auto back = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  // "abc" fails the length check, and "ab!=" fails in EVP_DecodeBlock on the '!'.
  EXPECT_FALSE(Base64Decode("abc").has_value());
  EXPECT_FALSE(Base64Decode("ab!=").has_value());
}

TEST(CryptoTest, ConstantTimeEquals) {
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "ab"));
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_EQ(RandomBytes(32).size(), 32u);
}

}  // namespace
}  // namespace quarn::crypto
