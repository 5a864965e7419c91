/*
 * Tests when TokenStorage refreshes, what it holds after a failure, that its callback runs once
 * per new token, and that concurrent callers share one refresh. CountingSource counts GetToken
 * calls and names each token after its call number. The pool test checks exact-key lookup and
 * replacement.
 */
#include "tokenstorage/token_storage.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quarn {
namespace {

oauth2::Token TokenExpiringIn(std::string access, std::chrono::seconds in) {
  oauth2::Token t;
  t.AccessToken = std::move(access);
  t.TokenType = "Bearer";
  t.RefreshToken = "refresh";
  t.Expiry = Time::Now().Add(in);
  return t;
}

// Yields tokens "fresh1", "fresh2", ... valid for an hour, or fails when told to.
class CountingSource : public oauth2::TokenSource {
 public:
  Result<oauth2::Token> GetToken() override {
    // calls is counted before the failure check, so failed attempts also use up a number.
    int n = ++calls;
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    if (fail) return Fail("refresh refused");
    return TokenExpiringIn("fresh" + std::to_string(n), std::chrono::hours(1));
  }
  std::atomic<int> calls{0};
  std::atomic<bool> fail{false};
  int delay_ms = 0;
};

TEST(TokenStorage, ValidTokenIsReturnedWithoutRefresh) {
  auto source = std::make_shared<CountingSource>();
  int callbacks = 0;
  TokenStorage s(source, TokenExpiringIn("held", std::chrono::hours(1)),
                 [&](const oauth2::Token&) -> Status {
                   ++callbacks;
                   return {};
                 });
  auto t = s.Token();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->AccessToken, "held");
  EXPECT_EQ(source->calls, 0);
  EXPECT_EQ(callbacks, 0);
}

// The token has no expiry set, and the test expects it to count as valid.
TEST(TokenStorage, NeverExpiringTokenIsNotRefreshed) {
  auto source = std::make_shared<CountingSource>();
  oauth2::Token t;
  t.AccessToken = "forever";
  TokenStorage s(source, t, nullptr);
  EXPECT_EQ(s.Token()->AccessToken, "forever");
  EXPECT_EQ(source->calls, 0);
}

TEST(TokenStorage, ExpiringTokenIsRefreshedOnceAndCallbackRuns) {
  auto source = std::make_shared<CountingSource>();
  std::vector<std::string> seen;
  // Five seconds left is expected to count as not valid, so the first call refreshes. The second
  // call finds fresh1, valid for an hour, and returns it.
  TokenStorage s(source, TokenExpiringIn("old", std::chrono::seconds(5)),
                 [&](const oauth2::Token& t) -> Status {
                   seen.push_back(t.AccessToken);
                   return {};
                 });
  EXPECT_EQ(s.Token()->AccessToken, "fresh1");
  EXPECT_EQ(s.Token()->AccessToken, "fresh1");
  EXPECT_EQ(source->calls, 1);
  EXPECT_EQ(seen, std::vector<std::string>{"fresh1"});
}

TEST(TokenStorage, FailedRefreshKeepsTokenAndRetries) {
  auto source = std::make_shared<CountingSource>();
  source->fail = true;
  TokenStorage s(source, TokenExpiringIn("old", std::chrono::seconds(-5)), nullptr);
  auto t = s.Token();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "refresh refused");
  EXPECT_EQ(s.Held()->AccessToken, "old");
  EXPECT_FALSE(s.Token().has_value());
  EXPECT_EQ(source->calls, 2);
  source->fail = false;
  // The two failed calls were calls 1 and 2, so the first successful refresh is call 3 and yields
  // fresh3 in place of old.
  EXPECT_EQ(s.Token()->AccessToken, "fresh3");
}

TEST(TokenStorage, CallbackErrorFailsThisCallButTokenIsHeld) {
  auto source = std::make_shared<CountingSource>();
  TokenStorage s(source, TokenExpiringIn("old", std::chrono::seconds(1)),
                 [](const oauth2::Token&) -> Status { return Fail("database refused"); });
  auto t = s.Token();
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().message(), "database refused");
  // The callback failed, yet fresh1 stays held, so the next call returns it without a second
  // refresh.
  EXPECT_EQ(s.Held()->AccessToken, "fresh1");
  auto again = s.Token();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->AccessToken, "fresh1");
  EXPECT_EQ(source->calls, 1);
}

TEST(TokenStorage, ConcurrentCallersShareOneRefresh) {
  auto source = std::make_shared<CountingSource>();
  source->delay_ms = 50;
  std::atomic<int> callbacks{0};
  // Zero seconds left forces a refresh. The 50 ms delay keeps the first caller inside GetToken
  // while the other seven wait on the storage lock; they then find fresh1 valid.
  TokenStorage s(source, TokenExpiringIn("old", std::chrono::seconds(0)),
                 [&](const oauth2::Token&) -> Status {
                   ++callbacks;
                   return {};
                 });
  std::vector<std::thread> threads;
  std::vector<std::string> got(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { got[i] = s.Token()->AccessToken; });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(source->calls, 1);
  EXPECT_EQ(callbacks, 1);
  for (const auto& g : got) EXPECT_EQ(g, "fresh1");
}

TEST(TokenStoragePool, LookupAndReplace) {
  auto pool = NewTokenStoragePool();
  EXPECT_EQ(pool->TokenStorageByTokenID("abc"), nullptr);
  auto a =
      std::make_shared<TokenStorage>(std::make_shared<CountingSource>(), std::nullopt, nullptr);
  auto b =
      std::make_shared<TokenStorage>(std::make_shared<CountingSource>(), std::nullopt, nullptr);
  pool->AddTokenStorage("abc", a);
  EXPECT_EQ(pool->TokenStorageByTokenID("abc"), a);
  // Identifiers are matched exactly, so "ABC" misses.
  EXPECT_EQ(pool->TokenStorageByTokenID("ABC"), nullptr);
  pool->AddTokenStorage("abc", b);
  EXPECT_EQ(pool->TokenStorageByTokenID("abc"), b);
}

}  // namespace
}  // namespace quarn
