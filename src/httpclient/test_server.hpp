#pragma once

// A small blocking HTTP/1.1 server on 127.0.0.1 for the client's tests: keep-alive,
// Content-Length bodies, canned answers by path.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace quarn::httpclient::testing {

// One parsed request as a worker saw it: head is everything before the blank line, request line
// included, and body is exactly Content-Length bytes.
struct SeenRequest {
  std::string method, target, head, body;
};

class TestServer {
 public:
  // Answers one request: the whole response text (status line, headers, body).
  using Answer = std::function<std::string(const SeenRequest&)>;

  explicit TestServer(Answer answer) : answer_(std::move(answer)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 64);
    // sin_port is still zero from the value-initialization, so bind took a free port from the
    // kernel; getsockname reads back which one.
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, so fd_ is listening and port_ is set before AcceptLoop can run.
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~TestServer() {
    // Shutting down the listening socket makes the blocked accept fail so AcceptLoop returns;
    // joining it first means workers_ and conns_ no longer grow.
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    acceptor_.join();
    // Each connection shutdown makes a worker's blocked recv return 0 so its join finishes;
    // descriptors are closed only after every join, so no worker reads from a closed or reused
    // number.
    std::lock_guard lock(mu_);
    for (int c : conns_) ::shutdown(c, SHUT_RDWR);
    for (auto& t : workers_) t.join();
    for (int c : conns_) ::close(c);
  }

  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  std::vector<SeenRequest> seen() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

  // Content-Length always matches body, and each extra header line needs its own trailing CRLF.
  // Example: Reply("HTTP/1.1 200 OK", "hi") gives "HTTP/1.1 200 OK\r\nContent-Length:
  // 2\r\n\r\nhi".
  static std::string Reply(const std::string& status_line, const std::string& body,
                           const std::string& extra_headers = "") {
    return status_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
           extra_headers + "\r\n" + body;
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // Counted before the connection is recorded, so accepted() tells how many TCP connections
      // the client opened, independent of how many requests came over each.
      ++accepted_;
      std::lock_guard lock(mu_);
      conns_.push_back(c);
      workers_.emplace_back([this, c] { Serve(c); });
    }
  }

  void Serve(int c) {
    std::string buf;
    char chunk[16384];
    while (true) {
      // buf may already hold the start of the next request from an earlier read, so the head is
      // searched for before reading more.
      auto head_end = buf.find("\r\n\r\n");
      while (head_end == std::string::npos) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<std::size_t>(n));
        head_end = buf.find("\r\n\r\n");
      }
      SeenRequest req;
      req.head = buf.substr(0, head_end);
      auto sp1 = req.head.find(' ');
      auto sp2 = req.head.find(' ', sp1 + 1);
      req.method = req.head.substr(0, sp1);
      req.target = req.head.substr(sp1 + 1, sp2 - sp1 - 1);
      // Without the header the body is taken as empty; the name is matched case-sensitively with
      // exactly one space.
      std::size_t content_length = 0;
      auto cl = req.head.find("Content-Length: ");
      if (cl != std::string::npos) content_length = std::stoul(req.head.substr(cl + 16));
      // The 4 skips the CRLF CRLF that ends the head.
      buf.erase(0, head_end + 4);
      while (buf.size() < content_length) {
        ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return;
        buf.append(chunk, static_cast<std::size_t>(n));
      }
      req.body = buf.substr(0, content_length);
      // Bytes past this body stay in buf as the start of the next keep-alive request.
      buf.erase(0, content_length);
      {
        std::lock_guard lock(mu_);
        seen_.push_back(req);
      }
      std::string out = answer_(req);
      if (out.empty()) {  // hang up without answering
        ::shutdown(c, SHUT_RDWR);
        return;
      }
      ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
    }
  }

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<int> conns_;
  std::vector<std::thread> workers_;
  std::vector<SeenRequest> seen_;
};

}  // namespace quarn::httpclient::testing
