/*
 * Exercises the Canvas client against a local test server that answers each request with a canned
 * reply and records each request's target and head. FixedSource hands the AuthorizedClient a fixed
 * Bearer token, or fails on demand. Fixture ties together the server, the source and a client
 * rooted at the server's /api/v1. The tests cover request URLs, the status rule, error texts per
 * operation, decoding of partial and null replies, per-module item requests, Link header paging
 * and origin checks. The standalone NextLink and SameOrigin parsers are tested too.
 */
#include "canvas/canvas.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpclient/test_server.hpp"

namespace quarn::canvas {
namespace {

using httpclient::testing::SeenRequest;
using httpclient::testing::TestServer;

class FixedSource : public oauth2::TokenSource {
 public:
  // fail is read on each call, so setting it after a client exists affects that client's later
  // requests.
  Result<oauth2::Token> GetToken() override {
    if (fail) return Fail("token refused");
    oauth2::Token t;
    t.AccessToken = "tok";
    t.TokenType = "Bearer";
    t.RefreshToken = "r";
    return t;
  }
  bool fail = false;
};

// extra holds further header lines, each ending in CRLF, for example a Link header.
std::string JSONReply(const std::string& body, const std::string& extra = "") {
  return TestServer::Reply("HTTP/1.1 200 OK", body, "Content-Type: application/json\r\n" + extra);
}

struct Fixture {
  explicit Fixture(TestServer::Answer answer) : server(std::move(answer)) {}
  // Each call builds a new Client over the same server and source, so requests from several
  // clients all end up in one seen() list.
  Client client() {
    return Client(server.url("/api/v1"), std::make_shared<oauth2::AuthorizedClient>(source));
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& s : server.seen()) out.push_back(s.target);
    return out;
  }
  // Shared so that a test can still set fail after a client holds the source.
  std::shared_ptr<FixedSource> source = std::make_shared<FixedSource>();
  TestServer server;
};

TEST(CanvasClient, CourseGroupsURLsAndRecords) {
  Fixture f([](const SeenRequest&) {
    // The text after the array is expected to be ignored, since only the first JSON value of a
    // reply is read; both calls get this same reply.
    return JSONReply(R"([
      {"id": 1, "name": "Team 1", "group_category_id": 9, "course_id": 7,
       "group_category": {"id": 9, "name": "Projects"},
       "leader": {"id": 31, "anonymous_id": "v", "display_name": "Ada", "pronouns": null}},
      {"id": 2, "name": "Team 2", "leader": null, "group_category_name": "Labs"},
      {"id": 3, "name": "Team 3"}
    ] trailing text)");
  });
  auto all = f.client().CourseGroups(7, true);
  ASSERT_TRUE(all.has_value()) << all.error().message();
  auto own = f.client().CourseGroups(7, false);
  ASSERT_TRUE(own.has_value());
  // Only the non-instructor call adds only_own_groups=true; include[] appears percent-encoded as
  // include%5B%5D.
  EXPECT_EQ(f.targets(), (std::vector<std::string>{
                             "/api/v1/courses/7/groups?per_page=100&include%5B%5D=group_category",
                             "/api/v1/courses/7/groups?per_page=100&only_own_groups=true"
                             "&include%5B%5D=group_category"}));
  for (const auto& s : f.server.seen()) {
    EXPECT_NE(s.head.find("\r\nAuthorization: Bearer tok"), std::string::npos) << s.head;
  }
  ASSERT_EQ(all->size(), 3u);
  const auto& g = (*all)[0];
  EXPECT_EQ(g.ID, 1);
  EXPECT_EQ(g.Name, "Team 1");
  EXPECT_EQ(g.GroupCategoryID, 9);
  // "Projects" comes from the nested group_category object, while "Labs" for group 2 comes from
  // the flat group_category_name key.
  EXPECT_EQ(g.GroupCategoryName, "Projects");
  EXPECT_EQ(g.CourseID, 7);
  EXPECT_EQ(g.GroupLeader.ID, 31);
  EXPECT_EQ(g.GroupLeader.Name, "Ada");
  EXPECT_EQ((*all)[1].GroupCategoryName, "Labs");
  // A null or absent leader leaves zero values: ID 0 and an empty name.
  EXPECT_EQ((*all)[1].GroupLeader.ID, 0);
  EXPECT_EQ((*all)[2].GroupLeader.Name, "");
  EXPECT_EQ((*all)[2].GroupCategoryName, "");
}

TEST(CanvasClient, StatusRule) {
  struct Case {
    std::string status_line;
    bool ok;
    std::string error;
  };
  // Both bounds are inclusive: 299 passes and 300 fails.
  const Case cases[] = {
      {"HTTP/1.1 200 OK", true, ""},
      {"HTTP/1.1 299 Whatever", true, ""},
      {"HTTP/1.1 300 Multiple Choices", false, "Canvas.Group: Canvas said 300 Multiple Choices"},
      {"HTTP/1.1 401 Unauthorized", false, "Canvas.Group: Canvas said 401 Unauthorized"},
      {"HTTP/1.1 404 Not Found", false, "Canvas.Group: Canvas said 404 Not Found"},
      {"HTTP/1.1 500 Internal Server Error", false,
       "Canvas.Group: Canvas said 500 Internal Server Error"},
  };
  for (const auto& c : cases) {
    Fixture f([&](const SeenRequest&) {
      // This reply has no Content-Type header; a 2xx body is still expected to decode.
      return TestServer::Reply(c.status_line, R"({"id": 12, "leader": {"id": 5}})");
    });
    auto g = f.client().Group(12);
    EXPECT_EQ(g.has_value(), c.ok) << c.status_line;
    if (g) {
      EXPECT_EQ(g->GroupLeader.ID, 5);
    } else {
      EXPECT_EQ(g.error().message(), c.error);
    }
    // Each case builds its own Fixture, so exactly one request is recorded per case.
    EXPECT_EQ(f.targets(), std::vector<std::string>{"/api/v1/groups/12"});
  }
}

TEST(CanvasClient, ErrorTextsPerOperation) {
  Fixture f([](const SeenRequest&) {
    return TestServer::Reply("HTTP/1.1 404 Not Found", R"({"errors":[{"message":"nope"}]})");
  });
  auto c = f.client();
  // CourseModuleItems reports under the Canvas.CourseModules name, and UserByID under
  // Canvas.UserById, so the names do not match the method names one to one.
  EXPECT_EQ(c.GroupUsers(5).error().message(), "Canvas.GroupUsers: Canvas said 404 Not Found");
  EXPECT_EQ(c.CourseGroups(5, true).error().message(),
            "Canvas.CourseGroups: Canvas said 404 Not Found");
  EXPECT_EQ(c.CourseModules(5).error().message(),
            "Canvas.CourseModules: Canvas said 404 Not Found");
  EXPECT_EQ(c.CourseModuleItems(5, 6).error().message(),
            "Canvas.CourseModules: Canvas said 404 Not Found");
  EXPECT_EQ(c.UserByID(5).error().message(), "Canvas.UserById: Canvas said 404 Not Found");
  EXPECT_EQ(f.targets(), (std::vector<std::string>{
                             "/api/v1/groups/5/users?per_page=100",
                             "/api/v1/courses/5/groups?per_page=100&include%5B%5D=group_category",
                             "/api/v1/courses/5/modules?include=items&per_page=100",
                             "/api/v1/courses/5/modules/6/items?per_page=100", "/api/v1/users/5"}));
}

TEST(CanvasClient, UndecodableReplies) {
  struct Case {
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"", "Canvas.Group: EOF"},
      {"{\"id\": ", "Canvas.Group: unexpected EOF"},
      {R"({"id": "12"})",
       "Canvas.Group: json: cannot unmarshal string into field Group.id of type int64"},
      {R"({"leader": []})",
       "Canvas.Group: json: cannot unmarshal array into field Group.leader of type GroupLeader"},
  };
  for (const auto& c : cases) {
    Fixture f([&](const SeenRequest&) { return JSONReply(c.body); });
    auto g = f.client().Group(1);
    ASSERT_FALSE(g.has_value()) << c.body;
    EXPECT_EQ(g.error().message(), c.want);
  }
  Fixture f([](const SeenRequest&) { return JSONReply(""); });
  EXPECT_EQ(f.client().UserByID(3).error().message(), "Canvas.UserById: EOF");
  EXPECT_EQ(f.client().GroupUsers(3).error().message(), "Canvas.GroupUsers: EOF");
}

TEST(CanvasClient, TransportFailures) {
  // An empty reply hangs up without a status line, which gives a transport error rather than a
  // status error.
  Fixture f([](const SeenRequest&) { return std::string(); });  // hang up
  auto g = f.client().Group(1);
  ASSERT_FALSE(g.has_value());
  // Group wraps transport errors with its operation name, while UserByID passes them on unchanged.
  EXPECT_EQ(g.error().message().rfind("Canvas.Group: ", 0), 0u) << g.error().message();
  auto u = f.client().UserByID(1);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().message().find("Canvas."), std::string::npos) << u.error().message();

  // Once the token source fails, the request's error still carries the source's own message.
  f.source->fail = true;
  auto refused = f.client().GroupUsers(1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message().find("token refused"), std::string::npos);
}

TEST(CanvasClient, CourseModulesFetchesOnlyMissingItems) {
  Fixture f([](const SeenRequest& r) {
    if (r.target.starts_with("/api/v1/courses/4/modules?")) {
      // Module 1 has items, module 2 lacks the key and module 3 has an empty array. Only module 2
      // gets its own request, so an empty array counts as items given.
      return JSONReply(R"([
        {"id": 1, "name": "One", "items": [{"id": 11, "title": "Page", "type": "Page",
                                             "html_url": "https://c/p"}]},
        {"id": 2, "name": "Two"},
        {"id": 3, "name": "Three", "items": []}
      ])");
    }
    if (r.target == "/api/v1/courses/4/modules/2/items?per_page=100") {
      return JSONReply(R"([{"id": 21, "title": "Head", "type": "SubHeader"}])");
    }
    return TestServer::Reply("HTTP/1.1 404 Not Found", "{}");
  });
  auto m = f.client().CourseModules(4);
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(f.targets(),
            (std::vector<std::string>{"/api/v1/courses/4/modules?include=items&per_page=100",
                                      "/api/v1/courses/4/modules/2/items?per_page=100"}));
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].Items->at(0).URL, "https://c/p");
  ASSERT_TRUE((*m)[1].Items.has_value());
  EXPECT_EQ((*m)[1].Items->at(0).Title, "Head");
  // A SubHeader without html_url decodes with an empty URL.
  EXPECT_EQ((*m)[1].Items->at(0).URL, "");
  ASSERT_TRUE((*m)[2].Items.has_value());
  EXPECT_TRUE((*m)[2].Items->empty());
}

TEST(CanvasClient, CourseModulesStopsAtFirstFailedItemRequest) {
  Fixture f([](const SeenRequest& r) {
    if (r.target.starts_with("/api/v1/courses/4/modules?")) {
      // Modules 1 and 3 lack items and module 2's are null, so all three would need requests; the
      // 403 on module 1 is expected to stop the rest.
      return JSONReply(R"([{"id": 1}, {"id": 2, "items": null}, {"id": 3}])");
    }
    return TestServer::Reply("HTTP/1.1 403 Forbidden", "{}");
  });
  auto m = f.client().CourseModules(4);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message(), "Canvas.CourseModules: Canvas said 403 Forbidden");
  EXPECT_EQ(f.targets(),
            (std::vector<std::string>{"/api/v1/courses/4/modules?include=items&per_page=100",
                                      "/api/v1/courses/4/modules/1/items?per_page=100"}));
}

TEST(CanvasClient, ListsFollowNextLinks) {
  // Set after the Fixture is built, because the Link targets need the server's own URL, while the
  // answer lambda must be passed to the server's constructor.
  TestServer* self = nullptr;
  Fixture f([&](const SeenRequest& r) {
    auto link = [&](const std::string& page, const std::string& rels) {
      return "<" + self->url("/api/v1/groups/8/users?page=" + page + "&per_page=100") + ">; " +
             rels;
    };
    if (r.target == "/api/v1/groups/8/users?per_page=100") {
      // The first page lists next among three links inside one header value.
      return JSONReply(R"([{"id": 1, "name": "a"}, {"id": 2, "name": "b"}])",
                       "Link: " + link("1", "rel=\"current\"") + "," + link("2", "rel=\"next\"") +
                           "," + link("1", "rel=\"first\"") + "\r\n");
    }
    if (r.target == "/api/v1/groups/8/users?page=2&per_page=100") {
      return JSONReply(
          R"([{"id": 3, "name": "c"}])",
          "Link: " + link("1", "rel=\"prev\"") + "\r\nLink: " + link("3", "rel=\"next\"") + "\r\n");
    }
    if (r.target == "/api/v1/groups/8/users?page=3&per_page=100") {
      // Page 3 has no next link, which ends paging after three requests.
      return JSONReply(R"([{"id": 4, "name": "d"}])", "Link: " + link("2", "rel=\"prev\"") + ", " +
                                                          link("1", "rel=\"first\"") + "\r\n");
    }
    return TestServer::Reply("HTTP/1.1 404 Not Found", "[]");
  });
  self = &f.server;
  auto users = f.client().GroupUsers(8);
  ASSERT_TRUE(users.has_value()) << users.error().message();
  ASSERT_TRUE(users->has_value());
  std::vector<std::int64_t> ids;
  for (const auto& u : **users) ids.push_back(u.ID);
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 2, 3, 4}));
  ASSERT_EQ(f.server.seen().size(), 3u);
  for (const auto& s : f.server.seen()) {
    // The token is expected on every followed page, not only on the first request.
    EXPECT_NE(s.head.find("\r\nAuthorization: Bearer tok"), std::string::npos);
  }
}

TEST(CanvasClient, NextLinkToAnotherHostIsRefused) {
  Fixture f([](const SeenRequest&) {
    return JSONReply(R"([{"id": 1}])",
                     "Link: <https://elsewhere.example/api/v1/x?page=2>; rel=\"next\"\r\n");
  });
  // The foreign next link is refused before any request to it, so the server sees only the first
  // page.
  auto users = f.client().GroupUsers(8);
  ASSERT_FALSE(users.has_value());
  EXPECT_EQ(users.error().message().rfind("Canvas.GroupUsers: next page ", 0), 0u);
  EXPECT_EQ(f.server.seen().size(), 1u);
}

TEST(CanvasClient, NullListStaysAbsent) {
  // A null reply leaves GroupUsers absent but gives CourseModules an empty list.
  Fixture f([](const SeenRequest&) { return JSONReply("null"); });
  auto users = f.client().GroupUsers(8);
  ASSERT_TRUE(users.has_value());
  EXPECT_FALSE(users->has_value());
  auto modules = f.client().CourseModules(8);
  ASSERT_TRUE(modules.has_value());
  EXPECT_TRUE(modules->empty());
}

TEST(NextLink, Parsing) {
  struct Case {
    std::vector<std::string> values;
    std::optional<std::string> want;
  };
  // The cases include an unquoted lower-case rel, an upper-case REL, a comma inside a quoted title
  // and a space-separated rel list, all of which resolve. "nextpage" does not resolve, and text
  // without angle brackets yields nothing.
  const Case cases[] = {
      {{}, std::nullopt},
      {{"<https://c/a?page=2>; rel=\"next\""}, "https://c/a?page=2"},
      {{"<https://c/a?page=1>; rel=\"current\",<https://c/a?page=2>; rel=\"next\","
        "<https://c/a?page=1>; rel=\"first\",<https://c/a?page=9>; rel=\"last\""},
       "https://c/a?page=2"},
      {{"<https://c/a?page=1>; rel=\"first\"", "<https://c/a?page=3>;rel=next"},
       "https://c/a?page=3"},
      {{"<https://c/a?page=4>; title=\"a, b\"; REL=\"prev next\""}, "https://c/a?page=4"},
      {{"<https://c/a?page=1>; rel=\"nextpage\""}, std::nullopt},
      {{"<https://c/a?page=1>; rel=\"prev\", <https://c/a?page=1>; rel=\"last\""}, std::nullopt},
      {{"garbage"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NextLink(c.values), c.want) << (c.values.empty() ? "" : c.values[0]);
  }
}

TEST(SameOrigin, Table) {
  EXPECT_TRUE(SameOrigin("https://c.edu/api/v1/x?page=2", "https://c.edu/api/v1"));
  // The explicit port 443 equals the https default and the host differs only in case.
  EXPECT_TRUE(SameOrigin("https://C.EDU:443/api/v1/x", "https://c.edu/api/v1"));
  EXPECT_FALSE(SameOrigin("http://c.edu/api/v1/x", "https://c.edu/api/v1"));
  EXPECT_FALSE(SameOrigin("https://c.edu:8443/x", "https://c.edu/api/v1"));
  EXPECT_FALSE(SameOrigin("https://evil.example/x", "https://c.edu/api/v1"));
  // A relative URL does not parse as a URI, so it never shares an origin.
  EXPECT_FALSE(SameOrigin("/relative", "https://c.edu/api/v1"));
}

}  // namespace
}  // namespace quarn::canvas
