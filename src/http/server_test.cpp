/*
 * End-to-end tests of Server over real loopback TLS connections, driven mostly by libcurl through
 * the testing helpers TestServer, Fetch, Call and Reply. A parameterised suite runs the same
 * checks over HTTP/1.1 and HTTP/2. The plain tests cover HTTP/2 multiplexing, HTTP/1 keep-alive
 * and pipelining, dropping slow or silent clients, large file streaming with ranges, Listen error
 * messages and Serve returning after Stop. Handlers run on server threads, so state they share
 * with the test body is kept under a mutex. Waits on that state have long timeouts so a failure
 * ends the test rather than hanging it.
 */
#include "http/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "http/file_server.hpp"
#include "http/test_util.hpp"

// Calls name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarn::http {
namespace {

using testing::Call;
using testing::Fetch;
using testing::Reply;
using testing::TestServer;

// name labels the instantiation, http2 tells Fetch to ask for h2, curl_version is what libcurl
// should report back, and proto is what the handler should see in Request::proto.
struct Protocol {
  const char* name;
  bool http2;
  long curl_version;
  const char* proto;
};
const Protocol kProtocols[] = {
    {"h1", false, CURL_HTTP_VERSION_1_1, "HTTP/1.1"},
    {"h2", true, CURL_HTTP_VERSION_2_0, "HTTP/2.0"},
};

class ServerProtocolTest : public ::testing::TestWithParam<Protocol> {};

// Instantiations are named by the protocol, e.g. Protocols/ServerProtocolTest.BodilessAnswers/h2.
INSTANTIATE_TEST_SUITE_P(Protocols, ServerProtocolTest, ::testing::ValuesIn(kProtocols),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_P(ServerProtocolTest, HandlerSeesTheRequestAndClientTheResponse) {
  std::mutex mu;
  Request seen;
  // The handler copies the request under mu because it runs on a server thread, and the test reads
  // the copy after Fetch returns.
  TestServer server([&](Request& r, Response& w) {
    {
      std::lock_guard lock(mu);
      seen.method = r.method;
      seen.target = r.target;
      seen.path = r.path;
      seen.raw_path = r.raw_path;
      seen.raw_query = r.raw_query;
      seen.proto = r.proto;
      seen.host = r.host;
      seen.remote_addr = r.remote_addr;
      seen.headers = r.headers;
      seen.body = r.body;
    }
    w.status = 201;
    w.headers.Set("X-Reply", "yes");
    w.body = "<html><body>made</body></html>";
  });
  // The path carries "%20" and the query "%2F": the path is expected decoded, while raw_path and
  // raw_query keep their escapes.
  Call call{.url = server.url("/things/a%20b/c?x=1&y=%2F"),
            .http2 = GetParam().http2,
            .method = "POST",
            .body = std::string("payload=1"),
            .headers = {"X-Test: value one", "Content-Type: application/x-www-form-urlencoded"}};
  Reply reply = Fetch(call);
  ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
  EXPECT_EQ(reply.version, GetParam().curl_version);
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.Header("x-reply"), "yes");
  // The handler sets no Content-Type, so this value is supplied by the server for this HTML body.
  EXPECT_EQ(reply.Header("content-type"), "text/html; charset=utf-8");
  // The body "<html><body>made</body></html>" is 6+6+4+7+7 = 30 bytes.
  EXPECT_EQ(reply.Header("content-length"), "30");
  EXPECT_FALSE(reply.Header("date").empty());
  EXPECT_EQ(reply.body, "<html><body>made</body></html>");

  std::lock_guard lock(mu);
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.proto, GetParam().proto);
  EXPECT_EQ(seen.target, "/things/a%20b/c?x=1&y=%2F");
  EXPECT_EQ(seen.path, "/things/a b/c");
  EXPECT_EQ(seen.raw_path, "/things/a%20b/c");
  EXPECT_EQ(seen.raw_query, "x=1&y=%2F");
  EXPECT_EQ(seen.host, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(seen.remote_addr.starts_with("127.0.0.1:")) << seen.remote_addr;
  // Same loopback address but a different port: the client's own ephemeral port.
  EXPECT_NE(seen.remote_addr, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen.headers.Get("x-test"), "value one");
  EXPECT_FALSE(seen.headers.Has("Host"));
  EXPECT_EQ(seen.headers.Get("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen.body, "payload=1");
}

TEST_P(ServerProtocolTest, BodilessAnswers) {
  TestServer server([](Request& r, Response& w) {
    if (r.path == "/empty") {
      w.status = 204;
      w.body = "dropped";
      return;
    }
    if (r.path == "/boom") throw std::runtime_error("handler failed");
    if (r.path == "/stated") {
      w.headers.Set("Content-Length", "77");  // a HEAD answer stating the GET length
      return;
    }
    w.body = std::string(3000, 'a');
  });
  struct Case {
    std::string method, path;
    long status;
    std::string content_length;
    std::size_t body_size;
  };
  // A 204 drops the body and Content-Length, and a throwing handler yields a 500 with a 22-byte
  // body. A HEAD reports the GET length with no body, and a Content-Length set by the handler for
  // HEAD is kept.
  const Case cases[] = {
      {"HEAD", "/text", 200, "3000", 0}, {"GET", "/text", 200, "3000", 3000},
      {"GET", "/empty", 204, "", 0},     {"GET", "/boom", 500, "22", 22},
      {"HEAD", "/stated", 200, "77", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    Reply reply = Fetch({.url = server.url(c.path), .http2 = GetParam().http2, .method = c.method});
    ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.Header("content-length"), c.content_length);
    EXPECT_EQ(reply.body.size(), c.body_size);
  }
}

// The limit is 1000 bytes: exactly 1000 passes, 5000 gets a 413, and a later plain request must
// still succeed.
TEST_P(ServerProtocolTest, BodyOverTheLimitIsRefusedAndServingGoesOn) {
  ServerOptions options;
  options.max_body_bytes = 1000;
  TestServer server(
      [](Request& r, Response& w) { w.body = "got " + std::to_string(r.body.size()); }, options);
  Reply small = Fetch({.url = server.url("/"),
                       .http2 = GetParam().http2,
                       .method = "POST",
                       .body = std::string(1000, 'x')});
  EXPECT_EQ(small.status, 200);
  EXPECT_EQ(small.body, "got 1000");

  Reply big = Fetch({.url = server.url("/"),
                     .http2 = GetParam().http2,
                     .method = "POST",
                     .body = std::string(5000, 'x')});
  EXPECT_EQ(big.status, 413) << curl_easy_strerror(big.code);
  EXPECT_EQ(big.body, "413 Request Entity Too Large\n");

  // A long upload is cut short; the client sees the refusal or its stream reset.
  Reply huge = Fetch({.url = server.url("/"),
                      .http2 = GetParam().http2,
                      .method = "POST",
                      .body = std::string(3 << 20, 'x')});
  // 3 << 20 is 3 MiB, far past the limit; the server may answer before reading it all, so either
  // outcome passes.
  EXPECT_TRUE(huge.status == 413 || huge.code != CURLE_OK) << huge.status;

  Reply after = Fetch({.url = server.url("/"), .http2 = GetParam().http2});
  EXPECT_EQ(after.code, CURLE_OK);
  EXPECT_EQ(after.status, 200);
}

TEST_P(ServerProtocolTest, HeadersOverTheLimitAreRefused) {
  ServerOptions options;
  // An 8000-byte header against a 4096-byte limit should give 431, and the server keeps serving
  // afterwards.
  options.max_header_bytes = 4096;
  TestServer server([](Request&, Response& w) { w.body = "ok"; }, options);
  Reply reply = Fetch({.url = server.url("/"),
                       .http2 = GetParam().http2,
                       .headers = {"X-Big: " + std::string(8000, 'b')}});
  if (GetParam().http2 && reply.code != CURLE_OK) {
    // A client may also see its stream refused; either way no handler ran.
    SUCCEED();
  } else {
    EXPECT_EQ(reply.status, 431);
  }
  Reply after = Fetch({.url = server.url("/"), .http2 = GetParam().http2});
  EXPECT_EQ(after.status, 200);
}

TEST_P(ServerProtocolTest, HandlerIsToldWhenTheClientGoesAway) {
  std::mutex mu;
  std::condition_variable cv;
  bool cancelled = false;
  TestServer server([&](Request& r, Response& w) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Polls every 10 ms for up to 20 s; the test waits up to 30 s for the flag, so a missing
    // cancellation fails rather than hangs.
    while (!r.Cancelled() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mu);
    cancelled = r.Cancelled();
    cv.notify_all();
    w.body = "late";
  });
  // The 300 ms client timeout makes libcurl give up and close while the handler is still running.
  Reply reply = Fetch({.url = server.url("/slow"), .http2 = GetParam().http2, .timeout_ms = 300});
  EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT);
  std::unique_lock lock(mu);
  cv.wait_for(lock, std::chrono::seconds(30), [&] { return cancelled; });
  EXPECT_TRUE(cancelled);
}

// Six handlers each block until all six have arrived. If the streams were served one after
// another, the first would wait 20 s and answer "alone".
TEST(ServerTest, Http2StreamsOfOneConnectionAreServedConcurrently) {
  constexpr int kStreams = 6;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  std::set<std::string> peers;
  TestServer server([&](Request& r, Response& w) {
    std::unique_lock lock(mu);
    ++arrived;
    peers.insert(r.remote_addr);
    cv.notify_all();
    // Every handler waits until all requests are in: only concurrent serving lets them pass.
    bool all = cv.wait_for(lock, std::chrono::seconds(20), [&] { return arrived >= kStreams; });
    w.body = all ? "all" : "alone";
  });

  CURLM* multi = curl_multi_init();
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  std::vector<Reply> replies(kStreams);
  std::vector<std::unique_ptr<curl_slist, testing::SlistDeleter>> lists(kStreams);
  std::vector<std::unique_ptr<CURL, testing::CurlDeleter>> handles;
  for (int i = 0; i < kStreams; ++i) {
    handles.push_back(testing::PrepareCall(
        {.url = server.url("/s" + std::to_string(i)), .http2 = true}, replies[i], lists[i]));
    // PIPEWAIT makes each handle wait to multiplex on the one connection instead of opening its
    // own.
    curl_easy_setopt(handles.back().get(), CURLOPT_PIPEWAIT, 1L);
    curl_multi_add_handle(multi, handles.back().get());
  }
  int running = 0;
  do {
    curl_multi_perform(multi, &running);
    if (running) curl_multi_poll(multi, nullptr, 0, 100, nullptr);
  } while (running);
  for (int i = 0; i < kStreams; ++i) {
    testing::FinishCall(handles[i].get(), replies[i]);
    curl_multi_remove_handle(multi, handles[i].get());
    EXPECT_EQ(replies[i].status, 200);
    EXPECT_EQ(replies[i].version, CURL_HTTP_VERSION_2_0);
    EXPECT_EQ(replies[i].body, "all");
  }
  handles.clear();
  curl_multi_cleanup(multi);
  // One remote address, client port included, means one TCP connection carried all the streams.
  EXPECT_EQ(peers.size(), 1u) << "the streams should share one connection";
}

TEST(ServerTest, Http1KeepAliveReusesTheConnection) {
  std::mutex mu;
  std::set<std::string> peers;
  TestServer server([&](Request& r, Response& w) {
    std::lock_guard lock(mu);
    peers.insert(r.remote_addr);
    w.body = r.path;
  });
  std::unique_ptr<CURL, testing::CurlDeleter> curl;
  for (int i = 0; i < 3; ++i) {
    Reply reply;
    std::unique_ptr<curl_slist, testing::SlistDeleter> list;
    // A fresh handle is built each round, but only the first is kept. It gets this round's URL and
    // reply pointers, and later handles are destroyed unused.
    auto next = testing::PrepareCall({.url = server.url("/k" + std::to_string(i))}, reply, list);
    // Reuse one handle so that libcurl keeps the connection.
    if (!curl) curl = std::move(next);
    curl_easy_setopt(curl.get(), CURLOPT_URL, server.url("/k" + std::to_string(i)).c_str());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &reply);
    ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
    EXPECT_EQ(reply.body, "/k" + std::to_string(i));
  }
  // All three requests arriving from one client port shows that the connection was reused.
  EXPECT_EQ(peers.size(), 1u);
}

TEST(ServerTest, SilentClientIsDroppedWhileOthersAreServed) {
  ServerOptions options;
  options.handshake_timeout = std::chrono::seconds(1);
  TestServer server([](Request&, Response& w) { w.body = "ok"; }, options);

  // A raw TCP connection that never starts TLS; with a 1 s handshake timeout the server should
  // close it while still serving both protocols.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  for (bool h2 : {false, true}) {
    Reply reply = Fetch({.url = server.url("/"), .http2 = h2});
    EXPECT_EQ(reply.status, 200);
  }
  timeval tv{.tv_sec = 30, .tv_usec = 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte;
  // recv returns 0 on an orderly close and -1 if the 30 s receive timeout runs out first.
  ssize_t n = recv(fd, &byte, 1, 0);
  EXPECT_EQ(n, 0) << "the server should have closed the silent connection";
  close(fd);
}

// A TLS client that completes the handshake (offering `alpn`), sends `request` and reads
// until the server closes the connection. Returns what it read; `closed` tells whether
// the server closed (rather than the client giving up after 30 s).
std::string TlsExchange(unsigned short port, std::string_view alpn, const std::string& request,
                        bool* closed) {
  namespace net = boost::asio;
  net::io_context ioc;
  net::ssl::context ctx(net::ssl::context::tls_client);
  net::ssl::stream<net::ip::tcp::socket> s(ioc, ctx);
  std::string protos;
  if (!alpn.empty()) {
    // ALPN wire format: one length byte then the name, so "h2" is sent as a byte 2 followed by
    // "h2".
    protos.push_back(static_cast<char>(alpn.size()));
    protos.append(alpn);
    SSL_set_alpn_protos(s.native_handle(), reinterpret_cast<const unsigned char*>(protos.data()),
                        static_cast<unsigned>(protos.size()));
  }
  s.lowest_layer().connect({net::ip::make_address("127.0.0.1"), port});
  s.handshake(net::ssl::stream_base::client);
  if (!request.empty()) net::write(s, net::buffer(request));
  // The receive timeout bounds the read loop; running out ends it with an error that does not
  // count as a close.
  timeval tv{.tv_sec = 30, .tv_usec = 0};
  setsockopt(s.lowest_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string got;
  char buf[4096];
  boost::system::error_code ec;
  for (;;) {
    // stream_truncated counts as a close because the server may shut the socket without a TLS
    // close_notify.
    std::size_t n = s.read_some(net::buffer(buf), ec);
    if (ec) break;
    got.append(buf, n);
  }
  *closed = ec == net::error::eof || ec == net::ssl::error::stream_truncated ||
            ec == net::error::connection_reset;
  return got;
}

bool ServerClosesAfter(unsigned short port, std::string_view alpn, const std::string& request) {
  bool closed = false;
  TlsExchange(port, alpn, request, &closed);
  return closed;
}

TEST(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
  TestServer server([](Request& r, Response& w) {
    // The first request is the slowest: answers must still keep the order of requests.
    if (r.path == "/1") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    w.body = "body of " + r.path + ";";
  });
  std::string requests;
  for (int i = 1; i <= 3; ++i) {
    requests += "GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\n" +
                (i == 3 ? "Connection: close\r\n" : "") + "\r\n";
  }
  bool closed = false;
  std::string got = TlsExchange(server.port(), "http/1.1", requests, &closed);
  EXPECT_TRUE(closed);
  auto p1 = got.find("body of /1;");
  auto p2 = got.find("body of /2;");
  auto p3 = got.find("body of /3;");
  ASSERT_NE(p1, std::string::npos) << got;
  ASSERT_NE(p2, std::string::npos) << got;
  ASSERT_NE(p3, std::string::npos) << got;
  EXPECT_LT(p1, p2);
  EXPECT_LT(p2, p3);
  // The last answer repeats Connection: close.
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos);
}

TEST(ServerTest, SlowOrSilentTlsClientsAreDropped) {
  ServerOptions options;
  options.handshake_timeout = std::chrono::seconds(1);
  options.read_timeout = std::chrono::seconds(1);
  options.idle_timeout = std::chrono::seconds(1);
  TestServer server([](Request&, Response& w) { w.body = "ok"; }, options);
  struct Case {
    std::string name, alpn, request;
  };
  // With every timeout at 1 s, each client stalls at a different stage: right after the handshake,
  // mid-header, 3 of 10 body bytes, idle after an answered request, and over h2 or with no ALPN.
  const Case cases[] = {
      {"h1 silent after handshake", "http/1.1", ""},
      {"h1 header never finished", "http/1.1", "GET / HTTP/1.1\r\nHost: x\r\n"},
      {"h1 body never finished", "http/1.1",
       "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
      {"h1 idle after a request", "http/1.1", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
      {"h2 silent after handshake", "h2", ""},
      {"no alpn silent", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ServerClosesAfter(server.port(), c.alpn, c.request)) << c.name;
  }
  Reply reply = Fetch({.url = server.url("/")});
  EXPECT_EQ(reply.status, 200);
}

TEST(ServerTest, LargeFilesAreStreamedOverBothProtocols) {
  testing::TempDir dir;
  std::string content;
  // 300000 bytes of a repeating alphabet, large enough that the file cannot go out in one write.
  for (int i = 0; i < 300000; ++i) content.push_back(static_cast<char>('a' + i % 26));
  std::ofstream(dir.path() / "big.txt") << content;
  TestServer server(FileServer(dir.path().string()));
  for (bool h2 : {false, true}) {
    Reply reply = Fetch({.url = server.url("/big.txt"), .http2 = h2});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.Header("content-length"), std::to_string(content.size()));
    // Comparing as a bool keeps a failure from printing 300 KB of content.
    EXPECT_EQ(reply.body == content, true);
    Reply part =
        Fetch({.url = server.url("/big.txt"), .http2 = h2, .headers = {"Range: bytes=299990-"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, content.substr(299990));
  }
}

TEST(ServerTest, ListenErrorsNameTheStep) {
  // This server holds the port, so the first case's bind must fail.
  TestServer first([](Request&, Response&) {});
  const auto& cert = testing::SharedCertificate();
  struct Case {
    std::string addr, cert, key, error;
  };
  std::string port = std::to_string(first.port());
  // Busy port, missing certificate, a key file used as certificate, and a service name where a
  // numeric port is required.
  const Case cases[] = {
      {"127.0.0.1:" + port, cert.cert, cert.key,
       "listen tcp 127.0.0.1:" + port + ": bind: address already in use"},
      {"127.0.0.1:0", "/nonexistent/cert.pem", cert.key,
       "open /nonexistent/cert.pem: no such file or directory"},
      {"127.0.0.1:0", cert.key, cert.key, "tls: failed to load certificate"},
      {"127.0.0.1:http", cert.cert, cert.key,
       "listen tcp 127.0.0.1:http: address http: invalid port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr + " " + c.cert);
    Server server({.addr = c.addr, .cert_path = c.cert, .key_path = c.key},
                  [](Request&, Response&) {});
    auto listened = server.Listen();
    ASSERT_FALSE(listened);
    // starts_with, since a message may carry more detail after the named step.
    EXPECT_TRUE(listened.error().message().starts_with(c.error)) << listened.error().message();
  }
}

TEST(ServerTest, ServeReturnsAfterStop) {
  const auto& cert = testing::SharedCertificate();
  // [::1]:0 needs IPv6 loopback; without it Listen fails and the test is skipped.
  Server server({.addr = "[::1]:0", .cert_path = cert.cert, .key_path = cert.key},
                [](Request&, Response& w) { w.body = "v6"; });
  auto listened = server.Listen();
  if (!listened) GTEST_SKIP() << "no IPv6 loopback: " << listened.error().message();
  EXPECT_NE(server.Port(), 0);
  Status served;
  // Serve blocks, so it runs on its own thread while this thread fetches and then calls Stop.
  std::thread t([&] { served = server.Serve(); });
  Reply reply = Fetch({.url = "https://[::1]:" + std::to_string(server.Port()) + "/"});
  EXPECT_EQ(reply.body, "v6");
  server.Stop();
  t.join();
  // Stop is not a fatal listener error, so Serve returns success.
  EXPECT_TRUE(served);
}

}  // namespace
}  // namespace quarn::http
