#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <queue>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quarn::oauth {

// The launch nonces seen recently. A nonce is remembered for as long as a request carrying
// it could still pass the timestamp window (at most 60 s ahead, at most 300 s old), plus a
// margin for clock steps; after that a replay fails the timestamp check anyway, so the entry
// is dropped and memory stays bounded by the launch rate. Nonces are held as SHA-256 digests,
// so a long nonce costs no more than a short one. Safe for concurrent use.
class NonceSet {
 public:
  static constexpr std::int64_t kMaxAgeSeconds = 300;
  static constexpr std::int64_t kMaxAheadSeconds = 60;
  static constexpr std::int64_t kMarginSeconds = 60;

  // Test and insert in one step: false when `nonce` is already held; otherwise remembers it
  // and returns true. `timestamp` is the request's timestamp when it reads as an integer
  // (it decides how long the nonce is kept); `now` is the clock in Unix seconds.
  bool Insert(std::string_view nonce, const std::int64_t* timestamp, std::int64_t now);

  std::size_t size() const;

 private:
  void PruneLocked(std::int64_t now);

  mutable std::mutex mu_;
  std::unordered_map<std::string, std::int64_t> forget_at_;  // digest -> Unix seconds
  using Entry = std::pair<std::int64_t, std::string>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<>> by_time_;
};

}  // namespace quarn::oauth
