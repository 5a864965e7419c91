/*
 * Tests Launch and CheckOAuth2 directly and through a router. They use an in-memory session store,
 * a fake token store and an exchange lambda that records each code and returns either a set error
 * or a fixed token. Each test builds signed launch requests from the helper parameters and changes
 * one thing. It then checks status, body, Content-Type, the exact log lines and what landed in the
 * session and token stores. After every test, the fixture's destructor checks that no token value
 * and no salt was logged.
 */
#include "lti/handler.hpp"

#include <gtest/gtest.h>

#include <string>

#include "lti/identifiers.hpp"
#include "lti/lti_test_util.hpp"
#include "lti/token_to_session.hpp"

namespace quarn::lti {
namespace {

using namespace testing;
using namespace std::chrono_literals;

constexpr char kKey[] = "group-tool-consumer-key";
constexpr char kSecret[] = "group-tool-shared-secret";
constexpr char kSalt[] = "pepper-salt-value";
// kDomain and kUser must equal the api domain and user_id that CanvasLaunchParams sends, because
// SessionIdOf and TokenUserIdOf rebuild the handler's ids from them.
constexpr char kDomain[] = "canvas.example.edu";
constexpr char kUser[] = "86157096483e6b3a50bfedc6bac902c0b20a824f";

// The consent URL expected in FirstLaunchGoesToTheConsentPage is spelled out from these fields, so
// changing any of them changes that literal.
oauth2::Config CanvasConfig() {
  oauth2::Config c;
  c.ClientID = "10000000000001";
  c.ClientSecret = "client-secret";
  c.AuthURL = "https://canvas.example.edu/login/oauth2/auth";
  c.TokenURL = "https://canvas.example.edu/login/oauth2/token";
  c.RedirectURL = "https://tool.example.org/lti/checkOAuth2";
  c.Scopes = {"/auth/userinfo", "url:GET|/api/v1/users/:id"};
  return c;
}

class HandlerTest : public ::testing::Test {
 protected:
  // make_shared lets RegisterRoutes lock weak_from_this. The lambda captures this, and the members
  // it and the handler use are declared before handler_, so they are initialized first.
  HandlerTest() {
    handler_ = std::make_shared<Handler>(
        kKey, kSecret, CanvasConfig(), store_, tokens_, kSalt,
        [this](const std::string& code, http::CancelFlag) -> Result<oauth2::Token> {
          codes_.push_back(code);
          if (exchange_error_) return std::unexpected(Error(*exchange_error_));
          return exchange_token_;
        });
  }
  ~HandlerTest() override {
    // No token value and no salt ever reaches the log.
    for (const char* secret :
         {"1~access-secret", "1~refresh-secret", "stored-access", "stored-refresh", kSalt}) {
      EXPECT_EQ(log_.Text().find(secret), std::string::npos) << secret << " in log:\n"
                                                             << log_.Text();
    }
  }

  // Each call hands the handler a fresh response, so nothing carries over between calls.
  http::Response Launch(http::Request r) {
    http::Response w;
    handler_->Launch(r, w);
    return w;
  }
  http::Response Check(http::Request r) {
    http::Response w;
    handler_->CheckOAuth2(r, w);
    return w;
  }
  // The default "101" is the course id CanvasLaunchParams sends.
  std::string SessionIdOf(const std::string& course = "101") const {
    return SessionID(kSalt, kDomain, kUser, course);
  }
  std::string TokenUserIdOf() const { return TokenUserID(kSalt, kDomain, kUser); }

  CapturedLog log_;
  std::shared_ptr<session::MemorySessionStore> store_ = session::NewMemorySessionStore();
  std::shared_ptr<FakeTokenStore> tokens_ = std::make_shared<FakeTokenStore>();
  std::vector<std::string> codes_;
  std::optional<std::string> exchange_error_;
  // oauth2::Token takes the type before the refresh token, unlike the datastore rows filled below,
  // which take access, refresh, type. Its expiry is written back as "2030-01-02T03:04:05Z".
  oauth2::Token exchange_token_{"1~access-secret", "Bearer", "1~refresh-secret",
                                Time::FromCivil({2030, 1, 2, 3, 4, 5, 0}, 0)};
  std::shared_ptr<Handler> handler_;
};

// Each refusal of a launch, in the order the checks run.
TEST_F(HandlerTest, LaunchRefusals) {
  struct Case {
    const char* name;
    std::function<http::Request()> make;
    int status;
    std::string body;
    std::string log_prefix;
  };
  // with(name, value) sets one parameter, or removes it on nullopt, and signs afterwards, so only
  // the named check fails and the signature stays valid.
  auto with = [](const char* name, std::optional<std::string> value) {
    return [name, value] {
      auto p = CanvasLaunchParams(kKey);
      SetParam(p, name, value);
      return SignedLaunch(p, kSecret);
    };
  };
  const Case cases[] = {
      {"malformed body",
       [] {
         auto r = SignedLaunch(CanvasLaunchParams(kKey), kSecret);
         // "%zz" is not a valid escape, so the form no longer parses.
         r.body += "&bad=%zz";
         return r;
       },
       400, "could not parse form\n", "could not parse form: "},
      {"malformed query",
       [] {
         auto r = SignedLaunch(CanvasLaunchParams(kKey), kSecret);
         // A truncated escape in the query also fails the parse, since the query feeds the form
         // too.
         r.raw_query = "a=%";
         return r;
       },
       400, "could not parse form\n", "could not parse form: "},
      {"body over 10 MB",
       [] {
         auto r = SignedLaunch(CanvasLaunchParams(kKey), kSecret);
         // Padding pushes the body past 10 MB, which the form parse refuses.
         r.body += "&pad=" + std::string(10 * 1024 * 1024, 'x');
         return r;
       },
       400, "could not parse form\n", "could not parse form: "},
      {"wrong consumer key", with("oauth_consumer_key", "other-key"), 400,
       "invalid OAuth consumer key\n", "invalid OAuth Consumer Key: other-key"},
      {"multipart body",
       [] {
         auto r = SignedLaunch(CanvasLaunchParams(kKey), kSecret);
         // With a multipart Content-Type no body fields are read, so the consumer key is empty;
         // hence the log line ends right after the colon.
         r.headers.Set("Content-Type", "multipart/form-data; boundary=x");
         return r;
       },
       400, "invalid OAuth consumer key\n", "invalid OAuth Consumer Key: "},
      {"other message type", with("lti_message_type", "ContentItemSelectionRequest"), 400,
       "failed to launch LTI app\n", "this is not a launch: ContentItemSelectionRequest"},
      {"other LTI version", with("lti_version", "LTI-2p0"), 400, "wrong LTI version received\n",
       "wrong LTI version: LTI-1p0 != LTI-2p0"},
      {"wrong secret", [] { return SignedLaunch(CanvasLaunchParams(kKey), "not-the-secret"); }, 401,
       kLaunchFailedPage, "error verifying OAuth: oauth signature does not match, "},
      {"tampered parameter",
       [] {
         auto r = SignedLaunch(CanvasLaunchParams(kKey), kSecret);
         auto pos = r.body.find("custom_canvas_user_id=1201");
         // 26 is the length of "custom_canvas_user_id=1201"; the id changes after signing, so the
         // signature no longer matches.
         r.body.replace(pos, 26, "custom_canvas_user_id=1202");
         return r;
       },
       401, kLaunchFailedPage, "error verifying OAuth: oauth signature does not match, "},
      {"other host",
       [] {
         auto r = SignedLaunch(CanvasLaunchParams(kKey), kSecret);
         // The host is part of the signed base string, so another host breaks the signature.
         r.host = "tool.example.org:8443";
         return r;
       },
       401, kLaunchFailedPage, "error verifying OAuth: oauth signature does not match, "},
      {"no custom_canvas_user_id", with("custom_canvas_user_id", std::nullopt), 400,
       "missing required information from LMS\n",
       "missing POST variable custom_canvas_user_id (needed for session ID)"},
      {"no custom_canvas_course_id", with("custom_canvas_course_id", ""), 400,
       "missing required information from LMS\n",
       "missing POST variable custom_canvas_course_id (needed for session ID)"},
      {"no custom_canvas_api_domain", with("custom_canvas_api_domain", std::nullopt), 400,
       "missing required information from LMS\n",
       "missing POST variable custom_canvas_api_domain (needed for session ID)"},
      {"no user_id", with("user_id", std::nullopt), 400, "missing required information from LMS\n",
       "missing POST variable user_id (needed for session ID)"},
      {"no roles", with("roles", std::nullopt), 400, "missing required information from LMS\n",
       "missing POST variable roles"},
  };
  for (const auto& c : cases) {
    log_.Clear();
    auto w = Launch(c.make());
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
    if (c.status == 401) {
      EXPECT_EQ(w.headers.Get("Content-Type"), "text/html; charset=utf-8") << c.name;
    } else {
      EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    }
    auto lines = log_.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.name << ": " << log_.Text();
    EXPECT_TRUE(lines[0].starts_with(c.log_prefix)) << c.name << ": " << lines[0];
    // No refusal leaves a session behind, because the session is created only after every check
    // has passed.
    EXPECT_EQ(store_->Find(SessionIdOf()), nullptr) << c.name;
  }
}

// wrong_version carries the same nonce as good. Because the version check runs before Verify, that
// nonce is unspent and good still passes afterwards.
TEST_F(HandlerTest, ChecksBeforeVerifyLeaveTheNonceUnused) {
  auto p = CanvasLaunchParams(kKey);
  auto good = SignedLaunch(p, kSecret);
  auto wrong_version = good;
  wrong_version.body.replace(wrong_version.body.find("LTI-1p0"), 7, "LTI-2p0");
  EXPECT_EQ(Launch(wrong_version).status, 400);
  EXPECT_EQ(Launch(good).status, 303);
}

// The first attempt passes Verify and then fails on roles; its nonce is spent, so the identical
// request is refused at Verify with 401.
TEST_F(HandlerTest, ReplayedLaunchIsRefusedAlsoAfterALaterStepFailed) {
  auto p = CanvasLaunchParams(kKey);
  SetParam(p, "roles", std::nullopt);
  auto r = SignedLaunch(p, kSecret);
  EXPECT_EQ(Launch(r).status, 400);
  log_.Clear();
  auto again = Launch(r);
  EXPECT_EQ(again.status, 401);
  EXPECT_EQ(again.body, kLaunchFailedPage);
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{"error verifying OAuth: oauth nonce has already been seen"});
}

TEST_F(HandlerTest, FirstLaunchGoesToTheConsentPage) {
  auto w = Launch(SignedLaunch(CanvasLaunchParams(kKey), kSecret));
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(w.body, "");
  const std::string sid = SessionIdOf();
  EXPECT_EQ(w.headers.Get("Location"), CanvasConfig().AuthCodeURL(sid, true));
  // Pins the query encoding: parameters sorted by name, the space between scopes as "+", reserved
  // characters percent-encoded, and the session id as state.
  EXPECT_EQ(w.headers.Get("Location"),
            "https://canvas.example.edu/login/oauth2/auth?access_type=offline"
            "&client_id=10000000000001"
            "&redirect_uri=https%3A%2F%2Ftool.example.org%2Flti%2FcheckOAuth2&response_type=code"
            "&scope=%2Fauth%2Fuserinfo+url%3AGET%7C%2Fapi%2Fv1%2Fusers%2F%3Aid&state=" +
                sid);
  auto s = store_->Find(sid);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Get(kTokenUserIDKey), TokenUserIdOf());
  EXPECT_EQ(s->Get(kUserIDKey), "1201");
  EXPECT_EQ(s->Get(kCourseIDKey), "101");
  EXPECT_EQ(s->Get(kRolesKey), "Learner");
  // Token keys stay empty until consent completes.
  for (const char* k : {kAccessTokenKey, kRefreshTokenKey, kTokenTypeKey, kExpiryKey}) {
    EXPECT_EQ(s->Get(k), "") << k;
  }
  EXPECT_TRUE(log_.Lines().empty()) << log_.Text();
}

TEST_F(HandlerTest, LaunchWithStoredTokenGoesToTheFrontEnd) {
  tokens_->rows[TokenUserIdOf()] = {"stored-access", "stored-refresh", "Bearer",
                                    Time::FromCivil({2020, 5, 1, 12, 0, 0, 500'000'000}, 0)};
  auto p = CanvasLaunchParams(kKey);
  SetParam(p, "custom_canvas_course_id", "202");
  SetParam(p, "roles", "Instructor,urn:lti:role:ims/lis/TeachingAssistant");
  auto w = Launch(SignedLaunch(p, kSecret));
  EXPECT_EQ(w.status, 303);
  const std::string sid = SessionIdOf("202");
  EXPECT_EQ(w.headers.Get("Location"), "/?session=" + sid);
  EXPECT_EQ(w.body, "");
  auto s = store_->Find(sid);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Get(kRolesKey), "Instructor,urn:lti:role:ims/lis/TeachingAssistant");
  EXPECT_EQ(s->Get(kAccessTokenKey), "stored-access");
  EXPECT_EQ(s->Get(kRefreshTokenKey), "stored-refresh");
  EXPECT_EQ(s->Get(kTokenTypeKey), "Bearer");
  // The half second shows as ".5", with no trailing zeros.
  EXPECT_EQ(s->Get(kExpiryKey), "2020-05-01T12:00:00.5Z");
}

TEST_F(HandlerTest, LaunchTokenStoreFailures) {
  tokens_->load_error = "failed to fetch token: server gone";
  auto w = Launch(SignedLaunch(CanvasLaunchParams(kKey), kSecret));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "could not load token\n");
  EXPECT_EQ(log_.Lines(),
            std::vector<std::string>{
                "could not load token from datastore: failed to fetch token: server gone"});
  // The identity keys are written before the token is looked up.
  EXPECT_EQ(store_->Find(SessionIdOf())->Get(kUserIDKey), "1201");

  tokens_->load_error.reset();
  tokens_->rows[TokenUserIdOf()] = {"stored-access", "stored-refresh", "Bearer",
                                    Time::FromCivil({10000, 1, 1}, 0)};
  log_.Clear();
  w = Launch(SignedLaunch(CanvasLaunchParams(kKey), kSecret));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "error while reading access information\n");
  auto lines = log_.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("could not convert expiry time to string: ")) << lines[0];
}

TEST_F(HandlerTest, BodyValueWinsOverQueryValue) {
  auto r = SignedLaunch(CanvasLaunchParams(kKey), kSecret);
  // The query's value is signed too (it is part of the form), but the body's comes first.
  r.raw_query = "custom_canvas_course_id=999";
  auto form = oauth::ParseForm(r);
  ASSERT_TRUE(form.has_value());
  // Re-sign including the query parameter.
  auto pos = r.body.find("&oauth_signature=");
  r.body.resize(pos);
  form = oauth::ParseForm(r);
  r.body += "&" + httpclient::EncodeForm(
                      {{"oauth_signature", oauth::generateOAuthSignature(r, *form, kSecret, "")}});
  auto w = Launch(r);
  EXPECT_EQ(w.status, 303);
  EXPECT_NE(store_->Find(SessionIdOf("101")), nullptr);
  EXPECT_EQ(store_->Find(SessionIdOf("999")), nullptr);
  EXPECT_EQ(store_->Find(SessionIdOf("101"))->Get(kCourseIDKey), "101");
}

TEST_F(HandlerTest, SameUserInTwoCoursesSharesOneTokenUserId) {
  auto first = Launch(SignedLaunch(CanvasLaunchParams(kKey), kSecret));
  ASSERT_EQ(first.status, 303);
  // Consent completes for the first course.
  auto cb = Check(Callback("GET", "code=abc&state=" + SessionIdOf()));
  ASSERT_EQ(cb.status, 303);
  auto p = CanvasLaunchParams(kKey);
  SetParam(p, "custom_canvas_course_id", "202");
  auto second = Launch(SignedLaunch(p, kSecret));
  EXPECT_EQ(second.status, 303);
  EXPECT_EQ(second.headers.Get("Location"), "/?session=" + SessionIdOf("202"));
  EXPECT_NE(SessionIdOf("202"), SessionIdOf("101"));
  EXPECT_EQ(store_->Find(SessionIdOf("202"))->Get(kTokenUserIDKey),
            store_->Find(SessionIdOf("101"))->Get(kTokenUserIDKey));
  EXPECT_EQ(store_->Find(SessionIdOf("202"))->Get(kAccessTokenKey), "1~access-secret");
}

TEST_F(HandlerTest, CallbackAnswers) {
  // A session that a launch filled.
  ASSERT_EQ(Launch(SignedLaunch(CanvasLaunchParams(kKey), kSecret)).status, 303);
  const std::string sid = SessionIdOf();
  // Session creates an empty session, which has no token user id.
  store_->Session("unfilled");  // exists, but no launch wrote into it
  log_.Clear();

  struct Case {
    const char* name;
    http::Request r;
    int status;
    std::string body;
    std::vector<std::string> log;
  } cases[] = {
      {"error wins over code",
       Callback("GET", "error=access_denied&code=abc&state=" + sid),
       200,
       "Sorry, your permission is required to proceed.",
       {"GET request from 127.0.0.1:50001", "Access denied"}},
      {"error without value",
       Callback("GET", "error"),
       200,
       "Sorry, your permission is required to proceed.",
       {"GET request from 127.0.0.1:50001", "Access denied"}},
      {"neither code nor state",
       Callback("GET", ""),
       400,
       "no code parameter found\n",
       {"GET request from 127.0.0.1:50001", "No code parameter found :/"}},
      {"code only in the body",
       Callback("POST", "", "code=abc&state=" + sid),
       400,
       "no code parameter found\n",
       {"POST request from 127.0.0.1:50001", "No code parameter found :/"}},
      {"no state",
       Callback("GET", "code=abc"),
       400,
       "no state parameter found\n",
       {"GET request from 127.0.0.1:50001", "No state parameter found :/"}},
      {"unknown state",
       Callback("GET", "code=abc&state=nosuchsession"),
       400,
       "no session found\n",
       {"GET request from 127.0.0.1:50001", "State parameter [nosuchsession] found.",
        "Session nosuchsession lacks key tokenUserID."}},
      {"session without launch",
       Callback("PUT", "code=abc&state=unfilled"),
       400,
       "no session found\n",
       {"PUT request from 127.0.0.1:50001", "State parameter [unfilled] found.",
        "Session unfilled lacks key tokenUserID."}},
      {"empty state",
       Callback("GET", "code=abc&state="),
       400,
       "no session found\n",
       {"GET request from 127.0.0.1:50001", "State parameter [] found.",
        "Session  lacks key tokenUserID."}},
  };
  for (auto& c : cases) {
    log_.Clear();
    auto w = Check(c.r);
    EXPECT_EQ(w.status, c.status) << c.name;
    EXPECT_EQ(w.body, c.body) << c.name;
    EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8") << c.name;
    EXPECT_EQ(log_.Lines(), c.log) << c.name;
  }
  // No case reached the exchange, none created a session, and none saved a token.
  EXPECT_TRUE(codes_.empty());
  EXPECT_EQ(store_->Find("nosuchsession"), nullptr);
  EXPECT_EQ(store_->Find(""), nullptr);
  EXPECT_TRUE(tokens_->rows.empty());
}

TEST_F(HandlerTest, CallbackExchangesStoresAndRedirects) {
  ASSERT_EQ(Launch(SignedLaunch(CanvasLaunchParams(kKey), kSecret)).status, 303);
  const std::string sid = SessionIdOf();
  log_.Clear();
  // "the+code" decodes "+" to a space. Of the two state values, only the first names the session,
  // but both are logged.
  auto w = Check(Callback("GET", "code=the+code&state=" + sid + "&state=second"));
  EXPECT_EQ(w.status, 303);
  EXPECT_EQ(w.headers.Get("Location"), "/?session=" + sid);
  EXPECT_EQ(codes_, std::vector<std::string>{"the code"});
  ASSERT_EQ(tokens_->rows.count(TokenUserIdOf()), 1u);
  EXPECT_EQ(tokens_->rows[TokenUserIdOf()].AccessToken, "1~access-secret");
  EXPECT_EQ(tokens_->rows[TokenUserIdOf()].RefreshToken, "1~refresh-secret");
  auto s = store_->Find(sid);
  EXPECT_EQ(s->Get(kAccessTokenKey), "1~access-secret");
  EXPECT_EQ(s->Get(kRefreshTokenKey), "1~refresh-secret");
  EXPECT_EQ(s->Get(kTokenTypeKey), "Bearer");
  EXPECT_EQ(s->Get(kExpiryKey), "2030-01-02T03:04:05Z");
  EXPECT_EQ(log_.Lines(), (std::vector<std::string>{
                              "GET request from 127.0.0.1:50001",
                              "State parameter [" + sid + " second] found.",
                              "Token received: type Bearer, expiry 2030-01-02T03:04:05Z",
                              "Redirecting to application.",
                          }));
}

TEST_F(HandlerTest, CallbackEmptyCodeIsUsed) {
  ASSERT_EQ(Launch(SignedLaunch(CanvasLaunchParams(kKey), kSecret)).status, 303);
  // An empty code still counts as present and is handed to the exchange as "".
  EXPECT_EQ(Check(Callback("GET", "code=&state=" + SessionIdOf())).status, 303);
  EXPECT_EQ(codes_, std::vector<std::string>{""});
}

// Three failures in turn: the exchange error leaves both stores untouched, and the save error
// leaves the session without a token. The unformattable expiry fails only after the save has gone
// through.
TEST_F(HandlerTest, CallbackFailures) {
  ASSERT_EQ(Launch(SignedLaunch(CanvasLaunchParams(kKey), kSecret)).status, 303);
  const std::string sid = SessionIdOf();

  exchange_error_ = "oauth2: cannot fetch token: 400 Bad Request: invalid_grant";
  log_.Clear();
  auto w = Check(Callback("GET", "code=used&state=" + sid));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "failed to exchange oauth2 token\n");
  EXPECT_EQ(
      log_.Lines().back(),
      "error exchanging oauth2 token: oauth2: cannot fetch token: 400 Bad Request: invalid_grant");
  EXPECT_TRUE(tokens_->rows.empty());
  EXPECT_EQ(store_->Find(sid)->Get(kAccessTokenKey), "");

  exchange_error_.reset();
  tokens_->save_error = "failed to save token in database: gone";
  log_.Clear();
  w = Check(Callback("GET", "code=ok&state=" + sid));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "error saving permission\n");
  EXPECT_EQ(log_.Lines().back(), "Error persisting token: failed to save token in database: gone");
  EXPECT_EQ(store_->Find(sid)->Get(kAccessTokenKey), "");

  tokens_->save_error.reset();
  exchange_token_.Expiry = Time::FromCivil({10000, 1, 1}, 0);
  log_.Clear();
  w = Check(Callback("GET", "code=ok&state=" + sid));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "error while reading access information\n");
  EXPECT_TRUE(log_.Lines().back().starts_with("could not convert expiry time to string: "));
}

TEST_F(HandlerTest, RoutesOnTheLtiSubRouter) {
  router::Router root;
  std::vector<std::string> fallback_hits;
  root.Fallback([&](http::Request& r, http::Response& w) {
    fallback_hits.push_back(r.method + " " + r.path);
    http::Error(w, 404, "404 page not found");
  });
  // Routes registered on the sub-router answer under "/lti/".
  auto& lti = root.PathPrefix("/lti/");
  handler_->RegisterRoutes(lti);

  auto serve = [&](http::Request r) {
    http::Response w;
    root.Serve(r, w);
    return w;
  };
  EXPECT_EQ(serve(SignedLaunch(CanvasLaunchParams(kKey), kSecret)).status, 303);
  auto get = SignedLaunch(CanvasLaunchParams(kKey), kSecret);
  get.method = "GET";
  // The GET launch matches no route, so the fallback answers 404, while /checkOAuth2 reaches the
  // handler for every method.
  EXPECT_EQ(serve(get).status, 404);
  for (std::string method : {"GET", "POST", "DELETE"}) {
    EXPECT_EQ(serve(Callback(method, "")).body, "no code parameter found\n") << method;
  }
  EXPECT_EQ(fallback_hits, std::vector<std::string>{"GET /lti/launch"});
}

}  // namespace
}  // namespace quarn::lti
