/*
 * Provides header storage, the plain-text error and redirect replies, and reason phrases for the
 * HTTP layer. Headers keeps name-value pairs in a vector in arrival order and matches names with
 * an ASCII-only case fold, so each lookup is a linear scan and Set keeps the position of the first
 * match. Error and Redirect overwrite a Response in place and drop any file body, so the in-memory
 * body is what gets sent. Redirect resolves a relative location against the request path, cleans
 * it and escapes it for the Location header.
 */
#include "http/message.hpp"

#include <unistd.h>

#include <algorithm>

#include "http/path.hpp"

namespace quarn::http {

namespace {

// Folds only ASCII A-Z; every other byte, including UTF-8 bytes, must match exactly.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Bytes of 0x80 and above become %XX, as a Location header must be ASCII.
std::string HexEscapeNonAscii(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    // Each byte of 0x80 or more becomes three characters: 0xC3 has high nibble 12 and low nibble
    // 3, so it becomes %c3, in lower-case hex.
    if (c >= 0x80) {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

// The descriptor lives as long as this object, so sharing it through shared_ptr keeps it open
// until the last owner lets go; a negative fd means nothing to close.
OpenFile::~OpenFile() {
  if (fd >= 0) ::close(fd);
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Different lengths never match, which also keeps the loop below within both views.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

// Returns a copy of the first match; an empty value and an absent name both give the empty text,
// so Has is needed to tell them apart.
std::string Headers::Get(std::string_view name) const {
  for (const auto& [k, v] : fields_) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualsIgnoreCase(f.first, name); });
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : fields_) {
    if (EqualsIgnoreCase(k, name)) out.push_back(v);
  }
  return out;
}

void Headers::Set(std::string_view name, std::string value) {
  // Example: X-A:1, x-b:2, X-a:3 with Set("x-a", "9") gives X-A:9, x-b:2; the stored name keeps
  // its first spelling.
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (EqualsIgnoreCase(it->first, name)) {
      it->second = std::move(value);
      // Later duplicates go; the first keeps its place.
      fields_.erase(std::remove_if(std::next(it), fields_.end(),
                                   [&](const auto& f) { return EqualsIgnoreCase(f.first, name); }),
                    fields_.end());
      return;
    }
  }
  // With no match the field is appended at the end, with the name spelled as given.
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  // No search is made, so repeated names stay as separate fields that Values returns in order.
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return EqualsIgnoreCase(f.first, name); }),
                fields_.end());
}

void Error(Response& w, int status, std::string_view text) {
  // A Content-Length from the earlier body would not match the new text, so it is removed.
  w.headers.Del("Content-Length");
  w.headers.Set("Content-Type", "text/plain; charset=utf-8");
  w.headers.Set("X-Content-Type-Options", "nosniff");
  w.status = status;
  // Both file fields are cleared so that the text body below is sent instead of a file.
  w.file_path.reset();
  w.file.reset();
  w.body.assign(text);
  w.body.push_back('\n');
}

void Redirect(const Request& r, Response& w, std::string_view location, int status) {
  std::string url(location);
  // Only a reference without scheme and host is made absolute and cleaned.
  const bool has_scheme = [&] {
    // A scheme is a letter, then letters, digits, '+', '-' or '.', ending at a ':' that comes
    // before any '/', '?' or '#'; so "c:d" has one but "/a:b" and "x?y:z" do not.
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0) return false;
    auto stop = url.find_first_of("/?#");
    if (stop != std::string::npos && stop < colon) return false;
    for (std::size_t i = 0; i < colon; ++i) {
      char c = url[i];
      bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
      if (!ok) return false;
    }
    return true;
  }();
  // A leading "//" carries a host, so such a location is left untouched.
  const bool has_host = url.starts_with("//");
  if (!has_scheme && !has_host) {
    // A relative location joins the directory of the request path: path /a/b with location c gives
    // /a/c.
    std::string oldpath = r.path.empty() ? "/" : r.path;
    if (url.empty() || url.front() != '/') {
      url = oldpath.substr(0, oldpath.rfind('/') + 1) + url;
    }
    std::string query;
    // The query is split off so that CleanPath cannot alter it, and is appended unchanged
    // afterwards.
    if (auto q = url.find('?'); q != std::string::npos) {
      query = url.substr(q);
      url.resize(q);
    }
    // CleanPath drops a trailing slash, so it is restored: /a/b/ with ../x/./y/ joins to
    // /a/b/../x/./y/, cleans to /a/x/y and ends as /a/x/y/.
    const bool trailing = url.ends_with('/');
    url = CleanPath(url);
    if (trailing && !url.ends_with('/')) url.push_back('/');
    url += query;
  }
  // Read before Location is set; a Content-Type the handler already chose suppresses both the HTML
  // type and the link body.
  const bool had_content_type = w.headers.Has("Content-Type");
  // Location gets the percent-escaped form, while the link body below escapes the raw text for
  // HTML instead.
  w.headers.Set("Location", HexEscapeNonAscii(url));
  if (!had_content_type && (r.method == "GET" || r.method == "HEAD")) {
    w.headers.Set("Content-Type", "text/html; charset=utf-8");
  }
  w.status = status;
  w.file_path.reset();
  w.file.reset();
  w.body.clear();
  // Only GET gets the link body; HEAD gets the type without a body, and other methods such as POST
  // get neither.
  if (!had_content_type && r.method == "GET") {
    w.body = "<a href=\"" + HtmlEscape(url) + "\">" + std::string(StatusText(status)) + "</a>.\n\n";
  }
}

// Unlisted codes such as 599 give an empty view; every text is a literal, so the view never
// dangles.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    default:
      return {};
  }
}

}  // namespace quarn::http
