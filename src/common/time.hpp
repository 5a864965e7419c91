#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace quarn {

// A point in time with nanosecond precision and the zone offset it is shown in.
// The zero value is 0001-01-01T00:00:00Z, which means "no time" (a token without expiry).
class Time {
 public:
  static constexpr std::int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z

  struct Civil {
    std::int64_t year = 1;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
    std::int32_t nanosecond = 0;
  };

  Time() = default;

  // The wall clock, shown in the process's local zone (TZ applies).
  static Time Now();
  static Time FromUnix(std::int64_t seconds, std::int32_t nanoseconds = 0,
                       std::int32_t offset_seconds = 0);
  static Time FromSysTime(std::chrono::system_clock::time_point tp);
  // The instant that the civil date and time names at the given offset east of UTC.
  static Time FromCivil(const Civil& civil, std::int32_t offset_seconds);

  // RFC 3339 with an optional fraction of up to nine digits and Z or +hh:mm / -hh:mm.
  static Result<Time> ParseRFC3339(std::string_view text);

  // RFC 3339 with a fraction only when it is not zero (trailing zeros dropped), then Z for
  // offset 0 or the signed offset. Fails for a year outside 0..9999.
  Result<std::string> FormatRFC3339Nano() const;

  bool IsZero() const noexcept { return sec_ == kZeroUnix && nsec_ == 0; }
  std::int64_t Unix() const noexcept { return sec_; }
  std::int32_t Nanosecond() const noexcept { return nsec_; }
  std::int32_t Offset() const noexcept { return offset_; }

  // The same instant shown at another offset.
  Time In(std::int32_t offset_seconds) const { return FromUnix(sec_, nsec_, offset_seconds); }
  Time UTC() const { return In(0); }
  // The same instant shown in the process's local zone.
  Time Local() const;
  Time Add(std::chrono::nanoseconds d) const;
  // Truncates the fraction to a multiple of `unit` (e.g. microseconds for DATETIME(6)).
  Time Truncate(std::chrono::nanoseconds unit) const;

  // Civil date and time in this value's own offset.
  Civil ToCivil() const;

  // Instants compare; the shown offset plays no part.
  bool Equal(const Time& o) const noexcept { return sec_ == o.sec_ && nsec_ == o.nsec_; }
  std::strong_ordering operator<=>(const Time& o) const noexcept {
    if (auto c = sec_ <=> o.sec_; c != 0) return c;
    return nsec_ <=> o.nsec_;
  }
  // Same instant and same offset.
  bool operator==(const Time& o) const noexcept { return Equal(o) && offset_ == o.offset_; }

  std::chrono::nanoseconds Sub(const Time& o) const noexcept {
    return std::chrono::seconds(sec_ - o.sec_) + std::chrono::nanoseconds(nsec_ - o.nsec_);
  }

 private:
  std::int64_t sec_ = kZeroUnix;  // seconds since 1970-01-01T00:00:00Z
  std::int32_t nsec_ = 0;         // 0..999999999
  std::int32_t offset_ = 0;       // seconds east of UTC
};

// Offset east of UTC of the process's local zone at the given instant.
std::int32_t LocalOffsetAt(std::int64_t unix_seconds);

}  // namespace quarn
