/*
 * Implements Server. Listen parses the address, opens, binds and listens on a TCP acceptor, then
 * loads the TLS context. Serve creates the worker pool, starts the accept loop and runs the
 * io_context on io_threads threads, the caller included. Each accepted socket is wrapped in a TLS
 * stream and handed to a Handshake, which bounds the handshake with a timer. By the ALPN result it
 * then starts an HTTP/2 or HTTP/1 session with the same deadline. ServerCore carries the options,
 * handler and worker pool pointer shared with those sessions. Stop closes the acceptor and stops
 * the io_context, which makes Serve return.
 */
#include "http/server.hpp"

#include <openssl/ssl.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "http/connection.hpp"
#include "http/http1_session.hpp"
#include "http/http2_session.hpp"
#include "http/tls_context.hpp"

namespace quarn::http {

using boost::system::error_code;

namespace {

// Lowercases only a leading ASCII capital of system messages, so errors read like "bind: address
// already in use".
std::string LowerFirst(std::string s) {
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z') s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

struct ListenAddress {
  std::string host;  // empty: every interface
  unsigned short port = 0;
};

// Splits at the last colon so a bracketed IPv6 literal keeps its inner colons. "[::1]:443" gives
// host "::1" and port 443, and ":8080" gives an empty host. A non-numeric port such as "http" is
// rejected.
Result<ListenAddress> ParseAddress(const std::string& addr) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos)
    return Failf("listen tcp {}: address {}: missing port in address", addr, addr);
  ListenAddress out;
  out.host = addr.substr(0, colon);
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  std::string port = addr.substr(colon + 1);
  char* end = nullptr;
  unsigned long p = std::strtoul(port.c_str(), &end, 10);
  // end must reach the terminator, so trailing text like "80x" fails; values above 65535 fail too.
  if (port.empty() || end == nullptr || *end != '\0' || p > 65535) {
    return Failf("listen tcp {}: address {}: invalid port", addr, port);
  }
  out.port = static_cast<unsigned short>(p);
  return out;
}

// Performs the TLS handshake and hands the stream to the session of the negotiated protocol.
class Handshake : public std::enable_shared_from_this<Handshake> {
 public:
  // The timer uses the stream's executor, the strand the socket was accepted on, so timeout and
  // handshake completions do not run concurrently.
  Handshake(std::shared_ptr<ServerCore> core, std::unique_ptr<TlsStream> stream, std::string remote)
      : core_(std::move(core)),
        stream_(std::move(stream)),
        remote_(std::move(remote)),
        timer_(stream_->get_executor()) {}

  void Start() {
    // This deadline is also handed to the session, so one budget covers the handshake and what the
    // session does with it.
    deadline_ = Clock::now() + core_->options.handshake_timeout;
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      // A cancelled wait, or a handshake already finished, leaves the stream alone. Otherwise
      // closing the socket makes the pending handshake fail, and OnHandshake then cleans up.
      if (ec || self->done_) return;
      error_code ignored;
      self->stream_->lowest_layer().close(ignored);
    });
    stream_->async_handshake(net::ssl::stream_base::server,
                             [self = shared_from_this()](error_code ec) { self->OnHandshake(ec); });
  }

 private:
  void OnHandshake(error_code ec) {
    // done_ is set before cancelling because a timer completion may already be queued. Without it,
    // that completion would touch stream_ after it has moved to a session.
    done_ = true;
    timer_.cancel();
    if (ec) {
      // Failed handshakes (scanners, wrong protocol, timeouts) are routine: not logged.
      error_code ignored;
      stream_->lowest_layer().close(ignored);
      return;
    }
    const unsigned char* alpn = nullptr;
    unsigned int alpn_len = 0;
    SSL_get0_alpn_selected(stream_->native_handle(), &alpn, &alpn_len);
    // Only an exact "h2" selects HTTP/2; no ALPN, or "http/1.1", falls through to HTTP/1.
    if (alpn_len == 2 && std::memcmp(alpn, "h2", 2) == 0) {
      // Ownership of the stream passes to the session; this Handshake dies once its pending
      // handlers release their shared_ptrs.
      StartHttp2Session(core_, std::move(stream_), std::move(remote_), deadline_);
    } else {
      StartHttp1Session(core_, std::move(stream_), std::move(remote_), deadline_);
    }
  }

  std::shared_ptr<ServerCore> core_;
  std::unique_ptr<TlsStream> stream_;
  std::string remote_;
  net::steady_timer timer_;
  Clock::time_point deadline_;
  bool done_ = false;
};

}  // namespace

class Server::Impl {
 public:
  Impl(ServerOptions options, Handler handler)
      : core_(std::make_shared<ServerCore>()), acceptor_(ioc_) {
    core_->options = std::move(options);
    core_->handler = std::move(handler);
  }

  // Order matters: stop the I/O context, join its threads, and only then stop the worker pool that
  // core_->workers points into.
  ~Impl() {
    Stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    if (workers_) workers_->Stop();
  }

  Status Listen() {
    const auto& addr = core_->options.addr;
    auto parsed = ParseAddress(addr);
    if (!parsed) return std::unexpected(parsed.error());
    error_code ec;
    Tcp::endpoint endpoint;
    bool dual_stack = false;
    // An empty host binds the IPv6 wildcard with v6_only turned off below, so IPv4 clients are
    // accepted too.
    if (parsed->host.empty()) {
      endpoint = Tcp::endpoint(Tcp::v6(), parsed->port);
      dual_stack = true;
    } else {
      // make_address fails on a host name, which is then resolved; only the first result is used.
      auto address = net::ip::make_address(parsed->host, ec);
      if (ec) {
        // A host name: resolve it.
        Tcp::resolver resolver(ioc_);
        auto results = resolver.resolve(parsed->host, std::to_string(parsed->port), ec);
        if (ec || results.empty()) {
          return Failf("listen tcp {}: lookup {}: no such host", addr, parsed->host);
        }
        endpoint = results.begin()->endpoint();
      } else {
        endpoint = Tcp::endpoint(address, parsed->port);
      }
    }
    acceptor_.open(endpoint.protocol(), ec);
    // Only the wildcard case retries; an explicit address that cannot open is an error.
    if (ec && dual_stack) {
      // No IPv6 on this host: every IPv4 interface instead.
      endpoint = Tcp::endpoint(Tcp::v4(), parsed->port);
      dual_stack = false;
      acceptor_.open(endpoint.protocol(), ec);
    }
    if (ec) return Failf("listen tcp {}: socket: {}", addr, LowerFirst(ec.message()));
    if (dual_stack) acceptor_.set_option(net::ip::v6_only(false), ec);
    // reuse_address lets a restarted server bind while old connections still sit in TIME_WAIT.
    acceptor_.set_option(Tcp::acceptor::reuse_address(true), ec);
    acceptor_.bind(endpoint, ec);
    if (ec) {
      acceptor_.close();
      return Failf("listen tcp {}: bind: {}", addr, LowerFirst(ec.message()));
    }
    acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
      acceptor_.close();
      return Failf("listen tcp {}: listen: {}", addr, LowerFirst(ec.message()));
    }
    // Read back from the socket, so an address with port 0 reports the port the kernel chose.
    port_ = acceptor_.local_endpoint().port();

    // TLS is loaded after binding, so a busy port is reported even when the certificate is also
    // bad.
    auto tls = MakeServerTlsContext(core_->options.cert_path, core_->options.key_path);
    if (!tls) {
      acceptor_.close();
      return std::unexpected(tls.error());
    }
    tls_ = std::move(*tls);
    return {};
  }

  unsigned short Port() const { return port_; }

  Status Serve() {
    // Both the open acceptor and the TLS context come from a successful Listen.
    if (!acceptor_.is_open() || !tls_) return Fail("http: Serve called before Listen");
    workers_ = std::make_unique<WorkerPool>(core_->options.worker_threads);
    core_->workers = workers_.get();
    // The guard keeps every run() call alive with no pending operation, until Stop calls
    // ioc_.stop().
    auto guard = net::make_work_guard(ioc_);
    Accept();
    // n counts the caller too: io_threads = 2 starts one extra thread plus this one, and 0 is
    // treated as 1.
    std::size_t n = std::max<std::size_t>(1, core_->options.io_threads);
    {
      std::lock_guard lock(mu_);
      // Shares mu_ with Stop, so a Stop that already ran means no threads are started.
      if (stopped_) return {};
      for (std::size_t i = 0; i + 1 < n; ++i) threads_.emplace_back([this] { ioc_.run(); });
    }
    ioc_.run();
    guard.reset();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    std::lock_guard lock(mu_);
    // fatal_ stays a success Status unless the accept loop recorded an error.
    return fatal_;
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
    }
    // The close runs as a handler on the I/O context rather than on the calling thread.
    net::post(ioc_, [this] {
      error_code ignored;
      acceptor_.close(ignored);
    });
    ioc_.stop();
  }

 private:
  void Accept() {
    // Each accepted socket gets its own strand, so one connection's handlers run one at a time
    // even with several I/O threads.
    acceptor_.async_accept(net::make_strand(ioc_), [this](error_code ec, Tcp::socket socket) {
      if (ec) {
        // Shutdown: the loop ends without re-arming.
        if (ec == net::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
            ec == net::error::no_memory || ec == net::error::connection_aborted ||
            ec.value() == ENFILE) {
          // Temporary: wait a little and go on, as Go's server does.
          Logf("http: Accept error: {}; retrying in 50ms", LowerFirst(ec.message()));
          // The timer captures its own shared_ptr to stay alive until it fires; the handler
          // ignores its error and resumes accepting.
          auto timer = std::make_shared<net::steady_timer>(ioc_, std::chrono::milliseconds(50));
          timer->async_wait([this, timer](error_code) { Accept(); });
          return;
        }
        {
          std::lock_guard lock(mu_);
          // Any other accept error is fatal: it is stored under mu_ for Serve to return, and every
          // run() call stops.
          fatal_ = Failf("accept tcp {}: {}", core_->options.addr, LowerFirst(ec.message()));
        }
        ioc_.stop();
        return;
      }
      error_code ep_ec;
      auto remote = socket.remote_endpoint(ep_ec);
      // If the peer has already gone, remote_endpoint fails; the socket is dropped and accepting
      // continues.
      if (!ep_ec) {
        socket.set_option(Tcp::no_delay(true), ep_ec);
        auto stream = std::make_unique<TlsStream>(std::move(socket), *tls_);
        // Handshake keeps itself alive through shared_from_this in its handlers, so this temporary
        // may go at once.
        std::make_shared<Handshake>(core_, std::move(stream), FormatEndpoint(remote))->Start();
      }
      // Re-arms for the next connection only after this one is handed off.
      Accept();
    });
  }

  std::shared_ptr<ServerCore> core_;
  // Declared before acceptor_, which is built from it; members initialise in declaration order.
  net::io_context ioc_;
  Tcp::acceptor acceptor_;
  std::unique_ptr<net::ssl::context> tls_;
  std::unique_ptr<WorkerPool> workers_;
  std::vector<std::thread> threads_;
  // Guards stopped_, fatal_ and the start of threads_.
  std::mutex mu_;
  bool stopped_ = false;
  Status fatal_;
  unsigned short port_ = 0;
};

// Server forwards every call to Impl, keeping Asio and OpenSSL types out of its header.
Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}
Server::~Server() = default;
Status Server::Listen() { return impl_->Listen(); }
unsigned short Server::Port() const { return impl_->Port(); }
Status Server::Serve() { return impl_->Serve(); }
void Server::Stop() { impl_->Stop(); }

}  // namespace quarn::http
