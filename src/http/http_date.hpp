#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quarn::http {

// "Mon, 02 Jan 2006 15:04:05 GMT" for Unix seconds.
std::string FormatHttpDate(std::int64_t unix_seconds);

// Unix seconds of a date in the IMF-fixdate, RFC 850 or asctime form; nullopt otherwise.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// The Date header value for now; formatted once a second per thread.
const std::string& CurrentHttpDate();

}  // namespace quarn::http
