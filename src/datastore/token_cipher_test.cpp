/*
 * Tests TokenCipher and DecodeTokenKey: how keys are decoded and the exact error texts, a
 * seal-then-open round trip, refusals when the key, context or stored bytes differ, and how values
 * without the prefix pass through. Each case compares full error messages, so a change to any
 * message wording must be reflected here.
 */
#include "datastore/token_cipher.hpp"

#include <gtest/gtest.h>

#include "common/crypto.hpp"
#include "datastore/datastore.hpp"

namespace quarn::datastore {
namespace {

// A fixed key of the 32 bytes that kKeySize requires; it is used raw for New and Base64-encoded
// for DecodeTokenKey.
const std::string kKey(32, 'k');

TEST(TokenCipherTest, DecodesTokenKey) {
  auto key = DecodeTokenKey(crypto::Base64Encode(kKey));
  ASSERT_TRUE(key) << key.error().message();
  EXPECT_EQ(*key, kKey);

  struct {
    std::string base64;
    const char* error;
  } bad[] = {
      {crypto::Base64Encode(std::string(16, 'k')), "invalid token key: need 32 bytes, got 16"},
      {crypto::Base64Encode(std::string(33, 'k')), "invalid token key: need 32 bytes, got 33"},
      {"", "invalid token key: need 32 bytes, got 0"},
      {"not base64!", "invalid token key: illegal base64 data: length is not a multiple of 4"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.base64);
    auto k = DecodeTokenKey(b.base64);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error().message(), b.error);
  }
  // New checks the raw length itself, independently of DecodeTokenKey, so a key one byte short is
  // refused here too.
  EXPECT_FALSE(TokenCipher::New(std::string(31, 'k')));
}

TEST(TokenCipherTest, SealsAndOpens) {
  auto cipher = TokenCipher::New(kKey);
  ASSERT_TRUE(cipher);
  // An empty value, a short one and one of 5000 bytes, so the nonce, tag and Base64 framing are
  // checked at each size.
  for (std::string plain : {std::string(), std::string("7~abc"), std::string(5000, 'x')}) {
    auto sealed = cipher->Seal(plain, "access\0u1");
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(sealed->starts_with("enc1:"));
    // Searching for an empty string would always match at position 0, so the empty case searches
    // for a single control byte instead.
    EXPECT_EQ(sealed->find(plain.empty() ? "\x01" : plain), std::string::npos);
    auto opened = cipher->Open(*sealed, "access\0u1");
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(*opened, plain);
  }
  // Two seals of one value differ (fresh nonce).
  EXPECT_NE(*cipher->Seal("same", "c"), *cipher->Seal("same", "c"));
}

TEST(TokenCipherTest, RefusesWhatDoesNotOpen) {
  auto cipher = TokenCipher::New(kKey);
  auto other = TokenCipher::New(std::string(32, 'o'));
  auto none = TokenCipher::New("");
  ASSERT_TRUE(cipher && other && none);
  // The explicit length keeps the embedded NUL and the user id in the context; built from the C
  // string alone, it would stop at the NUL.
  const std::string context("refresh\0u1", 10);
  std::string sealed = *cipher->Seal("secret", context);
  std::string tampered = sealed;
  tampered[12] = tampered[12] == 'A' ? 'B' : 'A';  // inside the nonce

  struct {
    const char* name;
    const TokenCipher* cipher;
    std::string stored;
    std::string context;
    const char* error;
  } cases[] = {
      {"other key", &*other, sealed, context, "cipher: message authentication failed"},
      {"other row", &*cipher, sealed, std::string("refresh\0u2", 10),
       "cipher: message authentication failed"},
      {"other column", &*cipher, sealed, std::string("access\0u1", 9),
       "cipher: message authentication failed"},
      {"tampered", &*cipher, tampered, context, "cipher: message authentication failed"},
      {"not base64", &*cipher, "enc1:@@@", context, "cipher: malformed token value"},
      {"too short", &*cipher, "enc1:AAAA", context, "cipher: malformed token value"},
      {"no key", &*none, sealed, context, "token is encrypted but no token key is configured"},
  };
  // The first four cases fail the tag check; "not base64" and "too short" fail earlier, because
  // the text does not decode or decodes to three bytes, fewer than nonce plus tag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = c.cipher->Open(c.stored, c.context);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message(), c.error);
  }
}

TEST(TokenCipherTest, PlainValuesPassThrough) {
  auto cipher = TokenCipher::New(kKey);
  auto none = TokenCipher::New("");
  ASSERT_TRUE(cipher && none);
  // Text without the "enc1:" prefix is treated as stored in the clear and opens unchanged, even
  // when a key is set.
  EXPECT_EQ(*cipher->Open("plain-token", "c"), "plain-token");
  EXPECT_EQ(*none->Open("plain-token", "c"), "plain-token");
  // With no key, Seal returns the value unchanged instead of sealing it.
  EXPECT_EQ(*none->Seal("plain-token", "c"), "plain-token");
  EXPECT_FALSE(none->enabled());
  EXPECT_TRUE(cipher->enabled());
}

}  // namespace
}  // namespace quarn::datastore
