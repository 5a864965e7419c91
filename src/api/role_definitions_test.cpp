/*
 * Checks RoleDefinition::isValid against a table of boundary cases and against JSON payloads
 * decoded with decodeJSON. The table expects names of 1 to 255 bytes, descriptions of up to 65535
 * bytes and any nonzero weight. Lengths are counted in bytes, not characters, and the ID plays no
 * part. The payload test first requires each body to decode, so a false result there comes from
 * the rule and not from a decode failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "api/json.hpp"
#include "api/records.hpp"

namespace quarn::api {
namespace {

// "ä" is two bytes in UTF-8.
std::string TwoByteChars(std::size_t n) {
  // The result is 2n bytes but only n characters; for example, TwoByteChars(127) is 254 bytes.
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += "\xC3\xA4";
  return s;
}

// Builds a definition field by field; id defaults to 0, so most cases leave it out.
RoleDefinition Def(std::string name, std::string desc, std::int64_t weight, std::int64_t id = 0) {
  RoleDefinition d;
  d.ID = id;
  d.Name = std::move(name);
  d.Desc = std::move(desc);
  d.Weight = weight;
  return d;
}

struct ValidityCase {
  const char* label;
  RoleDefinition def;
  bool valid;
};

class RoleDefinitionValidity : public ::testing::TestWithParam<ValidityCase> {};

TEST_P(RoleDefinitionValidity, FollowsByteLimitsAndWeight) {
  const auto& c = GetParam();
  EXPECT_EQ(c.def.isValid(), c.valid) << c.label;
}

// The multibyte cases separate bytes from characters. 127 two-byte chars plus one ASCII byte is
// 255 bytes and passes, while 128 two-byte chars is 256 bytes and fails, although both are far
// below 255 characters.
INSTANTIATE_TEST_SUITE_P(
    Table, RoleDefinitionValidity,
    ::testing::Values(ValidityCase{"plain", Def("Scribe", "writes minutes", 1), true},
                      ValidityCase{"empty name", Def("", "d", 1), false},
                      ValidityCase{"name 1 byte", Def("x", "", 1), true},
                      ValidityCase{"name 255 bytes", Def(std::string(255, 'n'), "", 1), true},
                      ValidityCase{"name 256 bytes", Def(std::string(256, 'n'), "", 1), false},
                      ValidityCase{"name 127 two-byte chars + 1 (255 bytes)",
                                   Def(TwoByteChars(127) + "n", "", 1), true},
                      ValidityCase{"name 128 two-byte chars (256 bytes)",
                                   Def(TwoByteChars(128), "", 1), false},
                      ValidityCase{"empty desc", Def("n", "", 1), true},
                      ValidityCase{"desc 65535 bytes", Def("n", std::string(65535, 'd'), 1), true},
                      ValidityCase{"desc 65536 bytes", Def("n", std::string(65536, 'd'), 1), false},
                      ValidityCase{"desc 32768 two-byte chars (65536 bytes)",
                                   Def("n", TwoByteChars(32768), 1), false},
                      ValidityCase{"weight 0 (also a missing weight)", Def("n", "", 0), false},
                      ValidityCase{"weight -1", Def("n", "", -1), true},
                      ValidityCase{"weight max", Def("n", "", INT64_MAX), true},
                      ValidityCase{"weight min", Def("n", "", INT64_MIN), true},
                      ValidityCase{"id plays no part", Def("n", "", 2, -5), true}),
    [](const ::testing::TestParamInfo<ValidityCase>& info) {
      // Names use the table index, because the labels hold spaces and other characters that gtest
      // does not accept in parameter names.
      return "Case" + std::to_string(info.index);
    });

// Payloads as the handlers read them: a missing key leaves the zero value, which the rule
// then judges.
TEST(RoleDefinitionPayload, MissingKeysAreZeroValues) {
  struct Case {
    const char* payload;
    bool valid;
  };
  // The last payload spells NAME and Weight in other cases and is still expected to be valid, so
  // keys match without regard to case; a null weight is expected to end up as 0, like a missing
  // one.
  const Case cases[] = {
      {R"({"name": "Scribe", "weight": 1})", true},
      {R"({"name": "Scribe"})", false},
      {R"({"name": "Scribe", "weight": null})", false},
      {R"({"name": "Scribe", "weight": -1})", true},
      {R"({"weight": 1})", false},
      {R"({"id": 7, "NAME": "Scribe", "Weight": 2})", true},
  };
  for (const auto& c : cases) {
    auto def = decodeJSON<RoleDefinition>(c.payload);
    // ASSERT stops at the first payload that fails to decode, so isValid is only ever judged on
    // decoded records.
    ASSERT_TRUE(def.has_value()) << c.payload << ": " << def.error().message();
    EXPECT_EQ(def->isValid(), c.valid) << c.payload;
  }
}

}  // namespace
}  // namespace quarn::api
