/*
 * Tests the API's session middleware, tokenFromSession, several handlers and the route table, all
 * without a datastore. SessionMWTest wraps a recording handler in SessionMW and then
 * HeaderSetterMW, backed by an in-memory session store. HandlerTest calls handlers directly with
 * the context SessionMW would build, and with a Canvas client pointed at a local TestServer whose
 * replies come from a replaceable answer function. The Routes test drives the router end to end.
 * LogCapture redirects the default spdlog logger so that tests can assert exact log text.
 */
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "api/api.hpp"
#include "canvas/canvas.hpp"
#include "httpclient/test_server.hpp"
#include "lti/token_to_session.hpp"

namespace quarn::api {
namespace {

using httpclient::testing::SeenRequest;
using httpclient::testing::TestServer;

// Routes log lines into a string for the life of the object.
class LogCapture {
 public:
  // The previous default logger is saved before the capture logger replaces it, and the destructor
  // puts it back; the %v pattern leaves only the message text, so tests can compare whole lines.
  LogCapture() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_pattern("%v");
    previous_ = spdlog::default_logger();
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  std::string text() {
    // Flushes first so that lines still buffered in the logger reach the stream.
    spdlog::default_logger()->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::logger> previous_;
};

// Fields stay at -1, empty or false unless the recording handler found the matching context value.
struct Seen {
  bool called = false;
  std::int64_t course = -1, user = -1;
  std::string roles;
  bool has_client = false;
};

class SessionMWTest : public ::testing::Test {
 protected:
  // The API gets no datastore, so only paths that never touch it can run.
  SessionMWTest()
      : store_(session::NewMemorySessionStore()),
        api_(store_, nullptr, oauth2::Config{}, "http://127.0.0.1:9/api/v1", 0) {}

  // A session holding a token valid for one hour and the values SessionMW copies into the context,
  // all stored as text; the roles include Instructor.
  std::shared_ptr<session::MemorySession> GoodSession(const std::string& id) {
    auto s = store_->Session(id);
    EXPECT_TRUE(lti::TokenToSession(*s, "access", "refresh", "Bearer",
                                    Time::Now().Add(std::chrono::hours(1)))
                    .has_value());
    s->Set("tokenUserID", "0123456789abcdef0123456789abcdef");
    s->Set("courseID", "7");
    s->Set("userID", "31");
    s->Set("roles", "Learner,Instructor");
    return s;
  }

  // With a null authorization pointer no header is set at all, which differs from an empty header
  // string; the inner handler records the context it received and answers 204.
  http::Response Run(const std::string* authorization, Seen& seen) {
    http::Request r;
    r.method = "GET";
    r.path = "/api/ltiinfo";
    if (authorization) r.headers.Set("Authorization", *authorization);
    http::Response w;
    auto h = HeaderSetterMW(api_.SessionMW([&](http::Request& req, http::Response& resp) {
      seen.called = true;
      if (auto* v = req.context.Get<std::int64_t>(kCourseIDKey)) seen.course = *v;
      if (auto* v = req.context.Get<std::int64_t>(kUserIDKey)) seen.user = *v;
      if (auto* v = req.context.Get<std::string>(kRolesKey)) seen.roles = *v;
      auto* c = req.context.Get<std::shared_ptr<canvas::Client>>(kCanvasClientKey);
      seen.has_client = c != nullptr && *c != nullptr;
      resp.status = 204;
    }));
    h(r, w);
    return w;
  }

  std::shared_ptr<session::MemorySessionStore> store_;
  API api_;
};

void ExpectCommonHeaders(const http::Response& w) {
  EXPECT_EQ(w.headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(w.headers.Get("Cache-Control"), "no-cache, no-store, must-revalidate");
  EXPECT_EQ(w.headers.Get("Pragma"), "no-cache");
  EXPECT_EQ(w.headers.Get("Expires"), "0");
}

TEST_F(SessionMWTest, Refusals) {
  // bad_expiry has full token data but an Expiry text that does not parse; no_type lacks only the
  // token type.
  auto bad_expiry = store_->Session("badexpiry");
  lti::TokenToSession(*bad_expiry, "a", "r", "Bearer", Time());
  bad_expiry->Set("Expiry", "tomorrow");
  auto no_type = store_->Session("notype");
  no_type->Set("AccessToken", "a");
  no_type->Set("RefreshToken", "r");
  no_type->Set("Expiry", "2030-01-01T00:00:00Z");

  struct Case {
    std::optional<std::string> header;
    std::string body;
    std::string log;
  };
  // The scheme must be exactly QUARN followed by a space. The log names only the text before the
  // first space, so QUARNsecret-id and the leading-space header log an empty type, and nothing
  // after the space ever appears. QUARN with an empty or unknown id, or a session lacking token
  // data, ends as invalid session.
  const Case cases[] = {
      {std::nullopt, "authorization failed\n", "Missing Authorization header. Denying access.\n"},
      {"", "authorization failed\n", "Missing Authorization header. Denying access.\n"},
      {"QUARN", "wrong authorization type\n", "Authorization header is wrong type: \n"},
      {"QUARNsecret-id", "wrong authorization type\n", "Authorization header is wrong type: \n"},
      {"quarn secret-id", "wrong authorization type\n",
       "Authorization header is wrong type: quarn\n"},
      {"Bearer secret-token", "wrong authorization type\n",
       "Authorization header is wrong type: Bearer\n"},
      {" QUARN secret-id", "wrong authorization type\n", "Authorization header is wrong type: \n"},
      {"QUARN ", "invalid session\n", "missing token data in session\n"},
      {"QUARN unknown-secret", "invalid session\n", "missing token data in session\n"},
      {"QUARN notype", "invalid session\n", "missing token data in session\n"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    Seen seen;
    auto w = Run(c.header ? &*c.header : nullptr, seen);
    const std::string label = c.header.value_or("(none)");
    EXPECT_FALSE(seen.called) << label;
    EXPECT_EQ(w.status, 401) << label;
    EXPECT_EQ(w.body, c.body) << label;
    EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
    ExpectCommonHeaders(w);
    const std::string logged = log.text();
    EXPECT_EQ(logged, c.log) << label;
    // No case may write the secret part of a header into the log.
    EXPECT_EQ(logged.find("secret"), std::string::npos) << label;
  }
  // The unknown identifiers were not turned into sessions.
  EXPECT_EQ(store_->Find("unknown-secret"), nullptr);
  EXPECT_EQ(store_->Find(""), nullptr);

  LogCapture log;
  Seen seen;
  const std::string header = "QUARN badexpiry";
  auto w = Run(&header, seen);
  EXPECT_EQ(w.status, 401);
  EXPECT_EQ(w.body, "invalid session\n");
  // A parse failure logs the parser's own message, not the missing-token text.
  EXPECT_NE(log.text(), "missing token data in session\n");
  EXPECT_FALSE(log.text().empty());
}

TEST_F(SessionMWTest, PassesContextOn) {
  // The session id is everything after QUARN and its space, spaces included, as the abc def header
  // shows.
  GoodSession("abc def");
  auto other = GoodSession("numbers");
  // Malformed values still pass through: a non-numeric course id becomes 0, a user id below the
  // int64 range becomes the int64 minimum, and empty roles stay empty.
  other->Set("courseID", "not-a-number");
  other->Set("userID", "-99999999999999999999");
  other->Set("roles", "");

  Seen seen;
  const std::string header = "QUARN abc def";
  auto w = Run(&header, seen);
  ASSERT_TRUE(seen.called);
  EXPECT_EQ(w.status, 204);
  ExpectCommonHeaders(w);
  EXPECT_EQ(seen.course, 7);
  EXPECT_EQ(seen.user, 31);
  EXPECT_EQ(seen.roles, "Learner,Instructor");
  EXPECT_TRUE(seen.has_client);

  Seen odd;
  const std::string header2 = "QUARN numbers";
  Run(&header2, odd);
  ASSERT_TRUE(odd.called);
  EXPECT_EQ(odd.course, 0);
  EXPECT_EQ(odd.user, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(odd.roles, "");
}

TEST(TokenFromSession, Rules) {
  session::MemorySession s;
  // The three texts must be non-empty and Expiry must parse; the zero time parses to a zero
  // Expiry, and fractional seconds and the offset survive a round trip.
  EXPECT_EQ(tokenFromSession(s).error().message(), "missing token data in session");
  s.Set("AccessToken", "a");
  s.Set("RefreshToken", "r");
  s.Set("TokenType", "Bearer");
  EXPECT_FALSE(tokenFromSession(s).has_value());  // empty Expiry does not parse
  s.Set("Expiry", "0001-01-01T00:00:00Z");
  auto t = tokenFromSession(s);
  ASSERT_TRUE(t.has_value());
  EXPECT_TRUE(t->Expiry.IsZero());
  s.Set("Expiry", "2030-05-06T07:08:09.5+02:00");
  t = tokenFromSession(s);
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t->Expiry.FormatRFC3339Nano(), "2030-05-06T07:08:09.5+02:00");
  EXPECT_EQ(t->AccessToken, "a");
  EXPECT_EQ(t->RefreshToken, "r");
  EXPECT_EQ(t->TokenType, "Bearer");
}

// Runs a handler of API with the context that SessionMW would have made.
class HandlerTest : public ::testing::Test {
 protected:
  // answer is declared before server_, so it is built first; the server's callback reads answer at
  // each request, so a test can replace it between calls.
  explicit HandlerTest(std::int64_t education_course = 0)
      : server_([this](const SeenRequest& r) { return answer(r); }),
        api_(session::NewMemorySessionStore(), nullptr, oauth2::Config{}, server_.url("/api/v1"),
             education_course) {}

  // Route variables come in vars; the Canvas client's token source always returns the same token,
  // and course 7, user 31 and the given roles are set as SessionMW would set them.
  http::Response Call(void (API::*handler)(http::Request&, http::Response&),
                      const std::string& roles, std::map<std::string, std::string> vars = {}) {
    http::Request r;
    r.vars = std::move(vars);
    struct Source : oauth2::TokenSource {
      Result<oauth2::Token> GetToken() override { return oauth2::Token{"tok", "Bearer", "r", {}}; }
    };
    auto client =
        canvas::NewClient(server_.url("/api/v1"),
                          std::make_shared<oauth2::AuthorizedClient>(std::make_shared<Source>()));
    r.context.Set(kCanvasClientKey, client);
    r.context.Set(kCourseIDKey, std::int64_t{7});
    r.context.Set(kUserIDKey, std::int64_t{31});
    r.context.Set(kRolesKey, roles);
    http::Response w;
    (api_.*handler)(r, w);
    return w;
  }

  // The targets the server has seen, in order, across all calls in the test.
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& s : server_.seen()) out.push_back(s.target);
    return out;
  }

  // Any request that a test does not answer gets a 404.
  std::function<std::string(const SeenRequest&)> answer = [](const SeenRequest&) {
    return TestServer::Reply("HTTP/1.1 404 Not Found", "{}");
  };
  TestServer server_;
  API api_;
};

TEST_F(HandlerTest, LaunchInfoAndInstructorRule) {
  struct Case {
    std::string roles;
    bool instructor;
  };
  // The match is a case-insensitive substring test: role URNs match, while Instruct or does not
  // because of the space.
  const Case cases[] = {
      {"Learner,Instructor", true},
      {"urn:lti:role:ims/lis/Instructor", true},
      {"INSTRUCTOR", true},
      {"\xC4\xB0NSTRUCTOR", true},  // U+0130 lower-cases to i
      {"TeachingAssistant", false},
      {"Learner", false},
      {"", false},
      {"Instruct or", false},
  };
  for (const auto& c : cases) {
    auto w = Call(&API::LaunchInfo, c.roles);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.body, std::string("{\n  \"user_id\": 31,\n  \"course_id\": 7,\n"
                                  "  \"course_name\": \"\",\n  \"is_instructor\": ") +
                          (c.instructor ? "true" : "false") + "\n}")
        << c.roles;
  }
  // LaunchInfo reads only the context and never calls Canvas.
  EXPECT_TRUE(targets().empty());
}

TEST_F(HandlerTest, GroupsWithoutGroupsAndCanvasFailure) {
  answer = [](const SeenRequest&) { return TestServer::Reply("HTTP/1.1 200 OK", "[]"); };
  auto w = Call(&API::Groups, "Learner");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "[]");

  // A 401 from Canvas becomes a 500 with a short body, while the log holds Canvas's own message.
  answer = [](const SeenRequest&) { return TestServer::Reply("HTTP/1.1 401 Unauthorized", ""); };
  LogCapture log;
  w = Call(&API::Groups, "Instructor");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "failed to load groups\n");
  EXPECT_EQ(log.text(), "Canvas.CourseGroups: " + server_.url("/api/v1") +
                            "/courses/7/groups?per_page=100&include%5B%5D=group_category\n"
                            "API.Groups: Canvas.CourseGroups: Canvas said 401 Unauthorized\n");
  // The learner's call asked for own groups only; the instructor's call, for the same course,
  // asked for all of them.
  EXPECT_EQ(targets(), (std::vector<std::string>{
                           "/api/v1/courses/7/groups?per_page=100&only_own_groups=true"
                           "&include%5B%5D=group_category",
                           "/api/v1/courses/7/groups?per_page=100&include%5B%5D=group_category"}));
}

TEST_F(HandlerTest, GroupsUsers) {
  answer = [](const SeenRequest& r) {
    if (r.target == "/api/v1/groups/12/users?per_page=100") {
      // A user without a name gets an empty name in the reply, and sortable_name never appears in
      // it.
      return TestServer::Reply("HTTP/1.1 200 OK",
                               R"([{"id": 1, "name": "A", "sortable_name": "A"}, {"id": 2}])");
    }
    if (r.target == "/api/v1/groups/13/users?per_page=100") {
      // Canvas's null passes through to the reply as null.
      return TestServer::Reply("HTTP/1.1 200 OK", "null");
    }
    return TestServer::Reply("HTTP/1.1 404 Not Found", "{}");
  };
  auto w = Call(&API::GroupsUsers, "Learner", {{"id", "12"}});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body,
            "[\n  {\n    \"id\": 1,\n    \"name\": \"A\"\n  },\n  {\n    \"id\": 2,\n"
            "    \"name\": \"\"\n  }\n]");
  EXPECT_EQ(Call(&API::GroupsUsers, "Learner", {{"id", "13"}}).body, "null");
  LogCapture log;
  w = Call(&API::GroupsUsers, "Learner", {{"id", "14"}});
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "error fetching users from Canvas\n");
  EXPECT_NE(log.text().find("API.GroupsUsers: Canvas.GroupUsers: Canvas said 404 Not Found\n"),
            std::string::npos);
  // An id too large for int64 is clamped, so the request goes out for 9223372036854775807.
  w = Call(&API::GroupsUsers, "Learner", {{"id", "99999999999999999999"}});
  EXPECT_EQ(targets().back(), "/api/v1/groups/9223372036854775807/users?per_page=100");
}

// With no education course configured, the reply is an empty list rather than null, and Canvas is
// not asked.
TEST_F(HandlerTest, EducationalResourcesWithoutCourse) {
  auto w = Call(&API::EducationalResources, "Learner");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, "[]");
  EXPECT_TRUE(targets().empty());
}

class CourseHandlerTest : public HandlerTest {
 protected:
  // Configures education course 101.
  CourseHandlerTest() : HandlerTest(101) {}
};

TEST_F(CourseHandlerTest, EducationalResources) {
  answer = [](const SeenRequest&) { return TestServer::Reply("HTTP/1.1 200 OK", "[]"); };
  // A configured course with no modules gives null, unlike the unconfigured case.
  EXPECT_EQ(Call(&API::EducationalResources, "Learner").body, "null");

  answer = [](const SeenRequest& r) {
    if (r.target == "/api/v1/courses/101/modules?include=items&per_page=100") {
      // Module 2 comes without an items key, so its items are fetched from its own items URL;
      // Empty has an empty items list and is written without one; the item URL comes from
      // html_url.
      return TestServer::Reply("HTTP/1.1 200 OK", R"([
        {"id": 1, "name": "Empty", "items": []},
        {"id": 2, "name": "Big"},
        {"id": 3, "name": "Small", "items": [{"id": 5, "title": "Ext", "type": "ExternalUrl",
                                              "html_url": "https://x/y"}]}])");
    }
    if (r.target == "/api/v1/courses/101/modules/2/items?per_page=100") {
      return TestServer::Reply("HTTP/1.1 200 OK",
                               R"([{"id": 6, "title": "Sub", "type": "SubHeader"}])");
    }
    return TestServer::Reply("HTTP/1.1 404 Not Found", "{}");
  };
  auto w = Call(&API::EducationalResources, "Learner");
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body,
            "[\n  {\n    \"name\": \"Empty\"\n  },\n  {\n    \"name\": \"Big\",\n"
            "    \"items\": [\n      {\n        \"title\": \"Sub\",\n"
            "        \"type\": \"SubHeader\"\n      }\n    ]\n  },\n"
            "  {\n    \"name\": \"Small\",\n    \"items\": [\n      {\n"
            "        \"title\": \"Ext\",\n        \"type\": \"ExternalUrl\",\n"
            "        \"url\": \"https://x/y\"\n      }\n    ]\n  }\n]");

  // Canvas refusing the modules read gives a generic 500.
  answer = [](const SeenRequest&) { return TestServer::Reply("HTTP/1.1 403 Forbidden", "{}"); };
  LogCapture log;
  w = Call(&API::EducationalResources, "Learner");
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "Internal Server Error\n");
  EXPECT_NE(log.text().find(
                "API.EducationalResources: Canvas.CourseModules: Canvas said 403 Forbidden\n"),
            std::string::npos);
}

TEST_F(HandlerTest, AssertUserIsGroupLeaderThroughAWritingRoute) {
  // GroupsRolesDELETE checks leadership before touching the datastore (absent here).
  answer = [](const SeenRequest& r) {
    // Group 12's leader is user 44, not the caller 31, so the request is refused; group 13's
    // lookup fails with 404 and is refused the same way.
    if (r.target == "/api/v1/groups/12") {
      return TestServer::Reply("HTTP/1.1 200 OK", R"({"id": 12, "leader": {"id": 44}})");
    }
    return TestServer::Reply("HTTP/1.1 404 Not Found", "{}");
  };
  LogCapture log;
  auto w = Call(&API::GroupsRolesDELETE, "Learner", {{"id", "12"}, {"roleid", "3"}});
  EXPECT_EQ(w.status, 401);
  EXPECT_EQ(w.body, "Unauthorized\n");
  EXPECT_NE(log.text().find("API.assertUserIsGroupLeader: user 31 is not leader of group 12\n"),
            std::string::npos);
  w = Call(&API::GroupsRolesDELETE, "Learner", {{"id", "13"}, {"roleid", "3"}});
  EXPECT_EQ(w.status, 401);
  EXPECT_EQ(w.body, "Unauthorized\n");
  EXPECT_NE(
      log.text().find("API.assertUserIsGroupLeader: Canvas.Group: Canvas said 404 Not Found\n"),
      std::string::npos);
}

TEST(Routes, TableAndFallThrough) {
  router::Router root;
  auto store = session::NewMemorySessionStore();
  API api(store, nullptr, oauth2::Config{}, "http://127.0.0.1:9/api/v1", 0);
  // The API is mounted on the /api/ sub-router; anything it does not match goes to the root's
  // fallback, which adds no API headers.
  api.RegisterRoutes(root.PathPrefix("/api/"));
  root.Fallback(
      [](http::Request&, http::Response& w) { http::Error(w, 404, "404 page not found"); });
  auto s = store->Session("sid");
  // The stored token has a zero expiry; the two routes that answer 200 here never need Canvas or
  // the datastore.
  lti::TokenToSession(*s, "a", "r", "Bearer", Time());
  s->Set("courseID", "7");
  s->Set("userID", "31");

  struct Case {
    std::string method, path, content_type;
    int status;
    bool api_headers;
  };
  // A request that misses a route by method, id pattern or exact Content-Type reaches the
  // fallback: 404, without Access-Control-Allow-Origin.
  const Case cases[] = {
      {"GET", "/api/ltiinfo", "", 200, true},
      {"GET", "/api/educationalResources", "", 200, true},
      {"POST", "/api/ltiinfo", "", 404, false},
      {"OPTIONS", "/api/groups", "", 404, false},
      {"GET", "/api/groups/abc/roles", "", 404, false},
      {"GET", "/api/groups/", "", 404, false},
      {"GET", "/api/nothing", "", 404, false},
      {"POST", "/api/groups/5/approvals", "application/json; charset=utf-8", 404, false},
      {"POST", "/api/groups/5/approvals", "", 404, false},
      {"PUT", "/api/groups/5/locked", "text/plain", 404, false},
      {"PUT", "/api/groups/5/roleDefinitions/abc", "application/json", 404, false},
      {"DELETE", "/api/groups/5/roles/abc", "", 404, false},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.method = c.method;
    r.path = c.path;
    r.headers.Set("Authorization", "QUARN sid");
    if (!c.content_type.empty()) r.headers.Set("Content-Type", c.content_type);
    http::Response w;
    root.Serve(r, w);
    EXPECT_EQ(w.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(w.headers.Has("Access-Control-Allow-Origin"), c.api_headers)
        << c.method << " " << c.path;
  }

  // Routes that need more than the session reach the API chain: without credentials they
  // are refused by SessionMW, with the common headers.
  const std::vector<std::pair<std::string, std::string>> api_routes = {
      {"GET", "/api/groups"},
      {"GET", "/api/groups/5/approvals"},
      {"POST", "/api/groups/5/approvals"},
      {"GET", "/api/groups/5/contract"},
      {"DELETE", "/api/groups/5/contract"},
      {"PUT", "/api/groups/5/contract"},
      {"GET", "/api/groups/5/roleDefinitions"},
      {"DELETE", "/api/groups/5/roleDefinitions/abc"},
      {"PUT", "/api/groups/5/roleDefinitions/6"},
      {"POST", "/api/groups/5/roleDefinitions"},
      {"GET", "/api/groups/5/roles"},
      {"DELETE", "/api/groups/5/roles/6"},
      {"POST", "/api/groups/5/roles"},
      {"GET", "/api/groups/5/users"},
      {"PUT", "/api/groups/5/locked"},
      {"GET", "/api/groups/5/verifications"},
      {"POST", "/api/groups/5/verifications"},
      {"GET", "/api/groups/standardContract"},
  };
  for (const auto& [method, path] : api_routes) {
    http::Request r;
    r.method = method;
    r.path = path;
    // POST and PUT get the JSON content type so that they match their routes; with no
    // Authorization header, SessionMW refuses every one of them.
    if (method == "POST" || method == "PUT") r.headers.Set("Content-Type", "application/json");
    http::Response w;
    root.Serve(r, w);
    EXPECT_EQ(w.status, 401) << method << " " << path;
    EXPECT_EQ(w.body, "authorization failed\n") << method << " " << path;
    ExpectCommonHeaders(w);
  }
}

}  // namespace
}  // namespace quarn::api
