/*
 * Table-driven tests for the message helpers and the path functions they use: content sniffing,
 * case-insensitive headers, the plain-text error reply, redirects, reason phrases, and path
 * cleaning, escaping and decoding. Each table row is checked in a loop, and the failure message
 * names the row through its name or a SCOPED_TRACE.
 */
#include "http/message.hpp"

#include <gtest/gtest.h>

#include "http/path.hpp"

namespace quarn::http {
namespace {

TEST(DetectContentTypeTest, Table) {
  using namespace std::string_literals;
  struct Case {
    std::string name, body, want;
  };
  // Literals with the s suffix become std::string at full length, so bodies holding zero bytes are
  // not cut at the first zero.
  const Case cases[] = {
      {"empty", "", "text/plain; charset=utf-8"},
      {"doctype", "<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"doctype lower case", "<!doctype HTML>", "text/html; charset=utf-8"},
      {"html after white space", " \n\t<HtMl><bOdY>", "text/html; charset=utf-8"},
      {"paragraph", "<p>hi</p>", "text/html; charset=utf-8"},
      {"comment", "<!-- x -->", "text/html; charset=utf-8"},
      {"tag needs a terminator", "<pre>", "text/plain; charset=utf-8"},
      {"xml", "\n<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"pdf", "%PDF-1.4", "application/pdf"},
      {"png", "\x89PNG\x0D\x0A\x1A\x0A rest"s, "image/png"},
      {"jpeg", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"gif", "GIF89a...", "image/gif"},
      {"webp", "RIFF\x10\x00\x00\x00WEBPVP8 "s, "image/webp"},
      {"icon", "\x00\x00\x01\x00\x01"s, "image/x-icon"},
      {"woff2", "wOF2\x00\x01"s, "font/woff2"},
      {"gzip", "\x1F\x8B\x08\x00"s, "application/x-gzip"},
      {"zip", "PK\x03\x04"s, "application/zip"},
      {"wasm", "\x00\x61\x73\x6D\x01"s, "application/wasm"},
      {"utf-8 bom", "\xEF\xBB\xBFtext"s, "text/plain; charset=utf-8"},
      {"utf-16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"json text", "{\"a\": 1}", "text/plain; charset=utf-8"},
      {"utf-8 text",
       "gr\xC3\xBC\xC3\x9F"
       "e",
       "text/plain; charset=utf-8"},
      {"binary", "\x01\x02\x03"s, "application/octet-stream"},
      {"escape byte is text", "\x1B[1m", "text/plain; charset=utf-8"},
      {"binary only past 512 bytes", std::string(512, 'a') + "\x01"s, "text/plain; charset=utf-8"},
  };
  // The last row shows that a binary byte after the first 512 bytes is not examined, and the "tag
  // needs a terminator" row shows that a bare tag alone is not HTML.
  for (const auto& c : cases) {
    EXPECT_EQ(DetectContentType(c.body), c.want) << c.name;
  }
}

TEST(HeadersTest, CaseInsensitiveAccessKeepsOrder) {
  Headers h;
  h.Add("X-A", "1");
  h.Add("x-b", "2");
  // Two spellings of the same name are added so that Values and Set are checked across case.
  h.Add("X-a", "3");
  EXPECT_EQ(h.Get("x-A"), "1");
  EXPECT_EQ(h.Values("X-A"), (std::vector<std::string>{"1", "3"}));
  EXPECT_TRUE(h.Has("X-B"));
  EXPECT_EQ(h.Get("missing"), "");
  // Set replaces the first field in place and removes the later one, so only "9" remains and the
  // front name keeps its spelling "X-A".
  h.Set("x-a", "9");
  EXPECT_EQ(h.Values("X-A"), (std::vector<std::string>{"9"}));
  EXPECT_EQ(h.fields().front().first, "X-A");
  h.Del("X-B");
  EXPECT_FALSE(h.Has("x-b"));
  // Setting a name not present appends it at the end.
  h.Set("New", "v");
  EXPECT_EQ(h.fields().back(), (std::pair<std::string, std::string>{"New", "v"}));
  EXPECT_TRUE(EqualsIgnoreCase("Content-Type", "content-type"));
  EXPECT_FALSE(EqualsIgnoreCase("Content-Type", "content-typ"));
}

TEST(ErrorTest, PlainTextReply) {
  Response w;
  // Stale headers and body are set first to show that Error replaces the type, drops the length
  // and discards the old text.
  w.headers.Set("Content-Length", "99");
  w.headers.Set("Content-Type", "application/json");
  w.body = "old";
  Error(w, 401, "unauthorized");
  EXPECT_EQ(w.status, 401);
  EXPECT_EQ(w.body, "unauthorized\n");
  EXPECT_EQ(w.headers.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.headers.Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(w.headers.Has("Content-Length"));
}

TEST(RedirectTest, Table) {
  struct Case {
    std::string method, path, location;
    int status;
    std::string want_location, want_body, want_type;
  };
  // Rows cover a GET with the link body, a POST getting neither type nor body, a HEAD resolving a
  // relative location, a kept trailing slash, an absolute URL left as is with '&' escaped only in
  // the body, and non-ASCII bytes escaped only in Location.
  const Case cases[] = {
      {"GET", "/lti/launch", "/?session=abc", 303, "/?session=abc",
       "<a href=\"/?session=abc\">See Other</a>.\n\n", "text/html; charset=utf-8"},
      {"POST", "/lti/launch", "/?session=abc", 303, "/?session=abc", "", ""},
      {"HEAD", "/a/b", "c", 301, "/a/c", "", "text/html; charset=utf-8"},
      {"GET", "/a/b/", "../x/./y/", 302, "/a/x/y/", "<a href=\"/a/x/y/\">Found</a>.\n\n",
       "text/html; charset=utf-8"},
      {"GET", "/", "https://canvas.example/login/oauth2/auth?a=1&b=2", 303,
       "https://canvas.example/login/oauth2/auth?a=1&b=2",
       "<a href=\"https://canvas.example/login/oauth2/auth?a=1&amp;b=2\">See Other</a>.\n\n",
       "text/html; charset=utf-8"},
      {"GET", "/", "/caf\xC3\xA9", 303, "/caf%c3%a9", "<a href=\"/caf\xC3\xA9\">See Other</a>.\n\n",
       "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " -> " + c.location);
    // Only method and path are set, as these are the only request fields that Redirect reads.
    Request r;
    r.method = c.method;
    r.path = c.path;
    Response w;
    Redirect(r, w, c.location, c.status);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.headers.Get("Location"), c.want_location);
    EXPECT_EQ(w.body, c.want_body);
    EXPECT_EQ(w.headers.Get("Content-Type"), c.want_type);
  }
}

TEST(StatusTextTest, KnownAndUnknown) {
  EXPECT_EQ(StatusText(200), "OK");
  EXPECT_EQ(StatusText(303), "See Other");
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(413), "Request Entity Too Large");
  // An unlisted code gives the empty text.
  EXPECT_EQ(StatusText(599), "");
}

TEST(PathTest, CleanAndEscape) {
  // The empty path becomes ".", ".." at the root is dropped, and a leading ".." of a relative path
  // is kept.
  const std::pair<std::string, std::string> clean[] = {
      {"", "."},
      {"/", "/"},
      {"/a//b/../c/", "/a/c"},
      {"/../x", "/x"},
      {"a/../../b", "../b"},
      {"/./", "/"},
      {"/a/b/..", "/a"},
  };
  for (const auto& [in, want] : clean) EXPECT_EQ(CleanPath(in), want) << in;
  EXPECT_EQ(EscapePath("a b?#%.txt"), "a%20b%3F%23%25.txt");
  // With the "./" prefix a '/' comes before the ':', so the result is not read as a scheme.
  EXPECT_EQ(EscapePath("c:d"), "./c:d");
  EXPECT_EQ(PercentDecode("%41b%2f"), "Ab/");
  // A truncated escape and an escape with non-hex digits are both rejected.
  EXPECT_FALSE(PercentDecode("%4"));
  EXPECT_FALSE(PercentDecode("%zz"));
  EXPECT_EQ(HtmlEscape("<a href='x'>&\""), "&lt;a href=&#39;x&#39;&gt;&amp;&#34;");
}

}  // namespace
}  // namespace quarn::http
