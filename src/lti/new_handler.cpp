/*
 * Connects the launch handler to the service's datastore. NewHandler wraps the datastore in a
 * TokenStore adapter and passes it to Handler with the remaining settings. On lookup, the adapter
 * turns the datastore's no-result error into an empty optional. On save, it splits a token into
 * its separate fields.
 */
#include "lti/handler.hpp"
#include "lti/token_store.hpp"

namespace quarn::lti {
namespace {

// Holds a shared reference, which keeps the datastore alive for as long as the handler uses it.
class DatastoreStore : public TokenStore {
 public:
  explicit DatastoreStore(std::shared_ptr<datastore::Datastore> ds) : ds_(std::move(ds)) {}

  Result<std::optional<datastore::Token>> Token(const std::string& token_user_id) override {
    auto t = ds_->Token(token_user_id);
    if (t) return std::optional<datastore::Token>(std::move(*t));
    // Only the no-result error means "no token stored"; any other datastore error goes back to the
    // caller.
    if (t.error().Is(datastore::ErrNoResult())) return std::optional<datastore::Token>();
    return std::unexpected(t.error());
  }

  Status TokenSave(const std::string& token_user_id, const datastore::Token& t) override {
    return ds_->TokenSave(token_user_id, t.AccessToken, t.RefreshToken, t.TokenType, t.Expiry);
  }

 private:
  std::shared_ptr<datastore::Datastore> ds_;
};

}  // namespace

std::shared_ptr<TokenStore> DatastoreTokenStore(std::shared_ptr<datastore::Datastore> ds) {
  return std::make_shared<DatastoreStore>(std::move(ds));
}

std::shared_ptr<Handler> NewHandler(std::string consumerKey, std::string consumerSecret,
                                    oauth2::Config oauth2Config,
                                    std::shared_ptr<session::MemorySessionStore> session,
                                    std::shared_ptr<datastore::Datastore> ds, std::string salt) {
  return std::make_shared<Handler>(std::move(consumerKey), std::move(consumerSecret),
                                   std::move(oauth2Config), std::move(session),
                                   DatastoreTokenStore(std::move(ds)), std::move(salt));
}

}  // namespace quarn::lti
