/*
 * Routes requests by path pattern. Handle compiles each pattern into a literal prefix and an
 * anchored regex, and PathPrefix creates a sub-router whose patterns get the prefix added in
 * front. Serve tries entries in the order they were registered, fills r.vars from the pattern
 * variables, and runs the matching handler inside the middlewares of every router on the path.
 * CleanPath and FrontDispatcher answer non-canonical paths with a 301 redirect before routing.
 */
#include "router/router.hpp"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "http/path.hpp"

namespace quarn::router {
namespace {

// Turns "/groups/{id:[0-9]+}/roles" into an anchored regular expression and the list of
// variable names in order.
std::regex CompilePattern(const std::string& pattern, std::vector<std::string>& names) {
  // For example, "/groups/{id:[0-9]+}/roles" becomes "^/groups/([0-9]+)/roles$" with names ["id"].
  // A variable with no ":expr" matches one segment, "[^/]+".
  std::string re = "^";
  std::size_t i = 0;
  while (i < pattern.size()) {
    char c = pattern[i];
    if (c == '{') {
      std::size_t end = pattern.find('}', i);
      if (end == std::string::npos) throw std::invalid_argument("unclosed { in " + pattern);
      std::string inner = pattern.substr(i + 1, end - i - 1);
      std::string name = inner;
      std::string expr = "[^/]+";
      if (auto colon = inner.find(':'); colon != std::string::npos) {
        name = inner.substr(0, colon);
        expr = inner.substr(colon + 1);
      }
      names.push_back(name);
      re += "(" + expr + ")";
      i = end + 1;
      continue;
    }
    // Regex metacharacters in the literal text are escaped, so a "." in a path matches only a dot.
    if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) re += '\\';
    re += c;
    ++i;
  }
  re += "$";
  return std::regex(re, std::regex::ECMAScript | std::regex::optimize);
}

}  // namespace

Route& Route::Methods(std::vector<std::string> methods) {
  methods_ = std::move(methods);
  return *this;
}

Route& Route::Headers(std::string name, std::string value) {
  headers_.emplace_back(std::move(name), std::move(value));
  return *this;
}

Route::Match Route::Matches(const http::Request& r,
                            std::map<std::string, std::string>& vars) const {
  std::smatch m;
  if (exact_) {
    if (r.path != literal_) return Match::kNone;
  } else if (!r.path.starts_with(literal_) || !std::regex_match(r.path, m, path_re_)) {
    return Match::kNone;
  }
  for (const auto& [name, value] : headers_) {
    if (!r.headers.Has(name) || r.headers.Get(name) != value) return Match::kNone;
  }
  // The method is checked only after path and headers match, so kMethodMismatch means the path
  // itself was right.
  if (!methods_.empty() &&
      std::find(methods_.begin(), methods_.end(), r.method) == methods_.end()) {
    return Match::kMethodMismatch;
  }
  vars.clear();
  if (!exact_) {
    // Group i+1 holds the i-th variable, in the order CompilePattern recorded the names.
    for (std::size_t i = 0; i < var_names_.size(); ++i) vars[var_names_[i]] = m[i + 1].str();
  }
  return Match::kFull;
}

Route& Router::Handle(const std::string& pattern, http::Handler handler) {
  auto route = std::make_unique<Route>();
  std::string full = base_ + pattern;
  // The literal is everything before the first "{", and a pattern with no "{" is matched exactly.
  // The Route is heap-allocated, so the returned reference stays valid while entries_ grows, which
  // allows calls like Handle(...).Methods(...).
  route->literal_ = full.substr(0, full.find('{'));
  route->exact_ = route->literal_.size() == full.size();
  route->path_re_ = CompilePattern(full, route->var_names_);
  route->handler_ = std::move(handler);
  Entry e;
  e.route = std::move(route);
  entries_.push_back(std::move(e));
  return *entries_.back().route;
}

Router& Router::PathPrefix(const std::string& prefix) {
  auto sub = std::make_unique<Router>();
  std::string base = prefix;
  // With an empty base and prefix "/api/", the sub-router's base_ becomes "/api", so its pattern
  // "/x" becomes "/api/x". The entry keeps "/api/" to test requests against.
  if (!base.empty() && base.back() == '/') base.pop_back();
  sub->base_ = base_ + base;
  Entry e;
  e.prefix = base_ + prefix;
  e.sub = std::move(sub);
  entries_.push_back(std::move(e));
  return *entries_.back().sub;
}

void Router::Fallback(http::Handler handler) { fallback_ = std::move(handler); }

void Router::Use(http::Middleware middleware) { middlewares_.push_back(std::move(middleware)); }

http::Handler Router::Wrap(http::Handler h) const {
  // Applied in reverse, so after Use(A) and then Use(B) the handler is A(B(h)), and the middleware
  // registered first runs outermost.
  for (auto it = middlewares_.rbegin(); it != middlewares_.rend(); ++it) h = (*it)(std::move(h));
  return h;
}

void Router::Serve(http::Request& r, http::Response& w) const {
  for (const auto& e : entries_) {
    if (e.sub) {
      // The first prefix entry that matches the request takes it over: later entries are not
      // tried, even when no sub-route matches.
      if (r.path.rfind(e.prefix, 0) != 0) continue;
      // Find the sub-route first, then run the whole chain around it.
      bool mismatch = false;
      for (const auto& se : e.sub->entries_) {
        // Only the sub-router's own routes are tried here; its nested prefix entries are skipped.
        if (!se.route) continue;
        std::map<std::string, std::string> vars;
        auto m = se.route->Matches(r, vars);
        if (m == Route::Match::kFull) {
          r.vars = std::move(vars);
          // This router's middlewares wrap the sub-router's, so the outer ones run first.
          Wrap(e.sub->Wrap(se.route->handler_))(r, w);
          return;
        }
        if (m == Route::Match::kMethodMismatch) mismatch = true;
      }
      if (!fallback_) {
        http::Error(w, 404, "404 page not found");
        return;
      }
      // When a sub-route matched only by path, the fallback runs inside this router's middlewares;
      // otherwise it runs without them.
      if (mismatch) {
        Wrap(fallback_)(r, w);
      } else {
        fallback_(r, w);
      }
      return;
    }
    std::map<std::string, std::string> vars;
    if (e.route->Matches(r, vars) == Route::Match::kFull) {
      r.vars = std::move(vars);
      Wrap(e.route->handler_)(r, w);
      return;
    }
  }
  if (fallback_) {
    Wrap(fallback_)(r, w);
  } else {
    http::Error(w, 404, "404 page not found");
  }
}

http::Handler Router::AsHandler() const {
  // The handler captures this, so the Router must outlive it.
  return [this](http::Request& r, http::Response& w) { Serve(r, w); };
}

std::string CleanPath(std::string_view p) {
  // For example, "" gives "/", "a/../b/" gives "/b/" and "/x/./y" gives "/x/y".
  if (p.empty()) return "/";
  std::string rooted;
  rooted.reserve(p.size() + 1);
  if (p[0] != '/') rooted.push_back('/');
  rooted.append(p);
  std::string clean = http::CleanPath(rooted);
  // A trailing slash stays, as long as the path is not just "/".
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

http::Handler FrontDispatcher(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::Response& w) {
    std::string path = r.path.empty() ? "/" : r.path;
    if (path[0] != '/') path.insert(path.begin(), '/');
    std::string clean = CleanPath(path);
    // Only a path that cleaning changes is redirected. The query string is kept, and the HTML body
    // is added only for GET and HEAD.
    if (clean != path) {
      std::string target = http::EscapePath(clean);
      if (!r.raw_query.empty()) target += "?" + r.raw_query;
      w.headers.Set("Location", target);
      w.status = 301;
      if (r.method == "GET" || r.method == "HEAD") {
        w.headers.Set("Content-Type", "text/html; charset=utf-8");
        w.body = "<a href=\"" + http::HtmlEscape(target) + "\">Moved Permanently</a>.\n\n";
      }
      return;
    }
    next(r, w);
  };
}

}  // namespace quarn::router
