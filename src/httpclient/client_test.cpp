#include "httpclient/client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "httpclient/test_server.hpp"

namespace quarn::httpclient {
namespace {

using testing::SeenRequest;
using testing::TestServer;
using namespace std::chrono_literals;

Request Req(std::string url, std::string method = "GET", std::string body = "",
            std::chrono::milliseconds timeout = 30s) {
  Request r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.timeout = timeout;
  return r;
}

std::string Answer(const SeenRequest& r) {
  if (r.target == "/missing") return TestServer::Reply("HTTP/1.1 404 Not Found", "nope\n");
  if (r.target == "/teapot") return TestServer::Reply("HTTP/1.1 418", "");
  if (r.target == "/custom-reason") return TestServer::Reply("HTTP/1.1 200 Fine Thanks", "ok");
  if (r.target == "/multi") {
    return TestServer::Reply("HTTP/1.1 200 OK", "m",
                             "X-Test: a\r\nX-Test: b\r\nX-Other:  spaced  \r\n");
  }
  if (r.target == "/redirect") {
    return TestServer::Reply("HTTP/1.1 302 Found", "", "Location: /final\r\nX-Hop: 1\r\n");
  }
  if (r.target == "/see-other") {
    return TestServer::Reply("HTTP/1.1 303 See Other", "", "Location: /echo\r\n");
  }
  if (r.target == "/loop")
    return TestServer::Reply("HTTP/1.1 302 Found", "", "Location: /loop\r\n");
  if (r.target == "/final") return TestServer::Reply("HTTP/1.1 200 OK", "final", "X-Final: 1\r\n");
  if (r.target == "/slow") {
    std::this_thread::sleep_for(2s);
    return TestServer::Reply("HTTP/1.1 200 OK", "late");
  }
  if (r.target == "/hangup") return "";
  // Echo: method, then the request head and body.
  return TestServer::Reply("HTTP/1.1 200 OK", r.method + "\n" + r.head + "\n\n" + r.body,
                           "Content-Type: text/plain\r\n");
}

class ClientTest : public ::testing::Test {
 protected:
  TestServer server_{Answer};
};

TEST_F(ClientTest, StatusTextHeadersAndBody) {
  auto res = Do(Req(server_.url("/missing")));
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->status_text, "404 Not Found");
  EXPECT_EQ(res->body, "nope\n");
  EXPECT_EQ(res->headers.Get("content-length"), "5");

  auto custom = Do(Req(server_.url("/custom-reason")));
  ASSERT_TRUE(custom.has_value());
  EXPECT_EQ(custom->status_text, "200 Fine Thanks");

  auto teapot = Do(Req(server_.url("/teapot")));
  ASSERT_TRUE(teapot.has_value());
  EXPECT_EQ(teapot->status, 418);
  EXPECT_EQ(teapot->status_text, "418 I'm a teapot");

  auto multi = Do(Req(server_.url("/multi")));
  ASSERT_TRUE(multi.has_value());
  EXPECT_EQ(multi->headers.Values("X-Test"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(multi->headers.Get("X-Other"), "spaced");
}

TEST_F(ClientTest, PostSendsBodyAndHeaders) {
  Request req = Req(server_.url("/echo"), "POST");
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"},
                 {"Authorization", "Bearer t"}};
  req.body = std::string(5000, 'x');  // large enough that curl would otherwise ask for 100-continue
  auto res = Do(req);
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_TRUE(res->body.starts_with("POST\nPOST /echo HTTP/1.1")) << res->body.substr(0, 80);
  EXPECT_NE(res->body.find("Content-Type: application/x-www-form-urlencoded"), std::string::npos);
  EXPECT_NE(res->body.find("Authorization: Bearer t"), std::string::npos);
  EXPECT_EQ(res->body.find("Expect:"), std::string::npos);
  EXPECT_TRUE(res->body.ends_with("\n\n" + std::string(5000, 'x')));

  // Nothing of one request's options carries over to the next on the same thread.
  auto get = Do(Req(server_.url("/echo")));
  ASSERT_TRUE(get.has_value());
  EXPECT_TRUE(get->body.starts_with("GET\n")) << get->body.substr(0, 40);
  EXPECT_EQ(get->body.find("Authorization"), std::string::npos);
}

TEST_F(ClientTest, OtherMethodsAndEmptyPost) {
  auto del = Do(Req(server_.url("/echo"), "DELETE"));
  ASSERT_TRUE(del.has_value());
  EXPECT_TRUE(del->body.starts_with("DELETE\n"));
  auto put = Do(Req(server_.url("/echo"), "PUT", "b=1"));
  ASSERT_TRUE(put.has_value());
  EXPECT_TRUE(put->body.starts_with("PUT\n"));
  EXPECT_TRUE(put->body.ends_with("\n\nb=1"));
  auto post = Do(Req(server_.url("/echo"), "POST"));
  ASSERT_TRUE(post.has_value());
  EXPECT_NE(post->body.find("Content-Length: 0"), std::string::npos);
}

TEST_F(ClientTest, FollowsRedirectsAndKeepsOnlyTheLastHeaders) {
  auto res = Do(Req(server_.url("/redirect")));
  ASSERT_TRUE(res.has_value()) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "final");
  EXPECT_EQ(res->headers.Get("X-Final"), "1");
  EXPECT_FALSE(res->headers.Has("X-Hop"));

  // 303 to a POST turns into a GET.
  auto see_other = Do(Req(server_.url("/see-other"), "POST", "a=1"));
  ASSERT_TRUE(see_other.has_value());
  EXPECT_TRUE(see_other->body.starts_with("GET\n")) << see_other->body;

  auto loop = Do(Req(server_.url("/loop")));
  ASSERT_FALSE(loop.has_value());
  EXPECT_TRUE(loop.error().message().starts_with("Get \"" + server_.url("/loop") + "\": "))
      << loop.error().message();
}

TEST_F(ClientTest, ConnectionsAreReusedByLaterCallsOfTheSameThread) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Do(Req(server_.url("/echo"))).has_value());
  EXPECT_EQ(server_.accepted(), 1);
  // Another thread has a connection of its own (libcurl cannot share live connections
  // between concurrent threads), and keeps it for its own later calls.
  std::thread other([&] {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(Do(Req(server_.url("/echo"))).has_value());
  });
  other.join();
  EXPECT_EQ(server_.accepted(), 2);
  EXPECT_EQ(server_.seen().size(), 6u);
}

TEST_F(ClientTest, ConcurrentCallsFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> ok{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        auto res = Do(Req(server_.url(i % 2 ? "/echo" : "/redirect")));
        if (res.has_value() && res->status == 200) ++ok;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 160);
}

TEST_F(ClientTest, ErrorsNameMethodUrlAndCause) {
  int closed_port;
  {
    TestServer gone(Answer);
    closed_port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/token";
  auto res = Do(Req(url, "POST"));
  ASSERT_FALSE(res.has_value());
  EXPECT_TRUE(res.error().message().starts_with("Post \"" + url + "\": ")) << res.error().message();
  EXPECT_NE(res.error().message().find("onnect"), std::string::npos) << res.error().message();

  auto with_password =
      Do(Req("http://user:hunter2@127.0.0.1:" + std::to_string(closed_port) + "/"));
  ASSERT_FALSE(with_password.has_value());
  EXPECT_EQ(with_password.error().message().find("hunter2"), std::string::npos);
  EXPECT_NE(with_password.error().message().find("user:xxxxx@"), std::string::npos)
      << with_password.error().message();

  auto hangup = Do(Req(server_.url("/hangup")));
  ASSERT_FALSE(hangup.has_value());
  EXPECT_TRUE(hangup.error().message().starts_with("Get \"" + server_.url("/hangup") + "\": "));

  auto scheme = Do(Req("ftp://127.0.0.1/x"));
  ASSERT_FALSE(scheme.has_value());
}

TEST_F(ClientTest, TimeoutEndsTheExchange) {
  auto res = Do(Req(server_.url("/slow"), "GET", "", 200ms));
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message().find("timed out"), std::string::npos) << res.error().message();
}

TEST_F(ClientTest, CancelAbandonsTheExchange) {
  Request req = Req(server_.url("/slow"));
  req.cancel = std::make_shared<std::atomic<bool>>(false);
  std::thread canceller([flag = req.cancel] {
    std::this_thread::sleep_for(100ms);
    flag->store(true);
  });
  auto res = Do(req);
  canceller.join();
  ASSERT_FALSE(res.has_value());
  EXPECT_EQ(res.error().message(), "Get \"" + req.url + "\": context canceled");

  // Already cancelled: nothing is sent.
  auto before = server_.seen().size();
  auto again = Do(req);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "Get \"" + req.url + "\": context canceled");
  EXPECT_EQ(server_.seen().size(), before);
}

TEST(EncodeFormTest, FormEncoding) {
  EXPECT_EQ(EncodeForm({}), "");
  EXPECT_EQ(EncodeForm({{"grant_type", "authorization_code"}, {"code", "a b+c"}}),
            "grant_type=authorization_code&code=a+b%2Bc");
  EXPECT_EQ(EncodeForm({{"scope", "url:GET|/api/v1/x"}, {"k~-._", "\xC3\xA9&="}}),
            "scope=url%3AGET%7C%2Fapi%2Fv1%2Fx&k~-._=%C3%A9%26%3D");
}

// TLS against `openssl s_server` with a throwaway self-signed certificate.
class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) GTEST_SKIP() << "no openssl";
    dir_ =
        std::filesystem::temp_directory_path() / ("httpclient-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
        "-addext subjectAltName=IP:127.0.0.1,DNS:localhost -keyout " +
        (dir_ / "key.pem").string() + " -out " + (dir_ / "cert.pem").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    {
      TestServer probe([](const SeenRequest&) { return std::string(); });
      port_ = probe.port();
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      std::string accept = "127.0.0.1:" + std::to_string(port_);
      std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert", cert.c_str(),
               "-key", key.c_str(), "-www", "-quiet", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait until it listens.
    for (int i = 0; i < 100; ++i) {
      auto res = Do(Req("http://127.0.0.1:" + std::to_string(port_) + "/", "GET", "", 200ms));
      if (res.has_value() || res.error().message().find("onnect") == std::string::npos) return;
      std::this_thread::sleep_for(50ms);
    }
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::filesystem::path dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

TEST_F(TlsTest, CertificatesAreVerifiedByDefault) {
  std::string url = "https://127.0.0.1:" + std::to_string(port_) + "/";
  ::unsetenv("SSL_CERT_FILE");
  auto refused = Do(Req(url));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message().starts_with("Get \"" + url + "\": "));
  EXPECT_NE(refused.error().message().find("certificate"), std::string::npos)
      << refused.error().message();

  Request trusted = Req(url);
  trusted.ca_file = (dir_ / "cert.pem").string();
  auto ok = Do(trusted);
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->status, 200);

  ::setenv("SSL_CERT_FILE", trusted.ca_file.c_str(), 1);
  auto via_env = Do(Req(url));
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_TRUE(via_env.has_value()) << via_env.error().message();
}

}  // namespace
}  // namespace quarn::httpclient
