#pragma once

#include <any>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

namespace quarn::http {

// Header fields in arrival order; names compare without regard to letter case.
class Headers {
 public:
  // First value of `name`, or the empty text.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  // Replaces every value of `name` with `value`.
  void Set(std::string_view name, std::string value);
  void Add(std::string_view name, std::string value);
  void Del(std::string_view name);

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Typed key-value pairs that travel with a request. A value stored under a key is found
// only by a key of the same type and text.
class Context {
 public:
  template <class Key, class Value>
  void Set(const Key& key, Value value) {
    values_[{std::type_index(typeid(Key)), std::string(key.name)}] = std::move(value);
  }
  // The value under `key` if there is one and it has type Value.
  template <class Value, class Key>
  const Value* Get(const Key& key) const {
    auto it = values_.find({std::type_index(typeid(Key)), std::string(key.name)});
    if (it == values_.end()) return nullptr;
    return std::any_cast<Value>(&it->second);
  }

 private:
  std::map<std::pair<std::type_index, std::string>, std::any> values_;
};

// Set when the client has gone away (connection closed, stream reset); long work for the
// request may stop early.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// One request, whatever the protocol that carried it.
struct Request {
  std::string method;       // upper case as received, e.g. "GET"
  std::string target;       // request target as received: path and query
  std::string path;         // percent-decoded path, without the query
  std::string raw_path;     // path as received (not decoded)
  std::string raw_query;    // query as received, without "?"
  std::string proto;        // "HTTP/1.1" or "HTTP/2.0"
  std::string host;         // Host header (HTTP/1.1) or :authority (HTTP/2)
  std::string remote_addr;  // "ip:port" of the peer ("[ip]:port" for IPv6)
  Headers headers;
  std::string body;

  // Values of path variables of the matched route ("id", ...).
  std::map<std::string, std::string> vars;
  Context context;
  CancelFlag cancelled = std::make_shared<std::atomic<bool>>(false);

  std::string Var(const std::string& name) const {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  }
  bool Cancelled() const { return cancelled && cancelled->load(); }
};

// A file opened for reading, closed when the last owner lets go.
struct OpenFile {
  explicit OpenFile(int fd) : fd(fd) {}
  ~OpenFile();
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int fd = -1;
};

// One response. A handler sets status, headers and body; the server sends them once the
// handler returns. A body without Content-Type is labelled by content sniffing.
struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is this file's contents from `file_offset`, `file_length` bytes long;
  // the static file server uses it so that large files are not copied into memory.
  std::optional<std::string> file_path;
  std::uint64_t file_offset = 0;
  std::uint64_t file_length = 0;
  // The file already open (the static file server opens it to check it); when absent the
  // server opens `file_path`.
  std::shared_ptr<const OpenFile> file;
};

// The plain-text error reply: status, "text/plain; charset=utf-8", "nosniff", text and "\n".
void Error(Response& w, int status, std::string_view text);

// A redirect with the given status (303, 301, ...) to `location`.
void Redirect(const Request& r, Response& w, std::string_view location, int status);

// The content type that sniffing gives a body without one (as browsers and Go's server do:
// HTML, images and the like by their first bytes, else text/plain or octet-stream).
std::string DetectContentType(std::string_view body);

// Standard reason phrase for a status code ("Not Found"); empty when unknown.
std::string_view StatusText(int status);

}  // namespace quarn::http
