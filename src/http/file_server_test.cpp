/*
 * Exercises FileServer and ContentTypeByExtension. A fixture builds a small tree in a temporary
 * directory, including a file and a directory outside the served root that symbolic links point
 * at, and pins one file's modification time so date headers can be compared exactly. Most tests
 * run the handler directly through Serve and compare the filled Response, reading a file-backed
 * body back with pread. One test puts the same handler behind a test server over HTTP/1.1 and
 * HTTP/2 to check what a real client receives.
 */
#include "http/file_server.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/http_date.hpp"
#include "http/test_util.hpp"

// Calls name only the fields they need.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarn::http {
namespace {

namespace fs = std::filesystem;

// Yields the bytes a client would get: the in-memory body, or, when the response points at a file,
// file_length bytes read at file_offset from its descriptor. A failed read (negative n) gives an
// empty string rather than a huge resize.
std::string BodyOf(const Response& w) {
  if (!w.file) return w.body;
  std::string out(w.file_length, '\0');
  ssize_t n = pread(w.file->fd, out.data(), out.size(), static_cast<off_t>(w.file_offset));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

class FileServerTest : public ::testing::Test {
 protected:
  // The tree holds one entry for each row of the tables below: index pages at two levels, an empty
  // directory whose name has a space, a listing with a name that needs escaping, and three
  // symbolic links, two leaving the root and one staying inside it. The handler is created only
  // after the tree exists.
  void SetUp() override {
    root_ = tmp_.path() / "static";
    fs::create_directories(root_ / "app");
    fs::create_directories(root_ / "empty dir");
    fs::create_directories(root_ / "listing" / "sub");
    Write(root_ / "index.html", "<html>entry</html>");
    Write(root_ / "app" / "index.html", "<html>app</html>");
    Write(root_ / "style.CSS", "body{}");
    Write(root_ / "main.js", "let a;");
    Write(root_ / "data.json", "{}");
    Write(root_ / "digits.txt", "0123456789");
    Write(root_ / "noext", "plain words");
    Write(root_ / "blob", std::string("\x01\x02\x03", 3));
    Write(root_ / "logo.svg", "<svg/>");
    Write(root_ / "font.woff2", "wOF2");
    Write(root_ / "listing" / "b&<x>.txt", "x");
    Write(root_ / "listing" / "a.txt", "a");
    Write(tmp_.path() / "secret.txt", "secret");
    fs::create_symlink(tmp_.path() / "secret.txt", root_ / "escape.txt");
    fs::create_symlink(tmp_.path(), root_ / "escape-dir");
    fs::create_symlink(root_ / "digits.txt", root_ / "inside-link.txt");
    // A fixed modification time for the conditional requests.
    struct timespec times[2] = {{kModTime, 0}, {kModTime, 0}};
    // Sets both access and modification times, so Last-Modified for digits.txt equals
    // FormatHttpDate(kModTime) in every test.
    utimensat(AT_FDCWD, (root_ / "digits.txt").c_str(), times, 0);
    handler_ = FileServer(root_.string());
  }

  static void Write(const fs::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary) << content;
  }

  // Builds the Request by hand, as a session would after parsing, and runs the handler
  // synchronously. Headers are added in the given order, and the query is kept apart from the
  // path.
  Response Serve(const std::string& method, const std::string& path,
                 std::vector<std::pair<std::string, std::string>> headers = {},
                 const std::string& query = "") {
    Request r;
    r.method = method;
    r.path = path;
    r.raw_query = query;
    for (auto& [k, v] : headers) r.headers.Add(k, v);
    Response w;
    handler_(r, w);
    return w;
  }

  static constexpr std::int64_t kModTime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  testing::TempDir tmp_;
  fs::path root_;
  Handler handler_;
};

TEST_F(FileServerTest, PathsTable) {
  struct Case {
    std::string path;
    int status;
    std::string body;          // expected body ("" = any when status is a redirect)
    std::string content_type;  // expected Content-Type ("" = none)
    std::string location;
  };
  // Location values are relative to the request path: "/app" redirects to "app/", and
  // "/digits.txt/" goes one level up to "../digits.txt". The listing is sorted by name; the href
  // percent-encodes < and > while the link text HTML-escapes &, < and >. The path with the
  // embedded NUL is built with an explicit length of 16 so the NUL and ".png" stay in it.
  const Case cases[] = {
      {"/", 200, "<html>entry</html>", "text/html; charset=utf-8", ""},
      {"/app/", 200, "<html>app</html>", "text/html; charset=utf-8", ""},
      {"/app", 301, "", "", "app/"},
      {"/index.html", 301, "", "", "./"},
      {"/app/index.html", 301, "", "", "./"},
      {"/digits.txt/", 301, "", "", "../digits.txt"},
      {"/style.CSS", 200, "body{}", "text/css; charset=utf-8", ""},
      {"/main.js", 200, "let a;", "text/javascript; charset=utf-8", ""},
      {"/data.json", 200, "{}", "application/json", ""},
      {"/logo.svg", 200, "<svg/>", "image/svg+xml", ""},
      {"/font.woff2", 200, "wOF2", "font/woff2", ""},
      {"/noext", 200, "plain words", "text/plain; charset=utf-8", ""},
      {"/blob", 200, std::string("\x01\x02\x03", 3), "application/octet-stream", ""},
      {"/missing.js", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"/digits.txt/more", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"/empty dir/", 200, "<pre>\n</pre>\n", "text/html; charset=utf-8", ""},
      {"/listing/", 200,
       "<pre>\n<a href=\"a.txt\">a.txt</a>\n<a href=\"b&%3Cx%3E.txt\">b&amp;&lt;x&gt;.txt</a>\n"
       "<a href=\"sub/\">sub/</a>\n</pre>\n",
       "text/html; charset=utf-8", ""},
      // Nothing outside the root, whatever the path says.
      {"/../secret.txt", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"/app/../../secret.txt", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"/escape.txt", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {"/escape-dir/secret.txt", 404, "404 page not found\n", "text/plain; charset=utf-8", ""},
      {std::string("/digits.txt\0.png", 16), 404, "404 page not found\n",
       "text/plain; charset=utf-8", ""},
      {"/inside-link.txt", 200, "0123456789", "text/plain; charset=utf-8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Response w = Serve("GET", c.path);
    EXPECT_EQ(w.status, c.status);
    // Redirect bodies are not compared, so only the status and Location bind those rows.
    if (c.status != 301) {
      EXPECT_EQ(BodyOf(w), c.body);
    }
    EXPECT_EQ(w.headers.Get("Content-Type"), c.content_type);
    EXPECT_EQ(w.headers.Get("Location"), c.location);
  }
}

TEST_F(FileServerTest, RedirectKeepsTheQuery) {
  Response w = Serve("GET", "/app", {}, "session=abc");
  EXPECT_EQ(w.status, 301);
  EXPECT_EQ(w.headers.Get("Location"), "app/?session=abc");
  // The entry page with a query is served as is.
  EXPECT_EQ(BodyOf(Serve("GET", "/", {}, "session=abc")), "<html>entry</html>");
}

TEST_F(FileServerTest, ConditionalsAndRanges) {
  const std::string mod = FormatHttpDate(kModTime);
  // One minute older than Last-Modified; used by the "modified since", stale If-Range and
  // If-Unmodified-Since rows.
  const std::string earlier = FormatHttpDate(kModTime - 60);
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string content_range;
  };
  const Case cases[] = {
      {"plain", {}, 200, "0123456789", ""},
      {"not modified", {{"If-Modified-Since", mod}}, 304, "", ""},
      {"modified since", {{"If-Modified-Since", earlier}}, 200, "0123456789", ""},
      {"bad date ignored", {{"If-Modified-Since", "yesterday"}}, 200, "0123456789", ""},
      {"range", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {"open range", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix range", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"end past size", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {"unsatisfiable",
       {{"Range", "bytes=10-"}},
       416,
       "invalid range: failed to overlap\n",
       "bytes */10"},
      {"malformed", {{"Range", "bytes=5-2"}}, 416, "invalid range\n", ""},
      {"not bytes", {{"Range", "items=1-2"}}, 416, "invalid range\n", ""},
      {"several ranges give the whole file", {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
      {"if-range matches", {{"Range", "bytes=0-0"}, {"If-Range", mod}}, 206, "0", "bytes 0-0/10"},
      {"if-range stale", {{"Range", "bytes=0-0"}, {"If-Range", earlier}}, 200, "0123456789", ""},
      {"if-none-match star", {{"If-None-Match", "*"}}, 304, "", ""},
      {"if-unmodified-since earlier", {{"If-Unmodified-Since", earlier}}, 412, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Response w = Serve("GET", "/digits.txt", c.headers);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(BodyOf(w), c.body);
    EXPECT_EQ(w.headers.Get("Content-Range"), c.content_range);
    // Last-Modified is required only on 200, 206 and 304; refusals such as 412 and 416 are not
    // checked for it.
    if (c.status == 200 || c.status == 206 || c.status == 304) {
      EXPECT_EQ(w.headers.Get("Last-Modified"), mod);
    }
  }
}

// Each request runs once per protocol, so both session implementations must agree: HEAD reports
// the 10-byte length without sending the body, POST is served like GET, and the 404 carries
// nosniff.
TEST_F(FileServerTest, HeadAndOtherMethodsOverTheServer) {
  testing::TestServer server(handler_);
  for (bool h2 : {false, true}) {
    SCOPED_TRACE(h2 ? "h2" : "h1");
    auto head = testing::Fetch({.url = server.url("/digits.txt"), .http2 = h2, .method = "HEAD"});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.Header("content-length"), "10");
    EXPECT_EQ(head.Header("accept-ranges"), "bytes");
    EXPECT_EQ(head.Header("last-modified"), FormatHttpDate(kModTime));
    EXPECT_EQ(head.body, "");
    auto post = testing::Fetch({.url = server.url("/digits.txt"),
                                .http2 = h2,
                                .method = "POST",
                                .body = std::string("x")});
    EXPECT_EQ(post.status, 200);
    EXPECT_EQ(post.body, "0123456789");
    auto missing = testing::Fetch({.url = server.url("/nope"), .http2 = h2});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "404 page not found\n");
    EXPECT_EQ(missing.Header("x-content-type-options"), "nosniff");
    auto range = testing::Fetch(
        {.url = server.url("/digits.txt"), .http2 = h2, .headers = {"Range: bytes=3-5"}});
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body, "345");
    auto nm = testing::Fetch({.url = server.url("/digits.txt"),
                              .http2 = h2,
                              .headers = {"If-Modified-Since: " + FormatHttpDate(kModTime)}});
    EXPECT_EQ(nm.status, 304);
    EXPECT_EQ(nm.body, "");
  }
}

// Matching ignores the extension's case ("MJS", "JPG") and uses only the text after the last dot
// of the last path segment, so "dir.d/file" has no extension.
TEST(ContentTypeByExtensionTest, Table) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.html", "text/html; charset=utf-8"},
      {"x/y.MJS", "text/javascript; charset=utf-8"},
      {"m.js.map", "application/json"},
      {"i.png", "image/png"},
      {"p.JPG", "image/jpeg"},
      {"f.ico", "image/vnd.microsoft.icon"},
      {"w.wasm", "application/wasm"},
      {"f.woff", "font/woff"},
      {"feed.xml", "text/xml; charset=utf-8"},
      {"README", ""},
      {"x.unknownext", ""},
      {"dir.d/file", ""},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(ContentTypeByExtension(name), want) << name;
}

}  // namespace
}  // namespace quarn::http
