#include <string>
#include <string_view>

#include "api/api.hpp"
#include "canvas/canvas.hpp"
#include "common/log.hpp"

namespace quarn::api {
namespace {

// Lower-cases a UTF-8 text as far as it can make ASCII letters: A-Z, and U+0130 LATIN
// CAPITAL LETTER I WITH DOT ABOVE, whose simple lower-case mapping is i. No other Unicode
// letter lower-cases to an ASCII letter, and every other non-ASCII byte stays at or above
// 0x80, so a search for an ASCII word in the result matches exactly where it matches in the
// fully lower-cased text.
std::string LowerForASCIISearch(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else if (c == '\xC4' && i + 1 < s.size() && s[i + 1] == '\xB0') {
      out.push_back('i');
      ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

bool API::assertUserIsGroupLeader(http::Response& w, const http::Request& r,
                                  std::int64_t group_id) {
  const std::int64_t user_id = *r.context.Get<std::int64_t>(kUserIDKey);
  const auto& client = *r.context.Get<std::shared_ptr<canvas::Client>>(kCanvasClientKey);
  auto group = client->Group(group_id);
  if (!group) {
    Logf("API.assertUserIsGroupLeader: {}", group.error().message());
    http::Error(w, 401, "Unauthorized");
    return false;
  }
  if (group->GroupLeader.ID == user_id) return true;
  Logf("API.assertUserIsGroupLeader: user {} is not leader of group {}", user_id, group_id);
  http::Error(w, 401, "Unauthorized");
  return false;
}

bool API::userIsInstructor(const http::Request& r) {
  const std::string* roles = r.context.Get<std::string>(kRolesKey);
  if (roles == nullptr) return false;
  return LowerForASCIISearch(*roles).find("instructor") != std::string::npos;
}

}  // namespace quarn::api
