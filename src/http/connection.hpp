#pragma once

// Pieces shared by the HTTP/1.1 and HTTP/2 connection sessions.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "http/handler.hpp"
#include "http/outgoing.hpp"
#include "http/server.hpp"
#include "http/worker_pool.hpp"

namespace quarn::http {

namespace net = boost::asio;
using Tcp = net::ip::tcp;
using TlsStream = net::ssl::stream<Tcp::socket>;
using Clock = std::chrono::steady_clock;

// What every connection of one server shares.
struct ServerCore {
  ServerOptions options;
  Handler handler;
  WorkerPool* workers = nullptr;
};

// One deadline per connection; when it passes, `on_expiry` runs on the connection's strand.
// Moving the deadline costs no system call: the timer re-arms itself when it fires early.
class ConnectionTimer {
 public:
  ConnectionTimer(net::any_io_executor executor, std::function<void()> on_expiry)
      : timer_(std::move(executor)), on_expiry_(std::move(on_expiry)) {}

  // The connection that the timer keeps alive while it waits (set before the first use).
  void SetOwner(std::weak_ptr<void> owner) { owner_ = std::move(owner); }

  void ExpireAt(Clock::time_point when) {
    deadline_ = when;
    // A later deadline waits for the armed wait to fire; an earlier one re-arms now.
    if (!waiting_ || when < armed_) Arm();
  }
  void ExpireAfter(std::chrono::nanoseconds d) { ExpireAt(Clock::now() + d); }
  void Clear() { deadline_ = Clock::time_point::max(); }
  void Stop() {
    stopped_ = true;
    ++generation_;
    timer_.cancel();
  }

 private:
  void Arm() {
    waiting_ = true;
    armed_ = deadline_;
    const auto generation = ++generation_;
    timer_.expires_at(deadline_);  // cancels a wait armed before
    timer_.async_wait([this, generation, keep = owner_.lock()](const boost::system::error_code&) {
      if (generation != generation_) return;  // superseded by a later Arm or Stop
      waiting_ = false;
      if (stopped_ || deadline_ == Clock::time_point::max()) return;
      if (Clock::now() < deadline_) {
        Arm();
        return;
      }
      on_expiry_();
    });
  }

  net::steady_timer timer_;
  std::function<void()> on_expiry_;
  std::weak_ptr<void> owner_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point armed_ = Clock::time_point::max();
  std::uint64_t generation_ = 0;
  bool waiting_ = false;
  bool stopped_ = false;
};

// Fills target, raw_path, raw_query and path from a request target; false when it is not
// an origin-form target ("/path?query") or its escapes are malformed.
bool FillTarget(Request& r, std::string_view target);

// "ip:port", or "[ip]:port" for IPv6; IPv4-mapped addresses are shown as IPv4.
std::string FormatEndpoint(const Tcp::endpoint& ep);

// Runs the handler for `request` on the worker pool and hands the prepared response to
// `done` on `executor` (the connection's strand).
void RunHandler(const std::shared_ptr<ServerCore>& core, std::shared_ptr<Request> request,
                net::any_io_executor executor, std::function<void(Outgoing&&)> done);

}  // namespace quarn::http
