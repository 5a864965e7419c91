/*
 * Checks the signature helpers against fixed expected strings: the percentEncode table, signing
 * keys, a sample launch from the fixture, and a table of base strings that vary the body, query,
 * host and proxy headers. Requests come from LaunchRequest and their forms from ParseForm through
 * MustParse, so the tests also follow the form's ordering rules.
 */
#include "oauth/signature.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/crypto.hpp"
#include "oauth/form.hpp"

namespace quarn::oauth {
namespace {

#include "oauth/testdata/launch_fixture.inc"

// Sets path, raw_path and target to the same value with a URL-encoded body; the host defaults to
// tool.example.org.
http::Request LaunchRequest(std::string body, std::string host = "tool.example.org") {
  http::Request r;
  r.method = "POST";
  r.path = "/lti/launch";
  r.raw_path = "/lti/launch";
  r.target = "/lti/launch";
  r.host = std::move(host);
  r.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  r.body = std::move(body);
  return r;
}

// A parse failure is recorded without stopping the test, and an empty Form is returned in its
// place.
Form MustParse(const http::Request& r) {
  auto form = ParseForm(r);
  EXPECT_TRUE(form.has_value()) << form.error().message();
  return form.value_or(Form{});
}

TEST(PercentEncodeTest, Table) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"line\nfeed", "line%0Afeed"},
      {"\xC3\xA9", "%C3%A9"},
      {"a+b", "a%2Bb"},
      {"a&b=c", "a%26b%3Dc"},
      {"/:?#[]@!$'()*,;%", "%2F%3A%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%25"},
      {std::string("\0\x7f\xff", 3), "%00%7F%FF"},
  };
  for (const auto& c : cases) EXPECT_EQ(percentEncode(c.in), c.want) << c.in;
}

TEST(SigningKeyTest, SecretsArePercentEncoded) {
  EXPECT_EQ(generateSigningKey("secret", ""), "secret&");
  // An "&" inside a secret is escaped to "%26", so only the separator stays a bare "&".
  EXPECT_EQ(generateSigningKey("a&b", "t&k"), "a%26b&t%26k");
  EXPECT_EQ(generateSigningKey("sp ce", "é"), "sp%20ce&%C3%A9");
}

TEST(SignatureTest, SampleCanvasLaunchReproducesBaseStringAndSignature) {
  auto r = LaunchRequest(kSampleBody);
  Form form = MustParse(r);
  EXPECT_EQ(generateSignatureBaseString(r, form), kSampleBaseString);
  EXPECT_EQ(generateSigningKey(kSampleSecret, ""), "group-tool-shared-secret&");
  EXPECT_EQ(generateOAuthSignature(r, form, kSampleSecret, ""), kSampleSignature);
  // The signature computed from the parsed sample equals the one the sample carried.
  EXPECT_EQ(form.Get("oauth_signature"), kSampleSignature);
}

TEST(SignatureTest, SignatureIsBase64OfHmacSha1) {
  auto r = LaunchRequest("a=1");
  Form form = MustParse(r);
  std::string sig = generateOAuthSignature(r, form, "s&x", "t");
  // A 20-byte HMAC-SHA1 digest encodes to 28 Base64 characters. The key shows the "&" in "s&x"
  // escaped.
  EXPECT_EQ(sig.size(), 28u);
  EXPECT_EQ(
      sig, crypto::Base64Encode(crypto::HmacSha1("s%26x&t", generateSignatureBaseString(r, form))));
}

struct BaseCase {
  const char* name;
  std::string body;
  std::string host;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string query;
  std::string want;
};

TEST(SignatureBaseStringTest, Table) {
  // First case traced: "b=a+b" decodes to "a b", becomes "a%20b" in the parameter string, then
  // "a%2520b" after the second encoding.
  const BaseCase cases[] = {
      {"space, line feed and e-acute in values",
       "b=a+b&c=x%0Ay&a=%C3%A9",
       "tool.example.org",
       {},
       "",
       "POST&https%3A%2F%2Ftool.example.org%2Flti%2Flaunch&a%3D%25C3%25A9%26b%3Da%2520b%26c%3Dx%"
       "250Ay"},
      {"repeated name: first value only",
       "x=1&x=2&y=3",
       "tool.example.org",
       {},
       "",
       "POST&https%3A%2F%2Ftool.example.org%2Flti%2Flaunch&x%3D1%26y%3D3"},
      {"query joins body, body first",
       "x=body",
       "tool.example.org",
       {},
       "x=query&q=1",
       "POST&https%3A%2F%2Ftool.example.org%2Flti%2Flaunch&q%3D1%26x%3Dbody"},
      {"oauth_signature left out, empty value kept",
       "oauth_signature=abc&e=&z=1",
       "tool.example.org",
       {},
       "",
       "POST&https%3A%2F%2Ftool.example.org%2Flti%2Flaunch&e%3D%26z%3D1"},
      {"names sorted by bytes before encoding",
       "b=1&B=2&a_b=3&a-b=4&%C3%A9=5",
       "tool.example.org",
       {},
       "",
       "POST&https%3A%2F%2Ftool.example.org%2Flti%2Flaunch&B%3D2%26a-b%3D4%26a_b%3D3%26b%3D1%26%"
       "25C3%25A9%3D5"},
      {"X-Forwarded-Proto sets the scheme",
       "a=1",
       "tool.example.org",
       {{"X-Forwarded-Proto", "http"}},
       "",
       "POST&http%3A%2F%2Ftool.example.org%2Flti%2Flaunch&a%3D1"},
      {"port in Host stays, host case kept",
       "a=1",
       "Tool.Example.org:8443",
       {},
       "",
       "POST&https%3A%2F%2FTool.Example.org%3A8443%2Flti%2Flaunch&a%3D1"},
      {"default port is not removed",
       "a=1",
       "tool.example.org:443",
       {},
       "",
       "POST&https%3A%2F%2Ftool.example.org%3A443%2Flti%2Flaunch&a%3D1"},
      {"App Engine hostname header replaces the host",
       "a=1",
       "internal:8080",
       {{"X-Appengine-Default-Version-Hostname", "app.example.com"}},
       "",
       "POST&https%3A%2F%2Fapp.example.com%2Flti%2Flaunch&a%3D1"},
      {"empty headers fall back",
       "a=1",
       "tool.example.org",
       {{"X-Forwarded-Proto", ""}, {"X-Appengine-Default-Version-Hostname", ""}},
       "",
       "POST&https%3A%2F%2Ftool.example.org%2Flti%2Flaunch&a%3D1"},
  };
  for (const auto& c : cases) {
    auto r = LaunchRequest(c.body, c.host);
    // The query is set after construction; ParseForm in MustParse appends its values after the
    // body's.
    r.raw_query = c.query;
    for (const auto& [k, v] : c.headers) r.headers.Set(k, v);
    // Among the cases, sorting on raw bytes puts "B" (0x42) before "a-b", "-" before "_", and the
    // two-byte name starting 0xC3 last.
    EXPECT_EQ(generateSignatureBaseString(r, MustParse(r)), c.want) << c.name;
  }
}

TEST(SignatureBaseStringTest, MethodUpperCasedAndPathDecoded) {
  http::Request r = LaunchRequest("");
  r.method = "post";
  r.path = "/lti/la unch";
  r.raw_path = "/lti/la%20unch";
  // r.path, not raw_path, enters the base URL. An empty form leaves the parameter part empty after
  // the last "&".
  EXPECT_EQ(generateSignatureBaseString(r, Form{}),
            "POST&https%3A%2F%2Ftool.example.org%2Flti%2Fla%20unch&");
}

}  // namespace
}  // namespace quarn::oauth
