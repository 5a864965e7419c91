#pragma once

#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "datastore/datastore.hpp"
#include "http/message.hpp"
#include "lti/token_store.hpp"
#include "oauth2/oauth2.hpp"
#include "router/router.hpp"
#include "session/memory_session.hpp"

namespace quarn::lti {

// Exchanges an OAuth2 authorization code for a token; abandoned when `cancel` is set.
using CodeExchange =
    std::function<Result<oauth2::Token>(const std::string& code, http::CancelFlag cancel)>;

// The answer to a launch whose signature does not check out.
inline constexpr char kLaunchFailedPage[] =
    "<!DOCTYPE html><html><body><h1>Failed to launch app</h1><p>We could not validate oAuth "
    ":/</p></body></html>";

// The LTI tool's entry points: the signed launch from Canvas and the OAuth2 consent callback.
// Built once at start and shared by all requests; nothing in it changes afterwards.
class Handler : public std::enable_shared_from_this<Handler> {
 public:
  // `exchange` defaults to the authorization-code grant of `oauth2Config`.
  Handler(std::string consumerKey, std::string consumerSecret, oauth2::Config oauth2Config,
          std::shared_ptr<session::MemorySessionStore> sessionStore,
          std::shared_ptr<TokenStore> tokens, std::string salt, CodeExchange exchange = nullptr);

  // "/launch" for POST only, "/checkOAuth2" for every method, on the "/lti/" sub-router.
  void RegisterRoutes(router::Router& router);

  // A signed LTI 1.0 basic launch: checks it, fills the user's session and sends the browser
  // on to the front end, or to Canvas's consent page when no token is stored for the user.
  void Launch(http::Request& r, http::Response& w);

  // Canvas's return from the consent page: exchanges the code, stores the token, fills the
  // session and sends the browser on to the front end.
  void CheckOAuth2(http::Request& r, http::Response& w);

 private:
  std::shared_ptr<session::MemorySessionStore> sessionStore_;
  std::string oauthConsumerKey_;
  std::string oauthConsumerSecret_;
  oauth2::Config oauth2Conf_;
  std::shared_ptr<TokenStore> tokens_;
  std::string salt_;
  CodeExchange exchange_;
};

// The handler over the service's datastore.
std::shared_ptr<Handler> NewHandler(std::string consumerKey, std::string consumerSecret,
                                    oauth2::Config oauth2Config,
                                    std::shared_ptr<session::MemorySessionStore> session,
                                    std::shared_ptr<datastore::Datastore> ds, std::string salt);

}  // namespace quarn::lti
