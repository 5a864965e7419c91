#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/time.hpp"

namespace date {
class time_zone;
}

namespace quarn::datastore {

// The time zone in which DATETIME values are written and read: UTC, the process's local
// zone, or a zone of the system's time zone database by its IANA name.
class Zone {
 public:
  Zone() = default;  // UTC
  static Zone UTC() { return Zone(); }
  static Zone Local();
  // "UTC", "Local" or an IANA name such as "Europe/Berlin".
  static Result<Zone> Named(std::string_view name);

  const std::string& name() const { return name_; }

  // Offset east of UTC at the given instant.
  std::int32_t OffsetAt(std::int64_t unix_seconds) const;
  // The instant shown in this zone.
  Time Show(const Time& t) const { return t.In(OffsetAt(t.Unix())); }
  // The instant that the wall-clock time names in this zone. Of two instants that share a
  // wall-clock time (clocks set back) the earlier; a skipped time (clocks set forward) is
  // read with the offset before the change, so it lands as far past the change.
  Time FromCivil(const Time::Civil& civil) const;

 private:
  enum class Kind { kUTC, kLocal, kNamed };
  Kind kind_ = Kind::kUTC;
  const date::time_zone* tz_ = nullptr;
  std::string name_ = "UTC";
};

}  // namespace quarn::datastore
