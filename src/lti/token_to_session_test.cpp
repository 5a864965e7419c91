/*
 * Tests the token-to-session copy and the two identifier hashes. Table cases check the RFC 3339
 * text of the expiry, including fractional seconds and offsets. A failing case checks what the
 * session keeps when the expiry cannot be written.
 */
#include "lti/token_to_session.hpp"

#include <gtest/gtest.h>

#include "lti/identifiers.hpp"

namespace quarn::lti {
namespace {

TEST(TokenToSessionTest, WritesTheFourKeysWithRFC3339Expiry) {
  // Trailing zeros of the fraction are dropped (500 ms prints ".5"). A zero offset prints "Z" and
  // other offsets print ±hh:mm. The zero Time prints year 1.
  struct Case {
    Time expiry;
    std::string want;
  } cases[] = {
      {Time::FromCivil({2020, 5, 1, 12, 0, 0, 500'000'000}, 0), "2020-05-01T12:00:00.5Z"},
      {Time::FromCivil({2020, 5, 1, 12, 0, 0, 0}, 3600), "2020-05-01T12:00:00+01:00"},
      {Time::FromCivil({2020, 5, 1, 12, 0, 0, 123'456'789}, -(5 * 3600 + 30 * 60)),
       "2020-05-01T12:00:00.123456789-05:30"},
      {Time(), "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    session::MemorySession s;
    ASSERT_TRUE(TokenToSession(s, "acc", "ref", "Bearer", c.expiry).has_value());
    EXPECT_EQ(s.Get(kAccessTokenKey), "acc");
    EXPECT_EQ(s.Get(kRefreshTokenKey), "ref");
    EXPECT_EQ(s.Get(kTokenTypeKey), "Bearer");
    EXPECT_EQ(s.Get(kExpiryKey), c.want);
  }
}

TEST(TokenToSessionTest, UnwritableYearKeepsTheEarlierExpiry) {
  session::MemorySession s;
  s.Set(kExpiryKey, "2020-05-01T12:00:00Z");
  // Year 10000 needs five digits, more than the four-digit year of RFC 3339, so formatting the
  // expiry fails.
  auto st = TokenToSession(s, "acc2", "ref2", "Bearer", Time::FromCivil({10000, 1, 1}, 0));
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().message().starts_with("could not convert expiry time to string: "))
      << st.error().message();
  EXPECT_EQ(s.Get(kAccessTokenKey), "acc2");
  EXPECT_EQ(s.Get(kRefreshTokenKey), "ref2");
  EXPECT_EQ(s.Get(kTokenTypeKey), "Bearer");
  // Expiry still holds the value set before the call, while the other three keys carry the new
  // token.
  EXPECT_EQ(s.Get(kExpiryKey), "2020-05-01T12:00:00Z");
}

TEST(IdentifiersTest, Md5OfSaltAndCanvasIds) {
  EXPECT_EQ(TokenUserID("pepper", "canvas.example.edu", "86157096483e6b3a50bfedc6bac902c0b20a824f"),
            "8433d8917bd907478d83baab6b0d3515");
  EXPECT_EQ(
      SessionID("pepper", "canvas.example.edu", "86157096483e6b3a50bfedc6bac902c0b20a824f", "101"),
      "dca5205f3872f038be56d79666e846b4");
}

}  // namespace
}  // namespace quarn::lti
