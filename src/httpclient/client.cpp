#include "httpclient/client.hpp"

#include <curl/curl.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quarn::httpclient {
namespace {

// Largest response body read into memory.
constexpr std::size_t kMaxBodyBytes = 64 * 1024 * 1024;
constexpr long kMaxRedirects = 10;

struct EasyDeleter {
  void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

// TLS sessions and DNS answers shared by every thread's handle, so a thread that opens a new
// connection to a host resumes the TLS session another thread negotiated. Connections are not
// shared: libcurl's shared connection cache is not safe across concurrent threads (a known
// libcurl bug), so each thread's handle keeps its own live connections instead. The share
// lives as long as the process and is never cleaned up.
class Share {
 public:
  Share() : handle_(curl_share_init()) {
    curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, &Share::LockCallback);
    curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, &Share::UnlockCallback);
    curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  CURLSH* handle() const { return handle_; }

 private:
  static void LockCallback(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutexes_[Index(data)].lock();
  }
  static void UnlockCallback(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutexes_[Index(data)].unlock();
  }
  static std::size_t Index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }

  CURLSH* handle_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> mutexes_;
};

Share& TheShare() {
  static Share* share = new Share();  // deliberately never freed
  return *share;
}

// One easy handle per thread, reset between uses so no option leaks from one call to the next;
// the reset keeps its live connections, so calls on one thread reuse them.
struct ThreadHandle {
  EasyPtr easy;
  bool busy = false;
};
thread_local ThreadHandle tl_handle;

struct Transfer {
  Response* response = nullptr;
  const http::CancelFlag* cancel = nullptr;
  bool too_large = false;
  std::string reason;  // reason phrase of the last status line
};

std::size_t OnBody(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * nmemb;
  if (t->response->body.size() + n > kMaxBodyBytes) {
    t->too_large = true;
    return 0;
  }
  t->response->body.append(data, n);
  return n;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

std::size_t OnHeader(char* data, std::size_t size, std::size_t nmemb, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * nmemb;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): only the last one counts.
    t->response->headers = http::Headers();
    t->reason.clear();
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      auto sp2 = rest.find(' ');
      if (sp2 != std::string_view::npos) t->reason = std::string(Trim(rest.substr(sp2 + 1)));
    }
    return n;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos && colon > 0) {
    t->response->headers.Add(std::string(Trim(line.substr(0, colon))),
                             std::string(Trim(line.substr(colon + 1))));
  }
  return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (*t->cancel && (*t->cancel)->load()) ? 1 : 0;
}

// "Get", "Post": the operation word of an error, as the method in title case.
std::string Op(std::string_view method) {
  std::string op;
  for (std::size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    if (i > 0 && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    op.push_back(c);
  }
  return op;
}

// The URL with any password in it hidden.
std::string Redacted(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto auth_start = scheme_end + 3;
  auto auth_end = url.find_first_of("/?#", auth_start);
  std::string_view authority =
      url.substr(auth_start, auth_end == std::string_view::npos ? std::string_view::npos
                                                                : auth_end - auth_start);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, auth_start + colon + 1));
  out += "xxxxx";
  out += url.substr(auth_start + at);
  return out;
}

std::unexpected<Error> UrlError(const Request& request, std::string_view cause) {
  return Failf("{} \"{}\": {}", Op(request.method), Redacted(request.url), cause);
}

std::string DefaultCAFile() {
  const char* env = std::getenv("SSL_CERT_FILE");
  return env != nullptr ? std::string(env) : std::string();
}

Result<Response> Perform(CURL* easy, const Request& request) {
  Response response;
  Transfer transfer;
  transfer.response = &response;
  transfer.cancel = &request.cancel;
  char errbuf[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(easy, CURLOPT_SHARE, TheShare().handle());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "quarn");
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(request.connect_timeout.count()));
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
  // Certificates are always verified; only the set of trusted authorities may change.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  std::string ca_file = request.ca_file.empty() ? DefaultCAFile() : request.ca_file;
  if (!ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());

  const std::string& method = request.method;
  if (method == "GET") {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (method != "GET" && method != "HEAD" && (method == "POST" || !request.body.empty())) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
  }

  SlistPtr headers;
  bool has_expect = false;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  for (const auto& [name, value] : request.headers) {
    if (http::EqualsIgnoreCase(name, "Expect")) has_expect = true;
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_expect) append("Expect:");  // no 100-continue round trip for larger bodies
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.get());

  CURLcode rc = curl_easy_perform(easy);
  if (rc != CURLE_OK) {
    if (rc == CURLE_ABORTED_BY_CALLBACK && request.cancel && request.cancel->load()) {
      return UrlError(request, "context canceled");
    }
    if (transfer.too_large) {
      return UrlError(request, fmt::format("response body larger than {} bytes", kMaxBodyBytes));
    }
    std::string cause = errbuf[0] != '\0' ? std::string(errbuf) : curl_easy_strerror(rc);
    return UrlError(request, cause);
  }
  long code = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
  response.status = static_cast<int>(code);
  std::string reason =
      transfer.reason.empty() ? std::string(http::StatusText(response.status)) : transfer.reason;
  response.status_text =
      reason.empty() ? std::to_string(code) : std::to_string(code) + " " + reason;
  return response;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

void AppendQueryEscaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c)) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0f]);
    }
  }
}

}  // namespace

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_ALL);
    (void)TheShare();
  });
}

Result<Response> Do(const Request& request) {
  GlobalInit();
  if (request.cancel && request.cancel->load()) return UrlError(request, "context canceled");

  ThreadHandle& th = tl_handle;
  if (th.busy) {  // re-entered on this thread: use a handle of its own
    EasyPtr own(curl_easy_init());
    if (!own) return UrlError(request, "could not create a curl handle");
    return Perform(own.get(), request);
  }
  if (!th.easy) {
    th.easy.reset(curl_easy_init());
    if (!th.easy) return UrlError(request, "could not create a curl handle");
  } else {
    curl_easy_reset(th.easy.get());
  }
  th.busy = true;
  auto result = Perform(th.easy.get(), request);
  th.busy = false;
  return result;
}

std::string EncodeForm(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    AppendQueryEscaped(out, name);
    out.push_back('=');
    AppendQueryEscaped(out, value);
  }
  return out;
}

}  // namespace quarn::httpclient
