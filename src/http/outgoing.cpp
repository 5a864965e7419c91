/*
 * Turns a handler's Response into an Outgoing ready to send, doing the blocking file open and
 * reads on the worker thread. The status decides whether a body is allowed; a file body is opened
 * if needed and read into memory when small and the method is not HEAD. A missing Content-Type is
 * sniffed, then Content-Length and Date are set. Any open or read failure starts over with a plain
 * 500 reply.
 */
#include "http/outgoing.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "http/http_date.hpp"

namespace quarn::http {

namespace {

// Files up to this size are read into memory on the worker thread.
constexpr std::uint64_t kInlineFileBytes = 256 * 1024;

bool StatusHasBody(int status) {
  // Only 1xx, 204 and 304 lose the body; any other number, even one such as 600, keeps it.
  return !(status >= 100 && status < 200) && status != 204 && status != 304;
}

}  // namespace

long ReadFileBody(const Outgoing& out, std::uint64_t offset, char* dst, std::size_t n) {
  for (;;) {
    // pread takes an absolute position and leaves the descriptor's offset alone; EINTR is retried
    // and any other error returns -1.
    ssize_t got = ::pread(out.file->fd, dst, n, static_cast<off_t>(out.file_offset + offset));
    if (got < 0 && errno == EINTR) continue;
    return static_cast<long>(got);
  }
}

Outgoing PrepareResponse(std::string_view method, Response&& w) {
  Outgoing out;
  out.status = w.status;
  out.headers = std::move(w.headers);
  out.send_body = StatusHasBody(w.status);
  if ((w.file || w.file_path) && out.send_body) {
    auto file = w.file;
    if (!file) {
      int fd = ::open(w.file_path->c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) file = std::make_shared<OpenFile>(fd);
    }
    if (!file) {
      Response failed;
      Error(failed, 500, "500 Internal Server Error");
      // The 500 reply has no file, so this recursive call cannot fail the same way again.
      return PrepareResponse(method, std::move(failed));
    }
    out.file = std::move(file);
    out.file_offset = w.file_offset;
    out.content_length = w.file_length;
    // Example: a 100 KiB file is read in here and its descriptor released, while a 1 MiB file
    // stays open in `file`; HEAD skips the read since no body goes out.
    if (w.file_length <= kInlineFileBytes && method != "HEAD") {
      out.body.resize(w.file_length);
      std::uint64_t done = 0;
      while (done < w.file_length) {
        long got = ReadFileBody(out, done, out.body.data() + done, w.file_length - done);
        // A file shorter than file_length ends the loop with 0, and the shortfall below turns the
        // reply into a 500.
        if (got <= 0) break;
        done += static_cast<std::uint64_t>(got);
      }
      out.file.reset();
      if (done != w.file_length) {
        Response failed;
        Error(failed, 500, "500 Internal Server Error");
        return PrepareResponse(method, std::move(failed));
      }
    }
  } else if (out.send_body) {
    out.body = std::move(w.body);
    out.content_length = out.body.size();
  }
  if (out.send_body && out.content_length > 0 && !out.headers.Has("Content-Type")) {
    if (out.file) {
      // Only up to 512 bytes are sniffed; a read error gives an empty sample.
      char head[512];
      long got =
          ReadFileBody(out, 0, head, std::min<std::uint64_t>(sizeof head, out.content_length));
      out.headers.Set("Content-Type", DetectContentType(std::string_view(head, got > 0 ? got : 0)));
    } else {
      out.headers.Set("Content-Type", DetectContentType(out.body));
    }
  }
  if (!out.send_body) {
    out.headers.Del("Content-Length");
    out.body.clear();
    out.content_length = 0;
  } else if (!(method == "HEAD" && out.content_length == 0 && !w.file_path && !w.file &&
               out.headers.Has("Content-Length"))) {
    // (A handler that answers HEAD without a body may state the GET length itself.)
    out.headers.Set("Content-Length", std::to_string(out.content_length));
  }
  // A Date the handler set is kept.
  if (!out.headers.Has("Date")) out.headers.Set("Date", CurrentHttpDate());
  // HEAD keeps the headers of the full reply, including its Content-Length, but sends no body.
  if (method == "HEAD") {
    out.send_body = false;
    out.body.clear();
    out.file.reset();
  }
  return out;
}

}  // namespace quarn::http
