#pragma once

// Helpers for the http tests: a throwaway certificate, an in-process server on a loopback
// port and a libcurl client for HTTP/1.1 and HTTP/2.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/server.hpp"

namespace quarn::http::testing {

// A directory under the system temp dir, removed with its contents at destruction.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quarn-http-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A self-signed P-256 certificate for "localhost" made by the openssl command.
struct TestCertificate {
  TempDir dir;
  std::string cert, key;
  TestCertificate() {
    cert = (dir.path() / "cert.pem").string();
    key = (dir.path() / "key.pem").string();
    std::string cmd =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
        "-subj /CN=localhost -keyout " +
        key + " -out " + cert + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("openssl req failed");
  }
};

inline const TestCertificate& SharedCertificate() {
  static TestCertificate cert;
  return cert;
}

// A server on 127.0.0.1 with an ephemeral port, serving on a background thread.
class TestServer {
 public:
  explicit TestServer(Handler handler, ServerOptions options = {}) {
    options.addr = "127.0.0.1:0";
    options.cert_path = SharedCertificate().cert;
    options.key_path = SharedCertificate().key;
    if (options.worker_threads == 64) options.worker_threads = 16;
    server_ = std::make_unique<Server>(options, std::move(handler));
    auto listened = server_->Listen();
    if (!listened) throw std::runtime_error(listened.error().message());
    thread_ = std::thread([this] { served_ = server_->Serve(); });
  }
  ~TestServer() {
    server_->Stop();
    thread_.join();
  }
  unsigned short port() const { return server_->Port(); }
  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + path;
  }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
  Status served_;
};

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  long version = 0;  // CURL_HTTP_VERSION_1_1 or CURL_HTTP_VERSION_2_0
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& lower_name) const { return headers.count(lower_name) > 0; }
};

struct Call {
  std::string url;
  bool http2 = false;
  std::string method = "GET";
  std::optional<std::string> body;
  std::vector<std::string> headers;  // "Name: value"
  long timeout_ms = 20000;
};

inline size_t CollectBody(char* ptr, size_t size, size_t n, void* ud) {
  static_cast<std::string*>(ud)->append(ptr, size * n);
  return size * n;
}

inline size_t CollectHeader(char* ptr, size_t size, size_t n, void* ud) {
  auto* reply = static_cast<Reply*>(ud);
  std::string line(ptr, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
    reply->headers.emplace(name, value);
  } else if (line.starts_with("HTTP/")) {
    reply->headers.clear();  // a new response (after 100 Continue)
  }
  return size * n;
}

struct CurlDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};

// Sets up an easy handle for `call` writing into `reply`; the list must outlive the transfer.
inline std::unique_ptr<CURL, CurlDeleter> PrepareCall(
    const Call& call, Reply& reply, std::unique_ptr<curl_slist, SlistDeleter>& list) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, call.url.c_str());
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(c, CURLOPT_HTTP_VERSION,
                   call.http2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, call.timeout_ms);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, CollectHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &reply);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  if (call.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (call.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (call.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
  }
  curl_slist* raw = nullptr;
  for (const auto& h : call.headers) raw = curl_slist_append(raw, h.c_str());
  list.reset(raw);
  if (raw != nullptr) curl_easy_setopt(c, CURLOPT_HTTPHEADER, raw);
  return curl;
}

inline void FinishCall(CURL* c, Reply& reply) {
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.status);
  curl_easy_getinfo(c, CURLINFO_HTTP_VERSION, &reply.version);
}

inline Reply Fetch(const Call& call) {
  Reply reply;
  std::unique_ptr<curl_slist, SlistDeleter> list;
  auto curl = PrepareCall(call, reply, list);
  reply.code = curl_easy_perform(curl.get());
  FinishCall(curl.get(), reply);
  return reply;
}

}  // namespace quarn::http::testing
