/*
 * Obtains and uses OAuth 2.0 tokens. RetrieveToken posts a form to the token endpoint and turns
 * the JSON reply into a Token, and Exchange and Refresh build the authorization-code and
 * refresh-token grants on top of it. AuthCodeURL builds the URL that starts the flow.
 * RefreshingTokenSource calls Refresh only when its held Token fails Valid, and AuthorizedClient
 * caches what its source returns and sends it in an Authorization header.
 */
#include "oauth2/oauth2.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace quarn::oauth2 {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Safety margin for Token::Valid: a token that expires within this many seconds counts as already
// expired.
constexpr std::chrono::seconds kExpiryDelta{10};

// "token_type" as it goes into the Authorization header.
std::string HeaderType(const std::string& type) {
  // The comparison ignores case: "bearer" or an empty type gives "Bearer", and "mac" gives "MAC";
  // any other type, such as "Token", is returned in its original case.
  auto lower = type;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.empty() || lower == "bearer") return "Bearer";
  if (lower == "mac") return "MAC";
  if (lower == "basic") return "Basic";
  return type;
}

// An absent key and a non-string value both give an empty string, so callers cannot tell them
// apart from an empty field.
std::string StringField(const nlohmann::json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

// The endpoint's OAuth2 error ("invalid_grant: authorization_code not found"), or empty.
std::string ErrorOfReply(const nlohmann::json& j) {
  if (!j.is_object()) return {};
  std::string error = StringField(j, "error");
  if (error.empty()) return {};
  std::string description = StringField(j, "error_description");
  return description.empty() ? error : error + ": " + description;
}

// Lifetime in seconds from "expires_in": a number or a text of digits; 0 when absent.
Result<std::int64_t> ExpiresIn(const nlohmann::json& j) {
  auto it = j.find("expires_in");
  if (it == j.end() || it->is_null()) return 0;
  // For example, 3600 gives 3600, 3600.9 is truncated to 3600 and "60" gives 60. A non-finite
  // float, one of 1e15 or more, or a text that is empty, has a non-digit or runs to 16 characters
  // falls through to the error. The 15-digit limit keeps std::stoll inside the int64 range.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    double d = it->get<double>();
    if (std::isfinite(d) && std::abs(d) < 1e15) return static_cast<std::int64_t>(d);
  }
  if (it->is_string()) {
    const std::string s = it->get<std::string>();
    if (!s.empty() && s.size() < 16 &&
        std::all_of(s.begin(), s.end(), [](unsigned char ch) { return ch >= '0' && ch <= '9'; })) {
      return std::stoll(s);
    }
  }
  return Fail("oauth2: cannot parse json: expires_in is not a number");
}

// One token request at the token endpoint. Error texts never carry a token: only the status,
// the endpoint's "error" and "error_description", or the transport's failure.
Result<Token> RetrieveToken(const Config& c, Fields fields, http::CancelFlag cancel) {
  // Credentials are appended after the grant fields, so the encoded body starts with grant_type
  // and ends with client_secret.
  fields.emplace_back("client_id", c.ClientID);
  fields.emplace_back("client_secret", c.ClientSecret);
  httpclient::Request req;
  req.method = "POST";
  req.url = c.TokenURL;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Accept", "application/json"}};
  req.body = httpclient::EncodeForm(fields);
  req.cancel = std::move(cancel);
  auto res = httpclient::Do(req);
  if (!res) return std::unexpected(res.error().Wrap("oauth2: cannot fetch token: "));

  // Parsing does not throw: bad JSON yields a discarded value that is checked only after the
  // status, so a non-2xx HTML reply still reports its status line.
  nlohmann::json j = nlohmann::json::parse(res->body, nullptr, /*allow_exceptions=*/false);
  if (res->status < 200 || res->status > 299) {
    std::string why = ErrorOfReply(j);
    if (why.empty()) why = "no OAuth2 error in the reply";
    return Failf("oauth2: cannot fetch token: {}: {}", res->status_text, why);
  }
  if (j.is_discarded() || !j.is_object()) {
    return Failf("oauth2: cannot parse json: reply of {} is not a JSON object", c.TokenURL);
  }
  // A 2xx reply that carries an "error" field is still a failure.
  if (std::string why = ErrorOfReply(j); !why.empty()) {
    return Failf("oauth2: cannot fetch token: {}: {}", res->status_text, why);
  }
  Token t;
  t.AccessToken = StringField(j, "access_token");
  t.TokenType = StringField(j, "token_type");
  t.RefreshToken = StringField(j, "refresh_token");
  // The lifetime is checked before access_token, so a bad expires_in is reported even when the
  // token is also missing.
  auto expires_in = ExpiresIn(j);
  if (!expires_in) return std::unexpected(expires_in.error());
  // A lifetime that is zero, absent or null leaves Expiry zero, which Valid treats as never
  // expiring.
  if (*expires_in != 0) t.Expiry = Time::Now().Add(std::chrono::seconds(*expires_in));
  if (t.AccessToken.empty()) return Fail("oauth2: server response missing access_token");
  return t;
}

}  // namespace

bool Token::Valid() const {
  if (AccessToken.empty()) return false;
  if (Expiry.IsZero()) return true;
  // For example, an Expiry of now+5s is not later than now+10s, so the token is invalid; now+60s
  // is valid.
  return Expiry > Time::Now().Add(kExpiryDelta);
}

std::string Config::AuthCodeURL(const std::string& state, bool offline_access) const {
  Fields params;  // alphabetical by name
  if (offline_access) params.emplace_back("access_type", "offline");
  params.emplace_back("client_id", ClientID);
  if (!RedirectURL.empty()) params.emplace_back("redirect_uri", RedirectURL);
  params.emplace_back("response_type", "code");
  if (!Scopes.empty()) {
    std::string scope;
    for (const auto& s : Scopes) {
      if (!scope.empty()) scope.push_back(' ');
      scope += s;
    }
    params.emplace_back("scope", scope);
  }
  if (!state.empty()) params.emplace_back("state", state);
  std::string url = AuthURL;
  // An AuthURL that already has a query, such as "…/auth?tenant=1", gets "&" so its own parameters
  // are kept.
  url.push_back(AuthURL.find('?') == std::string::npos ? '?' : '&');
  return url + httpclient::EncodeForm(params);
}

Result<Token> Config::Exchange(const std::string& code, http::CancelFlag cancel) const {
  Fields fields{{"grant_type", "authorization_code"}, {"code", code}};
  if (!RedirectURL.empty()) fields.emplace_back("redirect_uri", RedirectURL);
  return RetrieveToken(*this, std::move(fields), std::move(cancel));
}

Result<Token> Config::Refresh(const std::string& refresh_token) const {
  // No cancel flag is passed here, so a refresh cannot be abandoned.
  auto t = RetrieveToken(*this, {{"grant_type", "refresh_token"}, {"refresh_token", refresh_token}},
                         nullptr);
  // Only a successful reply that omits refresh_token falls back to the token that was sent.
  if (t && t->RefreshToken.empty()) t->RefreshToken = refresh_token;
  return t;
}

RefreshingTokenSource::RefreshingTokenSource(Config config, Token seed)
    : config_(std::move(config)), current_(std::move(seed)) {}

Result<Token> RefreshingTokenSource::GetToken() {
  if (current_.Valid()) return current_;
  if (current_.RefreshToken.empty()) {
    return Fail("oauth2: token expired and refresh token is not set");
  }
  auto t = config_.Refresh(current_.RefreshToken);
  // On failure current_ stays unchanged, so the next call tries the refresh again.
  if (!t) return t;
  current_ = *t;
  return current_;
}

AuthorizedClient::AuthorizedClient(std::shared_ptr<TokenSource> source, http::CancelFlag cancel)
    : source_(std::move(source)), cancel_(std::move(cancel)) {}

Result<httpclient::Response> AuthorizedClient::Get(const std::string& url) {
  // The held token is reused across calls and replaced only once Valid fails, which includes the
  // 10-second margin.
  if (!held_ || !held_->Valid()) {
    auto t = source_->GetToken();
    // The source's error gets the URL as a prefix, and no request is sent.
    if (!t) return Failf("Get \"{}\": {}", url, t.error());
    held_ = std::move(*t);
  }
  httpclient::Request req;
  req.method = "GET";
  req.url = url;
  req.headers = {{"Authorization", HeaderType(held_->TokenType) + " " + held_->AccessToken}};
  req.cancel = cancel_;
  return httpclient::Do(req);
}

}  // namespace quarn::oauth2
