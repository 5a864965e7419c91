#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quarn::datastore {

// AES-256-GCM for the token values kept in the database. A sealed value is the text
// "enc1:" followed by Base64 of nonce (12 bytes), ciphertext and tag (16 bytes); it is
// bound to its column and row (the associated data), so a value moved to another column or
// row does not open. A value without the prefix was stored in the clear and opens as it is.
class TokenCipher {
 public:
  static constexpr std::string_view kPrefix = "enc1:";
  static constexpr std::size_t kKeySize = 32;

  // An empty key makes a cipher that stores values as they are.
  static Result<TokenCipher> New(std::string key);

  bool enabled() const { return !key_.empty(); }

  // `context` names the column and the row, e.g. "refresh\0<userid>".
  Result<std::string> Seal(std::string_view plain, std::string_view context) const;
  Result<std::string> Open(std::string_view stored, std::string_view context) const;

 private:
  TokenCipher(std::string key, std::uint64_t id) : key_(std::move(key)), id_(id) {}
  std::string key_;
  std::uint64_t id_;  // names the key for the contexts that threads keep set up
};

}  // namespace quarn::datastore
