#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "datastore/datastore.hpp"

namespace quarn::lti {

// What the launch and the OAuth2 callback need of the database: the stored Canvas token of
// a token-user identifier.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  // The stored token, nothing when none is stored for the identifier, or an error.
  virtual Result<std::optional<datastore::Token>> Token(const std::string& token_user_id) = 0;
  virtual Status TokenSave(const std::string& token_user_id, const datastore::Token& token) = 0;
};

// The TokenStore of the service's datastore.
std::shared_ptr<TokenStore> DatastoreTokenStore(std::shared_ptr<datastore::Datastore> ds);

}  // namespace quarn::lti
