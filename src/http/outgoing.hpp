#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace quarn::http {

// A handler's response made ready for the wire: Date, Content-Type and Content-Length
// set, the body dropped where the method or status has none, and a file body opened (or
// read in when small).
struct Outgoing {
  int status = 200;
  Headers headers;
  std::string body;                      // in-memory body (when `file` is not open)
  std::shared_ptr<const OpenFile> file;  // file body, read from `file_offset`
  std::uint64_t file_offset = 0;
  std::uint64_t content_length = 0;  // bytes of body to send
  bool send_body = true;             // false for HEAD, 1xx, 204 and 304
};

// Runs on the worker thread after the handler; does the blocking file work there.
Outgoing PrepareResponse(std::string_view method, Response&& w);

// Reads up to `n` bytes of the file body at `offset` (relative to the body's start).
// Returns the count read, 0 at a premature end, -1 on error.
long ReadFileBody(const Outgoing& out, std::uint64_t offset, char* dst, std::size_t n);

}  // namespace quarn::http
