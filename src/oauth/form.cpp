/*
 * Parses URL-encoded data from a request's body and query into a Form, which maps each name to its
 * values in arrival order. ParseForm reads the body only for POST, PUT and PATCH requests with the
 * form media type, then appends the query's values after the body's. Any fault in either part
 * makes the whole parse fail, and a body fault is reported ahead of a query fault.
 */
#include "oauth/form.hpp"

#include <algorithm>
#include <boost/url/encoding_opts.hpp>
#include <boost/url/pct_string_view.hpp>
#include <cctype>

namespace quarn::oauth {
namespace {

const std::vector<std::string>& NoValues() {
  static const std::vector<std::string> none;
  return none;
}

// Percent-decodes one name or value and turns '+' into a space. A malformed escape such as "%zz",
// or a trailing "%", fails.
Result<std::string> Unescape(std::string_view s) {
  auto pct = boost::urls::make_pct_string_view(s);
  if (!pct) return Failf("invalid URL escape in {:?}", s);
  boost::urls::encoding_opts opts;
  opts.space_as_plus = true;
  return pct->decode(opts);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Allows visible ASCII except the listed separators; space, control bytes and bytes from 0x7f up
// are refused.
bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7f) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(static_cast<char>(c)) == std::string_view::npos;
}

// The media type of a Content-Type value ("type/subtype", lower case), without parameters.
Result<std::string> MediaType(std::string_view content_type) {
  auto semi = content_type.find(';');
  std::string_view mt = content_type.substr(0, semi);
  while (!mt.empty() && (mt.front() == ' ' || mt.front() == '\t')) mt.remove_prefix(1);
  while (!mt.empty() && (mt.back() == ' ' || mt.back() == '\t')) mt.remove_suffix(1);
  auto slash = mt.find('/');
  // Both type and subtype must be non-empty, so "text/" and "/plain" fail. " Text/HTML ;
  // charset=x" gives "text/html", and parameters are not checked.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == mt.size()) {
    return Failf("mime: invalid media type {:?}", content_type);
  }
  // A second '/' fails here, because only the first slash is skipped and '/' is not a token
  // character.
  for (std::size_t i = 0; i < mt.size(); ++i) {
    if (i != slash && !IsTokenChar(static_cast<unsigned char>(mt[i]))) {
      return Failf("mime: invalid media type {:?}", content_type);
    }
  }
  return Lower(mt);
}

}  // namespace

std::string Form::Get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end() || it->second.empty()) return {};
  return it->second.front();
}

bool Form::Has(std::string_view name) const { return values_.find(name) != values_.end(); }

const std::vector<std::string>& Form::Values(std::string_view name) const {
  auto it = values_.find(name);
  return it == values_.end() ? NoValues() : it->second;
}

void Form::Add(std::string name, std::string value) {
  auto it = values_.find(name);
  if (it == values_.end()) it = values_.emplace(std::move(name), std::vector<std::string>{}).first;
  it->second.push_back(std::move(value));
}

// Values from `other` go after any values already held under the same name.
void Form::Append(const Form& other) {
  for (const auto& [name, vals] : other.values_) {
    auto& mine = values_[name];
    mine.insert(mine.end(), vals.begin(), vals.end());
  }
}

Status ParseQuery(std::string_view query, Form& form) {
  Status first_fault;
  auto fault = [&](Error e) {
    // Only the first fault is kept; Status still holds a value while no fault has been seen.
    if (first_fault) first_fault = std::unexpected(std::move(e));
  };
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // A pair containing ';' is skipped as a fault, so "a=1;b=2" adds nothing and the parse fails.
    if (pair.find(';') != std::string_view::npos) {
      fault(Error("invalid semicolon separator in query"));
      continue;
    }
    // Empty pairs, from "&&" or a trailing '&', are ignored without a fault.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string_view raw_name = pair.substr(0, eq);
    // A pair without '=' becomes a name with an empty value.
    std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto name = Unescape(raw_name);
    if (!name) {
      fault(name.error());
      continue;
    }
    auto value = Unescape(raw_value);
    if (!value) {
      fault(value.error());
      continue;
    }
    form.Add(std::move(*name), std::move(*value));
  }
  return first_fault;
}

Result<Form> ParseForm(const http::Request& r) {
  Form form;
  Status fault;
  if (r.method == "POST" || r.method == "PUT" || r.method == "PATCH") {
    std::string content_type = r.headers.Get("Content-Type");
    // A request with no Content-Type is treated as octet-stream, so its body is ignored rather
    // than rejected.
    if (content_type.empty()) content_type = "application/octet-stream";
    auto media = MediaType(content_type);
    if (!media) {
      fault = std::unexpected(media.error());
    } else if (*media == "application/x-www-form-urlencoded") {
      // An oversized body fails at once, before the query is parsed.
      if (r.body.size() > kMaxFormBodyBytes) {
        return Failf("form body too large: more than {} bytes", kMaxFormBodyBytes);
      }
      fault = ParseQuery(r.body, form);
    }
  }
  Form query;
  auto query_fault = ParseQuery(r.raw_query, query);
  if (fault && !query_fault) fault = query_fault;
  // Any fault discards the whole result, including pairs that were read correctly.
  if (!fault) return std::unexpected(fault.error());
  form.Append(query);
  return form;
}

}  // namespace quarn::oauth
