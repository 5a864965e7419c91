#pragma once

#include <string>

#include "http/handler.hpp"

namespace quarn::http {

// Serves the files below `root` at the request path (used unchanged), like a standard
// static file server: a directory answers its index.html or a listing, "/index.html"
// redirects to "./", a directory without trailing slash redirects to the slashed path,
// a missing file answers 404 "404 page not found". Content-Type follows the extension
// (else sniffing); Last-Modified, If-Modified-Since, single byte ranges and HEAD are
// supported. No path reaches outside `root`, symbolic links included.
Handler FileServer(std::string root);

// The content type for a file name's extension ("app.js" -> "text/javascript;
// charset=utf-8"); empty when the extension is unknown.
std::string ContentTypeByExtension(std::string_view name);

}  // namespace quarn::http
