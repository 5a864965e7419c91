/*
 * Tests the in-memory sessions: unset and overwritten values, get-or-create versus plain lookup by
 * identifier, and consistent results under concurrent creation and concurrent reads and writes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "session/memory_session.hpp"

namespace quarn::session {
namespace {

TEST(MemorySessionTest, GetOfUnsetOrEmptyValueIsEmpty) {
  auto store = NewMemorySessionStore();
  auto s = store->Session("abc");
  EXPECT_EQ(s->Get("never"), "");
  s->Set("k", "");
  EXPECT_EQ(s->Get("k"), "");
}

TEST(MemorySessionTest, SecondSetWins) {
  auto s = NewMemorySessionStore()->Session("abc");
  s->Set("k", "one");
  s->Set("k", "two");
  EXPECT_EQ(s->Get("k"), "two");
}

TEST(MemorySessionStoreTest, SameIdentifierGivesSameSession) {
  auto store = NewMemorySessionStore();
  auto a = store->Session("0123456789abcdef0123456789abcdef");
  auto b = store->Session("0123456789abcdef0123456789abcdef");
  EXPECT_EQ(a.get(), b.get());
  a->Set("userID", "1201");
  EXPECT_EQ(b->Get("userID"), "1201");
  EXPECT_NE(store->Session("other").get(), a.get());
}

// The empty identifier gets no special treatment: Find misses until Session creates an entry under
// it, and both then return that entry.
TEST(MemorySessionStoreTest, EmptyIdentifierIsAnOrdinaryKey) {
  auto store = NewMemorySessionStore();
  EXPECT_EQ(store->Find(""), nullptr);
  auto s = store->Session("");
  ASSERT_NE(s, nullptr);
  s->Set("k", "v");
  EXPECT_EQ(store->Find("").get(), s.get());
  EXPECT_EQ(store->Session("")->Get("k"), "v");
}

TEST(MemorySessionStoreTest, FindNeverCreates) {
  auto store = NewMemorySessionStore();
  EXPECT_EQ(store->Find("missing"), nullptr);
  EXPECT_EQ(store->Find("missing"), nullptr);
  auto s = store->Session("missing");
  EXPECT_EQ(store->Find("missing").get(), s.get());
}

// Each round uses a fresh store, so all sixteen threads race to create the same new identifier;
// the latch releases them together to make that race likely.
TEST(MemorySessionStoreTest, ManyThreadsCreatingOneIdentifierShareOneSession) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    auto store = NewMemorySessionStore();
    const std::string id = "new-" + std::to_string(round);
    std::vector<std::shared_ptr<MemorySession>> got(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        got[i] = store->Session(id);
        got[i]->Set("t" + std::to_string(i), "x");
      });
    }
    for (auto& t : threads) t.join();
    std::set<MemorySession*> distinct;
    for (const auto& s : got) distinct.insert(s.get());
    ASSERT_EQ(distinct.size(), 1u) << "round " << round;
    // Every thread's write went into the one session.
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(got[0]->Get("t" + std::to_string(i)), "x");
  }
}

TEST(MemorySessionTest, ConcurrentSetAndGetOnOneSession) {
  auto s = NewMemorySessionStore()->Session("x");
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      auto v = s->Get("k");
      // Each Set stores a whole 100-character string. The reader must therefore see either nothing
      // (before the first Set) or a complete value, never a partial one.
      ASSERT_TRUE(v.empty() || v.size() == 100) << v.size();
    }
  });
  for (int i = 0; i < 2000; ++i) s->Set("k", std::string(100, static_cast<char>('a' + i % 26)));
  stop = true;
  reader.join();
  EXPECT_EQ(s->Get("k").size(), 100u);
}

}  // namespace
}  // namespace quarn::session
