/*
 * Converts between Unix seconds and HTTP date text with the C library's UTC routines (gmtime_r,
 * timegm, strptime). Formatting always writes the IMF-fixdate form with fixed English day and
 * month names, while parsing accepts three forms. The current date is cached per thread and
 * reformatted only when the second changes.
 */
#include "http/http_date.hpp"

#include <array>
#include <chrono>
#include <ctime>

namespace quarn::http {

namespace {

constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::optional<std::int64_t> FromTm(std::tm tm) {
  std::int64_t t = timegm(&tm);
  // timegm returns -1 both on failure and for 1969-12-31 23:59:59 UTC, so -1 counts as an error
  // only when the parsed year is not 1969 (tm_year counts from 1900).
  if (t == -1 && tm.tm_year != 69) return std::nullopt;
  return t;
}

}  // namespace

std::string FormatHttpDate(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  std::string s(text);
  for (const char* format :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), format, &tm);
    // A format counts only if strptime consumed the whole text, so trailing bytes such as an extra
    // space make the date invalid; the first full match wins.
    if (end != nullptr && *end == '\0') return FromTm(tm);
  }
  return std::nullopt;
}

const std::string& CurrentHttpDate() {
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached;
  auto now = std::chrono::duration_cast<std::chrono::seconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  // cached_second starts at -1, so the first call on each thread formats; the returned reference
  // belongs to the thread and is rewritten by a later call in a new second.
  if (now != cached_second) {
    cached_second = now;
    cached = FormatHttpDate(now);
  }
  return cached;
}

}  // namespace quarn::http
