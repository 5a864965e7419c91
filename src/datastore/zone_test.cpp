/*
 * Checks Zone against the system time zone database. Show and FromCivil must turn instants and
 * wall-clock times into each other with the right offset, FromCivil must resolve the spring gap
 * and the autumn overlap, and Named must map names and report unknown ones.
 */
#include "datastore/zone.hpp"

#include <gtest/gtest.h>

namespace quarn::datastore {
namespace {

Time At(const char* rfc3339) { return *Time::ParseRFC3339(rfc3339); }

TEST(ZoneTest, ConvertsBothWays) {
  auto berlin = Zone::Named("Europe/Berlin");
  auto kolkata = Zone::Named("Asia/Kolkata");
  ASSERT_TRUE(berlin && kolkata);
  struct {
    const Zone* zone;
    const char* instant;
    Time::Civil civil;
    std::int32_t offset;
  } cases[] = {
      {&*berlin, "2026-01-15T11:00:00.123456Z", {2026, 1, 15, 12, 0, 0, 123456000}, 3600},
      {&*berlin, "2026-07-15T10:00:00Z", {2026, 7, 15, 12, 0, 0, 0}, 7200},
      {&*kolkata, "2026-07-15T06:30:00Z", {2026, 7, 15, 12, 0, 0, 0}, 19800},
  };
  // Each case is checked in both directions: the shown instant must have the expected hour,
  // nanoseconds and offset, and reading the civil time back must give the same instant with the
  // same offset. The first case also checks that nanoseconds survive the round trip.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instant);
    Time t = At(c.instant);
    Time shown = c.zone->Show(t);
    EXPECT_EQ(shown.Offset(), c.offset);
    auto civil = shown.ToCivil();
    EXPECT_EQ(civil.hour, c.civil.hour);
    EXPECT_EQ(civil.nanosecond, c.civil.nanosecond);
    Time back = c.zone->FromCivil(c.civil);
    EXPECT_TRUE(back.Equal(t));
    EXPECT_EQ(back.Offset(), c.offset);
  }
}

TEST(ZoneTest, ResolvesClockChanges) {
  auto berlin = Zone::Named("Europe/Berlin");
  ASSERT_TRUE(berlin);
  // 02:30 does not exist on 2026-03-29 (02:00 -> 03:00): read with +01:00, it is 03:30+02:00.
  Time skipped = berlin->FromCivil({2026, 3, 29, 2, 30, 0, 0});
  EXPECT_TRUE(skipped.Equal(At("2026-03-29T01:30:00Z")));
  // 02:30 happens twice on 2026-10-25: the earlier (+02:00) is taken.
  Time twice = berlin->FromCivil({2026, 10, 25, 2, 30, 0, 0});
  EXPECT_TRUE(twice.Equal(At("2026-10-25T00:30:00Z")));
}

TEST(ZoneTest, NamesZones) {
  // Named returns UTC() for an empty name, so the name reported is "UTC".
  EXPECT_EQ(Zone::Named("")->name(), "UTC");
  EXPECT_EQ(Zone::Named("UTC")->name(), "UTC");
  EXPECT_EQ(Zone::Named("Local")->name(), "Local");
  auto bad = Zone::Named("Nowhere/Town");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "unknown time zone Nowhere/Town");
  // UTC needs no database lookup; its offset is 0 at every instant.
  EXPECT_EQ(Zone::UTC().OffsetAt(1'700'000'000), 0);
}

}  // namespace
}  // namespace quarn::datastore
