#pragma once

#include <cstdint>
#include <string_view>

#include "common/error.hpp"
#include "http/message.hpp"
#include "oauth/form.hpp"
#include "oauth/nonce_set.hpp"
#include "oauth/signature.hpp"

namespace quarn::oauth {

// Checks an OAuth 1.0a HMAC-SHA1 signed launch against the process-wide nonce set and the
// wall clock: nonce present and new (recorded before any later check), timestamp an integer
// at most 60 s ahead and at most 300 s old, signature equal to the one computed from the
// request. `form` is the request's parsed form. Returns the first failure.
Status Verify(const http::Request& r, const Form& form, std::string_view consumerSecret,
              std::string_view tokenSecret);

// Verify with a given nonce set and clock (Unix seconds).
Status VerifyWith(NonceSet& nonces, std::int64_t now, const http::Request& r, const Form& form,
                  std::string_view consumerSecret, std::string_view tokenSecret);

// Reads a signed decimal 64-bit integer: an optional "+" or "-", then digits only.
Result<std::int64_t> ParseInt64(std::string_view s);

}  // namespace quarn::oauth
