#pragma once

#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "http/handler.hpp"

namespace quarn::router {

// One route: a path pattern with optional method and header conditions and a handler.
// Patterns are matched against the whole path; "{name}" matches one or more characters
// other than "/", "{name:regexp}" one or more characters matching the regular expression.
class Route {
 public:
  Route& Methods(std::vector<std::string> methods);
  Route& Headers(std::string name, std::string value);  // exact value match

 private:
  friend class Router;
  enum class Match { kNone, kMethodMismatch, kFull };
  Match Matches(const http::Request& r, std::map<std::string, std::string>& vars) const;

  std::string literal_;  // the pattern up to its first variable: a cheap test before the regex
  bool exact_ = false;   // no variables: the path must equal literal_
  std::regex path_re_;
  std::vector<std::string> var_names_;
  std::vector<std::string> methods_;
  std::vector<std::pair<std::string, std::string>> headers_;
  http::Handler handler_;
};

// A router with sub-routers under path prefixes and middleware chains.
//
// Routes are tried in the order they were added. A sub-router answers only a request that
// one of its routes matches in full; then the chain is the parent's middlewares, the
// sub-router's middlewares, the route's handler. When no route of a sub-router matches,
// the request goes to the parent's fallback handler: through the parent's middlewares when
// some sub-route failed on its method alone, and bare otherwise.
class Router {
 public:
  // Adds a route for `pattern` (relative to this router's prefix).
  Route& Handle(const std::string& pattern, http::Handler handler);
  // Adds a sub-router for the path prefix (e.g. "/api/"); its routes live below
  // the prefix without its trailing slash ("/api" + "/groups").
  Router& PathPrefix(const std::string& prefix);
  // The route for every path that nothing before it took (the static tree).
  void Fallback(http::Handler handler);
  void Use(http::Middleware middleware);

  // Serves a request through the tree. Only for the root router.
  void Serve(http::Request& r, http::Response& w) const;
  http::Handler AsHandler() const;

 private:
  struct Entry {
    std::unique_ptr<Route> route;
    std::unique_ptr<Router> sub;
    std::string prefix;
  };
  http::Handler Wrap(http::Handler h) const;

  std::string base_;  // prefix of this router's own routes ("" at the root, "/api" below)
  std::vector<Entry> entries_;
  std::vector<http::Middleware> middlewares_;
  http::Handler fallback_;
};

// In front of the router: a path that is not canonical (doubled slashes, "." or ".."
// segments) is answered with 301 to the cleaned path before any routing.
http::Handler FrontDispatcher(http::Handler next);

// Go-style path cleaning: "/a//b/../c/" -> "/a/c/".
std::string CleanPath(std::string_view path);

}  // namespace quarn::router
