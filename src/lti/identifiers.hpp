#pragma once

#include <string>
#include <string_view>

namespace quarn::lti {

// The key of a user's stored Canvas token, the same in every course of one Canvas instance:
// MD5 hex of "salt:api_domain:user_id".
std::string TokenUserID(std::string_view salt, std::string_view api_domain,
                        std::string_view user_id);

// The session of a user in one course: MD5 hex of "salt:api_domain:user_id:course_id".
std::string SessionID(std::string_view salt, std::string_view api_domain, std::string_view user_id,
                      std::string_view course_id);

}  // namespace quarn::lti
