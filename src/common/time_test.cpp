/*
 * Checks Time against fixed RFC 3339 texts in both directions, along with its zero value,
 * arithmetic and local-zone lookup.
 */
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace quarn {
namespace {

TEST(TimeTest, ZeroValue) {
  Time zero;
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.FormatRFC3339Nano().value(), "0001-01-01T00:00:00Z");
  auto parsed = Time::ParseRFC3339("0001-01-01T00:00:00Z");
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(parsed->IsZero());
}

TEST(TimeTest, FormatTable) {
  const std::int64_t noon = 1588334400;  // 2020-05-01T12:00:00Z
  struct Case {
    Time t;
    const char* want;
  };
  // Each case must format to want and parse back to a Time equal under ==, which also compares the
  // offset. noon - 3600 shown at +01:00 therefore reads 12:00:00+01:00 and round-trips with offset
  // 3600.
  const Case cases[] = {
      {Time::FromUnix(noon, 500'000'000), "2020-05-01T12:00:00.5Z"},
      {Time::FromUnix(noon - 3600, 0, 3600), "2020-05-01T12:00:00+01:00"},
      {Time::FromUnix(noon, 0, -(5 * 3600 + 30 * 60)), "2020-05-01T06:30:00-05:30"},
      {Time::FromUnix(noon, 123'456'789), "2020-05-01T12:00:00.123456789Z"},
      {Time::FromUnix(noon, 120'000), "2020-05-01T12:00:00.00012Z"},
      {Time::FromUnix(0), "1970-01-01T00:00:00Z"},
      {Time::FromUnix(-1, 999'999'999), "1969-12-31T23:59:59.999999999Z"},
  };
  for (const auto& c : cases) {
    auto got = c.t.FormatRFC3339Nano();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.want);
    auto back = Time::ParseRFC3339(c.want);
    ASSERT_TRUE(back) << c.want;
    EXPECT_EQ(*back, c.t) << c.want;
  }
}

TEST(TimeTest, YearOutOfRangeFails) {
  Time far = Time::FromCivil({10000, 1, 1, 0, 0, 0, 0}, 0);
  EXPECT_FALSE(far.FormatRFC3339Nano().has_value());
}

TEST(TimeTest, ParseRejects) {
  // Rejected inputs include a missing zone, a space separator, month 13, February 30, hour 24, an
  // empty fraction, an offset without a colon, trailing text and a non-digit year.
  for (const char* bad :
       {"", "2020-05-01", "2020-05-01T12:00:00", "2020-05-01 12:00:00Z", "2020-13-01T12:00:00Z",
        "2020-02-30T12:00:00Z", "2020-05-01T24:00:00Z", "2020-05-01T12:00:00.Z",
        "2020-05-01T12:00:00+0100", "2020-05-01T12:00:00Zjunk", "x020-05-01T12:00:00Z"}) {
    EXPECT_FALSE(Time::ParseRFC3339(bad).has_value()) << bad;
  }
}

TEST(TimeTest, ArithmeticAndLocal) {
  Time t = Time::FromUnix(100, 900'000'000);
  EXPECT_EQ(t.Add(std::chrono::milliseconds(200)), Time::FromUnix(101, 100'000'000));
  // 100.9 s minus 101 s is -0.1 s, which is held as second -1 plus 900000000 ns.
  EXPECT_EQ(t.Add(std::chrono::seconds(-101)), Time::FromUnix(-1, 900'000'000));
  // 900 ms modulo 500 ms is 400 ms, so the fraction truncates to 500 ms.
  EXPECT_EQ(t.Truncate(std::chrono::milliseconds(500)), Time::FromUnix(100, 500'000'000));
  EXPECT_TRUE(t.In(7200).Equal(t));
  EXPECT_LT(t, t.Add(std::chrono::nanoseconds(1)));
  Time now = Time::Now();
  // Now shows the instant at the local offset that LocalOffsetAt reports for the same second.
  EXPECT_EQ(now.Offset(), LocalOffsetAt(now.Unix()));
}

}  // namespace
}  // namespace quarn
