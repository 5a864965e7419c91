#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"
#include "http/message.hpp"

namespace quarn::oauth {

// A request's form: each parameter name with its values in order of appearance. When both
// a URL-encoded body and the URL query hold a name, the body's values come first.
class Form {
 public:
  using Map = std::map<std::string, std::vector<std::string>, std::less<>>;

  // The first value of `name`, or the empty text when the name is absent.
  std::string Get(std::string_view name) const;
  // True when the name occurs, whatever its value (an empty one included).
  bool Has(std::string_view name) const;
  // Every value of `name` in order; empty when the name is absent.
  const std::vector<std::string>& Values(std::string_view name) const;

  void Add(std::string name, std::string value);
  // Appends every value of `other` after the values already held.
  void Append(const Form& other);

  // Names in ascending byte order, each with its values.
  const Map& values() const { return values_; }
  bool empty() const { return values_.empty(); }

 private:
  Map values_;
};

// Largest URL-encoded body the form reader accepts.
inline constexpr std::size_t kMaxFormBodyBytes = 10 * 1024 * 1024;

// Reads `query` (application/x-www-form-urlencoded: "&"-separated name=value pairs, "+" for a
// blank, percent escapes) into `form`. Malformed pairs (a bad percent escape, a ";" separator)
// are skipped and the first such fault is returned; the good pairs are kept all the same.
Status ParseQuery(std::string_view query, Form& form);

// The request's form: the parameters of a URL-encoded body (only for POST, PUT and PATCH with
// Content-Type application/x-www-form-urlencoded; multipart bodies are not read) followed by
// those of the URL query. Fails on a malformed query or body, a malformed Content-Type, or a
// URL-encoded body over kMaxFormBodyBytes.
Result<Form> ParseForm(const http::Request& r);

}  // namespace quarn::oauth
