/*
 * Checks the router's dispatch, path cleaning and redirect front end by recording which
 * middlewares and handler each request passes through. SetUp builds one tree whose middlewares and
 * named handlers append to the shared trace vector. Serve clears that vector, runs the root and
 * returns it, so each expected vector lists the calls in order. Table tests cover routing and
 * CleanPath, and two tests check FrontDispatcher's 301 and the escaping of its Location.
 */
#include "router/router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::router {
namespace {

http::Request Req(std::string method, std::string path,
                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  http::Request r;
  r.method = std::move(method);
  r.path = path;
  r.target = path;
  for (auto& [k, v] : headers) r.headers.Add(k, v);
  return r;
}

// A tree shaped like the service's: a logged root with two sub-routers and a fallback.
class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root.Use([this](http::Handler next) {
      return [this, next](http::Request& r, http::Response& w) {
        trace.push_back("log");
        next(r, w);
      };
    });
    auto& lti = root.PathPrefix("/lti/");
    lti.Handle("/launch", Named("launch")).Methods({"POST"});
    lti.Handle("/checkOAuth2", Named("callback"));
    auto& api = root.PathPrefix("/api/");
    api.Use([this](http::Handler next) {
      return [this, next](http::Request& r, http::Response& w) {
        trace.push_back("api-mw");
        next(r, w);
      };
    });
    api.Handle("/groups/{id:[0-9]+}/roles", Named("roles")).Methods({"GET"});
    api.Handle("/groups/{id:[0-9]+}/roleDefinitions/{roledefid}", Named("roledef-del"))
        .Methods({"DELETE"});
    api.Handle("/groups/{id:[0-9]+}/contract", Named("contract-put"))
        .Methods({"PUT"})
        .Headers("Content-Type", "application/json");
    api.Handle("/groups/standardContract", Named("std")).Methods({"GET"});
    root.Fallback(Named("static"));
  }

  // Returns a handler that records its name followed by " key=value" for each entry of r.vars, so
  // "roles id=12" shows both which route ran and what its {id} captured.
  http::Handler Named(std::string name) {
    return [this, name](http::Request& r, http::Response&) {
      std::string t = name;
      for (auto& [k, v] : r.vars) t += " " + k + "=" + v;
      trace.push_back(t);
    };
  }

  // Takes the request by value, so whatever routing writes into it never reaches the case table;
  // clearing first keeps each result to this one request.
  std::vector<std::string> Serve(http::Request r) {
    trace.clear();
    http::Response w;
    root.Serve(r, w);
    return trace;
  }

  Router root;
  std::vector<std::string> trace;
};

TEST_F(RouterTest, Table) {
  using V = std::vector<std::string>;
  struct Case {
    http::Request req;
    V want;
  };
  // GET /lti/launch fails on its method alone, so the root fallback runs after log. OPTIONS on
  // /api/groups/5/roles is the same case: log runs but not api-mw, which belongs to the
  // sub-router. GET /api/groups/abc/roles fails [0-9]+ and is bare. GET /lti lacks the "/lti/"
  // prefix and, like /index.html, reaches the root's own fallback through log.
  std::vector<Case> cases = {
      {Req("POST", "/lti/launch"), V{"log", "launch"}},
      {Req("GET", "/lti/checkOAuth2"), V{"log", "callback"}},
      {Req("DELETE", "/lti/checkOAuth2"), V{"log", "callback"}},
      // Method mismatch under a sub-router: the static tree answers, logged.
      {Req("GET", "/lti/launch"), V{"log", "static"}},
      // No route of the sub-router at all: the static tree answers, unlogged.
      {Req("GET", "/lti/other"), V{"static"}},
      {Req("POST", "/lti/launch/"), V{"static"}},
      {Req("GET", "/lti"), V{"log", "static"}},
      {Req("GET", "/api/groups/12/roles"), V{"log", "api-mw", "roles id=12"}},
      {Req("GET", "/api/groups/abc/roles"), V{"static"}},
      {Req("DELETE", "/api/groups/5/roleDefinitions/abc"),
       V{"log", "api-mw", "roledef-del id=5 roledefid=abc"}},
      {Req("GET", "/api/groups/standardContract"), V{"log", "api-mw", "std"}},
      {Req("PUT", "/api/groups/5/contract", {{"Content-Type", "application/json"}}),
       V{"log", "api-mw", "contract-put id=5"}},
      // Header condition fails: no match at all, unlogged.
      {Req("PUT", "/api/groups/5/contract", {{"Content-Type", "application/json; charset=utf-8"}}),
       V{"static"}},
      {Req("PUT", "/api/groups/5/contract"), V{"static"}},
      {Req("OPTIONS", "/api/groups/5/roles"), V{"log", "static"}},
      {Req("GET", "/index.html"), V{"log", "static"}},
      {Req("GET", "/"), V{"log", "static"}},
  };
  for (auto& c : cases) {
    std::string name = c.req.method + " " + c.req.path;
    EXPECT_EQ(Serve(c.req), c.want) << name;
  }
}

// Empty and relative inputs gain a leading slash, and ".." at the root is dropped. A trailing
// slash survives unless the path ends in "." or "..".
TEST(CleanPathTest, Table) {
  std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/"},
      {"", "/"},
      {"//", "/"},
      {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},
      {"/a/../b", "/b"},
      {"/../a", "/a"},
      {"/a/b/", "/a/b/"},
      {"/a/b/..", "/a"},
      {"/a/.", "/a"},
      {"/a/b/../../..", "/"},
      {"a/b", "/a/b"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
}

TEST(FrontDispatcherTest, RedirectsNonCanonicalPaths) {
  bool called = false;
  auto h = FrontDispatcher([&](http::Request&, http::Response&) { called = true; });
  // The ".." and the doubled slash both make this path non-canonical; the expected Location is the
  // cleaned "/b/c" with the raw query kept after "?".
  http::Request r = Req("GET", "/a/../b//c");
  r.raw_query = "x=1";
  http::Response w;
  h(r, w);
  EXPECT_FALSE(called);
  EXPECT_EQ(w.status, 301);
  EXPECT_EQ(w.headers.Get("Location"), "/b/c?x=1");

  // A canonical path passes straight to the wrapped handler.
  http::Request ok = Req("GET", "/b/c");
  http::Response w2;
  h(ok, w2);
  EXPECT_TRUE(called);
}

TEST(FrontDispatcherTest, EscapesTheTarget) {
  auto h = FrontDispatcher([](http::Request&, http::Response&) {});
  // Cleaning turns the leading "//" into "/", and then '<', '>' and the space are percent-encoded
  // in the Location; the body must not carry the raw tag either.
  http::Request r = Req("GET", "//<script> x");
  http::Response w;
  h(r, w);
  EXPECT_EQ(w.headers.Get("Location"), "/%3Cscript%3E%20x");
  EXPECT_EQ(w.body.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace quarn::router
