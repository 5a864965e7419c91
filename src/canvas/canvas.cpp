/*
 * Implements the Canvas client's single-request step and the helpers that its list paging relies
 * on. Fetch sends one GET through the authorized client and turns transport failures and non-2xx
 * statuses into errors named after the calling operation. NextLink pulls the "next" target out of
 * Link header values. SameOrigin compares scheme, host and port so that paging can refuse links
 * leading away from the Canvas host.
 */
#include "canvas/canvas.hpp"

#include <fmt/format.h>

#include <boost/url/parse.hpp>
#include <utility>

namespace quarn::canvas {

Client::Client(std::string baseurl, std::shared_ptr<oauth2::AuthorizedClient> client)
    : baseurl_(std::move(baseurl)), client_(std::move(client)) {}

std::shared_ptr<Client> NewClient(std::string baseurl,
                                  std::shared_ptr<oauth2::AuthorizedClient> client) {
  return std::make_shared<Client>(std::move(baseurl), std::move(client));
}

Result<httpclient::Response> Client::Fetch(const std::string& url, std::string_view prefix,
                                           Transport transport) const {
  auto reply = client_->Get(url);
  if (!reply) {
    // Only kWrapped puts the operation name in front of a transport error; kUnchanged returns the
    // error untouched.
    if (transport == Transport::kWrapped) {
      return std::unexpected(reply.error().Wrap(fmt::format("{}: ", prefix)));
    }
    return std::unexpected(reply.error());
  }
  // Any status outside 200 to 299, redirects included, is an error; for example, 300 gives
  // "Canvas.Group: Canvas said 300 Multiple Choices".
  if (reply->status < 200 || reply->status > 299) {
    return Failf("{}: Canvas said {}", prefix, reply->status_text);
  }
  return reply;
}

namespace {

// Folding changes only A to Z; every other byte, UTF-8 included, must match exactly.
bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Only spaces and tabs are removed from either end.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool RelHasNext(std::string_view rel) {
  // rel may list several relation types separated by blanks; they compare without case.
  while (!rel.empty()) {
    auto sp = rel.find(' ');
    auto word = rel.substr(0, sp);
    // Whole words only, so "nextpage" does not match while "prev next" does.
    if (word.size() == 4 && EqualFoldASCII(word, "next")) return true;
    if (sp == std::string_view::npos) break;
    rel.remove_prefix(sp + 1);
  }
  return false;
}

}  // namespace

std::optional<std::string> NextLink(const std::vector<std::string>& link_values) {
  for (std::string_view value : link_values) {
    std::size_t i = 0;
    // Each pass handles one link element of the value: a bracketed target and its parameters.
    while (i < value.size()) {
      auto open = value.find('<', i);
      if (open == std::string_view::npos) break;
      auto close = value.find('>', open + 1);
      if (close == std::string_view::npos) break;
      std::string_view target = value.substr(open + 1, close - open - 1);
      // Parameters run to the next comma outside a quoted text.
      std::size_t j = close + 1;
      bool quoted = false;
      // A comma inside quotes, as in title="a, b", does not end the link element.
      while (j < value.size() && (quoted || value[j] != ',')) {
        if (value[j] == '"') quoted = !quoted;
        ++j;
      }
      std::string_view params = value.substr(close + 1, j - close - 1);
      // i steps past the comma, so the next search for '<' starts at the following link.
      i = j + 1;
      while (!params.empty()) {
        auto semi = params.find(';');
        std::string_view param = Trim(params.substr(0, semi));
        params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
        auto eq = param.find('=');
        // A parameter without '=' cannot be rel and is skipped.
        if (eq == std::string_view::npos) continue;
        if (!EqualFoldASCII(Trim(param.substr(0, eq)), "rel")) continue;
        std::string_view rel = Trim(param.substr(eq + 1));
        // Quotes around the value are optional, so rel=next and rel="next" both match.
        if (rel.size() >= 2 && rel.front() == '"' && rel.back() == '"') {
          rel = rel.substr(1, rel.size() - 2);
        }
        // The first next link found wins, scanning values and links in order.
        if (RelHasNext(Trim(rel))) return std::string(Trim(target));
      }
    }
  }
  return std::nullopt;
}

bool SameOrigin(std::string_view url, std::string_view base) {
  auto u = boost::urls::parse_uri(url);
  auto b = boost::urls::parse_uri(base);
  // A relative URL has no scheme, so parse_uri fails and the URL counts as a different origin.
  if (!u || !b) return false;
  auto port = [](const boost::urls::url_view& v) -> std::string {
    if (v.has_port()) return std::string(v.port());
    return v.scheme_id() == boost::urls::scheme::https  ? "443"
           : v.scheme_id() == boost::urls::scheme::http ? "80"
                                                        : "";
  };
  // Hosts are compared in their encoded form, ignoring ASCII case.
  return EqualFoldASCII(u->scheme(), b->scheme()) &&
         EqualFoldASCII(u->encoded_host(), b->encoded_host()) && port(*u) == port(*b);
}

}  // namespace quarn::canvas
