/*
 * Tests VerifyWith end to end with a NonceSet and a fixed clock, kNow. MakeLaunch builds a form
 * signed with a chosen secret. The tests cover the timestamp window and its format, the order of
 * the checks, signature mismatches, and nonce replay, including after a failed attempt and under
 * racing threads. Direct NonceSet tests show how long entries are held and that memory stays
 * bounded. Each case uses its own nonce unless replay is what it tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/time.hpp"
#include "oauth/oauth.hpp"

namespace quarn::oauth {
namespace {

#include "oauth/testdata/launch_fixture.inc"

// The "&" in the secret makes every test go through the escaping in the signing key.
constexpr char kSecret[] = "sec&ret";
constexpr std::int64_t kNow = 1'760'000'000;

// A launch request signed with kSecret; `tweak` may change the form before signing.
struct Signed {
  http::Request r;
  Form form;
};

// The form is built with Add rather than parsed, and the request has no body. oauth_signature is
// added last, after signing over the other parameters, so it matches only when Verify uses the
// same secret.
Signed MakeLaunch(const std::string& nonce, const std::string& timestamp,
                  const std::string& secret = kSecret) {
  Signed s;
  s.r.method = "POST";
  s.r.path = "/lti/launch";
  s.r.host = "tool.example.org";
  s.form.Add("oauth_consumer_key", "key");
  s.form.Add("oauth_nonce", nonce);
  s.form.Add("oauth_timestamp", timestamp);
  s.form.Add("oauth_signature_method", "HMAC-SHA1");
  s.form.Add("oauth_version", "1.0");
  s.form.Add("user_id", "u1");
  s.form.Add("oauth_signature", generateOAuthSignature(s.r, s.form, secret, ""));
  return s;
}

// Maps success to "<ok>" so each expectation compares one string.
std::string ErrorOf(const Status& st) { return st ? std::string("<ok>") : st.error().message(); }

TEST(VerifyTest, SampleCanvasLaunchPasses) {
  http::Request r;
  r.method = "POST";
  r.path = "/lti/launch";
  r.host = "tool.example.org";
  r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = kSampleBody;
  auto form = ParseForm(r);
  ASSERT_TRUE(form.has_value());
  NonceSet nonces;
  // Using the sample's own timestamp as now keeps it inside the window. The second call with the
  // same nonce is refused.
  EXPECT_EQ(ErrorOf(VerifyWith(nonces, kSampleTimestamp, r, *form, kSampleSecret, "")), "<ok>");
  EXPECT_EQ(ErrorOf(VerifyWith(nonces, kSampleTimestamp, r, *form, kSampleSecret, "")),
            "oauth nonce has already been seen");
}

// Both edges are inclusive: 60 s ahead and 300 s old pass, 61 and 301 fail. "-9223372036854775808"
// parses, and its age saturates to INT64_MAX. INT64_MAX as a timestamp gives diff 1,760,000,000 -
// 9,223,372,036,854,775,807 = -9,223,372,035,094,775,807 without overflow.
TEST(VerifyTest, TimestampWindowAndFormat) {
  struct Case {
    std::string timestamp;
    std::string want;
  } cases[] = {
      {std::to_string(kNow), "<ok>"},
      {std::to_string(kNow + 60), "<ok>"},
      {std::to_string(kNow + 61),
       "oauth timestamp is from the future: now 1760000000, ts 1760000061, diff -61"},
      {std::to_string(kNow - 300), "<ok>"},
      {std::to_string(kNow - 301), "oauth timestamp is older than five minutes (301 seconds)"},
      {"+" + std::to_string(kNow - 5), "<ok>"},
      {"", "oauth timestamp is missing"},
      {"12a",
       "oauth timestamp must be an integer value: strconv.ParseInt: parsing \"12a\": invalid "
       "syntax"},
      {"1.5",
       "oauth timestamp must be an integer value: strconv.ParseInt: parsing \"1.5\": invalid "
       "syntax"},
      {"+",
       "oauth timestamp must be an integer value: strconv.ParseInt: parsing \"+\": invalid syntax"},
      {" 1",
       "oauth timestamp must be an integer value: strconv.ParseInt: parsing \" 1\": invalid "
       "syntax"},
      {"9223372036854775808",
       "oauth timestamp must be an integer value: strconv.ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
      {"-9223372036854775808",
       "oauth timestamp is older than five minutes (9223372036854775807 seconds)"},
      {"9223372036854775807",
       "oauth timestamp is from the future: now 1760000000, ts 9223372036854775807, diff "
       "-9223372035094775807"},
  };
  NonceSet nonces;
  int n = 0;
  for (const auto& c : cases) {
    auto s = MakeLaunch("nonce-" + std::to_string(n++), c.timestamp);
    EXPECT_EQ(ErrorOf(VerifyWith(nonces, kNow, s.r, s.form, kSecret, "")), c.want) << c.timestamp;
  }
}

TEST(VerifyTest, ParseInt64) {
  EXPECT_EQ(ParseInt64("+123").value(), 123);
  EXPECT_EQ(ParseInt64("-123").value(), -123);
  EXPECT_EQ(ParseInt64("0").value(), 0);
  EXPECT_EQ(ParseInt64("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(ParseInt64("9223372036854775807").value(), INT64_MAX);
  // Rejected because only "+", "-" and the ASCII digits are accepted; the last string is a
  // non-ASCII character.
  for (const char* bad : {"", "-", "1_000", "0x10", "1e3", "١"}) {
    EXPECT_FALSE(ParseInt64(bad).has_value()) << bad;
  }
}

// The nonce check comes before the malformed timestamp, and nothing is inserted, so the set stays
// empty.
TEST(VerifyTest, MissingNonceComesFirst) {
  auto s = MakeLaunch("", "garbage");
  NonceSet nonces;
  EXPECT_EQ(ErrorOf(VerifyWith(nonces, kNow, s.r, s.form, kSecret, "")), "oauth nonce is missing");
  EXPECT_EQ(nonces.size(), 0u);
}

TEST(VerifyTest, SignatureMismatches) {
  NonceSet nonces;
  int n = 0;
  auto fresh = [&] { return MakeLaunch("sig-" + std::to_string(n++), std::to_string(kNow)); };

  auto good = fresh();
  EXPECT_EQ(ErrorOf(VerifyWith(nonces, kNow, good.r, good.form, kSecret, "")), "<ok>");

  {  // wrong secret
    auto s = fresh();
    EXPECT_NE(ErrorOf(VerifyWith(nonces, kNow, s.r, s.form, "other", ""))
                  .find("oauth signature does not match, "),
              std::string::npos);
  }
  {  // a token secret changes the key
    auto s = fresh();
    // The token secret "t" turns the key "sec%26ret&" into "sec%26ret&t".
    EXPECT_NE(ErrorOf(VerifyWith(nonces, kNow, s.r, s.form, kSecret, "t")), "<ok>");
  }
  {  // tampered parameter
    auto s = fresh();
    Form tampered;
    // Copies each name's first value but replaces user_id, so the signed parameters no longer
    // match.
    for (const auto& [k, vs] : s.form.values()) tampered.Add(k, k == "user_id" ? "u2" : vs[0]);
    EXPECT_NE(ErrorOf(VerifyWith(nonces, kNow, s.r, tampered, kSecret, "")), "<ok>");
  }
  {  // tampered host, path, scheme
    auto s = fresh();
    // Adding ":443" changes the base URL even though it is the default port.
    s.r.host = "tool.example.org:443";
    EXPECT_NE(ErrorOf(VerifyWith(nonces, kNow, s.r, s.form, kSecret, "")), "<ok>");
    auto p = fresh();
    p.r.path = "/lti/Launch";
    EXPECT_NE(ErrorOf(VerifyWith(nonces, kNow, p.r, p.form, kSecret, "")), "<ok>");
    auto q = fresh();
    q.r.headers.Set("X-Forwarded-Proto", "http");
    EXPECT_NE(ErrorOf(VerifyWith(nonces, kNow, q.r, q.form, kSecret, "")), "<ok>");
  }
  {  // letter case or padding of the signature
    // The variants change one letter's case, drop the last character, or add a trailing "=". The
    // error message shows both signatures.
    for (int variant = 0; variant < 3; ++variant) {
      auto s = fresh();
      std::string sig = s.form.Get("oauth_signature");
      if (variant == 0) {
        for (char& c : sig) {
          if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
            break;
          }
        }
      } else if (variant == 1) {
        sig.pop_back();  // drop the "=" padding
      } else {
        sig += "=";
      }
      Form changed;
      for (const auto& [k, vs] : s.form.values())
        changed.Add(k, k == "oauth_signature" ? sig : vs[0]);
      std::string expected = generateOAuthSignature(s.r, s.form, kSecret, "");
      EXPECT_EQ(ErrorOf(VerifyWith(nonces, kNow, s.r, changed, kSecret, "")),
                "oauth signature does not match, " + sig + " != " + expected)
          << variant;
    }
  }
}

// Each first attempt records its nonce, whether it passes or fails a later check. The replay one
// second later is refused with "already seen".
TEST(VerifyTest, NonceReplayRefusedAlsoAfterALaterStepFailed) {
  NonceSet nonces;
  struct Case {
    std::string timestamp;
    const char* secret;
  } first_attempts[] = {
      {std::to_string(kNow), kSecret},        // passes
      {std::to_string(kNow - 301), kSecret},  // fails at the timestamp (old)
      {std::to_string(kNow + 61), kSecret},   // fails at the timestamp (future)
      {"12a", kSecret},                       // fails at the timestamp (format)
      {"", kSecret},                          // fails at the timestamp (missing)
      {std::to_string(kNow), "wrong"},        // fails at the signature
  };
  int n = 0;
  for (const auto& c : first_attempts) {
    auto s = MakeLaunch("replay-" + std::to_string(n++), c.timestamp, c.secret);
    (void)VerifyWith(nonces, kNow, s.r, s.form, kSecret, "");
    EXPECT_EQ(ErrorOf(VerifyWith(nonces, kNow + 1, s.r, s.form, kSecret, "")),
              "oauth nonce has already been seen")
        << c.timestamp;
  }
}

// "old" was held until kNow + 300 + 60 = kNow + 360. The insert at kNow + 3600 prunes it, leaving
// only "trigger-prune". The replay then fails on its 3600-second age.
TEST(VerifyTest, ForgottenNonceIsStillRefusedByTheTimestamp) {
  NonceSet nonces;
  auto s = MakeLaunch("old", std::to_string(kNow));
  EXPECT_EQ(ErrorOf(VerifyWith(nonces, kNow, s.r, s.form, kSecret, "")), "<ok>");
  // Long after the window the entry is gone; the replay fails on its timestamp instead.
  const std::int64_t later = kNow + 3600;
  auto other = MakeLaunch("trigger-prune", std::to_string(later));
  EXPECT_EQ(ErrorOf(VerifyWith(nonces, later, other.r, other.form, kSecret, "")), "<ok>");
  EXPECT_EQ(nonces.size(), 1u);
  EXPECT_EQ(ErrorOf(VerifyWith(nonces, later, s.r, s.form, kSecret, "")),
            "oauth timestamp is older than five minutes (3600 seconds)");
}

// The latch releases all eight threads at once. Insert tests and adds a nonce under one lock, so
// exactly one passes. Fifty rounds make the race more likely to occur.
TEST(VerifyTest, RacingLaunchesWithOneNonceOnlyOnePasses) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 50; ++round) {
    NonceSet nonces;
    auto s = MakeLaunch("race-" + std::to_string(round), std::to_string(kNow));
    std::atomic<int> passed{0}, seen{0};
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        auto st = VerifyWith(nonces, kNow, s.r, s.form, kSecret, "");
        if (st) {
          ++passed;
        } else if (st.error().message() == "oauth nonce has already been seen") {
          ++seen;
        }
      });
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(passed.load(), 1) << "round " << round;
    ASSERT_EQ(seen.load(), kThreads - 1);
  }
}

// Traced: "a" at t0 + 60 is held until t0 + 420; "b" is clamped to t0 + 60, also t0 + 420; "c"
// until t0 + 360. The insert at t0 + 10,000 prunes all three, so "a" can be inserted again.
TEST(NonceSetTest, KeepsEachNonceForTheWholeWindowThenForgetsIt) {
  NonceSet nonces;
  const std::int64_t t0 = 1'000'000;
  const std::int64_t ahead = t0 + 60;
  // A nonce whose timestamp is 60 s ahead can pass until t0 + 360; it must be held that long.
  ASSERT_TRUE(nonces.Insert("a", &ahead, t0));
  EXPECT_FALSE(nonces.Insert("a", nullptr, t0 + 360));
  // Far-future timestamps do not keep entries longer than that.
  const std::int64_t far = t0 + 1'000'000;
  ASSERT_TRUE(nonces.Insert("b", &far, t0));
  ASSERT_TRUE(nonces.Insert("c", nullptr, t0));
  EXPECT_EQ(nonces.size(), 3u);
  EXPECT_TRUE(nonces.Insert("d", nullptr, t0 + 10'000));
  EXPECT_EQ(nonces.size(), 1u);
  EXPECT_TRUE(nonces.Insert("a", nullptr, t0 + 10'000));
}

// At the last insert, t = 7199, entries with t' + 360 < 7199 are pruned. The 361 entries from t =
// 6839 onward remain, within the asserted bounds.
TEST(NonceSetTest, MemoryStaysBoundedUnderSteadyLaunches) {
  NonceSet nonces;
  // One launch per second for two hours: only the last few minutes' nonces are held.
  for (std::int64_t t = 0; t < 7200; ++t) {
    ASSERT_TRUE(nonces.Insert("n" + std::to_string(t), &t, t));
  }
  EXPECT_LE(nonces.size(), 421u);
  EXPECT_GE(nonces.size(), 360u);
}

}  // namespace
}  // namespace quarn::oauth
