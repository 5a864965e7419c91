#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/error.hpp"
#include "oauth2/oauth2.hpp"

namespace quarn {

// Runs with every token that a storage newly obtains; its error fails the token request.
using NewTokenFunc = std::function<Status(const oauth2::Token&)>;

// The current token of one token-user identifier. When the held token is no longer valid,
// `Token` asks the refreshing source for a new one, holds it and runs `F` with it. The lock is
// held across the whole request, so one refresh at a time runs per storage and concurrent
// callers wait for it and then use its result.
class TokenStorage : public oauth2::TokenSource {
 public:
  TokenStorage(std::shared_ptr<oauth2::TokenSource> source, std::optional<oauth2::Token> token,
               NewTokenFunc callback);

  Result<oauth2::Token> Token();
  Result<oauth2::Token> GetToken() override { return Token(); }

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

  // The token held now (for tests and diagnostics).
  std::optional<oauth2::Token> Held();

 private:
  std::mutex mu_;
  std::shared_ptr<oauth2::TokenSource> New;  // refreshing token source
  std::optional<oauth2::Token> T;            // the token held
  NewTokenFunc F;                            // run with every new token
};

// The token storages of all token-user identifiers; entries are never removed.
class TokenStoragePool {
 public:
  // The storage of `token_user_id`, or null.
  std::shared_ptr<TokenStorage> TokenStorageByTokenID(const std::string& token_user_id);
  // Stores `storage` under `token_user_id`, replacing any earlier one.
  void AddTokenStorage(const std::string& token_user_id, std::shared_ptr<TokenStorage> storage);

  void Lock() { mu_.lock(); }
  void Unlock() { mu_.unlock(); }

 private:
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<TokenStorage>> pool_;
};

std::shared_ptr<TokenStoragePool> NewTokenStoragePool();

}  // namespace quarn
