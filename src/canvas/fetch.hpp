/*
 * Holds the two reading steps that Client's operations build on. FetchList follows paged replies
 * and joins their JSON lists, while FetchOne reads a single reply into one record. Both log the
 * URL under the caller's prefix and send it through Fetch. Both put that prefix in front of any
 * JSON reading error.
 */
#pragma once

// The reading steps shared by the operations of Client (included by its source files only).

#include <fmt/format.h>

#include "canvas/canvas.hpp"
#include "common/json.hpp"
#include "common/log.hpp"

namespace quarn::canvas {

template <class E>
Result<std::optional<std::vector<E>>> Client::FetchList(const std::string& url,
                                                        std::string_view prefix) const {
  std::optional<std::vector<E>> all = std::vector<E>{};
  std::string next = url;
  for (int page = 0; page < kMaxPages; ++page) {
    Logf("{}: {}", prefix, next);
    auto reply = Fetch(next, prefix, Transport::kUnchanged);
    if (!reply) return std::unexpected(reply.error());
    std::optional<std::vector<E>> items;
    if (auto st = json::UnmarshalInto(reply->body, items); !st) {
      return std::unexpected(st.error().Wrap(fmt::format("{}: ", prefix)));
    }
    // Canvas answers a page past the end with an empty list.
    const bool page_has_items = items && !items->empty();
    if (page == 0) {
      all = std::move(items);  // a null first page leaves the list absent
    } else if (items) {
      // A later non-null page that follows a null first page starts the list here.
      if (!all) all = std::vector<E>{};
      all->insert(all->end(), std::make_move_iterator(items->begin()),
                  std::make_move_iterator(items->end()));
    }
    auto link = NextLink(reply->headers.Values("Link"));
    // Stops on a missing next link or on a page that is empty or null. For example, pages [a,b]
    // and then [] with a next link end with [a,b].
    if (!link || !page_has_items) return all;
    if (!SameOrigin(*link, baseurl_)) {
      return Failf("{}: next page {} lies outside {}", prefix, *link, baseurl_);
    }
    next = std::move(*link);
  }
  // Reaching the page cap is logged, not treated as an error, and the items read so far are
  // returned.
  Logf("{}: stopped after {} pages", prefix, kMaxPages);
  return all;
}

template <class T>
Result<T> Client::FetchOne(const std::string& url, std::string_view prefix,
                           Transport transport) const {
  Logf("{}: {}", prefix, url);
  auto reply = Fetch(url, prefix, transport);
  if (!reply) return std::unexpected(reply.error());
  T out{};
  if (auto st = json::UnmarshalInto(reply->body, out); !st) {
    return std::unexpected(st.error().Wrap(fmt::format("{}: ", prefix)));
  }
  return out;
}

}  // namespace quarn::canvas
