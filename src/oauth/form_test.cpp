/*
 * Tests ParseForm and ParseQuery by building requests with Post and checking the Form they yield.
 * The cases cover body values coming ahead of query values, plus and percent decoding, and which
 * methods and Content-Types let the body be read. They also cover the size limit on the body and
 * which malformed inputs make parsing fail. ParseQuery is also tested on its own: it keeps the
 * good pairs and reports the first bad one.
 */
#include "oauth/form.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarn::oauth {
namespace {

// Builds a POST to /lti/launch. An empty content_type leaves the Content-Type header unset, and
// the table case "" relies on this to show that a body with no header is not read as a form.
http::Request Post(std::string body, std::string query = "",
                   std::string content_type = "application/x-www-form-urlencoded") {
  http::Request r;
  r.method = "POST";
  r.path = "/lti/launch";
  r.raw_query = std::move(query);
  if (!content_type.empty()) r.headers.Set("Content-Type", std::move(content_type));
  r.body = std::move(body);
  return r;
}

TEST(ParseFormTest, BodyValuesComeAheadOfQueryValues) {
  auto form = ParseForm(Post("a=body&b=2&a=body2", "a=query&c=3"));
  ASSERT_TRUE(form.has_value()) << form.error().message();
  EXPECT_EQ(form->Get("a"), "body");
  // The two body values keep their order and come first, then the one query value; Get above
  // returns only the first of the three.
  EXPECT_EQ(form->Values("a"), (std::vector<std::string>{"body", "body2", "query"}));
  EXPECT_EQ(form->Get("b"), "2");
  EXPECT_EQ(form->Get("c"), "3");
}

TEST(ParseFormTest, DecodesPlusAndPercentEscapes) {
  // Traced decodes: "Maria+Jensen" gives "Maria Jensen"; "a%2Bb%20c" gives "a+b c", because an
  // escaped plus stays a literal plus; "bare" with no "=" still adds the name with an empty value;
  // "=anon" adds the empty name.
  auto form = ParseForm(Post("name=Maria+Jensen&x=a%2Bb%20c&utf=%C3%A9&empty=&bare&=anon"));
  ASSERT_TRUE(form.has_value()) << form.error().message();
  EXPECT_EQ(form->Get("name"), "Maria Jensen");
  EXPECT_EQ(form->Get("x"), "a+b c");
  EXPECT_EQ(form->Get("utf"), "\xC3\xA9");
  EXPECT_TRUE(form->Has("empty"));
  EXPECT_EQ(form->Get("empty"), "");
  EXPECT_TRUE(form->Has("bare"));
  EXPECT_TRUE(form->Has(""));
  EXPECT_EQ(form->Get(""), "anon");
  EXPECT_FALSE(form->Has("absent"));
  EXPECT_EQ(form->Get("absent"), "");
  EXPECT_TRUE(form->Values("absent").empty());
}

TEST(ParseFormTest, SkipsEmptyPairs) {
  // Each empty pair between "&" signs adds nothing, so only "a" remains and the map holds one
  // name.
  auto form = ParseForm(Post("&&a=1&&", ""));
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->values().size(), 1u);
  EXPECT_EQ(form->Get("a"), "1");
}

TEST(ParseFormTest, BodyReadOnlyForUrlEncodedContentType) {
  struct Case {
    std::string content_type;
    bool body_read;
  } cases[] = {
      {"application/x-www-form-urlencoded", true},
      {"Application/X-WWW-Form-URLEncoded; charset=UTF-8", true},
      {"multipart/form-data; boundary=xyz", false},
      {"text/plain", false},
      {"", false},  // no Content-Type: the body is not a form
  };
  // The Content-Type match ignores letter case and parameters such as charset. Whatever the header
  // says, the query parameter q is still read.
  for (const auto& c : cases) {
    auto form = ParseForm(Post("oauth_consumer_key=k", "q=1", c.content_type));
    ASSERT_TRUE(form.has_value()) << c.content_type << ": " << form.error().message();
    EXPECT_EQ(form->Has("oauth_consumer_key"), c.body_read) << c.content_type;
    EXPECT_EQ(form->Get("q"), "1") << c.content_type;
  }
}

TEST(ParseFormTest, MultipartLaunchBodyIsNotRead) {
  std::string body =
      "--xyz\r\nContent-Disposition: form-data; "
      "name=\"oauth_consumer_key\"\r\n\r\nkey\r\n--xyz--\r\n";
  auto form = ParseForm(Post(body, "", "multipart/form-data; boundary=xyz"));
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->Get("oauth_consumer_key"), "");
  EXPECT_TRUE(form->empty());
}

TEST(ParseFormTest, BodyOnlyForPostPutPatch) {
  // GET, DELETE and HEAD leave the body unread even with a URL-encoded Content-Type, while the
  // query is still parsed.
  for (std::string method : {"GET", "DELETE", "HEAD"}) {
    auto r = Post("a=1", "b=2");
    r.method = method;
    auto form = ParseForm(r);
    ASSERT_TRUE(form.has_value());
    EXPECT_FALSE(form->Has("a")) << method;
    EXPECT_EQ(form->Get("b"), "2");
  }
  for (std::string method : {"PUT", "PATCH"}) {
    auto r = Post("a=1");
    r.method = method;
    EXPECT_EQ(ParseForm(r)->Get("a"), "1") << method;
  }
}

TEST(ParseFormTest, BodyLimitIsTenMebibytes) {
  // "a=" plus kMaxFormBodyBytes - 2 bytes is exactly the limit, 10,485,760 bytes, and is accepted.
  // Adding one byte below makes the body too large, and parsing fails.
  std::string at_limit = "a=" + std::string(kMaxFormBodyBytes - 2, 'x');
  ASSERT_EQ(at_limit.size(), 10'485'760u);
  auto ok = ParseForm(Post(at_limit));
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->Get("a").size(), kMaxFormBodyBytes - 2);

  auto too_large = ParseForm(Post(at_limit + "x"));
  EXPECT_FALSE(too_large.has_value());
}

TEST(ParseFormTest, MalformedInputIsRefused) {
  struct Case {
    const char* body;
    const char* query;
    const char* content_type;
  } cases[] = {
      {"a=%zz", "", "application/x-www-form-urlencoded"},
      {"a=%4", "", "application/x-www-form-urlencoded"},
      {"%=1", "", "application/x-www-form-urlencoded"},
      {"a=1;b=2", "", "application/x-www-form-urlencoded"},
      {"a=1", "b=%", "application/x-www-form-urlencoded"},
      {"a=1", "x;y=1", "application/x-www-form-urlencoded"},
      {"a=1", "", "application/"},
      {"a=1", "", "no slash"},
  };
  // Every case fails: a bad or cut-off escape in a value or name, a ";" separator in the body or
  // the query, or a Content-Type with no subtype or no slash.
  for (const auto& c : cases) {
    auto form = ParseForm(Post(c.body, c.query, c.content_type));
    EXPECT_FALSE(form.has_value()) << c.body << " ? " << c.query << " / " << c.content_type;
  }
}

TEST(ParseQueryTest, KeepsGoodPairsAndReportsFirstFault) {
  Form form;
  // Both "bad=%zz" and "x;y" are skipped. The message names the first fault's text, "%zz", while
  // "state" and "code" are kept.
  auto status = ParseQuery("state=abc&bad=%zz&code=1&x;y", form);
  ASSERT_FALSE(status.has_value());
  EXPECT_NE(status.error().message().find("%zz"), std::string::npos) << status.error().message();
  EXPECT_EQ(form.Get("state"), "abc");
  EXPECT_EQ(form.Get("code"), "1");
  EXPECT_FALSE(form.Has("bad"));
}

}  // namespace
}  // namespace quarn::oauth
