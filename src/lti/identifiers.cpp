/*
 * Derives both launch identifiers by MD5-hashing the colon-joined parts. The session key hashes
 * the same parts as the token key, plus the course.
 */
#include "lti/identifiers.hpp"

#include <fmt/format.h>

#include "common/crypto.hpp"

namespace quarn::lti {

std::string TokenUserID(std::string_view salt, std::string_view api_domain,
                        std::string_view user_id) {
  return crypto::Md5Hex(fmt::format("{}:{}:{}", salt, api_domain, user_id));
}

std::string SessionID(std::string_view salt, std::string_view api_domain, std::string_view user_id,
                      std::string_view course_id) {
  return crypto::Md5Hex(fmt::format("{}:{}:{}:{}", salt, api_domain, user_id, course_id));
}

}  // namespace quarn::lti
