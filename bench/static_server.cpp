// A stand-alone static file server for bench/static.sh when the full service is not at hand:
// the HTTPS server with the static file server, each request logged to standard error in
// the service's request-log form.
//
//   static_server ADDR CERT KEY ROOT
#include <chrono>
#include <cstdio>

#include "common/log.hpp"
#include "http/file_server.hpp"
#include "http/server.hpp"

int main(int argc, char** argv) {
  using namespace quarn;
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s ADDR CERT KEY ROOT\n", argv[0]);
    return 2;
  }
  InitLog();
  http::Handler files = http::FileServer(argv[4]);
  http::Handler logged = [files](http::Request& r, http::Response& w) {
    auto start = std::chrono::steady_clock::now();
    files(r, w);
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::string from = r.headers.Get("X-Forwarded-For");
    if (from.empty()) from = r.remote_addr;
    Logf("{} {} {} {} {:.5f}s {}", from, r.method, r.target, r.proto, took.count(),
         r.headers.Get("X-Unique-ID"));
  };
  http::ServerOptions options;
  options.addr = argv[1];
  options.cert_path = argv[2];
  options.key_path = argv[3];
  http::Server server(options, logged);
  if (auto st = server.Listen(); !st) {
    Log(st.error().message());
    return 1;
  }
  if (auto st = server.Serve(); !st) {
    Log(st.error().message());
    return 1;
  }
  return 0;
}
