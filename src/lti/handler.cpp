/*
 * Serves the two LTI tool endpoints over shared session and token stores. Launch parses the signed
 * form, checks the consumer key, message type and version before verifying the OAuth signature,
 * then requires the identity fields. It derives a token user id and a session id from the salt and
 * writes the identity into the session. It then either copies a stored token into the session and
 * redirects to the front end, or redirects to the consent page. CheckOAuth2 reads code and state
 * from the query alone, finds the session a launch filled, exchanges the code, saves the token
 * under that session's token user id and copies it into the session.
 */
#include "lti/handler.hpp"

#include "common/log.hpp"
#include "lti/identifiers.hpp"
#include "lti/token_to_session.hpp"
#include "oauth/form.hpp"
#include "oauth/oauth.hpp"

namespace quarn::lti {
namespace {

constexpr char kLaunchMessageType[] = "basic-lti-launch-request";
constexpr char kLtiVersion[] = "LTI-1p0";

std::string FrontEndURL(const std::string& session_id) { return "/?session=" + session_id; }

}  // namespace

Handler::Handler(std::string consumerKey, std::string consumerSecret, oauth2::Config oauth2Config,
                 std::shared_ptr<session::MemorySessionStore> sessionStore,
                 std::shared_ptr<TokenStore> tokens, std::string salt, CodeExchange exchange)
    : sessionStore_(std::move(sessionStore)),
      oauthConsumerKey_(std::move(consumerKey)),
      oauthConsumerSecret_(std::move(consumerSecret)),
      oauth2Conf_(std::move(oauth2Config)),
      tokens_(std::move(tokens)),
      salt_(std::move(salt)),
      exchange_(std::move(exchange)) {
  // Without an injected exchange, codes go to Exchange on a copy of the configuration taken here.
  if (!exchange_) {
    exchange_ = [conf = oauth2Conf_](const std::string& code, http::CancelFlag cancel) {
      return conf.Exchange(code, std::move(cancel));
    };
  }
}

void Handler::RegisterRoutes(router::Router& router) {
  // Keep the handler alive as long as the routes when it is owned by a shared_ptr.
  std::shared_ptr<Handler> self = weak_from_this().lock();
  // Routes call through the raw pointer; self only holds a reference. self is empty when the
  // handler is not owned by a shared_ptr, and then the caller must keep the handler alive as long
  // as the router.
  Handler* h = this;
  // Methods limits /launch to POST; /checkOAuth2 accepts any method.
  router.Handle("/launch", [self, h](http::Request& r, http::Response& w) { h->Launch(r, w); })
      .Methods({"POST"});
  router.Handle("/checkOAuth2",
                [self, h](http::Request& r, http::Response& w) { h->CheckOAuth2(r, w); });
}

void Handler::Launch(http::Request& r, http::Response& w) {
  auto form = oauth::ParseForm(r);
  if (!form) {
    Logf("could not parse form: {}", form.error());
    http::Error(w, 400, "could not parse form");
    return;
  }
  // The whole body arrived with the request and the form parse has read it; nothing is left
  // to drain.

  if (std::string key = form->Get("oauth_consumer_key"); key != oauthConsumerKey_) {
    Logf("invalid OAuth Consumer Key: {}", key);
    http::Error(w, 400, "invalid OAuth consumer key");
    return;
  }
  if (std::string type = form->Get("lti_message_type"); type != kLaunchMessageType) {
    Logf("this is not a launch: {}", type);
    http::Error(w, 400, "failed to launch LTI app");
    return;
  }
  if (std::string version = form->Get("lti_version"); version != kLtiVersion) {
    Logf("wrong LTI version: LTI-1p0 != {}", version);
    http::Error(w, 400, "wrong LTI version received");
    return;
  }
  // The fourth argument is an empty token secret. Failure answers with the HTML page and 401
  // rather than the plain-text error.
  if (auto verified = oauth::Verify(r, *form, oauthConsumerSecret_, ""); !verified) {
    Logf("error verifying OAuth: {}", verified.error());
    w.status = 401;
    w.headers.Set("Content-Type", "text/html; charset=utf-8");
    w.body = kLaunchFailedPage;
    return;
  }

  struct Required {
    const char* name;
    const char* log_line;
  };
  static constexpr Required kRequired[] = {
      {"custom_canvas_user_id",
       "missing POST variable custom_canvas_user_id (needed for session ID)"},
      {"custom_canvas_course_id",
       "missing POST variable custom_canvas_course_id (needed for session ID)"},
      {"custom_canvas_api_domain",
       "missing POST variable custom_canvas_api_domain (needed for session ID)"},
      {"user_id", "missing POST variable user_id (needed for session ID)"},
      {"roles", "missing POST variable roles"},
  };
  // A field counts as missing whether absent or empty, since Get yields "" for both; only the
  // first missing field in this order is logged.
  for (const auto& req : kRequired) {
    if (form->Get(req.name).empty()) {
      Log(req.log_line);
      http::Error(w, 400, "missing required information from LMS");
      return;
    }
  }
  const std::string canvas_user_id = form->Get("custom_canvas_user_id");
  const std::string course_id = form->Get("custom_canvas_course_id");
  const std::string api_domain = form->Get("custom_canvas_api_domain");
  const std::string lti_user_id = form->Get("user_id");
  const std::string roles = form->Get("roles");

  // The token user id leaves out the course, so one user keeps one stored token across courses;
  // the session id includes it, giving one session per user and course.
  const std::string token_user_id = TokenUserID(salt_, api_domain, lti_user_id);
  const std::string session_id = SessionID(salt_, api_domain, lti_user_id, course_id);

  // Session creates the session when absent. The identity keys are written before the token
  // lookup, so they remain even when the lookup fails below.
  auto s = sessionStore_->Session(session_id);
  s->Set(kTokenUserIDKey, token_user_id);
  s->Set(kUserIDKey, canvas_user_id);
  s->Set(kCourseIDKey, course_id);
  s->Set(kRolesKey, roles);

  auto stored = tokens_->Token(token_user_id);
  if (!stored) {
    Logf("could not load token from datastore: {}", stored.error());
    http::Error(w, 500, "could not load token");
    return;
  }
  // stored holds either an error or an optional token; an empty optional means no consent yet, so
  // the browser goes to the consent page with the session id as state and offline access
  // requested.
  if (!stored->has_value()) {
    http::Redirect(r, w, oauth2Conf_.AuthCodeURL(session_id, /*offline_access=*/true), 303);
    return;
  }
  const datastore::Token& t = **stored;
  // Fails when the expiry cannot be formatted, e.g. a year 10000 as in the tests.
  if (auto st = TokenToSession(*s, t.AccessToken, t.RefreshToken, t.TokenType, t.Expiry); !st) {
    Log(st.error().message());
    http::Error(w, 500, "error while reading access information");
    return;
  }
  // 303 makes the browser follow with a GET.
  http::Redirect(r, w, FrontEndURL(session_id), 303);
}

void Handler::CheckOAuth2(http::Request& r, http::Response& w) {
  Logf("{} request from {}", r.method, r.remote_addr);

  // Only the URL query counts, never a body. Malformed pairs are left out; the rest is used.
  oauth::Form query;
  (void)oauth::ParseQuery(r.raw_query, query);

  // Tested first, so an error wins over a code in the same query; the key needs no value.
  if (query.Has("error")) {
    Log("Access denied");
    w.status = 200;
    w.headers.Set("Content-Type", "text/plain; charset=utf-8");
    w.body = "Sorry, your permission is required to proceed.";
    return;
  }
  if (!query.Has("code")) {
    Log("No code parameter found :/");
    http::Error(w, 400, "no code parameter found");
    return;
  }
  if (!query.Has("state")) {
    Log("No state parameter found :/");
    http::Error(w, 400, "no state parameter found");
    return;
  }
  // Every state value is logged, joined by spaces, but only the first is used below.
  Logf("State parameter [{}] found.", fmt::join(query.Values("state"), " "));

  const std::string session_id = query.Get("state");
  // Only a session that a launch made is used; a state naming none leaves nothing behind.
  auto s = sessionStore_->Find(session_id);
  // Find never creates a session, so an unknown state and a session without a token user id both
  // end here with nothing stored.
  const std::string token_user_id = s ? s->Get(kTokenUserIDKey) : std::string();
  if (token_user_id.empty()) {
    Logf("Session {} lacks key tokenUserID.", session_id);
    http::Error(w, 400, "no session found");
    return;
  }

  // The request's cancel flag is passed on so the exchange stops when the request is cancelled.
  auto token = exchange_(query.Get("code"), r.cancelled);
  if (!token) {
    Logf("error exchanging oauth2 token: {}", token.error());
    http::Error(w, 500, "failed to exchange oauth2 token");
    return;
  }
  // The token is saved before it is copied into the session, so if the copy fails the store
  // already holds it.
  datastore::Token stored{token->AccessToken, token->RefreshToken, token->TokenType, token->Expiry};
  if (auto st = tokens_->TokenSave(token_user_id, stored); !st) {
    Logf("Error persisting token: {}", st.error());
    http::Error(w, 500, "error saving permission");
    return;
  }
  if (auto st = TokenToSession(*s, token->AccessToken, token->RefreshToken, token->TokenType,
                               token->Expiry);
      !st) {
    Log(st.error().message());
    http::Error(w, 500, "error while reading access information");
    return;
  }
  // Formatting may fail; the log then shows a placeholder instead of failing. Only type and expiry
  // are logged, never the token values.
  auto expiry = token->Expiry.FormatRFC3339Nano();
  Logf("Token received: type {}, expiry {}", token->TokenType,
       expiry ? *expiry : std::string("(not writable)"));
  Log("Redirecting to application.");
  http::Redirect(r, w, FrontEndURL(session_id), 303);
}

}  // namespace quarn::lti
