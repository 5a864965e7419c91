#pragma once

#include <string>

#include "common/error.hpp"
#include "common/time.hpp"
#include "session/memory_session.hpp"

namespace quarn::lti {

// Session keys of the token (the identity keys are written by the launch).
inline constexpr char kAccessTokenKey[] = "AccessToken";
inline constexpr char kRefreshTokenKey[] = "RefreshToken";
inline constexpr char kTokenTypeKey[] = "TokenType";
inline constexpr char kExpiryKey[] = "Expiry";
inline constexpr char kTokenUserIDKey[] = "tokenUserID";
inline constexpr char kUserIDKey[] = "userID";
inline constexpr char kCourseIDKey[] = "courseID";
inline constexpr char kRolesKey[] = "roles";

// Writes a token into a session: AccessToken, RefreshToken, TokenType, then Expiry as
// RFC 3339 text. Fails with "could not convert expiry time to string: %v" when the expiry
// cannot be written (the first three keys stay written).
Status TokenToSession(session::MemorySession& s, const std::string& access_token,
                      const std::string& refresh_token, const std::string& token_type,
                      const Time& expiry);

}  // namespace quarn::lti
