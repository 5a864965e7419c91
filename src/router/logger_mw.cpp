/*
 * Middleware that times the wrapped handler and then writes one log line, taking the client
 * address from X-Forwarded-For and falling back to the peer address.
 */
#include "router/logger_mw.hpp"

#include <chrono>

#include "common/log.hpp"

namespace quarn::router {

http::Handler LoggerMW(http::Handler next) {
  return [next = std::move(next)](http::Request& r, http::Response& w) {
    auto start = std::chrono::steady_clock::now();
    next(r, w);
    // The steady clock gives elapsed time that does not change when the wall clock is adjusted.
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::string from = r.headers.Get("X-Forwarded-For");
    if (from.empty()) from = r.remote_addr;
    Logf("{} {} {} {} {:.5f}s {}", from, r.method, r.target, r.proto, elapsed.count(),
         r.headers.Get("X-Unique-ID"));
  };
}

}  // namespace quarn::router
