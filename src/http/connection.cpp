/*
 * Helpers used by the connection sessions: parsing a request target into path and query,
 * formatting a peer address, and running the user handler. RunHandler runs the handler either on
 * the worker pool or in place. It always posts the prepared Outgoing back to the connection's
 * executor through done.
 */
#include "http/connection.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "common/log.hpp"
#include "http/path.hpp"

namespace quarn::http {

bool FillTarget(Request& r, std::string_view target) {
  r.target.assign(target);
  // Absolute form ("https://host/path?q"), which proxies send: keep the path and query.
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() > scheme.size() &&
        EqualsIgnoreCase(target.substr(0, scheme.size()), scheme)) {
      auto slash = target.find_first_of("/?", scheme.size());
      target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
      if (target.front() == '?') return false;
      break;
    }
  }
  if (target.empty() || target.front() != '/') {
    // The asterisk form has no path to decode; both path fields are set to "*".
    if (target == "*") {
      r.raw_path = r.path = "*";
      return true;
    }
    return false;
  }
  std::string_view path = target;
  std::string_view query;
  if (auto q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    query = target.substr(q + 1);
  }
  // Only the path is percent-decoded; the query stays raw. A malformed escape refuses the whole
  // target before any field except target is written.
  auto decoded = PercentDecode(path);
  if (!decoded) return false;
  r.raw_path.assign(path);
  r.raw_query.assign(query);
  r.path = std::move(*decoded);
  return true;
}

std::string FormatEndpoint(const Tcp::endpoint& ep) {
  auto addr = ep.address();
  // Dual-stack sockets report IPv4 peers as ::ffff:a.b.c.d; after conversion they print as
  // "a.b.c.d:port".
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    addr = net::ip::make_address_v4(net::ip::v4_mapped, addr.to_v6());
  }
  if (addr.is_v6()) return "[" + addr.to_string() + "]:" + std::to_string(ep.port());
  return addr.to_string() + ":" + std::to_string(ep.port());
}

void RunHandler(const std::shared_ptr<ServerCore>& core, std::shared_ptr<Request> request,
                net::any_io_executor executor, std::function<void(Outgoing&&)> done) {
  auto task = [core, request, executor = std::move(executor), done = std::move(done)]() mutable {
    Response w;
    try {
      core->handler(*request, w);
    } catch (const std::exception& e) {
      Logf("http: panic serving {}: {}", request->remote_addr, e.what());
      // The response is replaced, so any headers or body the handler set before throwing are
      // discarded.
      w = Response();
      Error(w, 500, "Internal Server Error");
    } catch (...) {
      Logf("http: panic serving {}: unknown exception", request->remote_addr);
      w = Response();
      Error(w, 500, "Internal Server Error");
    }
    auto out = std::make_shared<Outgoing>(PrepareResponse(request->method, std::move(w)));
    // The response is prepared on the handler's thread, but done always runs through executor,
    // even when the handler ran inline.
    net::post(executor, [done = std::move(done), out]() mutable { done(std::move(*out)); });
  };
  if (core->options.run_inline && core->options.run_inline(*request)) {
    task();  // a handler that never blocks: no hand-off to another thread and back
  } else {
    core->workers->Post(std::move(task));
  }
}

}  // namespace quarn::http
