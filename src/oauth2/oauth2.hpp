#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/error.hpp"
#include "common/time.hpp"
#include "http/message.hpp"
#include "httpclient/client.hpp"

namespace quarn::oauth2 {

struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  Time Expiry;  // zero: never expires

  // Present, with an access token, and not expiring within the next 10 seconds.
  bool Valid() const;
};

// OAuth 2.0 client configuration (RFC 6749) for one authorization server.
struct Config {
  std::string ClientID;
  std::string ClientSecret;
  std::string AuthURL;
  std::string TokenURL;
  std::string RedirectURL;
  std::vector<std::string> Scopes;

  // The authorization-code URL: AuthURL, "?" (or "&"), then access_type (when offline),
  // client_id, redirect_uri (when set), response_type=code, scope, state, form-encoded and
  // in alphabetical order.
  std::string AuthCodeURL(const std::string& state, bool offline_access) const;

  // Authorization-code grant at TokenURL; client id and secret in the form body.
  // Abandoned when `cancel` is set.
  Result<Token> Exchange(const std::string& code, http::CancelFlag cancel = nullptr) const;

  // Refresh-token grant. A reply without refresh_token keeps `refresh_token`.
  Result<Token> Refresh(const std::string& refresh_token) const;
};

// Something that yields a currently valid token.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<Token> GetToken() = 0;
};

// Returns its token while it is valid; otherwise refreshes it with the configuration
// (failing at once when there is no refresh token) and keeps the new one. Not locked:
// the caller serialises.
class RefreshingTokenSource : public TokenSource {
 public:
  RefreshingTokenSource(Config config, Token seed);
  Result<Token> GetToken() override;

 private:
  Config config_;
  Token current_;
};

// An HTTP client that sends "Authorization: Bearer <token>" with each request. It asks the
// source for a token before the first request and whenever the one it holds has stopped
// being valid; a failure of the source fails the request.
class AuthorizedClient {
 public:
  AuthorizedClient(std::shared_ptr<TokenSource> source, http::CancelFlag cancel = nullptr);
  Result<httpclient::Response> Get(const std::string& url);

 private:
  std::shared_ptr<TokenSource> source_;
  http::CancelFlag cancel_;
  std::optional<Token> held_;
};

}  // namespace quarn::oauth2
