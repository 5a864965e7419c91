/*
 * Tests for the JSON reply helpers, the per-record key tables and ParseID. Most checks are tables
 * of labelled cases: each row pairs an actual result with the expected text, and a single loop
 * compares them. Writing goes through writeJSON or writeCreated on a fresh response. Reading goes
 * through decodeJSON on literal bodies.
 */
#include "api/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "canvas/user.hpp"

namespace quarn::api {
namespace {

// Runs the value through writeJSON with an empty request and checks the 200 status and JSON
// content type, so each table row only has to compare body text.
template <class T>
std::string Indented(const T& v) {
  http::Request r;
  http::Response w;
  writeJSON(w, r, v);
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.headers.Get("Content-Type"), "application/json");
  return w.body;
}

// The offset is in seconds east of UTC: 7200 is written as +02:00, and -(5*3600+30*60) as -05:30.
Time At(std::int64_t unix, std::int32_t nanos, std::int32_t offset) {
  return Time::FromUnix(unix, nanos, offset);
}

TEST(APIRecordsJSON, WritingTable) {
  Group g{12, "Projects: Team 3", 31, "Ada", true};
  // With leader id 0, an empty leader name and locked false, those keys are all omitted, so only
  // "id" and "name" are left.
  Group unlocked{12, "Team", 0, "", false};
  // LaunchInfo fields carry no kOmitEmpty, so an empty course name and false are still written.
  LaunchInfo empty_name{5, 7, "", false};
  // Time fields have no omit flag, so the zero time is written as 0001-01-01T00:00:00Z instead of
  // being dropped.
  Approval zero_date{4, Time()};
  Verification v{9, "Grace <admin> & co", At(1700000000, 500, 7200)};
  Verification negative{9, "", At(1700000000, 0, -(5 * 3600 + 30 * 60))};
  RoleDefinition def{3, "Scribe", "writes\nthings", -2};
  Role role{0, 8, 3};
  // An absent list and an empty list both omit "items", yet at top level an absent list writes
  // null and an empty one writes [].
  EducationalResourceModule no_items{"Week 1", std::nullopt};
  EducationalResourceModule empty_items{"Week 2", std::vector<EducationalResourceItem>{}};
  EducationalResourceModule items{
      "Week 3", std::vector<EducationalResourceItem>{{"Intro", "Page", "https://c/p?a=1&b=2"},
                                                     {"Header", "SubHeader", ""}}};
  struct Case {
    const char* label;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"group", Indented(g),
       "{\n  \"id\": 12,\n  \"name\": \"Projects: Team 3\",\n  \"group_leader_id\": 31,\n"
       "  \"group_leader_name\": \"Ada\",\n  \"locked\": true\n}"},
      {"unlocked group without leader", Indented(unlocked),
       "{\n  \"id\": 12,\n  \"name\": \"Team\"\n}"},
      {"all omitted", Indented(Group{}), "{}"},
      {"launch info keeps every key", Indented(empty_name),
       "{\n  \"user_id\": 5,\n  \"course_id\": 7,\n  \"course_name\": \"\",\n"
       "  \"is_instructor\": false\n}"},
      {"zero time", Indented(zero_date),
       "{\n  \"user_id\": 4,\n  \"approve_date\": \"0001-01-01T00:00:00Z\"\n}"},
      {"offset, fraction and escapes", Indented(v),
       "{\n  \"user_id\": 9,\n  \"user_name\": \"Grace \\u003cadmin\\u003e \\u0026 co\",\n"
       "  \"verify_date\": \"2023-11-15T00:13:20.0000005+02:00\"\n}"},
      {"negative offset", Indented(negative),
       "{\n  \"user_id\": 9,\n  \"verify_date\": \"2023-11-14T16:43:20-05:30\"\n}"},
      {"role definition", Indented(def),
       "{\n  \"id\": 3,\n  \"name\": \"Scribe\",\n  \"desc\": \"writes\\nthings\",\n"
       "  \"weight\": -2\n}"},
      {"role", Indented(role), "{\n  \"user_id\": 8,\n  \"role_definition_id\": 3\n}"},
      {"contract", Indented(Contract{"a\xff"}), "{\n  \"body\": \"a\\ufffd\"\n}"},
      {"empty contract", Indented(Contract{}), "{}"},
      {"empty list", Indented(std::vector<Approval>{}), "[]"},
      {"absent list", Indented(std::optional<std::vector<EducationalResourceModule>>{}), "null"},
      {"modules", Indented(std::vector<EducationalResourceModule>{no_items, empty_items, items}),
       "[\n  {\n    \"name\": \"Week 1\"\n  },\n  {\n    \"name\": \"Week 2\"\n  },\n"
       "  {\n    \"name\": \"Week 3\",\n    \"items\": [\n      {\n        \"title\": \"Intro\",\n"
       "        \"type\": \"Page\",\n        \"url\": \"https://c/p?a=1\\u0026b=2\"\n      },\n"
       "      {\n        \"title\": \"Header\",\n        \"type\": \"SubHeader\"\n      }\n"
       "    ]\n  }\n]"},
      {"canvas users keep both keys", Indented(std::vector<canvas::User>{{0, ""}, {5, "Bo"}}),
       "[\n  {\n    \"id\": 0,\n    \"name\": \"\"\n  },\n  {\n    \"id\": 5,\n"
       "    \"name\": \"Bo\"\n  }\n]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.got, c.want) << c.label;
  }
}

TEST(APIRecordsJSON, WriterFailureIs500) {
  http::Request r;
  http::Response w;
  // A year of 10000 cannot be written as RFC 3339. The writer's error becomes a 500 reply with
  // plain text whose message mentions the year.
  Approval a{1, Time::FromCivil({.year = 10000}, 0)};
  writeJSON(w, r, a);
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_NE(w.body.find("year"), std::string::npos) << w.body;
}

TEST(APIRecordsJSON, CreatedReplyIsCompactWithLineBreak) {
  http::Response w;
  writeCreated(w, RoleDefinition{14, "Lead", "", 1});
  EXPECT_EQ(w.status, 201);
  EXPECT_FALSE(w.headers.Has("Content-Type"));
  EXPECT_EQ(w.body, "{\"id\":14,\"name\":\"Lead\",\"weight\":1}\n");

  http::Response bad;
  // Year -1 also fails to encode. writeCreated has already set 201 and only logs the failure, so
  // the body stays empty.
  writeCreated(bad, Approval{1, Time::FromCivil({.year = -1}, 0)});
  EXPECT_EQ(bad.status, 201);
  EXPECT_EQ(bad.body, "");
}

TEST(APIRecordsJSON, Reading) {
  // Key matching ignores case ("Body", "DESC"), unknown keys are skipped, and null leaves the
  // field empty. A value of the wrong JSON type fails the decode.
  auto c = decodeJSON<Contract>(R"({"Body": "capital"})");
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->Body, "capital");
  EXPECT_EQ(decodeJSON<Contract>(R"({"other": 1})")->Body, "");
  EXPECT_EQ(decodeJSON<Contract>(R"({"body": null})")->Body, "");
  EXPECT_FALSE(decodeJSON<Contract>(R"({"body": 5})").has_value());

  // Only the first JSON value is read, so the trailing " x" is ignored.
  auto d = decodeJSON<RoleDefinition>(R"({"name":"n","DESC":"d","weight":3,"id":99} x)");
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->ID, 99);
  EXPECT_EQ(d->Desc, "d");
  EXPECT_EQ(d->Weight, 3);
  EXPECT_FALSE(decodeJSON<RoleDefinition>(R"({"weight":"3"})").has_value());
  EXPECT_FALSE(decodeJSON<RoleDefinition>(R"({"weight":3.5})").has_value());

  auto role = decodeJSON<Role>(R"({"user_id": 8, "role_definition_id": 3})");
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(role->UserID, 8);
  EXPECT_EQ(role->RoleDefinitionID, 3);

  auto a = decodeJSON<Approval>(R"({"user_id": 2, "approve_date": "2024-01-02T03:04:05+01:00"})");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a->ApproveDate.FormatRFC3339Nano(), "2024-01-02T03:04:05+01:00");
  // A date without a time and offset is not RFC 3339 and is rejected.
  EXPECT_FALSE(decodeJSON<Approval>(R"({"approve_date": "2024-01-02"})").has_value());
  EXPECT_TRUE(decodeJSON<Verification>("{}")->VerifyDate.IsZero());

  EXPECT_TRUE(*decodeJSON<bool>("true"));
  EXPECT_FALSE(*decodeJSON<bool>("false"));
  // A JSON null decodes to false. Quoted text and numbers are rejected, and an empty body gives
  // the error "EOF".
  EXPECT_FALSE(*decodeJSON<bool>("null"));
  EXPECT_FALSE(decodeJSON<bool>("\"true\"").has_value());
  EXPECT_FALSE(decodeJSON<bool>("1").has_value());
  EXPECT_EQ(decodeJSON<bool>("").error().message(), "EOF");
}

TEST(ParseID, Table) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* in;
    std::int64_t want;
  };
  // "18446744073709551616x": 1844674407370955161*10+6 exceeds the uint64 maximum of ...615, so
  // reading stops with kMax before reaching 'x'. "9223372036854775808x" still fits in uint64, so
  // the 'x' is reached and gives 0.
  const Case cases[] = {
      {"0", 0},
      {"42", 42},
      {"007", 7},
      {"+5", 5},
      {"-12", -12},
      {"", 0},
      {"-", 0},
      {"+", 0},
      {"abc", 0},
      {"12a", 0},
      {" 1", 0},
      {"1 ", 0},
      {"1_000", 0},
      {"0x10", 0},
      {"9223372036854775807", kMax},
      {"9223372036854775808", kMax},
      {"-9223372036854775808", kMin},
      {"-9223372036854775809", kMin},
      {"99999999999999999999999", kMax},
      {"-99999999999999999999999", kMin},
      {"18446744073709551616x", kMax},
      {"9223372036854775808x", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseID(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace quarn::api
