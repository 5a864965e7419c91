#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/error.hpp"
#include "http/handler.hpp"

namespace quarn::http {

struct ServerOptions {
  std::string addr = ":443";        // "host:port", ":port" (every interface) or "[::1]:port"
  std::string cert_path;            // PEM certificate chain
  std::string key_path;             // PEM private key
  std::size_t io_threads = 2;       // threads that drive sockets
  std::size_t worker_threads = 64;  // threads that run handlers (they may block)
  std::chrono::seconds handshake_timeout{10};  // TLS handshake and first request header
  std::chrono::seconds read_timeout{30};       // a request's header and body once started
  std::chrono::seconds idle_timeout{120};      // keep-alive between requests
  std::size_t max_header_bytes = 64 * 1024;
  std::size_t max_body_bytes = 10 * 1024 * 1024 + 64 * 1024;
  std::uint32_t max_concurrent_streams = 100;  // HTTP/2 streams per connection
  // Requests for which this answers true are served on the I/O thread that read them, for
  // handlers that never block (the static file server); all others go to the worker pool.
  std::function<bool(const Request&)> run_inline;
};

// HTTPS server: TLS 1.2/1.3 with ALPN offering h2 and http/1.1; each connection is served
// with the protocol it negotiates. Every request goes to one handler on the worker pool.
class Server {
 public:
  Server(ServerOptions options, Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Loads the certificate, binds and listens. Errors name the failed step.
  Status Listen();
  // The port actually bound (useful with port 0).
  unsigned short Port() const;
  // Serves until Stop() or a fatal listener error, which is returned.
  Status Serve();
  void Stop();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quarn::http
