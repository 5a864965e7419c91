/*
 * Authenticates API requests by a session identifier sent as "QUARN <id>" in the Authorization
 * header, and prepares a Canvas client for the wrapped handler. tokenFromSession rebuilds the
 * OAuth2 token from the values stored in the session. SessionMW answers 401 when the header,
 * scheme, session or token is missing. Otherwise it reuses or creates a TokenStorage keyed by the
 * session's token user ID, then puts the Canvas client, course, user and roles into the request
 * context before calling next.
 */
#include <string>
#include <string_view>
#include <utility>

#include "api/api.hpp"
#include "api/json.hpp"
#include "canvas/canvas.hpp"
#include "common/log.hpp"
#include "lti/token_to_session.hpp"

namespace quarn::api {

Result<oauth2::Token> tokenFromSession(const session::MemorySession& s) {
  oauth2::Token t;
  t.AccessToken = s.Get(lti::kAccessTokenKey);
  t.RefreshToken = s.Get(lti::kRefreshTokenKey);
  t.TokenType = s.Get(lti::kTokenTypeKey);
  // All three strings are checked before the expiry, so a session without tokens fails with this
  // message and not with a time parse error.
  if (t.AccessToken.empty() || t.RefreshToken.empty() || t.TokenType.empty()) {
    return Fail("missing token data in session");
  }
  auto expiry = Time::ParseRFC3339(s.Get(lti::kExpiryKey));
  // A missing or malformed expiry passes the parse error on unchanged.
  if (!expiry) return std::unexpected(expiry.error());
  t.Expiry = *expiry;
  return t;
}

http::Handler API::SessionMW(http::Handler next) {
  return [this, next = std::move(next)](http::Request& r, http::Response& w) {
    const std::string auth = r.headers.Get("Authorization");
    if (auth.empty()) {
      Log("Missing Authorization header. Denying access.");
      http::Error(w, 401, "authorization failed");
      return;
    }
    // Only the scheme word is ever logged: the rest is the credential.
    const auto blank = auth.find(' ');
    const std::string_view scheme =
        blank == std::string::npos ? std::string_view() : std::string_view(auth).substr(0, blank);
    if (blank == std::string::npos || scheme != "QUARN") {
      Logf("Authorization header is wrong type: {}", scheme);
      http::Error(w, 401, "wrong authorization type");
      return;
    }
    // Everything after the first blank is the identifier, including any further blanks.
    const std::string session_id = auth.substr(blank + 1);

    // An identifier that names no session is refused like an empty session, and no session
    // is made for it.
    std::shared_ptr<session::MemorySession> s = sessionStore_->Find(session_id);
    Result<oauth2::Token> token =
        s ? tokenFromSession(*s) : Result<oauth2::Token>(Fail("missing token data in session"));
    if (!token) {
      Logf("{}", token.error().message());
      http::Error(w, 401, "invalid session");
      return;
    }

    // Storages are pooled per token user ID, so requests from any session with the same token user
    // share one storage and its refreshed token.
    std::shared_ptr<TokenStorage> storage =
        tokenStoragePool_->TokenStorageByTokenID(s->Get(lti::kTokenUserIDKey));
    if (!storage) {
      // Refreshed tokens go into the session that made the storage and into the database.
      NewTokenFunc on_new_token = [s, data_store = dataStore_](const oauth2::Token& t) -> Status {
        (void)lti::TokenToSession(*s, t.AccessToken, t.RefreshToken, t.TokenType, t.Expiry);
        return data_store->TokenSave(s->Get(lti::kTokenUserIDKey), t.AccessToken, t.RefreshToken,
                                     t.TokenType, t.Expiry);
      };
      storage = std::make_shared<TokenStorage>(
          std::make_shared<oauth2::RefreshingTokenSource>(oauth2Conf_, *token), *token,
          std::move(on_new_token));
      tokenStoragePool_->AddTokenStorage(s->Get(lti::kTokenUserIDKey), storage);
    }

    // The HTTP client is tied to this request's cancellation, so it is built anew per request even
    // when the storage is reused.
    auto http_client = std::make_shared<oauth2::AuthorizedClient>(storage, r.cancelled);
    std::shared_ptr<canvas::Client> canvas_client =
        canvas::NewClient(canvasBaseURL_, std::move(http_client));

    const std::int64_t course_id = ParseID(s->Get(lti::kCourseIDKey));
    const std::int64_t user_id = ParseID(s->Get(lti::kUserIDKey));
    std::string roles = s->Get(lti::kRolesKey);

    r.context.Set(kCanvasClientKey, std::move(canvas_client));
    r.context.Set(kCourseIDKey, course_id);
    r.context.Set(kUserIDKey, user_id);
    r.context.Set(kRolesKey, std::move(roles));
    next(r, w);
  };
}

}  // namespace quarn::api
