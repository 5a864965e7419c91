#include "oauth/nonce_set.hpp"

#include <openssl/evp.h>

#include <algorithm>

namespace quarn::oauth {
namespace {

std::string Digest(std::string_view nonce) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(nonce.data(), nonce.size(), md, &len, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<const char*>(md), len);
}

}  // namespace

bool NonceSet::Insert(std::string_view nonce, const std::int64_t* timestamp, std::int64_t now) {
  // The latest moment at which a request with this nonce could still pass the window: a
  // timestamp that fails the window now is kept as long as one that passes.
  std::int64_t ts = now;
  if (timestamp != nullptr) ts = std::clamp(*timestamp, now, now + kMaxAheadSeconds);
  const std::int64_t forget_at = ts + kMaxAgeSeconds + kMarginSeconds;

  std::string key = Digest(nonce);
  std::lock_guard lock(mu_);
  PruneLocked(now);
  auto [it, inserted] = forget_at_.emplace(key, forget_at);
  if (!inserted) return false;
  by_time_.emplace(forget_at, std::move(key));
  return true;
}

void NonceSet::PruneLocked(std::int64_t now) {
  // Every entry is pushed once and popped once, so pruning costs O(log n) per insert over time.
  while (!by_time_.empty() && by_time_.top().first < now) {
    forget_at_.erase(by_time_.top().second);
    by_time_.pop();
  }
}

std::size_t NonceSet::size() const {
  std::lock_guard lock(mu_);
  return forget_at_.size();
}

}  // namespace quarn::oauth
