#pragma once

#include <string>
#include <string_view>

#include "http/message.hpp"
#include "oauth/form.hpp"

namespace quarn::oauth {

// RFC 3986 percent-encoding as OAuth 1.0a uses it: ASCII letters, digits and "-._~" stay,
// every other byte becomes "%" and two upper-case hexadecimal digits.
std::string percentEncode(std::string_view in);

// The OAuth 1.0a signature base string of a launch: method, encoded base URL and encoded
// parameter string, joined by "&". Every distinct form name except oauth_signature enters
// once, with its first value, in ascending byte order. The scheme is X-Forwarded-Proto or
// "https"; the host is X-Appengine-Default-Version-Hostname or the request's host.
std::string generateSignatureBaseString(const http::Request& r, const Form& form);

// The HMAC-SHA1 key: encoded consumer secret, "&", encoded token secret.
std::string generateSigningKey(std::string_view consumerSecret, std::string_view tokenSecret);

// Base64 of HMAC-SHA1 over the base string under the signing key (28 characters).
std::string generateOAuthSignature(const http::Request& r, const Form& form,
                                   std::string_view consumerSecret, std::string_view tokenSecret);

}  // namespace quarn::oauth
