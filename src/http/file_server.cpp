/*
 * Serves files below a root directory as an HTTP handler. ServeFile normalizes the request path
 * and opens it relative to a descriptor on the root with OpenBeneath, so the file reached stays
 * below the root. It redirects to the canonical trailing-slash form, then serves index.html, a
 * directory listing or the file. For files, ServeContent evaluates the conditional headers, picks
 * a content type and honours at most one byte range. It hands the open file with an offset and
 * length to the Response instead of reading it into the body.
 */
#include "http/file_server.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "http/http_date.hpp"
#include "http/path.hpp"

namespace quarn::http {

namespace {

struct DirCloser {
  void operator()(DIR* d) const noexcept { closedir(d); }
};

// Only A-Z are changed; every other byte, including UTF-8, passes through unchanged.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Opens `rel` below the directory `root_fd`; the file opened must lie below it, whatever
// symbolic links the path crosses. Returns the descriptor or -errno (EXDEV for an escape).
int OpenBeneath(int root_fd, const std::string& rel) {
  open_how how{};
  how.flags = O_RDONLY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  // With RESOLVE_BENEATH, openat2 fails with EXDEV when resolution would leave root_fd, whether
  // through ".." or a symbolic link. RESOLVE_NO_MAGICLINKS refuses /proc-style links.
  long fd = syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
  if (fd >= 0) return static_cast<int>(fd);
  // Other errors, such as ENOENT, are final; only these three fall back to the check below.
  if (errno != ENOSYS && errno != EPERM && errno != EXDEV) return -errno;

  // Kernels without openat2, and absolute symbolic links (which openat2 refuses even when
  // they point inside): open, then check where the descriptor really points.
  int plain = openat(root_fd, rel.c_str(), O_RDONLY | O_CLOEXEC);
  if (plain < 0) return -errno;
  char link[64];
  char root_real[PATH_MAX], file_real[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", root_fd);
  // The link targets in /proc/self/fd are the descriptors' resolved absolute paths. One byte of
  // each buffer is left spare, and a failed or empty read is answered with EACCES.
  ssize_t rn = readlink(link, root_real, sizeof root_real - 1);
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", plain);
  ssize_t fn = readlink(link, file_real, sizeof file_real - 1);
  if (rn <= 0 || fn <= 0) {
    close(plain);
    return -EACCES;
  }
  std::string_view r(root_real, static_cast<std::size_t>(rn));
  std::string_view f(file_real, static_cast<std::size_t>(fn));
  // A prefix alone is not enough: with root /srv/www, the path /srv/wwwx/a starts with it, but the
  // next byte is not '/', so it counts as outside. A root of "/" contains every path.
  bool inside = f == r || (f.starts_with(r) && (r == "/" || f[r.size()] == '/'));
  if (!inside) {
    close(plain);
    return -EXDEV;
  }
  return plain;
}

void NotFound(Response& w) { Error(w, 404, "404 page not found"); }

// An escape (EXDEV), a symbolic link loop or an over-long name is answered with 404, like a
// missing file. Permission errors give 403, and anything else gives 500.
void OpenError(Response& w, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EXDEV:
    case ELOOP:
    case ENAMETOOLONG:
      NotFound(w);
      return;
    case EACCES:
    case EPERM:
      Error(w, 403, "403 Forbidden");
      return;
    default:
      Error(w, 500, "500 Internal Server Error");
  }
}

// Answers 301 with the given relative Location, keeping the request's raw query.
void LocalRedirect(const Request& r, Response& w, std::string location) {
  if (!r.raw_query.empty()) location += "?" + r.raw_query;
  w.headers.Set("Location", std::move(location));
  w.status = 301;
  w.body.clear();
}

enum class Cond { kNone, kTrue, kFalse };

bool IsGetOrHead(const Request& r) { return r.method == "GET" || r.method == "HEAD"; }

std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

// If-Match holds only when it contains '*'; any list of entity tags fails, because none are sent.
Cond CheckIfMatch(const Request& r) {
  std::string im = Trim(r.headers.Get("If-Match"));
  if (im.empty()) return Cond::kNone;
  // No entity tags are sent: only "*" matches.
  return im.find('*') != std::string::npos ? Cond::kTrue : Cond::kFalse;
}

// An unparsable date, or a file without a positive mtime, makes the header count as absent. The
// condition holds when the whole-second mtime is at or before the given date.
Cond CheckIfUnmodifiedSince(const Request& r, std::int64_t modtime) {
  std::string ius = r.headers.Get("If-Unmodified-Since");
  if (ius.empty() || modtime <= 0) return Cond::kNone;
  auto t = ParseHttpDate(ius);
  if (!t) return Cond::kNone;
  return modtime <= *t ? Cond::kTrue : Cond::kFalse;
}

// A value starting with '*' fails, because the file exists. Any list of tags cannot match a tag
// never sent, so the condition holds.
Cond CheckIfNoneMatch(const Request& r) {
  std::string inm = Trim(r.headers.Get("If-None-Match"));
  if (inm.empty()) return Cond::kNone;
  return inm.front() == '*' ? Cond::kFalse : Cond::kTrue;
}

// Only GET and HEAD are checked. For example, mtime 1000 against a date of 1000 is false, which
// means not modified and a 304 answer.
Cond CheckIfModifiedSince(const Request& r, std::int64_t modtime) {
  if (!IsGetOrHead(r)) return Cond::kNone;
  std::string ims = r.headers.Get("If-Modified-Since");
  if (ims.empty() || modtime <= 0) return Cond::kNone;
  auto t = ParseHttpDate(ims);
  if (!t) return Cond::kNone;
  return modtime <= *t ? Cond::kFalse : Cond::kTrue;
}

// The range is kept only for an HTTP date exactly equal to mtime. Entity tags, a missing mtime or
// an unparsable date drop the range, so the whole file is sent.
Cond CheckIfRange(const Request& r, std::int64_t modtime) {
  if (!IsGetOrHead(r)) return Cond::kNone;
  std::string ir = Trim(r.headers.Get("If-Range"));
  if (ir.empty()) return Cond::kNone;
  if (ir.front() == '"' || ir.starts_with("W/")) return Cond::kFalse;  // no entity tags
  if (modtime <= 0) return Cond::kFalse;
  auto t = ParseHttpDate(ir);
  if (!t) return Cond::kFalse;
  return *t == modtime ? Cond::kTrue : Cond::kFalse;
}

// A 304 carries no content, so the representation headers go, and clearing file and file_path
// stops anything from being streamed.
void WriteNotModified(Response& w) {
  w.headers.Del("Content-Type");
  w.headers.Del("Content-Length");
  w.headers.Del("Content-Encoding");
  w.status = 304;
  w.body.clear();
  w.file.reset();
  w.file_path.reset();
}

void SetLastModified(Response& w, std::int64_t modtime) {
  if (modtime > 0) w.headers.Set("Last-Modified", FormatHttpDate(modtime));
}

// Evaluates the conditional headers. Returns true when the answer is complete; otherwise
// `range` holds the Range header to apply (empty when none applies).
bool CheckPreconditions(const Request& r, Response& w, std::int64_t modtime, std::string& range) {
  // If-Unmodified-Since is consulted only when If-Match is absent. A failure of either gives 412
  // before If-None-Match is looked at.
  Cond ch = CheckIfMatch(r);
  if (ch == Cond::kNone) ch = CheckIfUnmodifiedSince(r, modtime);
  if (ch == Cond::kFalse) {
    w.status = 412;
    return true;
  }
  // If-Modified-Since is consulted only when If-None-Match is absent. A failed If-None-Match gives
  // 304 for GET and HEAD, and 412 for other methods.
  switch (CheckIfNoneMatch(r)) {
    case Cond::kFalse:
      if (IsGetOrHead(r)) {
        WriteNotModified(w);
      } else {
        w.status = 412;
      }
      return true;
    case Cond::kNone:
      if (CheckIfModifiedSince(r, modtime) == Cond::kFalse) {
        WriteNotModified(w);
        return true;
      }
      break;
    case Cond::kTrue:
      break;
  }
  range = r.headers.Get("Range");
  // A failed If-Range does not cause an error; the Range header is ignored and the whole file is
  // answered with 200.
  if (!range.empty() && CheckIfRange(r, modtime) == Cond::kFalse) range.clear();
  return false;
}

struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;
};

std::optional<std::int64_t> ParseInt(std::string_view s) {
  // At most 18 digits, so the value stays below 10^18 and cannot overflow int64. A sign or a space
  // makes the number invalid.
  if (s.empty() || s.size() > 18) return std::nullopt;
  std::int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

enum class RangeError { kNone, kInvalid, kNoOverlap };

// With size 1000, "bytes=-200" gives start 800 and length 200, "500-" gives start 500 and length
// 500, and "900-2000" is clamped to start 900 and length 100. "1000-" overlaps nothing. kNoOverlap
// is returned only when no part overlaps; any malformed part returns kInvalid.
RangeError ParseRange(std::string_view s, std::int64_t size, std::vector<ByteRange>& out) {
  if (s.empty()) return RangeError::kNone;
  constexpr std::string_view kPrefix = "bytes=";
  if (!s.starts_with(kPrefix)) return RangeError::kInvalid;
  s.remove_prefix(kPrefix.size());
  bool no_overlap = false;
  while (true) {
    auto comma = s.find(',');
    std::string ra = Trim(s.substr(0, comma));
    // Empty elements, as in "bytes=0-1,,5-6", are skipped.
    if (!ra.empty()) {
      auto dash = ra.find('-');
      if (dash == std::string::npos) return RangeError::kInvalid;
      std::string start = Trim(std::string_view(ra).substr(0, dash));
      std::string end = Trim(std::string_view(ra).substr(dash + 1));
      ByteRange r;
      if (start.empty()) {
        auto n = ParseInt(end);
        if (!n) return RangeError::kInvalid;
        // A suffix longer than the file covers all of it; "-0" yields a zero-length range at the
        // end.
        std::int64_t i = std::min(*n, size);
        r.start = size - i;
        r.length = size - r.start;
        out.push_back(r);
      } else {
        auto i = ParseInt(start);
        if (!i) return RangeError::kInvalid;
        if (*i >= size) {
          no_overlap = true;
        } else {
          r.start = *i;
          if (end.empty()) {
            r.length = size - r.start;
          } else {
            auto e = ParseInt(end);
            // An end before the start is invalid rather than unsatisfiable.
            if (!e || r.start > *e) return RangeError::kInvalid;
            std::int64_t last = std::min(*e, size - 1);
            r.length = last - r.start + 1;
          }
          out.push_back(r);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    s.remove_prefix(comma + 1);
  }
  if (no_overlap && out.empty()) return RangeError::kNoOverlap;
  return RangeError::kNone;
}

void ServeContent(const Request& r, Response& w, const std::string& name,
                  std::shared_ptr<const OpenFile> file, const struct stat& st) {
  // Whole seconds, the same resolution as the HTTP dates it is compared with.
  const std::int64_t modtime = st.st_mtim.tv_sec;
  const std::int64_t size = st.st_size;
  SetLastModified(w, modtime);
  std::string range;
  if (CheckPreconditions(r, w, modtime, range)) return;

  // A Content-Type set earlier is kept. An unknown extension falls back to sniffing the first 512
  // bytes, read with pread so the descriptor's file position is left unchanged.
  if (!w.headers.Has("Content-Type")) {
    std::string ctype = ContentTypeByExtension(name);
    if (ctype.empty()) {
      char head[512];
      ssize_t n = pread(file->fd, head, sizeof head, 0);
      ctype = DetectContentType(std::string_view(head, n > 0 ? static_cast<std::size_t>(n) : 0));
    }
    w.headers.Set("Content-Type", std::move(ctype));
  }

  std::vector<ByteRange> ranges;
  switch (ParseRange(range, size, ranges)) {
    case RangeError::kNone:
      break;
    case RangeError::kNoOverlap:
      // An empty file cannot satisfy any range, so it is served whole with 200 instead of 416.
      if (size == 0) {
        ranges.clear();  // some clients send a range with every request
        break;
      }
      w.headers.Set("Content-Range", "bytes */" + std::to_string(size));
      Error(w, 416, "invalid range: failed to overlap");
      return;
    case RangeError::kInvalid:
      Error(w, 416, "invalid range");
      return;
  }
  // Overlapping ranges can sum to more than the file size; that case also falls back to the whole
  // file.
  std::int64_t total = 0;
  for (const auto& ra : ranges) total += ra.length;
  // Several ranges are answered with the whole file, which the protocol allows.
  if (total > size || ranges.size() > 1) ranges.clear();

  std::int64_t offset = 0;
  std::int64_t length = size;
  w.status = 200;
  if (ranges.size() == 1) {
    offset = ranges[0].start;
    length = ranges[0].length;
    w.status = 206;
    // For example, offset 800 and length 200 in a file of size 1000 give "bytes 800-999/1000".
    w.headers.Set("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                       std::to_string(offset + length - 1) + "/" +
                                       std::to_string(size));
  }
  w.headers.Set("Accept-Ranges", "bytes");
  w.headers.Set("Content-Length", std::to_string(length));
  w.body.clear();
  // The body stays empty; the content comes from the open file at file_offset for file_length
  // bytes.
  w.file = std::move(file);
  w.file_offset = static_cast<std::uint64_t>(offset);
  w.file_length = static_cast<std::uint64_t>(length);
}

void DirList(Response& w, int fd) {
  // fdopendir takes over the descriptor it is given, and closedir closes it, so a duplicate is
  // used while the caller's OpenFile keeps the original.
  int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  std::unique_ptr<DIR, DirCloser> dir(dup_fd >= 0 ? fdopendir(dup_fd) : nullptr);
  if (!dir) {
    if (dup_fd >= 0) close(dup_fd);
    Error(w, 500, "Error reading directory");
    return;
  }
  std::vector<std::string> names;
  while (dirent* e = readdir(dir.get())) {
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    bool is_dir = e->d_type == DT_DIR;
    // Some file systems report no type. fstatat without following links then decides, so a
    // symbolic link to a directory is listed without a slash.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      is_dir = fstatat(dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISDIR(st.st_mode);
    }
    names.emplace_back(n);
    if (is_dir) names.back().push_back('/');
  }
  std::sort(names.begin(), names.end());
  w.headers.Set("Content-Type", "text/html; charset=utf-8");
  std::string body = "<pre>\n";
  for (const auto& n : names) {
    // The href is path-escaped and the visible text HTML-escaped. The trailing '/' on directory
    // names makes the links resolve inside them.
    body += "<a href=\"" + EscapePath(n) + "\">" + HtmlEscape(n) + "</a>\n";
  }
  body += "</pre>\n";
  w.body = std::move(body);
}

void ServeFile(const std::string& root, const Request& r, Response& w) {
  std::string upath;
  // A path without a leading slash gets one, so CleanPath and the redirects below always work on
  // an absolute path.
  if (r.path.empty() || r.path.front() != '/') upath.push_back('/');
  upath.append(r.path);
  // An embedded NUL would cut the C string passed to openat, so such a path is answered as not
  // found.
  if (upath.find('\0') != std::string::npos) return NotFound(w);
  // ".../index.html" is served at ".../".
  if (upath.ends_with("/index.html")) return LocalRedirect(r, w, "./");

  const std::string name = CleanPath(upath);
  // The first character is dropped so that openat resolves rel against root_fd; the root itself is
  // opened as ".".
  const std::string rel = name == "/" ? std::string(".") : name.substr(1);

  // The root is reopened on every request, with O_PATH, purely as an anchor for the relative
  // opens.
  int root_fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) return OpenError(w, errno);
  OpenFile root_guard(root_fd);

  int fd = OpenBeneath(root_fd, rel);
  if (fd < 0) return OpenError(w, -fd);
  auto file = std::make_shared<const OpenFile>(fd);
  struct stat st {};
  if (fstat(fd, &st) != 0) return OpenError(w, errno);

  // Canonical paths: a directory ends with "/", a file does not.
  if (S_ISDIR(st.st_mode)) {
    // A directory requested without a trailing slash, or a file requested with one, gets a 301 so
    // that relative links resolve from the canonical form. The checks use upath as requested, not
    // the cleaned name.
    if (upath.back() != '/') return LocalRedirect(r, w, BasePath(upath) + "/");
  } else if (upath.back() == '/') {
    return LocalRedirect(r, w, "../" + BasePath(upath));
  }

  std::string served_name = name;
  if (S_ISDIR(st.st_mode)) {
    // The index is "index.html" for the root and "<rel>/index.html" otherwise, opened under the
    // same below-the-root rule. If it cannot be opened or stat'ed, the directory is listed
    // instead.
    std::string index_rel = (rel == "." ? std::string() : rel + "/") + "index.html";
    int index_fd = OpenBeneath(root_fd, index_rel);
    if (index_fd >= 0) {
      auto index = std::make_shared<const OpenFile>(index_fd);
      struct stat ist {};
      if (fstat(index_fd, &ist) == 0) {
        file = std::move(index);
        st = ist;
        // With this short name, the extension lookup gives the HTML type.
        served_name = "index.html";
      }
    }
  }
  if (S_ISDIR(st.st_mode)) {
    // A listing honours only If-Modified-Since, compared against the directory's mtime.
    if (CheckIfModifiedSince(r, st.st_mtim.tv_sec) == Cond::kFalse) return WriteNotModified(w);
    SetLastModified(w, st.st_mtim.tv_sec);
    return DirList(w, file->fd);
  }
  // Anything that is neither a directory nor a regular file, such as a device, FIFO or socket, is
  // answered with 404.
  if (!S_ISREG(st.st_mode)) return NotFound(w);
  ServeContent(r, w, served_name, std::move(file), st);
}

}  // namespace

// The text after the last '.' in the last path segment is compared without regard to case. For
// example, "a/B.PNG" gives image/png; a name without a dot, or with an unlisted extension, gives
// an empty string.
std::string ContentTypeByExtension(std::string_view name) {
  auto slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext = LowerAscii(name.substr(dot + 1));
  struct Entry {
    std::string_view ext, type;
  };
  static constexpr Entry kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"xml", "text/xml; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"},
      {"csv", "text/csv; charset=utf-8"},
      {"md", "text/markdown; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"avif", "image/avif"},
      {"ico", "image/vnd.microsoft.icon"},
      {"woff", "font/woff"},
      {"woff2", "font/woff2"},
      {"ttf", "font/ttf"},
      {"otf", "font/otf"},
      {"wasm", "application/wasm"},
      {"pdf", "application/pdf"},
      {"zip", "application/zip"},
      {"webmanifest", "application/manifest+json"},
      {"mp4", "video/mp4"},
      {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},
  };
  for (const auto& e : kTypes) {
    if (e.ext == ext) return std::string(e.type);
  }
  return {};
}

Handler FileServer(std::string root) {
  // An empty root serves the current directory.
  if (root.empty()) root.push_back('.');
  return [root = std::move(root)](Request& r, Response& w) { ServeFile(root, r, w); };
}

}  // namespace quarn::http
