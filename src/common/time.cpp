/*
 * Implements the Time value: a count of Unix seconds, a nanosecond fraction kept in 0..999999999,
 * and the zone offset used to show it. Every constructor ends in FromUnix, which moves a fraction
 * outside that range into the seconds. ToCivil and FromCivil convert both ways between the instant
 * and the calendar date at the stored offset, through chrono day counts. FormatRFC3339Nano and
 * ParseRFC3339 are built on those two conversions. Now and Local ask the C library for the local
 * offset at a given second.
 */
#include "common/time.hpp"

#include <fmt/format.h>

#include <ctime>

namespace quarn {
namespace {

using std::chrono::days;
using std::chrono::sys_days;

constexpr std::int64_t kNanos = 1'000'000'000;

// Rounds toward negative infinity where plain division truncates toward zero. For example,
// FloorDiv(-1, 1000000000) gives 0 with a nonzero remainder and mixed signs, so the result becomes
// -1.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Reads exactly n decimal digits starting at pos. It fails if fewer than n characters remain or
// any of them is not a digit, and it leaves out untouched on failure.
bool ParseDigits(std::string_view s, std::size_t pos, std::size_t n, unsigned& out) {
  if (pos + n > s.size()) return false;
  unsigned v = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::int32_t LocalOffsetAt(std::int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Relies on the POSIX localtime_r and the tm_gmtoff extension. If conversion fails, the offset
  // falls back to UTC.
  if (localtime_r(&t, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

Time Time::FromUnix(std::int64_t seconds, std::int32_t nanoseconds, std::int32_t offset) {
  Time t;
  // Normalizes the fraction, so nanoseconds of -100 give carry -1, one second less and nsec
  // 999999900.
  std::int64_t carry = FloorDiv(nanoseconds, kNanos);
  t.sec_ = seconds + carry;
  t.nsec_ = static_cast<std::int32_t>(nanoseconds - carry * kNanos);
  t.offset_ = offset;
  return t;
}

Time Time::FromSysTime(std::chrono::system_clock::time_point tp) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch()).count();
  // Floor division keeps pre-epoch times with a non-negative fraction: -1 ns becomes second -1
  // plus 999999999 ns.
  std::int64_t sec = FloorDiv(ns, kNanos);
  return FromUnix(sec, static_cast<std::int32_t>(ns - sec * kNanos), 0);
}

Time Time::Now() {
  Time t = FromSysTime(std::chrono::system_clock::now());
  t.offset_ = LocalOffsetAt(t.sec_);
  return t;
}

Time Time::Local() const { return In(LocalOffsetAt(sec_)); }

Time Time::Add(std::chrono::nanoseconds d) const {
  std::int64_t total = d.count();
  // Splits d into whole seconds and a remainder in 0..999999999. Adding that remainder to nsec_
  // stays under 2e9, which fits int32, and FromUnix carries the excess. For example, 100.9 s plus
  // 200 ms gives nsec 1100000000, which becomes 101.1 s.
  std::int64_t sec = FloorDiv(total, kNanos);
  return FromUnix(sec_ + sec, nsec_ + static_cast<std::int32_t>(total - sec * kNanos), offset_);
}

Time Time::Truncate(std::chrono::nanoseconds unit) const {
  if (unit.count() <= 1) return *this;
  Time t = *this;
  // Only the fraction changes. For a unit of one second or more, nsec_ is below the unit, so the
  // whole fraction is cleared and the seconds stay as they are.
  t.nsec_ -= static_cast<std::int32_t>(nsec_ % unit.count());
  return t;
}

Time::Civil Time::ToCivil() const {
  std::int64_t local = sec_ + offset_;
  // Floor division keeps rem in 0..86399 for instants before 1970, so second -1 at offset 0 gives
  // day -1 and rem 86399, that is 1969-12-31 23:59:59.
  std::int64_t day = FloorDiv(local, 86400);
  std::int64_t rem = local - day * 86400;
  std::chrono::year_month_day ymd{sys_days{days{day}}};
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<unsigned>(ymd.month());
  c.day = static_cast<unsigned>(ymd.day());
  c.hour = static_cast<unsigned>(rem / 3600);
  c.minute = static_cast<unsigned>(rem % 3600 / 60);
  c.second = static_cast<unsigned>(rem % 60);
  c.nanosecond = nsec_;
  return c;
}

Time Time::FromCivil(const Civil& c, std::int32_t offset) {
  std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(c.year)},
                                  std::chrono::month{c.month}, std::chrono::day{c.day}};
  // The date is not checked here, and ParseRFC3339 validates it before calling.
  std::int64_t day = sys_days{ymd}.time_since_epoch().count();
  std::int64_t local = day * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  // Subtracting the offset turns local wall time into UTC: 12:00 at +01:00 becomes 11:00Z.
  return FromUnix(local - offset, c.nanosecond, offset);
}

Result<std::string> Time::FormatRFC3339Nano() const {
  Civil c = ToCivil();
  if (c.year < 0 || c.year > 9999) return Fail("year outside of range [0,9999]");
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", c.year, c.month, c.day,
                                c.hour, c.minute, c.second);
  if (c.nanosecond != 0) {
    // Zero-padding to nine digits and then dropping trailing zeros turns 120000 ns into "00012".
    std::string frac = fmt::format("{:09d}", c.nanosecond);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += '.';
    out += frac;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    std::int32_t off = offset_ < 0 ? -offset_ : offset_;
    // Only hours and minutes of the offset are written, so any leftover seconds of the offset are
    // dropped. -19800 s gives "-05:30".
    out += fmt::format("{}{:02d}:{:02d}", offset_ < 0 ? '-' : '+', off / 3600, off % 3600 / 60);
  }
  return out;
}

Result<Time> Time::ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Failf("parsing time \"{}\" as RFC 3339: cannot parse", std::string(s)); };
  unsigned year, month, day, hour, minute, second;
  // The minimum length of 20 is the 19-character date and time plus at least "Z". The later index
  // checks are within bounds because this size test is evaluated first.
  if (!ParseDigits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !ParseDigits(s, 5, 2, month) ||
      s[7] != '-' || !ParseDigits(s, 8, 2, day) || s[10] != 'T' || !ParseDigits(s, 11, 2, hour) ||
      s[13] != ':' || !ParseDigits(s, 14, 2, minute) || s[16] != ':' ||
      !ParseDigits(s, 17, 2, second)) {
    return bad();
  }
  std::size_t pos = 19;
  std::int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    std::int64_t scale = kNanos;
    std::int64_t value = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are consumed but ignored. Each kept digit divides scale by ten, so
      // ".5" gives value 5 times scale 100000000, that is 500000000 ns.
      if (pos - start < 9) {
        value = value * 10 + (s[pos] - '0');
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return bad();
    nanos = static_cast<std::int32_t>(value * scale);
  }
  std::int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    unsigned oh, om;
    // The offset must be exactly sign, two digits, a colon and two digits, at most 23:59, so
    // "+0100" is refused.
    if (!ParseDigits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
        !ParseDigits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  // Any text after the zone is refused.
  if (pos != s.size()) return bad();
  std::chrono::year_month_day ymd{std::chrono::year{static_cast<int>(year)},
                                  std::chrono::month{month}, std::chrono::day{day}};
  // Syntax errors and calendar errors get different messages. Leap second 60 and dates such as
  // February 30 fail here.
  if (!ymd.ok() || hour > 23 || minute > 59 || second > 59) {
    return Failf("parsing time \"{}\": value out of range", std::string(s));
  }
  return FromCivil(Civil{year, month, day, hour, minute, second, nanos}, offset);
}

}  // namespace quarn
