/*
 * Copies the three token strings into the session and then formats the expiry. If formatting
 * fails, the function returns after those three writes, and any Expiry already in the session
 * keeps its old value.
 */
#include "lti/token_to_session.hpp"

namespace quarn::lti {

Status TokenToSession(session::MemorySession& s, const std::string& access_token,
                      const std::string& refresh_token, const std::string& token_type,
                      const Time& expiry) {
  s.Set(kAccessTokenKey, access_token);
  s.Set(kRefreshTokenKey, refresh_token);
  s.Set(kTokenTypeKey, token_type);
  auto text = expiry.FormatRFC3339Nano();
  if (!text) return Failf("could not convert expiry time to string: {}", text.error());
  s.Set(kExpiryKey, std::move(*text));
  return {};
}

}  // namespace quarn::lti
