#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "common/error.hpp"
#include "http/message.hpp"

namespace quarn::httpclient {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds timeout{30'000};  // whole exchange
  http::CancelFlag cancel;                    // abandons the exchange when set
  // PEM file of the certificate authorities to trust instead of the system's; empty: the
  // file named by the environment variable SSL_CERT_FILE when set, else the system's.
  std::string ca_file;
};

struct Response {
  int status = 0;
  std::string status_text;  // code, blank, reason phrase: "404 Not Found"
  http::Headers headers;
  std::string body;
};

// One HTTP(S) exchange on libcurl. Each thread keeps its connections alive between calls, and
// TLS sessions are shared by all threads, so repeated calls to one host do not pay a full
// handshake. Redirects are
// followed. Errors name the method and URL and curl's reason.
Result<Response> Do(const Request& request);

// application/x-www-form-urlencoded body of the fields, in order.
std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields);

// Once per process, before threads start (also done lazily by Do).
void GlobalInit();

}  // namespace quarn::httpclient
