/*
 * Checks ParseConfig and ReadConfig against the key rules declared with them. One test fills every
 * field from a complete document. A table-driven test runs small documents through the matching,
 * skipping and type rules and compares only the salt and the course id. A last test checks the
 * error text for a file that cannot be opened. ParseConfig is used wherever the input can stay in
 * memory, so only that last test touches the file system.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

namespace quarn {
namespace {

// Each key gets a value distinct from the others, so a key read into the wrong field shows up as a
// mismatch.
TEST(ConfigTest, ReadsEveryKey) {
  auto c = ParseConfig(R"({
    "oauth": {"consumer_key": "key", "consumer_secret": "secret"},
    "https": {"cert_path": "cert.pem", "key_path": "key.pem", "addr": ":8443"},
    "canvas": {"base_url": "https://c/api/v1", "client_id": "1", "client_secret": "s",
               "auth_url": "https://c/auth", "token_url": "https://c/token",
               "redirect_url": "https://t/lti/checkOAuth2"},
    "db": {"urn": "u:p@tcp(h:1)/d", "token_key": "k"},
    "educational_resources": {"course_id": 42},
    "session": {"salt": " salt "}
  })");
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(c->OAuth.ConsumerKey, "key");
  EXPECT_EQ(c->OAuth.ConsumerSecret, "secret");
  EXPECT_EQ(c->HTTPS.CertPath, "cert.pem");
  EXPECT_EQ(c->HTTPS.KeyPath, "key.pem");
  EXPECT_EQ(c->HTTPS.Addr, ":8443");
  EXPECT_EQ(c->Canvas.BaseURL, "https://c/api/v1");
  EXPECT_EQ(c->Canvas.ClientID, "1");
  EXPECT_EQ(c->Canvas.ClientSecret, "s");
  EXPECT_EQ(c->Canvas.AuthURL, "https://c/auth");
  EXPECT_EQ(c->Canvas.TokenURL, "https://c/token");
  EXPECT_EQ(c->Canvas.RedirectURL, "https://t/lti/checkOAuth2");
  EXPECT_EQ(c->DB.URN, "u:p@tcp(h:1)/d");
  EXPECT_EQ(c->DB.TokenKey, "k");
  EXPECT_EQ(c->EducationalResources.CourseID, 42);
  EXPECT_EQ(c->Session.Salt, " salt ");  // used exactly as written
}

TEST(ConfigTest, Rules) {
  struct Case {
    const char* name;
    const char* text;
    bool ok;
    // Expected values for cases that succeed; left at their defaults they assert that the field
    // stayed empty or zero, as for "{}" or a null salt.
    std::string salt = "";
    std::int64_t course = 0;
  };
  // In the ordering cases, "Salt" followed by "salt" yields "b", the exact match, even though it
  // comes second. With "salt" followed by "SALT", the later case-insensitive key replaces the
  // exact one and the result is "a". The too-large course id is one past the int64 maximum, so the
  // parse must fail rather than wrap.
  const Case cases[] = {
      {"empty object", "{}", true},
      {"null document", "null", true},
      {"absent sections stay empty", R"({"session": {}})", true},
      {"other capitalisation", R"({"SESSION": {"SALT": "x"}})", true, "x"},
      {"exact match preferred", R"({"session": {"Salt": "a", "salt": "b"}})", true, "b"},
      {"later key wins", R"({"session": {"salt": "b", "SALT": "a"}})", true, "a"},
      {"unknown keys skipped", R"({"x": [1, {"y": 2}], "session": {"salt": "s", "z": 1}})", true,
       "s"},
      {"trailing text ignored", R"({"session": {"salt": "s"}} trailing {garbage)", true, "s"},
      {"null leaves empty", R"({"session": {"salt": null}})", true},
      {"course id", R"({"educational_resources": {"course_id": 7}})", true, "", 7},
      {"negative course id", R"({"educational_resources": {"course_id": -7}})", true, "", -7},
      {"course id as string", R"({"educational_resources": {"course_id": "7"}})", false},
      {"course id fraction", R"({"educational_resources": {"course_id": 7.5}})", false},
      {"course id too large", R"({"educational_resources": {"course_id": 9223372036854775808}})",
       false},
      {"number for string", R"({"session": {"salt": 5}})", false},
      {"object for string", R"({"session": {"salt": {}}})", false},
      {"section not object", R"({"session": "x"})", false},
      {"array document", "[]", false},
      {"empty", "", false},
      {"not json", "salt=x", false},
      {"unterminated", R"({"session": {"salt": "x"})", false},
  };
  for (const auto& c : cases) {
    auto got = ParseConfig(c.text);
    // ASSERT stops the whole test at the first case whose success or failure is wrong, printing
    // its name and any error text.
    ASSERT_EQ(got.has_value(), c.ok) << c.name << ": " << (got ? "" : got.error().message());
    // Field values are compared only for documents that parsed; a failing case checks nothing
    // beyond the failure itself.
    if (!got) continue;
    EXPECT_EQ(got->Session.Salt, c.salt) << c.name;
    EXPECT_EQ(got->EducationalResources.CourseID, c.course) << c.name;
  }
}

// The expected message joins the path with the C library's text for a missing file, so it depends
// on that library's wording.
TEST(ConfigTest, MissingFileNamesTheFile) {
  auto got = ReadConfig("/nonexistent/quarn.json");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "open /nonexistent/quarn.json: No such file or directory");
}

}  // namespace
}  // namespace quarn
