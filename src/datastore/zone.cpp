#include "datastore/zone.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <chrono>
#include <exception>

namespace quarn::datastore {
namespace {

// Seconds of the wall-clock time as if it were UTC.
std::int64_t CivilSeconds(const Time::Civil& c) {
  return Time::FromCivil({c.year, c.month, c.day, c.hour, c.minute, c.second, 0}, 0).Unix();
}

}  // namespace

Zone Zone::Local() {
  Zone z;
  z.kind_ = Kind::kLocal;
  z.name_ = "Local";
  return z;
}

Result<Zone> Zone::Named(std::string_view name) {
  if (name == "UTC" || name.empty()) return UTC();
  if (name == "Local") return Local();
  try {
    Zone z;
    z.tz_ = date::locate_zone(name);
    z.kind_ = Kind::kNamed;
    z.name_ = std::string(name);
    return z;
  } catch (const std::exception&) {
    return Failf("unknown time zone {}", name);
  }
}

std::int32_t Zone::OffsetAt(std::int64_t unix_seconds) const {
  switch (kind_) {
    case Kind::kUTC:
      return 0;
    case Kind::kLocal:
      return LocalOffsetAt(unix_seconds);
    case Kind::kNamed: {
      date::sys_seconds tp{std::chrono::seconds(unix_seconds)};
      return static_cast<std::int32_t>(tz_->get_info(tp).offset.count());
    }
  }
  return 0;
}

Time Zone::FromCivil(const Time::Civil& civil) const {
  const std::int64_t wall = CivilSeconds(civil);
  std::int32_t offset = 0;
  switch (kind_) {
    case Kind::kUTC:
      break;
    case Kind::kLocal: {
      // The offset that holds at the instant the wall-clock time names; twice, so that a
      // guess on the wrong side of a change is corrected.
      offset = LocalOffsetAt(wall);
      offset = LocalOffsetAt(wall - offset);
      break;
    }
    case Kind::kNamed: {
      date::local_seconds lt{std::chrono::seconds(wall)};
      auto info = tz_->get_info(lt);
      // Unique, or the earlier of two; for a skipped time the offset before the change,
      // which carries the time forward by the size of the jump.
      offset = static_cast<std::int32_t>(info.first.offset.count());
      break;
    }
  }
  Time t = Time::FromUnix(wall - offset, civil.nanosecond, 0);
  return t.In(OffsetAt(t.Unix()));
}

}  // namespace quarn::datastore
