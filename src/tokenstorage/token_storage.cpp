/*
 * Implements the refreshing token holder and the per-identifier pool of holders; each method runs
 * under its own object's mutex.
 */
#include "tokenstorage/token_storage.hpp"

#include <utility>

namespace quarn {

TokenStorage::TokenStorage(std::shared_ptr<oauth2::TokenSource> source,
                           std::optional<oauth2::Token> token, NewTokenFunc callback)
    : New(std::move(source)), T(std::move(token)), F(std::move(callback)) {}

Result<oauth2::Token> TokenStorage::Token() {
  std::lock_guard<std::mutex> hold(mu_);
  // A held token that is still valid is returned without calling the source or the callback.
  if (T && T->Valid()) return *T;
  auto fresh = New->GetToken();
  // On failure the old token stays held, so the next call asks the source again.
  if (!fresh) return std::unexpected(fresh.error());
  // The new token is held before the callback runs. A callback error fails this call, but later
  // calls reuse this token instead of refreshing again.
  T = *fresh;
  // F may be empty: a storage built with nullptr just skips the callback.
  if (F) {
    if (auto st = F(*T); !st) return std::unexpected(st.error());
  }
  return *T;
}

std::optional<oauth2::Token> TokenStorage::Held() {
  std::lock_guard<std::mutex> hold(mu_);
  return T;
}

std::shared_ptr<TokenStorage> TokenStoragePool::TokenStorageByTokenID(
    const std::string& token_user_id) {
  std::lock_guard<std::mutex> hold(mu_);
  auto it = pool_.find(token_user_id);
  return it == pool_.end() ? nullptr : it->second;
}

void TokenStoragePool::AddTokenStorage(const std::string& token_user_id,
                                       std::shared_ptr<TokenStorage> storage) {
  std::lock_guard<std::mutex> hold(mu_);
  pool_[token_user_id] = std::move(storage);
}

std::shared_ptr<TokenStoragePool> NewTokenStoragePool() {
  return std::make_shared<TokenStoragePool>();
}

}  // namespace quarn
