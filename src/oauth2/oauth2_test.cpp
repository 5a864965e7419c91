/*
 * Tests for the OAuth2 client. URL building and Token::Valid are checked directly.
 * TokenEndpointTest runs a local TestServer that answers every request with one swappable canned
 * reply, and the tests drive Exchange, Refresh and RefreshingTokenSource against it, checking both
 * the parsed tokens and the exact form bodies that reach the server. AuthorizedClient is tested
 * with a scripted TokenSource against an echo server, so the Authorization header sent and the
 * number of token requests can both be checked.
 */
#include "oauth2/oauth2.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "httpclient/test_server.hpp"

namespace quarn::oauth2 {
namespace {

using httpclient::testing::SeenRequest;
using httpclient::testing::TestServer;
using namespace std::chrono_literals;

// These scopes contain "/", ":" and "|", which ExactText expects to be percent-encoded and joined
// with "+".
const std::vector<std::string> kScopes = {
    "/auth/userinfo",
    "url:GET|/api/v1/courses/:course_id/groups",
    "url:GET|/api/v1/courses/:course_id/group_categories",
    "url:GET|/api/v1/courses/:course_id/modules",
    "url:GET|/api/v1/courses/:course_id/modules/:module_id/items",
    "url:GET|/api/v1/groups/:group_id/users",
    "url:GET|/api/v1/groups/:group_id",
    "url:GET|/api/v1/users/:id",
};

// A reply that carries a refresh token and a one-hour lifetime, plus an extra "user" object that
// parsing must ignore.
constexpr char kCodeReply[] = R"({"access_token":"1~access-AAA","token_type":"Bearer",
  "user":{"id":1201,"name":"Maria Jensen"},"refresh_token":"1~refresh-RRR","expires_in":3600})";
// This reply has no refresh_token, which exercises the rule that Refresh keeps the token it was
// given.
constexpr char kRefreshReply[] = R"({"access_token":"1~access-BBB","token_type":"Bearer",
  "user":{"id":1201},"expires_in":3600})";

// The default token URL is port 1 on loopback, where no server listens; only the transport-failure
// test relies on that. The secret contains a reserved character so the tests can check that it is
// encoded.
Config CanvasConfig(const std::string& token_url = "http://127.0.0.1:1/login/oauth2/token") {
  Config c;
  c.ClientID = "10000000000001";
  c.ClientSecret = "s3cr3t&x";
  c.AuthURL = "https://canvas.example.edu/login/oauth2/auth";
  c.TokenURL = token_url;
  c.RedirectURL = "https://tool.example.org/lti/checkOAuth2";
  c.Scopes = kScopes;
  return c;
}

// The parameters appear in alphabetical order: "/" becomes %2F, ":" becomes %3A, "|" becomes %7C,
// and the spaces between scopes become "+".
TEST(AuthCodeURLTest, ExactText) {
  Config c = CanvasConfig();
  EXPECT_EQ(c.AuthCodeURL("0123456789abcdef0123456789abcdef", true),
            "https://canvas.example.edu/login/oauth2/auth?access_type=offline"
            "&client_id=10000000000001"
            "&redirect_uri=https%3A%2F%2Ftool.example.org%2Flti%2FcheckOAuth2"
            "&response_type=code"
            "&scope=%2Fauth%2Fuserinfo+url%3AGET%7C%2Fapi%2Fv1%2Fcourses%2F%3Acourse_id%2Fgroups+"
            "url%3AGET%7C%2Fapi%2Fv1%2Fcourses%2F%3Acourse_id%2Fgroup_categories+"
            "url%3AGET%7C%2Fapi%2Fv1%2Fcourses%2F%3Acourse_id%2Fmodules+"
            "url%3AGET%7C%2Fapi%2Fv1%2Fcourses%2F%3Acourse_id%2Fmodules%2F%3Amodule_id%2Fitems+"
            "url%3AGET%7C%2Fapi%2Fv1%2Fgroups%2F%3Agroup_id%2Fusers+"
            "url%3AGET%7C%2Fapi%2Fv1%2Fgroups%2F%3Agroup_id+"
            "url%3AGET%7C%2Fapi%2Fv1%2Fusers%2F%3Aid"
            "&state=0123456789abcdef0123456789abcdef");
}

// The endpoint already has "?tenant=1", so parameters follow "&". With no redirect URL and no
// scopes, redirect_uri and scope are left out, and the space in the client id becomes "+".
TEST(AuthCodeURLTest, QueryInEndpointNoRedirectNoScopes) {
  Config c;
  c.ClientID = "id with space";
  c.AuthURL = "https://canvas.example.edu/auth?tenant=1";
  EXPECT_EQ(c.AuthCodeURL("st", true),
            "https://canvas.example.edu/auth?tenant=1&access_type=offline&client_id=id+with+space"
            "&response_type=code&state=st");
  EXPECT_EQ(c.AuthCodeURL("st", false),
            "https://canvas.example.edu/auth?tenant=1&client_id=id+with+space&response_type=code"
            "&state=st");
}

// All expiries are relative to one captured time. The 5-second case falls inside the 10-second
// margin, so it is invalid even though it has not expired yet.
TEST(TokenTest, Valid) {
  Time now = Time::Now();
  struct Case {
    const char* name;
    Token t;
    bool valid;
  } cases[] = {
      {"empty access token", Token{"", "Bearer", "r", Time()}, false},
      {"no expiry", Token{"a", "Bearer", "", Time()}, true},
      {"expires in a minute", Token{"a", "Bearer", "", now.Add(60s)}, true},
      {"expires in 5 s", Token{"a", "Bearer", "", now.Add(5s)}, false},
      {"expired", Token{"a", "Bearer", "", now.Add(-1s)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.t.Valid(), c.valid) << c.name;
}

// A token endpoint that answers every request with one canned reply.
class TokenEndpointTest : public ::testing::Test {
 protected:
  // The reply can be swapped between requests; the lock matches the one taken in the server's
  // callback.
  void Answer(std::string reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }
  Config Conf() { return CanvasConfig(server_.url("/login/oauth2/token")); }

  // This guards reply_, which the test thread writes in Answer and the server callback reads.
  std::mutex mu_;
  std::string reply_;
  // The server is declared after mu_ and reply_, so both exist before any callback can run.
  TestServer server_{[this](const SeenRequest&) {
    std::lock_guard lock(mu_);
    return reply_;
  }};
};

// Builds a full HTTP reply with a JSON content type; the status line is passed through unchanged.
std::string Json(const std::string& status_line, const std::string& body) {
  return TestServer::Reply(status_line, body, "Content-Type: application/json\r\n");
}

TEST_F(TokenEndpointTest, ExchangeSendsTheCodeGrantAndReadsTheToken) {
  Answer(Json("HTTP/1.1 200 OK", kCodeReply));
  Time before = Time::Now();
  auto t = Conf().Exchange("the code");
  Time after = Time::Now();
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->AccessToken, "1~access-AAA");
  EXPECT_EQ(t->TokenType, "Bearer");
  EXPECT_EQ(t->RefreshToken, "1~refresh-RRR");
  // Expiry must lie between before+3600s and after+3600s, which shows that "expires_in":3600 was
  // added to the time the reply arrived.
  EXPECT_GE(t->Expiry, before.Add(3600s));
  EXPECT_LE(t->Expiry, after.Add(3600s));

  auto seen = server_.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/login/oauth2/token");
  EXPECT_NE(seen[0].head.find("Content-Type: application/x-www-form-urlencoded"),
            std::string::npos);
  // The body order is the grant fields, then redirect_uri, then the client credentials. A space in
  // the code becomes "+", and the secret's reserved character is percent-encoded.
  EXPECT_EQ(seen[0].body,
            "grant_type=authorization_code&code=the+code"
            "&redirect_uri=https%3A%2F%2Ftool.example.org%2Flti%2FcheckOAuth2"
            "&client_id=10000000000001&client_secret=s3cr3t%26x");
}

// A lowercase "bearer" is accepted. Without expires_in, Expiry stays zero, and without a redirect
// URL the body has no redirect_uri.
TEST_F(TokenEndpointTest, ExchangeWithoutRedirectAndWithoutLifetime) {
  Answer(Json("HTTP/1.1 200 OK", R"({"access_token":"a","token_type":"bearer"})"));
  Config c = Conf();
  c.RedirectURL.clear();
  auto t = c.Exchange("c");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_TRUE(t->Expiry.IsZero());
  EXPECT_EQ(t->RefreshToken, "");
  EXPECT_EQ(
      server_.seen()[0].body,
      "grant_type=authorization_code&code=c&client_id=10000000000001&client_secret=s3cr3t%26x");
}

// A text lifetime of digits is parsed like a number, which gives a non-zero Expiry.
TEST_F(TokenEndpointTest, ExpiresInAsText) {
  Answer(
      Json("HTTP/1.1 200 OK", R"({"access_token":"a","token_type":"Bearer","expires_in":"60"})"));
  auto t = Conf().Exchange("c");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_FALSE(t->Expiry.IsZero());
}

// Each refusal must produce exactly the expected message. The first two take their text from the
// reply's error fields; a 502 with an HTML body that echoes a token gets only the generic text; a
// 200 with "error" still fails; and the last cases cover a missing token, a non-JSON body and an
// unparsable lifetime.
TEST_F(TokenEndpointTest, RefusalsAreErrorsThatCarryNoSecrets) {
  struct Case {
    std::string reply;
    std::string want;
  } cases[] = {
      {Json("HTTP/1.1 400 Bad Request",
            R"({"error":"invalid_grant","error_description":"authorization_code not found"})"),
       "oauth2: cannot fetch token: 400 Bad Request: invalid_grant: authorization_code not found"},
      {TestServer::Reply("HTTP/1.1 401 Unauthorized", R"({"error":"invalid_client"})",
                         "WWW-Authenticate: Canvas OAuth 2.0\r\n"),
       "oauth2: cannot fetch token: 401 Unauthorized: invalid_client"},
      {TestServer::Reply("HTTP/1.1 502 Bad Gateway", "<html>upstream 1~access-AAA</html>"),
       "oauth2: cannot fetch token: 502 Bad Gateway: no OAuth2 error in the reply"},
      {Json("HTTP/1.1 200 OK", R"({"error":"invalid_request"})"),
       "oauth2: cannot fetch token: 200 OK: invalid_request"},
      {Json("HTTP/1.1 200 OK", R"({"token_type":"Bearer","refresh_token":"1~refresh-RRR"})"),
       "oauth2: server response missing access_token"},
      {TestServer::Reply("HTTP/1.1 200 OK", "access_token=1~access-AAA"),
       "oauth2: cannot parse json: reply of " + server_.url("/login/oauth2/token") +
           " is not a JSON object"},
      {Json("HTTP/1.1 200 OK", R"({"access_token":"1~access-AAA","expires_in":"soon"})"),
       "oauth2: cannot parse json: expires_in is not a number"},
  };
  for (const auto& c : cases) {
    Answer(c.reply);
    auto t = Conf().Exchange("code");
    ASSERT_FALSE(t.has_value()) << c.want;
    EXPECT_EQ(t.error().message(), c.want);
    // None of the messages may contain the access token, the refresh token or the secret, even
    // when the reply body contains them.
    for (const char* secret : {"1~access-AAA", "1~refresh-RRR", "s3cr3t"}) {
      EXPECT_EQ(t.error().message().find(secret), std::string::npos) << secret;
    }
  }
}

// Only the prefix is checked; the rest of the message comes from the transport and depends on how
// the connection fails.
TEST_F(TokenEndpointTest, TransportFailureNamesTheEndpoint) {
  Config c = CanvasConfig("http://127.0.0.1:1/login/oauth2/token");
  auto t = c.Exchange("code");
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().message().starts_with(
      "oauth2: cannot fetch token: Post \"http://127.0.0.1:1/login/oauth2/token\": "))
      << t.error().message();
}

// The flag is already set before the call, so the request must fail with the cancellation text and
// never reach the server.
TEST_F(TokenEndpointTest, ExchangeIsAbandonedWhenCancelled) {
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  Answer(Json("HTTP/1.1 200 OK", kCodeReply));
  auto t = Conf().Exchange("code", cancel);
  ASSERT_FALSE(t.has_value());
  EXPECT_TRUE(t.error().message().ends_with(": context canceled")) << t.error().message();
  EXPECT_TRUE(server_.seen().empty());
}

// The first reply has no refresh_token, so the old one is kept. The body lists the refresh grant
// before the client credentials.
TEST_F(TokenEndpointTest, RefreshKeepsTheOldRefreshTokenWhenTheReplyHasNone) {
  Answer(Json("HTTP/1.1 200 OK", kRefreshReply));
  auto t = Conf().Refresh("1~refresh-old");
  ASSERT_TRUE(t.has_value()) << t.error().message();
  EXPECT_EQ(t->AccessToken, "1~access-BBB");
  EXPECT_EQ(t->RefreshToken, "1~refresh-old");
  EXPECT_EQ(server_.seen()[0].body,
            "grant_type=refresh_token&refresh_token=1~refresh-old&client_id=10000000000001"
            "&client_secret=s3cr3t%26x");

  // When the reply does carry a refresh_token, the new token replaces the one that was sent.
  Answer(Json("HTTP/1.1 200 OK", kCodeReply));
  auto replaced = Conf().Refresh("1~refresh-old");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(replaced->RefreshToken, "1~refresh-RRR");
}

// Every block counts server_.seen() to prove exactly when the source talks to the endpoint.
TEST_F(TokenEndpointTest, RefreshingTokenSource) {
  Answer(Json("HTTP/1.1 200 OK", kRefreshReply));
  {  // a valid seed is returned without asking the endpoint
    RefreshingTokenSource src(Conf(), Token{"1~seed", "Bearer", "1~refresh-old", Time()});
    auto t = src.GetToken();
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->AccessToken, "1~seed");
    EXPECT_TRUE(server_.seen().empty());
  }
  {  // expired without refresh token: fails at once
    RefreshingTokenSource src(Conf(), Token{"1~seed", "Bearer", "", Time::Now().Add(-1s)});
    auto t = src.GetToken();
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().message(), "oauth2: token expired and refresh token is not set");
    EXPECT_TRUE(server_.seen().empty());
  }
  {  // about to expire: refreshed once, then the new token is held
    // The seed expires in 5s, inside the margin, so the first call refreshes. The second call
    // returns the held token without another request, which keeps the request count at one.
    RefreshingTokenSource src(Conf(),
                              Token{"1~seed", "Bearer", "1~refresh-old", Time::Now().Add(5s)});
    auto t = src.GetToken();
    ASSERT_TRUE(t.has_value()) << t.error().message();
    EXPECT_EQ(t->AccessToken, "1~access-BBB");
    EXPECT_EQ(t->RefreshToken, "1~refresh-old");
    EXPECT_EQ(src.GetToken()->AccessToken, "1~access-BBB");
    EXPECT_EQ(server_.seen().size(), 1u);
  }
  {  // a refused refresh leaves the source as it was; the next call tries again
    // Two failed calls make two requests, which shows that a failure does not replace the seed and
    // the next call retries.
    Answer(Json("HTTP/1.1 400 Bad Request", R"({"error":"invalid_request"})"));
    RefreshingTokenSource src(Conf(),
                              Token{"1~seed", "Bearer", "1~refresh-old", Time::Now().Add(-1s)});
    auto before = server_.seen().size();
    EXPECT_FALSE(src.GetToken().has_value());
    EXPECT_FALSE(src.GetToken().has_value());
    EXPECT_EQ(server_.seen().size(), before + 2);
  }
}

// This TokenSource returns scripted answers in order and counts its calls.
class CountingSource : public TokenSource {
 public:
  explicit CountingSource(std::vector<Result<Token>> answers) : answers_(std::move(answers)) {}
  Result<Token> GetToken() override {
    ++calls;
    // Once the answers run out, the last one repeats for every later call; for example, one answer
    // is returned to every call.
    auto a = answers_.at(std::min(calls - 1, answers_.size() - 1));
    return a;
  }
  std::size_t calls = 0;

 private:
  std::vector<Result<Token>> answers_;
};

TEST(AuthorizedClientTest, SendsBearerAndAsksTheSourceOnlyWhenNeeded) {
  // The server echoes the request head as the body, so the test can search it for the
  // Authorization header.
  TestServer api([](const SeenRequest& r) { return TestServer::Reply("HTTP/1.1 200 OK", r.head); });
  {
    auto src = std::make_shared<CountingSource>(
        std::vector<Result<Token>>{Token{"tok-1", "bearer", "", Time()}});
    AuthorizedClient client(src);
    for (int i = 0; i < 3; ++i) {
      auto res = client.Get(api.url("/api/v1/users/1201"));
      ASSERT_TRUE(res.has_value()) << res.error().message();
      // A token type of "bearer" is sent as "Bearer". Three requests but only one source call show
      // that the held token is reused.
      EXPECT_NE(res->body.find("\r\nAuthorization: Bearer tok-1"), std::string::npos) << res->body;
    }
    EXPECT_EQ(src->calls, 1u);
  }
  {  // a held token that expires within 10 s is not reused
    // This token expires inside the 10-second margin, so each Get asks the source again, which
    // gives two calls.
    auto src = std::make_shared<CountingSource>(
        std::vector<Result<Token>>{Token{"tok-2", "Bearer", "", Time::Now().Add(5s)}});
    AuthorizedClient client(src);
    ASSERT_TRUE(client.Get(api.url("/a")).has_value());
    ASSERT_TRUE(client.Get(api.url("/b")).has_value());
    EXPECT_EQ(src->calls, 2u);
  }
  {  // a failing source fails the request before anything is sent
    auto before = api.seen().size();
    // The failure text must reach the caller prefixed with the URL, while the server's request
    // count stays unchanged.
    auto src = std::make_shared<CountingSource>(std::vector<Result<Token>>{
        std::unexpected(Error("oauth2: token expired and refresh token is not set"))});
    AuthorizedClient client(src);
    auto res = client.Get(api.url("/c"));
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().message(),
              "Get \"" + api.url("/c") + "\": oauth2: token expired and refresh token is not set");
    EXPECT_EQ(api.seen().size(), before);
  }
}

}  // namespace
}  // namespace quarn::oauth2
